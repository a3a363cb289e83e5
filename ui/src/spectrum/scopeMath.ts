// The scopes' arithmetic over the 8-bit display frame: the histogram and its clipping read-out,
// the waveform and parade cells, the vector scope's points, the chromaticity of a pixel, the line
// profile's sample count. Every function takes RGBA bytes and skips pixels of alpha 0.

import { PacedLatest } from '../backend/pacing';
import { BINS, histogramOf, lumaLevel, type Histogram } from '../backend/wrappers/histogram';

export const SCOPE_KINDS = [
  { id: 'histogram', label: 'Histogram', short: 'Hist', hint: 'How many pixels at each level' },
  { id: 'parade', label: 'RGB Parade', short: 'RGB', hint: "Each channel's levels across the frame" },
  { id: 'waveform', label: 'Waveform', short: 'Wave', hint: 'Brightness across the frame' },
  { id: 'vector', label: 'Vector', short: 'Vec', hint: 'Hue and saturation, as a wheel' },
  { id: 'chroma', label: 'Chromaticity', short: 'CIE', hint: 'Where the colors sit against everything a display can show' },
  { id: 'harmony', label: 'Harmony', short: 'Harm', hint: "The harmony family's spokes against the photograph's own hues" },
  { id: 'profile', label: 'Line Profile', short: 'Line', hint: 'Brightness along a path you draw on the photograph' },
] as const;
export type ScopeKind = (typeof SCOPE_KINDS)[number]['id'];

export const SAMPLE_WIDTH = 512;
/** The line profile reads a larger copy: at most this wide. */
export const PROFILE_WIDTH = 4096;
export const VECTOR_POINTS = 60000;
export const CHROMA_POINTS = 40000;

/** The scopes read at most one frame per this many ms: counting every frame of a drag would
 * hold up the page's work on the drag itself. */
export const SCOPE_FRAME_MS = 100;

/** The pacing of the scope's frames: one read at a time, at least `SCOPE_FRAME_MS` apart, only
 * the newest frame waiting, so the last frame of a drag is read once the drag stops. */
export const scopeFrames = <F>(read: (frame: F) => Promise<unknown>, now: () => number = () => performance.now()) => new PacedLatest(read, SCOPE_FRAME_MS, now);

export { BINS, histogramOf, lumaLevel, type Histogram };

/** The shares of counted pixels at pure black and pure white (the most of the three channels). */
export function clipping(h: Histogram): { black: number; white: number } {
  if (h.n === 0) return { black: 0, white: 0 };
  return { black: Math.max(h.r[0], h.g[0], h.b[0]) / h.n, white: Math.max(h.r[255], h.g[255], h.b[255]) / h.n };
}

/** A clipping share as shown: "0%", two decimals below 1%, else one. */
export const clipText = (share: number): string => {
  const p = share * 100;
  return p === 0 ? '0%' : `${p.toFixed(p < 1 ? 2 : 1)}%`;
};

const pct2 = (share: number) => `${(share * 100).toFixed(2)}%`;

/** The clipping read-out's hint. */
export function clipHint(black: number, white: number): string {
  const low = 0.001;
  const [b, w] = [pct2(black), pct2(white)];
  if (black <= low && white <= low) {
    return black === 0 && white === 0 ? 'Clipping: none at all. Every tone still holds detail at both ends of the scale.' : `Clipping: ${b} at black, ${w} at white. Too little to chase: deep shadow and speculars land there.`;
  }
  if (black > low && white > low) return `${b} crushed to pure black and ${w} blown to pure white: detail is gone at both ends. Lift Blacks, pull Whites.`;
  if (black > low) {
    if (black > 0.02) return `${b} of the frame is crushed to pure black, with no shadow detail left to recover. Lift Blacks or Shadows.`;
    if (black > 0.005) return `${b} is crushed to pure black. Fine if that is a true shadow; lift Blacks if it should hold detail.`;
    return `${b} sits at pure black. That is a normal amount: deep shadow, and nothing worth recovering.`;
  }
  if (white > 0.02) return `${w} of the frame is blown to pure white, with no highlight detail left to recover. Pull Whites or Highlights.`;
  if (white > 0.005) return `${w} is blown to pure white. Fine if that is the sky or a light; pull Highlights if it should hold detail.`;
  return `${w} sits at pure white. That is a normal amount: speculars and light sources, which belong there.`;
}

/** A bin's drawn height, 0..1: log(1 + c) / log(1 + peak). */
export const binHeight = (count: number, peak: number): number => (peak > 0 ? Math.log1p(count) / Math.log1p(peak) : 0);

export type WaveChannel = 'r' | 'g' | 'b' | 'l';

/** Waveform cells: `columns` x 256 counts of a channel's level by column, and the peak. */
export function waveCells(data: ArrayLike<number>, width: number, columns: number, channel: WaveChannel): { cells: Uint32Array; peak: number } {
  const cells = new Uint32Array(columns * BINS);
  let peak = 0;
  const pixels = Math.floor(data.length / 4);
  for (let p = 0; p < pixels; p += 1) {
    const i = p * 4;
    if (data[i + 3] === 0) continue;
    const level = channel === 'l' ? lumaLevel(data[i], data[i + 1], data[i + 2]) : data[i + (channel === 'r' ? 0 : channel === 'g' ? 1 : 2)];
    const column = Math.min(columns - 1, Math.floor(((p % width) / width) * columns));
    const at = column * BINS + level;
    cells[at] += 1;
    if (cells[at] > peak) peak = cells[at];
  }
  return { cells, peak };
}

/** A waveform cell's alpha. */
export const cellAlpha = (count: number, peak: number): number => (count === 0 ? 0 : Math.min(255, Math.round(binHeight(count, peak) * 340)));

/** The vector scope's points, as offsets in units of the radius, from at most `limit` pixels. */
export function vectorPoints(data: ArrayLike<number>, limit = VECTOR_POINTS): Float32Array {
  const pixels = Math.floor(data.length / 4);
  const step = Math.max(1, Math.ceil(pixels / limit));
  const out: number[] = [];
  for (let p = 0; p < pixels; p += step) {
    const i = p * 4;
    if (data[i + 3] === 0) continue;
    const l = 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
    out.push((data[i + 2] - l) / 224, -(data[i] - l) / 224);
  }
  return Float32Array.from(out);
}

const decode = (v: number) => {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};

/** The CIE 1931 xy of an 8-bit sRGB colour, or null when it is too dark to place. */
export function chromaticity(r: number, g: number, b: number): [number, number] | null {
  const [lr, lg, lb] = [decode(r), decode(g), decode(b)];
  const X = 0.4124 * lr + 0.3576 * lg + 0.1805 * lb;
  const Y = 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
  const Z = 0.0193 * lr + 0.1192 * lg + 0.9505 * lb;
  const s = X + Y + Z;
  return s < 1e-4 ? null : [X / s, Y / s];
}

/** How many samples a line profile takes along a path of this length in frame pixels. */
export const profileSampleCount = (lengthPx: number): number => Math.min(4000, Math.max(400, Math.round(lengthPx) + 1));

export interface ProfileSample {
  r: number;
  g: number;
  b: number;
  l: number;
}

/** The line profile along a path of frame fractions over RGBA pixels: evenly spaced by arc
 * length (x scaled by the frame's aspect), 2 ceil(R) + 1 bilinear taps across the path at each
 * sample (R in pixels of these pixels), taps off the frame or with alpha under 128 skipped; a
 * sample with no tap is a gap (null). Values 0..1. */
export function lineProfile(data: ArrayLike<number>, width: number, height: number, points: ReadonlyArray<{ x: number; y: number }>, radius: number, frameLengthPx?: number): Array<ProfileSample | null> {
  if (points.length < 2 || width < 1 || height < 1) return [];
  const px = points.map((p) => ({ x: p.x * width, y: p.y * height }));
  const lengths = [0];
  for (let i = 1; i < px.length; i += 1) lengths.push(lengths[i - 1] + Math.hypot(px[i].x - px[i - 1].x, px[i].y - px[i - 1].y));
  const total = lengths[lengths.length - 1];
  const n = profileSampleCount(frameLengthPx ?? total);
  const taps = 2 * Math.ceil(Math.max(0, radius)) + 1;
  const at = (x: number, y: number, k: number): number | null => {
    if (x < 0 || y < 0 || x > width - 1 || y > height - 1) return null;
    const x0 = Math.floor(x);
    const y0 = Math.floor(y);
    const x1 = Math.min(width - 1, x0 + 1);
    const y1 = Math.min(height - 1, y0 + 1);
    const fx = x - x0;
    const fy = y - y0;
    const v = (xx: number, yy: number) => data[(yy * width + xx) * 4 + k];
    return (v(x0, y0) * (1 - fx) + v(x1, y0) * fx) * (1 - fy) + (v(x0, y1) * (1 - fx) + v(x1, y1) * fx) * fy;
  };
  const out: Array<ProfileSample | null> = [];
  let seg = 0;
  for (let i = 0; i < n; i += 1) {
    const d = total === 0 ? 0 : (total * i) / (n - 1);
    while (seg < px.length - 2 && lengths[seg + 1] < d) seg += 1;
    const span = Math.max(1e-9, lengths[seg + 1] - lengths[seg]);
    const t = Math.min(1, Math.max(0, (d - lengths[seg]) / span));
    const a = px[seg];
    const b = px[seg + 1];
    const cx = a.x + (b.x - a.x) * t;
    const cy = a.y + (b.y - a.y) * t;
    const len = Math.hypot(b.x - a.x, b.y - a.y) || 1;
    const [nx, ny] = [-(b.y - a.y) / len, (b.x - a.x) / len];
    const sum = [0, 0, 0];
    let count = 0;
    for (let k = 0; k < taps; k += 1) {
      const off = taps === 1 ? 0 : -radius + (2 * radius * k) / (taps - 1);
      const [x, y] = [cx + nx * off, cy + ny * off];
      const alpha = at(x, y, 3);
      if (alpha === null || alpha < 128) continue;
      sum[0] += at(x, y, 0)!;
      sum[1] += at(x, y, 1)!;
      sum[2] += at(x, y, 2)!;
      count += 1;
    }
    if (count === 0) {
      out.push(null);
      continue;
    }
    const [r, g, bb] = sum.map((v) => v / count / 255);
    out.push({ r, g, b: bb, l: 0.2126 * r + 0.7152 * g + 0.0722 * bb });
  }
  return out;
}

// ---- Harmony ----

export const HARMONY_FAMILIES = [
  { id: 'off', label: 'Off', hint: 'No constraint', offsets: [] as number[] },
  { id: 'complementary', label: 'Comp', hint: 'The anchor and its opposite', offsets: [0, 180] },
  { id: 'split', label: 'Split', hint: 'The anchor and the two beside its opposite', offsets: [0, 150, 210] },
  { id: 'triad', label: 'Triad', hint: 'Three hues, evenly spread', offsets: [0, 120, 240] },
  { id: 'analogous', label: 'Anlg', hint: 'The anchor and its neighbors', offsets: [-30, 0, 30] },
] as const;
export const HARMONY_BINS = 72;

const wrap360 = (h: number) => ((Math.round(h) % 360) + 360) % 360;

/** The photograph's hues in 72 bins over at most `limit` pixels: a pixel adds its spread
 * (max - min) / 255 to its hue's bin, greys (spread under 8) left out; divided by the largest. */
export function harmonyHues(data: ArrayLike<number>, limit = VECTOR_POINTS): number[] {
  const bins = new Array<number>(HARMONY_BINS).fill(0);
  const pixels = Math.floor(data.length / 4);
  const step = Math.max(1, Math.ceil(pixels / limit));
  for (let p = 0; p < pixels; p += step) {
    const i = p * 4;
    if (data[i + 3] === 0) continue;
    const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const d = max - min;
    if (d < 8) continue;
    let h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
    h = (h * 60 + 360) % 360;
    bins[Math.min(HARMONY_BINS - 1, Math.floor(h / (360 / HARMONY_BINS)))] += d / 255;
  }
  const top = Math.max(...bins);
  return top > 0 ? bins.map((v) => v / top) : bins;
}

/** The family's spokes: the anchor plus each offset, wrapped to 0..360. */
export const harmonySpokes = (mode: string, anchor: number): number[] => (HARMONY_FAMILIES.find((f) => f.id === mode)?.offsets ?? []).map((o) => wrap360(anchor + o));

/** The anchor a press on the circle sets (degrees from the right, clockwise on screen), or null
 * within 0.08 of the centre (of the smaller side). */
export function anchorAt(dx: number, dy: number, size: number): number | null {
  if (Math.hypot(dx, dy) < 0.08 * size) return null;
  return wrap360((Math.atan2(dy, dx) * 180) / Math.PI);
}

/** The anchor after a key on the circle, or null for a key it does not take. */
export function anchorKey(key: string, shift: boolean, anchor: number): number | null {
  const step = shift ? 10 : 1;
  if (key === 'ArrowRight' || key === 'ArrowUp') return wrap360(anchor + step);
  if (key === 'ArrowLeft' || key === 'ArrowDown') return wrap360(anchor - step);
  if (key === 'Home') return 0;
  if (key === 'End') return 359;
  return null;
}

export function harmonyHint(mode: string, strength: number): string {
  if (mode === 'off') return 'Harmony keeps a grade\'s hues in one family. Pick a family above, then press or drag the ring to set its anchor hue';
  if (strength === 0) return 'Strength 0: the spokes show where the family sits, and the Color Wheels pull nothing. Raise it to feel the snap';
  return 'Drag a Color Wheel and its hue snaps toward the nearest spoke, as hard as Strength says. Typed values are never bent';
}

/** The read-out under the pointer (fractions of the canvas) for the parade, waveform, vector and
 * chromaticity plots; `aspect` is the canvas's width over its height. */
export function scopeHover(kind: string, fx: number, fy: number, imageWidth: number, aspect: number): string | null {
  const level = Math.round(Math.min(1, Math.max(0, 1 - fy)) * 255);
  if (kind === 'waveform') return `Luma · x ${Math.min(imageWidth - 1, Math.floor(fx * imageWidth))} of ${imageWidth} · level ${level}`;
  if (kind === 'parade') {
    const panel = Math.min(2, Math.floor(fx * 3));
    const x = fx * 3 - panel;
    return `${['Red', 'Green', 'Blue'][panel]} · x ${Math.min(imageWidth - 1, Math.floor(x * imageWidth))} of ${imageWidth} · level ${level}`;
  }
  if (kind === 'vector') {
    // Offsets from the centre in units of half the smaller side.
    const ux = aspect >= 1 ? (fx - 0.5) * 2 * aspect : (fx - 0.5) * 2;
    const uy = aspect >= 1 ? (0.5 - fy) * 2 : ((0.5 - fy) * 2) / aspect;
    const hue = Math.round(((Math.atan2(uy, ux) * 180) / Math.PI + 360) % 360);
    return `hue ${hue}° · saturation ${Math.round(Math.min(1, Math.hypot(ux, uy)) * 100)}%`;
  }
  if (kind === 'chroma') return `x ${(fx * 0.75).toFixed(3)} · y ${((1 - fy) * 0.85).toFixed(3)}`;
  return null;
}

/** The waveform's exposure lines: for +2 down to -4 stops, the display height (0 at the bottom, 1
 * at the top) of 0.18 x 2^stops, those at 1 or above left out, labelled "0 EV", "+2", "-1" ...; a
 * label within `labelHeight` (a share of the height) of the one before it is dropped. */
export function evLines(labelHeight: number): Array<{ stops: number; height: number; label: string | null }> {
  const out: Array<{ stops: number; height: number; label: string | null }> = [];
  let last: number | null = null;
  for (let r = 2; r >= -4; r -= 1) {
    const y = 0.18 * 2 ** r;
    const v = y <= 0.0031308 ? 12.92 * y : 1.055 * y ** (1 / 2.4) - 0.055;
    if (v >= 1) continue;
    let label: string | null = r === 0 ? '0 EV' : r > 0 ? `+${r}` : `${r}`;
    if (r !== 0 && last !== null && Math.abs(last - v) < labelHeight) label = null;
    if (label !== null) last = v;
    out.push({ stops: r, height: v, label });
  }
  return out;
}

// ---- Chromaticity loci ----

/** The spectral locus of the standard 2-degree observer in xy, 400 nm round to 690 nm (closed by
 * the purple line when drawn). */
export const SPECTRAL_LOCUS: ReadonlyArray<readonly [number, number]> = [
  [0.1733, 0.0048], [0.1726, 0.0048], [0.1714, 0.0051], [0.1689, 0.0069], [0.1644, 0.0109], [0.1566, 0.0177],
  [0.144, 0.0297], [0.1241, 0.0578], [0.1096, 0.0868], [0.0913, 0.1327], [0.0687, 0.2007], [0.0454, 0.295],
  [0.0235, 0.4127], [0.0082, 0.5384], [0.0039, 0.6548], [0.0139, 0.7502], [0.0389, 0.812], [0.0743, 0.8338],
  [0.1142, 0.8262], [0.1547, 0.8059], [0.2296, 0.7543], [0.3016, 0.6923], [0.3731, 0.6245], [0.4441, 0.5547],
  [0.5125, 0.4866], [0.5752, 0.4242], [0.627, 0.3725], [0.6658, 0.334], [0.6915, 0.3083], [0.719, 0.2809],
  [0.7344, 0.2656],
];

/** A black body's chromaticity at temperature T (1667 to 25000 K), by the published cubic fit of
 * the Planckian locus in xy. */
export function planckianXy(t: number): [number, number] {
  const k = Math.min(25000, Math.max(1667, t));
  const x = k <= 4000 ? -0.2661239e9 / k ** 3 - 0.2343589e6 / k ** 2 + 0.8776956e3 / k + 0.17991 : -3.0258469e9 / k ** 3 + 2.1070379e6 / k ** 2 + 0.2226347e3 / k + 0.24039;
  const y =
    k <= 2222
      ? -1.1063814 * x ** 3 - 1.3481102 * x ** 2 + 2.18555832 * x - 0.20219683
      : k <= 4000
        ? -0.9549476 * x ** 3 - 1.37418593 * x ** 2 + 2.09137015 * x - 0.16748867
        : 3.081758 * x ** 3 - 5.8733867 * x ** 2 + 3.75112997 * x - 0.37001483;
  return [x, y];
}

/** The Planckian locus as drawn: 1667 K to 12000 K in steps of 166 K, ending on 12000 K. */
export const PLANCKIAN_LOCUS: ReadonlyArray<readonly [number, number]> = (() => {
  const out: Array<[number, number]> = [];
  for (let t = 1667; t < 12000; t += 166) out.push(planckianXy(t));
  out.push(planckianXy(12000));
  return out;
})();

// ---- The histogram's ink face ----

export type HistChannel = 'rgb' | 'r' | 'g' | 'b' | 'luma';

/** The channel chips' labels, on the light face and on the ink face. */
export const channelLabel = (c: HistChannel, ink: boolean): string =>
  ({ rgb: ink ? 'CMY' : 'RGB', r: ink ? 'C' : 'R', g: ink ? 'M' : 'G', b: ink ? 'Y' : 'B', luma: 'LUM' })[c];

/** Whether the histogram's axis runs reversed (0% ink at the left): on the ink face, but never for
 * luma. */
export const inkReversed = (c: HistChannel, ink: boolean) => ink && c !== 'luma';

/** The level under a share fx of the histogram's width. */
export const histLevelAt = (fx: number, c: HistChannel, ink: boolean) => {
  const at = Math.min(255, Math.max(0, Math.round(Math.min(1, Math.max(0, fx)) * 255)));
  return inkReversed(c, ink) ? 255 - at : at;
};

/** The histogram's read-out under the pointer at a level: shares of all the frame's pixels,
 * inside the selection or not. */
export function histogramHoverText(h: Histogram, level: number, c: HistChannel, ink: boolean): string {
  const arrays = { r: h.r, g: h.g, b: h.b, luma: h.l };
  const share = (a: Uint32Array) => `${((a[level] / Math.max(1, h.total)) * 100).toFixed(2)}%`;
  const head = inkReversed(c, ink) ? `ink ${Math.round((1 - level / 255) * 100)}%` : `level ${level}`;
  if (c === 'rgb') return ink ? `${head} · C ${share(h.r)} · M ${share(h.g)} · Y ${share(h.b)}` : `${head} · R ${share(h.r)} · G ${share(h.g)} · B ${share(h.b)}`;
  return `${head} · ${channelLabel(c, ink)} ${share(arrays[c])} (${arrays[c][level]} px)`;
}

// ---- Selection only ----

/** The frame's pixels with those outside the selection made transparent (alpha 0), which every
 * scope skips: a pixel is inside when the selection's plane (fw x fh values over the frame: the
 * page's field, or a rendered mask's red bytes over 255) reads at least 0.5 at its scaled
 * position. */
export function selectedPixels(data: Uint8ClampedArray, w: number, h: number, field: ArrayLike<number>, fw: number, fh = fw): Uint8ClampedArray {
  const out = new Uint8ClampedArray(data);
  if (!(w > 0 && h > 0 && fw > 0 && fh > 0) || field.length < fw * fh) return out;
  for (let y = 0; y < h; y += 1) {
    const fy = Math.min(fh - 1, Math.floor(((y + 0.5) / h) * fh));
    for (let x = 0; x < w; x += 1) {
      const fx = Math.min(fw - 1, Math.floor(((x + 0.5) / w) * fw));
      if (!(field[fy * fw + fx] >= 0.5)) out[(y * w + x) * 4 + 3] = 0;
    }
  }
  return out;
}

/** A rendered mask picture's plane for the selection: each pixel's red byte over 255. */
export function maskRedPlane(rgba: ArrayLike<number>, w: number, h: number): Float32Array {
  const out = new Float32Array(Math.max(0, w * h));
  for (let i = 0; i < out.length; i += 1) out[i] = (rgba[i * 4] & 255) / 255;
  return out;
}
