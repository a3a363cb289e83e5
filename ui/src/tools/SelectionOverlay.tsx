// The select tool over the picture: rectangle and ellipse marquees, freehand and magnetic paths,
// the pen, the colour brush, the colour pick and region select. Each finished shape becomes one
// region of the mask it lands in (one undo step); a click with the tool's own operation clears the
// selection when auto-clear is on; a subtract or intersect with nothing to work on says so and
// changes nothing.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { regionSelect } from '../backend/wrappers/vision';
import { edgeMap, selectionCursor, snapToEdge, type EdgeMap } from '../selectionfield/edges';
import { FIELD } from '../selectionfield/field';
import { pictureOf } from '../selectionfield/pictures';
import type { Action } from '../store';
import type { OverlayProps } from './CropOverlay';
import { useFrame } from './MaskGizmos';
import { clickClears, closePen, closesPen, isClick, landRegion, regionPath, trailIsClick, marqueeOf, pathOf, penPreview, PEN_HANDLE_PX, pressOp, samplesOf, stagePressDraws, type Anchor, type Pt } from './selectDraw';
import './selection.css';

type Drag =
  | { kind: 'marquee'; start: Pt; end: Pt; op: string; fromCenter: boolean; square: boolean }
  | { kind: 'trail'; points: Pt[]; op: string; start: Pt }
  | { kind: 'pen'; at: Pt; client: { x: number; y: number }; pulled: boolean; op: string };

const SHAPES: ReadonlySet<string> = new Set(['rect', 'ellipse']);
const TRAILS: ReadonlySet<string> = new Set(['freehand', 'magnetic', 'paint']);

/** The parts of a press the select tool reads (a React or a DOM pointer event). */
interface Press {
  button: number;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  clientX: number;
  clientY: number;
  pointerId: number;
  stopPropagation(): void;
  preventDefault(): void;
}

export function SelectionOverlay(props: OverlayProps & { image: () => HTMLImageElement | null; aspect: number }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture } = useFrame(props);
  const method = useSelect((s) => s.selectMethod);
  const selectOp = useSelect((s) => s.selectOp);
  const brush = useSelect((s) => s.selectBrushRadius);
  const [mods, setMods] = useState({ shiftKey: false, altKey: false });
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const [anchors, setAnchors] = useState<Anchor[]>([]);
  const [hover, setHover] = useState<Pt | null>(null);
  const edges = useRef<{ src: string; map: EdgeMap } | null>(null);
  const regionAsk = useRef(0);
  const active = useSelect((s) => s.activeImage);

  const set = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  // A change of photograph or method drops what was being drawn, and a late region answer.
  useEffect(() => {
    set(null);
    setAnchors([]);
    regionAsk.current += 1;
  }, [active, method]);

  const apply = (actions: Action[], notice: string | null) => {
    if (notice !== null) dispatch({ type: 'set_notice', text: notice });
    for (const a of actions) dispatch(a);
  };
  const land = (region: Record<string, unknown> | null) => {
    if (!region) return;
    const { actions, notice } = landRegion(store.getState(), region);
    apply(actions, notice);
  };

  const edgeMapNow = (): EdgeMap | null => {
    const img = props.image();
    const src = img?.currentSrc || img?.src || '';
    if (edges.current && edges.current.src === src) return edges.current.map;
    const pic = pictureOf(img);
    if (!pic) return null;
    edges.current = { src, map: edgeMap(pic.rgba, pic.w, pic.h) };
    return edges.current.map;
  };
  const snapped = (p: Pt): Pt => {
    if (method !== 'magnetic') return p;
    const map = edgeMapNow();
    if (!map) return p;
    const s = store.getState();
    return snapToEdge(map, p.x, p.y, s.selectTolerance * 0.08, s.selectMagnetSense);
  };

  const penClose = () => {
    const closed = closePen(anchors, store.getState().selectOp);
    if (closed.anchors !== anchors) setAnchors([...closed.anchors]);
    land(closed.region);
  };

  useEffect(() => {
    const keys = (e: KeyboardEvent) => setMods({ shiftKey: e.shiftKey, altKey: e.altKey });
    const penKeys = (e: KeyboardEvent) => {
      if (anchors.length === 0) return;
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        setAnchors([]);
      } else if (e.key === 'Enter') {
        e.stopPropagation();
        e.preventDefault();
        penClose();
      }
    };
    window.addEventListener('keydown', keys);
    window.addEventListener('keyup', keys);
    window.addEventListener('keydown', penKeys, true);
    return () => {
      window.removeEventListener('keydown', keys);
      window.removeEventListener('keyup', keys);
      window.removeEventListener('keydown', penKeys, true);
    };
  }); // eslint-disable-line react-hooks/exhaustive-deps

  const down = (e: Press) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    // The overlay follows the drag even when it began on the stage beside the picture.
    ref.current?.setPointerCapture?.(e.pointerId);
    const s = store.getState();
    const op = pressOp(e, s.selectOp);
    const p = picture(e);
    const fromCenter = (e.ctrlKey || e.metaKey) !== s.selectFromCenter;
    if (SHAPES.has(method)) set({ kind: 'marquee', start: p, end: p, op, fromCenter, square: e.shiftKey });
    else if (TRAILS.has(method)) set({ kind: 'trail', points: [snapped(p)], op, start: p });
    else if (method === 'pen') {
      if (closesPen(anchors, p)) {
        penClose();
        return;
      }
      setAnchors([...anchors, { x: p.x, y: p.y, dx: 0, dy: 0 }]);
      set({ kind: 'pen', at: p, client: { x: e.clientX, y: e.clientY }, pulled: false, op });
    } else if (method === 'wand') {
      land({ kind: 'key', op, x: p.x, y: p.y, tolerance: s.selectTolerance, space: 'color' });
    } else if (method === 'region') {
      if (p.x < 0 || p.y < 0 || p.x > 1 || p.y > 1) return;
      const ask = ++regionAsk.current;
      const image = s.activeImage;
      void regionSelect(image, p.x, p.y, s.selectTolerance).then((field) => {
        if (ask !== regionAsk.current || store.getState().activeImage !== image || !field) return;
        land(regionPath(field, FIELD, op));
      });
    }
  };

  // Presses on the stage beside the picture start shapes too (the overlay covers only the frame).
  const downRef = useRef(down);
  downRef.current = down;
  useEffect(() => {
    const stage = ref.current?.closest('[data-testid="viewer-stage"]');
    if (!stage) return;
    const press = (e: Event) => {
      const p = e as PointerEvent;
      if (stagePressDraws(method, p.target instanceof Element ? p.target : null)) downRef.current(p);
    };
    stage.addEventListener('pointerdown', press);
    return () => stage.removeEventListener('pointerdown', press);
  }, [method, ref]);

  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = picture(e);
    setHover(p);
    const d = dragRef.current;
    if (!d) return;
    if (d.kind === 'marquee') set({ ...d, end: p, square: e.shiftKey });
    else if (d.kind === 'trail') set({ ...d, points: [...d.points, snapped(p)] });
    else if (d.kind === 'pen') {
      const pulled = d.pulled || Math.hypot(e.clientX - d.client.x, e.clientY - d.client.y) >= PEN_HANDLE_PX;
      if (pulled) setAnchors((list) => list.map((a, i) => (i === list.length - 1 ? { ...a, dx: p.x - a.x, dy: p.y - a.y } : a)));
      if (pulled !== d.pulled) set({ ...d, pulled });
    }
  };

  const up = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = dragRef.current;
    set(null);
    if (!d || d.kind === 'pen') return;
    const s = store.getState();
    const end = picture(e);
    const clicked = d.kind === 'marquee' ? isClick(d.start, end) : trailIsClick(d.start, d.points, end);
    if (clicked) {
      apply(clickClears(s, d.op, method), null);
      if (d.kind !== 'trail' || method !== 'paint') return;
    }
    if (d.kind === 'marquee') land(marqueeOf(d.start, end, { square: e.shiftKey, fromCenter: d.fromCenter, aspect: props.aspect, shape: method === 'ellipse' ? 'ellipse' : 'rect', op: d.op }));
    else if (method === 'paint') land(samplesOf(d.points, d.op, s.selectTolerance));
    else land(pathOf(d.points, { op: d.op, via: method, smooth: method === 'freehand' ? s.selectSmooth : undefined }));
  };

  const cursorOp = pressOp(mods, selectOp);
  const cursor = useMemo(() => selectionCursor(method, cursorOp), [method, cursorOp]);
  const live = liveShape(drag, anchors, hover, props.aspect, method);
  const brushR = method === 'paint' && hover ? brush : null;

  return (
    <div
      ref={ref}
      className="tool-overlay selection-overlay"
      data-testid="selection-overlay"
      data-method={method}
      data-anchors={anchors.length}
      data-hint="Select · drag to draw · SHIFT adds, ALT takes away, both keep only the overlap · CTRL draws from the centre"
      style={{ cursor: brushR !== null ? 'none' : cursor }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={() => set(null)}
      onPointerLeave={() => setHover(null)}
      onDoubleClick={() => method === 'pen' && anchors.length > 0 && penClose()}
    >
      <svg className="selection-live" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
        {live && <path className="ants-under" d={live} />}
        {live && <path className="ants-over" data-testid="selection-live" d={live} />}
        {brushR !== null && hover && <ellipse className="select-brush" cx={hover.x * 100} cy={hover.y * 100} rx={brushR * 100 * Math.min(1, 1 / props.aspect)} ry={brushR * 100 * Math.min(1, props.aspect)} />}
        {anchors.map((a, i) => (
          <rect key={i} className="pen-anchor" x={a.x * 100 - 0.6} y={a.y * 100 - 0.6} width={1.2} height={1.2} />
        ))}
      </svg>
    </div>
  );
}

const f = (v: number) => (v * 100).toFixed(3);

/** The path text of what is being drawn. */
function liveShape(drag: Drag | null, anchors: readonly Anchor[], hover: Pt | null, aspect: number, method: string): string | null {
  if (drag?.kind === 'marquee') {
    const m = marqueeOf(drag.start, drag.end, { square: drag.square, fromCenter: drag.fromCenter, aspect, shape: method === 'ellipse' ? 'ellipse' : 'rect', op: drag.op });
    if (!m) return null;
    const [x0, y0, x1, y1] = [m.x0, m.y0, m.x1, m.y1] as number[];
    if (m.shape === 'ellipse') {
      const rx = ((x1 - x0) / 2) * 100;
      const ry = ((y1 - y0) / 2) * 100;
      const cy = ((y0 + y1) / 2) * 100;
      return `M${f(x0)} ${cy.toFixed(3)}A${rx.toFixed(3)} ${ry.toFixed(3)} 0 1 0 ${f(x1)} ${cy.toFixed(3)}A${rx.toFixed(3)} ${ry.toFixed(3)} 0 1 0 ${f(x0)} ${cy.toFixed(3)}Z`;
    }
    return `M${f(x0)} ${f(y0)}H${f(x1)}V${f(y1)}H${f(x0)}Z`;
  }
  if (drag?.kind === 'trail' && drag.points.length > 1) return `M${drag.points.map((p) => `${f(p.x)} ${f(p.y)}`).join('L')}`;
  if (anchors.length > 0) {
    const pts = penPreview(anchors);
    if (hover) pts.push(hover);
    return `M${pts.map((p) => `${f(p.x)} ${f(p.y)}`).join('L')}`;
  }
  return null;
}
