// Export, bake, share, stacks and panoramas.
import { tellDenoiseCacheChanged } from '../../events/backendEvents';
import { entryFromRow, exportDpi, nil, none, orNull, pref, run, type EditorState, type GraphRecord, type LibraryEntry, type LibraryRow } from '../call';
import { activeGraphArgs, serializeGraph, serializeLoadedGraph } from './graphEntry';

export const BAKE_FORMATS = [
  { id: 'dng', label: 'DNG', hint: 'Keeps highlights past white and opens with fresh controls' },
  { id: 'tiff', label: 'TIFF', hint: '16-bit, no compression loss, but clipped at white' },
  { id: 'jpg', label: 'JPEG', hint: 'Small, 8-bit, clipped at white: for sending on' },
] as const;

export const STACK_KINDS = [
  { mode: 'hdr', progressLabel: 'HDR', label: 'Merge to HDR…', hint: 'Combine bracketed frames into one high range image' },
  { mode: 'mean', progressLabel: 'mean', label: 'Merge to Long Exposure…', hint: 'Average the frames: smooth motion, less noise' },
  { mode: 'median', progressLabel: 'median', label: 'Merge to Median…', hint: 'Delete anything that moved between frames' },
  { mode: 'max', progressLabel: 'maximum', label: 'Merge to Light Trails…', hint: 'Keep the brightest sample: trails, fireworks, stars' },
  { mode: 'min', progressLabel: 'minimum', label: 'Merge to Dark Trails…', hint: 'Keep the darkest sample: birds against sky, shadows in motion' },
] as const;

export interface ExportOptions {
  format: string;
  quality: number;
  maxEdge: number | null;
  scalePercent?: number | null;
  keepMetadata?: boolean;
  matte?: boolean;
  exportLayers?: boolean;
  dpi?: number;
}

export const exportImage = (state: EditorState, options: ExportOptions) =>
  run<unknown>(
    'export_image',
    {
      ...activeGraphArgs(state),
      format: options.format,
      quality: options.quality,
      maxEdge: options.maxEdge,
      scalePercent: options.scalePercent ?? null,
      keepMetadata: options.keepMetadata,
      dpi: exportDpi(options.dpi),
      allowOverwrite: !pref(state, 'exportNeverOverwrite', true),
    },
    nil,
  );

export const exportTo = (graph: GraphRecord, imageId: string, dest: string, options: ExportOptions) =>
  run<unknown>(
    'export_to',
    {
      graph,
      imageId,
      dest,
      format: options.format,
      quality: options.quality,
      maxEdge: options.maxEdge,
      keepMetadata: options.keepMetadata ?? true,
      matte: options.matte ?? false,
      dpi: exportDpi(options.dpi),
      exportLayers: options.exportLayers ?? true,
    },
    nil,
  );

export const pickExportFolder = () => run<string | null>('pick_export_folder', undefined, nil);

export async function bakeComposite(
  imageId: string,
  format: string,
  graph: unknown,
  quality = 92,
  entry?: LibraryEntry | null,
  dropNeutralProfile = false,
): Promise<LibraryEntry | null> {
  const compiled = serializeLoadedGraph(imageId, graph, entry, dropNeutralProfile);
  const row = await run<LibraryRow | null>('bake_composite', { imageId, format, quality, graph: compiled }, nil);
  return row ? entryFromRow(row) : null;
}

/** A bake with a graph already compiled for the photograph. */
export async function bakeCompiled(imageId: string, format: string, graph: GraphRecord, quality = 92): Promise<LibraryEntry | null> {
  const row = await run<LibraryRow | null>('bake_composite', { imageId, format, quality, graph }, nil);
  return row ? entryFromRow(row) : null;
}

export async function bakeLut(state: EditorState, nodeId: string): Promise<unknown> {
  return (await run<unknown>('bake_lut', { graph: serializeGraph(state), nodeId }, nil)) ?? null;
}
export const lutInfo = async (path: string) => (path ? orNull<unknown>('lut_info', { path }) : null);
export const pickImageFile = async () => (await run<string | null>('pick_image_file', undefined, nil)) ?? null;
export const pickLutFile = async () => (await run<string | null>('pick_lut_file', undefined, nil)) ?? null;

export const serveStart = (name: string, items: unknown[], dir: string, simple = false) =>
  run<unknown>('serve_start', { name, items, dir, simple }, () => ({ name, url: 'http://192.168.1.20:8080/demo/', count: items.length }));
export const serveStop = () => run<void>('serve_stop', undefined, none);
export const serveStatus = () => run<unknown>('serve_status', undefined, nil);
export const serveUpdate = (graph: GraphRecord, imageId: string, makeLive: boolean) => run<unknown>('serve_update', { graph, imageId, makeLive }, nil);
export const serveCacheDir = () => run<string | null>('serve_cache_dir', undefined, nil);
export const writeGallery = (dir: string, name: string, items: unknown[]) => run<unknown>('write_gallery', { dir, name, items }, nil);

/** The file name of a shared picture: the id made safe, then ".webp". */
export function serveFileName(id: string): string {
  return `${id.replace(/[^A-Za-z0-9_-]/g, '_')}.webp`;
}

// --- Stacks and panoramas ---------------------------------------------------------------------

export async function createStack(imageIds: string[], mode: string): Promise<LibraryEntry | null> {
  const row = await run<LibraryRow | null>('create_stack', { imageIds, mode }, nil);
  return row ? entryFromRow(row) : null;
}
export const stackInfo = (imageId: string) => run<unknown>('stack_info', { imageId }, nil);
export const stackAddFrames = (imageId: string) => run<unknown>('stack_add_frames', { imageId }, nil);
export async function stackAppend(stackId: string, frameIds: string[]): Promise<unknown> {
  const answer = await run<unknown>('stack_append', { stackId, frameIds }, nil);
  tellDenoiseCacheChanged(true);
  return answer;
}
export async function updateStack(imageId: string, settings: Record<string, unknown>): Promise<unknown> {
  const answer = await run<unknown>('update_stack', { imageId, ...settings }, nil);
  tellDenoiseCacheChanged(true);
  return answer;
}
export const resumeStackMerge = (imageId: string) => run<unknown>('resume_stack_merge', { imageId }, nil);
export async function createPano(imageIds: string[]): Promise<LibraryEntry | null> {
  const row = await run<LibraryRow | null>('create_pano', { imageIds }, nil);
  return row ? entryFromRow(row) : null;
}
export const panoInfo = (imageId: string) => run<unknown>('pano_info', { imageId }, nil);

const PANO_RENAMES: Readonly<Record<string, string>> = {
  gain_compensation: 'gainCompensation',
  lens_correction: 'lensCorrection',
  auto_crop: 'autoCrop',
};

export async function updatePano(imageId: string, settings: Record<string, unknown>): Promise<unknown> {
  const renamed = Object.fromEntries(Object.entries(settings).map(([k, v]) => [PANO_RENAMES[k] ?? k, v]));
  const answer = await run<unknown>('update_pano', { imageId, ...renamed }, nil);
  tellDenoiseCacheChanged(true);
  return answer;
}
export const panoAutoCrop = (imageId: string, evenOff = false) => run<unknown>('pano_auto_crop', { imageId, evenOff }, nil);
export const resumePanoStitch = (imageId: string) => run<unknown>('resume_pano_stitch', { imageId }, nil);
export const cancelOperation = (id: string) => run<void>('cancel_operation', { id }, none);
