// The live transform preview of a Finish layer: while its quad is dragged the page draws the frame
// without the layer and the layer's own picture (its alpha times its mask) mapped from its rest
// box onto the dragged corners, blended as the layer blends, so no engine render is needed until
// the drag ends; before those pictures have come, the frame on screen is warped from where the
// layer rested. The picture stays up until the engine's next frame arrives, or 2 s.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore } from '../store/appStore';
import { renderTransformSources } from '../backend/wrappers/previews';
import { errorText } from '../backend/command';
import { logMsg } from '../log/log';
import type { AppState } from '../store';
import type { Pt, Quad } from './quad';
import { blendOperation, drawnDirectly, drawTriangle, maskToAlpha, paddedQuad, planBetween, rectQuad, type DrawPlan } from './transformPreview';
import { decodedFrame, decodedPicture } from './decodedFrame';
import { AFTER_DRAG_MS, attachTransformSources, QUAD_PREVIEW_OWNER, transformTarget, TransformSources, type PreviewRoad, type TransformTarget } from './transformSources';

/** The fetched pictures, decoded: the frame without the layer, the layer's picture and its mask
 * as coverage at the frame's size. */
interface Sources {
  backdrop: ImageBitmap;
  feed: ImageBitmap;
  coverage: HTMLCanvasElement | null;
  w: number;
  h: number;
}


const canvasOf = (w: number, h: number) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
};

async function fetchSources(s: AppState, t: TransformTarget): Promise<Sources | null> {
  const frames = await renderTransformSources(s, t.blendId, { feed: t.feed, mask: t.mask });
  if (!frames) return null;
  // Decoded off the page's thread, so the first frame drawn from them decodes nothing.
  const [backdrop, feed, mask] = await Promise.all([decodedPicture(frames.backdrop), decodedPicture(frames.layer), frames.mask ? decodedPicture(frames.mask) : Promise.resolve(null)]);
  if (!backdrop || !feed || (frames.mask && !mask)) {
    for (const bitmap of [backdrop, feed, mask]) bitmap?.close();
    logMsg('warn', 'Transform preview fell back to engine renders: a rendered picture did not decode');
    return null;
  }
  const { width: w, height: h } = backdrop;
  let coverage: HTMLCanvasElement | null = null;
  if (mask) {
    coverage = canvasOf(w, h);
    const g = coverage.getContext('2d', { willReadFrequently: true });
    if (!g) return null;
    try {
      g.drawImage(mask, 0, 0, w, h);
      const data = g.getImageData(0, 0, w, h);
      maskToAlpha(data.data);
      g.putImageData(data, 0, 0);
    } catch (error) {
      logMsg('warn', `Transform preview fell back to engine renders: ${errorText(error)}`);
      return null;
    } finally {
      mask.close();
    }
  }
  return { backdrop, feed, coverage, w, h };
}

/** A picture scaled once to the canvas's size and kept while the picture and the size stay. */
interface Scaled {
  of: CanvasImageSource;
  canvas: HTMLCanvasElement;
}

/** The picture `img` (iw x ih) at w x h: itself when it has that size, else its copy at that size,
 * so that a frame's draws read no more pixels than the canvas shows. */
function scaledTo(kept: { current: Scaled | null }, img: CanvasImageSource, iw: number, ih: number, w: number, h: number): CanvasImageSource {
  if (iw === w && ih === h) return img;
  const k = kept.current;
  if (k && k.of === img && k.canvas.width === w && k.canvas.height === h) return k.canvas;
  const canvas = canvasOf(w, h);
  canvas.getContext('2d')!.drawImage(img, 0, 0, w, h);
  kept.current = { of: img, canvas };
  return canvas;
}

/** Frame fractions to canvas pixels. */
const toPx = (c: ReadonlyArray<readonly [number, number]>, w: number, h: number): Quad => c.map(([x, y]) => [x * w, y * h] as Pt) as unknown as Quad;

/** Draws `src` by the plan, clipped to where it lands (each triangle a little grown, so that the
 * mesh shows no seams). */
function drawByPlan(g: CanvasRenderingContext2D, src: CanvasImageSource, sw: number, sh: number, plan: DrawPlan, onto: Quad) {
  if (plan.kind === 'affine') {
    g.save();
    g.beginPath();
    onto.forEach(([x, y], i) => (i === 0 ? g.moveTo(x, y) : g.lineTo(x, y)));
    g.closePath();
    g.clip();
    g.setTransform(...plan.transform);
    g.drawImage(src, 0, 0);
    g.restore();
    return;
  }
  for (const t of plan.triangles) {
    // Only the triangle's share of the source, so each draw stays small.
    const xs = t.src.map((p) => p[0]);
    const ys = t.src.map((p) => p[1]);
    const x0 = Math.max(0, Math.floor(Math.min(...xs)) - 1);
    const y0 = Math.max(0, Math.floor(Math.min(...ys)) - 1);
    const x1 = Math.min(sw, Math.ceil(Math.max(...xs)) + 1);
    const y1 = Math.min(sh, Math.ceil(Math.max(...ys)) + 1);
    if (x1 > x0 && y1 > y0) drawTriangle(g, src, t.transform, t.dst, [x0, y0, x1 - x0, y1 - y0]);
  }
}

interface Drag {
  blendId: string;
  /** The corners when the drag began (frame fractions). */
  rest: Array<[number, number]>;
  road: PreviewRoad;
  /** The pictures the drag draws from (a drag moves nothing they depend on). */
  sources: Sources | null;
  endedAt: number | null;
  frameAtEnd: string | null;
}

export function TransformPreview(props: { image: () => HTMLImageElement | null; frameUrl: string | null; zoom: number }) {
  const store = useAppStore();
  const canvas = useRef<HTMLCanvasElement>(null);
  const drag = useRef<Drag | null>(null);
  const frameUrl = useRef(props.frameUrl);
  frameUrl.current = props.frameUrl;
  const [road, setRoad] = useState<PreviewRoad | null>(null);
  const scheduled = useRef<number | null>(null);
  const rest = useRef<{ of: Sources; key: string; canvas: HTMLCanvasElement } | null>(null);
  const layerCanvas = useRef<HTMLCanvasElement | null>(null);
  const scaledBackdrop = useRef<Scaled | null>(null);
  const scaledFrame = useRef<Scaled | null>(null);
  /** The canvas's size when it was last drawn, for the picture made ahead of the next drag. */
  const drawnSize = useRef<[number, number] | null>(null);
  const redraw = useRef<() => void>(() => {});
  const landed = useRef(false);
  const sources = useMemo(
    () =>
      new TransformSources<Sources>({
        fetch: fetchSources,
        changed: () => {
          landed.current = true;
          redraw.current();
        },
      }),
    [],
  );

  /** The layer's picture at rest at w x h (the canvas's size): its picture in its (padded) box,
   * times its mask. */
  const restCanvas = (src: Sources, t: TransformTarget, w: number, h: number): HTMLCanvasElement => {
    const key = `${t.box.x},${t.box.y},${t.box.w},${t.box.h},${t.pad},${w},${h}`;
    if (rest.current && rest.current.of === src && rest.current.key === key) return rest.current.canvas;
    const c = canvasOf(w, h);
    const g = c.getContext('2d')!;
    const f = t.pad / 100;
    g.drawImage(src.feed, (t.box.x - f * t.box.w) * w, (t.box.y - f * t.box.h) * h, t.box.w * (1 + 2 * f) * w, t.box.h * (1 + 2 * f) * h);
    if (src.coverage) {
      g.globalCompositeOperation = 'destination-in';
      g.drawImage(src.coverage, 0, 0, w, h);
    }
    rest.current = { of: src, key, canvas: c };
    return c;
  };

  const paint = () => {
    scheduled.current = null;
    const d = drag.current;
    const el = canvas.current;
    if (!d || !el) return;
    const s = store.getState();
    const e = transformTarget(s);
    if (!('target' in e) || e.target.blendId !== d.blendId) return;
    const t = e.target;
    const g = el.getContext('2d');
    if (!g) return;
    const src = d.road === 'sources' ? d.sources : null;
    const img = src ? null : props.image();
    if (!src && (!img || !img.complete || img.naturalWidth === 0)) return;
    // The frame on screen is drawn from its copy decoded off the page's thread; until that copy is
    // ready the canvas keeps what it shows and is drawn again once it is.
    const frame = img ? decodedFrame(img.currentSrc || img.src, () => schedule()) : null;
    if (!src && !frame) return;
    const sw = src ? src.w : img!.naturalWidth;
    const sh = src ? src.h : img!.naturalHeight;
    // The canvas has the pixels it is shown with, no more: a drag draws a screenful, not a preview.
    const shown = el.offsetWidth * props.zoom * (window.devicePixelRatio || 1);
    const k = shown > 0 ? Math.min(1, shown / sw) : 1;
    const cw = Math.max(1, Math.round(sw * k));
    const ch = Math.max(1, Math.round(sh * k));
    if (el.width !== cw || el.height !== ch) [el.width, el.height] = [cw, ch];
    drawnSize.current = [cw, ch];
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalCompositeOperation = 'source-over';
    g.globalAlpha = 1;
    if (!src) {
      // Until the pictures come: the frame on screen, with what lay in the rest quad carried along.
      const shownFrame = scaledTo(scaledFrame, frame!, sw, sh, cw, ch);
      g.drawImage(shownFrame, 0, 0);
      const onto = toPx(t.corners, cw, ch);
      const plan = planBetween(toPx(d.rest, cw, ch), onto);
      if (plan) drawByPlan(g, shownFrame, cw, ch, plan, onto);
      return;
    }
    g.drawImage(scaledTo(scaledBackdrop, src.backdrop, sw, sh, cw, ch), 0, 0);
    const f = t.pad / 100;
    const onto = paddedQuad(toPx(t.corners, cw, ch), f, f);
    const plan = planBetween(paddedQuad(rectQuad(t.box.x * cw, t.box.y * ch, t.box.w * cw, t.box.h * ch), f, f), onto);
    if (!plan) return;
    const picture = restCanvas(src, t, cw, ch);
    if (drawnDirectly(t.mode, t.opacity)) {
      drawByPlan(g, picture, cw, ch, plan, onto);
      return;
    }
    if (!layerCanvas.current || layerCanvas.current.width !== cw || layerCanvas.current.height !== ch) layerCanvas.current = canvasOf(cw, ch);
    const lg = layerCanvas.current.getContext('2d')!;
    lg.setTransform(1, 0, 0, 1, 0, 0);
    lg.clearRect(0, 0, cw, ch);
    drawByPlan(lg, picture, cw, ch, plan, onto);
    g.globalCompositeOperation = blendOperation(t.mode) ?? 'source-over';
    g.globalAlpha = t.opacity / 100;
    g.drawImage(layerCanvas.current, 0, 0);
    g.globalCompositeOperation = 'source-over';
    g.globalAlpha = 1;
  };

  const schedule = () => {
    if (scheduled.current === null) scheduled.current = requestAnimationFrame(paint);
  };

  useEffect(() => {
    let hide: ReturnType<typeof setTimeout> | null = null;
    const end = () => {
      drag.current = null;
      setRoad(null);
    };
    const onChange = () => {
      const s = store.getState();
      const d = drag.current;
      const e = transformTarget(s);
      const dragging = s.gesture !== null && s.gestureOwner === QUAD_PREVIEW_OWNER && 'target' in e;
      if (dragging) {
        if (!d || d.endedAt !== null || d.blendId !== e.target.blendId) {
          if (hide !== null) clearTimeout(hide);
          hide = null;
          landed.current = false;
          const next: Drag = { blendId: e.target.blendId, rest: e.target.corners, road: sources.road(s), sources: sources.sourcesFor(s), endedAt: null, frameAtEnd: null };
          drag.current = next;
          setRoad(next.road);
        } else if (d.road === 'substitute' && landed.current) {
          // The pictures came during the drag (when they failed, the warped frame stays: the
          // pump sits this drag out).
          landed.current = false;
          if (sources.road(s) === 'sources') {
            d.road = 'sources';
            d.sources = sources.sourcesFor(s);
            setRoad(d.road);
          }
        }
        schedule();
        return;
      }
      if (d && d.endedAt === null) {
        d.endedAt = Date.now();
        d.frameAtEnd = frameUrl.current;
        hide = setTimeout(end, AFTER_DRAG_MS);
      }
      if (s.gesture === null) {
        sources.idle(s);
        // The layer's picture at rest is made while nothing moves, so a drag starts drawing at once.
        const held = 'target' in e ? sources.sourcesFor(s) : null;
        if (held && 'target' in e) restCanvas(held, e.target, ...(drawnSize.current ?? [held.w, held.h]));
      }
    };
    redraw.current = onChange;
    const detach = attachTransformSources(sources as TransformSources<unknown>);
    const unsubscribe = store.subscribe(onChange);
    onChange();
    return () => {
      unsubscribe();
      detach();
      sources.dispose();
      if (hide !== null) clearTimeout(hide);
      if (scheduled.current !== null) cancelAnimationFrame(scheduled.current);
    };
  }, [store, sources]); // eslint-disable-line react-hooks/exhaustive-deps

  // The engine's next frame after the drag takes the picture's place.
  useEffect(() => {
    const d = drag.current;
    if (d && d.endedAt !== null && props.frameUrl !== d.frameAtEnd) {
      drag.current = null;
      setRoad(null);
    }
  }, [props.frameUrl]);

  useEffect(() => {
    if (road !== null) schedule();
  }, [road]); // eslint-disable-line react-hooks/exhaustive-deps

  if (road === null || road === 'engine') return null;
  return <canvas ref={canvas} className="transform-preview" data-testid="transform-preview" data-road={road} style={{ position: 'absolute', left: 0, top: 0, width: '100%', height: '100%', pointerEvents: 'none' }} />;
}
