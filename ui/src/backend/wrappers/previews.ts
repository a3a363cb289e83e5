// Previews, thumbnails and the probes that run under the pointer.
import { logDebug, logMsg } from '../../log/log';
import { callBackend, errorText, failureKind, invokeRender } from '../command';
import { parsePreviewEnvelope, pictureSlots } from '../envelope';
import { isDesktopShell } from '../../port/shellPort';
import { nil, none, orNull, pref, run, type EditorState, type GraphRecord, type LibraryEntry } from '../call';
import { activeGraphArgs, liveGraph, serializeBeforeGraph, serializeFreshGraph, serializeGraph, serializeGraphWithout, serializeLoadedGraph } from './graphEntry';
import { gesturePreviewEdgeOf, previewArgs, previewEdgeOf, regionLookKey, type PreviewArgs, type PreviewOptions } from './previewArgs';
import { previewFilter } from './previewFilter';
import { CHROMA_PICTURE_EDGE, chromaHistogramOf, DEFAULT_SMOOTHING, picturePixels } from './chromaHistogram';
import { loadGraph } from './graphs';

export const WARM_FULL_AFTER_MS = 1500;

export type PreviewFrame =
  | {
      url: string;
      sourceIdentity?: string;
      cssFilter: 'none';
      ms: number | undefined;
      imageId: string | undefined;
      backend: string | undefined;
      memoryNotice: string | undefined;
    }
  | { url: null; cssFilter: string; error?: string; errorKind?: string };

function envelopeLine(meta: Record<string, unknown>, size: number): string {
  const roi = Array.isArray(meta.roi) ? ` roi=[${meta.roi.join(',')}]` : '';
  return `envelope: ${String(meta.image_id)} ${String(meta.mime)} ${size}b ${String(meta.ms)}ms ${String(meta.backend)}${roi}`;
}

/** Sends one preview render, reads its envelope and stores the picture in `slot`; a fast frame's
 * picture is stored inline. */
export async function renderIntoSlot(args: PreviewArgs, slot: string) {
  const answer = await invokeRender<Uint8Array | ArrayBuffer>('render_preview', { ...args });
  const envelope = parsePreviewEnvelope(answer);
  logDebug(() => envelopeLine(envelope.meta, envelope.bytes.byteLength));
  const url = pictureSlots.store(slot, envelope.bytes, envelope.meta.mime ?? 'image/jpeg', args.fast === true);
  return { url, meta: envelope.meta };
}

/** The main preview: the store's arguments, stored in "settle" for a settled render and
 * "preview" otherwise. Every failure answers {url null, cssFilter, error}. */
export async function renderPreviewWith(args: PreviewArgs, settle: boolean, cssFilter: string): Promise<PreviewFrame> {
  if (!isDesktopShell()) return { url: null, cssFilter };
  try {
    const { url, meta } = await renderIntoSlot(args, settle ? 'settle' : 'preview');
    const frame: PreviewFrame = {
      url,
      cssFilter: 'none',
      ms: meta.ms,
      imageId: meta.image_id,
      backend: meta.backend,
      memoryNotice: meta.memory_notice,
    };
    if (meta.memory_notice === undefined && meta.source_identity !== undefined) frame.sourceIdentity = meta.source_identity;
    return frame;
  } catch (error) {
    const kind = failureKind(error);
    return kind === null ? { url: null, cssFilter, error: errorText(error) } : { url: null, cssFilter, error: errorText(error), errorKind: kind };
  }
}

/** The main viewer's preview of the state. */
export async function renderPreview(state: EditorState, options: PreviewOptions = {}): Promise<PreviewFrame> {
  const cssFilter = previewFilter(liveGraph(state));
  if (!isDesktopShell()) return { url: null, cssFilter };
  let args: PreviewArgs;
  try {
    args = previewArgs(state, options);
  } catch (error) {
    return { url: null, cssFilter, error: errorText(error) };
  }
  return renderPreviewWith(args, options.settle === true, cssFilter);
}

/** The main preview's arguments for a full-resolution region: no edges, quality or fast flag;
 * the region follows `fullRes`, as the command lists its keys. */
function regionArgs(state: EditorState, rect: readonly number[], cancelToken: string | null, maskNode?: string | null): PreviewArgs {
  const { graph, imageId, maskNode: shown, gamutView, maskOverlay, maskOverlayOpacity, maskOverlayColor } = previewArgs(state, { cancelToken });
  return {
    graph,
    imageId,
    maskNode: maskNode === undefined ? shown : maskNode,
    fullRes: true,
    roi: [...rect],
    gamutView,
    maskOverlay,
    maskOverlayOpacity,
    maskOverlayColor,
    cancelToken,
  };
}

export interface RegionFrame {
  url: string;
  rect: readonly number[];
  frame: unknown;
  imageId: string | undefined;
  mask: string | null;
  look: string;
}

/** A full-resolution render of one region of the view; null when the answer names no region. */
export async function renderRoi(state: EditorState, rect: readonly number[], cancelToken: string | null = null, slot = 'roi'): Promise<RegionFrame | null> {
  if (!isDesktopShell()) return null;
  try {
    const args = regionArgs(state, rect, cancelToken);
    const { url, meta } = await renderIntoSlot(args, slot);
    if (!Array.isArray(meta.roi) || meta.frame === undefined) return null;
    return { url, rect: meta.roi, frame: meta.frame, imageId: meta.image_id, mask: args.maskNode ?? null, look: regionLookKey(args, state.lookPreview) };
  } catch {
    return null;
  }
}

/** A full-resolution render of one region of a photograph that need not be the open one, with
 * the graph given (the zoomed compare panes); null on failure. */
export async function renderPhotoRegion(graph: GraphRecord, imageId: string, rect: readonly number[], cancelToken: string, slot: string): Promise<RegionFrame | null> {
  if (!isDesktopShell()) return null;
  try {
    const { url, meta } = await renderIntoSlot({ graph, imageId, fullRes: true, roi: [...rect], cancelToken }, slot);
    if (!Array.isArray(meta.roi) || meta.frame === undefined) return null;
    return { url, rect: meta.roi, frame: meta.frame, imageId: meta.image_id, mask: null, look: '' };
  } catch {
    return null;
  }
}

/** A full-resolution patch of one mask; null on failure. */
export async function renderMaskPatchOf(state: EditorState, maskNode: string, rect: readonly number[]): Promise<{ url: string; rect: readonly number[] } | null> {
  if (!isDesktopShell()) return null;
  try {
    const { url, meta } = await renderIntoSlot(regionArgs(state, rect, null, maskNode), 'maskpatch');
    return { url, rect: Array.isArray(meta.roi) ? meta.roi : rect };
  } catch {
    return null;
  }
}

/** A mask render of the active photograph: the address in slot "mask", null on failure. */
export async function renderMaskOf(state: EditorState, maskNode: string): Promise<string | null> {
  if (!isDesktopShell()) return null;
  try {
    return (await renderIntoSlot({ ...activeGraphArgs(state), maskNode, fullRes: false }, 'mask')).url;
  } catch (error) {
    logMsg('warn', `Selection overlay fell back to geometry: ${errorText(error)}`);
    return null;
  }
}

/** A render of one branch into the caller's slot; null on failure. */
export async function renderBranchFrame(state: EditorState, maskNode: string | null, slot: string): Promise<string | null> {
  if (!isDesktopShell()) return null;
  try {
    return (await renderIntoSlot({ ...activeGraphArgs(state), maskNode, fullRes: false, gamutView: false }, slot)).url;
  } catch {
    return null;
  }
}

/** What a Finish layer's transform preview composites: the layer's feed and its mask, if any. */
export interface TransformSources {
  feed: string;
  mask?: string | null;
}

export interface TransformFrames {
  backdrop: string;
  layer: string;
  mask: string | null;
}

/** The three pictures of a layer's in-page transform preview, rendered at once: the picture
 * without the layer, the layer's feed and its mask. Null (with a warning) when any fails. */
export async function renderTransformSources(state: EditorState, layerId: string, sources: TransformSources): Promise<TransformFrames | null> {
  if (!isDesktopShell()) return null;
  try {
    const edges = { previewEdge: previewEdgeOf(state), gesturePreviewEdge: gesturePreviewEdgeOf(state) };
    const imageId = state.activeImage;
    const graph = serializeGraph(state);
    const backdrop = renderIntoSlot({ graph: serializeGraphWithout(state, layerId), imageId, fullRes: false, ...edges }, 'xform_back');
    const layer = renderIntoSlot({ graph, imageId, maskNode: sources.feed, fullRes: false, rawEncode: true, ...edges }, 'xform_layer');
    const mask = sources.mask
      ? renderIntoSlot({ graph, imageId, maskNode: sources.mask, fullRes: false, rawEncode: true, ...edges }, 'xform_mask')
      : Promise.resolve(null);
    const [b, l, m] = await Promise.all([backdrop, layer, mask]);
    return { backdrop: b.url, layer: l.url, mask: m ? m.url : null };
  } catch (error) {
    logMsg('warn', `Transform preview fell back to engine renders: ${errorText(error)}`);
    return null;
  }
}

/** The before view of the active photograph, untimed. */
export async function renderOriginal(state: EditorState): Promise<{ url: string; imageId: string } | null> {
  if (!isDesktopShell()) return null;
  try {
    const graph = serializeBeforeGraph(state, state.activeImage);
    const envelope = parsePreviewEnvelope(await callBackend<Uint8Array>('render_original', { graph, imageId: state.activeImage }));
    return { url: pictureSlots.store('original', envelope.bytes, envelope.meta.mime ?? 'image/jpeg'), imageId: state.activeImage };
  } catch {
    return null;
  }
}

export async function cancelRender(token: string): Promise<void> {
  try {
    await run<void>('cancel_render', { token }, none);
  } catch {
    // a render that has already ended cannot be cancelled
  }
}

export interface ViewerZoomState {
  viewerZoom?: string;
  view?: { zoomScale?: number };
}

/** True when the viewer shows the picture at 100 % or closer. */
export function needsFullRes(state: ViewerZoomState): boolean {
  return state.viewerZoom === '100' || (state.view?.zoomScale ?? 1) > 1.001;
}

export interface SettleState extends ViewerZoomState {
  prefs?: { settledPreview?: string };
  gesture?: unknown;
  lookPreview?: unknown;
  compare?: unknown;
  splitOn?: boolean;
}

/** True when a full-resolution settle frame should follow the preview once the picture is still. */
export function settleWanted(state: SettleState): boolean {
  return (
    isDesktopShell() &&
    state.prefs?.settledPreview === 'full' &&
    !state.gesture &&
    !state.lookPreview &&
    !needsFullRes(state) &&
    !state.compare &&
    !state.splitOn
  );
}

const thumbnailOfGraph = (state: EditorState, imageId: string, graph: GraphRecord) =>
  run<string | null>('render_thumbnail', { graph, imageId, edge: pref(state, 'thumbnailEdge', 480) }, nil);

export const renderThumbnail = (state: EditorState, imageId: string) => thumbnailOfGraph(state, imageId, serializeGraph(state));

/** A thumbnail of a photograph's saved record, or of its default graph when the record is null. */
export const renderThumbnailOf = (state: EditorState, imageId: string, record: unknown | null, entry: LibraryEntry | null = null) =>
  thumbnailOfGraph(state, imageId, record === null ? serializeFreshGraph(state, imageId) : serializeLoadedGraph(imageId, record, entry));

export async function renderPane(state: EditorState, maxEdge: number): Promise<unknown> {
  return run<unknown>('render_pane', { ...activeGraphArgs(state), maxEdge }, nil);
}

/** The stored thumbnail; a back end that needs the editor's graph gets the saved one. */
export async function loadThumbnail(imageId: string, edge = 480, graph?: GraphRecord): Promise<string | null> {
  const args: Record<string, unknown> = { imageId, edge };
  if (graph !== undefined) args.graph = graph;
  try {
    return await run<string | null>('load_thumbnail', args, nil);
  } catch (error) {
    if (graph !== undefined || !errorText(error).includes('thumbnail requires editor graph')) throw error;
    const saved = await loadGraph(imageId);
    if (!saved) throw error;
    const compiled = serializeLoadedGraph(imageId, saved, null);
    return run<string | null>('load_thumbnail', { imageId, edge, graph: compiled }, nil);
  }
}

export const clearThumbnail = (imageId: string) => run<void>('clear_thumbnail', { imageId }, none);

export async function fileThumb(path: string): Promise<string | null> {
  if (!path) return null;
  try {
    return await run<string | null>('file_thumb', { path }, nil);
  } catch (error) {
    logMsg('warn', `File thumbnail failed: ${path}: ${errorText(error)}`);
    return null;
  }
}

export async function nodeThumbs(state: EditorState, nodeIds: string[], edge = 160): Promise<unknown> {
  if (nodeIds.length === 0) return null;
  try {
    return await run<unknown>('node_thumbs', { ...activeGraphArgs(state), nodeIds, edge, previewEdge: previewEdgeOf(state) }, nil);
  } catch (error) {
    logMsg('warn', `node thumbnails failed: ${errorText(error)}`);
    return null;
  }
}

export async function warmFullSource(state: EditorState): Promise<unknown> {
  if (!state.activeImage) return false;
  return run<unknown>('warm_full_source', { imageId: state.activeImage, graph: serializeGraph(state) }, () => false);
}

export async function placeZone(state: EditorState, spots: unknown): Promise<unknown> {
  try {
    return await run<unknown>('place_zone', { ...activeGraphArgs(state), spots }, nil);
  } catch (error) {
    logMsg('warn', `Zone placement: ${errorText(error)}`);
    return null;
  }
}

// Probes under the pointer never fail.
export const tracePixel = (state: EditorState, x: number, y: number) =>
  orNull<unknown>('trace_pixel', () => ({ ...activeGraphArgs(state), x, y, previewEdge: previewEdgeOf(state) }));
export const gamutReport = (state: EditorState) => orNull<unknown>('gamut_report', () => activeGraphArgs(state));
export const sampleImage = (state: EditorState, x: number, y: number, radius = 0.01, curveNode?: string | null, inputPort = 'in') =>
  orNull<unknown>('sample_image', () => ({ ...activeGraphArgs(state), x, y, radius, curveNode: curveNode ?? null, inputPort }));
export const curveLookup = (state: EditorState, node: string, x: number, y: number, kind: string) =>
  orNull<unknown>('curve_lookup', () => ({ ...activeGraphArgs(state), node, x, y, kind }));
export const chromaHistogram = (state: EditorState, node: string) =>
  orNull<number[]>('chroma_histogram', () => ({ ...activeGraphArgs(state), node }), () => demoChromaHistogram(state, node));
export const estimateNoise = (state: EditorState) => orNull<{ luma_sigma: number; chroma_sigma: number }>('estimate_noise', () => activeGraphArgs(state));
export const lensProfileFor = (imageId: string) => orNull<unknown>('lens_profile_for', { imageId });

/** The histogram measured in the page from the active photograph's picture. */
async function demoChromaHistogram(state: EditorState, node: string): Promise<number[] | null> {
  const src = state.images.find((e) => e.id === state.activeImage)?.src;
  if (!src) return null;
  const smoothing = liveGraph(state).nodes.find((n) => n.id === node)?.params?.smoothing;
  const { data, width, height } = await picturePixels(src, CHROMA_PICTURE_EDGE);
  return chromaHistogramOf(data, width, height, typeof smoothing === 'number' ? smoothing : DEFAULT_SMOOTHING);
}

/** Noise reduction strengths from a noise estimate. */
export function autoNoiseStrengths(estimate: { luma_sigma: number; chroma_sigma: number }): { luma: number; chroma: number } {
  const clamp = (v: number, hi: number) => Math.min(hi, Math.max(0, v));
  return {
    luma: clamp(Math.round(estimate.luma_sigma * 10600 - 33), 60),
    chroma: clamp(Math.round(estimate.chroma_sigma * 1724 - 1), 80),
  };
}

/** The picture bytes of a brush tip, whether the back end answered bytes or a list of numbers. */
export async function brushTipPreview(
  tip: string,
  size: number,
  hardness: number,
  textureScale: number,
  textureDepth: number,
  textureAngle = 0,
): Promise<Uint8Array> {
  const answer = await run<Uint8Array | ArrayBuffer | number[] | null>(
    'brush_tip_preview',
    { tip, size, hardness, textureScale, textureDepth, textureAngle },
    () => new Uint8Array(),
  );
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer);
  return new Uint8Array();
}
