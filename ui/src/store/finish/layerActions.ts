// The Finish layer list's actions: selecting, setting, removing, moving and clipping layers,
// adding and removing their masks, and their export ticks. Each reads the stack from the Finish
// group, changes the layer list and writes it back with the stack wiring; masks may stand inside
// the group (as the store holds them) or lifted to the top level (during a reduction).
import { newNode, removeNodes, type Doc } from '../../graph/edit';
import { seatOf, updateNode, type GraphNode, type GraphWire } from '../../graph/model';
import { finite, stringList, text, type Branch } from '../helpers';
import type { AppState } from '../state';
import { findLayer, finishGroup, FINISH_ID, FINISH_IN, FINISH_OUT, innerOf, isAdjustmentKind, isLayerGroup, maskOf, MERGE, newMask, pictureEnd, readStack, withInner, writeStack, type Layer } from './stack';
import { withGroupInputs } from './surface';

const MASK_TOOLS: ReadonlySet<string> = new Set(['brush', 'select', 'smart', 'object', 'fill']);

interface Stack {
  art: GraphNode;
  layers: Layer[];
}

function stackOf(state: AppState): Stack | null {
  const art = finishGroup(state.nodes);
  return art ? { art, layers: readStack(innerOf(art), FINISH_IN) } : null;
}

/** The state with the stack written back from a new layer list (and inner nodes dropped). */
function written(state: AppState, s: Stack, layers: readonly Layer[], drop: ReadonlySet<string> = new Set()): AppState {
  const group = withInner(s.art, writeStack(innerOf(s.art), layers, FINISH_IN, FINISH_OUT, { drop }));
  return group === s.art ? state : { ...state, nodes: state.nodes.map((n) => (n === s.art ? group : n)) };
}

const layerIndex = (s: Stack, id: string) => s.layers.findIndex((l) => l.blend.id === id || l.content.id === id);

const selectArtLayer: Branch = (state, action) => {
  const id = text(action.id);
  const s = stackOf(state);
  if (id === null || !s || !findLayer(s.layers, id)) return state;
  const blend = findLayer(s.layers, id)!.layer.blend.id;
  return state.artActive === blend && state.artSelected.length === 1 && state.artSelected[0] === blend ? state : { ...state, artActive: blend, artSelected: [blend] };
};

const selectArtLayers: Branch = (state, action) => {
  const s = stackOf(state);
  if (!s) return state;
  const ids = stringList(action.ids).map((id) => findLayer(s.layers, id)?.layer.blend.id).filter((id): id is string => id !== undefined);
  if (ids.length === 0) return state;
  return { ...state, artSelected: ids, artActive: ids[ids.length - 1] };
};

const OPACITY_MAX = 100;

const artLayerSet: Branch = (state, action) => {
  const id = text(action.id);
  const s = stackOf(state);
  const at = s && id !== null ? layerIndex(s, id) : -1;
  if (!s || at < 0) return state;
  const l = s.layers[at];
  let blend = l.blend;
  let content = l.content;
  const name = text(action.name)?.trim();
  if (name) {
    blend = { ...blend, name };
    if (content.type === 'tervix.paint') content = { ...content, name: `${name} Paint` };
  }
  if (typeof action.enabled === 'boolean') blend = { ...blend, enabled: action.enabled };
  if (finite(action.opacity)) blend = { ...blend, params: { ...blend.params, opacity: Math.min(OPACITY_MAX, Math.max(0, action.opacity)) } };
  const mode = text(action.mode);
  if (mode) blend = { ...blend, textParams: { ...blend.textParams, mode } };
  if (blend === l.blend && content === l.content) return state;
  const layers = s.layers.map((x, i) => (i === at ? { ...x, blend, content } : x));
  let next = written(state, s, layers);
  if (name) {
    const group = finishGroup(next.nodes)!;
    const taps: Record<string, string> = { [`art_x_${blend.id}`]: `${name} Export Layer`, [`art_xm_${blend.id}`]: `${name} Mask Export Layer` };
    const inner = (group.groupNodes ?? []).map((n) => (taps[n.id] ? { ...n, name: taps[n.id] } : n));
    next = { ...next, nodes: next.nodes.map((n) => (n === group ? { ...group, groupNodes: inner } : n)) };
  }
  return next;
};

/** The graph without a mask node, lifted or not, and the records and wires that name it. */
export function withoutMask(state: AppState, maskId: string): AppState {
  const art = finishGroup(state.nodes)!;
  const top = state.nodes.some((n) => n.id === maskId);
  const inner = innerOf(art);
  const group: GraphNode = {
    ...art,
    groupNodes: inner.nodes.filter((n) => n.id !== maskId),
    groupWires: inner.wires.filter((w) => w.from !== maskId && w.to !== maskId),
    groupBoundary: (art.groupBoundary ?? []).filter((b) => b.to !== maskId && b.source !== maskId),
  };
  const nodes = (top ? state.nodes.filter((n) => n.id !== maskId) : state.nodes).map((n) => (n === art ? group : n));
  const wires = top ? state.wires.filter((w) => w.from !== maskId && w.to !== maskId) : state.wires;
  const g = withGroupInputs({ nodes, wires }, group);
  return { ...state, nodes: g.nodes as GraphNode[], wires: g.wires as GraphWire[] };
}

const artRemoveLayer: Branch = (state, action) => {
  const id = text(action.id);
  const s = stackOf(state);
  const at = s && id !== null ? layerIndex(s, id) : -1;
  if (!s || at < 0) return state;
  const l = s.layers[at];
  const mask = maskOf(state, l.blend.id);
  const gone = new Set([l.content.id, l.blend.id, ...l.fx.map((f) => f.id), `art_x_${l.blend.id}`, `art_xm_${l.blend.id}`]);
  let next = written(state, s, s.layers.filter((_, i) => i !== at), gone);
  if (mask !== null) {
    next = withoutMask(next, mask);
    const inpaints = next.nodes.filter((n) => n.type === 'tervix.inpaint' && n.textParams?.source === mask).map((n) => n.id);
    const holes = next.wires.filter((w) => inpaints.includes(w.to) && seatOf(w) === 'mask' && w.from.startsWith('inpaint_m_')).map((w) => w.from);
    const doc: Doc = removeNodes(next, new Set([...inpaints, ...holes]), true);
    next = { ...next, nodes: doc.nodes as GraphNode[], wires: doc.wires as GraphWire[] };
  }
  if (next.artActive === l.blend.id) next = { ...next, artActive: null };
  if (next.artSelected.includes(l.blend.id)) next = { ...next, artSelected: next.artSelected.filter((x) => x !== l.blend.id) };
  return next;
};

const artMoveLayer: Branch = (state, action) => {
  const id = text(action.id);
  const s = stackOf(state);
  const at = s && id !== null ? layerIndex(s, id) : -1;
  const to = finite(action.delta) ? at + Math.sign(action.delta) : at;
  if (!s || at < 0 || to === at || to < 0 || to >= s.layers.length) return state;
  const layers = [...s.layers];
  [layers[at], layers[to]] = [layers[to], layers[at]];
  return written(state, s, layers);
};

const artClipLayer: Branch = (state, action) => {
  const id = text(action.id);
  const s = stackOf(state);
  const at = s && id !== null ? layerIndex(s, id) : -1;
  if (!s || at < 0) return state;
  const clip = action.clip === true ? 1 : 0;
  if (clip === 1 && at === 0) return state;
  const l = s.layers[at];
  if ((l.blend.params?.clip ?? 0) === clip) return state;
  return written(state, s, s.layers.map((x, i) => (i === at ? { ...x, blend: { ...x.blend, params: { ...x.blend.params, clip } } } : x)));
};

/** The picture entering the Finish group (its main seat's source). */
const groupSource = (state: AppState): GraphWire | undefined => state.wires.find((w) => w.to === FINISH_ID && seatOf(w) === 'in');

const artAddMask: Branch = (state, action) => {
  const id = text(action.id);
  const s = stackOf(state);
  const found = s && id !== null ? findLayer(s.layers, id) : null;
  const source = groupSource(state);
  if (!s || !found || found.group || !source || isLayerGroup(found.layer.content)) return state;
  const { layer } = found;
  if (layer.blend.type === MERGE || maskOf(state, layer.blend.id) !== null) return state;
  const mask = { ...newMask(text(action.kind) ?? undefined, layer.blend.id, layer.content.artKind), x: layer.blend.x ?? 24, y: (layer.blend.y ?? 0) + 120 };
  const inner = innerOf(s.art);
  const record: GraphWire = { from: '', to: mask.id, toPort: 'in', kind: 'image', groupPort: 'in2', source: source.from };
  if (source.fromPort !== undefined) record.sourcePort = source.fromPort;
  const group: GraphNode = {
    ...s.art,
    groupNodes: [...inner.nodes, mask],
    groupWires: [...inner.wires, { from: mask.id, to: layer.blend.id, toPort: 'mask', kind: 'mask' }],
    groupBoundary: [...(s.art.groupBoundary ?? []), record],
  };
  const g = withGroupInputs({ nodes: state.nodes.map((n) => (n === s.art ? group : n)), wires: state.wires }, group);
  let next: AppState = { ...state, nodes: g.nodes as GraphNode[], wires: g.wires as GraphWire[] };
  if (action.edit === true) {
    const kind = text(action.kind);
    next = { ...next, tool: kind === 'smart' || kind === 'object' ? kind : layer.content.type === 'tervix.inpaint' ? 'fill' : 'brush' };
  }
  return next;
};

const artRemoveMask: Branch = (state, action) => {
  const id = text(action.id);
  const s = stackOf(state);
  const found = s && id !== null ? findLayer(s.layers, id) : null;
  const mask = found ? maskOf(state, found.layer.blend.id) : null;
  if (!found || mask === null) return state;
  const next = withoutMask(state, mask);
  return MASK_TOOLS.has(next.tool) ? { ...next, tool: 'none' } : next;
};

const TAP_X = 624;
const TAP_Y = 96;
const MASK_TAP_Y = 156;

function setTap(state: AppState, id: unknown, on: boolean, mask: boolean): AppState {
  const layerId = text(id);
  const s = stackOf(state);
  const at = s && layerId !== null ? layerIndex(s, layerId) : -1;
  if (!s || at < 0) return state;
  const l = s.layers[at];
  const tapId = `${mask ? 'art_xm_' : 'art_x_'}${l.blend.id}`;
  const inner = innerOf(s.art);
  const present = inner.nodes.some((n) => n.id === tapId);
  if (on === present) return state;
  let doc: Doc;
  if (!on) doc = { nodes: inner.nodes.filter((n) => n.id !== tapId), wires: inner.wires.filter((w) => w.to !== tapId && w.from !== tapId) };
  else {
    if (!mask && isAdjustmentKind(l.content.artKind)) return state;
    const maskId = mask ? maskOf(state, l.blend.id) : null;
    if (mask && maskId === null) return state;
    const name = l.blend.name ?? l.blend.id;
    const tap = newNode('tervix.export_layer', tapId, { name: `${name} ${mask ? 'Mask Export Layer' : 'Export Layer'}`, x: TAP_X, y: mask ? MASK_TAP_Y : TAP_Y });
    tap.textParams = { ...tap.textParams, source: `${mask ? 'finishmask' : 'finish'}:${l.blend.id}`, ...(mask ? { part: 'alpha' } : {}) };
    // The picture tick is fed by the layer's content; the mask tick by the mask inside the group.
    const wire: GraphWire | null = mask ? (inner.nodes.some((n) => n.id === maskId) ? { from: maskId!, to: tapId, toPort: 'mask', kind: 'mask' } : null) : { from: pictureEnd(l), to: tapId, toPort: 'in', kind: 'image' };
    doc = { nodes: [...inner.nodes, tap], wires: wire ? [...inner.wires, wire] : inner.wires };
  }
  const group = withInner(s.art, doc);
  return { ...state, nodes: updateNode(state.nodes, FINISH_ID, () => group) };
}

export const FINISH_LAYER_BRANCHES: Readonly<Record<string, Branch>> = {
  select_art_layer: selectArtLayer,
  select_art_layers: selectArtLayers,
  art_layer_set: artLayerSet,
  art_remove_layer: artRemoveLayer,
  art_move_layer: artMoveLayer,
  art_clip_layer: artClipLayer,
  art_add_mask: artAddMask,
  art_remove_mask: artRemoveMask,
  art_set_export: (state, action) => setTap(state, action.id, action.on === true, false),
  art_set_mask_export: (state, action) => setTap(state, action.id, action.on === true, true),
};
