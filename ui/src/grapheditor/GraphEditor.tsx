// The node graph editor: the photograph's edit graph as cards and wires on a pannable, zoomable
// surface. It changes the graph only through store actions; the same component runs in the main
// window, over the picture in the Canvas workspace (the overlay form) and in the graph window.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type React from 'react';
import { useAppStore, useSelect, type Dispatch } from '../store/appStore';
import { nodeThumbs, onModelsChanged, smartModelStatus } from '../backend/wrappers';
import { CATEGORIES, categoryColor, categoryLabel } from '../graph/catalogue';
import { BACKDROP_COLORS, CARD_H, CARD_W, isGroupNode, seatOf, type Backdrop, type GraphNode, type GraphWire } from '../graph/model';
import type { AppState } from '../store';
import { DEPTH_CONVENTION, MASK_HEAD_HINT, cardLines, inputSeatHint, maskHeads, outputSeatHint, type MaskHead } from './cardNotes';
import { ContextMenu, type MenuPlace } from './ContextMenu';
import {
  DOT_SPACING,
  END_REACH,
  cardAt,
  connectSteps,
  dropSeat,
  dropSource,
  inputSeats,
  isUnnamedMaskWire,
  levelOf,
  litSeats,
  marqueeHits,
  movedCards,
  outputPorts,
  outputSeat,
  rectOf,
  searchNodes,
  shapedWires,
  spliceCandidate,
  toGraph,
  wireEnd,
  wireHint,
  wirePath,
  wirePortOf,
  wireStart,
  wireTestId,
  type DragWire,
  type Level,
  type OutPort,
  type Pt,
  type View,
} from './layout';
import { lastPointer } from './pointer';
import { useElementSize } from '../chrome/size';
import { useNodeThumbs } from './thumbs';
import './grapheditor.css';
import { WindowsIcon } from '../chrome/icons';

/** How long after the last wheel event the store takes the new view. */
export const WHEEL_SETTLE_MS = 160;
const NOTICE_MS = 4000;


type Drag =
  | { kind: 'move'; ids: string[]; start: Map<string, Pt>; from: Pt; alt: boolean; moved: boolean; splice: GraphWire | null }
  | { kind: 'wire'; drag: DragWire; lit: Set<string>; at: Pt; moved: boolean }
  | { kind: 'wireBack'; to: string; seat: string; at: Pt }
  | { kind: 'marquee'; from: Pt; at: Pt }
  | { kind: 'pan'; last: Pt; viewer: boolean }
  | { kind: 'backdrop'; id: string; mode: 'move' | 'size'; from: Pt; start: Backdrop };

interface Live {
  drag: Drag | null;
}

const selectLevelInputs = (s: AppState) => s.nodes;

export interface GraphEditorProps {
  /** Drawn over the picture: transparent, without dots, border, legend, backdrops or hint strip. */
  overlay?: boolean;
  /** The pop-out button of the footer; absent where the editor cannot pop out. */
  onPopOut?: () => void;
}

export const GraphEditor = memo(function GraphEditor({ overlay = false, onPopOut }: GraphEditorProps) {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const nodes = useSelect(selectLevelInputs);
  const wires = useSelect((s) => s.wires);
  const openedGroup = useSelect((s) => s.openedGroup);
  const selection = useSelect((s) => s.selection);
  const view = useSelect((s) => s.graphView);
  const backdrops = useSelect((s) => s.backdrops);
  const image = useSelect((s) => s.activeImage);
  const renameRequest = useSelect((s) => s.renameRequest);
  const searchOpen = useSelect((s) => s.graphSearchOpen);
  const notice = useSelect((s) => s.notice);
  const level = useMemo(() => levelOf({ nodes, wires, openedGroup }), [nodes, wires, openedGroup]);

  const surface = useRef<HTMLDivElement>(null);
  const world = useRef<HTMLDivElement>(null);
  const live = useRef<Live>({ drag: null });
  const [drag, setDrag] = useState<Drag | null>(null);
  const [menu, setMenu] = useState<MenuPlace | null>(null);
  const [pickedWire, setPickedWire] = useState<GraphWire | null>(null);
  const [hoverWire, setHoverWire] = useState<GraphWire | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; recipe: boolean } | null>(null);

  const stateNow = store.getState;
  const levelNow = useCallback(() => levelOf(stateNow()), [stateNow]);

  // ---- thumbnails ----
  const enabledIds = useMemo(
    () => (level.group?.enabled === false ? [] : level.nodes.filter((n) => n.enabled !== false && !isGroupNode(n)).map((n) => n.id)),
    [level],
  );
  const thumbs = useNodeThumbs(image, enabledIds, (ids) => nodeThumbs(stateNow(), ids));
  const smartInstalled = useSmartInstalled(level.nodes.some((n) => n.type === 'tervix.smart_mask'));
  const heads = useMemo(() => maskHeads(level), [level]);

  const size = useElementSize(surface, { w: 800, h: 400 });

  // ---- view: the wheel moves a CSS transform; the store takes the view once the wheel settles ----
  const wheelView = useRef<View | null>(null);
  const wheelTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const applyTransform = (v: View) => {
    if (world.current) world.current.style.transform = `translate(${v.x}px, ${v.y}px) scale(${v.zoom})`;
    if (surface.current && !overlay) {
      const step = DOT_SPACING * v.zoom;
      surface.current.style.backgroundSize = `${step}px ${step}px`;
      surface.current.style.backgroundPosition = `${v.x}px ${v.y}px`;
    }
  };
  useLayoutEffect(() => {
    if (wheelView.current === null) applyTransform(view);
  });
  useEffect(() => {
    const el = surface.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const start = wheelView.current ?? stateNow().graphView;
      const rect = el.getBoundingClientRect();
      const p = { x: e.clientX - rect.left, y: e.clientY - rect.top };
      let next: View;
      const zooming = overlay || e.altKey || e.ctrlKey || e.metaKey;
      if (zooming) {
        const factor = Math.exp(-e.deltaY * (e.ctrlKey ? 0.01 : 0.0015));
        const zoom = Math.min(4, Math.max(0.2, start.zoom * factor));
        const k = zoom / start.zoom;
        next = { x: p.x - (p.x - start.x) * k, y: p.y - (p.y - start.y) * k, zoom };
      } else next = { ...start, x: start.x - e.deltaX, y: start.y - e.deltaY };
      wheelView.current = next;
      applyTransform(next);
      if (wheelTimer.current) clearTimeout(wheelTimer.current);
      wheelTimer.current = setTimeout(() => {
        const from = stateNow().graphView;
        const to = wheelView.current;
        wheelView.current = null;
        if (!to) return;
        if (to.zoom !== from.zoom) {
          // Zooming about a point keeps it still: the point that maps the old view onto the new one.
          const k = to.zoom / from.zoom;
          const cx = k === 1 ? 0 : (to.x - k * from.x) / (1 - k);
          const cy = k === 1 ? 0 : (to.y - k * from.y) / (1 - k);
          dispatch({ type: 'zoom_graph', factor: k, cx, cy });
          const after = stateNow().graphView;
          if (Math.abs(after.x - to.x) > 0.01 || Math.abs(after.y - to.y) > 0.01) dispatch({ type: 'pan_graph', dx: to.x - after.x, dy: to.y - after.y });
        } else dispatch({ type: 'pan_graph', dx: to.x - from.x, dy: to.y - from.y });
        applyTransform(stateNow().graphView);
      }, WHEEL_SETTLE_MS);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [dispatch, overlay, stateNow]);

  const pointIn = useCallback((e: { clientX: number; clientY: number }): Pt => {
    const rect = surface.current?.getBoundingClientRect();
    return { x: e.clientX - (rect?.left ?? 0), y: e.clientY - (rect?.top ?? 0) };
  }, []);
  const graphPoint = useCallback((e: { clientX: number; clientY: number }) => toGraph(pointIn(e), wheelView.current ?? stateNow().graphView), [pointIn, stateNow]);

  // ---- drags ----
  const setLive = (d: Drag | null) => {
    live.current.drag = d;
    setDrag(d);
  };

  const cancelDrag = useCallback(() => {
    const d = live.current.drag;
    if (!d) return;
    if (d.kind === 'move' && d.moved) {
      const back = [...d.start].map(([id, p]) => ({ id, x: p.x, y: p.y }));
      dispatch(back.length === 1 ? { type: 'move_node', ...back[0] } : { type: 'move_nodes', moves: back });
    }
    if (d.kind === 'backdrop') dispatch(d.mode === 'move' ? { type: 'move_backdrop', id: d.id, x: d.start.x, y: d.start.y } : { type: 'resize_backdrop', id: d.id, w: d.start.w, h: d.start.h });
    if (d.kind === 'move' || d.kind === 'backdrop') dispatch({ type: 'end_gesture' });
    setLive(null);
  }, [dispatch]);

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = live.current.drag;
      if (!d) return;
      const g = graphPoint(e);
      if (d.kind === 'move') {
        const dx = g.x - d.from.x;
        const dy = g.y - d.from.y;
        if (!d.moved && Math.hypot(dx, dy) < 2) return;
        const moves = movedCards(d.start, dx, dy);
        // One card moves as move_node, several as move_nodes: each keys the gesture it opened.
        dispatch(moves.length === 1 ? { type: 'move_node', ...moves[0] } : { type: 'move_nodes', moves });
        let splice: GraphWire | null = null;
        if (d.ids.length === 1 && !d.alt) {
          const lv = levelNow();
          const card = lv.nodes.find((n) => n.id === d.ids[0]);
          if (card) splice = spliceCandidate(lv, card, e.ctrlKey || e.metaKey);
        }
        setLive({ ...d, moved: true, splice });
      } else if (d.kind === 'wire') setLive({ ...d, at: g, moved: true });
      else if (d.kind === 'wireBack') setLive({ ...d, at: g });
      else if (d.kind === 'marquee') setLive({ ...d, at: g });
      else if (d.kind === 'pan') {
        const p = pointIn(e);
        const dx = p.x - d.last.x;
        const dy = p.y - d.last.y;
        if (d.viewer) dispatch({ type: 'pan_viewer', dx, dy });
        else dispatch({ type: 'pan_graph', dx, dy });
        live.current.drag = { ...d, last: p };
      } else if (d.kind === 'backdrop') {
        const dx = Math.round(g.x - d.from.x);
        const dy = Math.round(g.y - d.from.y);
        dispatch(d.mode === 'move' ? { type: 'move_backdrop', id: d.id, x: d.start.x + dx, y: d.start.y + dy } : { type: 'resize_backdrop', id: d.id, w: d.start.w + dx, h: d.start.h + dy });
      }
    };
    const up = (e: PointerEvent) => {
      const d = live.current.drag;
      if (!d) return;
      setLive(null);
      if (d.kind === 'move') {
        if (d.moved && d.ids.length === 1) {
          const lv = levelNow();
          const card = lv.nodes.find((n) => n.id === d.ids[0]);
          if (d.alt) dispatch({ type: 'extract_node', id: d.ids[0] });
          else if (card) {
            const wired = lv.wires.some((w) => w.from === card.id || w.to === card.id);
            const still = spliceCandidate(lv, card, !wired || e.ctrlKey || e.metaKey);
            if (still && d.splice && wireTestId(still) === wireTestId(d.splice)) dispatch({ type: 'splice_node_into_wire', id: card.id, from: still.from, to: still.to, toPort: seatOf(still) });
          }
        }
        dispatch({ type: 'end_gesture' });
      } else if (d.kind === 'wire') finishWire(d, graphPoint(e));
      else if (d.kind === 'wireBack') {
        const lv = levelNow();
        const target = lv.nodes.find((n) => n.id === d.to);
        const source = target ? dropSource(lv, target, d.seat, graphPoint(e)) : null;
        if (source) {
          const wire: GraphWire = { from: source.from, to: d.to, toPort: d.seat };
          if (source.fromPort !== undefined) wire.fromPort = source.fromPort;
          dispatch({ type: 'connect', wire });
        }
      }
      else if (d.kind === 'marquee') {
        const hits = marqueeHits(levelNow().nodes, rectOf(d.from, d.at));
        dispatch(hits.length > 0 ? { type: 'select_nodes', ids: hits } : { type: 'clear_selection' });
      } else if (d.kind === 'backdrop') dispatch({ type: 'end_gesture' });
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        cancelDrag();
      }
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', cancelDrag);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', cancelDrag);
    };
    // One set of listeners per drag.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag === null]);

  const finishWire = (d: Extract<Drag, { kind: 'wire' }>, at: Pt) => {
    const lv = levelNow();
    const target = dropSeat(lv, d.lit, at);
    const steps: Array<Record<string, unknown> & { type: string }> = [];
    if (target) {
      const made = connectSteps(lv, d.drag, target.node, target.seat);
      if (made.length === 0) return;
      if (d.drag.lifted && !(d.drag.lifted.to === target.node && seatOf(d.drag.lifted) === target.seat))
        steps.push({ type: 'disconnect', to: d.drag.lifted.to, toPort: seatOf(d.drag.lifted) });
      steps.push(...made);
    } else if (d.drag.lifted && !cardAt(lv.nodes, at)) steps.push({ type: 'disconnect', to: d.drag.lifted.to, toPort: seatOf(d.drag.lifted) });
    if (steps.length === 0) return;
    dispatch({ type: 'begin_gesture', key: `wire:${d.drag.from}` });
    for (const s of steps) dispatch(s);
    dispatch({ type: 'end_gesture' });
  };

  const startWire = (e: React.PointerEvent, drag: DragWire) => {
    e.stopPropagation();
    e.preventDefault();
    const lv = levelNow();
    setPickedWire(null);
    setLive({ kind: 'wire', drag, lit: litSeats(lv, drag), at: graphPoint(e), moved: false });
  };

  const onOutputDown = (e: React.PointerEvent, n: GraphNode, port: OutPort) => {
    if (e.button !== 0) return;
    const fromPort = wirePortOf(port);
    startWire(e, fromPort === undefined ? { from: n.id } : { from: n.id, fromPort });
  };

  const onInputDown = (e: React.PointerEvent, n: GraphNode, seat: string) => {
    if (e.button !== 0) return;
    const held = levelNow().wires.find((w) => w.to === n.id && seatOf(w) === seat);
    if (!held) {
      // An empty seat draws its wire backwards, to a source.
      e.stopPropagation();
      e.preventDefault();
      setLive({ kind: 'wireBack', to: n.id, seat, at: graphPoint(e) });
      return;
    }
    liftWire(e, held);
  };

  /** Picks a wire up by its input end: it follows the pointer from its source. */
  const liftWire = (e: React.PointerEvent, held: GraphWire) => {
    const drag: DragWire = { from: held.from, lifted: held };
    if (held.fromPort !== undefined) drag.fromPort = held.fromPort;
    startWire(e, drag);
  };

  const onHeadDown = (e: React.PointerEvent, head: MaskHead) => {
    if (e.button !== 0) return;
    liftWire(e, head.wire);
  };

  const onCardDown = (e: React.PointerEvent, n: GraphNode) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    surface.current?.focus({ preventScroll: true });
    setPickedWire(null);
    const s = stateNow();
    const already = s.selection.includes(n.id);
    if (!already) dispatch({ type: 'select_nodes', ids: [n.id], additive: e.shiftKey });
    const lv = levelNow();
    const picked = stateNow().selection.filter((id) => lv.nodes.some((m) => m.id === id));
    const ids = already && picked.length > 1 ? picked : e.shiftKey ? picked : [n.id];
    const start = new Map(ids.map((id) => {
      const m = lv.nodes.find((c) => c.id === id)!;
      return [id, { x: m.x ?? 0, y: m.y ?? 0 }] as const;
    }));
    dispatch({ type: 'begin_gesture', key: ids.length > 1 ? 'selection.move' : `${n.id}.move` });
    setLive({ kind: 'move', ids, start, from: graphPoint(e), alt: e.altKey, moved: false, splice: null });
  };

  const spaceHeld = useRef(false);
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.code === 'Space' && !e.shiftKey) spaceHeld.current = true;
    };
    const up = (e: KeyboardEvent) => {
      if (e.code === 'Space') spaceHeld.current = false;
    };
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
    };
  }, []);

  const onSurfaceDown = (e: React.PointerEvent) => {
    setMenu(null);
    if (e.button === 1 || (e.button === 0 && spaceHeld.current)) {
      e.preventDefault();
      setLive({ kind: 'pan', last: pointIn(e), viewer: overlay && e.button === 0 });
      return;
    }
    if (e.button !== 0) return;
    surface.current?.focus({ preventScroll: true });
    setPickedWire(null);
    const g = graphPoint(e);
    setLive({ kind: 'marquee', from: g, at: g });
  };

  const onWireDown = (e: React.PointerEvent, w: GraphWire) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const lv = levelNow();
    const a = lv.nodes.find((n) => n.id === w.from);
    const b = lv.nodes.find((n) => n.id === w.to);
    const g = graphPoint(e);
    const pa = a && wireStart(a, w);
    const pb = b && wireEnd(b, w);
    if (pb && Math.hypot(g.x - pb.x, g.y - pb.y) <= END_REACH) liftWire(e, w);
    else if (pa && Math.hypot(g.x - pa.x, g.y - pa.y) <= END_REACH) {
      const drag: DragWire = { from: w.from };
      if (w.fromPort !== undefined) drag.fromPort = w.fromPort;
      startWire(e, drag);
    } else {
      setPickedWire(w);
      dispatch({ type: 'clear_selection' });
      surface.current?.focus({ preventScroll: true });
    }
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if ((e.target as HTMLElement).closest('input, textarea')) return;
    if ((e.key === 'Delete' || e.key === 'Backspace') && pickedWire) {
      e.preventDefault();
      e.stopPropagation();
      dispatch({ type: 'disconnect', to: pickedWire.to, toPort: seatOf(pickedWire) });
      setPickedWire(null);
    }
  };

  // ---- rename requests from the store ----
  const renameSeen = useRef<unknown>(renameRequest);
  useEffect(() => {
    if (renameRequest === renameSeen.current) return;
    renameSeen.current = renameRequest;
    const r = renameRequest as { id?: unknown } | null;
    if (r && typeof r.id === 'string') setRenaming({ id: r.id, recipe: false });
  }, [renameRequest]);

  // ---- notices clear themselves ----
  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => dispatch({ type: 'set_notice', text: null }), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice, dispatch]);

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const p = pointIn(e);
    setMenu({ x: e.clientX, y: e.clientY, graph: toGraph(p, stateNow().graphView) });
  };

  const lit = drag?.kind === 'wire' ? drag.lit : null;
  const spliceWire = drag?.kind === 'move' ? drag.splice : null;
  const keyOf = (w: GraphWire | null) => (w ? wireTestId(w) : null);
  const selected = useMemo(() => new Set(selection), [selection]);
  const shaped = useMemo(() => new Set([...shapedWires(level)].map(wireTestId)), [level]);

  const levelLabel = level.group ? `‹ MAIN GRAPH · ${(level.group.name ?? level.group.id).toUpperCase()}` : 'MAIN GRAPH';
  const levelCount = level.nodes.length;
  const selCount = selection.filter((id) => level.nodes.some((n) => n.id === id)).length;

  return (
    <div
      ref={surface}
      className={`graph-editor${overlay ? ' overlay' : ''}`}
      data-testid="graph-surface"
      data-drag={drag?.kind}
      tabIndex={0}
      onPointerDown={onSurfaceDown}
      onContextMenu={onContextMenu}
      onKeyDown={onKeyDown}
      onPointerMove={(e) => {
        lastPointer.at = graphPoint(e);
      }}
    >
      {!overlay && <Legend dispatch={dispatch} />}
      <div ref={world} className="ge-world">
        {!overlay &&
          backdrops.map((b) => (
            <BackdropView
              key={b.id}
              b={b}
              dispatch={dispatch}
              onDrag={(e, mode) => {
                e.stopPropagation();
                dispatch({ type: 'begin_gesture', key: `${b.id}.${mode === 'move' ? 'bdmove' : 'bdsize'}` });
                setLive({ kind: 'backdrop', id: b.id, mode, from: graphPoint(e), start: b });
              }}
            />
          ))}
        <WireLayer
          level={level}
          selected={selected}
          shaped={shaped}
          picked={keyOf(pickedWire)}
          hover={keyOf(hoverWire)}
          splice={keyOf(spliceWire)}
          onHover={setHoverWire}
          onWireDown={onWireDown}
          ghost={drag?.kind === 'wire' && drag.moved ? drag : null}
          back={drag?.kind === 'wireBack' ? drag : null}
        />
        {level.nodes.map((n) => (
          <NodeCard
            key={n.id}
            node={n}
            selected={selected.has(n.id)}
            thumb={thumbs.get(n.id)}
            wires={level.wires}
            lit={lit}
            smartInstalled={smartInstalled}
            wireTarget={spliceWire !== null && drag?.kind === 'move' && drag.ids[0] === n.id}
            onDown={onCardDown}
            onOutputDown={onOutputDown}
            onInputDown={onInputDown}
            onOpen={(id) => dispatch({ type: 'open_group', id, frame: { w: size.w, h: size.h } })}
          />
        ))}
        {heads.map((h) => (
          <div
            key={h.testId}
            className="ge-mask-head"
            data-testid={h.testId}
            style={{ left: h.at.x - 6, top: h.at.y + 4 }}
            data-hint={MASK_HEAD_HINT}
            onPointerDown={(e) => onHeadDown(e, h)}
          />
        ))}
      </div>
      {drag?.kind === 'marquee' && <Marquee from={drag.from} at={drag.at} view={view} />}
      {renaming && (
        <RenameField
          key={`${renaming.id}:${renaming.recipe}`}
          node={level.nodes.find((n) => n.id === renaming.id) ?? nodes.find((n) => n.id === renaming.id)}
          recipe={renaming.recipe}
          view={view}
          onDone={(name) => {
            if (name !== null) dispatch(renaming.recipe ? { type: 'save_recipe', id: renaming.id, name } : { type: 'rename_node', id: renaming.id, name });
            setRenaming(null);
            surface.current?.focus({ preventScroll: true });
          }}
        />
      )}
      {searchOpen && <SearchField level={level} dispatch={dispatch} />}
      {notice && (
        <div className="ge-notice" data-testid="graph-notice">
          {notice.text}
        </div>
      )}
      <div className="ge-footer" data-testid="graph-footer" onPointerDown={(e) => e.stopPropagation()}>
        {level.group ? (
          <button data-testid="graph-level" data-hint="Leave the group, back to the main graph" onClick={() => dispatch({ type: 'open_group', id: null })}>
            {levelLabel}
          </button>
        ) : (
          <span data-testid="graph-level">{levelLabel}</span>
        )}
        <span data-testid="graph-count">{`${levelCount} NODES`}</span>
        {selCount > 0 && <span data-testid="graph-selected">{`${selCount} SELECTED`}</span>}
        {onPopOut && (
          <button data-testid="graph-popout" data-hint="Put the graph in its own window" onClick={onPopOut}>
            <WindowsIcon />
          </button>
        )}
      </div>
      {!overlay && size.w > 640 && (
        <div className="ge-hints" data-testid="graph-hints">
          <span>{'<Alt> + scroll, zoom graph'}</span>
          <span>SHIFT + Space, add node</span>
          <span>{`${Math.round(view.zoom * 100)}%`}</span>
        </div>
      )}
      {menu && (
        <ContextMenu
          place={menu}
          state={stateNow()}
          dispatch={dispatch}
          onClose={() => setMenu(null)}
          onRename={(id, recipe) => setRenaming({ id, recipe })}
        />
      )}
    </div>
  );
});

function Legend({ dispatch }: { dispatch: Dispatch }) {
  return (
    <div className="ge-legend" data-testid="graph-legend" onPointerDown={(e) => e.stopPropagation()}>
      <button data-testid="legend-add" aria-label="Add node" data-hint="Add a node (Shift+Space)" data-hint-cmd="node.palette" onClick={() => dispatch({ type: 'open_palette' })}>
        +
      </button>
      {CATEGORIES.map((c) => (
        <button
          key={c.id}
          data-testid={`legend-${c.id}`}
          style={{ background: c.color }}
          data-hint={c.id === 'group' ? 'Groups wear this stripe. Make one from a selection (Ctrl+G)' : `${c.label} nodes wear this stripe. Click to add one`}
          onClick={() => c.id !== 'group' && dispatch({ type: 'open_palette', cat: c.id })}
        />
      ))}
    </div>
  );
}

function Marquee({ from, at, view }: { from: Pt; at: Pt; view: View }) {
  const r = rectOf(from, at);
  return <div className="ge-marquee" data-testid="graph-marquee" style={{ left: r.x * view.zoom + view.x, top: r.y * view.zoom + view.y, width: r.w * view.zoom, height: r.h * view.zoom }} />;
}

interface WireLayerProps {
  level: Level;
  selected: ReadonlySet<string>;
  shaped: ReadonlySet<string>;
  /** Keys (test ids) of the picked, hovered and splice-target wires. */
  picked: string | null;
  hover: string | null;
  splice: string | null;
  ghost: Extract<Drag, { kind: 'wire' }> | null;
  back: Extract<Drag, { kind: 'wireBack' }> | null;
  onHover(w: GraphWire | null): void;
  onWireDown(e: React.PointerEvent, w: GraphWire): void;
}

const CHANNEL_COLOURS: Readonly<Record<string, string>> = { in: '#d9534f', in2: '#5cb85c', in3: '#4a90e2' };

function WireLayer({ level, selected, shaped, picked, hover, splice, ghost, back, onHover, onWireDown }: WireLayerProps) {
  const byId = new Map(level.nodes.map((n) => [n.id, n]));
  const paths = level.wires.flatMap((w) => {
    const a = byId.get(w.from);
    const b = byId.get(w.to);
    const pa = a && wireStart(a, w);
    const pb = b && wireEnd(b, w);
    if (!pa || !pb) return [];
    const seat = seatOf(w);
    const key = wireTestId(w);
    const bottom = seat === 'mask' || seat === 'alpha' || seat === 'depth';
    const d = wirePath(pa, pb, bottom);
    const unnamed = isUnnamedMaskWire(w, a);
    const isShaped = shaped.has(key) && !bottom;
    let stroke = '#44474a';
    let width = 1.6;
    let dash: string | undefined;
    if (w.kind === 'mask') {
      stroke = unnamed ? 'var(--warn)' : '#8b6fc4';
      width = 1.3;
      dash = '5 4';
    } else if (w.kind === 'group') {
      stroke = categoryColor('group');
    }
    if (b?.type === 'tervix.channel_join' && CHANNEL_COLOURS[seat]) stroke = CHANNEL_COLOURS[seat];
    if (selected.has(w.from) || selected.has(w.to)) {
      stroke = 'var(--accent)';
      width = 1.8;
    }
    if (hover === key) {
      stroke = '#c2c7cd';
      width += 0.8;
    }
    if (picked === key || splice === key) {
      stroke = 'var(--accent)';
      width += 1.5;
    }
    const mid = { x: (pa.x + pb.x) / 2, y: (pa.y + pb.y) / 2 };
    return [
      <g key={key} data-testid={key} data-picked={picked === key ? '1' : undefined} data-splice={splice === key ? '1' : undefined}>
        <path d={d} fill="none" stroke={stroke} strokeWidth={width} strokeDasharray={dash} />
        {isShaped && <circle cx={mid.x} cy={mid.y} r={2.5} fill="var(--accent)" />}
        {unnamed && <circle cx={mid.x} cy={mid.y} r={3} fill="var(--warn)" />}
        <path
          className="ge-wire-hit"
          d={d}
          fill="none"
          stroke="transparent"
          strokeWidth={13}
          data-hint={wireHint(w, a, b, { shaped: isShaped, unnamed })}
          onPointerEnter={() => onHover(w)}
          onPointerLeave={() => onHover(null)}
          onPointerDown={(e) => onWireDown(e, w)}
        />
      </g>,
    ];
  });
  let ghostPath: React.ReactNode = null;
  if (ghost) {
    const source = byId.get(ghost.drag.from);
    const start = source && (ghost.drag.fromPort === 'depth' ? outputSeat(source, 'depth') : ghost.drag.fromPort === 'mask' ? outputSeat(source, 'fileMask') : outputSeat(source, 'out'));
    const mask = ghost.drag.fromPort !== undefined || source?.maskOut === true;
    if (start) ghostPath = <path data-testid="ghost-wire" d={wirePath(start, ghost.at)} fill="none" stroke={mask ? '#8b6fc4' : 'var(--accent)'} strokeWidth={1.6} strokeDasharray="5 4" pointerEvents="none" />;
  }
  if (back) {
    const target = byId.get(back.to);
    const end = target && inputSeats(target).find((s) => s.seat === back.seat);
    const mask = back.seat === 'mask' || back.seat === 'alpha' || back.seat === 'depth';
    if (end) ghostPath = <path data-testid="ghost-wire" d={wirePath(back.at, end.at, end.bottom)} fill="none" stroke={mask ? '#8b6fc4' : 'var(--accent)'} strokeWidth={1.6} strokeDasharray="5 4" pointerEvents="none" />;
  }
  return (
    <svg className="ge-wires" width={1} height={1}>
      {paths}
      {ghostPath}
    </svg>
  );
}

interface CardProps {
  node: GraphNode;
  selected: boolean;
  thumb: string | undefined;
  wires: readonly GraphWire[];
  lit: ReadonlySet<string> | null;
  smartInstalled: boolean | null;
  wireTarget: boolean;
  onDown(e: React.PointerEvent, n: GraphNode): void;
  onOutputDown(e: React.PointerEvent, n: GraphNode, port: OutPort): void;
  onInputDown(e: React.PointerEvent, n: GraphNode, seat: string): void;
  onOpen(id: string): void;
}

export const NodeCard = memo(
  function NodeCard({ node: n, selected, thumb, wires, lit, smartInstalled, wireTarget, onDown, onOutputDown, onInputDown, onOpen }: CardProps) {
    const x = n.x ?? 0;
    const y = n.y ?? 0;
    const group = isGroupNode(n);
    const off = n.enabled === false;
    const lines = cardLines(n, smartInstalled);
    const cls = ['ge-card', selected && 'selected', off && 'disabled', lines.maskOff && 'mask-off', wireTarget && 'wire-target', lit && inputSeats(n).some((s) => lit.has(`${n.id}:${s.seat}`)) && 'wire-candidate']
      .filter(Boolean)
      .join(' ');
    const catalog = n.type === 'tervix.catalog';
    return (
      <div
        className={cls}
        data-testid={`node-card-${n.id}`}
        data-selected={selected ? '1' : '0'}
        style={{ left: x, top: y, width: CARD_W, height: CARD_H, borderColor: n.tint ?? undefined }}
        onPointerDown={(e) => onDown(e, n)}
        onDoubleClick={() => group && onOpen(n.id)}
        data-hint={group ? 'Double-click to open the group' : `${n.name ?? n.id}: drag to move; Ctrl-drag onto a wire to splice it in, Alt-drag to take it out`}
      >
        <div className="ge-stripe" style={{ background: categoryColor(n.cat) }} />
        <div className="ge-name">{n.name ?? n.id}</div>
        <div className="ge-type">
          {group ? 'GROUP' : categoryLabel(n.cat ?? 'utility').toUpperCase()}
          {lines.badge && (
            <span className="ge-badge" data-testid={`node-badge-${n.id}`}>
              {lines.badge}
            </span>
          )}
        </div>
        {lines.file && (
          <div className="ge-file" data-testid={`node-file-${n.id}`} title={n.textParams?.path}>
            {lines.file}
          </div>
        )}
        {n.note && (
          <div className="ge-note" data-testid={`node-note-${n.id}`} title={n.note}>
            {n.note}
          </div>
        )}
        {lines.smart && (
          <div className="ge-smart" data-testid={`node-smart-${n.id}`} title={lines.smart}>
            {lines.smart}
          </div>
        )}
        {lines.maskOff && (
          <div className="ge-mask-off" data-testid={`node-mask-off-${n.id}`} data-hint="Mask off: the node applies everywhere">
            MASK OFF
          </div>
        )}
        {!off && !group && (thumb ? <img className="ge-thumb" data-testid={`node-thumb-${n.id}`} src={thumb} alt="" draggable={false} /> : catalog ? <div className="ge-thumb empty">No photo</div> : null)}
        {inputSeats(n).map((s) => {
          const held = wires.some((w) => w.to === n.id && seatOf(w) === s.seat);
          const isLit = lit?.has(`${n.id}:${s.seat}`) === true;
          return (
            <div
              key={s.seat}
              className={`ge-seat in${s.bottom ? ' bottom' : ''}${isLit ? ' lit' : ''}${held ? ' held' : ''}`}
              data-testid={`seat-${n.id}-${s.seat}`}
              data-lit={isLit ? '1' : '0'}
              style={{ left: s.at.x - x - 5, top: s.at.y - y - 5 }}
              data-hint={inputSeatHint(n, s.seat)}
              onPointerDown={(e) => onInputDown(e, n, s.seat)}
            />
          );
        })}
        {outputPorts(n).map((port) => {
          const at = outputSeat(n, port)!;
          return (
            <div
              key={port}
              className={`ge-seat out${port === 'fileMask' ? ' bottom' : ''}${n.maskOut === true || port !== 'out' ? ' mask' : ''}`}
              data-testid={`seat-${n.id}-${port}`}
              style={{ left: at.x - x - 5, top: at.y - y - 5 }}
              data-hint={outputSeatHint(n, port)}
              onPointerDown={(e) => onOutputDown(e, n, port)}
            />
          );
        })}
        {n.depthOut === true && (
          <div className="ge-depth-badge" data-testid={`node-depth-${n.id}`} data-hint={outputSeatHint(n, 'depth')}>
            {DEPTH_CONVENTION}
          </div>
        )}
      </div>
    );
  },
  (a, b) => a.node === b.node && a.selected === b.selected && a.thumb === b.thumb && a.lit === b.lit && a.smartInstalled === b.smartInstalled && a.wireTarget === b.wireTarget && (a.lit === null || a.wires === b.wires) && wiresOfSame(a, b),
);

function wiresOfSame(a: CardProps, b: CardProps): boolean {
  if (a.wires === b.wires) return true;
  const held = (p: CardProps) => p.wires.filter((w) => w.to === p.node.id).map(seatOf).sort().join(',');
  return held(a) === held(b);
}

function BackdropView({ b, dispatch, onDrag }: { b: Backdrop; dispatch: Dispatch; onDrag(e: React.PointerEvent, mode: 'move' | 'size'): void }) {
  const [editing, setEditing] = useState(false);
  return (
    <div className="ge-backdrop" data-testid={`backdrop-${b.id}`} style={{ left: b.x, top: b.y, width: b.w, height: b.h, background: BACKDROP_COLORS[b.color % BACKDROP_COLORS.length] }}>
      <div className="ge-bd-head" onPointerDown={(e) => e.button === 0 && onDrag(e, 'move')} onDoubleClick={() => setEditing(true)} data-hint="Drag to move the backdrop; double-click its name to rename it">
        {editing ? (
          <input
            autoFocus
            aria-label="Backdrop name"
            defaultValue={b.name}
            onPointerDown={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
              if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
              if (e.key === 'Escape') setEditing(false);
            }}
            onBlur={(e) => {
              const name = e.target.value.trim();
              if (name !== '' && name !== b.name) dispatch({ type: 'rename_backdrop', id: b.id, name });
              setEditing(false);
            }}
          />
        ) : (
          <span>{b.name}</span>
        )}
        <button data-hint="Cycle backdrop color" onPointerDown={(e) => e.stopPropagation()} onClick={() => dispatch({ type: 'cycle_backdrop_color', id: b.id })}>
          ◐
        </button>
        <button data-hint="Delete backdrop" onPointerDown={(e) => e.stopPropagation()} onClick={() => dispatch({ type: 'delete_backdrop', id: b.id })}>
          ×
        </button>
      </div>
      <div className="ge-bd-size" data-hint="Drag to resize the backdrop" onPointerDown={(e) => e.button === 0 && onDrag(e, 'size')} />
    </div>
  );
}

function RenameField({ node, recipe, view, onDone }: { node: GraphNode | undefined; recipe: boolean; view: View; onDone(name: string | null): void }) {
  const [text, setText] = useState(node?.name ?? '');
  if (!node) return null;
  const left = (node.x ?? 0) * view.zoom + view.x;
  const top = (node.y ?? 0) * view.zoom + view.y;
  const label = recipe ? 'Recipe name' : 'Node name';
  return (
    <input
      className="ge-rename"
      data-testid="graph-rename"
      autoFocus
      aria-label={label}
      placeholder={label}
      value={text}
      style={{ left, top, width: CARD_W * view.zoom }}
      onPointerDown={(e) => e.stopPropagation()}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') onDone(text.trim() === '' ? null : text.trim());
        if (e.key === 'Escape') onDone(null);
      }}
      onBlur={() => onDone(null)}
    />
  );
}

function SearchField({ level, dispatch }: { level: Level; dispatch: Dispatch }) {
  const [text, setText] = useState('');
  return (
    <input
      className="ge-search"
      data-testid="graph-search"
      autoFocus
      aria-label="Find nodes"
      placeholder="Find nodes… (* and ? work)"
      value={text}
      onPointerDown={(e) => e.stopPropagation()}
      onChange={(e) => {
        setText(e.target.value);
        const ids = searchNodes(level.nodes, e.target.value);
        dispatch(ids.length > 0 ? { type: 'select_nodes', ids } : { type: 'clear_selection' });
      }}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') dispatch({ type: 'toggle_graph_search', open: false });
        if (e.key === 'Escape') {
          dispatch({ type: 'clear_selection' });
          dispatch({ type: 'toggle_graph_search', open: false });
        }
      }}
    />
  );
}


/** Whether the smart selection model is installed, asked while the level holds a smart mask and
 * again whenever the installed models change; null while unknown. */
function useSmartInstalled(wanted: boolean): boolean | null {
  const [installed, setInstalled] = useState<boolean | null>(null);
  const [epoch, setEpoch] = useState(0);
  useEffect(() => (wanted ? onModelsChanged(setEpoch) : undefined), [wanted]);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    smartModelStatus()
      .then((all) => {
        const sam = all?.sam as { installed?: unknown } | undefined;
        if (live) setInstalled(sam === undefined ? null : sam.installed === true);
      })
      .catch(() => live && setInstalled(null));
    return () => {
      live = false;
    };
  }, [wanted, epoch]);
  return installed;
}
