// Colour helpers of the develop tools: OkLCh from sRGB, the colour wheel's hue mapping, how a colour
// is named, colour harmony, Color Tune's bands and picks, Recolor's colour picks, colour-set hue
// ranges, white balance from a picked neutral and old colour-checker fits.
import { readJsonList, type CurvePoint } from './curves';

// ---- sRGB and OkLCh ----

/** An 8-bit sRGB value (0..255) decoded to linear light. */
export function srgbToLinear(v8: number): number {
  const v = v8 / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

/** Linear light encoded to an 8-bit sRGB value (clamped, rounded). */
export function linearToSrgb8(v: number): number {
  const c = Math.min(1, Math.max(0, v));
  const e = c <= 0.0031308 ? c * 12.92 : 1.055 * c ** (1 / 2.4) - 0.055;
  return Math.round(e * 255);
}

export interface OkLch {
  l: number;
  c: number;
  /** Degrees, 0..360. */
  h: number;
}

/** OkLCh of a linear sRGB colour (the published OKLab transform). */
export function linearToOklch(r: number, g: number, b: number): OkLch {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const h = (Math.atan2(B, A) * 180) / Math.PI;
  return { l: L, c: Math.hypot(A, B), h: h < 0 ? h + 360 : h };
}

/** OkLCh of an 8-bit sRGB colour. */
export const srgb8ToOklch = (r: number, g: number, b: number): OkLch => linearToOklch(srgbToLinear(r), srgbToLinear(g), srgbToLinear(b));

/** The 8-bit sRGB colour of an OkLCh colour (out-of-gamut channels clamped). */
export function oklchToSrgb8(l: number, c: number, hDeg: number): [number, number, number] {
  const h = (hDeg * Math.PI) / 180;
  const A = c * Math.cos(h);
  const B = c * Math.sin(h);
  const l_ = (l + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m_ = (l - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s_ = (l - 0.0894841775 * A - 1.291485548 * B) ** 3;
  return [
    linearToSrgb8(4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_),
    linearToSrgb8(-1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_),
    linearToSrgb8(-0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_),
  ];
}

// ---- Colour texts ----

/** "#rrggbb" from three 0..255 values. */
export function hexOf(rgb: readonly number[]): string {
  return `#${rgb.map((v) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, '0')).join('')}`;
}

/** The three 0..255 values of "#rrggbb" (the "#" optional), or null for any other text. */
export function rgbOfHex(text: string): [number, number, number] | null {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export const NAME_FORMATS = ['rgb', 'cmy', 'hex'] as const;
export type NameFormat = (typeof NAME_FORMATS)[number];

/** The next name format of the format button. */
export function nextNameFormat(format: string): NameFormat {
  const at = NAME_FORMATS.indexOf(format as NameFormat);
  return NAME_FORMATS[(at + 1) % NAME_FORMATS.length];
}

/** A colour as the format shows it: "r g b", "c% m% y%" ((255 - v) / 255) or "#RRGGBB". */
export function colorText(rgb: readonly number[], format: string): string {
  const v = rgb.map((x) => Math.min(255, Math.max(0, Math.round(x))));
  if (format === 'cmy') return v.map((x) => `${Math.round(((255 - x) / 255) * 100)}%`).join(' ');
  if (format === 'hex') return hexOf(v).toUpperCase();
  return v.join(' ');
}

/** The colour a band without its own rgb is shown in: lightness 0.7, chroma 0.15 at its hue. */
export const bandSwatch = (hue: number): [number, number, number] => oklchToSrgb8(0.7, 0.15, hue);

/** A band or swatch's label: its name, else its colour in the format. */
export function bandLabel(band: { name?: string; rgb?: readonly number[]; center: number }, format: string): string {
  const name = band.name?.trim();
  if (name) return name;
  return colorText(band.rgb ?? bandSwatch(band.center), format);
}

// ---- The colour wheel's hue mapping ----

/** (wheel hue, perceptual hue) pairs; the perceptual column runs past 360 and is read modulo 360. */
export const WHEEL_HUE_TABLE: ReadonlyArray<readonly [number, number]> = [
  [0, 21.88], [15, 39.16], [30, 65.25], [45, 91.36], [60, 108.96], [90, 131.12], [120, 143.57], [150, 159.41],
  [180, 195.32], [195, 221.95], [210, 249.55], [225, 268.46], [240, 279.54], [255, 292.01], [270, 305.01],
  [285, 317.07], [300, 327.46], [330, 350.94], [360, 381.88],
];

const wrap360 = (h: number) => ((h % 360) + 360) % 360;

function piecewise(table: ReadonlyArray<readonly [number, number]>, x: number): number {
  for (let i = 0; i + 1 < table.length; i += 1) {
    const [x0, y0] = table[i];
    const [x1, y1] = table[i + 1];
    if (x >= x0 && x <= x1) return x1 === x0 ? y0 : y0 + ((x - x0) / (x1 - x0)) * (y1 - y0);
  }
  return table[table.length - 1][1];
}

/** The perceptual hue of a wheel hue. */
export const wheelToPerceptual = (wheel: number): number => wrap360(piecewise(WHEEL_HUE_TABLE, wrap360(wheel)));

/** The wheel hue of a perceptual hue (the table walked the other way). */
export function perceptualToWheel(hue: number): number {
  const inverse = WHEEL_HUE_TABLE.map(([w, p]) => [p, w] as const);
  let h = wrap360(hue);
  if (h < inverse[0][0]) h += 360;
  return wrap360(piecewise(inverse, h));
}

// ---- Harmony ----

export interface HarmonyMode {
  id: string;
  label: string;
  hint: string;
  offsets: readonly number[];
}

export const HARMONY_MODES: readonly HarmonyMode[] = [
  { id: 'off', label: 'Off', hint: 'No constraint', offsets: [] },
  { id: 'complementary', label: 'Comp', hint: 'The anchor and its opposite', offsets: [0, 180] },
  { id: 'split', label: 'Split', hint: 'The anchor and the two beside its opposite', offsets: [0, 150, 210] },
  { id: 'triad', label: 'Triad', hint: 'Three hues, evenly spread', offsets: [0, 120, 240] },
  { id: 'analogous', label: 'Anlg', hint: 'The anchor and its neighbors', offsets: [-30, 0, 30] },
];

export interface Harmony {
  mode: string;
  anchor: number;
  strength: number;
}

/** The target hues of a harmony. */
export function harmonyTargets(h: Harmony): number[] {
  return (HARMONY_MODES.find((m) => m.id === h.mode)?.offsets ?? []).map((o) => wrap360(h.anchor + o));
}

const SNAP_REACH = 45;

const hueDelta = (from: number, to: number) => ((((to - from) % 360) + 540) % 360) - 180;

/** A hue moved towards the nearest target within 45°, by the difference times (1 - distance / 45)
 * times the strength / 100; farther hues stay. */
export function snapHue(hue: number, harmony: Harmony): number {
  const targets = harmonyTargets(harmony);
  if (targets.length === 0 || !(harmony.strength > 0)) return hue;
  let best: number | null = null;
  for (const t of targets) {
    const d = hueDelta(hue, t);
    if (best === null || Math.abs(d) < Math.abs(best)) best = d;
  }
  if (best === null || Math.abs(best) >= SNAP_REACH) return hue;
  const moved = hue + best * (1 - Math.abs(best) / SNAP_REACH) * (harmony.strength / 100);
  return Number(moved.toFixed(6));
}

// ---- Color Tune bands ----

export interface Band {
  id: string;
  center: number;
  width?: number;
  hue?: number;
  sat?: number;
  vib?: number;
  lum?: number;
  wheel?: [number, number];
  name?: string;
  rgb?: [number, number, number];
}

export interface FixedBand {
  id: string;
  center: number;
  label: string;
  swatch: string;
}

export const FIXED_BANDS: readonly FixedBand[] = [
  { id: 'r', center: 29.23, label: 'R', swatch: '#c04a3a' },
  { id: 'y', center: 109.77, label: 'Y', swatch: '#b9a23a' },
  { id: 'g', center: 142.5, label: 'G', swatch: '#4a9a4a' },
  { id: 'c', center: 194.77, label: 'C', swatch: '#3a9a9a' },
  { id: 'b', center: 264.05, label: 'B', swatch: '#4a5ac0' },
  { id: 'm', center: 328.36, label: 'M', swatch: '#a84a9a' },
];

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const BAND_NUMBERS = ['width', 'hue', 'sat', 'vib', 'lum'] as const;
const isFixedBand = (id: string) => FIXED_BANDS.some((f) => f.id === id);
/** The longest bands text that is read; longer texts read as no band. */
export const MAX_BANDS_TEXT = 100_000;

function readBand(raw: unknown): Band | null {
  if (!isRecord(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
  const fixed = FIXED_BANDS.find((b) => b.id === raw.id);
  const center = fixed ? fixed.center : raw.center;
  if (!finite(center)) return null;
  const band: Band = { id: raw.id, center: center >= 0 && center < 360 ? center : ((center % 360) + 360) % 360 };
  for (const k of BAND_NUMBERS) {
    const v = raw[k];
    if (v === undefined) continue;
    // A value of the wrong kind spoils the whole entry: a half-read grade would render wrong.
    if (!finite(v)) return null;
    band[k] = v;
  }
  if (raw.wheel !== undefined) {
    if (!Array.isArray(raw.wheel) || raw.wheel.length !== 2 || !raw.wheel.every(finite)) return null;
    const r = Math.hypot(raw.wheel[0], raw.wheel[1]);
    band.wheel = r > 1 ? [raw.wheel[0] / r, raw.wheel[1] / r] : [raw.wheel[0], raw.wheel[1]];
  }
  if (raw.name !== undefined) {
    if (typeof raw.name !== 'string') return null;
    if (raw.name.trim() !== '') band.name = raw.name;
  }
  if (raw.rgb !== undefined) {
    if (!Array.isArray(raw.rgb) || raw.rgb.length !== 3 || !raw.rgb.every(finite)) return null;
    band.rgb = raw.rgb.map((v: number) => Math.min(255, Math.max(0, Math.round(v)))) as [number, number, number];
  }
  return band;
}

/** Color Tune's bands from their text: records without a text id, with a value of the wrong kind,
 * or without a finite centre (unless the id is a fixed band's), and repeated ids are dropped.
 * Every custom band is kept, also past the custom-band limit: the limit refuses new picks, and a
 * band read away here would be lost at the next write. */
export function readBands(text: string | undefined): Band[] {
  const list = readJsonList(text, MAX_BANDS_TEXT);
  if (!list) return [];
  const out: Band[] = [];
  for (const raw of list) {
    const band = readBand(raw);
    if (!band || out.some((b) => b.id === band.id)) continue;
    out.push(band);
  }
  return out;
}

/** Whether a band is one the user picked (not one of the six fixed bands). */
export const isCustomBand = (b: { id: string }): boolean => !isFixedBand(b.id);

const WHEEL_CENTRE_TOLERANCE = 0.0001;

/** Whether a band changes anything. */
export function bandMatters(b: Band): boolean {
  const wheelOn = b.wheel !== undefined && Math.hypot(b.wheel[0], b.wheel[1]) > WHEEL_CENTRE_TOLERANCE;
  return wheelOn || !!b.hue || !!b.sat || !!b.vib || !!b.lum || isCustomBand(b);
}

/** The bands as text: only those that change something; none gives the empty text. */
export function writeBands(bands: readonly Band[]): string {
  const kept = bands.filter(bandMatters);
  return kept.length === 0 ? '' : JSON.stringify(kept);
}

/** What a pick under the cursor does to the bands: a refusal text, or the new band list. */
export function pickBand(bands: readonly Band[], color: OkLch & { rgb: [number, number, number] }, moving: string | null, customMax: number): { bands: Band[] } | { refusal: string } {
  if (color.c < 0.01) return { refusal: 'a neutral under the cursor has no hue to band; pick a colored patch' };
  const center = Math.round(color.h * 10) / 10;
  if (moving !== null) {
    if (!bands.some((b) => b.id === moving)) return { refusal: `custom band ${moving} is gone; pick a new one instead` };
    return { bands: bands.map((b) => (b.id === moving ? { ...b, center, rgb: color.rgb } : b)) };
  }
  const customs = bands.filter(isCustomBand);
  if (customs.length >= customMax) return { refusal: `all ${customMax} custom bands are taken; delete one in the list, or raise the limit in Preferences` };
  let n = 1;
  while (bands.some((b) => b.id === `c${n}`)) n += 1;
  return { bands: [...bands, { id: `c${n}`, center, rgb: color.rgb }] };
}

// ---- Recolor picks ----

export interface PickColors {
  source: OkLch;
  target: OkLch;
}

const PICK_CLEARANCE = 10;

function withPointAt(points: readonly CurvePoint[], x: number, y: number): CurvePoint[] {
  const near = (p: CurvePoint) => Math.abs(hueDelta(p.x, x)) < PICK_CLEARANCE;
  return [...points.filter((p) => !near(p)), { x, y }].sort((a, b) => a.x - b.x);
}

const clampTo = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The Recolor curves after a pick: a point at the source hue on hue_hue, hue_sat and hue_lum
 * (points within 10° of it dropped); a neutral source changes nothing (null). */
export function recolorPick(curves: Readonly<Record<string, readonly CurvePoint[]>>, pick: PickColors): Record<string, CurvePoint[]> | null {
  const { source, target } = pick;
  if (source.c < 0.01) return null;
  const x = Math.round(source.h * 10) / 10;
  const hue = clampTo(hueDelta(source.h, target.h), -60, 60);
  const sat = clampTo((target.c / source.c - 1) * 100, -100, 100);
  const lum = clampTo(Math.log2(Math.max(target.l, 1e-6) / Math.max(source.l, 1e-6)), -2, 2);
  const out: Record<string, CurvePoint[]> = {};
  for (const [id, pts] of Object.entries(curves)) out[id] = [...pts];
  out.hue_hue = withPointAt(curves.hue_hue ?? [], x, hue);
  out.hue_sat = withPointAt(curves.hue_sat ?? [], x, sat);
  out.hue_lum = withPointAt(curves.hue_lum ?? [], x, lum);
  return out;
}

// ---- Colour-set hue ranges ----

export type RangePickMode = 'center' | 'add' | 'subtract';
const RANGE_MARGIN = 5;
const RANGE_MAX = 180;
const RANGE_MIN = 2;

/** A colour set's hue range after a pick: "center" centres on the hue; "add" widens the range to
 * take the hue plus 5° (at most 180); "subtract" narrows it to leave the hue out by 5° (at least
 * 2). Centres stay in 0..360 with one decimal. */
export function pickHueRange(center: number, range: number, hue: number, mode: RangePickMode): { center: number; range: number } {
  const round1 = (v: number) => Math.round(wrap360(v) * 10) / 10;
  if (mode === 'center') return { center: round1(hue), range };
  const d = hueDelta(center, hue);
  const half = range / 2;
  if (mode === 'add') {
    if (Math.abs(d) + RANGE_MARGIN <= half) return { center: round1(center), range };
    const lo = d < 0 ? d - RANGE_MARGIN : -half;
    const hi = d > 0 ? d + RANGE_MARGIN : half;
    const width = Math.min(RANGE_MAX, hi - lo);
    return { center: round1(center + (lo + hi) / 2), range: width };
  }
  if (Math.abs(d) - RANGE_MARGIN >= half) return { center: round1(center), range };
  const lo = d < 0 ? d + RANGE_MARGIN : -half;
  const hi = d > 0 ? d - RANGE_MARGIN : half;
  const width = Math.max(RANGE_MIN, hi - lo);
  return { center: round1(center + (lo + hi) / 2), range: width };
}

// ---- White balance from a picked neutral ----
// The back end's model of a temperature and tint (its white-balance operations and the chart
// fit use the same): red and blue follow a black body's colour at the temperature against one at
// 6500 K, normalised to green; the tint is a green gain of its own.

export const WB_NEUTRAL_K = 6500;
export const WB_MIN_K = 2000;
export const WB_MAX_K = 50000;
const TINT_LIMIT = 150;
const GAIN_FLOOR = 0.05;

/** Linear Rec.709 of a black body's white at luminance 1 (Krystek's fit of the locus in CIE 1960
 * u, v). */
function planckianRgb(t: number): [number, number, number] {
  const u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
  const v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
  const d = 2 * u - 8 * v + 4;
  const x = (3 * u) / d;
  const y = (2 * v) / d;
  const X = x / y;
  const Z = (1 - x - y) / y;
  return [3.2404542 * X - 1.5371385 - 0.4985314 * Z, -0.969266 * X + 1.8760108 + 0.041556 * Z, 0.0556434 * X - 0.2040259 + 1.0572252 * Z];
}

const NEUTRAL_RGB = planckianRgb(WB_NEUTRAL_K);

/** Red and blue gains of a temperature, green being 1. */
function redBlue(temperature: number): [number, number] {
  const w = planckianRgb(clampTo(temperature, WB_MIN_K, WB_MAX_K));
  const green = NEUTRAL_RGB[1] / w[1];
  return [NEUTRAL_RGB[0] / w[0] / green, NEUTRAL_RGB[2] / w[2] / green];
}

/** The channel gains of a temperature and tint. */
export function wbGains(temperature: number, tint: number): [number, number, number] {
  const t = Number.isFinite(temperature) ? temperature : WB_NEUTRAL_K;
  const n = Number.isFinite(tint) ? tint : 0;
  const [r, b] = t === WB_NEUTRAL_K ? [1, 1] : redBlue(t);
  return [Math.max(r, GAIN_FLOOR), Math.max(1 - (0.45 * n) / TINT_LIMIT, GAIN_FLOOR), Math.max(b, GAIN_FLOOR)];
}

/** The temperature that balances blue against red: the red over blue gain grows with it, so the
 * reciprocal scale (even steps of the light's colour) is halved until the ratio is found. */
function temperatureFor(blueOverRed: number): number {
  let lo = 1e6 / WB_MAX_K;
  let hi = 1e6 / WB_MIN_K;
  for (let i = 0; i < 60; i += 1) {
    const mid = (lo + hi) / 2;
    const [r, b] = redBlue(1e6 / mid);
    if (r / b > blueOverRed) lo = mid;
    else hi = mid;
  }
  return clampTo(1e6 / ((lo + hi) / 2), WB_MIN_K, WB_MAX_K);
}

/** The temperature and tint that make a picked colour (as shown, under the current white
 * balance) neutral. */
export function wbFromNeutral(rgb: readonly [number, number, number], temperature: number, tint: number): { temperature: number; tint: number } {
  const gains = wbGains(temperature, tint);
  const raw = rgb.map((v, i) => Math.max(v, 1e-6) / gains[i]);
  const t = Math.round(temperatureFor(raw[2] / raw[0]));
  const [gr, , gb] = wbGains(t, 0);
  const green = (raw[0] * gr + raw[2] * gb) / (2 * raw[1]);
  const n = Math.round(clampTo(((1 - green) * TINT_LIMIT) / 0.45, -TINT_LIMIT, TINT_LIMIT));
  return { temperature: t, tint: n };
}

const AVERAGE_EDGE = 128;
const DARK_SUM = 24;

/** The average 8-bit colour of RGBA pixels (a copy at most 128 pixels on its long side is read by
 * the caller), skipping nearly black pixels (sum of the three under 24); null when none count. */
export function averageColor(rgba: ArrayLike<number>): [number, number, number] | null {
  let r = 0;
  let g = 0;
  let b = 0;
  let n = 0;
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    if (rgba[i] + rgba[i + 1] + rgba[i + 2] < DARK_SUM) continue;
    r += rgba[i];
    g += rgba[i + 1];
    b += rgba[i + 2];
    n += 1;
  }
  return n === 0 ? null : [r / n, g / n, b / n];
}
export { AVERAGE_EDGE };

// ---- Colour-checker fits ----

export interface CheckerFit {
  matrix: number[];
  set_wb?: boolean;
  order?: string;
  gains?: number[];
  [field: string]: unknown;
}

/** A fit that applied white balance after the matrix, turned into the current form: entry (i, j)
 * times gain j / gain i, the order "checker_then_wb". Null when it is already current. */
export function convertLegacyFit(fit: CheckerFit): CheckerFit | null {
  if (fit.set_wb !== true || fit.order === 'checker_then_wb') return null;
  const g = fit.gains;
  if (!Array.isArray(fit.matrix) || fit.matrix.length !== 9 || !Array.isArray(g) || g.length !== 3 || !g.every((v) => finite(v) && v !== 0)) return null;
  const matrix = fit.matrix.map((v, k) => (v * g[k % 3]) / g[Math.floor(k / 3)]);
  return { ...fit, matrix, order: 'checker_then_wb' };
}
