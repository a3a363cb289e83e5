// The crop rectangle with its corner handles and rotation ring, and the straighten line. Both sit
// over the picture inside the viewer's frame and change the Crop & Rotate node only through store
// actions: a drag is one undo step (begin_gesture, set_params on each move, end_gesture).
import { useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { cropNode, readFrame, sourceAspectOf, type CropBox } from '../store/branches/geometry';
import { dragCorner } from './cropRatio';
import { turnedFrameSize } from './CropBar';
import { clamp01, currentBox, keptInside, lineAngle, movedBox, ringStep, straightenedAngle, toPicture, turnBetween, type OverlayPose } from './handles';

export interface OverlayProps {
  /** The frame's on-screen zoom and the view rotation. */
  zoom: number;
  rotation: number;
}

function poseOf(el: HTMLElement, props: OverlayProps): OverlayPose {
  const r = el.getBoundingClientRect();
  return { cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom: props.zoom, rotation: props.rotation };
}

type Drag =
  | { kind: 'move'; start: CropBox; at: { x: number; y: number } }
  | { kind: 'corner'; corner: 'nw' | 'ne' | 'sw' | 'se'; start: CropBox }
  | { kind: 'ring'; centre: { x: number; y: number }; last: number; running: number };

const CORNERS = [
  ['tl', 'nw'],
  ['tr', 'ne'],
  ['bl', 'sw'],
  ['br', 'se'],
] as const;

export function CropOverlay(props: OverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const [turning, setTurning] = useState(false);
  const boxKey = useSelect((s) => JSON.stringify(currentBox(s.nodes)));
  const box = useMemo(() => JSON.parse(boxKey) as CropBox, [boxKey]);
  const angle = useSelect((s) => readFrame(s.nodes).angle);
  const lineColor = useSelect((s) => s.prefs.cropLineColor);
  const stayInside = useSelect((s) => s.prefs.cropStayInside);
  const held = useSelect((s) => (typeof s.cropAspect === 'number' ? s.cropAspect : null));

  const nodeId = () => cropNode(store.getState().nodes)?.id ?? 'crop';
  const write = (values: Record<string, number>) => dispatch({ type: 'set_params', id: nodeId(), values });
  const picture = (e: { clientX: number; clientY: number }) => (ref.current ? toPicture(poseOf(ref.current, props), e.clientX, e.clientY) : { x: 0.5, y: 0.5 });
  const screenAngle = (e: { clientX: number; clientY: number }, centre: { x: number; y: number }) => {
    const el = ref.current;
    if (!el) return 0;
    const pose = poseOf(el, props);
    // The centre in client pixels, then the pointer's direction about it.
    const t = (pose.rotation * Math.PI) / 180;
    const ox = (centre.x - 0.5) * pose.w * pose.zoom;
    const oy = (centre.y - 0.5) * pose.h * pose.zoom;
    const cx = pose.cx + ox * Math.cos(t) - oy * Math.sin(t);
    const cy = pose.cy + ox * Math.sin(t) + oy * Math.cos(t);
    return (Math.atan2(e.clientY - cy, e.clientX - cx) * 180) / Math.PI;
  };

  const begin = (e: ReactPointerEvent, d: Drag, turn = false) => {
    e.stopPropagation();
    e.preventDefault();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    drag.current = d;
    const s = store.getState();
    dispatch(turn ? { type: 'begin_gesture', key: `${nodeId()}.batch`, cropTurnFrom: readFrame(s.nodes).angle } : { type: 'begin_gesture', key: `${nodeId()}.batch` });
    setTurning(turn);
  };

  const ringHit = (e: ReactPointerEvent): boolean => {
    const el = ref.current;
    if (!el) return false;
    const p = picture(e);
    const wpx = box.w * el.offsetWidth * props.zoom;
    const hpx = box.h * el.offsetHeight * props.zoom;
    const dx = (p.x - (box.x + box.w / 2)) * el.offsetWidth * props.zoom;
    const dy = (p.y - (box.y + box.h / 2)) * el.offsetHeight * props.zoom;
    const inside = p.x >= box.x && p.x <= box.x + box.w && p.y >= box.y && p.y <= box.y + box.h;
    const r = 0.44 * Math.min(wpx, hpx);
    return !inside || Math.abs(Math.hypot(dx, dy) - r) <= 8;
  };

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const centre = { x: box.x + box.w / 2, y: box.y + box.h / 2 };
    if (ringHit(e)) begin(e, { kind: 'ring', centre, last: screenAngle(e, centre), running: angle }, true);
    else begin(e, { kind: 'move', start: box, at: picture(e) });
  };

  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const s = store.getState();
    const aspect = sourceAspectOf(s, s.activeImage);
    const turn = readFrame(s.nodes).turn;
    if (d.kind === 'ring') {
      const now = screenAngle(e, d.centre);
      const step = ringStep(d.running, turnBetween(d.last, now), e.altKey, e.shiftKey);
      drag.current = { ...d, last: now, running: step.running };
      if (step.angle !== readFrame(s.nodes).angle) write({ angle: step.angle });
      return;
    }
    const p = picture(e);
    let next: CropBox;
    if (d.kind === 'move') next = movedBox(d.start, p.x - d.at.x, p.y - d.at.y);
    else next = dragCorner(d.start, d.corner, clamp01(p.x), clamp01(p.y), held, turnedFrameSize(s) ?? { w: aspect, h: 1 });
    if (stayInside) next = keptInside(d.start, next, readFrame(s.nodes).angle, aspect, turn);
    write({ crop_x: next.x, crop_y: next.y, crop_w: next.w, crop_h: next.h });
  };

  const up = () => {
    if (!drag.current) return;
    drag.current = null;
    setTurning(false);
    dispatch({ type: 'end_gesture' });
  };

  const pct = (v: number) => `${v * 100}%`;
  const ring = Math.min(box.w * (ref.current?.offsetWidth ?? 0), box.h * (ref.current?.offsetHeight ?? 0)) * 0.88;
  return (
    <div
      ref={ref}
      className="tool-overlay crop-overlay"
      data-testid="crop-overlay"
      data-hint="Drag outside the crop, or along its ring, to rotate the picture: Shift for whole degrees, Option for fine control"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
    >
      <div className="crop-rect" data-testid="crop-rect" style={{ left: pct(box.x), top: pct(box.y), width: pct(box.w), height: pct(box.h), outlineColor: lineColor }}>
        {turning ? (
          <div className="crop-level-grid" data-testid="crop-level-grid" />
        ) : (
          <div className="crop-guide" data-testid="crop-guide" />
        )}
        <div
          className={`crop-ring${turning ? ' solid' : ''}`}
          data-testid="crop-ring"
          style={{ width: ring, height: ring }}
          onDoubleClick={(e) => {
            e.stopPropagation();
            write({ angle: 0 });
          }}
        />
        {CORNERS.map(([id, corner]) => (
          <div key={id} className={`crop-handle crop-handle-${id}`} data-testid={`crop-handle-${id}`} onPointerDown={(e) => e.button === 0 && begin(e, { kind: 'corner', corner, start: box })} onPointerMove={move} onPointerUp={up} />
        ))}
        {turning && (
          <div className="crop-angle-readout" data-testid="crop-angle-readout">
            {`${angle.toFixed(1)}°`}
          </div>
        )}
      </div>
    </div>
  );
}

/** The straighten tool: a line drawn along the horizon (or anything upright) levels the frame. */
export function StraightenOverlay(props: OverlayProps & { onDone?: () => void }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const [line, setLine] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const local = (e: { clientX: number; clientY: number }) => {
    const r = ref.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = local(e);
    setLine({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!line) return;
    const p = local(e);
    setLine({ ...line, x1: p.x, y1: p.y });
  };
  const up = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!line) return;
    const p = local(e);
    setLine(null);
    const s = store.getState();
    const node = cropNode(s.nodes);
    const current = readFrame(s.nodes).angle;
    // The line is measured on the unturned stage, so the view rotation comes off its angle.
    const next = straightenedAngle(line.x0, line.y0, p.x, p.y, props.rotation, current);
    if (next !== null) dispatch({ type: 'set_param', id: node?.id ?? 'crop', param: 'angle', value: next });
    props.onDone?.();
  };
  const readout = line && Math.hypot(line.x1 - line.x0, line.y1 - line.y0) >= 1 ? `${lineAngle(line.x1 - line.x0, line.y1 - line.y0).toFixed(1)}°` : null;
  return (
    <div ref={ref} className="tool-overlay straighten-overlay" data-testid="straighten-overlay" data-hint="Drag a line along the horizon, or along anything upright, to level the frame" onPointerDown={down} onPointerMove={move} onPointerUp={up}>
      {line && (
        <svg className="straighten-svg" width="100%" height="100%">
          <line data-testid="straighten-line" x1={line.x0} y1={line.y0} x2={line.x1} y2={line.y1} />
        </svg>
      )}
      {line && readout && (
        <div className="straighten-readout" data-testid="straighten-readout" style={{ left: line.x1 + 8, top: line.y1 + 8 }}>
          {readout}
        </div>
      )}
    </div>
  );
}
