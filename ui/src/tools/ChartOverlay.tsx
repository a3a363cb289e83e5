// The colour chart's grid over the picture while it is placed: the quad with its four corner
// handles, and each patch's sampling circle through the quad's projective map. A corner drag
// moves its corner, a patch drag of 4 pixels or more moves the patch's centre, a click without
// moving takes the patch out of the fit or back in, and a circle's rim sizes every circle
// together. Each drag is one undo step.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { findNodeDeep } from '../graph/model';
import { useCharts } from '../sectionface/CheckerFaces';
import { cellName, patchOutline, patchUnitCentre, quadMap, readPlacement, readQuad, toggleExcluded, writePlacement, type Placement, type Pt, type Quad } from '../sectionface/checkerMath';
import { hexOf } from '../graph/colorMath';
import { overlayLineColor, overlayLineWidth } from '../sectionface/faceKit';
import type { OverlayProps } from './CropOverlay';
import { useFrame, useReleaseOnBlur } from './MaskGizmos';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The inverse of the quad map near a point (a few Newton steps from the centre). */
function toUnit(map: (u: number, v: number) => Pt, x: number, y: number): Pt {
  let u = 0.5;
  let v = 0.5;
  for (let i = 0; i < 12; i++) {
    const [px, py] = map(u, v);
    const e = 1e-4;
    const [ux, uy] = map(u + e, v);
    const [vx, vy] = map(u, v + e);
    const a = (ux - px) / e;
    const b = (vx - px) / e;
    const c = (uy - py) / e;
    const d = (vy - py) / e;
    const det = a * d - b * c || 1e-12;
    const dx = x - px;
    const dy = y - py;
    u += (d * dx - b * dy) / det;
    v += (a * dy - c * dx) / det;
  }
  return [u, v];
}

/** Draws again once the overlay is laid out and whenever its size changes: its handles are placed
 * in its own pixels. */
export function useLaidOut(ref: RefObject<HTMLElement | null>): void {
  const [, redraw] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    redraw((n) => n + 1);
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => redraw((n) => n + 1));
    watch.observe(el);
    return () => watch.disconnect();
  }, [ref]);
}

type Drag =
  | { kind: 'corner'; index: number }
  | { kind: 'patch'; index: number; from: { x: number; y: number }; moved: boolean }
  | { kind: 'rim'; centre: Pt; startSample: number; startR: number };

export function ChartOverlay(props: OverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture, size } = useFrame(props);
  useLaidOut(ref);
  const id = useSelect((s) => s.chartPlace);
  const node = useSelect((s) => (s.chartPlace === null ? undefined : findNodeDeep(s.nodes, s.chartPlace)));
  const { charts } = useCharts();
  const lineColor = useSelect(overlayLineColor) ?? '#ffffff';
  const lineWidth = useSelect(overlayLineWidth);
  const drag = useRef<Drag | null>(null);
  const [, redraw] = useState(0);
  const quad = useMemo(() => readQuad(node?.textParams?.quad), [node?.textParams?.quad]);
  const placement = useMemo(() => readPlacement(node?.textParams?.patches), [node?.textParams?.patches]);
  const fitFlags = useMemo(() => {
    try {
      const f = JSON.parse(node?.textParams?.fit || '{}') as { flagged?: unknown };
      return Array.isArray(f.flagged) ? f.flagged.filter((v): v is number => typeof v === 'number') : [];
    } catch {
      return [];
    }
  }, [node?.textParams?.fit]);
  const current = () => {
    const n = findNodeDeep(store.getState().nodes, id ?? '');
    return { quad: readQuad(n?.textParams?.quad), placement: readPlacement(n?.textParams?.patches), sample: clamp(n?.params?.sample ?? 40, 10, 90) };
  };
  const end = () => {
    const d = drag.current;
    if (!d || id === null) return;
    drag.current = null;
    if (d.kind === 'patch' && !d.moved) {
      dispatch({ type: 'set_text_param', id, param: 'patches', value: writePlacement(toggleExcluded(current().placement, d.index)) });
      return;
    }
    dispatch({ type: 'end_gesture' });
    redraw((n) => n + 1);
  };
  useReleaseOnBlur(end);
  if (!node || id === null) return null;
  const chart = charts.find((c) => c.id === (node.textParams?.chart || 'colorchecker-classic'));
  const rows = chart?.rows ?? 4;
  const cols = chart?.cols ?? 6;
  const sample = clamp(node.params?.sample ?? 40, 10, 90);
  const map = quadMap(quad);
  const { w, h } = size();
  const px = (p: Pt): Pt => [p[0] * w, p[1] * h];
  const stroke = (Math.max(1, lineWidth) * 1) / props.zoom;
  const handle = (8 + 2 * Math.max(1, lineWidth)) / props.zoom;


  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const p = picture(e);
    const at: Pt = [p.x * w, p.y * h];
    const near = (q: Pt, r: number) => Math.hypot(q[0] - at[0], q[1] - at[1]) <= r;
    const corner = quad.findIndex((c) => near(px(c), handle));
    let start: Drag | null = null;
    if (corner >= 0) start = { kind: 'corner', index: corner };
    else {
      const unit = toUnit(map, p.x, p.y);
      for (let i = 0; i < rows * cols && start === null; i++) {
        const c = patchUnitCentre(i, rows, cols, placement);
        const du = ((unit[0] - c[0]) * cols) / (sample / 200);
        const dv = ((unit[1] - c[1]) * rows) / (sample / 200);
        const q = Math.hypot(du, dv);
        const centrePx = px(map(c[0], c[1]));
        const rimPx = px(map(c[0] + sample / 200 / cols, c[1]));
        const radius = Math.hypot(rimPx[0] - centrePx[0], rimPx[1] - centrePx[1]) || 1;
        const rimBand = 4.5 / props.zoom / radius;
        if (Math.abs(q - 1) <= rimBand) start = { kind: 'rim', centre: centrePx, startSample: sample, startR: radius };
        else if (q < 1) start = { kind: 'patch', index: i, from: { x: e.clientX, y: e.clientY }, moved: false };
      }
    }
    if (start === null) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = start;
    if (start.kind !== 'patch') dispatch({ type: 'begin_gesture', key: `${id}.${start.kind === 'corner' ? 'quad' : 'sample'}` });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const p = picture(e);
    if (d.kind === 'corner') {
      const q = current().quad.map((c) => [...c]) as Quad;
      q[d.index] = [clamp(p.x, -0.5, 1.5), clamp(p.y, -0.5, 1.5)];
      dispatch({ type: 'set_text_param', id, param: 'quad', value: JSON.stringify(q.map((c) => c.map((v) => Math.round(v * 1e5) / 1e5))) });
    } else if (d.kind === 'rim') {
      const r = Math.hypot(p.x * w - d.centre[0], p.y * h - d.centre[1]);
      dispatch({ type: 'set_param', id, param: 'sample', value: Math.round(clamp((d.startSample * r) / d.startR, 10, 90)) });
    } else {
      if (!d.moved && Math.hypot(e.clientX - d.from.x, e.clientY - d.from.y) < 4) return;
      if (!d.moved) {
        d.moved = true;
        dispatch({ type: 'begin_gesture', key: `${id}.patches` });
      }
      const now = current();
      const unit = toUnit(quadMap(now.quad), p.x, p.y);
      const next: Placement = { nudged: { ...now.placement.nudged, [d.index]: [clamp(Math.round(unit[0] * 1e4) / 1e4, 0, 1), clamp(Math.round(unit[1] * 1e4) / 1e4, 0, 1)] }, excluded: now.placement.excluded };
      dispatch({ type: 'set_text_param', id, param: 'patches', value: writePlacement(next) });
    }
  };

  const outline = [...quad, quad[0]].map((c) => px(c).join(',')).join(' ');
  return (
    <div ref={ref} className="tool-overlay chart-overlay" data-testid="chart-overlay" onPointerDown={down} onPointerMove={move} onPointerUp={end} onPointerCancel={end}>
      <svg className="gizmo-svg" width="100%" height="100%" viewBox={`0 0 ${w} ${h}`} style={{ color: lineColor }}>
        <polyline points={outline} fill="none" stroke="currentColor" strokeWidth={stroke} data-testid="chart-quad" />
        {Array.from({ length: rows * cols }, (_, i) => {
          const c = patchUnitCentre(i, rows, cols, placement);
          const patch = chart?.patches[i];
          const target = patch?.target === true;
          const excluded = placement.excluded.includes(i);
          const flagged = fitFlags.includes(i);
          const pts = patchOutline(map, c, rows, cols, sample).map((q) => px(q).join(',')).join(' ');
          const name = patch?.name ?? cellName(i, cols);
          const title = `${name}${!target ? ' (no target: ignored by the fit)' : excluded ? ' (excluded from the fit)' : flagged ? ' (flagged: clipped or glare)' : ''}`;
          const fill = patch && target ? hexOf(patch.rgb.map((v) => v * 255)) : '#808080';
          return (
            <polygon
              key={i}
              data-testid={`chart-patch-${i}`}
              data-excluded={excluded || undefined}
              points={pts}
              fill={fill}
              fillOpacity={excluded ? 0.25 : target ? 0.45 : 0.35}
              stroke="currentColor"
              strokeWidth={stroke}
              strokeDasharray={flagged || !target ? `${3 * stroke} ${2 * stroke}` : undefined}
            >
              <title>{title}</title>
            </polygon>
          );
        })}
        {quad.map((c, i) => {
          const [x, y] = px(c);
          return <rect key={i} data-testid={`chart-corner-${i}`} x={x - handle / 2} y={y - handle / 2} width={handle} height={handle} fill="currentColor" data-hint="Chart corner: drag onto the chart's corner" />;
        })}
      </svg>
      <div className="chart-readout" data-testid="chart-sample-readout">
        Sample {sample}%
      </div>
    </div>
  );
}
