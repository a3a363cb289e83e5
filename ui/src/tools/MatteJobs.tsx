// The main window's matte jobs, with no view of their own: a selection's refined matte recomputed
// 450 ms after its matte strokes change, a layer mask's polish baked back onto the layer once the
// polish tool is left, and object removals filled one at a time (the hole's selection baked first
// when it has no matte yet), each once per photograph; a fill that finds the inpainting model
// missing opens its download card, and the removals run again once it is installed.
import { useEffect, useRef, useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { bakeLayerMask, bakeMaskRaster, cancelPolishMatteFull, inpaintFill, polishMatteFull } from '../backend/wrappers/vision';
import { publishBusy } from '../chrome/readouts';
import { tracker } from '../export/tracker';
import { flashStatus, reportToolError } from '../hints/hints';
import { logMsg } from '../log/log';
import { DOCUMENT_SELECTION, polishOf } from '../store/branches/selections';
import { FILL_MODEL, MissingModelCard } from '../sectionface/MaskFaces';
import { errorText, followMatteJobs, KEPT_FLASH_MS, matteIdOf, refineSelectionMatte } from '../sectionface/matteJobs';
import './selection.css';

/** The busy line while a polished edge is baked back onto its layer's mask. */
export const POLISH_BUSY = 'POLISH · putting the refined edge back on the layer';

export function MatteJobs() {
  const store = useAppStore();
  const polish = useSelect((s) => polishOf(s));
  const landed = useRef(0);
  // The waiting removals' retry while the inpainting model's card is up.
  const [fillCard, setFillCard] = useState<{ retry: () => void } | null>(null);

  // The polish of a layer's mask: the refined selection baked into the layer's mask, then landed.
  useEffect(() => {
    if (!polish || polish.applying === 0 || polish.applying === landed.current) return;
    const seq = polish.applying;
    landed.current = seq;
    const s = store.getState();
    publishBusy(POLISH_BUSY);
    bakeLayerMask(s, DOCUMENT_SELECTION, polish.layerId, polish.maskId, 'replace')
      .then((answer) => {
        const version = matteIdOf(answer);
        store.dispatch(version === null ? { type: 'polish_layer_mask_land', seq } : { type: 'polish_layer_mask_land', seq, version: version.replace(/^baked:/, '') });
      })
      .catch((e: unknown) => {
        store.dispatch({ type: 'polish_layer_mask_land', seq });
        reportToolError('Polish mask', errorText(e));
      })
      .finally(() => publishBusy(null));
  }, [polish, store]);

  // The other jobs follow the store itself rather than the view (see `followMatteJobs`).
  useEffect(
    () =>
      followMatteJobs(store, {
        refine: (id) => refineSelectionMatte(store, id).catch((e: unknown) => reportToolError('Refine', errorText(e))),
        pass: (s, node) => polishMatteFull(s, node),
        cancel: (image, node) => cancelPolishMatteFull(image, node),
        bake: (s, hole) => bakeMaskRaster(s, hole),
        fill: (s, id, hole) => inpaintFill(s, id, hole),
        report: (tool, e) => reportToolError(tool, errorText(e)),
        missingFillModel: (retry) => setFillCard({ retry }),
        busy: publishBusy,
        watch: (kind, run) => tracker.watchOp(kind, run),
        kept: (message) => {
          logMsg('info', message);
          flashStatus(message, KEPT_FLASH_MS);
        },
      }),
    [store],
  );
  if (!fillCard) return null;
  return (
    <div className="smart-card" data-testid="fill-model" onPointerDown={(e) => e.stopPropagation()}>
      <MissingModelCard
        need={FILL_MODEL}
        onClose={() => setFillCard(null)}
        onInstalled={() => {
          setFillCard(null);
          fillCard.retry();
        }}
      />
    </div>
  );
}
