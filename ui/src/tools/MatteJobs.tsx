// The main window's matte jobs, with no view of their own: a selection's refined matte recomputed
// 450 ms after its matte strokes change, and a layer mask's polish baked back onto the layer once
// the polish tool is left.
import { useEffect, useRef } from 'react';
import { useAppStore, useSelect } from '../app/store';
import { bakeLayerMask, polishMatte } from '../backend/wrappers/vision';
import { reportToolError } from '../hints/hints';
import { DOCUMENT_SELECTION, findMask, polishOf } from '../store/branches/selections';
import { MatteRefresher, matteIdOf } from './matteJobs';

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

export function MatteJobs() {
  const store = useAppStore();
  const nodes = useSelect((s) => s.nodes);
  const polish = useSelect((s) => polishOf(s));
  const refresher = useRef<MatteRefresher | null>(null);
  const landed = useRef(0);

  refresher.current ??= new MatteRefresher({
    busy: () => store.getState().gesture !== null,
    setTimer: (f, ms) => setTimeout(f, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    refresh: async (id) => {
      const s = store.getState();
      try {
        const matte = matteIdOf(await polishMatte(s, id));
        const now = store.getState();
        if (matte === null || now.activeImage !== s.activeImage) return;
        const node = findMask(now, id);
        if (!node) return;
        if ((node.textParams?.matte_id ?? '').startsWith('baked:')) store.dispatch({ type: 'point_matte_at_bake', id, version: matte.replace(/^baked:/, '') });
        else store.dispatch({ type: 'set_text_param', id, param: 'matte_id', value: matte });
      } catch (e) {
        reportToolError('Refine', errorText(e));
      }
    },
  });

  useEffect(() => refresher.current!.see(nodes), [nodes]);
  useEffect(() => () => refresher.current?.dispose(), []);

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
  return null;
}
