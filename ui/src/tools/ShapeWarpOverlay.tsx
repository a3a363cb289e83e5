// The shape warp's outlines over the picture. In "position" mode a press picks the shape under it
// and the radial handles place it (move, size, stretch, turn, feather); in "warp" mode a drag
// inside a shape moves the picture under it, round it twists it and on its ring pinches it, with
// a live preview of the bent picture. Every drag is one undo step ("shapewarp.shape"); a warp
// drag goes to the store once, on release.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useToolGuidance } from '../chrome/readouts';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { findNodeDeep } from '../graph/model';
import type { AppState } from '../store';
import { readShapes, type Shape } from '../store/branches/warps';
import type { OverlayProps } from './CropOverlay';
import { useWarpPreview, warpOffNotice } from './GridWarpOverlay';
import { turnBetween } from './handles';
import { radialDrag, useFrame, useModifierReplay, useReleaseOnBlur, type PointerAt, radialUnits, radialZone, type Radial, type RadialZone } from './MaskGizmos';
import { radialOutlines } from './radialShapes';
import { frameField, patchToPicture, shapeToFrame, shownAspect, warpSpaceOf, type WarpSpace } from '../sectionface/warpSpace';
import { movedBy, outlinePoints, pinchedBy, RING_PX, shapeDisplacement, shapeDistance, twistedBy, warpZoneAt, type WarpZone } from './shapeWarp';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The shapes the tool edits: the target's, else the chain's shape warp. */
export function toolShapes(s: AppState): Shape[] {
  const node = s.warpTarget !== null ? findNodeDeep(s.nodes, s.warpTarget) : s.nodes.find((n) => n.type === 'tervix.shape_warp');
  return readShapes(node);
}

/** The bend of shapes shown in the frame (`list`) as the picture warp makes it: the shapes taken
 * back into the placed picture, their field worked out there and seen through the placement. */
export function pictureField(space: WarpSpace, list: readonly Shape[]): (u: number, v: number) => [number, number] {
  const own = list.map((sh) => ({ ...sh, ...patchToPicture(space, sh, { cx: sh.cx, cy: sh.cy, radius: sh.radius, rotation: sh.rotation, dx: sh.dx, dy: sh.dy }) }));
  return frameField(space, (u, v) => shapeDisplacement(own, u, v, space.aspect));
}

/** The store's fields of a placement drag on a shape. */
export function placementPatch(next: Partial<Radial>): Record<string, number> {
  const patch: Record<string, number> = {};
  for (const k of ['cx', 'cy', 'radius', 'rotation', 'feather', 'aspect'] as const) if (next[k] !== undefined) patch[k] = next[k] as number;
  return patch;
}

type Drag =
  | { kind: 'place'; id: string; zone: Exclude<RadialZone, null>; start: Shape; offset: { x: number; y: number }; turnFrom: number }
  | { kind: 'warp'; id: string; zone: Exclude<WarpZone, null>; start: Shape; from: { x: number; y: number }; lastAngle: number; travelled: number; active: string; mode: string };

export function ShapeWarpOverlay(props: OverlayProps & { image: () => HTMLImageElement | null }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture, size } = useFrame(props);
  const drag = useRef<Drag | null>(null);
  const [live, setLive] = useState<Shape | null>(null);
  const nodes = useSelect((s) => s.nodes);
  const target = useSelect((s) => s.warpTarget);
  const picked = useSelect((s) => s.shapeWarp.selected);
  const mode = useSelect((s) => s.shapeWarp.mode);
  const active = useSelect((s) => s.activeImage);
  // A placed layer's picture warp keeps its shapes in the picture's fractions: the overlay works on
  // them as they show in the frame and writes its patches back in the picture's terms.
  const placed = useMemo(() => {
    const { w, h } = size();
    return warpSpaceOf(store.getState(), shownAspect(store.getState(), w, h));
  }, [nodes, target, store]); // eslint-disable-line react-hooks/exhaustive-deps
  const shown = (list: Shape[]) => (placed ? list.map((sh) => shapeToFrame(placed, sh)) : list);
  const stored = useMemo(() => shown(toolShapes(store.getState())), [nodes, target, active, store, placed]); // eslint-disable-line react-hooks/exhaustive-deps
  /** A patch on a shape as shown, in the terms the store keeps it in. */
  const kept = (id: string, patch: Record<string, number>) => {
    const sh = placed ? stored.find((x) => x.id === id) : undefined;
    return placed && sh ? patchToPicture(placed, sh, patch) : patch;
  };
  const shapes = useMemo(() => (live ? stored.map((sh) => (sh.id === live.id ? live : sh)) : stored), [stored, live]);

  // The preview goes when the photograph, the pick or the mode change, and a while after a drag.
  const { canvas, preview, show } = useWarpPreview(props, size, `${active}|${picked}|${mode}`, { live: live ? shapes : null, stored, fieldFor: (list, a) => (placed ? pictureField(placed, list) : (u, v) => shapeDisplacement(list, u, v, a)) }, () => drag.current !== null);
  /** The point's angle about the picture's centre under a shape, in screen degrees. */
  const angleAbout = (sh: Shape, p: { x: number; y: number }) => {
    const { w, h } = size();
    return (Math.atan2((p.y - sh.cy - sh.dy) * h, (p.x - sh.cx - sh.dx) * w) * 180) / Math.PI;
  };
  const offsetPx = (sh: Shape, p: { x: number; y: number }): [number, number] => {
    const { w, h } = size();
    return [(p.x - sh.cx - sh.dx) * w, (p.y - sh.cy - sh.dy) * h];
  };


  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const s = store.getState();
    const list = shown(toolShapes(s));
    const p = picture(e);
    const { w, h } = size();
    const pick = s.shapeWarp.selected;
    const grab = () => {
      e.stopPropagation();
      e.preventDefault();
      e.currentTarget.setPointerCapture?.(e.pointerId);
    };
    if (s.shapeWarp.mode === 'warp') {
      const pickedShape = list.find((sh) => sh.id === pick);
      const reach = pickedShape ? RING_PX / (pickedShape.radius * Math.min(w, h) * props.zoom) : 0;
      const hit = warpZoneAt(list, pick, p.x, p.y, w / h, reach);
      if (hit.id !== null && hit.id !== pick) dispatch({ type: 'shape_warp_select', id: hit.id });
      const start = list.find((sh) => sh.id === hit.id);
      if (hit.zone === null || !start) return;
      grab();
      dispatch({ type: 'begin_gesture', key: 'shapewarp.shape' });
      drag.current = { kind: 'warp', id: start.id, zone: hit.zone, start, from: p, lastAngle: angleAbout(start, p), travelled: 0, active: s.activeImage, mode: 'warp' };
      return;
    }
    // Position: the picked shape's handles first, else the shape under the pointer.
    const pickedShape = list.find((sh) => sh.id === pick);
    let shape = pickedShape;
    let zone: RadialZone = null;
    if (pickedShape) {
      const { q, a } = radialUnits(pickedShape, w, h, p.x * w, p.y * h);
      zone = radialZone(pickedShape, q, a);
    }
    if (zone === null || zone === 'move') {
      const under = [...list].reverse().find((sh) => sh.enabled && shapeDistance(sh, p.x, p.y, w / h) < 0);
      if (under && under.id !== pick) {
        shape = under;
        zone = 'move';
        dispatch({ type: 'shape_warp_select', id: under.id });
      }
    }
    if (!shape || zone === null) return;
    grab();
    dispatch({ type: 'begin_gesture', key: 'shapewarp.shape' });
    drag.current = { kind: 'place', id: shape.id, zone, start: shape, offset: { x: p.x - shape.cx, y: p.y - shape.cy }, turnFrom: (Math.atan2((p.y - shape.cy) * h, (p.x - shape.cx) * w) * 180) / Math.PI };
  };

  const move = (e: PointerAt) => {
    const d = drag.current;
    if (!d) return;
    track(e);
    const p = picture(e);
    const { w, h } = size();
    if (d.kind === 'place') {
      const { q, a } = radialUnits(d.start, w, h, p.x * w, p.y * h);
      const turn = (Math.atan2((p.y - d.start.cy) * h, (p.x - d.start.cx) * w) * 180) / Math.PI - d.turnFrom;
      const next = radialDrag(d.zone, d.start, q, a, turn, e.shiftKey, { x: clamp(p.x - d.offset.x, 0, 1), y: clamp(p.y - d.offset.y, 0, 1) });
      dispatch({ type: 'shape_warp_set', id: d.id, patch: kept(d.id, placementPatch(next)) });
      return;
    }
    let patch: Partial<Shape>;
    if (d.zone === 'move') patch = movedBy(d.start, p.x - d.from.x, p.y - d.from.y, w, h, e.shiftKey);
    else if (d.zone === 'twist') {
      const now = angleAbout(d.start, p);
      d.travelled += turnBetween(d.lastAngle, now);
      d.lastAngle = now;
      patch = twistedBy(d.start, d.travelled, e.shiftKey);
    } else patch = pinchedBy(d.start, offsetPx(d.start, d.from), offsetPx(d.start, p), e.altKey, e.shiftKey);
    const next = { ...d.start, ...patch };
    setLive(next);
    show(stored.map((sh) => (sh.id === next.id ? next : sh)));
  };

  // Shift or Alt pressed or let go mid-drag re-applies the step.
  const track = useModifierReplay(move, () => drag.current !== null);

  const up = () => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.kind === 'warp' && live) {
      // Only when the photograph, tool, mode and pick are still the ones the drag began on.
      const s = store.getState();
      if (s.activeImage === d.active && s.tool === 'shapewarp' && s.shapeWarp.mode === d.mode && s.shapeWarp.selected === d.id) {
        dispatch({ type: 'shape_warp_set', id: d.id, patch: kept(d.id, { dx: live.dx, dy: live.dy, angle: live.angle, scale: live.scale, scaleY: live.scale_y }) });
      }
    }
    dispatch({ type: 'end_gesture' });
    setLive(null);
  };

  // Losing the window's focus ends a drag as a release does.
  useReleaseOnBlur(up);

  // Coming up on a switched-off warp with shapes says so once.
  useEffect(() => {
    const text = warpOffNotice(store.getState(), 'shapewarp');
    if (text) dispatch({ type: 'set_notice', text });
  }, [store, dispatch]);

  const { w, h } = size();
  const a = w / h;
  const stroke = 1 / props.zoom;
  const pickedShape = shapes.find((sh) => sh.id === picked);
  const hint =
    mode === 'warp'
      ? 'Shape Warp · drag inside a shape to move the picture, outside to twist it, its ring to pinch it · Shift locks a move to one axis, steps a twist by 15° · Alt on the ring pulls each axis on its own · Enter applies · Esc cancels'
      : 'Shape Warp · press a shape to pick it, then drag its handles to place it · Enter applies · Esc cancels';
  useToolGuidance(hint);
  const at = (sh: Shape, ux: number, uy: number): [number, number] => {
    const side = Math.min(w, h);
    const t = (sh.rotation * Math.PI) / 180;
    const x = ux * sh.radius * Math.sqrt(sh.aspect) * side;
    const y = (uy * sh.radius * side) / Math.sqrt(sh.aspect);
    return [sh.cx * w + x * Math.cos(t) - y * Math.sin(t), sh.cy * h + x * Math.sin(t) + y * Math.cos(t)];
  };
  const pickedFeather = pickedShape ? radialOutlines(pickedShape.shape, pickedShape.shape_amount, pickedShape.feather).feather : null;
  return (
    <div ref={ref} className={`tool-overlay shapewarp-overlay ${mode}`} data-testid="shapewarp-overlay" data-space={placed ? 'picture' : 'frame'} data-hint={hint} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
      <canvas ref={canvas} className="warp-preview" data-testid={preview ? 'warp-preview' : undefined} style={preview ? undefined : { visibility: 'hidden' }} />
      <svg className="shapewarp-svg" width="100%" height="100%" viewBox={`0 0 ${w} ${h}`}>
        {shapes.map((sh) => (
          <polygon
            key={sh.id}
            data-testid={`shapewarp-shape-${sh.id}`}
            className={[sh.id === picked ? 'picked' : '', sh.hold ? 'hold' : '', sh.enabled ? '' : 'off'].join(' ').trim()}
            points={outlinePoints(sh, a).map(([x, y]) => `${x * w},${y * h}`).join(' ')}
            fill="none"
            strokeWidth={(sh.id === picked ? 1.5 : 1) * stroke}
          />
        ))}
        {pickedShape && mode === 'position' && (
          <g className="shapewarp-handles">
            {pickedFeather && pickedShape.feather < 1 && (
              <path className="feather" data-testid="shapewarp-feather" d={`M${pickedFeather.map(([ux, uy]) => at(pickedShape, ux, uy).join(',')).join('L')}Z`} strokeWidth={stroke} fill="none" />
            )}
            {[[1, 0], [0, 1], [-1, 0], [0, -1]].map(([ux, uy], i) => {
              const [x, y] = at(pickedShape, ux, uy);
              return <rect key={`a${i}`} data-testid={`shapewarp-handle-aspect-${i}`} x={x - 4 * stroke} y={y - 4 * stroke} width={8 * stroke} height={8 * stroke} />;
            })}
            {[[1, 1], [-1, 1], [-1, -1], [1, -1]].map(([ux, uy], i) => {
              const [x, y] = at(pickedShape, ux * Math.SQRT1_2, uy * Math.SQRT1_2);
              return <circle key={`u${i}`} data-testid={`shapewarp-handle-uniform-${i}`} cx={x} cy={y} r={4 * stroke} />;
            })}
            <circle data-testid="shapewarp-center" cx={pickedShape.cx * w} cy={pickedShape.cy * h} r={3 * stroke} />
          </g>
        )}
      </svg>
    </div>
  );
}
