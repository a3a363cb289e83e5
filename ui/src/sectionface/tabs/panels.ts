// What the History, Presets and Metadata tabs and the stack and panorama panels show, worked out
// from the store and the back end's records: history rows, preset trees with their search and
// folds, the workspace and camera rows, keyword edits, file-metadata groups, the look a preset
// saves, and the stack's and panorama's notes, frame removal and auto-crop decisions.
import { cellText, fileSizeText } from '../../library/table';
import type { GraphNode, GraphWire } from '../../graph/model';
import type { AppState, HistoryEntry } from '../../store';
import type { StoreImage } from '../../store/state';
import { presetRecord } from '../../store/branches/preset';
import { HISTORY_DEPTH } from '../../store/history';

// ---- History ----

export interface HistoryRow {
  label: string;
  /** The index `jump_history` takes to go back to before this step. */
  index: number;
}

/** The undo steps, newest first, at most 100. */
export function historyRows(stack: readonly HistoryEntry[]): HistoryRow[] {
  const rows: HistoryRow[] = [];
  for (let i = stack.length - 1; i >= 0 && rows.length < HISTORY_DEPTH; i -= 1) rows.push({ label: stack[i].label, index: i });
  return rows;
}

// ---- Presets ----

export interface PresetEntry {
  name: string;
  category: string;
  path: string;
  builtin: boolean;
}

/** Most entries of a preset list read; the rest are left out. */
export const PRESET_LIST_LIMIT = 5000;

/** The entries of a `presetList` answer that have a name and a path. */
export function readPresetList(v: unknown): PresetEntry[] {
  if (!Array.isArray(v)) return [];
  const out: PresetEntry[] = [];
  for (const e of v.slice(0, PRESET_LIST_LIMIT)) {
    if (typeof e !== 'object' || e === null) continue;
    const r = e as Record<string, unknown>;
    if (typeof r.name !== 'string' || typeof r.path !== 'string' || r.name === '') continue;
    out.push({ name: r.name, path: r.path, category: typeof r.category === 'string' && r.category.trim() !== '' ? r.category : 'General', builtin: r.builtin === true });
  }
  return out;
}

export interface PresetCategory {
  key: string;
  category: string;
  entries: PresetEntry[];
}

export const foldKey = (builtin: boolean, category: string) => `${builtin ? 'b' : 'u'}|${category}`;

/** One root's categories (in first-seen order) with the entries whose name or category holds the
 * search text (case-insensitive); categories left empty by the search are not listed. */
export function presetTree(list: readonly PresetEntry[], builtin: boolean, search: string): PresetCategory[] {
  const q = search.trim().toLowerCase();
  const by = new Map<string, PresetEntry[]>();
  for (const e of list) {
    if (e.builtin !== builtin) continue;
    if (q !== '' && !e.name.toLowerCase().includes(q) && !e.category.toLowerCase().includes(q)) continue;
    const rows = by.get(e.category) ?? [];
    rows.push(e);
    by.set(e.category, rows);
  }
  return [...by].map(([category, entries]) => ({ key: foldKey(builtin, category), category, entries }));
}

/** The folds seeded on first show: every built-in category folded. */
export const seededFolds = (list: readonly PresetEntry[]): Record<string, boolean> => Object.fromEntries(list.filter((e) => e.builtin).map((e) => [foldKey(true, e.category), true]));

/** The record a preset saves: the develop chain without the photograph's own nodes (layers, the
 * Finish stack, masks and the selection) and without switched-off tools, the chain healed; the
 * photograph's source and geometry stay the photograph's, so they keep no values. */
export function lookOf(nodes: readonly GraphNode[], wires: readonly GraphWire[], name = ''): { schema: 1; name: string; nodes: GraphNode[]; wires: GraphWire[] } {
  return presetRecord({ nodes: [...nodes], wires: [...wires] }, name);
}

// ---- Metadata ----

export const stars = (n: number): string => '★'.repeat(Math.max(0, Math.min(5, Math.round(n)))) + '☆'.repeat(5 - Math.max(0, Math.min(5, Math.round(n))));

export type Row = readonly [label: string, value: string];

/** The "This workspace" rows of a photograph. */
export function workspaceRows(s: AppState, img: StoreImage, meta: Record<string, unknown> | null): Row[] {
  const takes = s.takes[img.id] ?? [];
  const active = takes.find((t) => t.id === s.activeTakes[img.id]) ?? takes[0];
  const name = typeof meta?.name === 'string' && meta.name !== '' ? meta.name : img.name;
  const rows: Row[] = [['Name', name]];
  if (typeof meta?.baked_from === 'string' && meta.baked_from !== '') rows.push(['Baked from', meta.baked_from]);
  rows.push(
    ['Rating', stars(img.stars)],
    ['Status', img.flag === 'pick' ? 'Pick' : img.flag === 'reject' ? 'Reject' : 'None'],
    ['Edited', img.edited ? 'Yes' : 'No'],
    ['Takes', takes.length > 0 ? `${takes.length}, showing ${active?.name ?? ''}` : '1'],
  );
  const pixels = cellText('pixels', img, meta ?? undefined, 1);
  if (pixels !== '') rows.push(['Pixels', pixels]);
  const disk = fileSizeText(meta?.size);
  if (disk !== '') rows.push(['On disk', disk]);
  return rows;
}

const CAMERA_FIELDS: ReadonlyArray<readonly [label: string, column: string]> = [
  ['Camera', 'camera'],
  ['Lens', 'lens'],
  ['Taken', 'shot_at'],
  ['Shutter', 'shutter'],
  ['Aperture', 'aperture'],
  ['ISO', 'iso'],
  ['Focal', 'focal'],
  ['Exposure', 'exposure_bias'],
  ['Artist', 'artist'],
  ['Copyright', 'copyright'],
];

/** The camera rows that have values. */
export function cameraRows(img: StoreImage, meta: Record<string, unknown> | null): Row[] {
  if (!meta) return [];
  return CAMERA_FIELDS.map(([label, col]) => [label, cellText(col, img, meta, 1)] as const).filter(([, v]) => v !== '');
}

/** The keyword list after adding typed text: trimmed, refused when blank or already present
 * (compared without case); null when nothing changes. */
export function withKeyword(list: readonly string[], typed: string): string[] | null {
  const k = typed.trim();
  if (k === '' || list.some((x) => x.toLowerCase() === k.toLowerCase())) return null;
  return [...list, k];
}

/** The library's keywords the photograph does not carry yet. */
export const keywordSuggestions = (all: readonly string[], mine: readonly string[]): string[] => {
  const have = new Set(mine.map((k) => k.toLowerCase()));
  return all.filter((k) => !have.has(k.toLowerCase()));
};

export interface MetaLine {
  group: string;
  name: string;
  value: string;
}

/** The filter field shows past this many lines. */
export const FILTER_AFTER = 12;

/** File-metadata lines grouped by group in first-seen order, kept when the name, value or group
 * holds the filter text (case-insensitive). */
export function metadataGroups(lines: readonly MetaLine[], filter: string): Array<{ group: string; lines: MetaLine[] }> {
  const q = filter.trim().toLowerCase();
  const by = new Map<string, MetaLine[]>();
  for (const l of lines) {
    if (q !== '' && ![l.name, l.value, l.group].some((t) => t.toLowerCase().includes(q))) continue;
    const rows = by.get(l.group) ?? [];
    rows.push(l);
    by.set(l.group, rows);
  }
  return [...by].map(([group, ls]) => ({ group, lines: ls }));
}

/** The takes as `writeImageMetadata` wants them: [id, name, note, rating]. */
export const takeRecords = (s: AppState, imageId: string): Array<[string, string, string, number]> =>
  (s.takes[imageId] ?? []).map((t) => [t.id, t.name, t.note ?? '', t.rating ?? 0]);

// ---- Stacks and panoramas ----

export interface StackRecord {
  members: string[];
  missing: string[];
  mode: string;
  align: boolean;
  rendered: string[];
}

export interface PanoRecord {
  members: string[];
  missing: string[];
  surface: string;
  gain_compensation: boolean;
  straighten: boolean;
  lens_correction: boolean;
  lens_profile: string;
  lens_frames: number;
  auto_crop: boolean;
}

/** Most frames a stack or panorama record lists. */
export const FRAMES_LIMIT = 1000;
const names = (v: unknown): string[] => (Array.isArray(v) ? v.slice(0, FRAMES_LIMIT).filter((x): x is string => typeof x === 'string') : []);

export function readStackRecord(v: unknown): StackRecord | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  return { members: names(r.members), missing: names(r.missing), mode: typeof r.mode === 'string' ? r.mode : 'mean', align: r.align === true, rendered: names(r.rendered) };
}

export function readPanoRecord(v: unknown): PanoRecord | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  return {
    members: names(r.members),
    missing: names(r.missing),
    surface: typeof r.surface === 'string' ? r.surface : 'auto',
    gain_compensation: r.gain_compensation === true,
    straighten: r.straighten === true,
    lens_correction: r.lens_correction !== false,
    lens_profile: typeof r.lens_profile === 'string' ? r.lens_profile : '',
    lens_frames: typeof r.lens_frames === 'number' && Number.isFinite(r.lens_frames) ? r.lens_frames : 0,
    auto_crop: r.auto_crop !== false,
  };
}

export const missingText = (k: number, n: number, list: readonly string[], stack: boolean): string =>
  stack ? `${k} of ${n} frames are missing from this folder, so the merge is running without them: ${list.join(', ')}` : `${k} of ${n} frames are missing from this folder: ${list.join(', ')}`;

/** The note on finished pictures in an HDR merge, or null. */
export function renderedNote(r: StackRecord): string | null {
  if (r.mode !== 'hdr' || r.rendered.length === 0) return null;
  if (r.rendered.length >= r.members.length)
    return "These frames are finished pictures, not RAW: the camera's tone curve is still in them, so this HDR merge is approximate, by up to about a stop. Merge the RAW files for an accurate result.";
  return `${r.rendered.length} of ${r.members.length} frames are finished pictures, not RAW (${r.rendered.join(', ')}): their light does not match the RAW frames', so this HDR merge is approximate. Merge only RAW files for an accurate result.`;
}

/** Whether the selected frames may be removed: at least two frames must remain. */
export const canRemoveFrames = (members: readonly string[], selected: readonly string[]): boolean => {
  const gone = new Set(selected);
  return gone.size > 0 && members.filter((m) => !gone.has(m)).length >= 2;
};

/** The frames a click leaves selected: a plain click selects one (a click on the only selected
 * frame clears), Ctrl or Cmd toggles one, Shift takes the run from the last clicked frame. */
export function clickFrames(members: readonly string[], selected: readonly string[], last: string | null, name: string, mods: { toggle: boolean; range: boolean }): string[] {
  if (mods.range && last !== null && members.includes(last)) {
    const a = members.indexOf(last);
    const b = members.indexOf(name);
    return members.slice(Math.min(a, b), Math.max(a, b) + 1);
  }
  if (mods.toggle) return selected.includes(name) ? selected.filter((x) => x !== name) : [...selected, name];
  return selected.length === 1 && selected[0] === name ? [] : [name];
}

export interface CropRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

const FULL: CropRect = { x: 0, y: 0, w: 1, h: 1 };
/** How close a crop must stay to the remembered auto-crop to count as untouched. */
export const AUTO_CROP_MATCH = 0.02;
const near = (a: CropRect, b: CropRect, tol: number) => Math.abs(a.x - b.x) <= tol && Math.abs(a.y - b.y) <= tol && Math.abs(a.w - b.w) <= tol && Math.abs(a.h - b.h) <= tol;

/** The crop of a Crop & Rotate node, with its angle and quarter turns. */
export function cropOf(node: GraphNode | undefined): { rect: CropRect; turned: boolean } {
  const p = node?.params ?? {};
  const rect = { x: p.crop_x ?? 0, y: p.crop_y ?? 0, w: p.crop_w ?? 1, h: p.crop_h ?? 1 };
  return { rect, turned: (p.angle ?? 0) !== 0 || (p.turn ?? 0) !== 0 };
}

/** What auto-crop does to the crop: the new rectangle, or null to leave it alone. With auto-crop
 * on, the panorama's crop is applied only while the crop is the full frame or the one auto-crop
 * set before (and the picture is not turned); off, a crop still at the remembered one goes back
 * to the full frame. */
export function autoCropStep(current: GraphNode | undefined, remembered: CropRect | null, on: boolean, auto: CropRect | null): CropRect | null {
  const { rect, turned } = cropOf(current);
  if (turned) return null;
  const untouched = near(rect, FULL, 1e-9) || (remembered !== null && near(rect, remembered, 1e-9));
  if (on) return untouched && auto !== null && !near(rect, auto, 1e-9) ? auto : null;
  return remembered !== null && near(rect, remembered, AUTO_CROP_MATCH) && !near(rect, FULL, 1e-9) ? FULL : null;
}

/** A panorama's profile line while lens correction is on. */
export function profileLine(r: PanoRecord): string {
  if (r.lens_profile === '') return 'No lens profile found: frames stitch uncorrected';
  const n = r.members.length;
  return r.lens_frames > 0 && r.lens_frames < n ? `Profile: ${r.lens_profile} (${r.lens_frames} of ${n} frames)` : `Profile: ${r.lens_profile}`;
}
