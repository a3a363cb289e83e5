// The main window's matte jobs, with no view of their own: a selection's refined matte recomputed
// 450 ms after its matte strokes change, a layer mask's polish baked back onto the layer once the
// polish tool is left, and object removals filled one at a time (the hole's selection baked first
// when it has no matte yet), each once per photograph.
import { useEffect, useRef } from 'react';
import { keepItems, useAppStore, useSelect } from '../app/store';
import type { AppState } from '../store';
import { bakeLayerMask, bakeMaskRaster, cancelPolishMatteFull, inpaintFill, polishMatteFull } from '../backend/wrappers/vision';
import { reportToolError } from '../hints/hints';
import { DOCUMENT_SELECTION, polishOf } from '../store/branches/selections';
import { FullMatteQueue, MatteRefresher, matteIdOf, nextRemoval, refineSelectionMatte } from './matteJobs';

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

/** What the jobs read from the state, as last seen. */
interface Seen {
  nodes: AppState['nodes'] | null;
  wires: AppState['wires'] | null;
  takes: AppState['activeTakes'] | null;
  image: string | null;
  apply: unknown;
  tool: AppState['tool'] | null;
}

export function MatteJobs() {
  const store = useAppStore();
  const polish = useSelect((s) => polishOf(s));
  const landed = useRef(0);

  // The polish of a layer's mask: the refined selection baked into the layer's mask, then landed.
  useEffect(() => {
    if (!polish || polish.applying === 0 || polish.applying === landed.current) return;
    const seq = polish.applying;
    landed.current = seq;
    const s = store.getState();
    bakeLayerMask(s, DOCUMENT_SELECTION, polish.layerId, polish.maskId, 'replace')
      .then((answer) => {
        const version = matteIdOf(answer);
        store.dispatch(version === null ? { type: 'polish_layer_mask_land', seq } : { type: 'polish_layer_mask_land', seq, version: version.replace(/^baked:/, '') });
      })
      .catch((e: unknown) => {
        store.dispatch({ type: 'polish_layer_mask_land', seq });
        reportToolError('Polish mask', errorText(e));
      });
  }, [polish, store]);

  // The other jobs follow the store itself rather than the view: a slider's drag changes the
  // graph at every move, and re-rendering here for each would only find nothing to do. Changes
  // dispatched together are looked at once, after the last of them.
  useEffect(() => {
    const refresher = new MatteRefresher({
      busy: () => store.getState().gesture !== null,
      setTimer: (f, ms) => setTimeout(f, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      refresh: (id) => refineSelectionMatte(store, id).catch((e: unknown) => reportToolError('Refine', errorText(e))),
    });
    const keepSelections = keepItems<AppState['nodes'][number]>();
    let selections: readonly AppState['nodes'][number][] | null = null;

    // Full-resolution mattes: each node the store asks to apply joins the queue; the active
    // photograph's nodes with a matte run one at a time, and a pass whose matte changes is cancelled.
    const full = new FullMatteQueue({
      state: () => store.getState(),
      pass: (s, node) => polishMatteFull(s, node),
      cancel: (image, node) => cancelPolishMatteFull(image, node),
      answered: (job, status, message) => {
        if (status === 'done' && store.getState().activeImage === job.image) store.dispatch({ type: 'poke_render' });
        else if (status === 'kept' && message !== '') store.dispatch({ type: 'set_notice', text: message });
      },
      failed: (e) => reportToolError('Full-resolution matte', errorText(e)),
    });

    // Object removals: one at a time, each tried once per photograph.
    const removing: { image: string; tried: Set<string>; running: boolean } = { image: '', tried: new Set(), running: false };
    const removeNext = (image: string) => {
      const r = removing;
      if (r.image !== image) {
        r.image = image;
        r.tried = new Set();
      }
      if (r.running) return;
      const s = store.getState();
      const job = nextRemoval(s.nodes, s.wires, r.tried);
      if (!job) return;
      r.tried.add(job.id);
      r.running = true;
      void (async () => {
        try {
          if (job.needsBake) {
            const version = matteIdOf(await bakeMaskRaster(store.getState(), job.hole));
            if (version === null || store.getState().activeImage !== image) return;
            store.dispatch({ type: 'set_text_param', id: job.hole, param: 'matte_id', value: `baked:${version.replace(/^baked:/, '')}` });
          }
          const fill = matteIdOf(await inpaintFill(store.getState(), job.id, job.hole));
          if (fill === null || store.getState().activeImage !== image) return;
          store.dispatch({ type: 'set_text_param', id: job.id, param: 'fill_id', value: fill });
          store.dispatch({ type: 'set_text_param', id: job.id, param: 'model', value: 'lama' });
        } catch (e) {
          const text = errorText(e);
          // Without the model the removal waits to be tried again once it is installed.
          if (/model not installed/i.test(text)) r.tried.delete(job.id);
          reportToolError('Remove', text);
        } finally {
          r.running = false;
        }
      })();
    };

    const seen: Seen = { nodes: null, wires: null, takes: null, image: null, apply: undefined, tool: null };
    let pending = false;
    let live = true;
    const look = () => {
      pending = false;
      if (!live) return;
      const s = store.getState();
      const nodes = s.nodes !== seen.nodes;
      const wires = s.wires !== seen.wires;
      const takes = s.activeTakes !== seen.takes;
      const image = s.activeImage !== seen.image;
      const apply = s.matteApply !== seen.apply;
      const tool = s.tool !== seen.tool;
      Object.assign(seen, { nodes: s.nodes, wires: s.wires, takes: s.activeTakes, image: s.activeImage, apply: s.matteApply, tool: s.tool });
      if (nodes) {
        // Only the selections' matte strokes matter to the refresher.
        const next = keepSelections(s.nodes.filter((n) => n.type === 'tervix.selection_mask'));
        if (next !== selections) refresher.see(next);
        selections = next;
      }
      if (nodes || takes || image) full.watch();
      if (apply || tool || nodes) {
        full.ask(s.matteApply);
        full.next();
      }
      if (nodes || wires || image) removeNext(s.activeImage);
    };
    const changed = () => {
      if (pending) return;
      pending = true;
      queueMicrotask(look);
    };
    look();
    const unsubscribe = store.subscribe(changed);
    return () => {
      live = false;
      unsubscribe();
      refresher.dispose();
    };
  }, [store]);
  return null;
}
