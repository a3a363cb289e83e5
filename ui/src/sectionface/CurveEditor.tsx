// The tone-curve editor of a Curves node: channel chips (the CMY face shows the curves turned
// about the centre), the curve drawn over the picture's histogram, points added, dragged and
// removed under one gesture "<node id>.<channel>" per press, tangent handles in the "tangent"
// interpolation (one gesture per handle drag), the viewer pick with its
// hover mark, the interpolation chip, Reset and the hue-stable chip. While a drag runs the editor
// draws its own last sent curve.
import { memo, useEffect, useRef, useState, type PointerEvent } from 'react';
import { useStoreValue } from './FaceControls';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import {
  alignedEdit,
  autoTangents,
  clearHandle,
  continuations,
  dragHandle,
  handleOffset,
  hitHandle,
  withInsertedPoint,
  withRemovedPoint,
  type Side,
  curveHistogram,
  curveValueAt,
  dragPoint,
  EDITOR_H,
  EDITOR_W,
  FACE_CHANNELS,
  HISTOGRAM_WIDTH,
  hitPoint,
  histogramPolygon,
  IDENTITY,
  outlineXs,
  turnCurve,
  turnsOnFace,
  unturnEdit,
  type Channel,
  type ChannelCurve,
  type CurveHistogram,
  type CurveMode,
  type Pt,
} from './curveMath';

const INTERPS: readonly CurveMode[] = ['smooth', 'linear', 'tangent'];
const INTERP_LABELS: Readonly<Record<CurveMode, string>> = { smooth: 'Smooth', linear: 'Straight', tangent: 'Tangent handles' };
const MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

const histograms = new Map<string, Promise<CurveHistogram | null>>();
const HISTOGRAM_CACHE = 4;

/** The background histogram of a frame, built once per frame address. */
function frameHistogram(url: string): Promise<CurveHistogram | null> {
  const known = histograms.get(url);
  if (known) return known;
  const made = new Promise<CurveHistogram | null>((resolve) => {
    const img = new Image();
    img.onload = () => {
      const w = HISTOGRAM_WIDTH;
      const h = Math.max(1, Math.round((img.naturalHeight / Math.max(1, img.naturalWidth)) * w));
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext('2d');
      if (!ctx) return resolve(null);
      ctx.drawImage(img, 0, 0, w, h);
      resolve(curveHistogram(ctx.getImageData(0, 0, w, h).data));
    };
    img.onerror = () => resolve(null);
    img.src = url;
  });
  histograms.set(url, made);
  while (histograms.size > HISTOGRAM_CACHE) histograms.delete(histograms.keys().next().value as string);
  return made;
}

function useHistogram(url: string | null): CurveHistogram | null {
  const [h, setH] = useState<CurveHistogram | null>(null);
  useEffect(() => {
    let live = true;
    if (url === null) setH(null);
    else void frameHistogram(url).then((v) => live && setH(v));
    return () => {
      live = false;
    };
  }, [url]);
  return h;
}

/** The copied curve (as shown when copied), shared by every curve editor of the page. */
let clip: { curve: Pt[]; tangents?: number[]; handles?: ChannelCurve['handles']; label: string } | null = null;

export interface CurveEditorProps {
  node: GraphNode;
  face: string;
  frameUrl: string | null;
  width?: number;
  /** The plot's height; by default it keeps the default plot's proportions. */
  height?: number;
  dispatch: (action: Action) => void;
}

const storedCurve = (node: GraphNode, channel: Channel): ChannelCurve => {
  const points = (node.curves?.[channel] as Pt[] | undefined) ?? [];
  const tangents = node.curveTangents?.[channel];
  const handles = node.curveHandles?.[channel];
  return {
    points: points.length >= 2 ? points : [...IDENTITY],
    ...(tangents && tangents.length === points.length ? { tangents } : {}),
    ...(handles && handles.length === points.length ? { handles } : {}),
  };
};

type Drag = { kind: 'point'; index: number } | { kind: 'handle'; index: number; side: Side; broken: boolean };

export const CurveEditor = memo(function CurveEditor(p: CurveEditorProps) {
  const [channel, setChannel] = useState<Channel>('rgb');
  const [pending, setPending] = useState<ChannelCurve | null>(null);
  const [, setClipped] = useState(0);
  const drag = useRef<{ what: Drag; pointer: number; shownBefore: ChannelCurve } | null>(null);
  const svg = useRef<SVGSVGElement>(null);
  const histogram = useHistogram(p.frameUrl);
  const width = Math.max(EDITOR_W, p.width ?? EDITOR_W);
  const height = p.height ?? Math.round((width / EDITOR_W) * EDITOR_H);
  const mode = (INTERPS.includes(p.node.curveInterp as CurveMode) ? p.node.curveInterp : 'smooth') as CurveMode;
  const tangent = mode === 'tangent';
  const turned = turnsOnFace(p.face, channel);
  const stored = storedCurve(p.node, channel);
  const shown = turned ? turnCurve(stored) : stored;
  const current: ChannelCurve = pending ?? shown;
  const points = current.points;
  const chips = FACE_CHANNELS[p.face === 'cmy' ? 'cmy' : 'rgb'];
  const pick = useStoreValue((s) => s.curvePick, null);
  const hoverX = useStoreValue((s) => s.curveHoverX, null);
  const armed = pick !== null && pick.nodeId === p.node.id;
  const armedHere = armed && pick.channel === channel;

  useEffect(() => {
    if (!drag.current) setPending(null);
  }, [p.node, channel]);

  /** Sends the shown curve as stored: turned back on the CMY face; in the "tangent" mode with its
   * tangents and handles, one per point. */
  const send = (next: ChannelCurve) => {
    const back = turned ? unturnEdit(next, drag.current?.shownBefore ?? shown, stored) : next;
    const extra = tangent ? alignedEdit(back) : null;
    p.dispatch({ type: 'set_curve', id: p.node.id, channel, curve: back.points.map((q) => [q[0], q[1]]), ...(extra ? { tangents: extra.tangents, handles: extra.handles } : {}) });
  };
  // Handle drags share the curve's own gesture key: the store keys every "set_curve" by node and
  // channel, so any other key would make each move of a handle its own undo step.
  const curveGesture = `${p.node.id}.${channel}`;
  const oneStep = (key: string, next: ChannelCurve) => {
    p.dispatch({ type: 'begin_gesture', key });
    send(next);
    p.dispatch({ type: 'end_gesture' });
  };
  const at = (e: PointerEvent): [number, number, number, number] => {
    const r = svg.current!.getBoundingClientRect();
    const px = ((e.clientX - r.left) / Math.max(1, r.width)) * width;
    const py = ((e.clientY - r.top) / Math.max(1, r.height)) * height;
    return [px, py, px / width, 1 - py / height];
  };
  const startDrag = (e: PointerEvent<SVGSVGElement>, what: Drag, key: string, next: ChannelCurve) => {
    drag.current = { what, pointer: e.pointerId, shownBefore: shown };
    svg.current!.setPointerCapture?.(e.pointerId);
    p.dispatch({ type: 'begin_gesture', key });
    setPending(next);
    send(next);
    e.preventDefault();
  };
  const down = (e: PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0 || !svg.current) return;
    const [px, py, x, y] = at(e);
    const ctrl = MAC ? e.metaKey : e.ctrlKey;
    if (tangent) {
      const handle = hitHandle(current, px, py, width, height);
      if (handle) {
        if (ctrl) return oneStep(curveGesture, clearHandle(current, handle.index));
        const broken = e.altKey || (MAC ? false : e.metaKey);
        return startDrag(e, { kind: 'handle', index: handle.index, side: handle.side, broken }, curveGesture, broken ? dragHandle(current, handle.index, handle.side, ...handleOffset(alignedEdit(current).handles[handle.index], handle.side, alignedEdit(current).tangents[handle.index], width, height), true) : current);
      }
    }
    const hit = hitPoint(points, px, py, width, height);
    if (hit >= 0 && (ctrl || e.ctrlKey || e.metaKey)) {
      if (hit === 0 || hit === points.length - 1) return;
      const removed = points.filter((_, i) => i !== hit);
      return oneStep(`${p.node.id}.${channel}`, tangent ? withRemovedPoint(current, hit) : { points: removed });
    }
    if (hit >= 0) return startDrag(e, { kind: 'point', index: hit }, `${p.node.id}.${channel}`, current);
    if (e.ctrlKey || e.metaKey) return;
    const cx = Math.min(0.99, Math.max(0.01, x));
    let index = points.findIndex((q) => q[0] > cx);
    if (index < 0) index = points.length;
    const inserted: Pt[] = [...points.slice(0, index), [cx, Math.min(1, Math.max(0, y))] as Pt, ...points.slice(index)];
    startDrag(e, { kind: 'point', index }, `${p.node.id}.${channel}`, tangent ? withInsertedPoint(current, inserted, index) : { points: inserted });
  };
  const move = (e: PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId || pending === null) return;
    const [, , x, y] = at(e);
    const w = d.what;
    const next: ChannelCurve =
      w.kind === 'point'
        ? { ...pending, points: dragPoint(pending.points, w.index, x, y) }
        : dragHandle(pending, w.index, w.side, Math.min(1, Math.max(0, x)) - pending.points[w.index][0], Math.min(1, Math.max(0, y)) - pending.points[w.index][1], w.broken);
    setPending(next);
    send(next);
  };
  const up = (e: PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    drag.current = null;
    setPending(null);
    p.dispatch({ type: 'end_gesture' });
  };
  const doubleClick = (e: React.MouseEvent<SVGSVGElement>) => {
    if (!tangent || !svg.current) return;
    const r = svg.current.getBoundingClientRect();
    const hit = hitPoint(points, ((e.clientX - r.left) / Math.max(1, r.width)) * width, ((e.clientY - r.top) / Math.max(1, r.height)) * height, width, height);
    if (hit >= 0) oneStep(curveGesture, clearHandle(current, hit));
  };
  const chooseChannel = (c: Channel) => {
    setChannel(c);
    // An armed pick follows the channel.
    if (armed && pick.channel !== c) p.dispatch({ type: 'arm_curve_pick', nodeId: p.node.id, channel: c });
  };

  const withHandles = tangent && (current.handles ?? []).some((h) => !!h && (!!h.l || !!h.r));
  const valueAt = (x: number) => curveValueAt(points, mode, current.tangents, withHandles ? current.handles : undefined, x);
  const xs = outlineXs(points, withHandles);
  const line = xs.map((x) => `${(x * width).toFixed(2)},${((1 - valueAt(x)) * height).toFixed(2)}`).join(' ');
  const aligned = tangent ? alignedEdit(current) : null;
  // The picked value: the viewer reports the channel's value; the CMY face shows it turned.
  const hover = armedHere && hoverX !== null ? (turned ? 1 - hoverX : hoverX) : null;
  const reversed = p.face === 'cmy';
  const histo = (() => {
    if (!histogram) return null;
    const poly = (bins: number[], max: number) => histogramPolygon(bins, max, width, height, reversed).map(([hx, hy]) => `${hx.toFixed(1)},${hy.toFixed(1)}`).join(' ');
    if (channel === 'rgb') {
      const max = Math.max(...histogram.r, ...histogram.g, ...histogram.b);
      return (['r', 'g', 'b'] as const).map((c) => <polygon key={c} points={poly(histogram[c], max)} fill={chips.find((k) => k.channel === c)?.color} opacity={0.28} style={{ mixBlendMode: 'screen' }} />);
    }
    const bins = histogram[channel];
    return <polygon points={poly(bins, Math.max(...bins))} fill="#9a9a9a" opacity={0.55} />;
  })();

  return (
    <div className="curve-editor" data-testid="curve-editor" data-node={p.node.id}>
      <div className="curve-chips">
        {chips.map((c) => (
          <button key={c.channel} className={c.channel === channel ? 'chip on' : 'chip'} style={{ color: c.color }} data-testid={`curve-channel-${c.channel}`} onClick={(e) => (e.altKey && c.channel === chips[0].channel ? p.dispatch({ type: 'set_curve_mode', mode: p.face === 'cmy' ? 'rgb' : 'cmy' }) : setChannel(c.channel))}>
            {c.label}
          </button>
        ))}
      </div>
      <svg
        ref={svg}
        className="curve-canvas"
        data-testid="curve-canvas"
        width="100%"
        viewBox={`0 0 ${width} ${height}`}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
        onLostPointerCapture={up}
        onDoubleClick={doubleClick}
      >
        <rect x={0} y={0} width={width} height={height} className="curve-bg" />
        {histo}
        {[0.25, 0.5, 0.75].map((g) => (
          <g key={g} className="curve-grid">
            <line x1={g * width} y1={0} x2={g * width} y2={height} />
            <line x1={0} y1={g * height} x2={width} y2={g * height} />
          </g>
        ))}
        <line className="curve-diagonal" x1={0} y1={height} x2={width} y2={0} strokeDasharray="4 4" />
        {continuations(points).map((c, i) => (
          <polyline key={i} className="curve-continuation" strokeDasharray="3 3" fill="none" points={c.map(([cx, cy]) => `${cx * width},${(1 - cy) * height}`).join(' ')} />
        ))}
        <polyline className="curve-line" data-testid="curve-line" fill="none" points={line} />
        {aligned &&
          points.map((q, i) =>
            (['l', 'r'] as const).map((side) => {
              const [dx, dy] = handleOffset(aligned.handles[i], side, aligned.tangents[i], width, height);
              const hx = (q[0] + dx) * width;
              const hy = (1 - (q[1] + dy)) * height;
              const size = 5 * (width / EDITOR_W);
              return (
                <g key={`${i}${side}`} className={aligned.handles[i]?.broken ? 'curve-handle broken' : 'curve-handle'} data-testid={`curve-handle-${i}-${side}`}>
                  <line x1={q[0] * width} y1={(1 - q[1]) * height} x2={hx} y2={hy} />
                  <rect x={hx - size / 2} y={hy - size / 2} width={size} height={size} />
                </g>
              );
            }),
          )}
        {points.map((q, i) => (
          <circle key={i} className="curve-point" cx={q[0] * width} cy={(1 - q[1]) * height} r={4 * (width / EDITOR_W)} />
        ))}
        {hover !== null && (
          <g className="curve-pick-mark" data-testid="curve-pick-mark">
            <line x1={hover * width} y1={0} x2={hover * width} y2={height} />
            <circle cx={hover * width} cy={(1 - valueAt(hover)) * height} r={6 * (width / EDITOR_W)} strokeDasharray="2 2" fill="none" />
          </g>
        )}
      </svg>
      <div className="curve-footer">
        <button className={armedHere ? 'chip on' : 'chip'} data-testid="curve-pick" aria-pressed={armedHere} data-hint="Pick a point from the image" onClick={() => p.dispatch({ type: 'arm_curve_pick', nodeId: p.node.id, channel })}>
          Pick
        </button>
        <button className="chip" data-testid="curve-interp" data-hint={['the automatic curve through the points', 'rulers between the points', "drag a point's handles to steer and stretch the slope"][INTERPS.indexOf(mode)]} onClick={() => p.dispatch({ type: 'set_curve_interp', id: p.node.id, interp: INTERPS[(INTERPS.indexOf(mode) + 1) % INTERPS.length] })}>
          {INTERP_LABELS[mode]}
        </button>
        <button className={p.node.textParams?.rgb_mode === 'hue' ? 'chip on' : 'chip'} data-testid="curve-hue" data-hint="The RGB curve changes tone without shifting colour" onClick={() => p.dispatch({ type: 'set_text_param', id: p.node.id, param: 'rgb_mode', value: p.node.textParams?.rgb_mode === 'hue' ? '' : 'hue' })}>
          HUE
        </button>
        <button className="chip" data-testid="curve-reset" data-hint="Set this channel back to a straight line" onClick={() => p.dispatch({ type: 'set_curve', id: p.node.id, channel, curve: IDENTITY.map((q) => [q[0], q[1]]) })}>
          Reset
        </button>
        <button
          className="chip"
          data-testid="curve-copy"
          data-hint={`Copy the ${chips.find((c) => c.channel === channel)?.label ?? channel} curve`}
          onClick={() => {
            clip = {
              curve: shown.points.map((q) => [q[0], q[1]] as Pt),
              ...(shown.tangents ? { tangents: [...shown.tangents] } : {}),
              ...(shown.handles ? { handles: [...shown.handles] } : {}),
              label: chips.find((c) => c.channel === channel)?.label ?? channel,
            };
            setClipped((n) => n + 1);
          }}
        >
          Copy
        </button>
        <button
          className="chip"
          data-testid="curve-paste"
          disabled={clip === null}
          data-hint={clip === null ? `Paste a copied curve over the ${chips.find((c) => c.channel === channel)?.label ?? channel} curve: copy one first` : `Paste the copied ${clip.label} curve over this one`}
          onClick={() => {
            if (!clip) return;
            const points = clip.curve;
            const tangents = clip.tangents && clip.tangents.length === points.length ? clip.tangents : undefined;
            const handles = tangents && clip.handles && clip.handles.length === points.length ? clip.handles : undefined;
            const edited: ChannelCurve = { points, ...(tangents ? { tangents } : {}), ...(handles ? { handles } : {}) };
            const stored = turned ? turnCurve(edited) : edited;
            const auto = autoTangents(stored.points);
            p.dispatch({
              type: 'set_curve',
              id: p.node.id,
              channel,
              curve: stored.points.map((q) => [q[0], q[1]]),
              tangents: stored.tangents ?? auto,
              handles: stored.handles ?? stored.points.map(() => null),
            });
          }}
        >
          Paste
        </button>
        <span className="curve-help">{MAC ? '⌘' : 'Ctrl'}+CLICK REMOVES</span>
      </div>
    </div>
  );
});
