// Reducer branches of the viewer's view state: the zoom choice and its scale, the pan, the view
// rotation, the stage size, the full-resolution patch, before/after and the split settings.
// Pure: they read only the state and the action.
import { finite, isRecord, type Branch } from '../helpers';
import type { AppState, SplitSettings, ViewState } from '../state';

export const ZOOM_SCALE_MIN = 0.1;
export const ZOOM_SCALE_MAX = 32;
/** A zoom within this share of 1 or of the true-pixel scale lands on it. */
export const ZOOM_SNAP = 0.02;
/** The ladder of "zoom_step", compared with a margin of 0.1 %. */
export const ZOOM_STEPS: readonly number[] = [0.1, 0.125, 0.25, 0.33, 0.5, 0.67, 1, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32];
const STEP_MARGIN = 0.001;
const SPLIT_POS: readonly [number, number] = [0.05, 0.95];
const GRID_CELLS: readonly [number, number] = [1, 12];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function withView(state: AppState, patch: Partial<ViewState>): AppState {
  const view = { ...state.view, ...patch };
  const same = (Object.keys(patch) as Array<keyof ViewState>).every((k) => Object.is(state.view[k], view[k]));
  return same ? state : { ...state, view };
}

/** The pan after the scale goes from `from` to `to` about the point (cx, cy), measured from the
 * stage centre: the picture point under it stays under it. */
export function panAbout(pan: { x: number; y: number }, from: number, to: number, cx = 0, cy = 0): { x: number; y: number } {
  const k = to / from;
  return { x: cx - k * (cx - pan.x), y: cy - k * (cy - pan.y) };
}

/** The scale a wheel zoom lands on: clamped, and snapped to 1 (unless it was already 1) or to
 * the true-pixel scale when within 2 %. */
export function zoomedScale(scale: number, factor: number, unit?: number): number {
  const next = clamp(scale * factor, ZOOM_SCALE_MIN, ZOOM_SCALE_MAX);
  const near = (target: number) => Math.abs(next / target - 1) <= ZOOM_SNAP;
  if (scale !== 1 && near(1)) return 1;
  if (unit !== undefined && finite(unit) && unit > 0 && scale !== unit && near(unit)) return unit;
  return next;
}

/** The next step of the zoom ladder above (dir > 0) or below the scale; the ends stay. */
export function steppedScale(scale: number, dir: number): number {
  if (dir > 0) return ZOOM_STEPS.find((s) => s > scale * (1 + STEP_MARGIN)) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i -= 1) if (ZOOM_STEPS[i] < scale * (1 - STEP_MARGIN)) return ZOOM_STEPS[i];
  return ZOOM_STEPS[0];
}

/** An angle wrapped into the range above -180 up to 180 (-180 becomes 180). */
export function wrapAngle(deg: number): number {
  const r = (((deg % 360) + 540) % 360) - 180;
  return r === -180 ? 180 : r;
}

const modulo360 = (deg: number) => ((deg % 360) + 360) % 360;

function setZoom(state: AppState, zoom: unknown): AppState {
  if (zoom !== 'fit' && zoom !== '100' && !(finite(zoom) && zoom > 0)) return state;
  const v = state.view;
  const unchanged = state.viewerZoom === zoom && v.zoomScale === 1 && v.pan.x === 0 && v.pan.y === 0 && (zoom !== 'fit' || v.roiPatch === null);
  if (unchanged) return state;
  const view: ViewState = { ...v, zoomScale: 1, pan: { x: 0, y: 0 } };
  if (zoom === 'fit') view.roiPatch = null;
  return { ...state, viewerZoom: zoom as string | number, view };
}

function setStagePx(state: AppState, w: unknown, h: unknown): AppState {
  if (!finite(w) || !finite(h) || w < 0 || h < 0) return state;
  const stagePx = { w: Math.round(w), h: Math.round(h) };
  const old = state.view.stagePx;
  if (old && old.w === stagePx.w && old.h === stagePx.h) return state;
  return { ...state, view: { ...state.view, stagePx } };
}

function setShownPx(state: AppState, px: unknown): AppState {
  if (!finite(px) || px <= 0) return state;
  const shownPx = Math.ceil(px);
  return state.view.shownPx === shownPx ? state : withView(state, { shownPx });
}

function setRoiPatch(state: AppState, patch: unknown): AppState {
  if (patch === null) return state.view.roiPatch === null ? state : withView(state, { roiPatch: null });
  if (!isRecord(patch) || patch.imageId !== state.activeImage) return state;
  const frameDims = patch.frame === undefined ? state.view.frameDims : { ...state.view.frameDims, [state.activeImage]: patch.frame };
  return { ...state, view: { ...state.view, roiPatch: patch, frameDims } };
}

function zoomViewer(state: AppState, action: Record<string, unknown>): AppState {
  if (!finite(action.factor) || action.factor <= 0) return state;
  const from = state.view.zoomScale;
  const to = zoomedScale(from, action.factor, finite(action.unit) ? action.unit : undefined);
  if (to === from) return state;
  const cx = finite(action.cx) ? action.cx : 0;
  const cy = finite(action.cy) ? action.cy : 0;
  return withView(state, { zoomScale: to, pan: panAbout(state.view.pan, from, to, cx, cy) });
}

function zoomStep(state: AppState, dir: unknown): AppState {
  if (!finite(dir) || dir === 0) return state;
  const from = state.view.zoomScale;
  const to = steppedScale(from, dir);
  if (to === from) return state;
  return withView(state, { zoomScale: to, pan: panAbout(state.view.pan, from, to) });
}

/** A split-settings patch read field by field; wrong kinds are left out. */
function splitChanges(split: SplitSettings, changes: Record<string, unknown>): Partial<SplitSettings> {
  const out: Partial<SplitSettings> = {};
  for (const key of ['angle', 'radialFrom', 'radialTo'] as const) if (finite(changes[key])) out[key] = wrapAngle(changes[key] as number);
  for (const key of ['gridX', 'gridY'] as const) {
    if (!(key in changes)) continue;
    const v = changes[key];
    out[key] = finite(v) ? clamp(Math.round(v), GRID_CELLS[0], GRID_CELLS[1]) : 1;
  }
  for (const key of ['radialX', 'radialY'] as const) if (finite(changes[key])) out[key] = clamp(changes[key] as number, 0, 1);
  for (const key of ['reverse', 'twinVertical', 'gridInvert', 'radialInvert', 'barShown'] as const) {
    if (typeof changes[key] === 'boolean') out[key] = changes[key] as boolean;
  }
  if (typeof changes.mode === 'string') out.mode = changes.mode;
  if (typeof changes.barColor === 'string') out.barColor = changes.barColor;
  return Object.keys(out).every((k) => Object.is(split[k as keyof SplitSettings], out[k as keyof SplitSettings])) ? {} : out;
}

export const VIEWER_BRANCHES: Readonly<Record<string, Branch>> = {
  set_zoom: (state, action) => setZoom(state, action.zoom),
  set_stage_px: (state, action) => setStagePx(state, action.w, action.h),
  set_shown_px: (state, action) => setShownPx(state, action.px),
  set_roi_patch: (state, action) => setRoiPatch(state, action.patch),
  zoom_viewer: (state, action) => zoomViewer(state, action),
  zoom_step: (state, action) => zoomStep(state, action.dir),
  pan_viewer: (state, action) => {
    const dx = finite(action.dx) ? action.dx : 0;
    const dy = finite(action.dy) ? action.dy : 0;
    return dx === 0 && dy === 0 ? state : withView(state, { pan: { x: state.view.pan.x + dx, y: state.view.pan.y + dy } });
  },
  set_viewer_pan: (state, action) => {
    const x = finite(action.x) ? action.x : state.view.pan.x;
    const y = finite(action.y) ? action.y : state.view.pan.y;
    return x === state.view.pan.x && y === state.view.pan.y ? state : withView(state, { pan: { x, y } });
  },
  rotate_view: (state, action) => (finite(action.delta) && action.delta !== 0 ? withView(state, { viewRotation: modulo360(state.view.viewRotation + action.delta) }) : state),
  reset_view_rotation: (state) => withView(state, { viewRotation: 0 }),
  toggle_compare: (state) => ({ ...state, compare: !state.compare }),
  toggle_split: (state) => ({ ...state, splitOn: !state.splitOn }),
  set_split_pos: (state, action) => (finite(action.pos) ? withView(state, { splitPos: clamp(action.pos, SPLIT_POS[0], SPLIT_POS[1]) }) : state),
  set_split: (state, action) => {
    if (!isRecord(action.changes)) return state;
    const patch = splitChanges(state.split, action.changes);
    return Object.keys(patch).length === 0 ? state : { ...state, split: { ...state.split, ...patch } };
  },
};
