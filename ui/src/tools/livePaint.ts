// The live stroke on its canvas: dabs stamped into a coverage canvas, shown through the stroke's
// fill (a tint, a flat colour, a blurred or offset copy of the frame) or through a wash host's
// tint, clipped to the host's polygons by the even-odd rule. One compose per animation frame.
import { boxBlur, blurScale, dabBox, frameFailedText, NO_FRAME_TEXT, shiftColours, toneShift, type LiveFill, type Wash } from './liveStroke';
import { useEffect, useRef } from 'react';
import { newDabs, type Point, type StampedPath } from '../sectionface/brush';

export interface LiveStrokeStart {
  fill: LiveFill | null;
  /** The colour of a stroke without a fill. */
  tint: string;
  wash: Wash | null;
  erase: boolean;
  blend: boolean;
  /** Polygons in picture fractions the display keeps inside (even-odd); none keeps all. */
  clip: ReadonlyArray<readonly Point[]> | null;
  frame: HTMLImageElement | null;
}

const canvasOf = (w: number, h: number): HTMLCanvasElement => {
  const c = document.createElement('canvas');
  c.width = Math.max(1, Math.round(w));
  c.height = Math.max(1, Math.round(h));
  return c;
};
const ctx2d = (c: HTMLCanvasElement) => c.getContext('2d', { willReadFrequently: true })!;

/** Whether an image holds decoded pixels; 'failed' when it finished without any. */
function frameState(img: HTMLImageElement | null): 'ready' | 'missing' | 'failed' {
  if (!img || !img.src) return 'missing';
  if (!img.complete) return 'missing';
  return img.naturalWidth > 0 ? 'ready' : 'failed';
}

export class LivePaint {
  private readonly w: number;
  private readonly h: number;
  private readonly cover: HTMLCanvasElement;
  private readonly tmp: HTMLCanvasElement;
  private readonly layer: HTMLCanvasElement;
  /** The wash shown so far, kept across strokes until the next render. */
  private wash: HTMLCanvasElement | null = null;
  private washBlur: HTMLCanvasElement | null = null;
  private source: HTMLCanvasElement | null = null;
  private frame: HTMLCanvasElement | null = null;
  private start: LiveStrokeStart | null = null;
  private box: [number, number, number, number] | null = null;

  constructor(private readonly out: HTMLCanvasElement) {
    this.w = out.width;
    this.h = out.height;
    this.cover = canvasOf(this.w, this.h);
    this.tmp = canvasOf(this.w, this.h);
    this.layer = canvasOf(this.w, this.h);
  }

  /** Whether this painter still fits its canvas. */
  fits(c: HTMLCanvasElement): boolean {
    return c === this.out && c.width === this.w && c.height === this.h;
  }

  /** Starts a stroke; answers the log warning when its fill has no frame to read from (the stroke
   * then shows as a plain dab). */
  begin(start: LiveStrokeStart, brushRadiusPx: number): string | null {
    this.start = start;
    this.box = null;
    this.source = null;
    this.frame = null;
    ctx2d(this.cover).clearRect(0, 0, this.w, this.h);
    if (start.wash && start.blend && this.wash) this.washBlur = this.blurred(this.wash, brushRadiusPx / 2);
    const fill = start.fill;
    if (!fill || fill.kind === 'flat') return null;
    const state = frameState(start.frame);
    if (state !== 'ready') {
      this.start = { ...start, fill: null };
      return state === 'missing' ? NO_FRAME_TEXT : frameFailedText(start.frame?.src ?? '');
    }
    try {
      this.frame = canvasOf(this.w, this.h);
      ctx2d(this.frame).drawImage(start.frame!, 0, 0, this.w, this.h);
      if (fill.kind === 'blur') this.source = this.blurred(this.frame, fill.radius * Math.min(this.w, this.h));
      else {
        this.source = canvasOf(this.w, this.h);
        ctx2d(this.source).drawImage(start.frame!, -fill.dx * this.w, -fill.dy * this.h, this.w, this.h);
      }
      // A frame from elsewhere cannot be read back; find out now rather than at every dab.
      ctx2d(this.frame).getImageData(0, 0, 1, 1);
    } catch {
      this.start = { ...start, fill: null };
      this.source = null;
      this.frame = null;
      return frameFailedText(start.frame?.src ?? '');
    }
    return null;
  }

  /** A copy of a canvas blurred by `radiusPx`, worked on at most 1,024 pixels across. */
  private blurred(from: HTMLCanvasElement, radiusPx: number): HTMLCanvasElement {
    const f = blurScale(this.w, this.h);
    const small = canvasOf(this.w * f, this.h * f);
    const g = ctx2d(small);
    g.drawImage(from, 0, 0, small.width, small.height);
    const img = g.getImageData(0, 0, small.width, small.height);
    boxBlur(img.data, small.width, small.height, Math.max(1, radiusPx * f));
    g.putImageData(img, 0, 0);
    return small;
  }

  /** Stamps dabs (pixel centres) into the stroke's coverage. */
  stamp(centres: readonly Point[], rpx: number, tip: HTMLCanvasElement | null, flow: number): void {
    if (!this.start || centres.length === 0) return;
    const g = ctx2d(this.cover);
    g.save();
    g.globalAlpha = Math.min(1, Math.max(0, flow));
    g.fillStyle = '#ffffff';
    for (const [x, y] of centres) {
      if (tip) g.drawImage(tip, x - rpx, y - rpx, 2 * rpx, 2 * rpx);
      else {
        g.beginPath();
        g.arc(x, y, rpx, 0, 2 * Math.PI);
        g.fill();
      }
    }
    g.restore();
    const b = dabBox(centres, rpx, this.w, this.h);
    if (b) this.box = this.box ? union(this.box, b) : b;
  }

  /** The wash's coverage with this stroke applied, in `tmp`. */
  private washed(): HTMLCanvasElement {
    const s = this.start!;
    const g = ctx2d(this.tmp);
    g.save();
    g.clearRect(0, 0, this.w, this.h);
    if (this.wash) g.drawImage(this.wash, 0, 0);
    if (s.erase || s.blend) {
      g.globalCompositeOperation = 'destination-out';
      g.drawImage(this.cover, 0, 0);
    }
    if (s.blend && this.washBlur) {
      const l = ctx2d(this.layer);
      l.save();
      l.clearRect(0, 0, this.w, this.h);
      l.drawImage(this.washBlur, 0, 0, this.w, this.h);
      l.globalCompositeOperation = 'destination-in';
      l.drawImage(this.cover, 0, 0);
      l.restore();
      g.globalCompositeOperation = 'lighter';
      g.drawImage(this.layer, 0, 0);
    } else if (!s.erase && !s.blend) {
      g.globalCompositeOperation = 'source-over';
      g.drawImage(this.cover, 0, 0);
    }
    g.restore();
    return this.tmp;
  }

  /** The stroke's own pixels (the fill, or the tint) over its coverage, in `layer`. */
  private filled(): { canvas: HTMLCanvasElement; alpha: number } {
    const s = this.start!;
    const fill = s.fill;
    const l = ctx2d(this.layer);
    l.save();
    l.clearRect(0, 0, this.w, this.h);
    if (fill && fill.kind !== 'flat' && this.source) {
      l.drawImage(this.source, 0, 0, this.w, this.h);
      if (fill.kind === 'clone' && fill.toneMatch && this.box && this.frame) {
        const [x, y, bw, bh] = this.box;
        const src = l.getImageData(x, y, bw, bh);
        const shift = toneShift(src.data, ctx2d(this.frame).getImageData(x, y, bw, bh).data, ctx2d(this.cover).getImageData(x, y, bw, bh).data);
        shiftColours(src.data, shift);
        l.putImageData(src, x, y);
      }
    } else {
      l.fillStyle = fill?.kind === 'flat' ? fill.color : s.tint;
      l.fillRect(0, 0, this.w, this.h);
    }
    l.globalCompositeOperation = 'destination-in';
    l.drawImage(this.cover, 0, 0);
    l.restore();
    return { canvas: this.layer, alpha: fill ? fill.alpha : 1 };
  }

  /** Draws what the stroke shows now onto the visible canvas. */
  compose(): void {
    const s = this.start;
    if (!s) return;
    const g = ctx2d(this.out);
    g.save();
    g.clearRect(0, 0, this.w, this.h);
    if (s.clip && s.clip.length > 0) {
      g.beginPath();
      for (const poly of s.clip) {
        poly.forEach(([x, y], i) => (i === 0 ? g.moveTo(x * this.w, y * this.h) : g.lineTo(x * this.w, y * this.h)));
        g.closePath();
      }
      g.clip('evenodd');
    }
    if (s.wash) {
      const cover = this.washed();
      const l = ctx2d(this.layer);
      l.save();
      l.clearRect(0, 0, this.w, this.h);
      l.fillStyle = s.wash.tint;
      l.fillRect(0, 0, this.w, this.h);
      l.globalCompositeOperation = 'destination-in';
      l.drawImage(cover, 0, 0);
      l.restore();
      g.globalAlpha = s.wash.strength;
      g.drawImage(this.layer, 0, 0);
    } else {
      const { canvas, alpha } = this.filled();
      g.globalAlpha = alpha;
      g.drawImage(canvas, 0, 0);
    }
    g.restore();
  }

  /** Ends the stroke; a wash keeps what it now shows for the next stroke. */
  end(): void {
    const s = this.start;
    if (s?.wash) {
      const cover = this.washed();
      this.wash ??= canvasOf(this.w, this.h);
      const g = ctx2d(this.wash);
      g.clearRect(0, 0, this.w, this.h);
      g.drawImage(cover, 0, 0);
    }
    this.washBlur = null;
  }

  /** Forgets every stroke (a render has come) and clears the visible canvas. */
  clear(): void {
    this.start = null;
    this.wash = null;
    this.washBlur = null;
    ctx2d(this.out).clearRect(0, 0, this.w, this.h);
  }
}

const union = (a: [number, number, number, number], b: [number, number, number, number]): [number, number, number, number] => {
  const x = Math.min(a[0], b[0]);
  const y = Math.min(a[1], b[1]);
  return [x, y, Math.max(a[0] + a[2], b[0] + b[2]) - x, Math.max(a[1] + a[3], b[1] + b[3]) - y];
};

/** How long a finished stroke keeps showing while its render comes. */
export const STROKE_LINGER_MS = 2000;

/** The live stroke of a painting overlay: its painter on the overlay's canvas, the finished
 * stroke kept for 2 s, and cleared at once when the next render (`frameUrl`) arrives unless a
 * stroke is being drawn. */
export function useLivePaint(frameUrl: string | null | undefined, painting: () => boolean) {
  const painter = useRef<LivePaint | null>(null);
  const linger = useRef<number | null>(null);
  const dabs = useRef<Point[]>([]);
  const clear = () => {
    if (linger.current !== null) window.clearTimeout(linger.current);
    linger.current = null;
    painter.current?.clear();
  };
  useEffect(() => {
    if (!painting()) clear();
  }, [frameUrl]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(
    () => () => {
      if (linger.current !== null) window.clearTimeout(linger.current);
    },
    [],
  );
  return {
    clear,
    /** Starts a stroke on the canvas; answers the painter's warning, if any. */
    begin(c: HTMLCanvasElement, start: LiveStrokeStart, radiusPx: number): string | null {
      if (linger.current !== null) window.clearTimeout(linger.current);
      linger.current = null;
      if (!painter.current?.fits(c)) painter.current = new LivePaint(c);
      return painter.current.begin(start, radiusPx);
    },
    /** Stamps the positions of the path not drawn yet (the overlay being w x h, the canvas maybe
     * sized apart from it) and shows the stroke. */
    draw(c: HTMLCanvasElement, l: StampedPath, w: number, h: number, rpx: number, tip: HTMLCanvasElement | null, flow: number): void {
      if (!painter.current) return;
      const centres = dabs.current;
      centres.length = 0;
      newDabs(l, w, h, rpx, centres);
      const sx = c.width / Math.max(1, w);
      const sy = c.height / Math.max(1, h);
      for (const p of centres) {
        p[0] *= sx;
        p[1] *= sy;
      }
      painter.current.stamp(centres, rpx * sx, tip, flow);
      painter.current.compose();
    },
    /** Ends the stroke; it keeps showing for STROKE_LINGER_MS. */
    end(): void {
      painter.current?.end();
      linger.current = window.setTimeout(clear, STROKE_LINGER_MS);
    },
  };
}
