// A point-list curve over one input axis, for Recolor's cells and a colour set's curves: a press
// on a point drags it, a press elsewhere adds a point there and drags it, an Alt-press removes a
// point; each press is one gesture. The selected point's value can be typed.
import { useRef, useState, type PointerEvent, type ReactNode } from 'react';
import { evalCurve, type CurveInterp, type CurvePoint } from '../graph/curves';
import { PointField } from './FaceControls';
import { followPointer } from './faceKit';

export interface CurveAxis {
  lo: number;
  hi: number;
  periodic: boolean;
  ticks: readonly number[];
  snap: number;
}

export interface PointCurveProps {
  testid: string;
  points: readonly CurvePoint[];
  axis: CurveAxis;
  range: { lo: number; hi: number; unit: string; snap: number };
  width: number;
  height: number;
  /** Drawn under the curve (a hue spectrum, a histogram). */
  backdrop?: ReactNode;
  /** A marked input value (the picker's hover). */
  mark?: number | null;
  /** How the points are joined (tangent when not given). */
  interp?: CurveInterp;
  onChange: (points: CurvePoint[]) => void;
  onBegin: () => void;
  onEnd: () => void;
}

const M = { left: 26, right: 6, top: 6, bottom: 14 };
const HIT_PX = 9;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The points sorted by x, one moved to (x, y) and kept between its neighbours. */
export function movePoint(points: readonly CurvePoint[], index: number, x: number, y: number, axis: { lo: number; hi: number }): CurvePoint[] {
  const out = points.map((p) => ({ ...p }));
  const lo = index > 0 ? out[index - 1].x + 1e-3 : axis.lo;
  const hi = index < out.length - 1 ? out[index + 1].x - 1e-3 : axis.hi;
  out[index] = { ...out[index], x: clamp(x, lo, hi), y };
  return out;
}

/** The points with one added at (x, y), sorted; its index. */
export function insertPoint(points: readonly CurvePoint[], x: number, y: number): { points: CurvePoint[]; index: number } {
  const out = [...points.map((p) => ({ ...p })), { x, y }].sort((a, b) => a.x - b.x);
  return { points: out, index: out.findIndex((p) => p.x === x && p.y === y) };
}

export function PointCurve(p: PointCurveProps) {
  const svg = useRef<SVGSVGElement>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const live = useRef(p.points);
  live.current = p.points;
  const pw = p.width - M.left - M.right;
  const ph = p.height - M.top - M.bottom;
  const sx = (x: number) => M.left + ((x - p.axis.lo) / (p.axis.hi - p.axis.lo)) * pw;
  const sy = (y: number) => M.top + ((p.range.hi - y) / (p.range.hi - p.range.lo)) * ph;
  const at = (cx: number, cy: number) => {
    const r = svg.current!.getBoundingClientRect();
    const px = ((cx - r.left) / Math.max(1, r.width)) * p.width;
    const py = ((cy - r.top) / Math.max(1, r.height)) * p.height;
    const x = clamp(p.axis.lo + ((px - M.left) / pw) * (p.axis.hi - p.axis.lo), p.axis.lo, p.axis.hi);
    const y = clamp(p.range.hi - ((py - M.top) / ph) * (p.range.hi - p.range.lo), p.range.lo, p.range.hi);
    return { px, py, x, y };
  };
  const valueAt = (x: number) => evalCurve(live.current, x, p.axis.periodic ? { period: p.axis.hi - p.axis.lo, interp: p.interp } : { interp: p.interp });
  const round = (v: number, step: number) => Math.round(v / (step / 100)) * (step / 100);
  const press = (e: PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0 || !svg.current) return;
    e.preventDefault();
    const q = at(e.clientX, e.clientY);
    let index = live.current.findIndex((pt) => Math.hypot(sx(pt.x) - q.px, sy(pt.y) - q.py) <= HIT_PX);
    p.onBegin();
    if (e.altKey) {
      if (index >= 0 && live.current.length > 2) p.onChange(live.current.filter((_, i) => i !== index));
      setSelected(null);
      p.onEnd();
      return;
    }
    if (index < 0) {
      const made = insertPoint(live.current, round(q.x, p.axis.snap), round(q.y, p.range.snap));
      index = made.index;
      live.current = made.points;
      p.onChange(made.points);
    }
    setSelected(index);
    const grabbed = index;
    followPointer(
      (x, y, m) => {
        const r = at(x, y);
        const snap = m.shiftKey;
        const nx = snap ? Math.round(r.x / p.axis.snap) * p.axis.snap : round(r.x, p.axis.snap);
        const ny = snap ? Math.round(r.y / p.range.snap) * p.range.snap : round(r.y, p.range.snap);
        const next = movePoint(live.current, grabbed, nx, ny, p.axis);
        live.current = next;
        p.onChange(next);
      },
      () => p.onEnd(),
    );
  };
  const steps = 96;
  const path = Array.from({ length: steps + 1 }, (_, i) => {
    const x = p.axis.lo + (i / steps) * (p.axis.hi - p.axis.lo);
    return `${i === 0 ? 'M' : 'L'}${sx(x).toFixed(1)},${sy(clamp(valueAt(x), p.range.lo, p.range.hi)).toFixed(1)}`;
  }).join(' ');
  const chosen = selected !== null && selected < p.points.length ? p.points[selected] : null;
  const typed = (field: 'x' | 'y', v: number) => {
    if (selected === null) return;
    const pt = p.points[selected];
    p.onBegin();
    p.onChange(movePoint(p.points, selected, field === 'x' ? v : pt.x, field === 'y' ? clamp(v, p.range.lo, p.range.hi) : pt.y, p.axis));
    p.onEnd();
  };
  return (
    <div className="point-curve-wrap" data-testid={p.testid}>
      <svg ref={svg} className="point-curve" width={p.width} height={p.height} viewBox={`0 0 ${p.width} ${p.height}`} onPointerDown={press} data-testid={`${p.testid}-plot`}>
        {p.backdrop && (
          <foreignObject x={M.left} y={M.top} width={pw} height={ph} pointerEvents="none">
            {p.backdrop}
          </foreignObject>
        )}
        {p.axis.ticks.map((t) => (
          <g key={`x${t}`}>
            <line className="grid" x1={sx(t)} x2={sx(t)} y1={M.top} y2={M.top + ph} />
            <text x={sx(t)} y={p.height - 3} fontSize={8} textAnchor="middle" fill="currentColor" opacity={0.6}>
              {t}
            </text>
          </g>
        ))}
        <line className="grid" x1={M.left} x2={M.left + pw} y1={sy(0)} y2={sy(0)} />
        <text x={2} y={M.top + 7} fontSize={8} fill="currentColor" opacity={0.6}>
          {p.range.hi}
          {p.range.unit}
        </text>
        <text x={2} y={M.top + ph} fontSize={8} fill="currentColor" opacity={0.6}>
          {p.range.lo}
        </text>
        {typeof p.mark === 'number' && <line x1={sx(p.mark)} x2={sx(p.mark)} y1={M.top} y2={M.top + ph} stroke="#fff" strokeDasharray="2 2" />}
        <path className="curve-line" d={path} />
        {p.points.map((pt, i) => (
          <circle key={i} className={i === selected ? 'curve-point selected' : 'curve-point'} cx={sx(pt.x)} cy={sy(pt.y)} r={3.5} data-testid={`${p.testid}-point-${i}`} />
        ))}
      </svg>
      {chosen && (
        <div className="row">
          <PointField value={Math.round(chosen.x * 100) / 100} label="In" testid={`${p.testid}-x`} onCommit={(v) => typed('x', v)} />
          <PointField value={Math.round(chosen.y * 100) / 100} label="Out" testid={`${p.testid}-y`} onCommit={(v) => typed('y', v)} />
        </div>
      )}
    </div>
  );
}
