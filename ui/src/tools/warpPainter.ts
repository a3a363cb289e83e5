// The warp preview's painter: the picture at rest read once per picture and size (decoded and
// scaled off the page's thread, so no frame of a drag waits on a decode), and each edit bent into
// it and put on the canvas in one pass.
import { rasterWarp, warpLattice } from './warpRaster';

/** The preview's canvas never holds more pixels than this (a larger shown size is scaled up by
 * the page), so a frame's raster stays a few milliseconds whatever the screen. */
export const PREVIEW_MAX_PIXELS = 1_000_000;

/** The preview canvas's size in device pixels for a shown size: the shown size times the pixel
 * ratio, never more than the picture's own pixels nor PREVIEW_MAX_PIXELS, the aspect kept. */
export function previewSize(shownW: number, shownH: number, dpr: number, naturalW: number, naturalH: number): { w: number; h: number } {
  let w = Math.min(naturalW, shownW * dpr);
  let h = Math.min(naturalH, shownH * dpr);
  const over = Math.sqrt((w * h) / PREVIEW_MAX_PIXELS);
  if (over > 1) (w /= over), (h /= over);
  return { w: Math.max(1, Math.round(w)), h: Math.max(1, Math.round(h)) };
}

/** The picture as the preview reads it: its address and its own size. */
export interface PreviewPicture {
  src: string;
  w: number;
  h: number;
}

export interface PainterParts {
  /** The picture at `src` scaled to w x h, RGBA. */
  read: (src: string, w: number, h: number) => Promise<Uint8ClampedArray>;
  /** Shows a bent picture of w x h. */
  put: (out: Uint8ClampedArray, w: number, h: number) => void;
}

/** The picture's file fetched again and decoded as a bitmap scaled to w x h (both off the page's
 * thread), then read back. */
export async function readScaled(src: string, w: number, h: number): Promise<Uint8ClampedArray> {
  const bitmap = await createImageBitmap(await (await fetch(src)).blob(), { resizeWidth: w, resizeHeight: h, resizeQuality: 'medium' });
  try {
    const g = new OffscreenCanvas(w, h).getContext('2d', { willReadFrequently: true });
    if (!g) throw new Error('no 2D drawing context');
    g.drawImage(bitmap, 0, 0);
    return g.getImageData(0, 0, w, h).data;
  } finally {
    bitmap.close();
  }
}

/** Puts bent pictures on a canvas, sized to them. */
export const canvasPut =
  (canvas: () => HTMLCanvasElement | null) =>
  (out: Uint8ClampedArray, w: number, h: number): void => {
    const c = canvas();
    if (!c) return;
    if (c.width !== w || c.height !== h) (c.width = w), (c.height = h);
    c.getContext('2d')?.putImageData(new ImageData(out as Uint8ClampedArray<ArrayBuffer>, w, h), 0, 0);
  };

export class WarpPainter {
  private readonly parts: PainterParts;
  /** The picture and size the rest is read for, and the rest once read. */
  private key = '';
  private rest: Uint8ClampedArray | null = null;
  /** Called once the rest being read is ready. */
  private then: (() => void) | null = null;
  /** The bent picture, drawn into again each frame. */
  private out: Uint8ClampedArray | null = null;
  private stopped = false;

  constructor(
    private readonly cells: number,
    parts: Partial<PainterParts> & Pick<PainterParts, 'put'>,
  ) {
    this.parts = { read: readScaled, ...parts };
  }

  /** Draws the picture bent by the offset field (frame fractions in, offsets out) at the preview
   * size w x h, now. While the picture at rest is still being read nothing is drawn, and `again`
   * (the last one given) runs once it is. */
  draw(pic: PreviewPicture, w: number, h: number, offset: (u: number, v: number) => [number, number], again: () => void): void {
    if (this.stopped || pic.src === '' || pic.w <= 0 || pic.h <= 0) return;
    const key = `${w}x${h}|${pic.src}`;
    if (key !== this.key) this.readRest(key, pic.src, w, h);
    if (!this.rest) {
      this.then = again;
      return;
    }
    if (!this.out || this.out.length !== w * h * 4) this.out = new Uint8ClampedArray(w * h * 4);
    rasterWarp(this.rest, this.out, w, h, warpLattice(offset, w, h, this.cells), this.cells);
    this.parts.put(this.out, w, h);
  }

  stop(): void {
    this.stopped = true;
    this.then = null;
  }

  private readRest(key: string, src: string, w: number, h: number): void {
    this.key = key;
    this.rest = null;
    this.parts.read(src, w, h).then(
      (rest) => {
        if (this.key !== key || this.stopped || rest.length !== w * h * 4) return;
        this.rest = rest;
        const then = this.then;
        this.then = null;
        then?.();
      },
      () => undefined,
    );
  }
}
