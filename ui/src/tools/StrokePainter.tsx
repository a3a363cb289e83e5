// The mask brush over the picture: the cursor with the brush's outline, the stroke shown as a wash
// of the mask overlay colour (dark for an inverted mask) at the overlay strength as the pointer
// moves (an erase stroke cuts the wash away, a Shift stroke smooths it), and the stroke written to
// the brush mask as one `add_stroke` when the button is let go. The finished stroke keeps showing
// for 2 s, or until the next render of the picture arrives.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { flashStatus } from '../hints/hints';
import { placeCursor, pushThinned, STROKE_POINTS_MAX, type Point, type StampedPath } from '../sectionface/brush';
import type { OverlayProps } from './CropOverlay';
import { useFrame, useReleaseOnBlur } from './MaskGizmos';
import { findNodeDeep } from '../graph/model';
import { useLivePaint } from './livePaint';
import { CursorDab } from './StrokeOverlay';
import { ERASE_TINT, maskWash, PAINT_TINT } from './liveStroke';
import { brushTargetOf, maskStroke, strokeErases, strokeReach } from './strokePaint';
import './tools.css';


interface Live extends StampedPath {
  target: string;
  erase: boolean;
  blend: boolean;
  points: Point[];
}

export function StrokePainter(props: OverlayProps & { frame: string | null | undefined }) {
  const store = useAppStore();
  const { ref, picture, size } = useFrame(props);
  const radius = useSelect((s) => s.brushRadius);
  const swap = useSelect((s) => s.brushSwap);
  const canvas = useRef<HTMLCanvasElement>(null);
  const cursor = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  const frame = useRef<number | null>(null);
  const [dims, setDims] = useState({ w: 1, h: 1 });
  const [erasing, setErasing] = useState(false);
  useEffect(() => {
    const { w, h } = size();
    if (w !== dims.w || h !== dims.h) setDims({ w, h });
  });

  const shown = useLivePaint(props.frame, () => live.current !== null);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const radiusPx = () => {
    const { w, h } = size();
    return store.getState().brushRadius * Math.min(w, h);
  };

  const drawLive = (l: Live) => {
    const c = canvas.current;
    if (!c) return;
    const { w, h } = size();
    shown.draw(c, l, w, h, radiusPx(), null, store.getState().brushFlow);
  };
  const paint = () => {
    frame.current = null;
    if (live.current) drawLive(live.current);
  };
  const schedule = () => {
    if (frame.current === null) frame.current = requestAnimationFrame(paint);
  };

  const at = (e: { clientX: number; clientY: number }): Point => {
    const p = picture(e);
    return [strokeReach(p.x), strokeReach(p.y)];
  };

  const moveCursor = (e: { clientX: number; clientY: number; altKey: boolean }) => {
    const el = cursor.current;
    if (!el) return;
    const { w, h } = size();
    placeCursor(el, picture(e), w, h, radiusPx());
    const erase = live.current?.erase ?? strokeErases(false, e.altKey, store.getState().brushSwap);
    if (erase !== erasing) setErasing(erase);
  };

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const s = store.getState();
    const target = brushTargetOf(s);
    if (target === null) {
      flashStatus('Pick a Brush mask first: the brush paints into the selected brush mask.', 6000);
      return;
    }
    e.stopPropagation();
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = at(e);
    // Shift blends what the mask already holds, and never erases.
    const blend = e.shiftKey;
    const erase = !blend && strokeErases(false, e.altKey, s.brushSwap);
    live.current = { target, erase, blend, points: [p], path: [p], drawn: 0, carry: 0 };
    const c = canvas.current;
    if (c) {
      const inverted = Number(findNodeDeep(s.nodes, target)?.params?.invert ?? 0) !== 0;
      shown.begin(c, { fill: null, tint: erase ? ERASE_TINT : PAINT_TINT, wash: s.brushShowWash ? maskWash(s, inverted) : null, erase, blend, clip: null, frame: null }, radiusPx());
    }
    schedule();
  };

  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    moveCursor(e);
    const l = live.current;
    if (!l) return;
    const events = typeof e.nativeEvent.getCoalescedEvents === 'function' ? e.nativeEvent.getCoalescedEvents() : [];
    for (const ev of events.length > 0 ? events : [e.nativeEvent]) {
      const p = at(ev);
      pushThinned(l.points, p, store.getState().brushRadius);
      if (l.path.length < STROKE_POINTS_MAX) l.path.push(p);
    }
    schedule();
  };

  const finish = (e?: { clientX: number; clientY: number }) => {
    const l = live.current;
    if (!l) return;
    live.current = null;
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    if (e) {
      const p = at(e);
      const last = l.points[l.points.length - 1];
      if (l.points.length < STROKE_POINTS_MAX && (last[0] !== p[0] || last[1] !== p[1])) l.points.push(p);
    }
    drawLive(l);
    shown.end();
    const s = store.getState();
    store.dispatch({ type: 'add_stroke', id: l.target, stroke: maskStroke(s, l.points, l.erase, l.blend) });
  };
  useReleaseOnBlur(() => finish());

  return (
    <div ref={ref} className="tool-overlay brush-overlay" data-testid="brush-overlay" data-swap={swap ? '1' : '0'} onPointerDown={down} onPointerMove={move} onPointerUp={(e) => finish(e)} onPointerCancel={() => finish()}>
      <canvas ref={canvas} data-testid="stroke-paint" className="stroke-preview" width={Math.max(1, Math.round(dims.w))} height={Math.max(1, Math.round(dims.h))} style={{ width: '100%', height: '100%' }} />
      <div ref={cursor} className={`brush-cursor${erasing ? ' erasing' : ''}`} data-testid="brush-cursor" data-radius={radius}>
        <CursorDab diameter={2 * radius * Math.min(dims.w, dims.h) * props.zoom} />
      </div>
    </div>
  );
}
