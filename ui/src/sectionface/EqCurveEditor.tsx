// The tone equaliser's curve editor: scene exposure in stops across, the adjustment in stops up,
// over a histogram of the frame's exposures. Points are dragged (one gesture "<node id>.points"
// per press), added with a double-click, removed with an Alt-press; the layout menu lays them out
// evenly; the pick chip arms the picker on the photograph, whose hover is marked on the axis.
import { memo, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import { evalCurve, TONE_EQ_DOMAIN, TONE_EQ_PRESETS, TONE_EQ_RANGE, toneEqCurve, toneEqPreset, writeCurve, type CurveInterp, type CurvePoint } from '../graph/curves';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { modifierNames } from '../index/hotkeys';
import { PointField, useStoreValue } from './FaceControls';
import { followPointerIn, type ScreenBox } from './faceKit';
import { useFrameMeasure } from './framePixels';
import { MenuField } from './MenuField';
import { exposureHistogram, eqDrag, eqAddAt, eqDragHandle, eqHandleOffset, eqHitHandle, eqResetHandles, EQ_HIST_EDGE } from './eqMath';

export const EQ_W = 272;
export const EQ_H = 170;
const M = { left: 34, right: 8, top: 6, bottom: 15 };
const HIT_PX = 12;
const MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

type Dispatch = (a: Action) => void;

/** The editor's help line, with the platform's modifier names. */
export const eqHelpText = (mods: { alt: string; shift: string }, mac: boolean): string =>
  `2×click add · ${mods.alt}-click remove · ${mods.shift}-drag snaps · ${mac ? '⌥/⌘' : 'ALT'} mid-drag locks an axis · 2×click point: auto tangents`;

/** The interpolation the equaliser renders with: the node's own (set by the switch), else its
 * stored text; tangent handles when neither says otherwise. */
export const eqInterp = (node: GraphNode): CurveInterp => {
  const t = node.curveInterp ?? node.textParams?.eq_interp;
  return t === 'smooth' || t === 'linear' ? t : 'tangent';
};

const EQ_INTERPS = [
  { id: 'smooth', label: 'Smooth' },
  { id: 'linear', label: 'Straight' },
  { id: 'tangent', label: 'Tangent handles' },
];

export const EqCurveEditor = memo(function EqCurveEditor({ node, frameUrl, width = EQ_W, height = EQ_H, dispatch }: { node: GraphNode; frameUrl: string | null; width?: number; height?: number; dispatch: Dispatch }) {
  const stored = toneEqCurve(node.params, node.textParams?.points);
  const [pending, setPending] = useState<CurvePoint[] | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const points = pending ?? stored;
  const interp = eqInterp(node);
  const armed = useStoreValue((s) => s.toneEqPick === node.id, false);
  const hover = useStoreValue((s) => (s.toneEqPick === node.id ? s.toneEqHoverX : null), null);
  const hist = useFrameMeasure(frameUrl, EQ_HIST_EDGE, (p) => exposureHistogram(p.data));
  const svg = useRef<SVGSVGElement>(null);
  const [x0, x1] = TONE_EQ_DOMAIN;
  const [y0, y1] = TONE_EQ_RANGE;
  const pw = width - M.left - M.right;
  const ph = height - M.top - M.bottom;
  const sx = (x: number) => M.left + ((x - x0) / (x1 - x0)) * pw;
  const sy = (y: number) => M.top + ((y1 - y) / (y1 - y0)) * ph;
  const fromScreen = (e: { clientX: number; clientY: number }, box: ScreenBox) => {
    const px = ((e.clientX - box.left) / box.width) * width;
    const py = ((e.clientY - box.top) / box.height) * height;
    return { px, py, x: x0 + ((px - M.left) / pw) * (x1 - x0), y: y1 - ((py - M.top) / ph) * (y1 - y0) };
  };
  const write = (next: readonly CurvePoint[]) => dispatch({ type: 'set_text_param', id: node.id, param: 'points', value: writeCurve(next) });
  const nearest = (px: number, py: number) => {
    let best = -1;
    let d = HIT_PX;
    points.forEach((p, i) => {
      const dd = Math.hypot(sx(p.x) - px, sy(evalAt(p.x)) - py);
      if (dd <= d) {
        d = dd;
        best = i;
      }
    });
    return best;
  };
  const evalAt = (x: number) => evalCurve(points, x, { interp });
  const press = (e: PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0 || !svg.current) return;
    const at = fromScreen(e, svg.current.getBoundingClientRect());
    if (interp === 'tangent' && selected !== null && points[selected] && pressHandle(e, at, selected)) return;
    const index = nearest(at.px, at.py);
    if (index < 0) return;
    e.preventDefault();
    const start = points.map((p) => ({ ...p }));
    setSelected(e.altKey ? null : index);
    if (e.altKey) {
      if (start.length > 1) {
        dispatch({ type: 'begin_gesture', key: `${node.id}.points` });
        write(start.filter((_, i) => i !== index));
        dispatch({ type: 'end_gesture' });
      }
      return;
    }
    dispatch({ type: 'begin_gesture', key: `${node.id}.points` });
    const origin = { x: e.clientX, y: e.clientY };
    let locked: 'x' | 'y' | null = null;
    followPointerIn(
      svg.current,
      (cx, cy, box, mod) => {
        const lock = mod.altKey || (MAC && mod.metaKey);
        if (lock && locked === null && Math.hypot(cx - origin.x, cy - origin.y) >= 3) locked = Math.abs(cx - origin.x) >= Math.abs(cy - origin.y) ? 'x' : 'y';
        if (!lock) locked = null;
        const p = fromScreen({ clientX: locked === 'y' ? origin.x : cx, clientY: locked === 'x' ? origin.y : cy }, box);
        const next = eqDrag(start, index, p.x, p.y, mod.shiftKey);
        setPending(next);
        write(next);
      },
      () => {
        setPending(null);
        dispatch({ type: 'end_gesture' });
      },
    );
  };
  /** A press on one of the selected point's handles drags it (Ctrl resets both); false when the
   * press is not on a handle. */
  const pressHandle = (e: PointerEvent<SVGSVGElement>, at: { px: number; py: number }, index: number): boolean => {
    const side = eqHitHandle(points, index, at.px, at.py, (x, y) => [sx(x), sy(y)]);
    if (side === null) return false;
    e.preventDefault();
    const start = points.map((p) => ({ ...p }));
    dispatch({ type: 'begin_gesture', key: `${node.id}.points` });
    if (e.ctrlKey || (MAC && e.metaKey)) {
      write(eqResetHandles(start, index));
      dispatch({ type: 'end_gesture' });
      return true;
    }
    followPointerIn(
      svg.current!,
      (cx, cy, box) => {
        const p = fromScreen({ clientX: cx, clientY: cy }, box);
        const next = eqDragHandle(start, index, side, p.x - start[index].x, p.y - start[index].y);
        setPending(next);
        write(next);
      },
      () => {
        setPending(null);
        dispatch({ type: 'end_gesture' });
      },
    );
    return true;
  };
  const doubleClick = (e: MouseEvent<SVGSVGElement>) => {
    if (!svg.current) return;
    const at = fromScreen(e, svg.current.getBoundingClientRect());
    const index = nearest(at.px, at.py);
    if (index >= 0) {
      const p = points[index];
      if (p.l || p.r) write(points.map((q, i) => (i === index ? { x: q.x, y: q.y } : q)));
      return;
    }
    const next = eqAddAt(points, at.x, evalAt(at.x));
    if (next) write(next);
  };
  /** The selected point moved by its fields, within the same limits as a drag. */
  const moveSelected = (x: number, y: number) => {
    if (selected === null || !points[selected]) return;
    dispatch({ type: 'begin_gesture', key: `${node.id}.points` });
    write(eqDrag(points, selected, x, y, false));
    dispatch({ type: 'end_gesture' });
  };
  const layout = (id: string) => {
    setSelected(null);
    dispatch({ type: 'begin_gesture', key: `${node.id}.points` });
    write(toneEqPreset(id));
    dispatch({ type: 'end_gesture' });
  };
  const path: string[] = [];
  for (let i = 0; i <= 120; i += 1) {
    const x = x0 + ((x1 - x0) * i) / 120;
    path.push(`${i === 0 ? 'M' : 'L'}${sx(x).toFixed(1)},${sy(Math.max(y0, Math.min(y1, evalAt(x)))).toFixed(1)}`);
  }
  const top = hist ? Math.max(...hist.bins, 1e-9) : 1;
  const binW = pw / (hist?.bins.length ?? 1);
  return (
    <div className="face-block eq-editor" data-testid="toneeq-editor" data-node={node.id}>
      <svg ref={svg} width={width} height={height} viewBox={`0 0 ${width} ${height}`} onPointerDown={press} onDoubleClick={doubleClick} data-testid="toneeq-svg" style={{ touchAction: 'none' }}>
        <defs>
          <linearGradient id={`eq-lum-${node.id}`} x1="0" x2="1" y1="0" y2="0">
            <stop offset="0" stopColor="#000" />
            <stop offset="1" stopColor="#fff" />
          </linearGradient>
        </defs>
        <rect x={M.left} y={height - M.bottom + 2} width={pw} height={4} fill={`url(#eq-lum-${node.id})`} />
        <rect x={M.left} y={M.top} width={pw} height={ph} fill="#151515" />
        {hist?.bins.map((b, i) => (
          <rect key={i} x={M.left + i * binW} y={M.top + ph - (b / top) * ph} width={binW} height={(b / top) * ph} fill="#3a3a3a" />
        ))}
        {Array.from({ length: x1 - x0 + 1 }, (_, i) => x0 + i).map((s) => (
          <g key={s}>
            <line x1={sx(s)} x2={sx(s)} y1={M.top} y2={M.top + ph} stroke="#2a2a2a" />
            <text x={sx(s)} y={height - 1} fontSize={8} textAnchor="middle" fill="#888">
              {s > 0 ? `+${s}` : s}
            </text>
          </g>
        ))}
        {[-2, -1, 0, 1, 2].map((s) => (
          <text key={s} x={M.left - 4} y={sy(s) + 3} fontSize={8} textAnchor="end" fill="#888">
            {s > 0 ? `+${s}` : s} EV
          </text>
        ))}
        <line x1={M.left} x2={M.left + pw} y1={sy(0)} y2={sy(0)} stroke="#555" />
        {hover !== null && <line data-testid="toneeq-hover" x1={M.left + hover * pw} x2={M.left + hover * pw} y1={M.top} y2={M.top + ph} stroke="var(--accent, #e8a33d)" strokeDasharray="3 2" />}
        <path d={path.join('')} fill="none" stroke="#ddd" strokeWidth={1.4} data-testid="toneeq-curve" />
        {interp === 'tangent' && selected !== null && points[selected] &&
          (['l', 'r'] as const).map((side) => {
            const p = points[selected];
            const [dx, dy] = eqHandleOffset(points, selected, side);
            return (
              <g key={side} data-testid={`toneeq-handle-${side}`} data-dx={dx} data-dy={dy}>
                <line x1={sx(p.x)} y1={sy(p.y)} x2={sx(p.x + dx)} y2={sy(p.y + dy)} stroke="#999" />
                <circle cx={sx(p.x + dx)} cy={sy(p.y + dy)} r={2.5} fill={(side === 'l' ? p.l : p.r) ? '#ddd' : '#555'} stroke="#000" />
              </g>
            );
          })}
        {points.map((p, i) => (
          <circle key={i} cx={sx(p.x)} cy={sy(Math.max(y0, Math.min(y1, evalAt(p.x))))} r={3.5} fill="#ddd" stroke="#000" data-testid={`toneeq-point-${i}`} data-x={p.x} data-y={p.y} />
        ))}
        {hist && (
          <>
            <text x={M.left + 2} y={M.top + 9} fontSize={8} fill="#888" data-testid="toneeq-below">
              ◂ {Math.round(hist.below * 100)}%
            </text>
            <text x={M.left + pw - 2} y={M.top + 9} fontSize={8} fill="#888" textAnchor="end" data-testid="toneeq-above">
              {Math.round(hist.above * 100)}% ▸
            </text>
          </>
        )}
      </svg>
      {selected !== null && points[selected] && (
        <div className="row" data-testid="toneeq-fields">
          <span className="label">X</span>
          <PointField value={points[selected].x} label="X" testid="toneeq-x" onCommit={(v) => moveSelected(v, points[selected].y)} />
          <span className="label">Y</span>
          <PointField value={points[selected].y} label="Y" testid="toneeq-y" onCommit={(v) => moveSelected(points[selected].x, v)} />
        </div>
      )}
      <div className="row">
        <button className={armed ? 'chip on' : 'chip'} aria-pressed={armed} data-testid="toneeq-pick" data-hint="Pick a zone on the photo: click a brightness and drag up or down to re-expose it" onClick={() => dispatch({ type: 'toggle_tone_eq_pick', id: node.id })}>
          Pick a zone from the photo
        </button>
        <MenuField value={interp} options={EQ_INTERPS} label="Interpolation" testid="toneeq-interp" onChange={(id) => dispatch({ type: 'set_curve_interp', id: node.id, interp: id })} />
        <MenuField value="" placeholder="Layout…" options={TONE_EQ_PRESETS.map((p) => ({ id: p.id, label: p.label }))} label="Curve layout" testid="toneeq-layout" hint="Lay the curve's points out evenly; one undo step takes it back" onChange={layout} />
      </div>
      <div className="face-note" data-testid="toneeq-help">{eqHelpText(modifierNames(MAC), MAC)}</div>
    </div>
  );
});
