// The depth tools over the picture: the Depth Lighting rig's gizmo (a handle per light to place
// and aim it, Alt-drag for strength, Shift-press to remove, a point light's reach grab), and the
// Depth of Field's focus pick (a press reads the depth there and sets the focus). Every rig drag
// is one gesture "<node id>.lights" writing the light list whole.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { shownError } from '../backend/command';
import { findNodeDeep } from '../graph/model';
import { reportToolError } from '../hints/hints';
import { pickDepth, writeRig } from '../sectionface/DepthFaces';
import { aimFromPoint, aimHandle, draggedStrength, flareSourceOf, handleSize, modelMissing, rangeFromDistance, reachRadius, rigOf, type Light } from '../sectionface/opticsMath';
import type { OverlayProps } from './CropOverlay';
import { useLaidOut } from './ChartOverlay';
import { useFrame, useReleaseOnBlur } from './MaskGizmos';

type Grab = 'position' | 'target' | 'aim' | 'reach';

interface Drag {
  index: number;
  grab: Grab;
  alt: boolean;
  startY: number;
  startStrength: number;
}

const keyLightOf = (nodes: Parameters<typeof findNodeDeep>[0]) => nodes.find((n) => n.type === 'tervix.key_light');

/** The handles of one light, in frame fractions. */
function grabsOf(l: Light): Array<{ grab: Grab; x: number; y: number }> {
  if (l.kind === 'point') return [{ grab: 'position', x: l.px, y: l.py }];
  if (l.kind === 'spot') return [{ grab: 'position', x: l.px, y: l.py }, { grab: 'target', x: l.tx, y: l.ty }];
  const a = aimHandle(l);
  return [{ grab: 'target', x: l.tx, y: l.ty }, { grab: 'aim', x: a.x, y: a.y }];
}

export function LightRigOverlay(props: OverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture, size } = useFrame(props);
  useLaidOut(ref);
  const node = useSelect((s) => keyLightOf(s.nodes));
  const sel = useSelect((s) => s.keyLightSel);
  const flareOn = useSelect((s) => s.nodes.some((n) => n.type === 'tervix.flare' && n.enabled !== false));
  const drag = useRef<Drag | null>(null);
  const [, redraw] = useState(0);
  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    dispatch({ type: 'end_gesture' });
    redraw((n) => n + 1);
  };
  useReleaseOnBlur(end);
  if (!node) return null;
  const lights = rigOf(node);
  const { w, h } = size();
  const side = Math.min(w, h);
  const stroke = 1 / props.zoom;
  const live = () => keyLightOf(store.getState().nodes) ?? node;
  const current = () => rigOf(live());

  const hit = (x: number, y: number): { index: number; grab: Grab } | null => {
    for (let i = lights.length - 1; i >= 0; i--) {
      const l = lights[i];
      const r = (handleSize(l.strength) / 2 + 3) / props.zoom;
      for (const g of grabsOf(l)) if (Math.hypot((g.x - x) * w, (g.y - y) * h) <= r) return { index: i, grab: g.grab };
      if (l.kind === 'point') {
        const rr = reachRadius(l.range) * side;
        const gx = l.px * w + rr * Math.SQRT1_2;
        const gy = l.py * h + rr * Math.SQRT1_2;
        if (Math.hypot(gx - x * w, gy - y * h) <= 6 / props.zoom) return { index: i, grab: 'reach' };
      }
    }
    return null;
  };
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const p = picture(e);
    const got = hit(p.x, p.y);
    if (!got) return;
    e.stopPropagation();
    dispatch({ type: 'select_keylight', index: got.index });
    if (e.shiftKey) {
      writeRig(dispatch, live(), current().filter((_, i) => i !== got.index));
      dispatch({ type: 'select_keylight', index: null });
      return;
    }
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { index: got.index, grab: got.grab, alt: e.altKey, startY: e.clientY, startStrength: lights[got.index].strength };
    dispatch({ type: 'begin_gesture', key: `${node.id}.lights` });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const p = picture(e);
    const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
    const next = current().map((l, i): Light => {
      if (i !== d.index) return l;
      if (d.alt) return { ...l, strength: draggedStrength(d.startStrength, (e.clientY - d.startY) / props.zoom) };
      if (d.grab === 'position') return { ...l, px: clamp01(p.x), py: clamp01(p.y) };
      if (d.grab === 'target') return { ...l, tx: clamp01(p.x), ty: clamp01(p.y) };
      if (d.grab === 'aim') return { ...l, ...aimFromPoint(l, p.x, p.y) };
      return { ...l, range: rangeFromDistance(Math.hypot((p.x - l.px) * w, (p.y - l.py) * h) / side) };
    });
    writeRig(dispatch, live(), next);
  };

  return (
    <div ref={ref} className="tool-overlay light-rig-overlay" data-testid="light-rig-overlay" onPointerDown={down} onPointerMove={move} onPointerUp={end} onPointerCancel={end}>
      <svg className="gizmo-svg" width="100%" height="100%" viewBox={`0 0 ${w} ${h}`}>
        {lights.map((l, i) => {
          const size = handleSize(l.strength) / props.zoom;
          const opacity = l.on ? 1 : 0.4;
          const diamond = (x: number, y: number, r: number, testid: string) => <polygon data-testid={testid} points={`${x},${y - r} ${x + r},${y} ${x},${y + r} ${x - r},${y}`} strokeWidth={stroke} fill={l.color} />;
          const parts = [];
          if (l.kind === 'point') {
            const rr = reachRadius(l.range) * side;
            parts.push(<circle key="reach" cx={l.px * w} cy={l.py * h} r={rr} fill="none" strokeWidth={stroke} strokeDasharray={`${4 * stroke} ${3 * stroke}`} />);
            parts.push(<g key="rg">{diamond(l.px * w + rr * Math.SQRT1_2, l.py * h + rr * Math.SQRT1_2, 5 / props.zoom, `light-reach-${i}`)}</g>);
          }
          if (l.kind !== 'directional') parts.push(<circle key="pos" data-testid={`light-handle-${i}`} cx={l.px * w} cy={l.py * h} r={size / 2} fill={l.color} strokeWidth={stroke} />);
          if (l.kind === 'spot') {
            parts.push(<line key="aim" x1={l.px * w} y1={l.py * h} x2={l.tx * w} y2={l.ty * h} strokeWidth={stroke} />);
            const depthScale = 0.6 * side;
            const dist = Math.hypot((l.tx - l.px) * w, (l.ty - l.py) * h, ((l.target_depth - l.depth) / 100) * depthScale);
            const r = dist * Math.tan((l.cone * Math.PI) / 180);
            const inner = r * (1 - l.softness / 100);
            parts.push(<circle key="cone" cx={l.tx * w} cy={l.ty * h} r={r} fill="none" strokeWidth={stroke} />);
            parts.push(<circle key="inner" cx={l.tx * w} cy={l.ty * h} r={inner} fill="none" strokeWidth={stroke} strokeOpacity={0.5} />);
            parts.push(<g key="tg">{diamond(l.tx * w, l.ty * h, 9 / props.zoom / 2 + 2 / props.zoom, `light-target-${i}`)}</g>);
          }
          if (l.kind === 'directional') {
            const a = aimHandle(l);
            parts.push(<line key="aim" x1={l.tx * w} y1={l.ty * h} x2={a.x * w} y2={a.y * h} strokeWidth={stroke} />);
            parts.push(<g key="tg">{diamond(l.tx * w, l.ty * h, 9 / props.zoom / 2 + 2 / props.zoom, `light-target-${i}`)}</g>);
            parts.push(<circle key="aimh" data-testid={`light-handle-${i}`} cx={a.x * w} cy={a.y * h} r={size / 2} fill={l.color} strokeWidth={stroke} />);
          }
          if (l.flare) {
            const f = flareSourceOf(l);
            parts.push(<circle key="flare" cx={f.x * w} cy={f.y * h} r={10 / props.zoom} fill="none" strokeWidth={stroke} strokeDasharray={flareOn ? undefined : `${3 * stroke} ${3 * stroke}`} />);
          }
          return (
            <g key={i} className={i === sel ? 'light on' : 'light'} opacity={opacity} stroke="#ffffff">
              {parts}
            </g>
          );
        })}
      </svg>
    </div>
  );
}

/** While the focus pick is armed, a press reads the depth there and sets the focus. */
export function FocusPickOverlay(props: OverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture } = useFrame(props);
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const p = picture(e);
    if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1) return;
    const dof = store.getState().nodes.find((n) => n.type === 'tervix.dof');
    if (!dof) return;
    void pickDepth(store, dof.id, p.x, p.y)
      .then((d) => {
        if (d === null || !store.getState().dofPick) return;
        dispatch({ type: 'set_param', id: dof.id, param: 'focus', value: Math.round(d * 100) });
        dispatch({ type: 'toggle_dof_pick' });
      })
      .catch((err: unknown) => {
        const text = shownError(err);
        if (!modelMissing(text)) reportToolError('Set focus', text);
        else dispatch({ type: 'set_notice', text: 'Set focus: THE DEPTH TOOLS NEED THEIR MODEL' });
      });
  };
  return <div ref={ref} className="tool-overlay focus-pick-overlay" data-testid="focus-pick-overlay" style={{ cursor: 'crosshair' }} onPointerDown={down} />;
}
