// Lifting the Finish layers' masks to the top level of the graph before a reduction (so the mask
// tools find them as they find develop masks) and putting them back after it. The store always
// holds the sunk form: a layer mask "art_m_<blend id>" inside the Finish group, fed through the
// group's extra seats "in2" (its picture) and "depth" by boundary records, its output an inner mask
// wire. Surfacing is computed once per graph; a reduction that changes nothing returns the graph
// as it was.
import { freeSpot } from '../../graph/edit';
import { isGroupNode, seatOf, type GraphNode, type GraphWire } from '../../graph/model';
import type { AppState } from '../state';
import { finishGroup, FINISH_ID, LIFT, LIFTED_BELOW } from './stack';

const MASK_ID = /^art_m_/;
const isLayerMask = (n: GraphNode) => MASK_ID.test(n.id) && !isGroupNode(n);
/** The group's seat for a mask's own seat. */
const GROUP_SEAT: Readonly<Record<string, string>> = { in: 'in2', depth: 'depth' };
const MASK_SEAT: Readonly<Record<string, string>> = { in2: 'in', depth: 'depth' };
const SINK_BELOW = 118;

interface Graph {
  nodes: readonly GraphNode[];
  wires: readonly GraphWire[];
}

const sourceOf = (b: GraphWire): string | undefined => (typeof b.source === 'string' ? b.source : undefined);

/** The group's top-level input wires on "in2" and "depth" rebuilt from its boundary records (one
 * per distinct source, source port and seat), with its seat flags following. */
export function withGroupInputs(g: Graph, group: GraphNode): Graph {
  const boundary = group.groupBoundary ?? [];
  const into = g.wires.filter((w) => w.to === FINISH_ID && (seatOf(w) === 'in2' || seatOf(w) === 'depth'));
  const made: GraphWire[] = [];
  const key = (w: GraphWire) => `${w.from}\u0000${w.fromPort ?? ''}\u0000${seatOf(w)}`;
  for (const b of boundary) {
    if (b.from !== '' || (b.groupPort !== 'in2' && b.groupPort !== 'depth')) continue;
    const from = sourceOf(b) ?? into.find((w) => seatOf(w) === b.groupPort)?.from;
    if (from === undefined) continue;
    const w: GraphWire = { from, to: FINISH_ID, toPort: b.groupPort, kind: 'image' };
    if (typeof b.sourcePort === 'string') w.fromPort = b.sourcePort;
    else {
      const old = into.find((x) => x.from === from && seatOf(x) === b.groupPort);
      if (old?.fromPort !== undefined) w.fromPort = old.fromPort;
    }
    if (!made.some((m) => key(m) === key(w))) made.push(w);
  }
  const same = made.length === into.length && made.every((w) => into.some((x) => key(x) === key(w)));
  const wires = same ? g.wires : [...g.wires.filter((w) => !into.includes(w)), ...made];
  const hasIn2 = made.some((w) => w.toPort === 'in2');
  const depthIn = made.some((w) => w.toPort === 'depth');
  const flagged = group.hasIn2 === hasIn2 && (group.depthIn ?? false) === depthIn ? group : { ...group, hasIn2, depthIn };
  const nodes = flagged === group && g.nodes.includes(group) ? g.nodes : g.nodes.map((n) => (n.id === FINISH_ID ? flagged : n));
  return { nodes, wires };
}

/** The graph with every unfed layer mask of the Finish group lifted to the top level. */
export function surfaceGraph(g: Graph): Graph {
  const art = finishGroup(g.nodes);
  if (!art) return g;
  const inner = art.groupNodes ?? [];
  const innerWires = art.groupWires ?? [];
  const lifting = inner.filter((n) => isLayerMask(n) && !innerWires.some((w) => w.to === n.id));
  if (lifting.length === 0) return g;
  const ids = new Set(lifting.map((n) => n.id));
  const boundary = art.groupBoundary ?? [];
  const topInto = g.wires.filter((w) => w.to === FINISH_ID);
  const topWires: GraphWire[] = [];
  const newBoundary: GraphWire[] = [];
  for (const b of boundary) {
    if (b.from === '' && ids.has(b.to)) {
      const from = sourceOf(b) ?? topInto.find((w) => seatOf(w) === b.groupPort)?.from;
      if (from === undefined) continue;
      const w: GraphWire = { from, to: b.to, toPort: b.toPort ?? MASK_SEAT[b.groupPort ?? 'in2'] ?? 'in', kind: b.kind ?? 'image' };
      const port = typeof b.sourcePort === 'string' ? b.sourcePort : topInto.find((x) => x.from === from && seatOf(x) === b.groupPort)?.fromPort;
      if (port !== undefined) w.fromPort = port;
      topWires.push(w);
    } else newBoundary.push(b);
  }
  const lifted: GraphNode[] = [];
  for (const m of lifting) {
    const outs = innerWires.filter((w) => w.from === m.id);
    for (const w of outs) newBoundary.push({ from: '', to: w.to, toPort: seatOf(w), kind: 'mask', groupPort: 'mask', source: m.id });
    if (outs.length > 0) topWires.push({ from: m.id, to: FINISH_ID, toPort: 'mask', kind: 'mask' });
    lifted.push({ ...m, x: (m.x ?? 0) - LIFT });
  }
  const group: GraphNode = {
    ...art,
    groupNodes: inner.filter((n) => !ids.has(n.id)),
    groupWires: innerWires.filter((w) => !ids.has(w.from) && !ids.has(w.to)),
    groupBoundary: newBoundary,
  };
  const nodes = [...g.nodes.map((n) => (n === art ? group : n)), ...lifted];
  return withGroupInputs({ nodes, wires: [...g.wires, ...topWires] }, group);
}

/** The graph with the top-level layer masks that qualify put back into the Finish group. */
export function sinkGraph(g: Graph): Graph {
  const art = finishGroup(g.nodes);
  const candidates = g.nodes.filter(isLayerMask);
  if (!art || candidates.length === 0) return g;
  const boundary = art.groupBoundary ?? [];
  const qualifies = (m: GraphNode) => {
    const outs = g.wires.filter((w) => w.from === m.id);
    const ins = g.wires.filter((w) => w.to === m.id);
    const outsOk = outs.every((w) => w.to === FINISH_ID && seatOf(w) === 'mask') && (outs.length === 0 || boundary.some((b) => b.from === '' && sourceOf(b) === m.id && b.groupPort === 'mask'));
    return outsOk && ins.every((w) => w.from !== FINISH_ID && (seatOf(w) === 'in' || seatOf(w) === 'depth'));
  };
  const sinking = candidates.filter(qualifies);
  const stranded = candidates.filter((m) => !sinking.includes(m) && (m.x ?? 0) < LIFTED_BELOW);
  if (sinking.length === 0 && stranded.length === 0) return g;
  const ids = new Set(sinking.map((n) => n.id));
  let inner = [...(art.groupNodes ?? [])];
  const innerWires = [...(art.groupWires ?? [])];
  const newBoundary: GraphWire[] = [];
  for (const b of boundary) {
    const src = sourceOf(b);
    if (b.from === '' && b.groupPort === 'mask' && src !== undefined && ids.has(src)) innerWires.push({ from: src, to: b.to, toPort: b.toPort ?? 'mask', kind: 'mask' });
    else newBoundary.push(b);
  }
  for (const m of sinking) {
    for (const w of g.wires.filter((x) => x.to === m.id)) {
      const seat = seatOf(w);
      const b: GraphWire = { from: '', to: m.id, toPort: seat, kind: w.kind ?? 'image', groupPort: GROUP_SEAT[seat] ?? 'in2', source: w.from };
      if (w.fromPort !== undefined) b.sourcePort = w.fromPort;
      newBoundary.push(b);
    }
    let placed: GraphNode;
    if ((m.x ?? 0) < LIFTED_BELOW) placed = { ...m, x: (m.x ?? 0) + LIFT };
    else {
      const fed = innerWires.find((w) => w.from === m.id);
      const target = fed ? inner.find((n) => n.id === fed.to) : undefined;
      const spot = freeSpot({ x: target?.x ?? 24, y: target ? (target.y ?? 0) + SINK_BELOW : 340 }, inner);
      placed = { ...m, x: spot.x, y: spot.y };
    }
    inner = [...inner, placed];
  }
  const group: GraphNode = { ...art, groupNodes: inner, groupWires: innerWires, groupBoundary: newBoundary };
  const back = new Set(stranded.map((n) => n.id));
  const nodes = g.nodes
    .filter((n) => !ids.has(n.id))
    .map((n) => (n === art ? group : back.has(n.id) ? { ...n, x: (n.x ?? 0) + LIFT } : n));
  const wires = g.wires.filter((w) => !ids.has(w.from) && !ids.has(w.to));
  return withGroupInputs({ nodes, wires }, group);
}

const surfaced = new WeakMap<readonly GraphNode[], { wires: readonly GraphWire[]; out: Graph }>();
/** The sunk graph each surfaced node list came from, so that a graph no reduction touched goes
 * back as the very lists it was. */
const origins = new WeakMap<readonly GraphNode[], { wires: readonly GraphWire[]; original: Graph }>();

/** Surfacing computed once per graph (the same node and wire lists give the same answer). */
function surfaceCached(g: Graph): Graph {
  const hit = surfaced.get(g.nodes);
  if (hit && hit.wires === g.wires) return hit.out;
  const out = surfaceGraph(g);
  surfaced.set(g.nodes, { wires: g.wires, out });
  if (out !== g) origins.set(out.nodes, { wires: out.wires, original: { nodes: g.nodes, wires: g.wires } });
  return out;
}

/** The pipeline's surfacing slot over the store's graph. */
export const finishSurfaceSlot = {
  surface(state: AppState): AppState {
    const out = surfaceCached(state);
    return out.nodes === state.nodes && out.wires === state.wires ? state : { ...state, nodes: out.nodes as GraphNode[], wires: out.wires as GraphWire[] };
  },
  restore(state: AppState): AppState {
    const origin = origins.get(state.nodes);
    const out = origin && origin.wires === state.wires ? origin.original : sinkGraph(state);
    return out.nodes === state.nodes && out.wires === state.wires ? state : { ...state, nodes: out.nodes as GraphNode[], wires: out.wires as GraphWire[] };
  },
};
