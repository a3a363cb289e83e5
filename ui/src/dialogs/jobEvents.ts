// The main window's listeners of long-job progress: every report goes to the operation tracker,
// stack merges to their keeper, whose silent jobs are swept every 10 s.
import { useEffect } from 'react';
import type { AppStore } from '../store/appStore';
import { onOpProgress, onStackProgress, onStitchProgress, STACK_SET_ASIDE, stitchWasCanceled } from '../events/backendEvents';
import { tracker } from '../export/tracker';
import { flashStatus } from '../hints/hints';
import { logMsg } from '../log/log';
import { StackMerges, STACK_SWEEP_MS, type StackReport } from './stackProgress';

export function useJobEvents(store: AppStore): void {
  useEffect(() => {
    const merges = new StackMerges({
      dispatch: store.dispatch,
      activeImage: () => store.getState().activeImage,
      log: (level, text) => logMsg(level, text),
      show: (text, seconds) => flashStatus(text, seconds * 1000),
      setAside: STACK_SET_ASIDE,
    });
    const stopOps = onOpProgress((p) => {
      if (p && typeof p.op === 'string') tracker.heard({ op: p.op, id: String(p.id), done: p.done, total: p.total, message: p.message });
    });
    const stopStacks = onStackProgress((d) => merges.report(d as unknown as StackReport, Date.now()));
    const stopStitch = onStitchProgress((d) => {
      if (!d || typeof d.image_id !== 'string') return;
      const extra = d as unknown as Record<string, unknown>;
      const progress = {
        image: d.image_id,
        fraction: d.fraction,
        stage: d.stage,
        error: d.error,
        canceled: stitchWasCanceled(d),
        ...(typeof extra.frames === 'number' ? { frames: extra.frames } : {}),
        ...(typeof extra.full === 'boolean' ? { full: extra.full } : {}),
        ...(typeof extra.elapsed_ms === 'number' ? { elapsedMs: extra.elapsed_ms } : {}),
        ...(typeof extra.job_id === 'string' ? { jobId: extra.job_id } : {}),
      };
      if (d.done && !d.error && !d.canceled) store.dispatch({ type: 'set_stitch_progress', progress: null });
      else if (d.done && stitchWasCanceled(d)) {
        store.dispatch({ type: 'set_stitch_canceled', image: d.image_id, on: true });
        store.dispatch({ type: 'set_stitch_progress', progress: { ...progress, error: null, canceled: true } });
      } else store.dispatch({ type: 'set_stitch_progress', progress });
    });
    const sweep = setInterval(() => merges.sweep(Date.now()), STACK_SWEEP_MS);
    return () => {
      stopOps();
      stopStacks();
      stopStitch();
      clearInterval(sweep);
    };
  }, [store]);
}
