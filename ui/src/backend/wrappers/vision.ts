// Machine-learning tools, the model store, selection bakes and the busy marks that keep a bake
// from reading a matte that is being replaced.
import { bumpModelsEpoch, tellDenoiseCacheChanged } from '../../events/backendEvents';
import { emptyList, nil, none, run, type EditorState } from '../call';
import { activeGraphArgs } from './graphEntry';
import { CROP_ROTATE } from '../../graph/graphModel';
import { isDesktopShell } from '../../port/shellPort';
import { logDebug } from '../../log/log';
import { errorText } from '../command';
import { base64Of } from '../envelope';
import { imageMetadata } from './library';

export const SAM_MODEL = 'sam2_1_hiera_tiny';
export const FLORENCE_NOT_INSTALLED =
  'Florence-2 is not installed. Download it in Preferences, Assistant (or Preferences, Models); it runs on this computer and nothing is sent anywhere.';
/** The side of the selection field (the marching-ants grid). */
export const SELECTION_GRID = 224;

// --- Busy marks -------------------------------------------------------------------------------

const marks = new Map<string, Array<() => void>>();
const markKey = (imageId: string, nodeId: string) => `${imageId}\u0000${nodeId}`;

/** Sets a mark, or clears it and wakes its waiters. */
export function markMatteBusy(imageId: string, nodeId: string, busy: boolean): void {
  const key = markKey(imageId, nodeId);
  if (busy) {
    if (!marks.has(key)) marks.set(key, []);
    return;
  }
  const waiters = marks.get(key);
  marks.delete(key);
  waiters?.forEach((wake) => wake());
}

/** Clears every mark and wakes every waiter. */
export function releaseMatteMarks(): void {
  const all = [...marks.values()];
  marks.clear();
  for (const waiters of all) waiters.forEach((wake) => wake());
}

/** Resolves at once when the pair is not marked, else when its mark is cleared. */
export function whenMatteIdle(imageId: string, nodeId: string): Promise<void> {
  const waiters = marks.get(markKey(imageId, nodeId));
  if (!waiters) return Promise.resolve();
  return new Promise((resolve) => waiters.push(resolve));
}

// --- Models -----------------------------------------------------------------------------------

/** The model store's roles and the catalogue model each reports. */
const DEMO_MODELS: ReadonlyArray<readonly [role: string, id: string]> = [
  ['sam', SAM_MODEL],
  ['samLegacy', 'mobile_sam'],
  ['matte', 'birefnet_dynamic'],
  ['lite', 'birefnet_lite'],
  ['fill', 'lama'],
  ['refine', 'vitmatte'],
  ['depth', 'depth_anything_v2_small'],
  ['depthDa3', 'depth_anything_3_mono_large'],
  ['normals', 'moge_2_vits_normal'],
  ['denoise', 'scunet_color_real_psnr'],
  ['florence', 'florence_2_base'],
];

export const smartModelStatus = () =>
  run<Record<string, unknown>>('smart_model_status', undefined, () =>
    Object.fromEntries(DEMO_MODELS.map(([role, id]) => [role, { id, installed: false, label: role, bytes: 0, license: '', url: '', version: '' }])),
  );

/** Raises the models epoch once the call has answered: always for an install or a removal (the
 * browser's model shelf follows them too), only after a real call for the others. */
async function thenModelsChanged<T>(call: Promise<T>, inBrowserToo: boolean): Promise<T> {
  const answer = await call;
  if (inBrowserToo || isDesktopShell()) bumpModelsEpoch();
  return answer;
}

export const smartModelDownload = (model: string = SAM_MODEL) => thenModelsChanged(run<unknown>('smart_model_download', { model }, none), true);
export const smartModelRemove = (model?: string | null) =>
  thenModelsChanged(run<unknown>('smart_model_remove', { model: model ?? null }, none), true);
export const modelsLocation = () => run<string | null>('models_location', undefined, nil);
export const modelsMove = (target: string) => thenModelsChanged(run<unknown>('models_move', { target }, none), false);

let demoModelUpdates: unknown = null;
/** The demonstration's model-update reply (read-only from outside). */
export const mockModelUpdatesReply = (): unknown => demoModelUpdates;
export function setMockModelUpdatesReply(reply: unknown): void {
  demoModelUpdates = reply;
}

export const modelUpdatesCheck = () =>
  run<unknown>('model_updates_check', undefined, () => {
    if (demoModelUpdates === null) throw new Error('could not reach the model list: no network');
    return demoModelUpdates;
  });
export const modelUpdateApply = (model: string) => thenModelsChanged(run<unknown>('model_update_apply', { model }, none), false);

// --- Smart selections ---------------------------------------------------------------------------

export const smartRasterStatus = (imageId: string, nodeId: string, mode: string, prompts: unknown, model = '', aim = '') =>
  run<unknown>('smart_raster_status', { imageId, nodeId, mode, prompts, model, aim }, () => false);
export const smartClick = (imageId: string, nodeId: string, prompts: unknown, mode = 'click', aim = '', model = '') =>
  run<string | null>('smart_click', { imageId, nodeId, mode, prompts, aim, model }, nil);
export const smartFind = (imageId: string, phrase: string) => run<unknown>('smart_find', { imageId, phrase }, emptyList);
export const smartSelect = (imageId: string, nodeId: string, mode: string, prompts: unknown, aim = '', model = '') =>
  run<string | null>('smart_select', model === '' ? { imageId, nodeId, mode, prompts, aim } : { imageId, nodeId, mode, prompts, aim, model }, nil);
export const smartMatte = (imageId: string, nodeId: string, mode: string, prompts: unknown, model: string, aim = '') =>
  run<string | null>('smart_matte', { imageId, nodeId, mode, prompts, model, aim }, nil);

export interface LayerCopy {
  path: string;
  box: [number, number, number, number];
  aspect: number;
  width: number;
  height: number;
  bytes: number;
}

export async function bakeMaskRaster(state: EditorState, nodeId: string): Promise<unknown> {
  await whenMatteIdle(state.activeImage, nodeId);
  return run<unknown>('bake_mask_raster', { ...activeGraphArgs(state), nodeId }, nil);
}
export async function bakeLayerMask(state: EditorState, selectionId: string, wearer: string, maskId?: string | null, op = 'replace'): Promise<unknown> {
  await whenMatteIdle(state.activeImage, selectionId);
  return run<unknown>('bake_layer_mask', { ...activeGraphArgs(state), selectionId, maskId: maskId ?? null, op, wearer }, nil);
}
export async function bakeLayerCopy(state: EditorState, selectionId: string, sourceId: string, carrierId: string): Promise<LayerCopy | null> {
  await whenMatteIdle(state.activeImage, selectionId);
  return run<LayerCopy | null>('bake_layer_copy', { ...activeGraphArgs(state), selectionId, sourceId, carrierId }, nil);
}
export const bakeWarpLayer = (state: EditorState, carrierId: string) => run<LayerCopy | null>('bake_warp_layer', { ...activeGraphArgs(state), carrierId }, nil);
export const inpaintFill = (state: EditorState, nodeId: string, maskNode?: string | null) =>
  run<unknown>('inpaint_fill', { ...activeGraphArgs(state), nodeId, maskNode: maskNode ?? null }, nil);
export const polishMatte = (state: EditorState, nodeId: string) => run<unknown>('polish_matte', { ...activeGraphArgs(state), nodeId }, nil);
export const polishMatteFull = (state: EditorState, nodeId: string) => run<unknown>('polish_matte_full', { ...activeGraphArgs(state), nodeId }, nil);
export const cancelPolishMatteFull = (imageId: string, nodeId: string) => run<void>('polish_matte_full_cancel', { imageId, nodeId }, none);
export const depthAt = (state: EditorState, x: number, y: number, patch = 0) => run<unknown>('depth_at', { ...activeGraphArgs(state), x, y, patch }, nil);
export const MATTE_PICK_NO_SIZE = "The photograph's dimensions are not available for Object picking yet.";

export interface PicturePoint {
  x: number;
  y: number;
}

/** Maps a point of the preview (fractions of the developed frame) to the source picture
 * (fractions of the photograph's pixels) through the graph's geometry; null when it cannot.
 * The geometry module installs it. */
export type GeometryMap = (state: EditorState, point: PicturePoint, size: { width: number; height: number }) => PicturePoint | null;

let geometryMap: GeometryMap | null = null;

export function installGeometryMap(map: GeometryMap | null): void {
  geometryMap = map;
}

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const inUnit = (v: number) => v >= 0 && v < 1;

/** Picks the object of a file's matte layer under a preview point. Answers null, without a call,
 * when the point does not map into the source picture. */
export async function mattePick(state: EditorState, layer: string, x: number, y: number): Promise<unknown> {
  const meta = await imageMetadata(state, state.activeImage);
  const width = meta?.width;
  const height = meta?.height;
  if (!positive(width) || !positive(height)) throw new Error(MATTE_PICK_NO_SIZE);
  if (!geometryMap) {
    logDebug('mattePick: no geometry mapping is installed');
    return null;
  }
  let source: PicturePoint | null;
  try {
    source = geometryMap(state, { x, y }, { width, height });
  } catch (error) {
    logDebug(() => `mattePick: the point did not map: ${errorText(error)}`);
    return null;
  }
  if (!source || !inUnit(source.x) || !inUnit(source.y)) return null;
  return run<unknown>('matte_pick', { imageId: state.activeImage, layer, x: source.x, y: source.y }, nil);
}


interface CropNode {
  type?: string;
  params?: Record<string, unknown>;
}

/** The state with every crop opened to the whole frame while the crop tool is active, so a depth
 * map covers the whole picture; the geometry is kept. */
export function withCropOpened<S extends EditorState>(state: S): S {
  if (state.tool !== 'crop' || !Array.isArray(state.nodes)) return state;
  const nodes = (state.nodes as CropNode[]).map((n) =>
    n.type === CROP_ROTATE ? { ...n, params: { ...n.params, crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 1 } } : n,
  );
  return { ...state, nodes };
}

export const depthMap = (state: EditorState) => run<unknown>('depth_map', activeGraphArgs(withCropOpened(state)), nil);
export const depthSubject = (state: EditorState) => run<unknown>('depth_subject', activeGraphArgs(withCropOpened(state)), nil);
export const depthForget = (state: EditorState) => run<void>('depth_forget', activeGraphArgs(state), none);
export const depthHistogram = (state: EditorState, raw = false) => run<unknown>('depth_histogram', { ...activeGraphArgs(state), raw }, nil);
export const surfaceNormals = (state: EditorState) => run<unknown>('surface_normals', activeGraphArgs(state), nil);
export const flareSpots = (state: EditorState, nodeId: string) => run<unknown>('flare_spots', { ...activeGraphArgs(state), nodeId }, emptyList);
export async function denoiseMap(state: EditorState, edge: number): Promise<unknown> {
  const answer = await run<unknown>('denoise_map', { ...activeGraphArgs(state), edge }, nil);
  tellDenoiseCacheChanged(false);
  return answer;
}
export const denoiseFullStatus = (state: EditorState) => run<unknown>('denoise_full_status', activeGraphArgs(state), nil);

/** The tiles of a model denoise: one per side up to 256 pixels, else ceil((side − 256)/192) + 1. */
export function denoiseTileCount(width: number, height: number): number {
  const side = (n: number) => (n <= 256 ? 1 : Math.ceil((n - 256) / 192) + 1);
  return side(width) * side(height);
}

/** Base64 of bytes. */
export const bytesToBase64 = base64Of;

export async function florenceDescribe(pictureAddress: string, tasks: readonly unknown[]): Promise<unknown> {
  if (!isDesktopShell()) throw new Error(FLORENCE_NOT_INSTALLED);
  const bytes = new Uint8Array(await (await fetch(pictureAddress)).arrayBuffer());
  return run<unknown>('florence_describe', { frame: bytesToBase64(bytes), tasks }, nil);
}

/** The demonstration's region field: a square of 255 around the point. */
export function demoRegionField(x: number, y: number, tolerance: number, grid = SELECTION_GRID): Uint8Array {
  const field = new Uint8Array(grid * grid);
  const half = Math.max(6, Math.round(tolerance * grid * 0.25));
  const cx = Math.round(x * grid);
  const cy = Math.round(y * grid);
  for (let row = Math.max(0, cy - half); row <= Math.min(grid - 1, cy + half); row += 1) {
    for (let col = Math.max(0, cx - half); col <= Math.min(grid - 1, cx + half); col += 1) field[row * grid + col] = 255;
  }
  return field;
}

export async function regionSelect(imageId: string, x: number, y: number, tolerance: number): Promise<Uint8Array | null> {
  try {
    const answer = await run<Uint8Array | number[] | null>('region_select', { imageId, x, y, tolerance, grid: SELECTION_GRID }, () =>
      demoRegionField(x, y, tolerance),
    );
    if (answer instanceof Uint8Array) return answer;
    return Array.isArray(answer) ? Uint8Array.from(answer) : null;
  } catch {
    return null;
  }
}

export type LayerSource = { kind: 'file'; path: string; layer?: string } | { kind: 'catalog'; image: string };

let demoLayerProbe: unknown = null;
export const mockImageLayerProbe = {
  get: (): unknown => demoLayerProbe,
  set: (answer: unknown): void => {
    demoLayerProbe = answer;
  },
};

export const imageLayerProbe = (source: LayerSource) =>
  run<unknown>(
    'image_layer_probe',
    {
      kind: source.kind,
      path: source.kind === 'file' ? source.path : '',
      layer: source.kind === 'file' ? (source.layer ?? '') : '',
      image: source.kind === 'catalog' ? source.image : '',
    },
    () => demoLayerProbe,
  );
export const filePasses = (state: EditorState) => run<unknown>('file_passes', { imageId: state.activeImage }, nil);
export const filePassesAt = (path: string) => run<unknown>('file_passes_at', { path }, nil);

// --- Matte recipes ------------------------------------------------------------------------------

const NON_MATTE_STROKES: ReadonlySet<string> = new Set(['foreground', 'background', 'feather']);

interface Stroke {
  mode?: string;
  points?: unknown[];
}

/** True when a stroke other than foreground, background or feather has a point. */
export function hasMatteStrokes(strokes: readonly Stroke[] | null | undefined): boolean {
  return (strokes ?? []).some((s) => !NON_MATTE_STROKES.has(s.mode ?? '') && (s.points?.length ?? 0) > 0);
}

const clampRound = (v: unknown, fallback: number) => Math.min(100, Math.max(0, Math.round(typeof v === 'number' && Number.isFinite(v) ? v : fallback)));

/** The text that identifies a selection's matte inputs. */
export function matteRecipeOf(node: { params?: Record<string, unknown>; regions?: unknown; strokes?: unknown }): string {
  const params = node.params ?? {};
  const regions = ((params.regions ?? node.regions ?? []) as Array<{ enabled?: unknown; off?: unknown }>).filter(
    (r) => r.enabled !== false && r.enabled !== 0 && !r.off,
  );
  const strokes = (params.strokes ?? node.strokes ?? []) as Stroke[];
  let recipe = `${JSON.stringify(regions)}|${JSON.stringify(strokes)}`;
  if (hasMatteStrokes(strokes)) recipe += `|reach${clampRound(params.matte_reach, 50)}`;
  if (typeof params.matte_id === 'string' && params.matte_id.startsWith('baked:')) recipe += `|contrast${clampRound(params.matte_contrast, 25)}`;
  return recipe;
}
