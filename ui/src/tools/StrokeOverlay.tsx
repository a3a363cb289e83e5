// The painting tools over the picture: the brush cursor and the live stroke preview, drawn at
// display rate on a canvas from the cached tip raster (a plain disc until it arrives), and the
// stroke written when the pointer lets go (erase strokes live, as one gesture). Alt-click sets the
// clone and heal source.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { brushTipPreview } from '../backend/wrappers';
import { useAppStore, useSelect } from '../app/store';
import { flashStatus } from '../hints/hints';
import { logMsg } from '../log/log';
import type { AppState } from '../store';
import { findLayer } from '../store/finish/stack';
import { stackLayers } from '../sectionface/finish/layerMenu';
import { newDabs, placeCursor, PREVIEW_TIP_SIZE, pushThinned, STROKE_POINTS_MAX, strokeResult, TipCache, tipKey, tipRaster, tipSettingsOf, type Point, type TipRaster } from './brush';
import type { OverlayProps } from './CropOverlay';
import { useFrame, useReleaseOnBlur } from './MaskGizmos';

const tips = new TipCache();
const pending = new Set<string>();
const TIP_ERROR_CHARS = 120;

/** Fetches the preview tip for the settings once; the cache answers the next strokes. */
export async function previewTip(s: AppState): Promise<TipRaster | null> {
  const t = tipSettingsOf(s);
  const key = tipKey(t, PREVIEW_TIP_SIZE);
  const hit = tips.get(key);
  if (hit || pending.has(key)) return hit ?? null;
  pending.add(key);
  try {
    const bytes = await brushTipPreview(t.tip, PREVIEW_TIP_SIZE, t.hardness, t.textureScale, t.textureDepth, t.textureAngle);
    const raster = tipRaster(Array.from(bytes, (b) => b / 255), PREVIEW_TIP_SIZE);
    if (raster) tips.set(key, raster);
    return raster;
  } catch (error) {
    logMsg('warn', `Brush tip preview failed, so the dab has nothing to draw with. (${String(error instanceof Error ? error.message : error).slice(0, TIP_ERROR_CHARS)})`);
    return null;
  } finally {
    pending.delete(key);
  }
}

/** The tip raster as a canvas tinted with a colour, for stamping. */
function tintedTip(raster: TipRaster, color: string): HTMLCanvasElement | null {
  if (typeof document === 'undefined') return null;
  const c = document.createElement('canvas');
  c.width = raster.size;
  c.height = raster.size;
  const ctx = c.getContext('2d');
  if (!ctx) return null;
  const img = ctx.createImageData(raster.size, raster.size);
  const r = parseInt(color.slice(1, 3), 16);
  const g = parseInt(color.slice(3, 5), 16);
  const b = parseInt(color.slice(5, 7), 16);
  for (let i = 0; i < raster.values.length; i += 1) {
    img.data[4 * i] = r;
    img.data[4 * i + 1] = g;
    img.data[4 * i + 2] = b;
    img.data[4 * i + 3] = Math.round(raster.values[i] * 255);
  }
  ctx.putImageData(img, 0, 0);
  return c;
}

/** The colour the preview shows for a tool's stroke. */
function previewColor(s: AppState, tool: string, alt: boolean): string {
  if (tool === 'paint') return alt ? '#808080' : s.paintColor;
  if (tool === 'dodge' || tool === 'burn') return (tool === 'dodge') !== alt ? '#ffffff' : '#000000';
  return '#9ad0ff';
}

interface Live {
  /** The stroke as it is written: thinned. */
  points: Point[];
  /** Every pointer position, which the preview follows each frame; `drawn` of them are stamped,
   * `carry` pixels passed since the last dab. */
  path: Point[];
  drawn: number;
  carry: number;
  alt: boolean;
  layer: string;
  erase: boolean;
  stamp: HTMLCanvasElement | null;
  color: string;
}

export function StrokeOverlay(props: OverlayProps) {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const tool = useSelect((s) => s.tool);
  const radius = useSelect((s) => s.brushRadius);
  const { ref, picture, size } = useFrame(props);
  const canvas = useRef<HTMLCanvasElement>(null);
  const cursor = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  const frame = useRef<number | null>(null);
  const dabs = useRef<Point[]>([]);
  const [dims, setDims] = useState({ w: 1, h: 1 });

  useEffect(() => {
    void previewTip(store.getState());
  });
  useEffect(() => {
    const { w, h } = size();
    if (w !== dims.w || h !== dims.h) setDims({ w, h });
  });

  const radiusPx = () => {
    const { w, h } = size();
    return store.getState().brushRadius * Math.min(w, h);
  };

  /** Stamps the dabs of the points not drawn yet, then moves the cursor; once per frame. */
  const paint = () => {
    frame.current = null;
    const l = live.current;
    const ctx = canvas.current?.getContext('2d');
    if (!l || !ctx) return;
    const { w, h } = size();
    const rpx = radiusPx();
    const centres = dabs.current;
    centres.length = 0;
    newDabs(l, w, h, rpx, centres);
    ctx.save();
    ctx.globalAlpha = Math.min(1, store.getState().brushFlow) * 0.35;
    for (const [x, y] of centres) {
      if (l.stamp) ctx.drawImage(l.stamp, x - rpx, y - rpx, 2 * rpx, 2 * rpx);
      else {
        ctx.fillStyle = l.color;
        ctx.beginPath();
        ctx.arc(x, y, rpx, 0, 2 * Math.PI);
        ctx.fill();
      }
    }
    ctx.restore();
    // Read by the stroke benchmark: the preview has caught up with the pointer this frame.
    canvas.current!.dataset.stamped = String(l.drawn);
  };
  const schedule = () => {
    if (frame.current === null) frame.current = requestAnimationFrame(paint);
  };
  const moveCursor = (e: { clientX: number; clientY: number }) => {
    const el = cursor.current;
    if (!el) return;
    const { w, h } = size();
    placeCursor(el, picture(e), w, h, radiusPx());
  };

  const finish = () => {
    const l = live.current;
    live.current = null;
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    const ctx = canvas.current?.getContext('2d');
    ctx?.clearRect(0, 0, canvas.current!.width, canvas.current!.height);
    if (!l) return;
    if (l.erase) {
      dispatch({ type: 'art_update_stroke', id: l.layer, points: l.points });
      dispatch({ type: 'end_gesture' });
      return;
    }
    const s = store.getState();
    const result = strokeResult(s, s.tool, l.points, l.alt, l.layer);
    if ('refused' in result) {
      flashStatus(result.refused, 6000);
      logMsg('info', result.refused);
      return;
    }
    for (const a of result.actions) dispatch(a);
  };
  useReleaseOnBlur(finish);

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const s = store.getState();
    const p = picture(e);
    const at: Point = [p.x, p.y];
    if ((s.tool === 'clone' || s.tool === 'heal') && e.altKey) {
      dispatch({ type: 'set_clone_source', point: at });
      flashStatus(`${s.tool === 'clone' ? 'Clone' : 'Heal'} source set`, 3000);
      return;
    }
    const layer = s.artActive !== null ? findLayer(stackLayers(s), s.artActive) : null;
    if (!layer) {
      flashStatus('Select a layer in the FINISH panel first.', 6000);
      return;
    }
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const erase = s.tool === 'erase';
    const tip = tips.get(tipKey(tipSettingsOf(s), PREVIEW_TIP_SIZE));
    const color = previewColor(s, s.tool, e.altKey);
    live.current = { points: [at], path: [at], drawn: 0, carry: 0, alt: e.altKey, layer: layer.layer.blend.id, erase, stamp: tip ? tintedTip(tip, color) : null, color };
    if (erase) {
      dispatch({ type: 'begin_gesture', key: `${layer.layer.blend.id}.artstroke` });
      const r = strokeResult(s, 'erase', [at], false, layer.layer.blend.id);
      if ('actions' in r) for (const a of r.actions) dispatch(a);
    }
    schedule();
    e.preventDefault();
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    moveCursor(e);
    const l = live.current;
    if (!l) return;
    // Coalesced events keep a fast stroke's shape at display rate.
    const events = typeof e.nativeEvent.getCoalescedEvents === 'function' ? e.nativeEvent.getCoalescedEvents() : [];
    for (const ev of events.length > 0 ? events : [e.nativeEvent]) {
      const p = picture(ev);
      pushThinned(l.points, [p.x, p.y], store.getState().brushRadius);
      if (l.path.length < STROKE_POINTS_MAX) l.path.push([p.x, p.y]);
    }
    if (l.erase) dispatch({ type: 'art_update_stroke', id: l.layer, points: l.points });
    schedule();
  };

  return (
    <div ref={ref} className="tool-overlay stroke-overlay" data-testid="stroke-overlay" data-tool={tool} onPointerDown={down} onPointerMove={move} onPointerUp={finish} onPointerCancel={finish}>
      <canvas ref={canvas} className="stroke-preview" width={Math.max(1, Math.round(dims.w))} height={Math.max(1, Math.round(dims.h))} style={{ width: '100%', height: '100%' }} />
      <div ref={cursor} className="brush-cursor" data-testid="brush-cursor" data-radius={radius} />
    </div>
  );
}
