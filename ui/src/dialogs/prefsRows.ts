// The rows of the preferences dialog: id, category, label, description and the control of each,
// in one table that the dialog renders and the assistant reads to answer questions about settings.
// The search over them, and the value a numeric control writes (rounded and held to its range).
import { megabytes } from './modelShelf';

export type PrefsCategory = 'general' | 'interface' | 'adjust-sections' | 'brush' | 'import' | 'export' | 'scripting' | 'assistant' | 'models' | 'storage' | 'backup' | 'hotkeys';

export const PREFS_CATEGORIES: ReadonlyArray<[id: PrefsCategory, label: string]> = [
  ['general', 'General'],
  ['interface', 'Interface'],
  ['adjust-sections', 'Adjustment sections'],
  ['brush', 'Editing & Brush'],
  ['import', 'Import & Files'],
  ['export', 'Export'],
  ['scripting', 'Scripting'],
  ['assistant', 'Assistant'],
  ['models', 'Models'],
  ['storage', 'Storage'],
  ['backup', 'Backup'],
  ['hotkeys', 'Hotkeys'],
];

export interface NumberSpec {
  key: string;
  label: string;
  lo: number;
  hi: number;
  step?: number;
  suffix?: string;
  /** Shown value = stored value times this (the zoom speed shows percent). */
  scale?: number;
}

export type PrefsControl =
  | { kind: 'switch'; key: string; ui?: boolean; fallback?: boolean; hints?: readonly [on: string, off: string] }
  | { kind: 'numbers'; fields: NumberSpec[] }
  | { kind: 'choice'; key: string; ui?: boolean; options: ReadonlyArray<[value: string | number, label: string]> }
  | { kind: 'color'; key: string }
  | { kind: 'zoom' }
  /** A panel of its own; `fields` are its number fields, which the row's hint reads. */
  | { kind: 'panel'; panel: string; fields?: NumberSpec[] };

export interface PrefsRow {
  id: string;
  category: PrefsCategory;
  label: string;
  description: string;
  control: PrefsControl;
  /** Listed only while a feature is there. */
  when?: 'experimental' | 'tether';
}

const r = (id: string, category: PrefsCategory, label: string, description: string, control: PrefsControl, when?: PrefsRow['when']): PrefsRow =>
  when ? { id, category, label, description, control, when } : { id, category, label, description, control };
const sw = (key: string, fallback = false): PrefsControl => ({ kind: 'switch', key, fallback });
const nums = (...fields: NumberSpec[]): PrefsControl => ({ kind: 'numbers', fields });
const panel = (name: string): PrefsControl => ({ kind: 'panel', panel: name });

/** The naming pattern's placeholder, as the Tether tab shows it. */
export const TETHER_NAMING_PLACEHOLDER = '{date}-{seq}-{name}';

/** The tether row's poll interval field. */
export const TETHER_POLL: NumberSpec = { key: 'tetherPollMs', label: 'Poll interval', lo: 500, hi: 10000, suffix: ' ms' };

export const PREFS_ROWS: readonly PrefsRow[] = [
  r('delete-heals', 'general', 'Deleting reconnects', 'Deleting a node in the graph wires its input straight to its outputs.', { kind: 'switch', key: 'deleteHeals', ui: true }),
  r('confirm-delete-take', 'general', 'Confirm take deletion', 'Ask before a take is deleted.', sw('confirmDeleteTake')),
  r('autosave-delay', 'general', 'Autosave settle time', 'How long the edits rest before they are saved.', nums({ key: 'autosaveDelayMs', label: 'Delay', lo: 100, hi: 3000, suffix: ' ms' })),
  r('experimental-features', 'general', 'Experimental features', 'Show features that are still being finished.', sw('experimentalFeatures'), 'experimental'),
  r('check-updates', 'general', 'Check for updates at launch', 'Look for a newer Tervix when the program starts.', sw('checkUpdatesOnLaunch', true)),
  r('app-zoom', 'interface', 'App zoom', 'The size of the panels, menus and text.', { kind: 'zoom' }),
  r('expand-on-enable', 'interface', 'Open a section when switched on', 'Switching a Develop section on opens it.', sw('expandSectionOnEnable')),
  r('palette-recents', 'interface', 'Recent nodes shown', 'How many recently used nodes Find a Node lists first.', nums({ key: 'paletteRecents', label: 'Nodes', lo: 5, hi: 20 })),
  r('console-customs', 'interface', 'Color Tune custom bands', 'How many bands of your own Color Tune offers.', nums({ key: 'consoleCustomMax', label: 'Bands', lo: 1, hi: 8 })),
  r('curve-mode', 'interface', 'Curves channels', 'Show the curve channels as red, green and blue or as cyan, magenta and yellow.', { kind: 'choice', key: 'curveMode', options: [['rgb', 'RGB'], ['cmy', 'CMY']] }),
  r('shape-line-width', 'interface', 'Shape outline thickness', 'The thickness of the outlines of shapes and selections on the photograph.', nums({ key: 'shapeLineWidth', label: 'Thickness', lo: 1, hi: 8, step: 1, suffix: ' px' })),
  r('line-color', 'interface', 'Line color', 'The colour of the outlines drawn on the photograph.', { kind: 'color', key: 'lineColor' }),
  r('line-color-auto', 'interface', 'Automatic line color', 'Pick the outline colour that stands out from the photograph.', sw('lineColorAuto')),
  r('viewer-zoom-speed', 'interface', 'Viewer zoom speed', 'How fast the wheel and the pinch zoom the viewer.', nums({ key: 'viewerZoomRate', label: 'Sensitivity', lo: 33, hi: 267, suffix: '%', scale: 100 / 0.0015 })),
  r('viewer-rotation-step', 'interface', 'Viewer rotation step', 'How far one press turns the view.', nums({ key: 'viewerRotationStep', label: 'Degrees', lo: 1, hi: 15, suffix: '°' })),
  r('navigator-size', 'interface', 'Navigator size', 'The size of the navigator as a share of the viewer.', nums({ key: 'navigatorSize', label: 'Size', lo: 10, hi: 40, suffix: '%' })),
  r('wheel-zoom-direction', 'interface', 'Wheel zoom direction', 'Turn the wheel the other way to zoom in.', sw('wheelZoomInverted')),
  r('gpu-previews', 'interface', 'GPU previews', 'Render the previews on the graphics card where it can.', sw('gpuPreviews', true)),
  r(
    'preview-quality',
    'interface',
    'Interactive render quality',
    'The size of the settled preview and of the frames drawn while you drag.',
    nums({ key: 'previewEdge', label: 'Settled edge, at least', lo: 1024, hi: 4096, suffix: ' px' }, { key: 'gesturePreviewEdge', label: 'Live edge', lo: 512, hi: 2048, suffix: ' px' }),
  ),
  r('preview-settle', 'interface', 'Settled preview', 'Settle at the size of the screen or at the full size of the photograph.', { kind: 'choice', key: 'settledPreview', options: [['screen', 'Screen'], ['full', 'Full']] }),
  r('preview-settle-quality', 'interface', 'Settled frame quality', 'How finely the settled frame is compressed.', { kind: 'choice', key: 'settleQuality', options: [['smaller', 'Smaller'], ['balanced', 'Balanced'], ['sharper', 'Sharper']] }),
  r('ribbon-sizing', 'interface', 'Thumbnail ribbon limits', 'How narrow and how wide the thumbnail strip may be.', nums({ key: 'ribbonMinWidth', label: 'Minimum', lo: 100, hi: 260, suffix: ' px' }, { key: 'ribbonMaxWidth', label: 'Maximum', lo: 100, hi: 640, suffix: ' px' })),
  r('thumbnail-quality', 'interface', 'Thumbnail render quality', 'The longest edge of the thumbnails.', nums({ key: 'thumbnailEdge', label: 'Longest edge', lo: 240, hi: 1200, suffix: ' px' })),
  r('adjust-sections', 'adjust-sections', 'Adjustment sections', 'Pin the sections you use most and hide the ones you never use.', panel('sections')),
  r('grain-steps', 'brush', 'Grain rotation steps', 'How far the grain keys turn a textured brush tip.', nums({ key: 'brushGrainStep', label: 'Step', lo: 1, hi: 90, suffix: '°' }, { key: 'brushGrainFineStep', label: 'Fine step', lo: 1, hi: 90, suffix: '°' })),
  r('mask-overlay-color', 'brush', 'Mask overlay color', 'The colour a mask is shown in over the photograph.', { kind: 'choice', key: 'maskOverlayColor', options: [['red', 'Red'], ['magenta', 'Magenta'], ['cyan', 'Cyan'], ['green', 'Green']] }),
  r('mask-overlay-opacity', 'brush', 'Mask overlay opacity', 'How strongly the mask overlay covers the photograph where the mask is white.', nums({ key: 'maskOverlayOpacity', label: 'Where white', lo: 0, hi: 100, step: 1, suffix: '%' })),
  r('raw-profile', 'import', 'RAW default profile', 'The tone profile a new RAW photograph starts with.', { kind: 'choice', key: 'rawProfile', ui: true, options: [['linear', 'Linear'], ['standard', 'Standard'], ['film', 'Film']] }),
  r('raw-sharpening', 'import', 'RAW default sharpening', 'The sharpening a new RAW photograph starts with.', { kind: 'choice', key: 'rawSharpening', ui: true, options: [['off', 'Off'], ['low', 'Low'], ['standard', 'Standard'], ['high', 'High']] }),
  r('tether-defaults', 'import', 'Tether session defaults', 'Where tethered shots land, how they are named and how often the camera is asked.', { kind: 'panel', panel: 'tether-defaults', fields: [TETHER_POLL] }, 'tether'),
  r('quick-export', 'export', 'Quick Export quality and size', 'What the Quick Export button in the top bar writes.', panel('quick-export')),
  r('export-defaults', 'export', 'New export batch defaults', 'The format, name template and metadata of a new export batch.', panel('export-defaults')),
  r('export-overwrite', 'export', 'Never overwrite an existing file', 'An export beside a file of the same name gets a new name instead.', sw('exportNeverOverwrite', true)),
  r('python-api', 'scripting', 'Python scripting', 'Let scripts on this computer drive Tervix through its local API.', { kind: 'switch', key: 'apiEnabled', ui: true }),
  r('share-link', 'scripting', 'Media server share link', 'Share collections with a plain link that needs no code.', sw('serveSimpleLink')),
  r('assistant-enable', 'assistant', 'Assistant', 'The assistant answers questions and runs tours, with a language model on a server you choose.', panel('assistant-enable')),
  r('assistant-server', 'assistant', 'Server address', 'The address of the language model server.', panel('assistant-server')),
  r('assistant-model', 'assistant', 'Model', 'The language model the assistant asks.', panel('assistant-model')),
  r('assistant-works-with', 'assistant', 'Works with', 'The models the assistant was tested with.', panel('assistant-works-with')),
  r('assistant-florence', 'assistant', 'Florence-2', 'The helper model that describes pictures to the assistant.', panel('assistant-florence')),
  r('depth-edges', 'models', 'Depth map edges', 'How closely the depth map follows the edges of the photograph.', nums({ key: 'depthEdges', label: 'Edges', lo: 0, hi: 100 })),
  r('depth-flatten', 'models', 'Depth map flatten', 'How much the depth map evens out small bumps.', nums({ key: 'depthFlatten', label: 'Flatten', lo: 0, hi: 100 })),
  r('depth-model', 'models', 'Default depth model', 'The model that makes depth maps.', panel('depth-model')),
  r('depth-size', 'models', 'Depth map detail', 'The working size of the depth model.', panel('depth-size')),
  r('model-inventory', 'models', 'Downloaded models', 'The models on this computer, their size and what each is for.', panel('models')),
  r('storage-caches', 'storage', 'Caches on disk', 'What the thumbnails, proxies and other caches take on disk.', panel('storage')),
  r('catalog-backup', 'backup', 'Catalog backup', 'Where and how often the catalog is backed up.', panel('backup')),
  r('baked-backups', 'backup', 'Keep baked pictures in backups', 'Backups carry the pictures baked from your photographs.', {
    ...sw('keepBakedInBackups', true),
    hints: ['Recovery bundles carry Layer via Copy and Bake Warp pictures, so a backup can restore those layers', 'Recovery bundles are smaller, but a baked or copied layer whose picture is lost cannot come back'],
  } as PrefsControl),
  r('catalog-upgrade-backup', 'backup', 'Update backup', 'Back the catalog up before every update of its format.', panel('upgrade-backup')),
  r('keyboard-shortcuts', 'hotkeys', 'Keyboard shortcuts', 'Change the key of any command, find conflicts, export and import your map.', panel('hotkeys')),
];

export const NO_PREFS_MATCH = 'No preferences match. Try a category, feature name, or the result you want.';

export interface PrefsFeatures {
  experimental: boolean;
  tether: boolean;
}

export const rowListed = (row: PrefsRow, f: PrefsFeatures) => (row.when === 'experimental' ? f.experimental : row.when === 'tether' ? f.tether : true);

const categoryLabel = (id: PrefsCategory) => PREFS_CATEGORIES.find(([c]) => c === id)?.[1] ?? id;

/** The rows whose label, description or category name holds the query (any case). */
export function searchPrefs(query: string, f: PrefsFeatures): PrefsRow[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  return PREFS_ROWS.filter((row) => rowListed(row, f) && [row.label, row.description, categoryLabel(row.category)].some((t) => t.toLowerCase().includes(q)));
}

export function prefsRow(id: string | null | undefined): PrefsRow | undefined {
  return id ? PREFS_ROWS.find((row) => row.id === id) : undefined;
}

/** The stored value a number field writes for a typed value: unscaled, rounded to the step (1
 * when none) and held to the range. */
export function numberWrite(spec: NumberSpec, shown: number): number | null {
  if (!Number.isFinite(shown)) return null;
  const step = spec.step ?? 1;
  const held = Math.min(spec.hi, Math.max(spec.lo, Math.round(shown / step) * step));
  return spec.scale ? held / spec.scale : held;
}

/** The value a number field shows for a stored value. */
export function numberShown(spec: NumberSpec, stored: unknown): number {
  const v = typeof stored === 'number' && Number.isFinite(stored) ? stored : spec.lo / (spec.scale ?? 1);
  return Math.round(spec.scale ? v * spec.scale : v);
}

/** The hint of a numeric row: its description and the current values. */
export function numberHint(row: PrefsRow, prefs: Record<string, unknown>): string {
  const fields = row.control.kind === 'numbers' || row.control.kind === 'panel' ? (row.control.fields ?? []) : [];
  if (fields.length === 0) return row.description;
  const values = fields.map((f) => `${numberShown(f, prefs[f.key])}${f.suffix ?? ''}`).join(', ');
  return `${row.description} Current value ${values}`;
}

/** The caches of the storage panel: their label and the `storage_info` member of their size in
 * bytes (the back end's record writes its members in snake case). */
export const STORAGE_CACHES = [
  { id: 'thumbnails', label: 'Thumbnails', bytes: 'thumbnail_bytes' },
  { id: 'proxies', label: 'Proxies', bytes: 'proxy_bytes' },
  { id: 'rasters', label: 'Mask and model rasters', bytes: 'raster_bytes' },
] as const;

/** A cache's size as the panel shows it: megabytes with one decimal, "—" when unknown. */
export function storageSizeText(info: Record<string, unknown> | null, key: string): string {
  return megabytes(info?.[key]);
}
