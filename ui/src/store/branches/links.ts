// Link groups and quad edit: the change an action made to the active graph described as a delta,
// its replay on other photographs' graphs (minus what a member overrides), the propagation after
// each edit, the queue of deltas for members whose graph has not been read, and the store actions
// of the link and quad family.
import { isGroupNode, type GraphNode, type GraphWire } from '../../graph/model';
import { clampToSignDomain, SWITCH_PARAMS } from '../../graph/params';
import { freshGraphFor, isRecord, stringList, text, withEdited, withFields, type Branch } from '../helpers';
import { logMsg } from '../../log/log';
import { installPipelineSlots } from '../slots';
import type { Action, AppState, EditClipboard, GraphState, GraphWithBackdrops, ImageGraph } from '../state';
import { sourceAspectOf } from './geometry';
import { matchWarning, repairedMatch, withOwnWarps } from './linkRepair';

export interface NodeOp {
  op: 'param' | 'field';
  path: string[];
  types: string[];
  key?: string;
  kind?: 'abs' | 'delta';
  field?: string;
  value: unknown;
}

export interface Delta {
  addedAll: GraphNode[];
  removedAll: string[];
  addedWiresAll: GraphWire[];
  removedWiresAll: GraphWire[];
  opsAll: NodeOp[];
}

/** A queued edit for a member whose graph has not been read: a delta, or a whole match. */
export interface PendingEntry {
  delta?: Delta;
  match?: GraphWithBackdrops & { overrides: string[] };
  overrides: string[];
  /** The gesture the delta came from, so one drag queues one entry. */
  gesture?: string;
}

const FIELDS = ['curves', 'curveInterp', 'curveTangents', 'curveHandles', 'textParams', 'strokes', 'regions', 'enabled'] as const;
const ABS_PARAMS: ReadonlySet<string> = new Set(['method']);

export const wireKey = (w: GraphWire) => `${w.from}→${w.to}:${w.toPort ?? ''}:${w.kind ?? ''}`;
const baseOf = (key: string) => (key === 'opacity' ? 100 : 0);
const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/** The operations that turn one node's record into another's (inner group nodes with longer
 * paths), walked with an explicit stack. */
function nodeOps(before: GraphNode, after: GraphNode, out: NodeOp[]): void {
  const stack: Array<{ b: GraphNode; a: GraphNode; path: string[]; types: string[] }> = [{ b: before, a: after, path: [after.id], types: [after.type] }];
  while (stack.length > 0) {
    const { b, a, path, types } = stack.pop()!;
    if (b === a) continue;
    if (b.params !== a.params) {
      for (const [key, value] of Object.entries(a.params ?? {})) {
        if (typeof value !== 'number') continue;
        const old = b.params?.[key];
        if (old === value) continue;
        const abs = SWITCH_PARAMS.has(key) || (a.type === 'tervix.model_denoise' && ABS_PARAMS.has(key));
        out.push({ op: 'param', path, types, key, kind: abs ? 'abs' : 'delta', value: abs ? value : value - (typeof old === 'number' ? old : baseOf(key)) });
      }
    }
    for (const field of FIELDS) {
      const va = (a as unknown as Record<string, unknown>)[field];
      const vb = (b as unknown as Record<string, unknown>)[field];
      if (va !== vb && !same(va, vb)) out.push({ op: 'field', path, types, field, value: va === undefined ? null : structuredClone(va) });
    }
    if (isGroupNode(a) && a.groupNodes !== b.groupNodes) {
      const inner = new Map((b.groupNodes ?? []).map((n) => [n.id, n]));
      for (const n of a.groupNodes ?? []) {
        const was = inner.get(n.id);
        if (was) stack.push({ b: was, a: n, path: [...path, n.id], types: [...types, n.type] });
      }
    }
  }
}

/** What an action changed in the active graph; null when nothing. */
export function computeDelta(before: GraphState, after: GraphState): Delta | null {
  if (before.nodes === after.nodes && before.wires === after.wires) return null;
  const was = new Map(before.nodes.map((n) => [n.id, n]));
  const now = new Set(after.nodes.map((n) => n.id));
  const addedAll = after.nodes.filter((n) => !was.has(n.id)).map((n) => structuredClone(n));
  const removedAll = before.nodes.filter((n) => !now.has(n.id)).map((n) => n.id);
  const oldWires = new Set(before.wires.map(wireKey));
  const newWires = new Set(after.wires.map(wireKey));
  const addedWiresAll = after.wires.filter((w) => !oldWires.has(wireKey(w))).map((w) => ({ ...w }));
  const removedWiresAll = before.wires.filter((w) => !newWires.has(wireKey(w))).map((w) => ({ ...w }));
  const opsAll: NodeOp[] = [];
  for (const n of after.nodes) {
    const b = was.get(n.id);
    if (b && b !== n) nodeOps(b, n, opsAll);
  }
  if (addedAll.length + removedAll.length + addedWiresAll.length + removedWiresAll.length + opsAll.length === 0) return null;
  return { addedAll, removedAll, addedWiresAll, removedWiresAll, opsAll };
}

/** Finds the node of an op level by level: by id, else the level's only node of the type. */
function locate(nodes: readonly GraphNode[], path: readonly string[], types: readonly string[]): number[] | null {
  const at: number[] = [];
  let level = nodes;
  for (let i = 0; i < path.length; i += 1) {
    let k = level.findIndex((n) => n.id === path[i]);
    if (k < 0) {
      const kin = level.map((n, j) => [n, j] as const).filter(([n]) => n.type === types[i]);
      if (kin.length !== 1) return null;
      k = kin[0][1];
    }
    at.push(k);
    if (i < path.length - 1) level = level[k].groupNodes ?? [];
  }
  return at;
}

/** The node list with the node at the index path replaced. */
function replaceAt(nodes: GraphNode[], at: readonly number[], update: (n: GraphNode) => GraphNode): GraphNode[] {
  const out = nodes.slice();
  const [k, ...rest] = at;
  out[k] = rest.length === 0 ? update(out[k]) : { ...out[k], groupNodes: replaceAt(out[k].groupNodes ?? [], rest, update) };
  return out;
}

/** The delta replayed on a member's graph, leaving what the overrides keep. */
export function replayDelta(graph: GraphState, delta: Delta, overrides: readonly string[]): GraphState {
  const keep = new Set(overrides);
  const overridden = (id: string) => keep.has(`node:${id}`);
  let nodes = graph.nodes;
  let wires = graph.wires;
  const structural = delta.addedAll.some((n) => overridden(n.id)) || delta.removedAll.some(overridden);
  if (!structural && delta.addedAll.length + delta.removedAll.length + delta.addedWiresAll.length + delta.removedWiresAll.length > 0) {
    const touches = (w: GraphWire) => overridden(w.from) || overridden(w.to);
    const ids = new Set(nodes.map((n) => n.id));
    const removed = new Set(delta.removedAll);
    const addIds = delta.addedAll.map((n) => n.id);
    const after = new Set([...[...ids].filter((id) => !removed.has(id)), ...addIds]);
    const keys = new Set(wires.map(wireKey));
    const consistent =
      addIds.every((id) => !ids.has(id)) && delta.addedWiresAll.every((w) => touches(w) || (after.has(w.from) && after.has(w.to))) && delta.removedWiresAll.every((w) => touches(w) || keys.has(wireKey(w)));
    if (consistent) {
      const dropKeys = new Set(delta.removedWiresAll.filter((w) => !touches(w)).map(wireKey));
      nodes = [...nodes.filter((n) => !removed.has(n.id)), ...delta.addedAll.map((n) => structuredClone(n))];
      wires = [...wires.filter((w) => !dropKeys.has(wireKey(w)) && !removed.has(w.from) && !removed.has(w.to)), ...delta.addedWiresAll.filter((w) => !touches(w)).map((w) => ({ ...w }))];
    }
  }
  for (const op of delta.opsAll) {
    if (op.path.some(overridden)) continue;
    const last = op.path[op.path.length - 1];
    if (op.op === 'param' && keep.has(`param:${last}|${op.key}`)) continue;
    const at = locate(nodes, op.path, op.types);
    if (!at) continue;
    nodes = replaceAt(nodes, at, (n) => {
      if (op.op === 'field' && op.field) return { ...n, [op.field]: op.value === null ? undefined : structuredClone(op.value) } as GraphNode;
      const key = op.key as string;
      const old = n.params?.[key];
      const value = op.kind === 'abs' ? (op.value as number) : clampToSignDomain(key, n.type, (typeof old === 'number' ? old : baseOf(key)) + (op.value as number));
      return old === value ? n : { ...n, params: { ...n.params, [key]: value } };
    });
  }
  return nodes === graph.nodes && wires === graph.wires ? graph : { nodes, wires };
}

// ---- Pending queues ----

const opKey = (op: NodeOp) => `${op.path.join('/')}|${op.op === 'param' ? op.key : `#${op.field}`}`;
const structural = (d: Delta) => d.addedAll.length + d.removedAll.length + d.addedWiresAll.length + d.removedWiresAll.length > 0;

/** Two deltas of one gesture as one: "delta" ops summed per key, the last "abs" and "field" kept. */
export function mergeDeltas(a: Delta, b: Delta): Delta {
  const ops = new Map<string, NodeOp>();
  for (const op of [...a.opsAll, ...b.opsAll]) {
    const key = opKey(op);
    const had = ops.get(key);
    if (had && had.kind === 'delta' && op.kind === 'delta') ops.set(key, { ...op, value: (had.value as number) + (op.value as number) });
    else ops.set(key, op);
  }
  return { ...b, opsAll: [...ops.values()] };
}

/** A member's queue with one more entry: a gesture's deltas coalesced into one entry. Every other
 * edit keeps its own entry, so the member replays each as a change of its own values. */
export function queued(list: readonly PendingEntry[], entry: PendingEntry): PendingEntry[] {
  const last = list[list.length - 1];
  if (last?.delta && entry.delta && entry.gesture !== undefined && last.gesture === entry.gesture && !structural(last.delta) && !structural(entry.delta) && same(last.overrides, entry.overrides)) {
    return [...list.slice(0, -1), { ...entry, delta: mergeDeltas(last.delta, entry.delta) }];
  }
  return [...list, entry];
}

/** A member's graph with its queued entries replayed in order (a match that cannot be
 * reconciled leaves the graph as it was). */
export function replayPending(graph: GraphWithBackdrops, entries: readonly unknown[], own: readonly string[], aspect: number, who: Who): GraphWithBackdrops {
  let g = graph;
  for (const raw of entries) {
    const e = raw as PendingEntry;
    const keys = [...own, ...(e.overrides ?? [])];
    if (e.match) {
      const r = matchMember(g, e.match, keys, aspect, who);
      if (r) g = { ...r, backdrops: g.backdrops };
    } else if (e.delta) {
      const r = replayDelta(g, e.delta, keys);
      if (r !== g) g = { ...g, nodes: r.nodes, wires: r.wires };
    }
  }
  return g;
}

// ---- Match to This Photo ----

/** A member's graph reconciled to a source graph: overridden nodes and parameters stay the
 * member's own, wires are the source's except those touching overridden nodes. */
export function matchedGraph(member: GraphState, source: GraphState, overrides: readonly string[]): GraphState {
  const keep = new Set(overrides);
  const own = new Map(member.nodes.map((n) => [n.id, n]));
  const nodes = source.nodes.map((n) => {
    const mine = own.get(n.id);
    if (keep.has(`node:${n.id}`) && mine) return structuredClone(mine);
    const copy = structuredClone(n);
    for (const key of overrides) {
      const m = /^param:([^|]+)\|(.+)$/.exec(key);
      if (!m || m[1] !== n.id) continue;
      const mineValue = mine?.params?.[m[2]];
      const params = { ...copy.params };
      if (mineValue === undefined) delete params[m[2]];
      else params[m[2]] = mineValue;
      copy.params = params;
    }
    return copy;
  });
  for (const n of member.nodes) if (keep.has(`node:${n.id}`) && !nodes.some((m) => m.id === n.id)) nodes.push(structuredClone(n));
  const ids = new Set(nodes.map((n) => n.id));
  const touches = (w: GraphWire) => keep.has(`node:${w.from}`) || keep.has(`node:${w.to}`);
  const seen = new Set<string>();
  const wires: GraphWire[] = [];
  for (const w of [...source.wires.filter((x) => !touches(x)), ...member.wires.filter(touches)]) {
    const k = wireKey(w);
    if (seen.has(k) || !ids.has(w.from) || !ids.has(w.to)) continue;
    seen.add(k);
    wires.push({ ...w });
  }
  return { nodes, wires };
}

/** The node ids a set of override keys keeps. */
const keptNodes = (keys: readonly string[]) => new Set(keys.filter((k) => k.startsWith('node:')).map((k) => k.slice(5)));

/** The member photograph a match is for: its id and shown name. */
export interface Who {
  id: string;
  name: string;
}

/** A member's graph matched to a source: reconciled, its own warps kept, and repaired; null
 * (with the warning) when the two chains cannot be reconciled. `aspect` is the member
 * photograph's. */
export function matchMember(member: GraphState, source: GraphState, keys: readonly string[], aspect: number, who: Who): GraphState | null {
  const reconciled = withOwnWarps(member, matchedGraph(member, source, keys), aspect);
  const repaired = repairedMatch(member, reconciled, keptNodes(keys));
  if (repaired === null) logMsg('warn', matchWarning(who.name, who.id));
  return repaired;
}

const whoOf = (state: AppState, id: string): Who => ({ id, name: state.images.find((i) => i.id === id)?.name ?? id });

// ---- Propagation ----

const groupOf = (state: AppState, id: string) => (state.images.find((i) => i.id === id)?.linkGroup as string | null | undefined) ?? null;

/** The other members of the active photograph's link group that follow it. */
export function followers(state: AppState): string[] {
  const group = groupOf(state, state.activeImage);
  if (group === null) return [];
  return state.images.filter((i) => i.id !== state.activeImage && i.linkGroup === group && !state.linkPinned.includes(i.id)).map((i) => i.id);
}

const authoritative = (entry: ImageGraph | undefined): entry is ImageGraph => entry !== undefined && !entry.preRead;

/** Carries the active graph's change to quad members or link-group members. */
export function linkPropagation(before: AppState, after: AppState, _action: Action): AppState {
  // Outside a quad edit, a photograph no other follows has no change to carry: the change is not
  // worked out (every edit of a drag comes through here).
  const members = after.quadEdit === null ? followers(after) : [];
  if (after.quadEdit === null && members.length === 0) return after;
  const delta = computeDelta(before, after);
  if (delta === null) return after;
  if (after.quadEdit !== null) {
    const q = after.quadEdit;
    const quadGraphs = { ...after.quadGraphs };
    for (const id of q.ids) {
      if (id === q.driver || q.pinned.includes(id) || !quadGraphs[id]) continue;
      const r = replayDelta(quadGraphs[id], delta, after.linkOverrides);
      if (r !== quadGraphs[id]) quadGraphs[id] = { ...quadGraphs[id], nodes: r.nodes, wires: r.wires };
    }
    return { ...after, quadGraphs };
  }
  const graphs = { ...after.graphs };
  const pending = { ...after.linkPending };
  const dirty = new Set(after.linkDirty);
  const overrides = after.linkOverrides;
  for (const id of members) {
    const entry = graphs[id];
    if (authoritative(entry)) {
      const r = replayDelta(entry, delta, [...entry.overrides, ...overrides]);
      if (r !== entry) {
        graphs[id] = { ...entry, nodes: r.nodes, wires: r.wires };
        dirty.add(id);
      }
    } else {
      pending[id] = queued((pending[id] ?? []) as PendingEntry[], { delta, overrides, gesture: after.gesture ?? undefined });
    }
  }
  return { ...after, graphs, linkPending: pending, linkDirty: [...dirty] };
}

// ---- Store actions ----

const setLinkGroup: Branch = (state, action) => {
  const ids = stringList(action.ids);
  const group = text(action.group);
  if (ids.length === 0) return state;
  const pick = new Set(ids);
  let changed = false;
  let activeReset = false;
  const graphs = { ...state.graphs };
  const images = state.images.map((i) => {
    if (!pick.has(i.id)) return i;
    const was = (i.linkGroup as string | null | undefined) ?? null;
    if (was === group) return i;
    changed = true;
    if (was === null || group === null) {
      if (i.id === state.activeImage) activeReset = true;
      else if (graphs[i.id]) graphs[i.id] = { ...graphs[i.id], overrides: [] };
    }
    return { ...i, linkGroup: group };
  });
  if (!changed) return state;
  const linkPending = { ...state.linkPending };
  for (const id of ids) delete linkPending[id];
  let s: AppState = { ...state, images, graphs, linkPending };
  if (activeReset) s.linkOverrides = [];
  if (group === null) s = { ...s, linkPinned: s.linkPinned.filter((id) => !pick.has(id)), linkDirty: s.linkDirty.filter((id) => !pick.has(id)) };
  return s;
};

const toggleLinkOverride: Branch = (state, action) => {
  const keys = [...new Set(stringList(action.keys))];
  if (keys.length === 0) return state;
  const any = keys.some((k) => state.linkOverrides.includes(k));
  const linkOverrides = any ? state.linkOverrides.filter((k) => !keys.includes(k)) : [...state.linkOverrides, ...keys.filter((k) => !state.linkOverrides.includes(k))];
  return { ...state, linkOverrides };
};

const linkSaved: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || !state.linkDirty.includes(id)) return state;
  const entry = state.graphs[id];
  const graph = action.graph as GraphState | undefined;
  if (entry && graph && (graph.nodes !== entry.nodes || graph.wires !== entry.wires)) return state;
  return { ...state, linkDirty: state.linkDirty.filter((x) => x !== id) };
};

function graphRecord(raw: unknown): (GraphWithBackdrops & { overrides: string[] }) | null {
  if (!isRecord(raw) || !Array.isArray(raw.nodes) || !Array.isArray(raw.wires)) return null;
  return { nodes: raw.nodes as GraphNode[], wires: raw.wires as GraphWire[], backdrops: Array.isArray(raw.backdrops) ? (raw.backdrops as GraphWithBackdrops['backdrops']) : [], overrides: stringList(raw.linkOverrides) };
}

const stashGraphs: Branch = (state, action) => {
  if (!isRecord(action.graphs)) return state;
  const graphs = { ...state.graphs };
  const linkPending = { ...state.linkPending };
  const dirty = new Set(state.linkDirty);
  let changed = false;
  for (const [id, raw] of Object.entries(action.graphs)) {
    if (id === state.activeImage || authoritative(graphs[id])) continue;
    const g = graphRecord(raw);
    if (!g) continue;
    const entries = linkPending[id] ?? [];
    const replayed = replayPending(g, entries, g.overrides, sourceAspectOf(state, id), whoOf(state, id));
    if (replayed !== g) dirty.add(id);
    graphs[id] = { nodes: replayed.nodes, wires: replayed.wires, backdrops: replayed.backdrops, undoStack: [], redoStack: [], overrides: g.overrides, preRead: false };
    delete linkPending[id];
    changed = true;
  }
  return changed ? { ...state, graphs, linkPending, linkDirty: [...dirty] } : state;
};

const settleLinkEdits: Branch = (state, action) => {
  const id = text(action.id) ?? state.activeImage;
  if (id !== state.activeImage || !(state.linkPending[id]?.length)) return state;
  const g = replayPending({ nodes: state.nodes, wires: state.wires, backdrops: state.backdrops }, state.linkPending[id], state.linkOverrides, sourceAspectOf(state, id), whoOf(state, id));
  const linkPending = { ...state.linkPending };
  delete linkPending[id];
  return withEdited({ ...state, nodes: g.nodes, wires: g.wires, linkPending }, id);
};

const linkMatch: Branch = (state, action) => {
  const id = text(action.id) ?? state.activeImage;
  const group = groupOf(state, id);
  if (group === null) return state;
  const source: GraphState | null = id === state.activeImage ? state : authoritative(state.graphs[id]) ? state.graphs[id] : null;
  if (!source) return state;
  const sourceOverrides = id === state.activeImage ? state.linkOverrides : state.graphs[id].overrides;
  const graphs = { ...state.graphs };
  const pending = { ...state.linkPending };
  const dirty = new Set(state.linkDirty);
  let s: AppState = state;
  for (const m of state.images) {
    if (m.id === id || m.linkGroup !== group || state.linkPinned.includes(m.id)) continue;
    if (m.id === state.activeImage) {
      const r = matchMember(state, source, [...state.linkOverrides, ...sourceOverrides], sourceAspectOf(state, m.id), whoOf(state, m.id));
      if (r) s = { ...s, nodes: r.nodes, wires: r.wires };
      continue;
    }
    const entry = graphs[m.id];
    if (!authoritative(entry)) {
      pending[m.id] = [...(pending[m.id] ?? []), { match: { nodes: structuredClone(source.nodes), wires: structuredClone(source.wires), backdrops: [], overrides: sourceOverrides }, overrides: sourceOverrides }];
      continue;
    }
    const r = matchMember(entry, source, [...entry.overrides, ...sourceOverrides], sourceAspectOf(state, m.id), whoOf(state, m.id));
    if (!r) continue;
    graphs[m.id] = { ...entry, nodes: r.nodes, wires: r.wires };
    dirty.add(m.id);
  }
  return { ...s, graphs, linkPending: pending, linkDirty: [...dirty] };
};

// ---- Quad edit ----

const openQuadEdit: Branch = (state, action) => {
  if (state.mode !== 'simple') return state;
  const ids = [...new Set(stringList(action.ids))].filter((id) => state.images.some((i) => i.id === id)).slice(0, 4);
  if (ids.length < 2) return state;
  const given = isRecord(action.graphs) ? action.graphs : {};
  const quadGraphs: Record<string, GraphWithBackdrops> = {};
  for (const id of ids.slice(1)) {
    const g = graphRecord(given[id]) ?? state.graphs[id] ?? null;
    const fresh = g ?? { ...freshGraphFor(state, id), backdrops: [] };
    quadGraphs[id] = structuredClone({ nodes: fresh.nodes, wires: fresh.wires, backdrops: fresh.backdrops ?? [] });
  }
  return { ...state, quadEdit: { ids, driver: ids[0], pinned: [] }, quadGraphs, imageSelection: ids, tool: 'none' };
};

const closeQuadEdit: Branch = (state) => {
  if (state.quadEdit === null) return state;
  const graphs = { ...state.graphs };
  for (const [id, g] of Object.entries(state.quadGraphs)) graphs[id] = { ...g, undoStack: [], redoStack: [], overrides: graphs[id]?.overrides ?? [], preRead: false };
  return { ...state, graphs, quadEdit: null, quadGraphs: {} };
};

const quadTogglePin: Branch = (state, action) => {
  const id = text(action.id);
  const q = state.quadEdit;
  if (!q || id === null || id === q.driver || !q.ids.includes(id)) return state;
  const pinned = q.pinned.includes(id) ? q.pinned.filter((x) => x !== id) : [...q.pinned, id];
  return { ...state, quadEdit: { ...q, pinned } };
};

const quadAnchor: Branch = (state, action) => {
  const id = text(action.id);
  const q = state.quadEdit;
  if (!q || id === null || id === q.driver || !q.ids.includes(id) || !state.quadGraphs[id]) return state;
  const quadGraphs = { ...state.quadGraphs, [q.driver]: { nodes: state.nodes, wires: state.wires, backdrops: state.backdrops } };
  const next = quadGraphs[id];
  delete quadGraphs[id];
  return { ...state, quadEdit: { ...q, driver: id, pinned: q.pinned.filter((x) => x !== id) }, quadGraphs, activeImage: id, nodes: next.nodes, wires: next.wires, backdrops: next.backdrops, undoStack: [], redoStack: [] };
};

export const LINK_BRANCHES: Readonly<Record<string, Branch>> = {
  set_link_group: setLinkGroup,
  toggle_link_pin: (state, action) => {
    const id = text(action.id);
    if (id === null) return state;
    return withFields(state, { linkPinned: state.linkPinned.includes(id) ? state.linkPinned.filter((x) => x !== id) : [...state.linkPinned, id] });
  },
  toggle_link_override: toggleLinkOverride,
  link_saved: linkSaved,
  stash_graphs: stashGraphs,
  settle_link_edits: settleLinkEdits,
  link_match: linkMatch,
  open_quad_edit: openQuadEdit,
  close_quad_edit: closeQuadEdit,
  quad_toggle_pin: quadTogglePin,
  quad_anchor: quadAnchor,
};

/** Whether two graphs hold the same nodes and the same wires. */
const sameGraph = (a: GraphState, b: GraphState) => JSON.stringify(a.nodes) === JSON.stringify(b.nodes) && JSON.stringify(a.wires.map(wireKey).sort()) === JSON.stringify(b.wires.map(wireKey).sort());

/** After Reset Edits: every unpinned member of a reset photograph's group matched to its fresh
 * graph, its overrides kept (a member that comes out fresh is simply reset), or a match queued
 * for a member not read yet. */
export function linkMatchReset(state: AppState, ids: readonly string[]): AppState {
  const reset = new Set(ids);
  const groups = new Set(ids.map((id) => groupOf(state, id)).filter((g): g is string => g !== null));
  if (groups.size === 0) return state;
  let s: AppState = state;
  const graphs = { ...state.graphs };
  const pending = { ...state.linkPending };
  const dirty = new Set(state.linkDirty);
  for (const m of state.images) {
    if (reset.has(m.id) || state.linkPinned.includes(m.id) || !groups.has((m.linkGroup as string | null | undefined) ?? '')) continue;
    const fresh = freshGraphFor(state, m.id);
    if (m.id === state.activeImage) {
      const r = matchMember(state, fresh, state.linkOverrides, sourceAspectOf(state, m.id), whoOf(state, m.id));
      if (r) s = { ...s, nodes: r.nodes, wires: r.wires, selection: [], activeLayer: null };
      continue;
    }
    const entry = graphs[m.id];
    if (!authoritative(entry)) {
      pending[m.id] = [...(pending[m.id] ?? []), { match: { nodes: structuredClone(fresh.nodes), wires: structuredClone(fresh.wires), backdrops: [], overrides: [] }, overrides: [] }];
      continue;
    }
    const r = matchMember(entry, fresh, entry.overrides, sourceAspectOf(state, m.id), whoOf(state, m.id));
    if (!r) continue;
    const next = sameGraph(r, fresh) ? fresh : r;
    graphs[m.id] = { ...entry, nodes: next.nodes, wires: next.wires, ...(next === fresh ? { backdrops: [] } : {}) };
    dirty.add(m.id);
  }
  return { ...s, graphs, linkPending: pending, linkDirty: [...dirty] };
}

/** The clipboard's graph on the active photograph: its grid and shape warps stay the
 * photograph's own, moved with the pasted frame. */
export function adaptPaste(state: AppState, clipboard: EditClipboard): GraphState {
  return withOwnWarps(state, { nodes: clipboard.nodes, wires: clipboard.wires }, sourceAspectOf(state, state.activeImage));
}

/** Installs the link steps of the dispatch pipeline: propagation, the match after a reset, and
 * the paste's geometry. */
export function installLinkSlots(): () => void {
  return installPipelineSlots({ linkPropagation, linkMatchReset, adaptPaste });
}
