// Pixel histograms: the counts of each 8-bit level per channel and of Rec. 709 luma, read by the
// scopes and by the chroma histogram the back end's picture answers feed.

/** Levels of an 8-bit channel. */
export const BINS = 256;

export const lumaLevel = (r: number, g: number, b: number) => Math.min(255, Math.round(0.2126 * r + 0.7152 * g + 0.0722 * b));

export interface Histogram {
  r: Uint32Array;
  g: Uint32Array;
  b: Uint32Array;
  l: Uint32Array;
  /** The pixels counted. */
  n: number;
  /** The pixels visited, inside the selection or not. */
  total: number;
}

/** Counts of each 8-bit level per channel and of Rec. 709 luma, over every `step`-th pixel. */
export function histogramOf(data: ArrayLike<number>, step = 1): Histogram {
  const h: Histogram = { r: new Uint32Array(BINS), g: new Uint32Array(BINS), b: new Uint32Array(BINS), l: new Uint32Array(BINS), n: 0, total: 0 };
  for (let i = 0; i + 3 < data.length; i += 4 * step) {
    h.total++;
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
