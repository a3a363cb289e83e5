// The grid warp's handles over the picture, and the live preview that bends the shown frame while
// a handle is dragged. A drag is one undo step: the picks move in the page (weighted by the
// influence), and the mesh goes to the store once, on release.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { findNodeDeep } from '../graph/model';
import { frameField, frameSpace, reachIn, shownAspect, stepIn, warpSpaceOf } from '../sectionface/warpSpace';
import { controlPoint, defaultDensity, draggedMesh, dragWeights, identityMesh, meshDisplacement, meshPointUnder, readMesh, readShapes, type Mesh } from '../store/branches/warps';
import type { AppState } from '../store';
import { isTypingTarget, type KeyEventLike } from '../index/hotkeys';
import type { OverlayProps } from './CropOverlay';
import { useFrame, useModifierReplay, useReleaseOnBlur, type PointerAt } from './MaskGizmos';
import { canvasPut, previewSize, WarpPainter } from './warpPainter';
import { LatestPerFrame } from '../backend/pacing';
import { useToolGuidance } from '../chrome/readouts';

/** Screen pixels within which a press takes a handle or a line. */
const HIT_PX = 9;
/** Cells of the preview's triangle grid across and down. */
export const PREVIEW_CELLS = 32;
const GRID_WARP_HINT = 'Grid Warp · drag a handle, or open grid to marquee · Shift-click adds a handle · Shift while dragging locks to one axis · arrows nudge 1 px, Shift+arrows 10 px · Alt-click adds or removes a line · Enter applies · Esc cancels';
/** The notice of an arrow press with no handle picked. */
export const NUDGE_NOTICE = 'Pick a handle first: the arrows nudge the picked handles';
/** How long the preview stays after a drag while the render catches up. */
export const PREVIEW_LINGER_MS = 2000;

/** The mesh the tool edits: the target's, else the chain's grid warp, else a fresh one. */
export function toolMesh(s: AppState): Mesh {
  const node = s.warpTarget !== null ? findNodeDeep(s.nodes, s.warpTarget) : s.nodes.find((n) => n.type === 'tervix.grid_warp');
  if (node) return readMesh(node);
  const size = s.sourceSizes[s.activeImage];
  const [cols, rows] = defaultDensity(size ? size.w / size.h : 1.5);
  return identityMesh(cols, rows);
}

/** The notice for a warp tool coming up on a switched-off node, or null: the grid's whenever it
 * is off, the shapes' when it is off and holds a shape. */
export function warpOffNotice(s: AppState, tool: 'gridwarp' | 'shapewarp'): string | null {
  const type = tool === 'gridwarp' ? 'tervix.grid_warp' : 'tervix.shape_warp';
  const node = s.warpTarget !== null ? findNodeDeep(s.nodes, s.warpTarget) : s.nodes.find((n) => n.type === type);
  if (!node || node.enabled !== false) return null;
  if (tool === 'gridwarp') return 'Grid Warp is switched off: moving a handle switches it on';
  return readShapes(node).length > 0 ? "Shape Warp is switched off: moving a shape's pixels switches it on" : null;
}

/** A vertex's position in picture fractions. */
export const vertexAt = (m: Mesh, k: number): [number, number] => controlPoint(m, k);

/** The nearest vertex within `reach` (in picture fractions across, scaled by the aspect), the
 * vertices taken where `place` puts them (the frame, for a warp of a placed picture). */
export function nearestVertex(m: Mesh, x: number, y: number, reachX: number, reachY: number, place: (p: readonly [number, number]) => [number, number] = (p) => [p[0], p[1]]): number | null {
  let best: number | null = null;
  let bestD = 1;
  for (let k = 0; k < m.d.length; k += 1) {
    const [vx, vy] = place(vertexAt(m, k));
    const d = Math.hypot((vx - x) / reachX, (vy - y) / reachY);
    if (d <= 1 && d < bestD) (best = k), (bestD = d);
  }
  return best;
}

const ARROWS: Readonly<Record<string, [number, number]>> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
/** Screen pixels an arrow press nudges the picks by, and with Shift. */
export const NUDGE_PX = 1;
export const NUDGE_SHIFT_PX = 10;

/** The nudge an arrow key gives the picks, in picture fractions: its screen direction with the
 * view rotation undone, along the mesh axis closest to it, 1 screen pixel (10 with Shift) long;
 * null for any other key. `w` and `h` are the frame's size before the zoom. */
export function nudgeOffset(key: string, shift: boolean, rotation: number, w: number, h: number, zoom: number): [number, number] | null {
  const arrow = ARROWS[key];
  if (!arrow) return null;
  const t = (-rotation * Math.PI) / 180;
  const px = arrow[0] * Math.cos(t) - arrow[1] * Math.sin(t);
  const py = arrow[0] * Math.sin(t) + arrow[1] * Math.cos(t);
  const len = shift ? NUDGE_SHIFT_PX : NUDGE_PX;
  return Math.abs(px) >= Math.abs(py) ? [(Math.sign(px) * len) / (w * zoom), 0] : [0, (Math.sign(py) * len) / (h * zoom)];
}

/** The mesh with its picks (and no other vertex) moved by (dx, dy). */
export const nudgedMesh = (mesh: Mesh, picks: readonly number[], dx: number, dy: number): Mesh => draggedMesh(mesh, dragWeights(mesh, picks, 0), dx, dy);

/** The live preview's canvas and its life: shown while a drag previews, for a while after it
 * while the render catches up, and gone when `resetKey` changes (photograph, tool, picks).
 * `show(value)` asks for the preview of an edit: the canvas is redrawn once in the next animation
 * frame, with the newest edit asked for however many moves come before it. */
export function useWarpPreview<T>(
  props: OverlayProps & { image: () => HTMLImageElement | null },
  size: () => { w: number; h: number },
  resetKey: string,
  edit: { live: T | null; stored: T; fieldFor: (value: T, aspect: number) => (u: number, v: number) => [number, number] },
  dragging: () => boolean,
) {
  const { live } = edit;
  const canvas = useRef<HTMLCanvasElement>(null);
  const [painter] = useState(() => new WarpPainter(PREVIEW_CELLS, { put: canvasPut(() => canvas.current) }));
  const draw = useRef<(value: T) => void>(() => {});
  draw.current = (value: T) => {
    const img = props.image();
    if (!img || !img.naturalWidth) return;
    const { w, h } = size();
    const at = previewSize(w * props.zoom, h * props.zoom, window.devicePixelRatio || 1, img.naturalWidth, img.naturalHeight);
    painter.draw({ src: img.currentSrc || img.src, w: img.naturalWidth, h: img.naturalHeight }, at.w, at.h, edit.fieldFor(value, w / h), () => frames.push(value));
  };
  const [frames] = useState(() => new LatestPerFrame<T>((value) => draw.current(value)));
  const [preview, setPreview] = useState(false);
  useEffect(() => setPreview(false), [resetKey]);
  useEffect(() => {
    if (!preview || dragging()) return undefined;
    const t = setTimeout(() => setPreview(false), PREVIEW_LINGER_MS);
    return () => clearTimeout(t);
  }, [preview, live]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(
    () => () => {
      frames.stop();
      painter.stop();
    },
    [frames, painter],
  );
  const paint = (value: T) => frames.push(value);
  const show = (value: T) => {
    paint(value);
    setPreview(true);
  };
  // Drawn once as the tool comes up, so the first drag frame finds the picture on the canvas.
  useEffect(() => paint(edit.stored), [resetKey]); // eslint-disable-line react-hooks/exhaustive-deps
  return { canvas, preview, show };
}

type Drag =
  | { kind: 'handles'; start: Mesh; weights: Float64Array; from: { x: number; y: number }; sx: number; sy: number; moved: boolean; unpick: number | null }
  | { kind: 'marquee'; from: { x: number; y: number }; to: { x: number; y: number }; add: boolean };

/** A handle's colour in a heat mode from its drag weight w (0..1): grey levels by luma, blue to
 * red by chroma; null in "off", where the picks are white and the rest grey. */
export function heatFill(heat: string, picked: boolean, w: number): string | null {
  const k = Math.min(1, Math.max(0, picked ? 1 : w));
  if (heat === 'luma') {
    const v = Math.round(40 + 215 * k);
    return `rgb(${v}, ${v}, ${v})`;
  }
  if (heat === 'chroma') return `rgb(${Math.round(40 + 200 * k)}, 60, ${Math.round(220 - 180 * k)})`;
  return null;
}

export function GridWarpOverlay(props: OverlayProps & { image: () => HTMLImageElement | null }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture, size } = useFrame(props);
  useToolGuidance(GRID_WARP_HINT);
  const drag = useRef<Drag | null>(null);
  const [live, setLive] = useState<Mesh | null>(null);
  const [marquee, setMarquee] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const nodesRef = useSelect((s) => s.nodes);
  const target = useSelect((s) => s.warpTarget);
  const selectedKey = useSelect((s) => s.gridWarp.selected.join(','));
  const active = useSelect((s) => s.activeImage);
  const selected = useMemo(() => (selectedKey === '' ? [] : selectedKey.split(',').map(Number)), [selectedKey]);
  const stored = useMemo(() => toolMesh(store.getState()), [nodesRef, target, active, store]); // eslint-disable-line react-hooks/exhaustive-deps
  const mesh = live ?? stored;
  const heat = useSelect((s) => s.gridWarp.heat);
  const influence = useSelect((s) => s.gridWarp.influence);
  const weights = useMemo(() => (heat === 'off' ? null : dragWeights(mesh, selected, influence)), [heat, mesh, selected, influence]);
  // A placed layer's picture warp keeps its mesh in the picture's fractions: handles are drawn
  // and hit where the placement puts them, and moves are measured in the picture.
  const frameAspect = () => {
    const { w, h } = size();
    return shownAspect(store.getState(), w, h);
  };
  const placed = useMemo(() => warpSpaceOf(store.getState(), frameAspect()), [nodesRef, target, store]); // eslint-disable-line react-hooks/exhaustive-deps
  const space = () => placed ?? frameSpace(frameAspect());

  // The preview goes when the photograph or the picks change, and a while after a drag.
  const { canvas, preview, show } = useWarpPreview(
    props,
    size,
    `${active}|${selectedKey}`,
    { live, stored, fieldFor: (m) => (placed ? frameField(placed, (u, v) => meshDisplacement(m, u, v)) : (u, v) => meshDisplacement(m, u, v)) },
    () => drag.current !== null,
  );
  const reach = () => {
    const { w, h } = size();
    return { x: HIT_PX / (w * props.zoom), y: HIT_PX / (h * props.zoom) };
  };

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = picture(e);
    const s = store.getState();
    const start = toolMesh(s);
    const rch = reach();
    const sp = space();
    const [px, py] = sp.toPicture([p.x, p.y]);
    if (e.altKey) {
      // Alt: take away the grid line under the pointer, else add a column and a row through it.
      const { w, h } = size();
      const lr = reachIn(sp, [p.x, p.y], HIT_PX, w * props.zoom, h * props.zoom);
      // Lines sit on the mesh: the one under the pointer is found where the warp took it from.
      const [mu, mv] = meshPointUnder(start, px, py);
      const col = start.us.findIndex((u, i) => i > 0 && i < start.cols && Math.abs(u - mu) <= lr.x);
      const row = start.vs.findIndex((v, i) => i > 0 && i < start.rows && Math.abs(v - mv) <= lr.y);
      dispatch({ type: 'begin_gesture', key: 'gridwarp.line' });
      if (col > 0) dispatch({ type: 'grid_warp_line', axis: 'col', remove: col });
      else if (row > 0) dispatch({ type: 'grid_warp_line', axis: 'row', remove: row });
      else {
        dispatch({ type: 'grid_warp_line', axis: 'col', at: mu });
        dispatch({ type: 'grid_warp_line', axis: 'row', at: mv });
      }
      dispatch({ type: 'end_gesture' });
      return;
    }
    const hit = nearestVertex(start, p.x, p.y, rch.x, rch.y, sp.toFrame);
    if (hit === null) {
      drag.current = { kind: 'marquee', from: p, to: p, add: e.shiftKey };
      return;
    }
    const was = s.gridWarp.selected;
    let picks: number[];
    let unpick: number | null = null;
    if (e.shiftKey) {
      if (was.includes(hit)) (picks = was), (unpick = hit);
      else picks = [...was, hit];
    } else picks = was.includes(hit) ? was : [hit];
    if (picks !== was) dispatch({ type: 'grid_warp_select', ids: picks, mode: 'set' });
    dispatch({ type: 'begin_gesture', key: 'gridwarp.mesh' });
    drag.current = { kind: 'handles', start, weights: dragWeights(start, picks, s.gridWarp.influence), from: { x: px, y: py }, sx: e.clientX, sy: e.clientY, moved: false, unpick };
  };

  const move = (e: PointerAt) => {
    const d = drag.current;
    if (!d) return;
    track(e);
    const p = picture(e);
    if (d.kind === 'marquee') {
      d.to = p;
      setMarquee({ x0: d.from.x, y0: d.from.y, x1: p.x, y1: p.y });
      return;
    }
    if (!d.moved && Math.hypot(e.clientX - d.sx, e.clientY - d.sy) < 3) return;
    d.moved = true;
    const sp = space();
    const [qx, qy] = sp.toPicture([p.x, p.y]);
    let dx = qx - d.from.x;
    let dy = qy - d.from.y;
    if (e.shiftKey) {
      if (Math.abs(dx * sp.aspect) >= Math.abs(dy)) dy = 0;
      else dx = 0;
    }
    const next = draggedMesh(d.start, d.weights, dx, dy);
    setLive(next);
    show(next);
  };

  // Shift or Alt pressed or let go mid-drag re-applies the step.
  const track = useModifierReplay(move, () => drag.current !== null);

  const up = () => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.kind === 'marquee') {
      setMarquee(null);
      const [x0, x1] = [Math.min(d.from.x, d.to.x), Math.max(d.from.x, d.to.x)];
      const [y0, y1] = [Math.min(d.from.y, d.to.y), Math.max(d.from.y, d.to.y)];
      if (x0 === x1 && y0 === y1 && d.add) return;
      const sp = space();
      const ids = mesh.d.map((_, k) => k).filter((k) => {
        const [vx, vy] = sp.toFrame(vertexAt(mesh, k));
        return vx >= x0 && vx <= x1 && vy >= y0 && vy <= y1;
      });
      dispatch({ type: 'grid_warp_select', ids, mode: d.add ? 'add' : 'set' });
      return;
    }
    if (d.moved && live) dispatch({ type: 'grid_warp_mesh', mesh: live });
    else if (d.unpick !== null) dispatch({ type: 'grid_warp_select', ids: [d.unpick], mode: 'toggle' });
    dispatch({ type: 'end_gesture' });
    setLive(null);
  };

  // Losing the window's focus ends a drag as a release does.
  useReleaseOnBlur(up);

  // Coming up on a switched-off warp says so once.
  useEffect(() => {
    const text = warpOffNotice(store.getState(), 'gridwarp');
    if (text) dispatch({ type: 'set_notice', text });
  }, [store, dispatch]);

  // Arrow keys nudge the picks; keys held together are one undo step, ended with the last.
  const held = useRef(new Set<string>());
  useEffect(() => {
    const keys = held.current;
    const down = (e: KeyboardEvent) => {
      if (!(e.key in ARROWS) || e.ctrlKey || e.metaKey || e.altKey || isTypingTarget(e as unknown as KeyEventLike)) return;
      e.preventDefault();
      e.stopPropagation();
      const s = store.getState();
      if (s.gridWarp.selected.length === 0) {
        dispatch({ type: 'set_notice', text: NUDGE_NOTICE });
        return;
      }
      const { w, h } = size();
      const frameStep = nudgeOffset(e.key, e.shiftKey, props.rotation, w, h, props.zoom);
      if (!frameStep) return;
      const m = toolMesh(s);
      const sp = space();
      // The screen step taken at the picks' middle, in the warp's own space.
      const picks = s.gridWarp.selected.filter((k) => k >= 0 && k < m.d.length);
      const mid = picks.reduce<[number, number]>((a, k) => {
        const f = sp.toFrame(vertexAt(m, k));
        return [a[0] + f[0] / picks.length, a[1] + f[1] / picks.length];
      }, [0, 0]);
      const step = picks.length > 0 ? stepIn(sp, mid, frameStep) : frameStep;
      if (keys.size === 0) dispatch({ type: 'begin_gesture', key: 'gridwarp.mesh' });
      keys.add(e.key);
      dispatch({ type: 'grid_warp_mesh', mesh: nudgedMesh(m, s.gridWarp.selected, step[0], step[1]) });
    };
    const release = (e: KeyboardEvent) => {
      if (!keys.delete(e.key) || keys.size > 0) return;
      dispatch({ type: 'end_gesture' });
    };
    // Losing the focus loses the key releases: the nudges held so far end there.
    const blur = () => {
      if (keys.size === 0) return;
      keys.clear();
      dispatch({ type: 'end_gesture' });
    };
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', release, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', release, true);
      window.removeEventListener('blur', blur);
      if (keys.size > 0) {
        keys.clear();
        dispatch({ type: 'end_gesture' });
      }
    };
  }, [props.rotation, props.zoom, store, dispatch]); // eslint-disable-line react-hooks/exhaustive-deps

  const { w, h } = size();
  const stroke = 1 / props.zoom;
  const shownAt = (k: number) => (placed ? placed.toFrame(vertexAt(mesh, k)) : vertexAt(mesh, k));
  const lines: string[] = [];
  for (let r = 0; r <= mesh.rows; r += 1) lines.push(Array.from({ length: mesh.cols + 1 }, (_, c) => shownAt(r * (mesh.cols + 1) + c)).map(([x, y]) => `${x * w},${y * h}`).join(' '));
  for (let c = 0; c <= mesh.cols; c += 1) lines.push(Array.from({ length: mesh.rows + 1 }, (_, r) => shownAt(r * (mesh.cols + 1) + c)).map(([x, y]) => `${x * w},${y * h}`).join(' '));
  return (
    <div ref={ref} className="tool-overlay gridwarp-overlay" data-testid="gridwarp-overlay" data-space={placed ? 'picture' : 'frame'} data-hint={GRID_WARP_HINT} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
      {/* Kept mounted (and drawn once as the tool comes up) so the first drag frame finds the
          picture already on the canvas; shown only while previewing. */}
      <canvas ref={canvas} className="warp-preview" data-testid={preview ? 'warp-preview' : undefined} style={preview ? undefined : { visibility: 'hidden' }} />
      <svg className="gridwarp-svg" width="100%" height="100%" viewBox={`0 0 ${w} ${h}`}>
        {lines.map((pts, i) => (
          <polyline key={i} points={pts} fill="none" strokeWidth={stroke} />
        ))}
        {mesh.d.map((_, k) => {
          const [x, y] = shownAt(k);
          const on = selected.includes(k);
          const fill = heatFill(heat, on, weights?.[k] ?? 0);
          return <rect key={k} data-testid={`gridwarp-handle-${k}`} className={on ? 'picked' : ''} style={fill === null ? undefined : { fill }} x={x * w - (on ? 5.5 : 4) * stroke} y={y * h - (on ? 5.5 : 4) * stroke} width={(on ? 11 : 8) * stroke} height={(on ? 11 : 8) * stroke} />;
        })}
        {marquee && (
          <rect className="gridwarp-marquee" x={Math.min(marquee.x0, marquee.x1) * w} y={Math.min(marquee.y0, marquee.y1) * h} width={Math.abs(marquee.x1 - marquee.x0) * w} height={Math.abs(marquee.y1 - marquee.y0) * h} strokeWidth={stroke} />
        )}
      </svg>
    </div>
  );
}
