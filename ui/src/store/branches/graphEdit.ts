// Graph-editing branches: adding, removing, wiring, moving, duplicating, resetting and renaming
// nodes, splicing, extracting and arranging, groups, backdrops and the graph selection.
import {
  addWire,
  arrange,
  connectRefusal,
  extractFromChain,
  freeOffset,
  freeSpot,
  isMaskSource,
  isPictureThrough,
  newNode,
  removeNodes,
  spliceIntoWire,
  uniqueId,
  type Doc,
} from '../../graph/edit';
import { copyWithFreshIds, flattenGroup, groupNodes } from '../../graph/groups';
import { isLayerToolKind } from '../../graph/layerTools';
import { BACKDROP_COLORS, BACKDROP_MIN_H, BACKDROP_MIN_W, CARD_H, CARD_W, isGroupNode, replaceFirst, seatOf, type Backdrop, type GraphNode, type GraphWire } from '../../graph/model';
import { fillMissingParams, snapDepthSize } from '../../graph/params';
import { sanitizeBackdrop, sanitizeNode, sanitizeWire } from '../../graph/sanitize';
import { withPortFlags } from '../../graph/ports';
import { isRenderedSource } from '../../graph/defaultGraph';
import { freshNodeId } from '../ids';
import { finite, isRecord, stringList, text, updateTopNode, withNotice, type Branch } from '../helpers';
import type { AppState } from '../state';

const docOf = (state: AppState): Doc => ({ nodes: state.nodes, wires: state.wires });
const withDoc = (state: AppState, doc: Doc): AppState => (doc.nodes === state.nodes && doc.wires === state.wires ? state : { ...state, nodes: doc.nodes, wires: doc.wires });
const topNode = (state: AppState, id: unknown) => (typeof id === 'string' ? state.nodes.find((n) => n.id === id) : undefined);

const VIEW_MARGIN = 12;

/** The graph view panned so the card lies at least 12 units inside a viewport, else centred. */
function panToCard(state: AppState, node: GraphNode, viewport: unknown): AppState {
  if (!isRecord(viewport) || !finite(viewport.width) || !finite(viewport.height)) return state;
  const { x, y, zoom } = state.graphView;
  const sx = (node.x ?? 0) * zoom + x;
  const sy = (node.y ?? 0) * zoom + y;
  const inside =
    sx >= VIEW_MARGIN && sy >= VIEW_MARGIN && sx + CARD_W * zoom <= viewport.width - VIEW_MARGIN && sy + CARD_H * zoom <= viewport.height - VIEW_MARGIN;
  if (inside) return state;
  const cx = ((node.x ?? 0) + CARD_W / 2) * zoom;
  const cy = ((node.y ?? 0) + CARD_H / 2) * zoom;
  return { ...state, graphView: { x: viewport.width / 2 - cx, y: viewport.height / 2 - cy, zoom } };
}

const BESIDE_DX = 180;

const addNode: Branch = (state, action) => {
  const given = sanitizeNode(action.node);
  if (!given || state.nodes.some((n) => n.id === given.id)) return state;
  const base = newNode(given.type, given.id);
  let node: GraphNode = withPortFlags({
    ...base,
    ...given,
    params: given.params ? fillMissingParams(given.type, given.params, true) : base.params,
    textParams: given.textParams ?? base.textParams,
  });
  if (action.place === 'beside') {
    const anchorId = [...state.selection].reverse().find((id) => state.nodes.some((n) => n.id === id));
    const anchor = anchorId === undefined ? undefined : topNode(state, anchorId);
    const at = anchor ? { x: (anchor.x ?? 0) + BESIDE_DX, y: anchor.y ?? 0 } : { x: node.x ?? 0, y: node.y ?? 0 };
    node = { ...node, ...freeSpot(at, state.nodes) };
  } else if (action.place) {
    node = { ...node, ...freeSpot({ x: node.x ?? 0, y: node.y ?? 0 }, state.nodes) };
  }
  const next = { ...state, nodes: [...state.nodes, node], selection: [node.id] };
  return panToCard(next, node, action.viewport);
};

const deleteNodes: Branch = (state, action) => {
  const ids = new Set(stringList(action.ids).filter((id) => state.nodes.some((n) => n.id === id)));
  if (ids.size === 0) return state;
  const doc = removeNodes(docOf(state), ids, action.heal === true);
  return { ...withDoc(state, doc), selection: state.selection.filter((id) => !ids.has(id)) };
};

const connect: Branch = (state, action) => {
  const raw = sanitizeWire(action.wire);
  if (!raw) return state;
  const source = topNode(state, raw.from);
  const wire: GraphWire = { from: raw.from, to: raw.to, toPort: seatOf(raw), kind: raw.kind ?? (isMaskSource(source, raw.fromPort) ? 'mask' : 'image') };
  if (raw.fromPort !== undefined) wire.fromPort = raw.fromPort;
  if (connectRefusal(docOf(state), wire) !== null) return state;
  return withDoc(state, addWire(docOf(state), wire));
};

const disconnect: Branch = (state, action) => {
  const to = text(action.to);
  const seat = text(action.toPort) ?? 'in';
  const wires = state.wires.filter((w) => !(w.to === to && seatOf(w) === seat));
  return wires.length === state.wires.length ? state : { ...state, wires };
};

function moveTo(state: AppState, moves: ReadonlyArray<{ id: unknown; x: unknown; y: unknown }>): AppState {
  let s = state;
  for (const m of moves) {
    if (typeof m.id !== 'string' || !finite(m.x) || !finite(m.y)) continue;
    const x = m.x;
    const y = m.y;
    s = updateTopNode(s, m.id, (n) => (n.x === x && n.y === y ? n : { ...n, x, y }));
  }
  return s;
}

const moveNode: Branch = (state, action) => moveTo(state, [{ id: action.id, x: action.x, y: action.y }]);
const moveNodes: Branch = (state, action) => (Array.isArray(action.moves) ? moveTo(state, action.moves.filter(isRecord) as Array<{ id: unknown; x: unknown; y: unknown }>) : state);

/** Why a node may not be duplicated, or null. */
export function duplicateRefusal(node: GraphNode): string | null {
  if (node.id === 'src') return 'the photograph is one per graph';
  if (node.id === 'output') return 'Output is one per graph';
  if (node.id === 'art' || node.id.startsWith('art_')) return 'the Finish stack is copied as layers, in Finish';
  if (node.id === 'sel_doc') return 'the selection is one per document';
  if (node.id.startsWith('layer_')) return "a layer's cards are copied with Duplicate Layer";
  if (node.id.startsWith('inpaint_')) return 'this card belongs to the photograph';
  return null;
}

const DUPLICATE_OFFSET = 30;

const duplicateNodes: Branch = (state, action, ctx) => {
  const asked = stringList(action.ids)
    .map((id) => topNode(state, id))
    .filter((n): n is GraphNode => n !== undefined);
  if (asked.length === 0) return state;
  const copyable = asked.filter((n) => duplicateRefusal(n) === null);
  const reasons = [...new Set(asked.map(duplicateRefusal).filter((r): r is string => r !== null))];
  const skipped = asked.length - copyable.length;
  let s = state;
  if (copyable.length > 0) {
    const taken = new Set(state.nodes.map((n) => n.id));
    const fresh = (type: string, used: ReadonlySet<string>) => freshNodeId(ctx.ids, type, used);
    const map = new Map<string, string>();
    const copies = copyable.map((n) => {
      const copy = copyWithFreshIds(n, fresh, taken);
      map.set(n.id, copy.id);
      return copy;
    });
    const offset = freeOffset(
      copyable.map((n) => ({ x: n.x ?? 0, y: n.y ?? 0 })),
      state.nodes.map((n) => ({ x: n.x ?? 0, y: n.y ?? 0 })),
      { x: DUPLICATE_OFFSET, y: DUPLICATE_OFFSET },
    );
    const placed = copies.map((c) => ({ ...c, x: (c.x ?? 0) + offset.x, y: (c.y ?? 0) + offset.y }));
    const among = state.wires.filter((w) => map.has(w.from) && map.has(w.to)).map((w) => ({ ...w, from: map.get(w.from)!, to: map.get(w.to)! }));
    s = { ...state, nodes: [...state.nodes, ...placed], wires: [...state.wires, ...among], selection: placed.map((c) => c.id) };
  }
  if (skipped > 0) {
    const head = copyable.length === 0 ? 'Nothing to duplicate' : `Duplicated ${copyable.length} ${copyable.length === 1 ? 'node' : 'nodes'}; ${skipped} not copied`;
    s = withNotice(s, `${head}: ${reasons.join('; ')}`, ctx.ids);
  }
  return s;
};

function resetGroupInner(node: GraphNode): GraphNode {
  if (!isGroupNode(node) || !node.groupNodes || !node.published) return node;
  let inner = node.groupNodes;
  for (const c of node.published) {
    if (c.default === undefined) continue;
    const value = c.default;
    for (const pair of [{ node: c.node, param: c.param }, ...(c.also ?? [])]) {
      inner = inner.map((n) => (n.id === pair.node ? { ...n, params: { ...n.params, [pair.param]: value } } : n));
    }
  }
  return { ...node, groupNodes: inner };
}

const resetNode: Branch = (state, action) => {
  const node = topNode(state, action.id);
  if (!node) return state;
  const values: Record<string, number> = {};
  if (isRecord(action.values)) for (const [k, v] of Object.entries(action.values)) if (finite(v)) values[k] = v;
  const texts: Record<string, string> = {};
  if (isRecord(action.textValues)) for (const [k, v] of Object.entries(action.textValues)) if (typeof v === 'string') texts[k] = v;
  let next: GraphNode = { ...node, params: { ...node.params, ...values }, textParams: { ...node.textParams, ...texts } };
  if (node.type === 'tervix.tone_profile' && !('mode' in texts)) {
    next.textParams = { ...next.textParams, mode: state.rawProfile };
    if (state.rawProfile === 'standard') delete next.badge;
    else next.badge = state.rawProfile;
  }
  if (node.type === 'tervix.image_source' && !isRenderedSource(state.images.find((i) => i.id === state.activeImage))) {
    next.textParams = { ...next.textParams, sharpening: state.rawSharpening };
  }
  if (node.type === 'tervix.depth_map') {
    const model = node.textParams?.model;
    next.textParams = { ...next.textParams, ...(model === undefined ? {} : { model }) };
    next.params = { ...next.params, edges: state.prefs.depthEdges, flatten: state.prefs.depthFlatten, size: snapDepthSize(model, state.prefs.depthSize) };
  }
  if (node.curves !== undefined) next.curves = {};
  delete next.curveTangents;
  delete next.curveHandles;
  next = resetGroupInner(next);
  return updateTopNode(state, node.id, () => next);
};

const renameNode: Branch = (state, action) => {
  const name = (text(action.name) ?? '').trim();
  if (name === '') return state;
  return updateTopNode(state, text(action.id) ?? '', (n) => (n.name === name ? n : { ...n, name }));
};

const requestRename: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || !topNode(state, id)) return state;
  const previous = isRecord(state.renameRequest) && finite(state.renameRequest.n) ? state.renameRequest.n : 0;
  return { ...state, renameRequest: { id, n: previous + 1 } };
};

const WARP_TOOLS = new Set(['gridwarp', 'shapewarp']);

const setEnabled: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || typeof action.enabled !== 'boolean') return state;
  const enabled = action.enabled;
  let s = updateTopNode(state, id, (n) => ((n.enabled !== false) === enabled ? n : { ...n, enabled }));
  if (s !== state && !enabled && WARP_TOOLS.has(s.tool) && s.warpTarget === id) s = { ...s, tool: 'none', warpTarget: null };
  return s;
};

const setNodeTint: Branch = (state, action) => {
  const tint = text(action.tint);
  return updateTopNode(state, text(action.id) ?? '', (n) => {
    if ((n.tint ?? null) === (tint || null)) return n;
    const next = { ...n };
    if (tint) next.tint = tint;
    else delete next.tint;
    return next;
  });
};

const setNodeNote: Branch = (state, action) => {
  const note = (text(action.note) ?? '').trim();
  return updateTopNode(state, text(action.id) ?? '', (n) => {
    if ((n.note ?? '') === note) return n;
    const next = { ...n };
    if (note === '') delete next.note;
    else next.note = note;
    return next;
  });
};

const nodeOutside: Branch = (state, action) => {
  const node = topNode(state, action.id);
  if (!node || isGroupNode(node) || !isPictureThrough(node)) return state;
  const maskWire = state.wires.find((w) => w.to === node.id && seatOf(w) === 'mask');
  const outs = state.wires.filter((w) => w.from === node.id && w.kind !== 'mask' && w.fromPort === undefined);
  const input = state.wires.find((w) => w.to === node.id && seatOf(w) === 'in' && w.kind !== 'mask');
  if (!maskWire || outs.length === 0 || !input) return state;
  const taken = new Set(state.nodes.map((n) => n.id));
  const copyId = uniqueId(`${node.id}_outside`, taken);
  taken.add(copyId);
  const maskId = uniqueId(`${node.id}_outmask`, taken);
  const copyPos = freeSpot({ x: (node.x ?? 0) + 180, y: node.y ?? 0 }, state.nodes);
  const copy: GraphNode = structuredClone({ ...node, id: copyId, name: `${node.name ?? node.id} Outside`, x: copyPos.x, y: copyPos.y });
  const invert = newNode('tervix.invert_mask', maskId);
  const invertPos = freeSpot({ x: (node.x ?? 0) + 180, y: (node.y ?? 0) + 108 }, [...state.nodes, copy]);
  invert.x = invertPos.x;
  invert.y = invertPos.y;
  const wires = state.wires.map((w) => (outs.includes(w) ? { ...w, from: copyId } : w));
  const feedMask: GraphWire = { from: maskWire.from, to: maskId, toPort: 'mask', kind: 'mask' };
  if (maskWire.fromPort !== undefined) feedMask.fromPort = maskWire.fromPort;
  wires.push({ from: node.id, to: copyId, toPort: 'in', kind: 'image' }, feedMask, { from: maskId, to: copyId, toPort: 'mask', kind: 'mask' });
  return { ...state, nodes: [...state.nodes, copy, invert], wires, selection: [copyId] };
};

const spliceNode: Branch = (state, action) => {
  const id = text(action.id);
  const from = text(action.from);
  const to = text(action.to);
  if (id === null || from === null || to === null) return state;
  const doc = spliceIntoWire(docOf(state), id, from, to, text(action.toPort) ?? 'in');
  return doc ? withDoc(state, doc) : state;
};

const extractNode: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || !topNode(state, id)) return state;
  return withDoc(state, extractFromChain(docOf(state), id));
};

const arrangeNodes: Branch = (state) => {
  const nodes = arrange(docOf(state));
  return nodes.every((n, i) => n === state.nodes[i]) ? state : { ...state, nodes };
};

const groupSelection: Branch = (state, action, ctx) => {
  const ids = state.selection.filter((id) => state.nodes.some((n) => n.id === id));
  if (ids.length < 2) return state;
  const name = (text(action.name) ?? '').trim() || 'Group';
  const taken = new Set(state.nodes.map((n) => n.id));
  let at = Math.max(0, Math.floor(ctx.ids.now()));
  while (taken.has(`grp_${at.toString(36)}`)) at += 1;
  const groupId = `grp_${at.toString(36)}`;
  const made = groupNodes(docOf(state), ids, groupId, name, text(action.note) ?? undefined);
  if (typeof made === 'string') return withNotice(state, made, ctx.ids);
  const card = { id: groupId, name, meta: `${ids.length} nodes`, group: made.group };
  return { ...withDoc(state, made.doc), selection: [groupId], presets: [card, ...state.presets] };
};

/** Why a node cannot be ungrouped (the graph view's menu shows it), or null. */
export function ungroupRefusal(node: GraphNode | undefined): string | null {
  if (!node || !isGroupNode(node)) return 'select a group to ungroup it';
  if ((node.groupNodes ?? []).length === 0) return 'this group is empty';
  if (isLayerToolKind(node.tool)) return `${node.name ?? node.id} is a layer tool's group, kept in step with its section; edit it there`;
  if (node.id === 'art' || node.id.startsWith('art_')) return "the Finish stack's groups belong to their layers; ungroup layers in Finish";
  if (node.enabled === false) return 'the group is bypassed; switch it on, then ungroup it';
  return null;
}

const ungroupNode: Branch = (state, action) => {
  const node = topNode(state, action.id);
  if (!node || ungroupRefusal(node) !== null) return state;
  const doc = flattenGroup(docOf(state), node.id, true);
  return { ...withDoc(state, doc), selection: (node.groupNodes ?? []).map((n) => n.id) };
};

const FRAME_MARGIN = 60;

/** The view that fits the cards in a w x h surface with a margin, zoom 0.2 to 1. */
export function framed(nodes: readonly GraphNode[], w: number, h: number, current: AppState['graphView']): AppState['graphView'] {
  if (nodes.length === 0 || w <= 0 || h <= 0) return current;
  const x0 = Math.min(...nodes.map((n) => n.x ?? 0));
  const y0 = Math.min(...nodes.map((n) => n.y ?? 0));
  const x1 = Math.max(...nodes.map((n) => (n.x ?? 0) + CARD_W));
  const y1 = Math.max(...nodes.map((n) => (n.y ?? 0) + CARD_H));
  const zoom = Math.min(1, Math.max(0.2, Math.min((w - 2 * FRAME_MARGIN) / (x1 - x0), (h - 2 * FRAME_MARGIN) / (y1 - y0))));
  return { x: w / 2 - ((x0 + x1) / 2) * zoom, y: h / 2 - ((y0 + y1) / 2) * zoom, zoom };
}

const openGroup: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null) {
    if (state.openedGroup === null) return state;
    return { ...state, openedGroup: null, graphView: state.graphViewBack ?? state.graphView, graphViewBack: null };
  }
  const group = topNode(state, id);
  if (!group || !isGroupNode(group) || state.openedGroup === id) return state;
  let graphView = state.graphView;
  if (isRecord(action.frame) && finite(action.frame.w) && finite(action.frame.h)) graphView = framed(group.groupNodes ?? [], action.frame.w, action.frame.h, graphView);
  return { ...state, openedGroup: id, graphViewBack: state.openedGroup === null ? state.graphView : state.graphViewBack, graphView };
};

function updateBackdrop(state: AppState, id: unknown, update: (b: Backdrop) => Backdrop): AppState {
  const backdrops = replaceFirst(state.backdrops, (b) => b.id === id, update);
  return backdrops === state.backdrops ? state : { ...state, backdrops };
}

const addBackdrop: Branch = (state, action) => {
  const backdrop = sanitizeBackdrop(action.backdrop);
  if (!backdrop || state.backdrops.some((b) => b.id === backdrop.id)) return state;
  return { ...state, backdrops: [...state.backdrops, backdrop] };
};

const moveBackdrop: Branch = (state, action) => {
  const b = state.backdrops.find((d) => d.id === action.id);
  if (!b || !finite(action.dx) || !finite(action.dy) || (action.dx === 0 && action.dy === 0)) return state;
  const dx = action.dx;
  const dy = action.dy;
  const inside = (n: GraphNode) => {
    const cx = (n.x ?? 0) + CARD_W / 2;
    const cy = (n.y ?? 0) + CARD_H / 2;
    return cx >= b.x && cx <= b.x + b.w && cy >= b.y && cy <= b.y + b.h;
  };
  const nodes = state.nodes.map((n) => (inside(n) ? { ...n, x: (n.x ?? 0) + dx, y: (n.y ?? 0) + dy } : n));
  return { ...updateBackdrop(state, b.id, () => ({ ...b, x: b.x + dx, y: b.y + dy })), nodes };
};

const resizeBackdrop: Branch = (state, action) => {
  if (!finite(action.w) || !finite(action.h)) return state;
  const w = Math.max(BACKDROP_MIN_W, action.w);
  const h = Math.max(BACKDROP_MIN_H, action.h);
  return updateBackdrop(state, action.id, (b) => (b.w === w && b.h === h ? b : { ...b, w, h }));
};

const renameBackdrop: Branch = (state, action) => {
  const name = (text(action.name) ?? '').trim();
  if (name === '') return state;
  return updateBackdrop(state, action.id, (b) => (b.name === name ? b : { ...b, name }));
};

const cycleBackdropColor: Branch = (state, action) => updateBackdrop(state, action.id, (b) => ({ ...b, color: (b.color + 1) % BACKDROP_COLORS.length }));

const deleteBackdrop: Branch = (state, action) => {
  const backdrops = state.backdrops.filter((b) => b.id !== action.id);
  return backdrops.length === state.backdrops.length ? state : { ...state, backdrops };
};

const FINISH_LAYER = /^art_(?:b|p|g)(\d+)|^art_m_art_b(\d+)/;

const selectNodes: Branch = (state, action) => {
  const ids = stringList(action.ids);
  const selection = action.additive === true ? [...state.selection, ...ids.filter((id) => !state.selection.includes(id))] : ids;
  let s: AppState = selection.length === state.selection.length && selection.every((id, i) => id === state.selection[i]) ? state : { ...state, selection };
  for (const id of ids) {
    const m = FINISH_LAYER.exec(id);
    if (m) {
      const blend = `art_b${m[1] ?? m[2]}`;
      if (s.artActive !== blend) s = { ...s, artActive: blend };
    }
  }
  return s;
};

const RECENT_MAX = 40;

const noteRecentNode: Branch = (state, action) => {
  const type = text(action.nodeType);
  if (type === null || state.recentNodes[0] === type) return state;
  return { ...state, recentNodes: [type, ...state.recentNodes.filter((t) => t !== type)].slice(0, RECENT_MAX) };
};

export const GRAPH_BRANCHES: Readonly<Record<string, Branch>> = {
  add_node: addNode,
  delete_nodes: deleteNodes,
  connect,
  disconnect,
  move_node: moveNode,
  move_nodes: moveNodes,
  duplicate_nodes: duplicateNodes,
  reset_node: resetNode,
  rename_node: renameNode,
  request_rename: requestRename,
  set_enabled: setEnabled,
  set_node_tint: setNodeTint,
  set_node_note: setNodeNote,
  node_outside: nodeOutside,
  splice_node_into_wire: spliceNode,
  extract_node: extractNode,
  arrange_nodes: arrangeNodes,
  group_selection: groupSelection,
  ungroup_node: ungroupNode,
  open_group: openGroup,
  open_group_dialog: (state, action) => (state.groupDialogOpen === (action.open === true) ? state : { ...state, groupDialogOpen: action.open === true }),
  add_backdrop: addBackdrop,
  move_backdrop: moveBackdrop,
  resize_backdrop: resizeBackdrop,
  rename_backdrop: renameBackdrop,
  cycle_backdrop_color: cycleBackdropColor,
  delete_backdrop: deleteBackdrop,
  select_nodes: selectNodes,
  clear_selection: (state) => (state.selection.length === 0 ? state : { ...state, selection: [] }),
  note_recent_node: noteRecentNode,
};
