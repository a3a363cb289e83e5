// The preferences sanitiser: every write of `prefs` ("set_prefs", stored settings) passes it, so
// a stored or typed value never leaves its range. One rule per key, in one table. Keys whose
// values are used as given elsewhere (hotkeys, the quick export values, grain steps, a few
// switches) are at least held to their type, so a stored text or NaN cannot reach the key engine
// or an export.
import { DEPTH_MODELS, snapDepthSize } from '../graph/params';
import { defaultPrefs, type CropRatio, type Prefs } from './prefs';

type Rule = (value: unknown, merged: Record<string, unknown>, defaults: Prefs) => unknown;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

const num = (fallback: number): Rule => (v) => (finite(v) ? v : fallback);
const ranged = (lo: number, hi: number, fallback: number): Rule => (v) => (finite(v) ? clamp(v, lo, hi) : fallback);
const rounded = (lo: number, hi: number, fallback: number): Rule => (v) => (finite(v) ? clamp(Math.round(v), lo, hi) : fallback);
const oneOf = (choices: readonly unknown[], fallback: unknown): Rule => (v) => (choices.includes(v) ? v : fallback);
const bool = (fallback: boolean): Rule => (v) => (typeof v === 'boolean' ? v : fallback);
const exactlyTrue: Rule = (v) => v === true;
const text = (fallback: string): Rule => (v) => (typeof v === 'string' ? v : fallback);

/** The older name of a develop section in stored lists. */
const SECTION_RENAMES: Readonly<Record<string, string>> = { Relight: 'Tone Equalizer' };

function sectionList(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const item of v) {
    if (typeof item !== 'string') continue;
    const name = SECTION_RENAMES[item] ?? item;
    if (!out.includes(name)) out.push(name);
  }
  return out;
}

/** Built-in crop ratios and the two fixed entries; a saved ratio may not take their names. */
export const BUILT_IN_RATIO_NAMES: readonly string[] = ['free', 'original', '1:1', '3:2', '4:3', '5:4', '16:9', '2:3', '3:4', '9:16', '1.85', '2.00', '2.35', '2.39', '2.40', '2.50', '2.76'];
const RATIO_NAME_MAX = 32;
const RATIO_MIN = 0.001;
const RATIO_MAX = 1000;

function cropRatios(v: unknown): CropRatio[] {
  if (!Array.isArray(v)) return [];
  const out: CropRatio[] = [];
  for (const item of v) {
    if (typeof item !== 'object' || item === null) continue;
    const { name, w, h } = item as Record<string, unknown>;
    if (typeof name !== 'string' || !finite(w) || !finite(h) || w <= 0 || h <= 0) continue;
    const trimmed = name.trim().slice(0, RATIO_NAME_MAX);
    const lower = trimmed.toLowerCase();
    if (trimmed === '' || BUILT_IN_RATIO_NAMES.includes(lower) || out.some((r) => r.name.toLowerCase() === lower)) continue;
    const ratio = w / h;
    if (ratio < RATIO_MIN || ratio > RATIO_MAX) continue;
    out.push({ name: trimmed, w, h });
  }
  return out;
}

/** A hotkey override table: only text bindings. */
function hotkeyTable(v: unknown): Record<string, string> {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return {};
  const out: Record<string, string> = {};
  for (const [id, binding] of Object.entries(v)) if (typeof binding === 'string') out[id] = binding;
  return out;
}

/** A line width above 8 is an old percentage. */
function lineWidth(v: unknown, fallback: number): number {
  if (!finite(v)) return fallback;
  return clamp(Math.round(v > 8 ? v / 100 : v), 1, 8);
}

const HEX_COLOR = /^#[0-9a-f]{6}$/i;

export const MASK_OVERLAY_COLORS: Readonly<Record<string, readonly [number, number, number]>> = {
  red: [220, 64, 58],
  magenta: [218, 72, 190],
  cyan: [48, 190, 210],
  green: [74, 190, 105],
};
export const SETTLE_QUALITY: Readonly<Record<string, number>> = { smaller: 75, sharper: 94, balanced: 85 };
export const BACKUP_CADENCES: readonly number[] = [0, 1, 7, 14, 30];
export const EXPORT_FORMATS: readonly string[] = ['jpeg', 'webp', 'png', 'png16', 'tiff', 'tiff32', 'dng', 'exr'];
export const NAVIGATOR_CORNERS: readonly string[] = ['tl', 'tr', 'bl', 'br'];

const PREVIEW_EDGE_MAX = 4096;
const PREVIEW_EDGE_STEP = 256;

const d = defaultPrefs();

/** One rule per preference key, in the record's order. */
const RULES: Readonly<Record<keyof Prefs, Rule>> = {
  paletteRecents: num(d.paletteRecents),
  consoleCustomMax: num(d.consoleCustomMax),
  shapeLineWidth: (v) => lineWidth(v, d.shapeLineWidth),
  lineColor: (v) => (typeof v === 'string' && HEX_COLOR.test(v) ? v.toLowerCase() : d.lineColor),
  lineColorAuto: bool(false),
  consoleNameFormat: oneOf(['rgb', 'cmy', 'hex'], 'rgb'),
  curveMode: oneOf(['cmy', 'rgb'], d.curveMode),
  depthEdges: rounded(0, 100, d.depthEdges),
  depthFlatten: rounded(0, 100, d.depthFlatten),
  depthModel: oneOf(
    DEPTH_MODELS.map((m) => m.id),
    d.depthModel,
  ),
  depthSize: (v, merged) => snapDepthSize(merged.depthModel as string, finite(v) ? v : d.depthSize),
  hotkeys: hotkeyTable,
  backupEveryDays: oneOf(BACKUP_CADENCES, 0),
  backupFolder: text(''),
  keepBakedInBackups: bool(true),
  brushGrainStep: num(d.brushGrainStep),
  brushGrainFineStep: num(d.brushGrainFineStep),
  quickQuality: num(d.quickQuality),
  quickResize: text(d.quickResize),
  quickEdge: num(d.quickEdge),
  quickDpi: num(d.quickDpi),
  quickPercent: num(d.quickPercent),
  serveSimpleLink: bool(d.serveSimpleLink),
  confirmDeleteTake: bool(d.confirmDeleteTake),
  expandSectionOnEnable: bool(d.expandSectionOnEnable),
  pinnedSections: sectionList,
  hiddenSections: sectionList,
  cropRatios,
  cropStayInside: bool(true),
  cropLineColor: (v) => (typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v) ? v.toLowerCase() : '#ffffff'),
  navigatorOn: exactlyTrue,
  navigatorCorner: oneOf(NAVIGATOR_CORNERS, 'br'),
  navigatorSize: rounded(10, 40, d.navigatorSize),
  loupeOn: exactlyTrue,
  loupeMagnification: ranged(1.5, 16, d.loupeMagnification),
  loupeRadius: rounded(40, 300, d.loupeRadius),
  viewerZoomRate: ranged(0.0005, 0.004, d.viewerZoomRate),
  viewerRotationStep: rounded(1, 15, d.viewerRotationStep),
  previewEdge: rounded(1024, PREVIEW_EDGE_MAX, d.previewEdge),
  settledPreview: oneOf(['full', 'screen'], d.settledPreview),
  settleQuality: oneOf(Object.keys(SETTLE_QUALITY), d.settleQuality),
  gesturePreviewEdge: (v, merged) => Math.min(rounded(512, 2048, d.gesturePreviewEdge)(v, merged, d) as number, merged.previewEdge as number),
  ribbonMinWidth: rounded(100, 260, d.ribbonMinWidth),
  ribbonMaxWidth: (v, merged) => rounded(merged.ribbonMinWidth as number, 640, d.ribbonMaxWidth)(v, merged, d),
  thumbnailEdge: rounded(240, 1200, d.thumbnailEdge),
  autosaveDelayMs: rounded(100, 3000, d.autosaveDelayMs),
  maskOverlayColor: oneOf(Object.keys(MASK_OVERLAY_COLORS), 'red'),
  maskOverlayOpacity: rounded(0, 100, d.maskOverlayOpacity),
  tetherDestination: text(''),
  tetherNamingPattern: text(''),
  tetherAutoAdvance: bool(true),
  tetherPollMs: rounded(500, 10000, d.tetherPollMs),
  exportDefaultFormat: oneOf(EXPORT_FORMATS, 'jpeg'),
  exportTemplate: text(d.exportTemplate),
  exportKeepMetadata: bool(true),
  exportNeverOverwrite: bool(d.exportNeverOverwrite),
  modelStoreDir: text(''),
  wheelZoomInverted: bool(false),
  gpuPreviews: bool(true),
  experimentalFeatures: bool(false),
  checkUpdatesOnLaunch: bool(true),
  assistantEnabled: bool(false),
  assistantAddress: text(d.assistantAddress),
  assistantModel: text(''),
  assistantValidated: text(''),
};

const KEYS = Object.keys(RULES) as Array<keyof Prefs>;

/** The preferences with `patch` merged over `current` and every key held to its rule (later
 * keys see the sanitised earlier ones). Keys the record does not know are dropped. */
export function sanitizePrefs(current: Prefs, patch: unknown): Prefs {
  const merged: Record<string, unknown> = { ...current };
  if (typeof patch === 'object' && patch !== null && !Array.isArray(patch)) {
    for (const key of KEYS) if (Object.prototype.hasOwnProperty.call(patch, key)) merged[key] = (patch as Record<string, unknown>)[key];
  }
  for (const key of KEYS) merged[key] = RULES[key](merged[key], merged, d);
  return merged as Prefs;
}

/** The preview size to ask of the back end: the preference, raised to the viewer's larger side
 * rounded up to a multiple of 256 when that is larger, at most 4096. */
export function previewRequestEdge(prefs: Pick<Prefs, 'previewEdge'>, viewerWidth: number, viewerHeight: number): number {
  const side = Math.max(viewerWidth, viewerHeight);
  const viewer = finite(side) && side > 0 ? Math.ceil(side / PREVIEW_EDGE_STEP) * PREVIEW_EDGE_STEP : 0;
  return Math.min(PREVIEW_EDGE_MAX, Math.max(prefs.previewEdge, viewer));
}
