// The radial and linear mask gizmos over the picture: handles that place the active layer's
// gradient mask by hand. A drag is one undo step ("<node id>.batch"): set_params on each move.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { findNodeDeep, type GraphNode } from '../graph/model';
import type { AppState } from '../store';
import { wrapAngle } from '../store/branches/viewer';
import type { Shape } from '../store/branches/warps';
import { toPicture } from './handles';
import { radialOutlines, type UnitPoint } from './radialShapes';
import type { OverlayProps } from './CropOverlay';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/** An ellipse as the gizmo places it: a radial mask's, or a warp shape's outline. */
export type Radial = Pick<Shape, 'cx' | 'cy' | 'radius' | 'feather' | 'aspect' | 'rotation'>;

export const radialOf = (n: GraphNode | undefined): Radial => {
  const p = n?.params ?? {};
  return { cx: num(p.center_x, 0.5), cy: num(p.center_y, 0.5), radius: num(p.radius, 0.4), feather: num(p.feather, 0.3), aspect: clamp(num(p.aspect, 1), 0.1, 10), rotation: num(p.rotation, 0) };
};

export type RadialZone = 'feather' | 'aspect' | 'uniform' | 'rotate' | 'move' | null;

/** A point (frame pixels) in the ellipse's own units: q (1 on the outline) and the angle a on the
 * unit outline in degrees. */
export function radialUnits(r: Radial, w: number, h: number, x: number, y: number): { q: number; a: number } {
  const side = Math.min(w, h);
  const t = (-r.rotation * Math.PI) / 180;
  const dx = x - r.cx * w;
  const dy = y - r.cy * h;
  const rx = dx * Math.cos(t) - dy * Math.sin(t);
  const ry = dx * Math.sin(t) + dy * Math.cos(t);
  const ua = rx / (r.radius * Math.sqrt(r.aspect) * side);
  const ub = ry / ((r.radius / Math.sqrt(r.aspect)) * side);
  return { q: Math.hypot(ua, ub), a: (((Math.atan2(ub, ua) * 180) / Math.PI) % 360 + 360) % 360 };
}

/** The zone under the pointer. */
export function radialZone(r: Radial, q: number, a: number): RadialZone {
  if (r.feather > 0.04 && 1 - r.feather < 0.88 && Math.abs(q - (1 - r.feather)) < 0.1) return 'feather';
  if (Math.abs(q - 1) < 0.16) return a % 90 < 22 || a % 90 > 68 ? 'aspect' : 'uniform';
  if (q > 1.16 && q < 2.4) return 'rotate';
  if (q < 0.88) return 'move';
  return null;
}

/** The radial values a drag in a zone gives, from the shape at the press. */
export function radialDrag(zone: Exclude<RadialZone, null>, start: Radial, q: number, a: number, screenTurn: number, shift: boolean, moveTo: { x: number; y: number }): Partial<Radial> {
  switch (zone) {
    case 'move':
      return { cx: moveTo.x, cy: moveTo.y };
    case 'uniform':
      return { radius: clamp(start.radius * q, 0.01, 1) };
    case 'aspect': {
      const across = Math.abs(Math.cos((a * Math.PI) / 180)) > 0.7;
      return { aspect: clamp(across ? start.aspect * q * q : start.aspect / (q * q), 0.1, 10) };
    }
    case 'rotate': {
      let rot = start.rotation + screenTurn;
      if (shift) rot = Math.round(rot / 10) * 10;
      rot = (((rot + 180) % 360) + 360) % 360 - 180;
      return { rotation: rot };
    }
    case 'feather':
      return { feather: clamp(1 - q, 0, 1) };
  }
}

export interface Linear {
  angle: number;
  position: number;
  span: number;
}

export const linearOf = (n: GraphNode | undefined): Linear => {
  const p = n?.params ?? {};
  return { angle: num(p.angle, 90), position: num(p.position, 0.5), span: num(p.span, 0.25) };
};

/** A frame point's place along the linear mask's axis (0.5 at the frame's centre). */
export function alongAxis(l: Linear, x: number, y: number): number {
  const t = (l.angle * Math.PI) / 180;
  return (x - 0.5) * Math.cos(t) + (y - 0.5) * Math.sin(t) + 0.5;
}

/** The point on the axis at a place along it. */
export function axisPoint(l: Linear, at: number): [number, number] {
  const t = (l.angle * Math.PI) / 180;
  return [0.5 + (at - 0.5) * Math.cos(t), 0.5 + (at - 0.5) * Math.sin(t)];
}

/** What a press on the linear gizmo takes: the centre handle moves the gradient, the start and
 * end handles turn and stretch it about the other end, a span edge widens it about the centre,
 * and a press anywhere else draws a new gradient from there to where the drag ends. */
export type LinearZone = 'move' | 'start' | 'end' | 'span' | 'place';

/** How near (frame pixels) a press must be to a handle to take it. */
export const LINEAR_HANDLE_PX = 12;
/** The shortest gradient a drag draws, along the axis in frame fractions. */
export const LINEAR_MIN_SPAN = 0.02;

/** The gradient's start (full effect) and end (none) on its axis through the frame's centre. */
export const linearEnds = (l: Linear): { start: [number, number]; end: [number, number] } => ({ start: axisPoint(l, l.position - l.span / 2), end: axisPoint(l, l.position + l.span / 2) });

/** The zone under a press at (x, y) in frame fractions, on a frame of w by h pixels. */
export function linearZone(l: Linear, x: number, y: number, w = 1000, h = 1000, reach = LINEAR_HANDLE_PX): LinearZone {
  const near = (p: readonly [number, number]) => Math.hypot((x - p[0]) * w, (y - p[1]) * h) <= reach;
  const { start, end } = linearEnds(l);
  if (near(axisPoint(l, l.position))) return 'move';
  if (near(end)) return 'end';
  if (near(start)) return 'start';
  const t = alongAxis(l, x, y);
  const edge = (reach / Math.max(1, Math.min(w, h))) * 0.75;
  if (Math.abs(t - (l.position - l.span / 2)) <= edge || Math.abs(t - (l.position + l.span / 2)) <= edge) return 'span';
  return 'place';
}

/** The gradient from a start point to an end point (frame fractions): full effect at the start,
 * none from the end on; null when the two are too close to give it a direction. */
export function linearBetween(a: readonly [number, number], b: readonly [number, number]): Linear | null {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const span = Math.hypot(dx, dy);
  if (span < LINEAR_MIN_SPAN) return null;
  const angle = (Math.atan2(dy, dx) * 180) / Math.PI;
  const mid: [number, number] = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
  return { angle, position: alongAxis({ angle, position: 0.5, span }, mid[0], mid[1]), span };
}

/** A drag step of a zone: `l` is the gradient as the press found it, (x, y) the pointer and
 * `from` the press point, in frame fractions. */
export function linearDrag(zone: LinearZone, l: Linear, x: number, y: number, from: readonly [number, number] = [x, y]): Partial<Linear> {
  if (zone === 'move') return { position: alongAxis(l, x, y) };
  if (zone === 'span') return { span: Math.max(LINEAR_MIN_SPAN, 2 * Math.abs(alongAxis(l, x, y) - l.position)) };
  const { start, end } = linearEnds(l);
  const placed = zone === 'place' ? linearBetween(from, [x, y]) : zone === 'end' ? linearBetween(start, [x, y]) : linearBetween([x, y], end);
  if (placed === null) return {};
  return { angle: Math.round(wrapAngle(placed.angle) * 10) / 10, position: placed.position, span: placed.span };
}

/** The gradient mask the gizmos place: the active layer's, when it is radial or linear. */
export function gizmoNode(s: AppState): GraphNode | null {
  if (s.activeLayer === null || s.tool !== 'none') return null;
  const node = findNodeDeep(s.nodes, s.activeLayer.replace(/_adj$/, '_mask'));
  return node && (node.type === 'tervix.radial_mask' || node.type === 'tervix.linear_mask') ? node : null;
}

/** What a drag step reads of a pointer event. */
export interface PointerAt {
  clientX: number;
  clientY: number;
  shiftKey: boolean;
  altKey: boolean;
}

/** Replays the last drag step when Shift or Alt goes down or up while `dragging`, so a lock or
 * snap comes and goes without moving the pointer. Answers the tracker each step must be fed. */
export function useModifierReplay(step: (e: PointerAt) => void, dragging: () => boolean): (e: PointerAt) => void {
  const last = useRef<{ clientX: number; clientY: number } | null>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if ((e.key !== 'Shift' && e.key !== 'Alt') || !dragging() || !last.current) return;
      step({ ...last.current, shiftKey: e.shiftKey, altKey: e.altKey });
    };
    window.addEventListener('keydown', key, true);
    window.addEventListener('keyup', key, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('keyup', key, true);
    };
  });
  return (e) => {
    last.current = { clientX: e.clientX, clientY: e.clientY };
  };
}

/** Ends a drag as a release does when the window loses its focus. */
export function useReleaseOnBlur(release: () => void) {
  useEffect(() => {
    window.addEventListener('blur', release);
    return () => window.removeEventListener('blur', release);
  });
}

/** The overlay's element, its laid-out size and a pointer's place on the picture. */
export function useFrame(props: OverlayProps) {
  const ref = useRef<HTMLDivElement>(null);
  const picture = (e: { clientX: number; clientY: number }) => {
    const el = ref.current;
    if (!el) return { x: 0.5, y: 0.5 };
    const r = el.getBoundingClientRect();
    return toPicture({ cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom: props.zoom, rotation: props.rotation }, e.clientX, e.clientY);
  };
  const size = () => ({ w: ref.current?.offsetWidth ?? 1, h: ref.current?.offsetHeight ?? 1 });
  return { ref, picture, size };
}

export function RadialGizmo(props: OverlayProps & { node: GraphNode }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture, size } = useFrame(props);
  const r = radialOf(props.node);
  const drag = useRef<{ zone: Exclude<RadialZone, null>; start: Radial; offset: { x: number; y: number }; turnFrom: number } | null>(null);
  const [hot, setHot] = useState<RadialZone>(null);
  const units = (e: { clientX: number; clientY: number }, shape: Radial) => {
    const p = picture(e);
    const { w, h } = size();
    return { p, ...radialUnits(shape, w, h, p.x * w, p.y * h) };
  };
  const screenAngle = (p: { x: number; y: number }, shape: Radial) => {
    const { w, h } = size();
    return (Math.atan2((p.y - shape.cy) * h, (p.x - shape.cx) * w) * 180) / Math.PI;
  };
  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    dispatch({ type: 'end_gesture' });
  };
  useReleaseOnBlur(end);
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const shape = radialOf(findNodeDeep(store.getState().nodes, props.node.id));
    const { p, q, a } = units(e, shape);
    const zone = radialZone(shape, q, a);
    if (zone === null) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { zone, start: shape, offset: { x: p.x - shape.cx, y: p.y - shape.cy }, turnFrom: screenAngle(p, shape) };
    dispatch({ type: 'begin_gesture', key: `${props.node.id}.batch` });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) {
      const { q, a } = units(e, r);
      setHot(radialZone(r, q, a));
      return;
    }
    const { p, q, a } = units(e, d.start);
    const turn = screenAngle(p, d.start) - d.turnFrom;
    const next = radialDrag(d.zone, d.start, q, a, turn, e.shiftKey, { x: clamp(p.x - d.offset.x, 0, 1), y: clamp(p.y - d.offset.y, 0, 1) });
    const values: Record<string, number> = {};
    if (next.cx !== undefined) values.center_x = next.cx;
    if (next.cy !== undefined) values.center_y = next.cy;
    for (const k of ['radius', 'aspect', 'rotation', 'feather'] as const) if (next[k] !== undefined) values[k] = next[k] as number;
    dispatch({ type: 'set_params', id: props.node.id, values });
  };
  const { w, h } = size();
  const side = Math.min(w, h);
  const ra = r.radius * Math.sqrt(r.aspect) * side;
  const rb = (r.radius / Math.sqrt(r.aspect)) * side;
  const stroke = 1 / props.zoom;
  const at = (ux: number, uy: number): [number, number] => {
    const t = (r.rotation * Math.PI) / 180;
    const x = ux * ra;
    const y = uy * rb;
    return [r.cx * w + x * Math.cos(t) - y * Math.sin(t), r.cy * h + x * Math.sin(t) + y * Math.cos(t)];
  };
  const outlines = radialOutlines(typeof props.node.textParams?.shape === 'string' ? props.node.textParams.shape : 'ellipse', num(props.node.params?.shape_amount, 0.5), r.feather);
  const pathOf = (points: readonly UnitPoint[]) => (points.length === 0 ? '' : `M${points.map(([ux, uy]) => at(ux, uy).join(',')).join('L')}Z`);
  const cursor = hot === 'move' ? 'move' : hot === 'rotate' ? 'alias' : hot ? 'nwse-resize' : 'default';
  return (
    <div ref={ref} className="tool-overlay radial-overlay" data-testid="radial-overlay" style={{ cursor }} onPointerDown={down} onPointerMove={move} onPointerUp={end} onPointerCancel={end}>
      <svg className="gizmo-svg" data-testid="radial-gizmo" width="100%" height="100%" viewBox={`0 0 ${w} ${h}`}>
        <path className="outline" data-testid="radial-outline" d={pathOf(outlines.outline)} strokeWidth={stroke} fill="none" />
        {outlines.feather && r.feather < 1 && <path className={`feather${hot === 'feather' ? ' hot' : ''}`} data-testid="radial-feather" d={pathOf(outlines.feather)} strokeWidth={stroke} fill="none" />}
        {[[1, 0], [0, 1], [-1, 0], [0, -1]].map(([ux, uy], i) => {
          const [x, y] = at(ux, uy);
          return <rect key={`a${i}`} data-testid={`radial-handle-aspect-${i}`} x={x - 4 * stroke} y={y - 4 * stroke} width={8 * stroke} height={8 * stroke} />;
        })}
        {[[1, 1], [-1, 1], [-1, -1], [1, -1]].map(([ux, uy], i) => {
          const [x, y] = at(ux * Math.SQRT1_2, uy * Math.SQRT1_2);
          return <circle key={`u${i}`} data-testid={`radial-handle-uniform-${i}`} cx={x} cy={y} r={4 * stroke} />;
        })}
        <circle data-testid="radial-center" cx={r.cx * w} cy={r.cy * h} r={3 * stroke} />
      </svg>
    </div>
  );
}

export function LinearGizmo(props: OverlayProps & { node: GraphNode }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture, size } = useFrame(props);
  const l = linearOf(props.node);
  const drag = useRef<{ zone: LinearZone; start: Linear; from: [number, number] } | null>(null);
  const apply = (e: { clientX: number; clientY: number }) => {
    const d = drag.current;
    if (!d) return;
    const p = picture(e);
    const values = linearDrag(d.zone, d.start, p.x, p.y, d.from) as Record<string, number>;
    if (Object.keys(values).length > 0) dispatch({ type: 'set_params', id: props.node.id, values });
  };
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = picture(e);
    const { w, h } = size();
    const now = linearOf(findNodeDeep(store.getState().nodes, props.node.id));
    const zone = linearZone(now, p.x, p.y, w * props.zoom, h * props.zoom);
    drag.current = { zone, start: now, from: [p.x, p.y] };
    dispatch({ type: 'begin_gesture', key: `${props.node.id}.batch` });
    // Drawing a new gradient waits for the pointer to move; a handle follows it at once.
    if (zone !== 'place') apply(e);
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => apply(e);
  const up = () => {
    if (drag.current === null) return;
    drag.current = null;
    dispatch({ type: 'end_gesture' });
  };
  const { w, h } = size();
  const stroke = 1 / props.zoom;
  const t = (l.angle * Math.PI) / 180;
  // A line across the frame through the axis point at a place, perpendicular to the axis.
  const across = (at: number) => {
    const [x, y] = axisPoint(l, at);
    const len = 2;
    return { x1: (x - Math.sin(t) * len) * w, y1: (y + Math.cos(t) * len) * h, x2: (x + Math.sin(t) * len) * w, y2: (y - Math.cos(t) * len) * h };
  };
  const [cx, cy] = axisPoint(l, l.position);
  const { start, end } = linearEnds(l);
  return (
    <div
      ref={ref}
      className="tool-overlay linear-overlay"
      data-testid="linear-overlay"
      data-hint="Drag on the picture to draw the gradient from full to none; drag its middle dot to move it, an end dot to turn and stretch it"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
    >
      <svg className="gizmo-svg" data-testid="linear-gizmo" width="100%" height="100%" viewBox={`0 0 ${w} ${h}`}>
        <line data-testid="linear-line" {...across(l.position)} strokeWidth={stroke} />
        <line className="span" data-testid="linear-span-edge" {...across(l.position - l.span / 2)} strokeWidth={stroke} />
        <line className="span" {...across(l.position + l.span / 2)} strokeWidth={stroke} />
        <line className="span" x1={start[0] * w} y1={start[1] * h} x2={end[0] * w} y2={end[1] * h} strokeWidth={stroke} />
        <circle data-testid="linear-start" cx={start[0] * w} cy={start[1] * h} r={5 * stroke} />
        <circle data-testid="linear-end" cx={end[0] * w} cy={end[1] * h} r={5 * stroke} />
        <circle data-testid="linear-center" cx={cx * w} cy={cy * h} r={6 * stroke} />
      </svg>
    </div>
  );
}
