// The placed layer's quad over the picture: drag its body to move it (snapping to the picture's
// edges and centre), its knob or the zones beyond its corners to turn it, its corners and edges to
// size, skew, pinch or distort it, or, in the warp mode, its corners alone. The handles follow the
// pointer at once; the store hears `art_set_quad` at most once per animation frame and once more
// on release, all inside one undo step.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useToolGuidance } from '../chrome/readouts';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { findNodeDeep } from '../graph/model';
import { modifierNames } from '../index/hotkeys';
import type { AppState } from '../store';
import { storedBox } from '../store/finish/stack';
import { boxOf, cornersOfLayer } from '../sectionface/finish/quad';
import type { OverlayProps } from './CropOverlay';
import { useFrame, useReleaseOnBlur } from './MaskGizmos';
import { quadGestureOwner } from './transformSources';
import { centreOf, dragKind, knobOf, midpoint, movedQuad, quadHint, reshaped, rotatedQuad, rotateZones, ROTATE_ZONE_PX, turnBetweenPoints, type Grip, type Pt, type Quad, type QuadMode } from './quad';

/** Screen pixels within which a press takes a corner, the knob or an edge. */
const HANDLE_PX = 8;
const EDGE_PX = 6;

type Hit = { kind: 'body' } | { kind: 'rotate' } | Grip;

/** The shape tool's mode in the store's terms. */
export function quadModeOf(s: AppState): QuadMode {
  if (s.tool === 'warp') return 'warp';
  return s.shapeMode === 'skew' || s.shapeMode === 'perspective' ? s.shapeMode : 'transform';
}

/** The active layer's corners (frame fractions) and its box, when it is placed. */
export function placedQuadOf(s: AppState): { id: string; corners: Array<[number, number]>; box: { x: number; y: number; w: number; h: number } } | null {
  if (s.artActive === null) return null;
  const blend = findNodeDeep(s.nodes, s.artActive);
  const corners = blend ? cornersOfLayer(blend) : null;
  if (!blend || !corners) return null;
  return { id: blend.id, corners, box: storedBox(blend) ?? boxOf(corners) };
}

const distToSegment = (p: Pt, a: Pt, b: Pt) => {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const l2 = dx * dx + dy * dy;
  const t = l2 > 0 ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2)) : 0;
  return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
};

const inside = (q: Quad, p: Pt) => {
  let odd = false;
  for (let i = 0, j = 3; i < 4; j = i, i += 1) {
    const [xi, yi] = q[i];
    const [xj, yj] = q[j];
    if (yi > p[1] !== yj > p[1] && p[0] < ((xj - xi) * (p[1] - yi)) / (yj - yi) + xi) odd = !odd;
  }
  return odd;
};

/** What a press at a point (screen pixels of the picture) takes. */
export function quadHit(q: Quad, p: Pt, mode: QuadMode): Hit | null {
  for (let i = 0; i < 4; i += 1) if (Math.hypot(p[0] - q[i][0], p[1] - q[i][1]) <= HANDLE_PX) return { kind: 'corner', i };
  if (mode === 'warp') return null;
  const knob = knobOf(q);
  if (mode === 'transform' && Math.hypot(p[0] - knob[0], p[1] - knob[1]) <= HANDLE_PX) return { kind: 'rotate' };
  for (let i = 0; i < 4; i += 1) if (distToSegment(p, q[i], q[(i + 1) % 4]) <= EDGE_PX) return { kind: 'edge', i };
  if (inside(q, p)) return { kind: 'body' };
  if (mode === 'transform' && rotateZones(q).some((z) => Math.abs(p[0] - z[0]) <= ROTATE_ZONE_PX / 2 && Math.abs(p[1] - z[1]) <= ROTATE_ZONE_PX / 2)) return { kind: 'rotate' };
  return null;
}

interface Drag {
  hit: Hit;
  id: string;
  box: { x: number; y: number; w: number; h: number };
  start: Quad;
  from: Pt;
  last: Pt;
  turned: number;
  shape: Quad;
  noticed: boolean;
  sent: Quad | null;
}

export function QuadOverlay(props: OverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture, size } = useFrame(props);
  const placedKey = useSelect((s) => JSON.stringify(placedQuadOf(s)));
  const mode = useSelect(quadModeOf);
  const lock = useSelect((s) => s.transformLock);
  const placed = JSON.parse(placedKey) as ReturnType<typeof placedQuadOf>;
  const drag = useRef<Drag | null>(null);
  const frame = useRef<number | null>(null);
  const [live, setLive] = useState<Quad | null>(null);
  const [guides, setGuides] = useState<{ x: number | null; y: number | null }>({ x: null, y: null });
  // The first render has no laid-out element to measure; draw again once it has.
  const [, laidOut] = useState(0);
  useEffect(() => {
    laidOut(1);
    return () => void (frame.current !== null && cancelAnimationFrame(frame.current));
  }, []);

  const { w, h } = size();
  const k = props.zoom;
  // Screen pixels of the picture and back.
  const toScreen = (c: ReadonlyArray<readonly [number, number]>): Quad => c.map(([x, y]) => [x * w * k, y * h * k] as Pt) as unknown as Quad;
  const toFrame = (q: Quad) => q.map(([x, y]) => [x / (w * k), y / (h * k)]);
  const pointer = (e: { clientX: number; clientY: number }): Pt => {
    const p = picture(e);
    return [p.x * w * k, p.y * h * k];
  };

  const send = () => {
    frame.current = null;
    const d = drag.current;
    if (!d || d.sent === d.shape) return;
    d.sent = d.shape;
    dispatch({ type: 'art_set_quad', id: d.id, box: d.box, corners: toFrame(d.shape) });
  };

  const step = (e: { clientX: number; clientY: number; shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
    const d = drag.current;
    if (!d) return;
    const p = pointer(e);
    const travel: Pt = [p[0] - d.from[0], p[1] - d.from[1]];
    const mods = { ctrl: e.ctrlKey || e.metaKey, alt: e.altKey, shift: e.shiftKey };
    let next: Quad | null = null;
    if (d.hit.kind === 'body') {
      const r = movedQuad(d.start, travel[0], travel[1], { w: w * k, h: h * k }, !mods.ctrl);
      next = r.quad;
      setGuides({ x: r.guideX, y: r.guideY });
    } else if (d.hit.kind === 'rotate') {
      d.turned += turnBetweenPoints(centreOf(d.start), d.last, p);
      next = rotatedQuad(d.start, d.turned, mods.shift);
    } else {
      const kind = dragKind(mode, d.hit, mods);
      if (kind === 'none') return;
      const r = reshaped(d.start, kind, d.hit, p, travel, mods.shift !== lock, mods.alt);
      if ('quad' in r) next = r.quad;
      else if (r.refused !== null && !d.noticed) {
        d.noticed = true;
        dispatch({ type: 'set_notice', text: r.refused });
      }
    }
    d.last = p;
    if (next === null) return;
    d.shape = next;
    setLive(next);
    if (frame.current === null) frame.current = requestAnimationFrame(send);
  };

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !placed) return;
    const start = toScreen(placed.corners);
    const p = pointer(e);
    const hit = quadHit(start, p, mode);
    if (hit === null) return;
    e.stopPropagation();
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { hit, id: placed.id, box: placed.box, start, from: p, last: p, turned: 0, shape: start, noticed: false, sent: start };
    const owner = quadGestureOwner(store.getState());
    dispatch({ type: 'begin_gesture', key: `${placed.id}.quad`, ...(owner ? { owner } : {}) });
  };

  const release = () => {
    const d = drag.current;
    if (!d) return;
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    send();
    drag.current = null;
    setLive(null);
    setGuides({ x: null, y: null });
    dispatch({ type: 'end_gesture' });
  };
  useReleaseOnBlur(release);
  useToolGuidance(placed ? quadHint(mode, modifierNames()) : null);

  if (!placed) return null;
  const shown = live ?? toScreen(placed.corners);
  // Back to the overlay's own units (the frame's CSS pixels) for drawing.
  const q = shown.map(([x, y]) => [x / k, y / k] as Pt) as unknown as Quad;
  const stroke = 1 / k;
  const points = q.map((p) => p.join(',')).join(' ');
  const knob = knobOf(q);
  const top = midpoint(q, 0);
  const zones = rotateZones(shown).map(([x, y]) => [x / k, y / k]);
  const handle = HANDLE_PX / k;
  const hint = quadHint(mode, modifierNames());
  return (
    <div ref={ref} className="tool-overlay transform-overlay" data-testid={`transform-overlay-${mode}`} data-hint={hint} data-corners={JSON.stringify(toFrame(shown))} onPointerDown={down} onPointerMove={(e) => drag.current && step(e)} onPointerUp={release} onPointerCancel={release}>
      <svg className="gizmo-svg" width="100%" height="100%" viewBox={`0 0 ${w} ${h}`}>
        <polygon data-testid="transform-body" className="body" points={points} />
        <polygon data-testid="transform-quad" className="quad" points={points} strokeWidth={stroke} />
        {[0, 1, 2, 3].map((i) => (
          <line key={`e${i}`} data-testid={`transform-edge-${i}`} x1={q[i][0]} y1={q[i][1]} x2={q[(i + 1) % 4][0]} y2={q[(i + 1) % 4][1]} strokeWidth={stroke} />
        ))}
        {mode === 'transform' &&
          zones.map(([x, y], i) => <rect key={`z${i}`} data-testid={`transform-rotate-zone-${i}`} className="zone" x={x - ROTATE_ZONE_PX / 2 / k} y={y - ROTATE_ZONE_PX / 2 / k} width={ROTATE_ZONE_PX / k} height={ROTATE_ZONE_PX / k} />)}
        {mode === 'transform' && (
          <>
            <line x1={top[0]} y1={top[1]} x2={knob[0]} y2={knob[1]} strokeWidth={stroke} />
            <circle data-testid="transform-rotate" cx={knob[0]} cy={knob[1]} r={handle / 2} strokeWidth={stroke} />
          </>
        )}
        {q.map(([x, y], i) => (
          <rect key={`h${i}`} data-testid={`transform-handle-${i}`} x={x - handle / 2} y={y - handle / 2} width={handle} height={handle} strokeWidth={stroke} />
        ))}
        {guides.x !== null && <line data-testid="transform-guide-x" className="guide" x1={guides.x / k} y1={0} x2={guides.x / k} y2={h} strokeWidth={stroke} />}
        {guides.y !== null && <line data-testid="transform-guide-y" className="guide" x1={0} y1={guides.y / k} x2={w} y2={guides.y / k} strokeWidth={stroke} />}
      </svg>
    </div>
  );
}
