// The chroma histogram measured in the page (the demonstration answer of "chroma_histogram"):
// 500 bins over OkLCh chroma 0..0.5 of a small copy of the photograph's picture.
import { histogramOf } from './histogram';
import { PixelReader, type PicturePixels } from './pixelReader';

export const CHROMA_BINS = 500;
/** Bins per unit of chroma (each bin 0.001 wide); the last bin also takes everything above. */
const BINS_PER_CHROMA = 1000;
/** The longer side of the picture copy that is measured. */
export const CHROMA_PICTURE_EDGE = 256;
/** Blur radius as a share of the shorter side at smoothing 100. */
const BLUR_SHARE = 0.02;
export const DEFAULT_SMOOTHING = 50;

const SRGB_TO_LINEAR = Float32Array.from({ length: 256 }, (_, i) => {
  const v = i / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
});

/** OkLCh chroma of a linear sRGB colour. */
export function oklchChroma(r: number, g: number, b: number): number {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const a = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const bb = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  return Math.hypot(a, bb);
}

/** A separable box blur of one plane (the window shrinks at the edges). */
function boxBlur(plane: Float32Array, width: number, height: number, radius: number): Float32Array {
  const pass = (src: Float32Array, len: number, lines: number, at: (line: number, i: number) => number) => {
    const out = new Float32Array(src.length);
    for (let line = 0; line < lines; line += 1) {
      let sum = 0;
      let count = 0;
      let lo = 0;
      let hi = -1;
      for (let i = 0; i < len; i += 1) {
        const wantHi = Math.min(len - 1, i + radius);
        const wantLo = Math.max(0, i - radius);
        while (hi < wantHi) {
          hi += 1;
          sum += src[at(line, hi)];
          count += 1;
        }
        while (lo < wantLo) {
          sum -= src[at(line, lo)];
          count -= 1;
          lo += 1;
        }
        out[at(line, i)] = sum / count;
      }
    }
    return out;
  };
  const rows = pass(plane, width, height, (row, i) => row * width + i);
  return pass(rows, height, width, (col, i) => i * width + col);
}

/** The histogram of 8-bit RGBA pixels: each pixel counts with the smaller of its own chroma and
 * its chroma after a box blur of 2 % of the shorter side times smoothing / 100; fractions. */
export function chromaHistogramOf(rgba: Uint8ClampedArray | Uint8Array, width: number, height: number, smoothing = DEFAULT_SMOOTHING): number[] {
  const bins = new Array<number>(CHROMA_BINS).fill(0);
  const count = width * height;
  if (count <= 0 || rgba.length < count * 4) return [];
  const planes = [0, 1, 2].map((c) => {
    const plane = new Float32Array(count);
    for (let i = 0; i < count; i += 1) plane[i] = SRGB_TO_LINEAR[rgba[i * 4 + c]];
    return plane;
  });
  const radius = Math.round(BLUR_SHARE * Math.min(width, height) * (Math.max(0, smoothing) / 100));
  const blurred = radius > 0 ? planes.map((p) => boxBlur(p, width, height, radius)) : planes;
  for (let i = 0; i < count; i += 1) {
    const own = oklchChroma(planes[0][i], planes[1][i], planes[2][i]);
    const soft = radius > 0 ? oklchChroma(blurred[0][i], blurred[1][i], blurred[2][i]) : own;
    const chroma = Math.min(own, soft);
    bins[Math.min(CHROMA_BINS - 1, Math.floor(chroma * BINS_PER_CHROMA))] += 1;
  }
  return bins.map((n) => n / count);
}

let pixelReader: PixelReader | null = null;

/** The pixels of a picture address, scaled to at most `edge` pixels on its longer side, with their
 * level histogram over every `histogram`-th pixel when that is above 0 (and with `histogramOnly`,
 * that histogram without the pixels). Read by the pixel worker when it can be made (the read-back
 * of a frame and its count cost the page several milliseconds a frame during a drag), else on the
 * page. */
export function picturePixels(address: string, edge = CHROMA_PICTURE_EDGE, histogram = 0, histogramOnly = false): Promise<PicturePixels> {
  pixelReader ??= new PixelReader(picturePixelsHere);
  return pixelReader.read(address, edge, histogram, histogramOnly);
}

/** The pixels of a picture address read on the calling thread (the page or the pixel worker). */
export async function picturePixelsHere(address: string, edge = CHROMA_PICTURE_EDGE, histogram = 0, histogramOnly = false): Promise<PicturePixels> {
  const bitmap = await createImageBitmap(await (await fetch(address)).blob());
  const scale = Math.min(1, edge / Math.max(bitmap.width, bitmap.height));
  const width = Math.max(1, Math.round(bitmap.width * scale));
  const height = Math.max(1, Math.round(bitmap.height * scale));
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2D drawing context');
  context.drawImage(bitmap, 0, 0, width, height);
  bitmap.close();
  const data = context.getImageData(0, 0, width, height).data;
  if (histogram <= 0) return { data, width, height };
  return { data: histogramOnly ? new Uint8ClampedArray(0) : data, width, height, histogram: { step: histogram, counts: histogramOf(data, histogram) } };
}
