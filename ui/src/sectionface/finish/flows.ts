// The layer flows that need the back end: baking a Warp layer into a picture, copying the
// selection into a new layer, baking a selection for Isolate and Fill, Polish from the menu, mask
// off and on, the selection baked into a layer's mask and a layer's mask loaded as the selection, adding Finish layers and image layers (from
// a file or the catalog), and Layers from File. Each takes its collaborators as one record so that tests drive it with fakes.
import { shownError } from '../../backend/command';
import type { LayerCopy, LayerSource } from '../../backend/wrappers/vision';
import type { GraphNode } from '../../graph/model';
import type { Action, AppState } from '../../store';
import { adjustmentMaskOf, finishMaskOf, hasContent } from '../../store/branches/selections';
import { matteIdOf } from '../matteJobs';
import { cropStamp, DOCUMENT_SELECTION } from '../../store/finish/contentActions';
import { FINISH_IN, findLayer, finishGroup, PICTURE_WARP_KIND, withFinishGroupDoc, type Box } from '../../store/finish/stack';
import { isLiveWarp, layerMask, stackLayers } from './layerMenu';

export interface FlowDeps {
  getState(): AppState;
  dispatch(action: Action): void;
  busy(text: string | null): void;
  flash(text: string, ms: number): void;
  toolError(tool: string, error: string): void;
  /** Runs a bake under the operation tracker; null when it was cancelled. */
  watchBake<T>(title: string, work: () => Promise<T>, note?: string): Promise<T | null>;
  bakeWarpLayer(state: AppState, carrierId: string): Promise<LayerCopy | null>;
  bakeLayerCopy(state: AppState, selectionId: string, sourceId: string, carrierId: string): Promise<LayerCopy | null>;
  bakeLayerMask(state: AppState, selectionId: string, wearer: string, maskId?: string | null, op?: 'replace' | 'add' | 'subtract'): Promise<unknown>;
  bakeMaskRaster(state: AppState, maskId: string): Promise<unknown>;
  imageLayerProbe(source: LayerSource): Promise<unknown>;
  pickImageFile(): Promise<string | null>;
  filePassesAt(path: string): Promise<unknown>;
}

export const BAKE_NOTE = 'The picture is kept in each recovery bundle; the status line gives its size once it is saved.';
export const MASK_ON_FLASH = 'Mask on: the layer applies through its mask again.';
export const MASK_OFF_FLASH = 'Mask off: the layer applies everywhere. The mask is kept, and strokes still go into it; shift-click the mask button again to turn it back on.';
export const NOTHING_TO_POLISH = 'Nothing to polish: select something first, or pick a layer with a Smart or Object mask';
const MASK_FLASH_MS = 6000;
const BUNDLE_FLASH_MS = 8000;

/** What a bake adds to a recovery bundle: "about <n> MB" (whole from 10 MB, one decimal from
 * 0.1 MB, 1 MB being 1,000,000 bytes) or "under 0.1 MB". */
export function bundleSize(bytes: number): string {
  const mb = bytes / 1_000_000;
  if (mb >= 10) return `about ${Math.round(mb)} MB`;
  if (mb >= 0.1) return `about ${(Math.round(mb * 10) / 10).toFixed(1)} MB`;
  return 'under 0.1 MB';
}

/** The box that fits a picture centred in the frame, or null without a usable size. */
export function fittedBox(width: number, height: number, frameAspect: number | null): Box | null {
  if (!(width > 0 && height > 0)) return null;
  const own = width / height;
  const aspect = frameAspect !== null && frameAspect > 0 && Number.isFinite(frameAspect) ? frameAspect : own;
  const r = own / aspect;
  const w = r >= 1 ? 1 : r;
  const h = r >= 1 ? 1 / r : 1;
  return { x: (1 - w) / 2, y: (1 - h) / 2, w, h };
}

/** The open photograph's remembered frame aspect, or null. */
export function frameAspectOf(state: AppState): number | null {
  const dims = (state.view as { frameDims?: Record<string, { w?: number; h?: number }> }).frameDims?.[state.activeImage];
  return dims && typeof dims.w === 'number' && typeof dims.h === 'number' && dims.h > 0 ? dims.w / dims.h : null;
}

/** A layer's name from a file path: the file's name without folders and extension. */
export function nameFromPath(path: string): string {
  const base = path.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  const stem = dot > 0 ? base.slice(0, dot) : base;
  return stem.trim() === '' ? 'Image' : stem;
}

/** The photograph, take and crop an answer must still match to be applied. */
export const expectedOf = (s: AppState) => ({ image: s.activeImage, take: s.activeTakes[s.activeImage] ?? null, crop: cropStamp(s) });

const boxRecord = (b: readonly [number, number, number, number]): Box => ({ x: b[0], y: b[1], w: b[2], h: b[3] });

const bakeNote = (s: AppState) => (s.prefs.keepBakedInBackups ? BAKE_NOTE : undefined);

function bundleFlash(d: FlowDeps, title: string, bytes: number | undefined): void {
  if (d.getState().prefs.keepBakedInBackups && typeof bytes === 'number' && bytes >= 0)
    d.flash(`${title}: this picture adds ${bundleSize(bytes)} to each recovery bundle (Preferences > Backup)`, BUNDLE_FLASH_MS);
}

/** Turns a layer's mask off or on, keeping it. */
export function setMaskOff(d: Pick<FlowDeps, 'dispatch' | 'flash'>, maskId: string, off: boolean): void {
  d.dispatch({ type: 'set_param', id: maskId, param: 'mask_off', value: off ? 1 : 0 });
  d.flash(off ? MASK_OFF_FLASH : MASK_ON_FLASH, MASK_FLASH_MS);
}

/** Bake Warp: the live Warp layer rendered to a picture that takes the layer's place. */
export async function bakeWarpFlow(d: FlowDeps, id: string): Promise<void> {
  const start = d.getState();
  const found = findLayer(stackLayers(start), id);
  if (!found || !isLiveWarp(found.layer)) return;
  d.busy('BAKE WARP · baking the warp');
  try {
    const result = await d.watchBake('Baking the warp at full size', () => d.bakeWarpLayer(d.getState(), found.layer.blend.id), bakeNote(start));
    if (!result) {
      d.dispatch({ type: 'bump_preview' });
      return;
    }
    d.dispatch({ type: 'art_bake_warp', expected: expectedOf(start), id: found.layer.blend.id, path: result.path, box: boxRecord(result.box), aspect: result.aspect });
    bundleFlash(d, 'Bake Warp', result.bytes);
  } catch (error) {
    d.dispatch({ type: 'bump_preview' });
    d.toolError('Bake Warp', shownError(error));
  } finally {
    d.busy(null);
  }
}

/** The document selection's node, or null. */
export const documentSelection = (s: AppState): string | null => (s.nodes.some((x) => x.id === DOCUMENT_SELECTION) ? DOCUMENT_SELECTION : null);

/** Content kinds whose picture New Layer via Copy takes from the layer itself. */
const PICTURE_CONTENT = new Set(['tervix.paint', 'tervix.clone', 'tervix.file', 'tervix.catalog']);

export interface CopySource {
  /** The node whose picture is copied. */
  source: string;
  /** The layer that places that picture, '' for the picture entering the stack. */
  carrier: string;
  name: string;
  /** The blend the new layer goes right above, null for the top. */
  above: string | null;
}

/** What New Layer via Copy copies: a Paint, Clone, File or Catalog layer's own picture (its
 * picture warp when it has one), else the picture entering the stack. The copy goes above the
 * active layer, or above the group holding it. */
export function copySourceOf(state: AppState): CopySource {
  const active = state.artActive === null ? null : findLayer(stackLayers(state), state.artActive);
  const above = active ? (active.group ?? active.layer).blend.id : null;
  if (active && PICTURE_CONTENT.has(active.layer.content.type)) {
    const warp = active.layer.fx.find((f) => f.artKind === PICTURE_WARP_KIND);
    return { source: (warp ?? active.layer.content).id, carrier: active.layer.blend.id, name: `${active.layer.blend.name ?? 'Layer'} copy`, above };
  }
  return { source: FINISH_IN, carrier: '', name: 'Picture copy', above };
}

/** The state with the Finish stack's slot in its graph, so that the picture entering the stack
 * can be rendered before the first layer exists (the copy's own action then adds the stack). */
function withStackSlot(state: AppState): AppState {
  if (finishGroup(state.nodes)) return state;
  const made = withFinishGroupDoc(state.nodes, state.wires);
  return made ? { ...state, nodes: made.nodes, wires: made.wires } : state;
}

/** New Layer via Copy: the pixels inside the selection copied to a layer above the active one. */
export async function layerViaCopy(d: FlowDeps, maskId: string): Promise<void> {
  const start = d.getState();
  const { source, carrier, name, above } = copySourceOf(start);
  d.busy('NEW LAYER VIA COPY · copying the selection');
  try {
    const result = await d.watchBake('Copying the selection at full size', () => d.bakeLayerCopy(withStackSlot(d.getState()), maskId, source, carrier), bakeNote(start));
    if (!result) {
      d.dispatch({ type: 'bump_preview' });
      return;
    }
    d.dispatch({ type: 'art_layer_via_copy', expected: expectedOf(start), path: result.path, box: boxRecord(result.box), aspect: result.aspect, name, above });
    bundleFlash(d, 'New Layer via Copy', result.bytes);
  } catch (error) {
    d.dispatch({ type: 'bump_preview' });
    d.toolError('New Layer via Copy', shownError(error));
  } finally {
    d.busy(null);
  }
}

/** Bakes the selection, then makes an Isolate layer ("isolate") or a Fill ("fill") from it. */
export async function bakeSelectionThen(d: FlowDeps, maskId: string, title: string, then: 'isolate' | 'fill'): Promise<void> {
  d.busy(`${title.toUpperCase()} · baking the selection`);
  try {
    const version = await d.bakeLayerMask(d.getState(), maskId, '');
    if (version === null || version === undefined) return;
    d.dispatch(then === 'isolate' ? { type: 'art_layer_from_selection', maskId, version } : { type: 'art_fill_from_selection', maskId, color: d.getState().paintColor, version });
  } catch (error) {
    d.toolError(title, shownError(error));
  } finally {
    d.busy(null);
  }
}

/** Polish from the menu: the document selection, else the active layer's Smart or Object mask. */
export async function polishFromMenu(d: FlowDeps): Promise<void> {
  const s = d.getState();
  const selection = documentSelection(s);
  if (selection !== null) {
    d.dispatch({ type: 'select_nodes', ids: [selection] });
    d.dispatch({ type: 'set_tool', tool: 'polish' });
    return;
  }
  const finishMask = s.panelTab === 'layers' && s.artActive !== null ? layerMask(s, s.artActive) : null;
  const developMask = s.panelTab !== 'layers' && s.activeLayer !== null ? s.nodes.find((n) => n.id === `${/^(layer_\d+)/.exec(s.activeLayer!)?.[1]}_mask`) ?? null : null;
  const mask = finishMask ?? developMask;
  if (!mask || (mask.type !== 'tervix.smart_mask' && mask.type !== 'tervix.matte_mask')) {
    d.flash(NOTHING_TO_POLISH, MASK_FLASH_MS);
    return;
  }
  if (finishMask) d.busy("POLISH · loading the layer's mask");
  try {
    const version = await d.bakeMaskRaster(d.getState(), mask.id);
    if (version === null || version === undefined) return;
    if (finishMask) d.dispatch({ type: 'polish_layer_mask', maskId: mask.id, version });
    else {
      d.dispatch({ type: 'convert_mask_to_selection', maskId: mask.id, version });
      d.dispatch({ type: 'set_tool', tool: 'polish' });
    }
  } catch (error) {
    d.toolError('Polish mask', shownError(error));
  } finally {
    if (finishMask) d.busy(null);
  }
}

export const MASK_FROM_SELECTION_BUSY = "MASK · making the selection the layer's mask";

/** Mask from selection: the document selection baked into a layer's mask, replacing it or added
 * to or taken out of what it holds. An answer for a photograph that is no longer open is dropped. */
export async function maskFromSelection(d: Pick<FlowDeps, 'getState' | 'dispatch' | 'busy' | 'toolError' | 'bakeLayerMask'>, blendId: string, op: 'replace' | 'add' | 'subtract'): Promise<void> {
  const start = d.getState();
  const mask = layerMask(start, blendId);
  d.busy(MASK_FROM_SELECTION_BUSY);
  try {
    const version = await d.bakeLayerMask(d.getState(), DOCUMENT_SELECTION, blendId, mask?.id ?? null, op);
    if (version === null || version === undefined || d.getState().activeImage !== start.activeImage) return;
    d.dispatch({ type: 'art_mask_from_selection', id: blendId, maskId: DOCUMENT_SELECTION, version, op });
  } catch (error) {
    if (d.getState().activeImage === start.activeImage) d.toolError('Mask from selection', shownError(error));
  } finally {
    d.busy(null);
  }
}

export const SELECTION_FROM_MASK = 'Selection from Mask';
export const SELECTION_FROM_MASK_BUSY = 'LOADING · baking the mask into a selection';
/** Masks drawn by their settings alone: they always cover something. */
const SHAPED_MASKS = new Set(['tervix.range_mask', 'tervix.radial_mask', 'tervix.linear_mask']);

/** The mask Selection from Mask loads: the active FINISH layer's in the FINISH tab, else the
 * active adjustment layer's; undefined when there is none or it holds nothing. */
export function maskForSelection(s: AppState): GraphNode | undefined {
  const mask = s.panelTab === 'layers' ? finishMaskOf(s) : adjustmentMaskOf(s);
  return mask && (SHAPED_MASKS.has(mask.type) || hasContent(mask)) ? mask : undefined;
}

/** Selection from Mask: the mask baked to a raster that becomes the document selection, failures
 * reported under `title`. An answer for a photograph that is no longer open is dropped. */
export async function selectionFromMask(d: Pick<FlowDeps, 'getState' | 'dispatch' | 'busy' | 'toolError' | 'bakeMaskRaster'>, maskId: string, title = SELECTION_FROM_MASK): Promise<void> {
  const image = d.getState().activeImage;
  d.busy(SELECTION_FROM_MASK_BUSY);
  try {
    const version = matteIdOf(await d.bakeMaskRaster(d.getState(), maskId));
    if (d.getState().activeImage !== image) return;
    if (version === null) d.toolError(title, 'the mask could not be baked');
    else d.dispatch({ type: 'load_selection_from_mask', maskId, version: version.replace(/^baked:/, '') });
  } catch (error) {
    if (d.getState().activeImage === image) d.toolError(title, shownError(error));
  } finally {
    d.busy(null);
  }
}

/** Adds a Finish layer of a kind: content kinds remember the kind, Smart and the catalog image
 * have their own actions. */
export function addFinishLayer(dispatch: (a: Action) => void, kind: string): void {
  if (kind === 'smart') return dispatch({ type: 'art_add_smart_layer' });
  if (kind === 'catalog') return dispatch({ type: 'open_catalog_layer_pick' });
  if (kind === 'paint' || kind === 'gradient' || kind === 'fill') dispatch({ type: 'set_art_content_kind', kind });
  dispatch({ type: 'art_add_layer', kind });
}

/** The size an image layer probe answered, or null. */
function probedBox(answer: unknown, aspect: number | null): Box | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const a = answer as { width?: unknown; height?: unknown; missing?: unknown };
  if (typeof a.missing === 'string' && a.missing !== '') return null;
  return typeof a.width === 'number' && typeof a.height === 'number' ? fittedBox(a.width, a.height, aspect) : null;
}

async function addImageLayer(d: FlowDeps, source: LayerSource, name: string): Promise<void> {
  const start = d.getState();
  let box: Box | null = null;
  try {
    box = probedBox(await d.imageLayerProbe(source), frameAspectOf(start));
  } catch (error) {
    d.toolError('Image layer', shownError(error));
  }
  d.dispatch({ type: 'art_add_image_layer', expected: expectedOf(start), source, name, ...(box ? { box } : {}) });
}

/** An image layer from a file the user picks. */
export async function addImageLayerFromFile(d: FlowDeps): Promise<void> {
  const path = await d.pickImageFile();
  if (path === null || path === '') return;
  await addImageLayer(d, { kind: 'file', path, layer: '' }, nameFromPath(path));
}

/** An image layer showing another photograph of the catalog through its own edits. */
export async function addImageLayerFromCatalog(d: FlowDeps, imageId: string, name: string): Promise<void> {
  await addImageLayer(d, { kind: 'catalog', image: imageId }, name.trim() === '' ? 'Image' : nameFromPath(name));
}

/** Layers from File: a multi-page TIFF's pages or an OpenEXR's layers offered as layers. */
export async function layersFromFile(d: FlowDeps): Promise<void> {
  const path = await d.pickImageFile();
  if (path === null || path === '') return;
  try {
    const passes = await d.filePassesAt(path);
    d.dispatch({ type: 'open_file_layers', path, passes });
  } catch (error) {
    d.toolError('Layers from File', shownError(error));
  }
}
