// The scopes' arithmetic over the 8-bit display frame: the histogram and its clipping read-out,
// the waveform and parade cells, the vector scope's points, the chromaticity of a pixel, the line
// profile's sample count. Every function takes RGBA bytes and skips pixels of alpha 0.

export const SCOPE_KINDS = [
  { id: 'histogram', label: 'Histogram', short: 'Hist', hint: 'How many pixels at each level' },
  { id: 'parade', label: 'RGB Parade', short: 'RGB', hint: "Each channel's levels across the frame" },
  { id: 'waveform', label: 'Waveform', short: 'Wave', hint: 'Brightness across the frame' },
  { id: 'vector', label: 'Vector', short: 'Vec', hint: 'Hue and saturation, as a wheel' },
  { id: 'chroma', label: 'Chromaticity', short: 'CIE', hint: 'Where the colors sit against everything a display can show' },
] as const;
export type ScopeKind = (typeof SCOPE_KINDS)[number]['id'];

export const SAMPLE_WIDTH = 512;
export const VECTOR_POINTS = 60000;
export const CHROMA_POINTS = 40000;
const BINS = 256;

export const lumaLevel = (r: number, g: number, b: number) => Math.min(255, Math.round(0.2126 * r + 0.7152 * g + 0.0722 * b));

export interface Histogram {
  r: Uint32Array;
  g: Uint32Array;
  b: Uint32Array;
  l: Uint32Array;
  /** The pixels counted. */
  n: number;
}

/** Counts of each 8-bit level per channel and of Rec. 709 luma, over every `step`-th pixel. */
export function histogramOf(data: ArrayLike<number>, step = 1): Histogram {
  const h: Histogram = { r: new Uint32Array(BINS), g: new Uint32Array(BINS), b: new Uint32Array(BINS), l: new Uint32Array(BINS), n: 0 };
  for (let i = 0; i + 3 < data.length; i += 4 * step) {
    if (data[i + 3] === 0) continue;
    const r = data[i];
    const g = data[i + 1];
    const b = data[i + 2];
    h.r[r]++;
    h.g[g]++;
    h.b[b]++;
    h.l[lumaLevel(r, g, b)]++;
    h.n++;
  }
  return h;
}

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
