// The main window's listeners of long-job progress: every report goes to the operation tracker,
// stack merges to their keeper, whose silent jobs are swept every 10 s.
import { useEffect } from 'react';
import type { AppStore } from '../app/store';
import { onOpProgress, onStackProgress, STACK_SET_ASIDE } from '../events/backendEvents';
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
    const sweep = setInterval(() => merges.sweep(Date.now()), STACK_SWEEP_MS);
    return () => {
      stopOps();
      stopStacks();
      clearInterval(sweep);
    };
  }, [store]);
}
