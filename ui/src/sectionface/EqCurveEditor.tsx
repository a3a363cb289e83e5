// The point-curve editor: an input axis across, the change it makes up, over a histogram or a
// spectrum of the photograph. Points are dragged (one gesture per press), added with a
// double-click, removed with an Alt-press; with tangent handles the selected point's handles steer
// the slope; the selected point's X and Y can be typed. The tone equaliser's face adds its layout
// menu, interpolation switch and zone pick; Recolor, the colour sets and Black & White give it
// their own axes, data and chips.
import { memo, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from 'react';
import { evalCurve, TONE_EQ_DOMAIN, TONE_EQ_PRESETS, toneEqCurve, toneEqPreset, writeCurve, type CurveInterp, type CurvePoint } from '../graph/curves';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { modifierNames } from '../index/hotkeys';
import { PointField, useStoreValue } from './FaceControls';
import { followPointerIn, HUE_STOPS, type ScreenBox } from './faceKit';
import { useFrameMeasure } from './framePixels';
import { MenuField } from './MenuField';
import { exposureHistogram, eqDrag, eqAddAt, eqDragHandle, eqHandleOffset, eqHitHandle, eqResetHandles, EQ_HIST_EDGE, TONE_EQ_AXES, type EqAxes } from './eqMath';

export const EQ_W = 272;
export const EQ_H = 170;
/** The plot's margins inside the editor's box, in pixels. */
export const EQ_MARGINS = { left: 34, right: 8, top: 6, bottom: 15 } as const;
const M = EQ_MARGINS;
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

/** An interpolation text read the editor's way: smooth or linear, else tangent handles. */
export const interpOf = (text: string | undefined): CurveInterp => (text === 'smooth' || text === 'linear' ? text : 'tangent');

export const EQ_INTERPS = [
  { id: 'smooth', label: 'Smooth' },
  { id: 'linear', label: 'Straight' },
  { id: 'tangent', label: 'Tangent handles' },
];

/** The plot's box inside the editor, in the editor's pixels. */
export interface PlotBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The axis backgrounds drawn as a strip under the x axis. */
export type AxisStrip = 'lum' | 'hue' | 'depth' | 'mask' | 'sat';

export interface EqCurveProps {
  /** Test ids: the block, the plot, and the prefix of its parts ("-point-<i>", "-handle-l", "-x" …). */
  ids: { root: string; plot: string; prefix: string };
  points: readonly CurvePoint[];
  axes: EqAxes;
  xTicks: readonly number[];
  xLabel?: (x: number) => string;
  yTicks: readonly number[];
  yUnit: string;
  width?: number;
  height?: number;
  interp: CurveInterp;
  /** The fewest points an Alt-press leaves. */
  minPoints: number;
  gestureKey: string;
  write: (points: CurvePoint[]) => void;
  dispatch: Dispatch;
  strip?: AxisStrip;
  /** SVG drawn under the grid, in the plot's box (a histogram). */
  underlay?: (plot: PlotBox) => ReactNode;
  /** HTML drawn under the grid, filling the plot (a spectrum, bars). */
  backdrop?: ReactNode;
  /** SVG drawn over the curve (read-outs). */
  overlay?: (plot: PlotBox) => ReactNode;
  /** A marked input value (the picker's hover), in axis units. */
  mark?: number | null;
  /** The chips under the plot. */
  footer?: ReactNode;
  /** The editor's own interpolation switch, when it has one. */
  onInterp?: (interp: CurveInterp) => void;
}

const STRIPS: Record<AxisStrip, () => readonly string[]> = {
  lum: () => ['#000', '#fff'],
  mask: () => ['#000', '#fff'],
  depth: () => ['#ddd', '#222'],
  sat: () => ['#808080', '#e04040'],
  hue: () => HUE_STOPS,
};

const signed = (v: number) => (v > 0 ? `+${v}` : `${v}`);

/** Five even ticks over a range. */
export const evenTicks = (lo: number, hi: number): number[] => Array.from({ length: 5 }, (_, i) => Number((lo + ((hi - lo) * i) / 4).toFixed(4)));

export const EqCurve = memo(function EqCurve(p: EqCurveProps) {
  const width = p.width ?? EQ_W;
  const height = p.height ?? EQ_H;
  const [pending, setPending] = useState<CurvePoint[] | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const points = pending ?? p.points;
  const { axes, interp, dispatch } = p;
  const svg = useRef<SVGSVGElement>(null);
  const [x0, x1] = axes.x;
  const [y0, y1] = axes.y;
  const pw = width - M.left - M.right;
  const ph = height - M.top - M.bottom;
  const plot: PlotBox = { left: M.left, top: M.top, width: pw, height: ph };
  const sx = (x: number) => M.left + ((x - x0) / (x1 - x0)) * pw;
  const sy = (y: number) => M.top + ((y1 - y) / (y1 - y0)) * ph;
  const fromScreen = (e: { clientX: number; clientY: number }, box: ScreenBox) => {
    const px = ((e.clientX - box.left) / Math.max(1, box.width)) * width;
    const py = ((e.clientY - box.top) / Math.max(1, box.height)) * height;
    return { px, py, x: x0 + ((px - M.left) / pw) * (x1 - x0), y: y1 - ((py - M.top) / ph) * (y1 - y0) };
  };
  const evalAt = (x: number) => evalCurve(points, x, axes.periodic ? { interp, period: x1 - x0 } : { interp });
  const begin = () => dispatch({ type: 'begin_gesture', key: p.gestureKey });
  const end = () => dispatch({ type: 'end_gesture' });
  const nearest = (px: number, py: number) => {
    let best = -1;
    let d = HIT_PX;
    points.forEach((q, i) => {
      const dd = Math.hypot(sx(q.x) - px, sy(evalAt(q.x)) - py);
      if (dd <= d) {
        d = dd;
        best = i;
      }
    });
    return best;
  };
  const press = (e: PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0 || !svg.current) return;
    const at = fromScreen(e, svg.current.getBoundingClientRect());
    if (interp === 'tangent' && selected !== null && points[selected] && pressHandle(e, at, selected)) return;
    const index = nearest(at.px, at.py);
    if (index < 0) return;
    e.preventDefault();
    const start = points.map((q) => ({ ...q }));
    setSelected(e.altKey ? null : index);
    if (e.altKey) {
      if (start.length > p.minPoints) {
        begin();
        p.write(start.filter((_, i) => i !== index));
        end();
      }
      return;
    }
    begin();
    const origin = { x: e.clientX, y: e.clientY };
    let locked: 'x' | 'y' | null = null;
    followPointerIn(
      svg.current,
      (cx, cy, box, mod) => {
        const lock = mod.altKey || (MAC && mod.metaKey);
        if (lock && locked === null && Math.hypot(cx - origin.x, cy - origin.y) >= 3) locked = Math.abs(cx - origin.x) >= Math.abs(cy - origin.y) ? 'x' : 'y';
        if (!lock) locked = null;
        const q = fromScreen({ clientX: locked === 'y' ? origin.x : cx, clientY: locked === 'x' ? origin.y : cy }, box);
        const next = eqDrag(start, index, q.x, q.y, mod.shiftKey, axes);
        setPending(next);
        p.write(next);
      },
      () => {
        setPending(null);
        end();
      },
    );
  };
  /** A press on one of the selected point's handles drags it (Ctrl resets both); false when the
   * press is not on a handle. */
  const pressHandle = (e: PointerEvent<SVGSVGElement>, at: { px: number; py: number }, index: number): boolean => {
    const side = eqHitHandle(points, index, at.px, at.py, (x, y) => [sx(x), sy(y)], undefined, axes);
    if (side === null) return false;
    // A short handle overlaps its point: the press takes whichever of the two it lands nearer.
    const q = points[index];
    const [dx, dy] = eqHandleOffset(points, index, side, axes);
    if (Math.hypot(sx(q.x) - at.px, sy(q.y) - at.py) < Math.hypot(sx(q.x + dx) - at.px, sy(q.y + dy) - at.py)) return false;
    e.preventDefault();
    const start = points.map((q) => ({ ...q }));
    begin();
    if (e.ctrlKey || (MAC && e.metaKey)) {
      p.write(eqResetHandles(start, index));
      end();
      return true;
    }
    followPointerIn(
      svg.current!,
      (cx, cy, box) => {
        const q = fromScreen({ clientX: cx, clientY: cy }, box);
        const next = eqDragHandle(start, index, side, q.x - start[index].x, q.y - start[index].y, axes);
        setPending(next);
        p.write(next);
      },
      () => {
        setPending(null);
        end();
      },
    );
    return true;
  };
  const doubleClick = (e: MouseEvent<SVGSVGElement>) => {
    if (!svg.current) return;
    const at = fromScreen(e, svg.current.getBoundingClientRect());
    const index = nearest(at.px, at.py);
    if (index >= 0) {
      const q = points[index];
      if (q.l || q.r || q.broken) p.write(eqResetHandles(points, index));
      return;
    }
    const next = eqAddAt(points, at.x, evalAt(at.x), axes);
    if (!next) return;
    begin();
    p.write(next);
    end();
    setSelected(next.findIndex((q) => q.x === Number(at.x.toFixed(4))));
  };
  /** The selected point moved by its fields, within the same limits as a drag. */
  const moveSelected = (x: number, y: number) => {
    if (selected === null || !points[selected]) return;
    begin();
    p.write(eqDrag(points, selected, x, y, false, axes));
    end();
  };
  const path: string[] = [];
  for (let i = 0; i <= 120; i += 1) {
    const x = x0 + ((x1 - x0) * i) / 120;
    path.push(`${i === 0 ? 'M' : 'L'}${sx(x).toFixed(1)},${sy(Math.max(y0, Math.min(y1, evalAt(x)))).toFixed(1)}`);
  }
  const t = p.ids.prefix;
  const stripId = `${t}-strip`;
  const stops = p.strip ? STRIPS[p.strip]() : null;
  const xLabel = p.xLabel ?? signed;
  const chosen = selected !== null ? points[selected] : undefined;
  return (
    <div className="face-block eq-editor" data-testid={p.ids.root}>
      <svg ref={svg} width={width} height={height} viewBox={`0 0 ${width} ${height}`} onPointerDown={press} onDoubleClick={doubleClick} data-testid={p.ids.plot} style={{ touchAction: 'none' }}>
        {stops && (
          <defs>
            <linearGradient id={stripId} x1="0" x2="1" y1="0" y2="0">
              {stops.map((c, i) => (
                <stop key={i} offset={i / Math.max(1, stops.length - 1)} stopColor={c} />
              ))}
            </linearGradient>
          </defs>
        )}
        {stops && <rect x={M.left} y={height - M.bottom + 2} width={pw} height={4} fill={`url(#${stripId})`} />}
        <rect x={M.left} y={M.top} width={pw} height={ph} fill="#151515" />
        {p.backdrop && (
          <foreignObject x={M.left} y={M.top} width={pw} height={ph} pointerEvents="none">
            {p.backdrop}
          </foreignObject>
        )}
        {p.underlay?.(plot)}
        {p.xTicks.map((s) => (
          <g key={s}>
            <line x1={sx(s)} x2={sx(s)} y1={M.top} y2={M.top + ph} stroke="#2a2a2a" />
            <text x={sx(s)} y={height - 1} fontSize={8} textAnchor="middle" fill="#888">
              {xLabel(s)}
            </text>
          </g>
        ))}
        {p.yTicks.map((s) => (
          <text key={s} x={M.left - 4} y={sy(s) + 3} fontSize={8} textAnchor="end" fill="#888">
            {signed(s)}
            {p.yUnit}
          </text>
        ))}
        {y0 <= 0 && y1 >= 0 && <line x1={M.left} x2={M.left + pw} y1={sy(0)} y2={sy(0)} stroke="#555" />}
        {typeof p.mark === 'number' && <line data-testid={`${t}-hover`} x1={sx(p.mark)} x2={sx(p.mark)} y1={M.top} y2={M.top + ph} stroke="var(--accent, #e8a33d)" strokeDasharray="3 2" />}
        <path d={path.join('')} fill="none" stroke="#ddd" strokeWidth={1.4} data-testid={`${t}-curve`} />
        {interp === 'tangent' &&
          chosen &&
          (['l', 'r'] as const).map((side) => {
            const [dx, dy] = eqHandleOffset(points, selected!, side, axes);
            return (
              <g key={side} data-testid={`${t}-handle-${side}`} data-dx={dx} data-dy={dy}>
                <line x1={sx(chosen.x)} y1={sy(chosen.y)} x2={sx(chosen.x + dx)} y2={sy(chosen.y + dy)} stroke="#999" />
                <circle cx={sx(chosen.x + dx)} cy={sy(chosen.y + dy)} r={2.5} fill={(side === 'l' ? chosen.l : chosen.r) ? '#ddd' : '#555'} stroke="#000" />
              </g>
            );
          })}
        {points.map((q, i) => (
          <circle key={i} cx={sx(q.x)} cy={sy(Math.max(y0, Math.min(y1, evalAt(q.x))))} r={3.5} fill={i === selected ? 'var(--accent, #e8a33d)' : q.broken ? '#9cc3ff' : '#ddd'} stroke="#000" data-testid={`${t}-point-${i}`} data-x={q.x} data-y={q.y} />
        ))}
        {p.overlay?.(plot)}
      </svg>
      {chosen && (
        <div className="row" data-testid={`${t}-fields`}>
          <span className="label">X</span>
          <PointField value={chosen.x} label="X" testid={`${t}-x`} onCommit={(v) => moveSelected(v, chosen.y)} />
          <span className="label">Y</span>
          <PointField value={chosen.y} label="Y" testid={`${t}-y`} onCommit={(v) => moveSelected(chosen.x, v)} />
        </div>
      )}
      {(p.footer || p.onInterp) && (
        <div className="row">
          {p.footer}
          {p.onInterp && <MenuField value={interp} options={EQ_INTERPS} label="Interpolation" testid={`${t}-interp`} onChange={(id) => p.onInterp!(id as CurveInterp)} />}
        </div>
      )}
      <div className="face-note" data-testid={`${t}-help`}>
        {eqHelpText(modifierNames(MAC), MAC)}
      </div>
    </div>
  );
});

const EQ_X_TICKS = Array.from({ length: TONE_EQ_DOMAIN[1] - TONE_EQ_DOMAIN[0] + 1 }, (_, i) => TONE_EQ_DOMAIN[0] + i);
const EQ_Y_TICKS = [-2, -1, 0, 1, 2];

/** The tone equaliser's face: the editor on scene exposure, with the layout menu, the
 * interpolation switch and the zone pick. */
export const EqCurveEditor = memo(function EqCurveEditor({ node, frameUrl, width, height, dispatch }: { node: GraphNode; frameUrl: string | null; width?: number; height?: number; dispatch: Dispatch }) {
  const stored = toneEqCurve(node.params, node.textParams?.points);
  const interp = eqInterp(node);
  const armed = useStoreValue((s) => s.toneEqPick === node.id, false);
  const hover = useStoreValue((s) => (s.toneEqPick === node.id ? s.toneEqHoverX : null), null);
  const hist = useFrameMeasure(frameUrl, EQ_HIST_EDGE, (p) => exposureHistogram(p.data));
  const [x0, x1] = TONE_EQ_DOMAIN;
  const write = (next: readonly CurvePoint[]) => dispatch({ type: 'set_text_param', id: node.id, param: 'points', value: writeCurve(next) });
  // A new layout starts the editor afresh, with no point selected.
  const [layouts, setLayouts] = useState(0);
  const layout = (id: string) => {
    setLayouts((n) => n + 1);
    dispatch({ type: 'begin_gesture', key: `${node.id}.points` });
    write(toneEqPreset(id));
    dispatch({ type: 'end_gesture' });
  };
  const top = hist ? Math.max(...hist.bins, 1e-9) : 1;
  return (
    <div data-testid="toneeq-editor" data-node={node.id}>
      <EqCurve
        key={layouts}
        ids={{ root: 'toneeq-block', plot: 'toneeq-svg', prefix: 'toneeq' }}
        points={stored}
        axes={TONE_EQ_AXES}
        xTicks={EQ_X_TICKS}
        yTicks={EQ_Y_TICKS}
        yUnit=" EV"
        width={width}
        height={height}
        interp={interp}
        minPoints={1}
        gestureKey={`${node.id}.points`}
        write={write}
        dispatch={dispatch}
        strip="lum"
        mark={hover === null ? null : x0 + hover * (x1 - x0)}
        underlay={(b) =>
          hist?.bins.map((v, i) => {
            const w = b.width / hist.bins.length;
            return <rect key={i} x={b.left + i * w} y={b.top + b.height - (v / top) * b.height} width={w} height={(v / top) * b.height} fill="#3a3a3a" />;
          })
        }
        overlay={(b) =>
          hist && (
            <>
              <text x={b.left + 2} y={b.top + 9} fontSize={8} fill="#888" data-testid="toneeq-below">
                ◂ {Math.round(hist.below * 100)}%
              </text>
              <text x={b.left + b.width - 2} y={b.top + 9} fontSize={8} fill="#888" textAnchor="end" data-testid="toneeq-above">
                {Math.round(hist.above * 100)}% ▸
              </text>
            </>
          )
        }
        onInterp={(id) => dispatch({ type: 'set_curve_interp', id: node.id, interp: id })}
        footer={
          <>
            <button className={armed ? 'chip on' : 'chip'} aria-pressed={armed} data-testid="toneeq-pick" data-hint="Pick a zone on the photo: click a brightness and drag up or down to re-expose it" onClick={() => dispatch({ type: 'toggle_tone_eq_pick', id: node.id })}>
              Pick a zone from the photo
            </button>
            <MenuField value="" placeholder="Layout…" options={TONE_EQ_PRESETS.map((q) => ({ id: q.id, label: q.label }))} label="Curve layout" testid="toneeq-layout" hint="Lay the curve's points out evenly; one undo step takes it back" onChange={layout} />
          </>
        }
      />
    </div>
  );
});
