// The main window's matte jobs, with no view of their own: a selection's refined matte recomputed
// 450 ms after its matte strokes change, a layer mask's polish baked back onto the layer once the
// polish tool is left, and object removals filled one at a time (the hole's selection baked first
// when it has no matte yet), each once per photograph.
import { useEffect, useRef } from 'react';
import { useAppStore, useSelect } from '../app/store';
import { bakeLayerMask, bakeMaskRaster, inpaintFill, polishMatte } from '../backend/wrappers/vision';
import { reportToolError } from '../hints/hints';
import { DOCUMENT_SELECTION, findMask, polishOf } from '../store/branches/selections';
import { MatteRefresher, matteIdOf, nextRemoval } from './matteJobs';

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
  // Object removals: one at a time, each tried once per photograph.
  const image = useSelect((s) => s.activeImage);
  const removing = useRef<{ image: string; tried: Set<string>; running: boolean }>({ image: '', tried: new Set(), running: false });
  useEffect(() => {
    const r = removing.current;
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
  }, [nodes, image, store]);
  return null;
}
