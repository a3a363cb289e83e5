// The arithmetic of the measuring faces: the levels handles and their histogram, the eleven zones
// of the zone system, the white balance read from a frame, the black-and-white mixer's total, the
// print's toner rule and the tone equaliser's press on a picked brightness.
import { averageColor, srgbToLinear, wbFromNeutral } from '../graph/colorMath';
import type { CurvePoint } from '../graph/curves';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round = (v: number, places: number) => Number(v.toFixed(places));

// ---- Levels ----

export interface LevelsValues {
  black: number;
  white: number;
  gamma: number;
  black_soft: number;
  white_soft: number;
}

export type LevelsHandle = keyof LevelsValues;

/** The closest the black and white handles come to one another. */
export const LEVELS_GAP = 0.02;
/** The farthest a soft handle reaches from its end, as a share of the span. */
export const SOFT_REACH = 0.25;
export const LEVELS_BINS = 64;
export const LEVELS_EDGE = 160;
export const WEIGHT_SAMPLES = 97;

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function levelsOf(params: Readonly<Record<string, number>> | undefined): LevelsValues {
  return {
    black: num(params?.black, 0),
    white: num(params?.white, 1),
    gamma: num(params?.gamma, 1),
    black_soft: num(params?.black_soft, 0),
    white_soft: num(params?.white_soft, 0),
  };
}

/** Where each handle sits on the 0..1 axis. */
export function levelsHandles(v: LevelsValues): Record<LevelsHandle, number> {
  const span = v.white - v.black;
  const b = clamp(0.5 ** clamp(v.gamma, 0.25, 4), 0.02, 0.98);
  return {
    black: v.black,
    white: v.white,
    gamma: v.black + span * b,
    black_soft: v.black + span * SOFT_REACH * clamp(v.black_soft / 100, 0, 1),
    white_soft: v.white - span * SOFT_REACH * clamp(v.white_soft / 100, 0, 1),
  };
}

/** The value a handle dragged to axis position x writes (black stays 0.02 under white, white
 * 0.02 over black, gamma from the handle's share of the span, the soft ends in whole percent). */
export function levelsDrag(handle: LevelsHandle, x: number, v: LevelsValues): number {
  const span = Math.max(LEVELS_GAP, v.white - v.black);
  switch (handle) {
    case 'black':
      return round(clamp(x, 0, v.white - LEVELS_GAP), 4);
    case 'white':
      return round(clamp(x, v.black + LEVELS_GAP, 1), 4);
    case 'gamma': {
      const b = clamp((x - v.black) / span, 0.02, 0.98);
      return round(clamp(Math.log(b) / Math.log(0.5), 0.25, 4), 3);
    }
    case 'black_soft':
      return Math.round((clamp((x - v.black) / span, 0, SOFT_REACH) / SOFT_REACH) * 100);
    case 'white_soft':
      return Math.round((clamp((v.white - x) / span, 0, SOFT_REACH) / SOFT_REACH) * 100);
  }
}

/** The handle nearest a press (the soft ones only when nearer than their end), or null beyond
 * `reach` of them all. */
export function levelsHit(x: number, v: LevelsValues, reach: number): LevelsHandle | null {
  const at = levelsHandles(v);
  let best: LevelsHandle | null = null;
  let bestD = reach;
  for (const h of ['black', 'white', 'gamma', 'black_soft', 'white_soft'] as const) {
    const d = Math.abs(at[h] - x);
    if (d < bestD || (d === bestD && best === null)) {
      best = h;
      bestD = d;
    }
  }
  return best;
}

/** The levels' weight at an input value, as the levels operation maps it: the straight rise from
 * black to white, each soft end a knee (u + k)^2 / 4k over k either side of its end (k the soft
 * handle's share of the span, up to a quarter), then bent by gamma (at least 0.1); clipped to 0..1
 * for drawing. */
export function levelsWeight(x: number, v: LevelsValues): number {
  const span = Math.max(1e-6, v.white - v.black);
  const bs = SOFT_REACH * clamp(v.black_soft / 100, 0, 1);
  const ws = SOFT_REACH * clamp(v.white_soft / 100, 0, 1);
  const knee = (u: number, k: number) => (k <= 0 || u >= k ? u : u <= -k ? 0 : ((u + k) * (u + k)) / (4 * k));
  let t = (x - v.black) / span;
  if (bs > 0 && t < bs) t = knee(t, bs);
  if (ws > 0) t = 1 - knee(1 - t, ws) + Math.max(t - 1, 0);
  return clamp(t, 0, 1) ** (1 / Math.max(0.1, v.gamma));
}

export const weightSamples = (v: LevelsValues): Array<[number, number]> =>
  Array.from({ length: WEIGHT_SAMPLES }, (_, i) => {
    const x = i / (WEIGHT_SAMPLES - 1);
    return [x, levelsWeight(x, v)];
  });

// ---- Levels as a band (the luminance mask) ----

/** A band of tones: full weight from low to high, easing to none over `feather` beyond each end;
 * `invert` takes the tones outside instead. */
export interface LevelsBand {
  low: number;
  high: number;
  feather: number;
  invert: boolean;
}

/** The band's parameters under a node's own names, with their defaults. */
export function levelsBandOf(params: Readonly<Record<string, number>> | undefined, keys: LevelsBandKeys = LUMINANCE_BAND_KEYS): LevelsBand {
  return {
    low: clamp(num(params?.[keys.low], 0), 0, 1),
    high: clamp(num(params?.[keys.high], 1), 0, 1),
    feather: clamp(num(params?.[keys.feather], 0.1), 0, 1),
    invert: num(params?.[keys.invert], 0) >= 0.5,
  };
}

export interface LevelsBandKeys {
  low: string;
  high: string;
  feather: string;
  invert: string;
}

export const LUMINANCE_BAND_KEYS: LevelsBandKeys = { low: 'low', high: 'high', feather: 'feather', invert: 'invert' };

const smoothBetween = (e0: number, e1: number, x: number) => {
  if (e0 >= e1) return x < e0 ? 0 : 1;
  const t = clamp((x - e0) / (e1 - e0), 0, 1);
  return t * t * (3 - 2 * t);
};

/** The band's weight at a tone, as the mask renders it. */
export function bandLevelsWeight(y: number, b: LevelsBand): number {
  const f = Math.max(b.feather, 1e-6);
  const m = smoothBetween(b.low - f, b.low, y) * (1 - smoothBetween(b.high, b.high + f, y));
  return b.invert ? 1 - m : m;
}

/** Where the band's handles sit on the 0..1 axis: black and white at its ends, the soft ones a
 * feather beyond them. */
export function bandHandles(b: LevelsBand): Record<'black' | 'white' | 'black_soft' | 'white_soft', number> {
  return { black: b.low, white: b.high, black_soft: clamp(b.low - b.feather, 0, 1), white_soft: clamp(b.high + b.feather, 0, 1) };
}

/** What a band handle dragged to x writes: black and white move freely over the axis, either soft
 * handle sets the one feather, its distance beyond its end. */
export function bandDrag(handle: 'black' | 'white' | 'black_soft' | 'white_soft', x: number, b: LevelsBand): Partial<Pick<LevelsBand, 'low' | 'high' | 'feather'>> {
  const at = round(clamp(x, 0, 1), 4);
  if (handle === 'black') return { low: at };
  if (handle === 'white') return { high: at };
  return { feather: round(clamp(handle === 'black_soft' ? b.low - at : at - b.high, 0, 1), 4) };
}

/** The band handle nearest a press within `reach`; the soft ones only where they stand apart from
 * their ends. */
export function bandHit(x: number, b: LevelsBand, reach: number): 'black' | 'white' | 'black_soft' | 'white_soft' | null {
  const at = bandHandles(b);
  let best: 'black' | 'white' | 'black_soft' | 'white_soft' | null = null;
  let bestD = reach;
  for (const h of ['black', 'white', 'black_soft', 'white_soft'] as const) {
    const d = Math.abs(at[h] - x);
    if (d < bestD) {
      best = h;
      bestD = d;
    }
  }
  return best;
}

export const bandWeightSamples = (b: LevelsBand): Array<[number, number]> =>
  Array.from({ length: WEIGHT_SAMPLES }, (_, i) => {
    const x = i / (WEIGHT_SAMPLES - 1);
    return [x, bandLevelsWeight(x, b)];
  });

const REC709 = [0.2126, 0.7152, 0.0722] as const;

/** 64 bins of the Rec.709 luminance of 8-bit RGBA pixels (of the encoded values, or of the decoded
 * ones), normalised to the tallest bin. */
export function levelsHistogram(rgba: ArrayLike<number>, decoded = false): number[] {
  const bins = new Array<number>(LEVELS_BINS).fill(0);
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    const c = decoded ? [srgbToLinear(rgba[i]), srgbToLinear(rgba[i + 1]), srgbToLinear(rgba[i + 2])] : [rgba[i] / 255, rgba[i + 1] / 255, rgba[i + 2] / 255];
    const y = REC709[0] * c[0] + REC709[1] * c[1] + REC709[2] * c[2];
    bins[clamp(Math.floor(y * LEVELS_BINS), 0, LEVELS_BINS - 1)] += 1;
  }
  const top = Math.max(...bins);
  return top > 0 ? bins.map((b) => b / top) : bins;
}

// ---- Zones ----

/** The display value of Zone V: middle grey, sRGB-encoded. */
export const ZONE_V = 0.4613561;
export const ZONE_NAMES: readonly string[] = ['0', 'I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII', 'IX', 'X'];
export const ZONE_EDGE = 128;
export const ZONE_BAR_PX = 22;

/** A zone's display value. */
export const zoneValue = (z: number): number => (z <= 5 ? (ZONE_V * z) / 5 : ZONE_V + ((1 - ZONE_V) * (z - 5)) / 5);

/** The zone a display value falls in, 0 to 10. */
export function zoneOf(v: number): number {
  const d = clamp(Number.isFinite(v) ? v : 0, 0, 1);
  return d <= ZONE_V ? Math.round((d / ZONE_V) * 5) : Math.min(10, 5 + Math.round(((d - ZONE_V) / (1 - ZONE_V)) * 5));
}

/** The encoded Rec.709 luminance of an 8-bit pixel: the display value the zones read. */
export function displayLuma(r: number, g: number, b: number): number {
  const y = REC709[0] * srgbToLinear(r) + REC709[1] * srgbToLinear(g) + REC709[2] * srgbToLinear(b);
  return y <= 0.0031308 ? 12.92 * y : 1.055 * y ** (1 / 2.4) - 0.055;
}

/** The share of pixels in each of the eleven zones. */
export function zoneHistogram(rgba: ArrayLike<number>): number[] {
  const bins = new Array<number>(11).fill(0);
  let n = 0;
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    bins[zoneOf(displayLuma(rgba[i], rgba[i + 1], rgba[i + 2]))] += 1;
    n += 1;
  }
  return n === 0 ? bins : bins.map((b) => b / n);
}

/** The grey of a zone's ruler button. */
export function zoneGrey(z: number): string {
  const v = Math.round(zoneValue(z) * 255);
  return `rgb(${v}, ${v}, ${v})`;
}

// ---- White balance ----

export type AutoBalance = { temperature: number; tint: number } | { refusal: string };

/** Temperature and tint that take the mean colour of a frame (8-bit RGBA of a copy at most 128
 * pixels on its long side, nearly black pixels skipped) to neutral, from the current ones. */
export function autoWhiteBalance(rgba: ArrayLike<number>, temperature: number, tint: number): AutoBalance {
  const mean = averageColor(rgba);
  if (mean === null) return { refusal: 'Auto white balance could not read the frame' };
  const solved = wbFromNeutral([srgbToLinear(mean[0]), srgbToLinear(mean[1]), srgbToLinear(mean[2])], temperature, tint);
  if (solved.temperature === Math.round(temperature) && solved.tint === Math.round(tint)) return { refusal: 'Auto white balance found nothing to balance' };
  return solved;
}

export const signed = (n: number): string => `${n < 0 ? '-' : '+'}${Math.abs(n)}`;

// ---- Black and white, print ----

/** The mixer's total and its note. */
export function mixerTotal(red: number, green: number, blue: number): { text: string; note: string } {
  const total = Math.round(red + green + blue);
  return {
    text: `${total}%`,
    note: total === 100 ? 'Weights total 100%: brightness matches the original' : 'Weights total away from 100% brighten or darken the conversion',
  };
}

/** The values a toner choice writes: a toner chosen while toning is 0 brings toning to 50. */
export function tonerChoice(toner: string, toning: number): { text: { toner: string }; values?: { toning: number } } {
  return toner !== '' && !(toning > 0) ? { text: { toner }, values: { toning: 50 } } : { text: { toner } };
}

// ---- Tone equaliser picks ----

/** How near (a share of the axis span) a picked brightness must be to a point to move it. */
export const PICK_HIT_SHARE = 0.01;
export const EQ_PICK_PX_PER_EV = 80;

/** A press of a curve picker at x: the index of the point within 1% of the span (measured around
 * the circle on a periodic axis), or a new point inserted at the curve's value there. */
export function pressCurve(points: readonly CurvePoint[], x: number, span: number, valueAt: (x: number) => number, period?: number): { points: CurvePoint[]; index: number; inserted: boolean } {
  let index = -1;
  let best = PICK_HIT_SHARE * span;
  points.forEach((p, i) => {
    const raw = Math.abs(p.x - x);
    const d = period ? Math.min(raw % period, period - (raw % period)) : raw;
    if (d <= best) {
      best = d;
      index = i;
    }
  });
  if (index >= 0) return { points: points.map((p) => ({ ...p })), index, inserted: false };
  const added = [...points.map((p) => ({ ...p })), { x: round(x, 4), y: round(valueAt(x), 4) }].sort((a, b) => a.x - b.x);
  return { points: added, index: added.findIndex((p) => p.x === round(x, 4)), inserted: true };
}

/** The point's value after a vertical drag: its value at the press plus the travel up, in units
 * of `pxPerUnit`, clamped to the range. */
export const dragValue = (start: number, pressY: number, y: number, pxPerUnit: number, range: readonly [number, number]): number =>
  round(clamp(start + (pressY - y) / pxPerUnit, range[0], range[1]), 4);
