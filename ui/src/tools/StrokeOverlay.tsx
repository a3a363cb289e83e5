// The painting tools over the picture: the brush cursor and the live stroke preview, stamped at
// display rate from the cached tip raster (a plain disc until it arrives) and shown through the
// tool's live fill (the paint colour, a blurred copy of the frame, the frame offset by the clone
// offset, tone-matched for heal) inside the document selection, and the stroke written when the
// pointer lets go (erase strokes live, as one gesture). The finished stroke keeps showing for 2 s
// or until the next render. Alt-click sets the clone and heal source, marked over the picture.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { flashStatus } from '../hints/hints';
import { logMsg } from '../log/log';
import type { AppState } from '../store';
import { findLayer } from '../store/finish/stack';
import { stackLayers } from '../sectionface/finish/layerMenu';
import { useLivePaint } from './livePaint';
import { ERASE_TINT, markerColour, meanColour, retouchFill, strokeClip } from './liveStroke';
import { placeCursor, PREVIEW_TIP_SIZE, TIP_SIZE_RANGE, pushThinned, STROKE_POINTS_MAX, strokeResult, tipKey, tipSettingsOf, type Point, type TipRaster } from '../sectionface/brush';
import { cachedTip, paintTip, previewTip } from '../sectionface/tipPreview';
import type { OverlayProps } from './CropOverlay';
import { useFrame, useReleaseOnBlur } from './MaskGizmos';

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

/** How long the note of a stroke that did nothing stays by it. */
const STROKE_NOTE_MS = 6000;

/** The tint of a stroke shown without a live fill. */
const PLAIN_TINT = 'rgba(154, 208, 255, 0.45)';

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
  const [dims, setDims] = useState({ w: 1, h: 1 });
  // Why a stroke did nothing, shown where it was made (and in the status line).
  const [note, setNote] = useState<{ text: string; at: Point } | null>(null);
  useEffect(() => {
    if (note === null) return undefined;
    const timer = setTimeout(() => setNote(null), STROKE_NOTE_MS);
    return () => clearTimeout(timer);
  }, [note]);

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

  // The viewer's picture beside the overlay, and the address of the newest frame it decoded.
  const frameImage = () => ref.current?.parentElement?.querySelector<HTMLImageElement>('img.frame') ?? null;
  const frameUrl = useLoadedFrame(ref);
  const shown = useLivePaint(frameUrl, () => live.current !== null);

  /** Stamps the dabs of the points not drawn yet and shows the stroke through its fill; once per
   * frame. */
  const paint = () => {
    frame.current = null;
    if (live.current) drawLive(live.current);
  };
  const drawLive = (l: Live) => {
    const c = canvas.current;
    if (!c) return;
    const { w, h } = size();
    shown.draw(c, l, w, h, radiusPx(), l.stamp, store.getState().brushFlow);
    // Read by the stroke benchmark: the preview has caught up with the pointer this frame.
    c.dataset.stamped = String(l.drawn);
  };
  const schedule = () => {
    if (frame.current === null) frame.current = requestAnimationFrame(paint);
  };
  const moveCursor = (e: { clientX: number; clientY: number; altKey?: boolean }) => {
    const el = cursor.current;
    if (!el) return;
    const { w, h } = size();
    placeCursor(el, picture(e), w, h, radiusPx());
    // Alt on clone and heal picks the source: a crosshair instead of the brush.
    const picking = (store.getState().tool === 'clone' || store.getState().tool === 'heal') && e.altKey === true;
    if (ref.current) ref.current.style.cursor = picking ? 'crosshair' : '';
    el.classList.toggle('picking', picking);
  };

  const finish = () => {
    const l = live.current;
    live.current = null;
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    if (!l) return;
    drawLive(l);
    shown.end();
    if (l.erase) {
      dispatch({ type: 'art_update_stroke', id: l.layer, points: l.points });
      dispatch({ type: 'end_gesture' });
      return;
    }
    const s = store.getState();
    const result = strokeResult(s, s.tool, l.points, l.alt, l.layer);
    if ('refused' in result) {
      shown.clear();
      flashStatus(result.refused, STROKE_NOTE_MS);
      setNote({ text: result.refused, at: l.path[l.path.length - 1] ?? l.points[0] });
      logMsg('info', result.refused);
      return;
    }
    for (const a of result.actions) dispatch(a);
  };
  useReleaseOnBlur(finish);

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    setNote(null);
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
    const tip = cachedTip(tipKey(tipSettingsOf(s), PREVIEW_TIP_SIZE));
    live.current = { points: [at], path: [at], drawn: 0, carry: 0, alt: e.altKey, layer: layer.layer.blend.id, erase, stamp: tip ? tintedTip(tip, '#ffffff') : null };
    if (canvas.current) {
      const { w, h } = size();
      const fill = erase ? null : retouchFill(s, s.tool, e.altKey, at);
      const plainErase = erase || (s.tool === 'paint' && e.altKey);
      const warning = shown.begin(
        canvas.current,
        { fill, tint: plainErase ? ERASE_TINT : PLAIN_TINT, wash: null, erase: plainErase, blend: false, clip: strokeClip(s, w / Math.max(1, h)), frame: frameImage() },
        radiusPx(),
      );
      if (warning) logMsg('warn', warning);
    }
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
      <canvas ref={canvas} className="stroke-preview" data-testid="stroke-paint" width={Math.max(1, Math.round(dims.w))} height={Math.max(1, Math.round(dims.h))} style={{ width: '100%', height: '100%' }} />
      {(tool === 'clone' || tool === 'heal') && <CloneSourceMarker image={frameImage} frame={frameUrl} zoom={props.zoom} />}
      {note && (
        // Sized in screen pixels: the overlay is scaled by the zoom.
        <div className="stroke-note" data-testid="stroke-note" role="status" style={{ left: `${note.at[0] * 100}%`, top: `${note.at[1] * 100}%`, transform: `scale(${1 / Math.max(1e-6, props.zoom)})` }}>
          {note.text}
        </div>
      )}
      <div ref={cursor} className={`brush-cursor${tool === 'erase' ? ' erasing' : ''}`} data-testid="brush-cursor" data-radius={radius}>
        <CursorDab diameter={2 * radius * Math.min(dims.w, dims.h) * props.zoom} />
      </div>
    </div>
  );
}

/** The address of the viewer's picture each time a frame of it has decoded (load events reach the
 * overlay's parent as they pass it on their way down). */
function useLoadedFrame(ref: React.RefObject<HTMLDivElement>): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    const host = ref.current?.parentElement;
    if (!host) return undefined;
    const img = host.querySelector<HTMLImageElement>('img.frame');
    if (img?.complete) setUrl(img.src);
    const loaded = (e: Event) => {
      const t = e.target as HTMLImageElement | null;
      if (t && t.classList?.contains('frame')) setUrl(t.src);
    };
    host.addEventListener('load', loaded, true);
    return () => host.removeEventListener('load', loaded, true);
  }, [ref]);
  return url;
}

/** Screen pixels across the square the marker's colour is judged against. */
const MARKER_SAMPLE_PX = 6;

/** The local mean colour of a picture around a point (picture fractions), over a square of
 * `screenPx` screen pixels; null while the picture cannot be read. */
function localMean(img: HTMLImageElement | null, p: Point, screenPx: number, zoom: number): [number, number, number] | null {
  if (!img || !img.complete || img.naturalWidth === 0 || img.clientWidth === 0) return null;
  const perCss = img.naturalWidth / img.clientWidth;
  const side = Math.max(1, Math.round((screenPx / Math.max(1e-6, zoom)) * perCss));
  const c = document.createElement('canvas');
  c.width = side;
  c.height = side;
  const g = c.getContext('2d', { willReadFrequently: true });
  if (!g) return null;
  try {
    g.drawImage(img, p[0] * img.naturalWidth - side / 2, p[1] * img.naturalHeight - side / 2, side, side, 0, 0, side, side);
    return meanColour(g.getImageData(0, 0, side, side).data);
  } catch {
    return null;
  }
}

/** The clone or heal source: two rings and a cross, coloured to stand out from the picture there. */
function CloneSourceMarker({ image, frame, zoom }: { image: () => HTMLImageElement | null; frame: string | null | undefined; zoom: number }) {
  const source = useSelect((s) => s.cloneSource) as Point | null;
  const colour = useMemo(() => {
    if (!source) return '#ffffff';
    const mean = localMean(image(), source, MARKER_SAMPLE_PX, zoom);
    return mean ? markerColour(mean) : '#ffffff';
  }, [source, frame, zoom]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!Array.isArray(source) || !Number.isFinite(source[0]) || !Number.isFinite(source[1])) return null;
  // Sized in screen pixels: the overlay is scaled by the zoom.
  const k = 1 / Math.max(1e-6, zoom);
  return (
    <svg className="clone-source" data-testid="clone-source" data-colour={colour} style={{ left: `${source[0] * 100}%`, top: `${source[1] * 100}%` }} width={1} height={1} overflow="visible" aria-hidden="true">
      <g stroke={colour} fill="none" strokeWidth={1.5 * k}>
        <circle r={11 * k} />
        <circle r={5 * k} />
        <line x1={-15 * k} y1={0} x2={15 * k} y2={0} />
        <line x1={0} y1={-15 * k} x2={0} y2={15 * k} />
      </g>
    </svg>
  );
}

// ---- The dab in the cursor ----

/** The dab bitmap's side for a cursor `diameter` CSS pixels across on screen: its device pixels
 * rounded to a multiple of 32, between 32 and 2,048. */
export function dabBitmapSize(diameter: number, dpr: number): number {
  const px = Number.isFinite(diameter) && Number.isFinite(dpr) ? diameter * dpr : 0;
  return Math.min(TIP_SIZE_RANGE[1], Math.max(32, Math.round(px / 32) * 32));
}

export function CursorDab({ diameter }: { diameter: number }) {
  const store = useAppStore();
  const on = useSelect((s) => s.brushShowDab);
  const key = useSelect((s) => `${s.brushTip}|${s.brushHardness}|${s.brushTextureScale}|${s.brushTextureDepth}|${s.brushTextureAngle}|${s.brushFlow}`);
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = dabBitmapSize(diameter, typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1);
  useEffect(() => {
    if (!on) return undefined;
    let live = true;
    void previewTip(store.getState(), size).then((r) => {
      const ctx = canvas.current?.getContext('2d');
      if (!live || !r || !ctx) return;
      ctx.clearRect(0, 0, size, size);
      // A tip answered at another size is drawn scaled to the bitmap.
      if (r.size === size) paintTip(ctx, r, store.getState().brushFlow);
      else {
        const c = document.createElement('canvas');
        c.width = c.height = r.size;
        const g = c.getContext('2d');
        if (!g) return;
        paintTip(g, r, store.getState().brushFlow);
        ctx.drawImage(c, 0, 0, size, size);
      }
    });
    return () => {
      live = false;
    };
  }, [on, key, size, store]);
  if (!on) return null;
  return <canvas ref={canvas} className="brush-cursor-dab" data-testid="brush-cursor-dab" width={size} height={size} />;
}
