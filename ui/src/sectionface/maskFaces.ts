// The mask faces' tables and decisions, free of any view: range presets, radial shapes and their
// amount labels, the depth band's weight and the drags and picks that move it, the luminance
// band's handles, the smart mask's status lines, and the phrase matches of select by text.
import { modelMissing as lacksModel } from './opticsMath';
import type { AppState } from '../store';
import { apply, frameMap, readFrame, sourceAspectOf } from '../store/branches/geometry';

export const RANGE_PRESETS: ReadonlyArray<{ id: string; label: string; values: Record<string, number> }> = [
  { id: 'highlights', label: 'Highlights', values: { luma_low: 0.62, luma_high: 1, sat_low: 0, sat_high: 1, hue_width: 180, softness: 0.28 } },
  { id: 'midtones', label: 'Midtones', values: { luma_low: 0.3, luma_high: 0.72, sat_low: 0, sat_high: 1, hue_width: 180, softness: 0.25 } },
  { id: 'shadows', label: 'Shadows', values: { luma_low: 0, luma_high: 0.38, sat_low: 0, sat_high: 1, hue_width: 180, softness: 0.28 } },
  { id: 'reds', label: 'Reds', values: { luma_low: 0, luma_high: 1, sat_low: 0.12, sat_high: 1, hue_center: 0, hue_width: 32, softness: 0.2 } },
  { id: 'greens', label: 'Greens', values: { luma_low: 0, luma_high: 1, sat_low: 0.12, sat_high: 1, hue_center: 120, hue_width: 45, softness: 0.2 } },
  { id: 'blues', label: 'Blues', values: { luma_low: 0, luma_high: 1, sat_low: 0.12, sat_high: 1, hue_center: 220, hue_width: 45, softness: 0.2 } },
];

export const RADIAL_SHAPES: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'ellipse', label: 'Ellipse' },
  { id: 'rectangle', label: 'Rectangle' },
  { id: 'triangle', label: 'Triangle' },
  { id: 'crescent', label: 'Crescent' },
  { id: 'trapeze', label: 'Trapeze' },
  { id: 'cross', label: 'Cross' },
  { id: 'semicircle', label: 'Semicircle' },
];

/** The shape-amount row's label, for the shapes that have one. */
export function shapeAmountLabel(shape: string): string | null {
  if (shape === 'cross') return 'Arm width';
  if (shape === 'crescent') return 'Bite';
  if (shape === 'trapeze') return 'Taper';
  return null;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface Band {
  center: number;
  range: number;
  soft: number;
}

/** The band read from a mask's parameters, clamped. */
export function bandOf(params: Record<string, number> | undefined): Band {
  const p = params ?? {};
  return {
    center: clamp(Number.isFinite(p.depth_center) ? p.depth_center : 0.5, 0, 1),
    range: clamp(Number.isFinite(p.depth_range) ? p.depth_range : 0.1, 0, 0.5),
    soft: clamp(Number.isFinite(p.depth_band_soft) ? p.depth_band_soft : 0.1, 0, 0.5),
  };
}

/** The band's weight at depth d: 1 within the range, easing off over the soft width. */
export function bandWeight(b: Band, d: number): number {
  const off = Math.abs(d - b.center) - b.range;
  if (off <= 0) return 1;
  if (b.soft <= 0) return 0;
  const s = Math.min(1, off / b.soft);
  return 1 - s * s * (3 - 2 * s);
}

/** The strip's marks (depth positions, far on the left: x = 1 - depth). */
export function bandMarks(b: Band): { mark: 'center' | 'range' | 'soft'; depth: number }[] {
  return [
    { mark: 'center', depth: b.center },
    { mark: 'range', depth: b.center - b.range },
    { mark: 'range', depth: b.center + b.range },
    { mark: 'soft', depth: b.center - b.range - b.soft },
    { mark: 'soft', depth: b.center + b.range + b.soft },
  ];
}

/** The mark a press at strip position x (0..1, far on the left) takes within `reach` (a
 * fraction of the strip's width), nearest first; null to centre the band there. */
export function bandMarkAt(b: Band, x: number, reach: number): 'center' | 'range' | 'soft' | null {
  const d = 1 - x;
  let best: { mark: 'center' | 'range' | 'soft'; dist: number } | null = null;
  for (const m of bandMarks(b)) {
    const dist = Math.abs(m.depth - d);
    if (dist <= reach && (best === null || dist < best.dist)) best = { mark: m.mark, dist };
  }
  return best?.mark ?? null;
}

/** The band after a drag of a mark (or a press elsewhere) to strip position x. */
export function draggedBand(b: Band, mark: 'center' | 'range' | 'soft' | null, x: number): Band {
  const d = clamp(1 - x, 0, 1);
  if (mark === 'range') return { ...b, range: clamp(Math.abs(d - b.center), 0, 0.5) };
  if (mark === 'soft') return { ...b, soft: clamp(Math.abs(d - b.center) - b.range, 0, 0.5) };
  return { ...b, center: d };
}

/** The band after picking a depth on the photograph (depth maps read near as high, so the band
 * centre is 1 - depth); with Shift on a band already on, the band widens to take it in. */
export function pickedBand(b: Band, depth: number, widen: boolean): Band {
  const at = clamp(1 - depth, 0, 1);
  if (!widen) return { ...b, center: at };
  if (Math.abs(at - b.center) <= b.range) return b;
  const lo = Math.min(b.center - b.range, at);
  const hi = Math.max(b.center + b.range, at);
  return { ...b, center: (lo + hi) / 2, range: Math.min(0.5, (hi - lo) / 2) };
}

/** The luminance band's handles: low and high, held apart in order. */
export function movedLevel(low: number, high: number, which: 'low' | 'high', v: number): { low: number; high: number } {
  if (which === 'low') return { low: clamp(v, 0, high), high };
  return { low, high: clamp(v, low, 1) };
}

// ---- Smart masks ----

const parsed = (raw: string | undefined): unknown[] => {
  if (!raw || raw.length > 100_000) return [];
  try {
    const v = JSON.parse(raw) as unknown;
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
};

export interface SmartClick {
  x: number;
  y: number;
  positive: boolean;
}

/** A smart mask's clicks, read within bounds. */
export function clicksOf(raw: string | undefined): SmartClick[] {
  return parsed(raw)
    .slice(0, 1000)
    .filter((c): c is SmartClick => !!c && typeof c === 'object' && Number.isFinite((c as SmartClick).x) && Number.isFinite((c as SmartClick).y))
    .map((c) => ({ x: c.x, y: c.y, positive: c.positive !== false }));
}

export const SMART_NO_MODEL = 'Empty until the Smart selection model is installed, in Preferences > Models.';
export const SMART_NO_CLICKS = 'Empty until you click the photograph: a click adds, <Alt>-click takes away.';
export const SMART_NOT_COMPUTED = 'Clicks saved, mask not computed on this machine.';

/** Whether a run failed only because its model is not installed yet (no failure: its card
 * shows instead). The picture reader says so in its own words ("Florence-2 is not installed…"). */
export const modelMissing = (e: unknown): boolean => {
  const text = String(e instanceof Error ? e.message : e);
  return lacksModel(text) || /^(Error: )?Florence-2 is not installed/i.test(text);
};

export const SMART_RECOMPUTE_HINT = 'Recompute: the model makes this mask again from the saved clicks';

/** What the question "is this mask computed on this machine" is asked about: the node with its
 * mode, clicks, model and aim, under a key that changes with any of them and the photograph.
 * Null when there are no clicks, so nothing could be recomputed. */
export interface RasterAsk {
  key: string;
  id: string;
  mode: string;
  prompts: string;
  model: string;
  aim: string;
}
export function rasterAsk(image: string, node: { id: string; textParams?: Record<string, string> } | undefined): RasterAsk | null {
  if (!node || image === '') return null;
  const t = node.textParams ?? {};
  const prompts = t.prompts ?? '[]';
  if (clicksOf(prompts).length === 0) return null;
  const ask = { id: node.id, mode: t.mode ?? 'click', prompts, model: t.model ?? '', aim: t.aim ?? '' };
  return { key: JSON.stringify([image, ask.id, ask.mode, ask.prompts, ask.model, ask.aim]), ...ask };
}

/** The smart face's status line for a mask in click mode. */
export function smartClickLine(clicks: number, installed: boolean, computed: boolean, alt = 'Alt'): string {
  if (!installed) return SMART_NO_MODEL;
  if (clicks === 0) return SMART_NO_CLICKS.replace('<Alt>', alt);
  if (!computed) return SMART_NOT_COMPUTED;
  return `Selected by ${clicks} click${clicks === 1 ? '' : 's'}.`;
}

/** The smart face's status line for subject or sky. */
export function smartDetectLine(mode: 'subject' | 'sky', detected: boolean): string {
  const what = mode === 'subject' ? 'the subject' : 'the sky';
  return detected ? `Detected: this mask is ${what}.` : `Not detected yet: the mask stays empty until Detect finds ${what}.`;
}

/** The card label of a smart mask on graph cards; null for a disabled mask or one with its model. */
export function smartCardLabel(node: { enabled?: boolean; textParams?: Record<string, string> }, installed: boolean): string | null {
  if (node.enabled === false || (node.textParams?.model ?? '') !== '') return null;
  if (!installed) return 'Model not installed: mask empty';
  const mode = node.textParams?.mode ?? 'click';
  if (mode === 'subject' || mode === 'sky') return 'Not detected yet: Detect in the Inspector';
  if (mode === 'text') return 'No phrase found yet: mask empty';
  return clicksOf(node.textParams?.prompts).length === 0 ? 'No clicks yet: mask empty' : null;
}

/** A frame point in source fractions, back through the frame's crop, rotation, turns and flips;
 * null when it falls outside the source picture. */
export function frameToSource(s: AppState, p: { x: number; y: number }): { x: number; y: number } | null {
  const [x, y] = apply(frameMap(readFrame(s.nodes), sourceAspectOf(s, s.activeImage)), p.x, p.y);
  if (!(x >= 0 && x < 1 && y >= 0 && y < 1)) return null;
  return { x, y };
}

/** The aim of a Subject selection: the frame's centre in source fractions, as the JSON point the
 * model reads; empty when the centre falls outside the source. */
export function subjectAim(s: AppState): string {
  const at = frameToSource(s, { x: 0.5, y: 0.5 });
  return at === null ? '' : JSON.stringify({ x: Math.round(at.x * 1e6) / 1e6, y: Math.round(at.y * 1e6) / 1e6 });
}

/** What choosing a smart mode dispatches: the mode; for Subject also its aim (the frame's centre
 * in the source); Subject and Sky then run the model at once. */
export function smartModeActions(id: string, mode: string, aim: string): Array<{ type: string; [k: string]: unknown }> {
  const out: Array<{ type: string; [k: string]: unknown }> = [{ type: 'set_text_param', id, param: 'mode', value: mode }];
  if (mode === 'subject') out.push({ type: 'set_text_param', id, param: 'aim', value: aim });
  if (mode !== 'click') out.push({ type: 'smart_select_ask' });
  return out;
}

/** Whether Clear has anything to clear: clicks, a model's mask or regions. */
export const smartClearable = (node: { regions?: unknown[]; textParams?: Record<string, string> }): boolean =>
  clicksOf(node.textParams?.prompts).length > 0 || (node.textParams?.model ?? '') !== '' || (node.regions ?? []).length > 0;

/** What Clear dispatches, as one undo step: back to click mode with no clicks and no model's
 * mask, and the regions cleared; strokes and a baked matte stay (the base row drops the latter). */
export const smartClearAction = (id: string) => ({ type: 'set_params', id, values: {}, text: { mode: 'click', prompts: '[]', model: '' }, clearRegions: true }) as const;

export type Box = [number, number, number, number];

/** Phrase matches offered left to right by their boxes' horizontal centres, corners rounded to 4
 * decimals. */
export function phraseMatches(raw: unknown): Box[] {
  if (!Array.isArray(raw)) return [];
  const r4 = (v: number) => Math.round(v * 1e4) / 1e4;
  return raw
    .slice(0, 64)
    .filter((b): b is number[] => Array.isArray(b) && b.length >= 4 && b.slice(0, 4).every((v) => Number.isFinite(v)))
    .map((b) => [r4(b[0]), r4(b[1]), r4(b[2]), r4(b[3])] as Box)
    .sort((a, b) => (a[0] + a[2]) / 2 - (b[0] + b[2]) / 2);
}

/** The note of a phrase search. */
export function phraseNote(phrase: string, count: number): string | null {
  if (count === 0) return `Nothing in the photograph matches “${phrase}”.`;
  if (count === 1) return null;
  return `${count} FOUND, LEFT TO RIGHT:`;
}

/** A source of object mattes in a photograph's file: a name list the render wrote (a Cryptomatte
 * layer) with its names, or a plain matte channel (no names). */
export interface MatteSource {
  layer: string;
  names: string[];
}

/** The most names read from one layer, and the most sources read from one file. */
const MATTE_NAMES_MAX = 4096;
const MATTE_SOURCES_MAX = 256;

const texts = (v: unknown, max: number): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '').slice(0, max) : []);

/** The matte sources of a file-passes answer, name lists first, then the plain channels other
 * than its depth and normals passes; anything unreadable gives none. */
export function matteSources(answer: unknown): MatteSource[] {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return [];
  const o = answer as Record<string, unknown>;
  const lists = (Array.isArray(o.mattes) ? o.mattes : [])
    .map((m) => (typeof m === 'object' && m !== null ? (m as Record<string, unknown>) : {}))
    .filter((m) => typeof m.layer === 'string' && m.layer !== '')
    .map((m) => ({ layer: m.layer as string, names: texts(m.names, MATTE_NAMES_MAX) }))
    .filter((m) => m.names.length > 0);
  const skip = new Set([o.depth, o.normals]);
  const channels = texts(o.channels, MATTE_SOURCES_MAX).filter((c) => !skip.has(c) && !lists.some((l) => l.layer === c));
  return [...lists, ...channels.map((layer) => ({ layer, names: [] }))].slice(0, MATTE_SOURCES_MAX);
}

/** A source button's hint. */
export const matteSourceHint = (s: MatteSource): string =>
  s.names.length > 0 ? `Pick from the ${s.names.length} ${s.layer} names the render wrote into the file` : `Use the file's ${s.layer} channel as the mask`;

/** The object tool's hint and its line while it is up. */
export const OBJECT_PICK_HINT = 'Pick objects on the photograph: a click adds the object under it, <Alt>-click takes it out';
export const OBJECT_PICK_LINE = 'Click the photograph to add an object, <Alt>-click to take one out, or pick below.';

/** The object mask's names (a JSON list) with `name` added, or with `take` taken out; null when
 * that changes nothing. */
export function toggledMatteNames(raw: string | undefined, name: string, take: boolean): string | null {
  let names: string[] = [];
  try {
    const v = raw && raw.length <= 1_000_000 ? (JSON.parse(raw) as unknown) : [];
    names = texts(v, MATTE_NAMES_MAX);
  } catch {
    names = [];
  }
  const has = names.includes(name);
  if (take === !has) return null;
  return JSON.stringify(take ? names.filter((n) => n !== name) : [...names, name]);
}
