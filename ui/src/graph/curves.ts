// Curves kept in text parameters: reading a curve text, evaluating a curve (the same rule as the
// back end's point-list curves, periodic curves over three copies), the Tone Equalizer's curve and
// presets, Recolor's named curves with their domains, ranges and grids, Recolor's hue/luminance
// surfaces, and the rounding and axis steps the editors show.

/** One point of a curve text: handles are [dx, dy] offsets; `broken` lets them move apart. */
export interface CurvePoint {
  x: number;
  y: number;
  l?: [number, number];
  r?: [number, number];
  broken?: boolean;
}

export type CurveInterp = 'smooth' | 'linear' | 'tangent';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const pair = (v: unknown): [number, number] | undefined => (Array.isArray(v) && v.length === 2 && finite(v[0]) && finite(v[1]) ? [v[0], v[1]] : undefined);

/** How many points a curve text may hold; longer lists read as empty. */
export const MAX_CURVE_POINTS = 1024;

/** A curve from a JSON text (or an already parsed list): records with finite x and y, handles
 * only when they are pairs, sorted by x (stable); anything else reads as empty. */
export function readCurve(value: unknown): CurvePoint[] {
  let list = value;
  if (typeof value === 'string') {
    if (value.trim() === '' || value.length > MAX_TEXT_PARAM_CHARS) return [];
    try {
      list = JSON.parse(value);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(list) || list.length > MAX_CURVE_POINTS) return [];
  const out: CurvePoint[] = [];
  for (const p of list) {
    if (!isRecord(p) || !finite(p.x) || !finite(p.y)) continue;
    const point: CurvePoint = { x: p.x, y: p.y };
    const l = pair(p.l);
    const r = pair(p.r);
    if (l) point.l = l;
    if (r) point.r = r;
    if (p.broken === true) point.broken = true;
    out.push(point);
  }
  return out.map((p, i) => [p, i] as const).sort((a, b) => a[0].x - b[0].x || a[1] - b[1]).map(([p]) => p);
}

/** The curve as its JSON text. */
export const writeCurve = (points: readonly CurvePoint[]): string => JSON.stringify(points);

// ---- Evaluation ----

const MIN_SPAN = 1e-6;
const MIN_HANDLE_REACH = 0.0001;
const NEWTON_STEPS = 8;

/** The secant slope around point j from its neighbours (0 when they share an x). */
function neighbourSlope(p: readonly CurvePoint[], j: number): number {
  const a = Math.max(0, j - 1);
  const b = Math.min(p.length - 1, j + 1);
  const dx = p[b].x - p[a].x;
  return dx > MIN_SPAN ? (p[b].y - p[a].y) / dx : 0;
}

/** Cubic Hermite on a segment of width h at t in 0..1. */
export function hermite(t: number, h: number, y0: number, y1: number, m0: number, m1: number): number {
  const t2 = t * t;
  const t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * m0 + (3 * t2 - 2 * t3) * y1 + (t3 - t2) * h * m1;
}

const bezier = (p0: number, p1: number, p2: number, p3: number, s: number) => {
  const u = 1 - s;
  return u * u * u * p0 + 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s * p3;
};
const bezierSlope = (p0: number, p1: number, p2: number, p3: number, s: number) => {
  const u = 1 - s;
  return 3 * u * u * (p1 - p0) + 6 * u * s * (p2 - p1) + 3 * s * s * (p3 - p2);
};

/** The Bézier segment between points i and i + 1: missing handles one third of the segment along
 * the neighbour slope, very short handles lengthened, handles longer than the segment together
 * shortened in proportion; x solved by Newton steps. */
function bezierSegment(p: readonly CurvePoint[], i: number, h: number, t: number, x: number): number {
  const a = p[i];
  const b = p[i + 1];
  let out: [number, number] = a.r ? [a.r[0], a.r[1]] : [h / 3, (neighbourSlope(p, i) * h) / 3];
  let inn: [number, number] = b.l ? [b.l[0], b.l[1]] : [-h / 3, (-neighbourSlope(p, i + 1) * h) / 3];
  if (out[0] < MIN_HANDLE_REACH) out = [MIN_HANDLE_REACH, out[0] > 0 ? (out[1] * MIN_HANDLE_REACH) / out[0] : 0];
  if (inn[0] > -MIN_HANDLE_REACH) inn = [-MIN_HANDLE_REACH, inn[0] < 0 ? (inn[1] * MIN_HANDLE_REACH) / -inn[0] : 0];
  if (out[0] - inn[0] > h) {
    const f = h / (out[0] - inn[0]);
    out = [out[0] * f, out[1] * f];
    inn = [inn[0] * f, inn[1] * f];
  }
  const [x0, x1, x2, x3] = [a.x, a.x + out[0], b.x + inn[0], b.x];
  const [y0, y1, y2, y3] = [a.y, a.y + out[1], b.y + inn[1], b.y];
  let s = t;
  for (let step = 0; step < NEWTON_STEPS; step += 1) {
    const d = bezierSlope(x0, x1, x2, x3, s);
    if (Math.abs(d) < 1e-8) break;
    s = Math.min(1, Math.max(0, s - (bezier(x0, x1, x2, x3, s) - x) / d));
  }
  return bezier(y0, y1, y2, y3, s);
}

/** The segment i with x in [x_i, x_(i+1)] (the first i with x <= x_(i+1)), within 0..n-2. */
export function segmentIndex(xs: (i: number) => number, n: number, x: number): number {
  let lo = 1;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (xs(mid) < x) lo = mid + 1;
    else hi = mid;
  }
  return Math.min(Math.max(lo, 1), n - 1) - 1;
}

function evalSorted(p: readonly CurvePoint[], x: number, interp: CurveInterp): number {
  const n = p.length;
  if (n === 0) return 0;
  if (n === 1 || x <= p[0].x) return p[0].y;
  if (x >= p[n - 1].x || Number.isNaN(x)) return p[n - 1].y;
  const i = segmentIndex((k) => p[k].x, n, x);
  const h = Math.max(p[i + 1].x - p[i].x, MIN_SPAN);
  const t = (x - p[i].x) / h;
  if (interp === 'linear') return p[i].y + t * (p[i + 1].y - p[i].y);
  if (interp !== 'smooth' && (p[i].r || p[i + 1].l)) return bezierSegment(p, i, h, t, x);
  return hermite(t, h, p[i].y, p[i + 1].y, neighbourSlope(p, i), neighbourSlope(p, i + 1));
}

export interface EvalOptions {
  interp?: CurveInterp;
  /** The period of a periodic input (360 for hue); the curve then wraps. */
  period?: number;
}

/** The curve's value at x: flat beyond its ends; between points a Hermite segment with slopes from
 * the neighbours, or a Bézier segment where either end has a handle ("smooth" ignores handles,
 * "linear" joins points straight). A periodic curve is evaluated on three copies of its points,
 * shifted by one period each way, at x modulo the period. */
export function evalCurve(points: readonly CurvePoint[], x: number, options: EvalOptions = {}): number {
  const interp = options.interp ?? 'tangent';
  const period = options.period;
  if (period === undefined || !(period > 0) || points.length === 0) return evalSorted(points, x, interp);
  const shifted = (d: number) => points.map((q) => ({ ...q, x: q.x + d }));
  const tripled = [...shifted(-period), ...points, ...shifted(period)];
  return evalSorted(tripled, ((x % period) + period) % period, interp);
}

// ---- Steps ----

/** The number of decimals a step is written with. */
export function decimalsOf(step: number): number {
  if (!Number.isFinite(step) || step <= 0) return 0;
  const text = String(step);
  const exp = /e-(\d+)$/.exec(text);
  if (exp) return Number(exp[1]);
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/** A value rounded to a step, with its text carrying the step's decimals. */
export function roundToStep(value: number, step: number): { value: number; text: string } {
  if (!(step > 0)) return { value, text: String(value) };
  const d = decimalsOf(step);
  const rounded = Number((Math.round(value / step) * step).toFixed(d));
  return { value: rounded, text: rounded.toFixed(d) };
}

/** The axis step for a span: 1, 2, 5 or 10 times the power of ten below span / 20. */
export function niceAxisStep(span: number): number {
  const raw = span / 20;
  if (!(raw > 0) || !Number.isFinite(raw)) return 1;
  const power = 10 ** Math.floor(Math.log10(raw));
  const m = raw / power;
  return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * power;
}

// ---- Tone Equalizer ----

export const TONE_EQ_DOMAIN: readonly [number, number] = [-6, 3];
export const TONE_EQ_RANGE: readonly [number, number] = [-2, 2];
/** The nine band parameters at -4 .. 4 EV. */
export const TONE_EQ_BANDS: readonly string[] = ['ev_m4', 'ev_m3', 'ev_m2', 'ev_m1', 'ev_0', 'ev_p1', 'ev_p2', 'ev_p3', 'ev_p4'];

export interface CurvePreset {
  id: string;
  label: string;
  points: CurvePoint[];
}

const evenPoints = (from: number, to: number, spacing: number): CurvePoint[] => {
  const out: CurvePoint[] = [];
  for (let x = from; x <= to + 1e-9; x += spacing) out.push({ x: Number(x.toFixed(6)), y: 0 });
  return out;
};

export const TONE_EQ_PRESETS: readonly CurvePreset[] = [
  { id: 'empty', label: 'Empty', points: [] },
  { id: 'coarse', label: 'Every 3 stops', points: evenPoints(-6, 3, 3) },
  { id: 'alternate', label: 'Every other stop', points: evenPoints(-6, 3, 2) },
  { id: 'stops', label: 'Every stop', points: evenPoints(-6, 3, 1) },
];

export function toneEqPreset(id: string): CurvePoint[] {
  return (TONE_EQ_PRESETS.find((p) => p.id === id)?.points ?? []).map((p) => ({ ...p }));
}

/** The Tone Equalizer's curve: its `points` text; a blank text makes a curve of the nine bands
 * (x -4 .. 4) when any is not 0, else the "coarse" preset. */
export function toneEqCurve(params: Readonly<Record<string, number>> | undefined, pointsText: string | undefined): CurvePoint[] {
  if (pointsText !== undefined && pointsText.trim() !== '') return readCurve(pointsText);
  const bands = TONE_EQ_BANDS.map((b) => params?.[b] ?? 0);
  if (bands.some((v) => v !== 0)) return bands.map((y, i) => ({ x: i - 4, y }));
  return toneEqPreset('coarse');
}

// ---- Recolor curves ----

export const RECOLOR_INPUTS = ['hue', 'sat', 'lum', 'depth', 'around', 'mask', 'huelum'] as const;
export const RECOLOR_OUTPUTS = ['hue', 'sat', 'lum', 'pastel', 'temp', 'tint', 'vib'] as const;
export type RecolorInput = (typeof RECOLOR_INPUTS)[number];
export type RecolorOutput = (typeof RECOLOR_OUTPUTS)[number];

/** Every curve id "<input>_<output>" but lum_lum (48). */
export const RECOLOR_CURVE_IDS: readonly string[] = RECOLOR_INPUTS.flatMap((i) => RECOLOR_OUTPUTS.filter((o) => !(i === 'lum' && o === 'lum')).map((o) => `${i}_${o}`));

export interface InputDomain {
  lo: number;
  hi: number;
  periodic: boolean;
  ticks: readonly number[];
  snap: number;
}

const ticksEvery = (lo: number, hi: number, step: number) => evenPoints(lo, hi, step).map((p) => p.x);
const HUE_DOMAIN: InputDomain = { lo: 0, hi: 360, periodic: true, ticks: ticksEvery(0, 360, 60), snap: 10 };
const PERCENT_DOMAIN: InputDomain = { lo: 0, hi: 100, periodic: false, ticks: [0, 50, 100], snap: 10 };

export const RECOLOR_INPUT_DOMAINS: Readonly<Record<RecolorInput, InputDomain>> = {
  hue: HUE_DOMAIN,
  around: HUE_DOMAIN,
  huelum: HUE_DOMAIN,
  sat: PERCENT_DOMAIN,
  depth: PERCENT_DOMAIN,
  mask: PERCENT_DOMAIN,
  lum: { lo: -6, hi: 3, periodic: false, ticks: ticksEvery(-6, 3, 1), snap: 0.25 },
};

export interface OutputRange {
  lo: number;
  hi: number;
  unit: string;
  snap: number;
}

export const RECOLOR_OUTPUT_RANGES: Readonly<Record<RecolorOutput, OutputRange>> = {
  hue: { lo: -60, hi: 60, unit: '°', snap: 10 },
  sat: { lo: -100, hi: 100, unit: '%', snap: 10 },
  pastel: { lo: -100, hi: 100, unit: '%', snap: 10 },
  temp: { lo: -100, hi: 100, unit: '%', snap: 10 },
  tint: { lo: -100, hi: 100, unit: '%', snap: 10 },
  vib: { lo: -100, hi: 100, unit: '%', snap: 10 },
  lum: { lo: -2, hi: 2, unit: 'EV', snap: 0.25 },
};

export function splitCurveId(id: string): { input: RecolorInput; output: RecolorOutput } | null {
  if (!RECOLOR_CURVE_IDS.includes(id)) return null;
  const at = id.indexOf('_');
  return { input: id.slice(0, at) as RecolorInput, output: id.slice(at + 1) as RecolorOutput };
}

export interface CurveGrid {
  label: string;
  spacing: number;
}

/** The default grids a new curve of an input may start from. */
export function recolorGrids(input: RecolorInput): readonly CurveGrid[] {
  switch (input) {
    case 'hue':
    case 'around':
    case 'huelum':
      return [180, 90, 60, 30].map((s) => ({ label: `Every ${s}°`, spacing: s }));
    case 'sat':
      return [50, 25, 10].map((s) => ({ label: `Every ${s}`, spacing: s }));
    case 'depth':
    case 'mask':
      return [25, 10].map((s) => ({ label: `Every ${s}`, spacing: s }));
    case 'lum':
      return [];
  }
}

/** A new curve of an input: six points for periodic inputs, three otherwise, evenly spread, y 0. */
export function newRecolorCurve(input: RecolorInput): CurvePoint[] {
  const d = RECOLOR_INPUT_DOMAINS[input];
  if (d.periodic) return Array.from({ length: 6 }, (_, i) => ({ x: (i * (d.hi - d.lo)) / 6 + d.lo, y: 0 }));
  return Array.from({ length: 3 }, (_, i) => ({ x: d.lo + (i * (d.hi - d.lo)) / 2, y: 0 }));
}

/** Whether a curve matters: some |y| is at least a sixth of its output range. */
export function curveMatters(points: readonly CurvePoint[], output: RecolorOutput): boolean {
  const r = RECOLOR_OUTPUT_RANGES[output];
  return points.some((p) => Math.abs(p.y) >= (r.hi - r.lo) / 6);
}

/** How long a structured text parameter may be before it is read; longer texts read as empty. */
export const MAX_TEXT_PARAM_CHARS = 1_000_000;

/** A JSON text parameter read as a record, or null when it is blank, too long, not JSON or not a
 * record. */
export function readJsonRecord(text: string | undefined, maxChars = MAX_TEXT_PARAM_CHARS): Record<string, unknown> | null {
  if (!text || text.trim() === '' || text.length > maxChars) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

/** A JSON text parameter read as a list, or null when it is blank, too long, not JSON or not a
 * list. */
export function readJsonList(text: string | undefined, maxChars = MAX_TEXT_PARAM_CHARS): unknown[] | null {
  if (!text || text.trim() === '' || text.length > maxChars) return null;
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

/** Recolor's curve object from its text: only known ids with at least two points. */
export function readRecolorCurves(text: string | undefined): Record<string, CurvePoint[]> {
  const out: Record<string, CurvePoint[]> = {};
  const value = readJsonRecord(text);
  if (!value) return out;
  for (const id of RECOLOR_CURVE_IDS) {
    const points = readCurve(value[id]);
    if (points.length >= 2) out[id] = points;
  }
  return out;
}

/** Recolor's curve object as text; no usable curve gives the empty text. */
export function writeRecolorCurves(curves: Readonly<Record<string, readonly CurvePoint[]>>): string {
  const kept: Record<string, readonly CurvePoint[]> = {};
  for (const id of RECOLOR_CURVE_IDS) if ((curves[id]?.length ?? 0) >= 2) kept[id] = curves[id];
  return Object.keys(kept).length === 0 ? '' : JSON.stringify(kept);
}

/** The hue-sat-lum curves text (keys "hue", "sat", "lum"): curves with two points at least. */
export function readHslCurves(text: string | undefined): Partial<Record<'hue' | 'sat' | 'lum', CurvePoint[]>> {
  const out: Partial<Record<'hue' | 'sat' | 'lum', CurvePoint[]>> = {};
  const value = readJsonRecord(text);
  if (!value) return out;
  for (const k of ['hue', 'sat', 'lum'] as const) {
    const points = readCurve(value[k]);
    if (points.length >= 2) out[k] = points;
  }
  return out;
}

// ---- Recolor surfaces ----

/** The luminance rows (EV) and the hue columns of a surface grid. */
export const SURFACE_ROWS: readonly number[] = [-6, -3.75, -1.5, 0.75, 3];
export const SURFACE_COLUMNS = 12;

export type SurfaceGrid = number[][];

/** The surfaces text: per output "huelum_<o>" a 5 by 12 grid of finite numbers. */
export function readSurfaces(text: string | undefined): Record<string, SurfaceGrid> {
  const out: Record<string, SurfaceGrid> = {};
  const value = readJsonRecord(text);
  if (!value) return out;
  for (const o of RECOLOR_OUTPUTS) {
    const g = value[`huelum_${o}`];
    if (!Array.isArray(g) || g.length !== SURFACE_ROWS.length) continue;
    if (!g.every((row) => Array.isArray(row) && row.length === SURFACE_COLUMNS && row.every(finite))) continue;
    out[`huelum_${o}`] = g.map((row: number[]) => [...row]);
  }
  return out;
}

/** Only grids with a non-zero value are written; none gives the empty text. */
export function writeSurfaces(surfaces: Readonly<Record<string, SurfaceGrid>>): string {
  const kept: Record<string, SurfaceGrid> = {};
  for (const o of RECOLOR_OUTPUTS) {
    const g = surfaces[`huelum_${o}`];
    if (g && g.some((row) => row.some((v) => v !== 0))) kept[`huelum_${o}`] = g;
  }
  return Object.keys(kept).length === 0 ? '' : JSON.stringify(kept);
}
