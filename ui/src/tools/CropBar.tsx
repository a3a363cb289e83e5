// The crop tool's bar above the picture: the ratio menu, the swap button, a custom ratio typed as
// width and height, "Crop to picture" and "Stay inside picture". While the tool is up with a held
// ratio, the crop is fitted to that ratio whenever the ratio, the frame or the photograph changes.
import { useEffect, useMemo, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { cropNode, largestInside, readFrame, type CropBox } from '../store/branches/geometry';
import type { AppState } from '../store';
import { CropCalc } from './CropCalc';
import { BUILT_IN_RATIOS, fitToRatio, ratioChoice, ratioMenu, sameRatio, typedRatio, validRatio, writtenForm, type SavedRatio } from './cropRatio';

/** The frame before crop in pixels (quarter turns applied), when the source size is known. */
export function turnedFrameSize(s: AppState): { w: number; h: number } | null {
  const size = s.sourceSizes[s.activeImage];
  if (!size) return null;
  return readFrame(s.nodes).turn % 2 === 1 ? { w: size.h, h: size.w } : size;
}

const heldOf = (s: AppState): number | null => (typeof s.cropAspect === 'number' && validRatio(s.cropAspect) ? s.cropAspect : null);

function boxOf(s: AppState): CropBox {
  const f = readFrame(s.nodes);
  return { x: f.x, y: f.y, w: f.w, h: f.h };
}

/** The set_params that fit the crop to the held ratio, or null when nothing is to be written. */
export function cropFitAction(s: AppState): { type: 'set_params'; id: string; values: Record<string, number> } | null {
  const held = heldOf(s);
  const size = turnedFrameSize(s);
  if (held === null || size === null || s.activeImage === '') return null;
  const node = cropNode(s.nodes);
  if (node?.enabled === false) return null;
  const f = readFrame(s.nodes);
  const fit = fitToRatio(boxOf(s), held, { ...size, angle: f.angle, stayInside: s.prefs.cropStayInside });
  if (!fit) return null;
  return { type: 'set_params', id: node?.id ?? 'crop', values: { crop_x: fit.x, crop_y: fit.y, crop_w: fit.w, crop_h: fit.h } };
}

/** The largest crop with no empty corner at the present angle, when it differs from the crop. */
export function cropToPictureAction(s: AppState): { type: 'set_params'; id: string; values: Record<string, number> } | null {
  const size = turnedFrameSize(s);
  if (size === null) return null;
  const box = boxOf(s);
  const f = readFrame(s.nodes);
  const held = heldOf(s);
  const ratio = held === null ? box.w / box.h : (held * size.h) / size.w;
  const largest = largestInside(size.w / size.h, f.angle, box, ratio);
  if (!largest) return null;
  const diff = Math.abs(largest.x - box.x) + Math.abs(largest.y - box.y) + Math.abs(largest.w - box.w) + Math.abs(largest.h - box.h);
  if (diff <= 0.000001) return null;
  return { type: 'set_params', id: cropNode(s.nodes)?.id ?? 'crop', values: { crop_x: largest.x, crop_y: largest.y, crop_w: largest.w, crop_h: largest.h } };
}

export function CropBar() {
  const store = useAppStore();
  const dispatch = useDispatch();
  const held = useSelect(heldOf);
  const source = useSelect((s) => s.sourceSizes[s.activeImage] ?? null);
  const stayInside = useSelect((s) => s.prefs.cropStayInside);
  const lineColor = useSelect((s) => s.prefs.cropLineColor);
  const active = useSelect((s) => s.activeImage);
  const turn = useSelect((s) => readFrame(s.nodes).turn);
  const canCropToPicture = useSelect((s) => cropToPictureAction(s) !== null);
  const savedRaw = useSelect((s) => (s.prefs as unknown as { cropRatios?: unknown }).cropRatios);
  const saved = useMemo(() => (Array.isArray(savedRaw) ? (savedRaw as SavedRatio[]) : []), [savedRaw]);
  const size = source === null ? null : turn % 2 === 1 ? { w: source.h, h: source.w } : source;
  const natural = size ? size.w / size.h : null;
  const choice = ratioChoice(held, natural, saved);
  const [typed, setTyped] = useState<[string, string]>(() => (held === null ? ['', ''] : writtenForm(held, saved)));

  // The crop follows the held ratio.
  useEffect(() => {
    const fit = cropFitAction(store.getState());
    if (fit) dispatch(fit);
  }, [held, size?.w, size?.h, turn, active, store, dispatch]);

  useEffect(() => setTyped(held === null ? ['', ''] : writtenForm(held, saved)), [held]); // eslint-disable-line react-hooks/exhaustive-deps

  const choose = (value: string) => {
    if (value === 'Free') return dispatch({ type: 'set_crop_aspect', aspect: null });
    if (value === 'Original') return natural !== null && dispatch({ type: 'set_crop_aspect', aspect: natural });
    const built = BUILT_IN_RATIOS.find(([label]) => label === value);
    const own = saved.find((r) => r.name === value);
    const ratio = built ? built[1] : own ? own.w / own.h : null;
    if (ratio !== null) dispatch({ type: 'set_crop_aspect', aspect: ratio });
  };
  const applyTyped = () => {
    const r = typedRatio(typed[0], typed[1], held);
    if (r !== null) dispatch({ type: 'set_crop_aspect', aspect: r });
  };
  // Leaving both fields applies them; moving from one to the other does not.
  const leaveFields = (e: FocusEvent<HTMLInputElement>) => {
    const to = (e.relatedTarget as HTMLElement | null)?.dataset?.testid;
    if (to !== 'crop-aspect-w' && to !== 'crop-aspect-h') applyTyped();
  };
  const fieldKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      applyTyped();
    } else if (e.key === 'Escape') {
      e.stopPropagation();
      setTyped(held === null ? ['', ''] : writtenForm(held, saved));
    }
  };
  const onlyNumber = (v: string) => /^\d*\.?\d*$/.test(v);
  const swapOk = held !== null && !sameRatio(held, 1) && validRatio(1 / held);
  const placeholder = held === null ? ['W', 'H'] : writtenForm(held, saved);

  return (
    <div className="crop-bar" data-testid="crop-bar">
      <label className="crop-field">
        <span>Crop ratio</span>
        <select data-testid="crop-aspect" data-hint="Hold the crop to a ratio" value={choice} onChange={(e) => choose(e.target.value)}>
          {ratioMenu(saved).map((e, i) =>
            e.kind === 'rule' ? (
              <option key={`rule-${i}`} disabled value="" className="menu-rule" aria-hidden="true">
                ──────
              </option>
            ) : (
              <option key={`${i}-${e.label}`} value={e.label}>
                {e.label}
              </option>
            ),
          )}
          {choice === 'Custom' && <option value="Custom">Custom</option>}
        </select>
      </label>
      <button className="btn" data-testid="crop-aspect-swap" disabled={!swapOk} data-hint="Swap the ratio between landscape and portrait" onClick={() => held !== null && dispatch({ type: 'set_crop_aspect', aspect: 1 / held })}>
        ⇄
      </button>
      <input
        data-testid="crop-aspect-w"
        className="crop-num"
        inputMode="decimal"
        value={typed[0]}
        placeholder={placeholder[0]}
        data-hint="The ratio's width; ENTER holds it"
        onChange={(e) => onlyNumber(e.target.value) && setTyped([e.target.value, typed[1]])}
        onKeyDown={fieldKey}
        onBlur={leaveFields}
      />
      <span>:</span>
      <input
        data-testid="crop-aspect-h"
        className="crop-num"
        inputMode="decimal"
        value={typed[1]}
        placeholder={placeholder[1]}
        data-hint="The ratio's height; ENTER holds it"
        onChange={(e) => onlyNumber(e.target.value) && setTyped([typed[0], e.target.value])}
        onKeyDown={fieldKey}
        onBlur={leaveFields}
      />
      <CropCalc saved={saved} size={size} />
      <button
        className="btn"
        data-testid="crop-to-picture"
        disabled={!canCropToPicture}
        data-hint={canCropToPicture ? 'Crop to picture: the largest crop that shows no empty corner' : 'Crop to picture: the crop already is the largest with no empty corner'}
        onClick={() => {
          const a = cropToPictureAction(store.getState());
          if (a) dispatch(a);
        }}
      >
        Crop to picture
      </button>
      <button
        className={`btn${stayInside ? ' on' : ''}`}
        data-testid="crop-stay-inside"
        data-hint={
          stayInside
            ? "Stay inside picture: on, a Straighten shrinks the crop and a drag stops at the picture's edge, so no empty corner shows; click to let the crop go past it"
            : 'Stay inside picture: off, the crop may show empty corners; click to keep it inside the picture'
        }
        onClick={() => dispatch({ type: 'set_prefs', prefs: { cropStayInside: !stayInside } })}
      >
        Stay inside picture
      </button>
      <input type="color" data-testid="crop-line-color" aria-label="Crop line color" data-hint="The color of the crop's lines, to see them on a light or a dark picture" value={lineColor} onChange={(e) => dispatch({ type: 'set_prefs', prefs: { cropLineColor: e.target.value } })} />
    </div>
  );
}
