// The line profile's path on the photograph: drawn with clicks (a drag from the first press makes a
// straight two-point line; a double-click or Enter finishes, Escape puts the tool away), edited by
// its handles (drag to move, Alt-click to remove, a click by a segment inserts a point), and shown
// with its point markers, the band's outline and the scope's hovered position.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import { toPicture, type OverlayPose } from './handles';
import { bandOutline, hitPathPoint, insertOnPath, movePathPoint, removePathPoint } from './profileEdit';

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

/** Editing the drawn path: a handle dragged moves its point, Alt-click on one removes it (never
 * below two points), a click by a segment inserts a point there and drags it; the path is written
 * when the button is released. Escape or Enter ends editing. */
export function ProfileEditOverlay({ zoom, rotation }: { zoom: number; rotation: number }) {
  const dispatch = useDispatch();
  const line = useSelect((s) => s.profileLine);
  const ref = useRef<HTMLDivElement>(null);
  const [draft, setDraft] = useState<Pt[] | null>(null);
  const drag = useRef<{ index: number; points: Pt[] } | null>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' || e.key === 'Enter') dispatch({ type: 'toggle_profile_edit' });
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [dispatch]);
  const at = (e: { clientX: number; clientY: number }): { q: Pt; aspect: number } | null => {
    const el = ref.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const pose: OverlayPose = { cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom, rotation };
    const q = toPicture(pose, e.clientX, e.clientY);
    return { q: { x: Math.min(1, Math.max(0, q.x)), y: Math.min(1, Math.max(0, q.y)) }, aspect: el.offsetWidth / Math.max(1, el.offsetHeight) };
  };
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    const hit = at(e);
    if (e.button !== 0 || !hit || !line) return;
    e.stopPropagation();
    const points = line.points.map((p) => ({ ...p }));
    const index = hitPathPoint(points, hit.q, hit.aspect);
    if (index >= 0 && e.altKey) {
      const fewer = removePathPoint(points, index);
      if (fewer) dispatch({ type: 'set_profile_line', line: { points: fewer } });
      return;
    }
    const grabbed = index >= 0 ? { index, points } : insertOnPath(points, hit.q, hit.aspect);
    if (!grabbed) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = grabbed;
    setDraft(grabbed.points);
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    const hit = at(e);
    if (!d || !hit) return;
    d.points = movePathPoint(d.points, d.index, hit.q);
    setDraft(d.points);
  };
  const up = () => {
    const d = drag.current;
    drag.current = null;
    setDraft(null);
    if (d) dispatch({ type: 'set_profile_line', line: { points: d.points } });
  };
  return (
    <div ref={ref} className="pick-overlay" data-testid="profile-edit-overlay" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up} style={{ position: 'absolute', inset: 0, cursor: 'pointer' }}>
      {draft && <PathMarks points={draft} hover={null} zoom={zoom} />}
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

/** The drawn path over the frame, with the scope's hovered position marked and, when the band is
 * on, the outline of the band the profile reads (its radius in the photograph's pixels). */
export function ProfileLineShown({ zoom }: { zoom: number }) {
  const line = useSelect((s) => s.profileLine);
  const hover = useSelect((s) => s.profileHover);
  const band = useSelect((s) => s.profileBand);
  const radius = useSelect((s) => s.profileRadius / Math.max(1, s.sourceSizes[s.activeImage]?.w ?? 1));
  const ref = useRef<HTMLDivElement>(null);
  const [aspect, setAspect] = useState(1);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && el.offsetHeight > 0) setAspect(el.offsetWidth / el.offsetHeight);
  });
  if (!line) return null;
  const outline = band ? bandOutline(line.points, radius, aspect) : [];
  return (
    <div ref={ref} data-testid="profile-line" style={{ position: 'absolute', inset: 0, pointerEvents: 'none' }}>
      {outline.length > 0 && (
        <svg viewBox="0 0 100 100" preserveAspectRatio="none" style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', overflow: 'visible' }}>
          <polygon data-testid="profile-band" points={outline.map((p) => `${(p.x * 100).toFixed(3)},${(p.y * 100).toFixed(3)}`).join(' ')} fill="rgba(255,255,255,0.08)" stroke="#fff" strokeDasharray="4 3" strokeWidth={1} vectorEffect="non-scaling-stroke" />
        </svg>
      )}
      <PathMarks points={line.points} hover={hover === null ? null : pointAlong(line.points, hover)} zoom={zoom} />
    </div>
  );
}
