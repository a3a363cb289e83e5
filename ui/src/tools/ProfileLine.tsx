// The line profile's path on the photograph: drawn with clicks (a drag from the first press makes a
// straight two-point line; a double-click or Enter finishes, Escape puts the tool away) and shown
// with its point markers and the scope's hovered position.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useDispatch, useSelect } from '../app/store';
import { toPicture, type OverlayPose } from './handles';

type Pt = { x: number; y: number };

/** A drag this far (frame fractions) from the first press draws a straight line at once. */
export const STRAIGHT_DRAG = 0.01;

/** What finishing a drawing writes: the line with two or more points, else only the tool put away. */
export const finishedLine = (points: readonly Pt[]) => (points.length >= 2 ? { type: 'set_profile_line', line: { points: [...points] } } : { type: 'toggle_profile_draw' });

export function ProfileDrawOverlay({ zoom, rotation }: { zoom: number; rotation: number }) {
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const [points, setPoints] = useState<Pt[]>([]);
  const press = useRef<Pt | null>(null);
  const finish = (list: readonly Pt[]) => {
    const a = finishedLine(list);
    dispatch(a);
    if (a.type === 'set_profile_line') dispatch({ type: 'toggle_profile_draw' });
    setPoints([]);
  };
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') dispatch({ type: 'toggle_profile_draw' });
      if (e.key === 'Enter') finish(points);
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  });
  const at = (e: { clientX: number; clientY: number }): Pt | null => {
    const el = ref.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const pose: OverlayPose = { cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom, rotation };
    const q = toPicture(pose, e.clientX, e.clientY);
    return { x: Math.min(1, Math.max(0, q.x)), y: Math.min(1, Math.max(0, q.y)) };
  };
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    const q = at(e);
    if (e.button !== 0 || !q) return;
    e.stopPropagation();
    if (e.detail >= 2) return finish(points);
    press.current = q;
    setPoints((p) => [...p, q]);
  };
  const up = (e: ReactPointerEvent<HTMLDivElement>) => {
    const start = press.current;
    press.current = null;
    const q = at(e);
    if (!start || !q || points.length !== 1) return;
    if (Math.hypot(q.x - start.x, q.y - start.y) > STRAIGHT_DRAG) finish([start, q]);
  };
  return (
    <div ref={ref} className="pick-overlay" data-testid="profile-draw-overlay" onPointerDown={down} onPointerUp={up} style={{ position: 'absolute', inset: 0, cursor: 'crosshair' }}>
      <PathMarks points={points} hover={null} zoom={zoom} />
    </div>
  );
}

function PathMarks({ points, hover, zoom }: { points: readonly Pt[]; hover: Pt | null; zoom: number }) {
  const w = 1.5 / Math.max(0.01, zoom);
  return (
    <svg viewBox="0 0 100 100" preserveAspectRatio="none" style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', pointerEvents: 'none', overflow: 'visible' }}>
      <polyline points={points.map((p) => `${p.x * 100},${p.y * 100}`).join(' ')} fill="none" stroke="#fff" strokeWidth={w} vectorEffect="non-scaling-stroke" />
      {points.map((p, i) => (
        <circle key={i} cx={p.x * 100} cy={p.y * 100} r={0.6} fill="#fff" />
      ))}
      {hover && <circle cx={hover.x * 100} cy={hover.y * 100} r={1} fill="var(--accent, #e8a33d)" data-testid="profile-hover-mark" />}
    </svg>
  );
}

/** The point a share t of the way along the path (by length). */
export function pointAlong(points: readonly Pt[], t: number): Pt | null {
  if (points.length < 2) return null;
  const lengths = [0];
  for (let i = 1; i < points.length; i += 1) lengths.push(lengths[i - 1] + Math.hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y));
  const d = Math.min(1, Math.max(0, t)) * lengths[lengths.length - 1];
  let i = 1;
  while (i < points.length - 1 && lengths[i] < d) i += 1;
  const span = lengths[i] - lengths[i - 1] || 1;
  const f = (d - lengths[i - 1]) / span;
  return { x: points[i - 1].x + (points[i].x - points[i - 1].x) * f, y: points[i - 1].y + (points[i].y - points[i - 1].y) * f };
}

/** The drawn path over the frame, with the scope's hovered position marked. */
export function ProfileLineShown({ zoom }: { zoom: number }) {
  const line = useSelect((s) => s.profileLine);
  const hover = useSelect((s) => s.profileHover);
  if (!line) return null;
  return (
    <div data-testid="profile-line" style={{ position: 'absolute', inset: 0, pointerEvents: 'none' }}>
      <PathMarks points={line.points} hover={hover === null ? null : pointAlong(line.points, hover)} zoom={zoom} />
    </div>
  );
}
