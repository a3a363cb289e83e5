// Baking a warp layer into a picture and taking the bake back: the back end renders the warped
// layer to a file; the layer's content becomes that picture, placed in its box, and keeps the
// whole former layer (carrier, content, effects, mask) so that unbaking restores it.
import type { GraphNode, GraphWire } from '../../graph/model';
import { isRecord, text, withEdited, type Branch } from '../helpers';
import type { AppState } from '../state';
import { stillExpected } from './contentActions';
import { withoutMask } from './layerActions';
import {
  cornersOf,
  findLayer,
  finishGroup,
  FINISH_IN,
  FINISH_OUT,
  innerOf,
  isBox,
  LAYER_KINDS,
  LAYER_WARP,
  LIFT,
  LIFTED_BELOW,
  maskOf,
  newBlend,
  placement,
  readStack,
  WARP_TOOLS,
  withInner,
  writeStack,
  type Layer,
} from './stack';
import { withGroupInputs } from './surface';

/** What a baked picture keeps of the layer it was made from. */
export interface Baked {
  blend: GraphNode;
  content: GraphNode;
  fx: GraphNode[];
  mask?: GraphNode;
}

export const readBaked = (v: unknown): Baked | null =>
  isRecord(v) && isRecord(v.blend) && isRecord(v.content) && Array.isArray(v.fx) ? { blend: v.blend as unknown as GraphNode, content: v.content as unknown as GraphNode, fx: v.fx as GraphNode[], ...(isRecord(v.mask) ? { mask: v.mask as unknown as GraphNode } : {}) } : null;

/** A mask as kept: at its place in the group (a lifted mark taken off). */
const unlifted = (m: GraphNode): GraphNode => ((m.x ?? 0) < LIFTED_BELOW ? { ...m, x: (m.x ?? 0) + LIFT } : m);

function written(state: AppState, layers: readonly Layer[]): AppState {
  const art = finishGroup(state.nodes)!;
  const group = withInner(art, writeStack(innerOf(art), layers, FINISH_IN, FINISH_OUT));
  return { ...state, nodes: state.nodes.map((n) => (n === art ? group : n)) };
}

/** The layer an action names in the stack (not a group member), with its index. */
function stackLayer(state: AppState, id: unknown): { layers: Layer[]; at: number } | null {
  const art = finishGroup(state.nodes);
  const key = text(id);
  if (!art || key === null) return null;
  const layers = readStack(innerOf(art), FINISH_IN);
  const found = findLayer(layers, key);
  return found && !found.group ? { layers, at: found.index } : null;
}

const artBakeWarp: Branch = (state, action) => {
  const path = text(action.path);
  const where = stackLayer(state, action.id);
  if (!where || path === null || path === '' || !isBox(action.box) || !stillExpected(state, action.expected)) return state;
  const layer = where.layers[where.at];
  if (layer.content.type !== LAYER_WARP || (layer.content.textParams?.space ?? 'frame') !== 'frame') return state;
  const maskId = maskOf(state, layer.blend.id);
  const maskNode = maskId === null ? undefined : (state.nodes.find((n) => n.id === maskId) ?? innerOf(finishGroup(state.nodes)!).nodes.find((n) => n.id === maskId));
  const bakedFrom: Baked = { blend: layer.blend, content: layer.content, fx: layer.fx, ...(maskNode ? { mask: unlifted(maskNode) } : {}) };
  const name = layer.blend.name ?? 'Image';
  const content: GraphNode = {
    ...layer.content,
    type: 'tervix.file',
    artKind: 'image',
    name,
    params: {},
    textParams: { ...LAYER_KINDS.image.text, path, origin: 'bake' },
    bakedFrom,
  };
  delete content.strokes;
  const fresh = newBlend('image', 0, name);
  const aspect = typeof action.aspect === 'number' && Number.isFinite(action.aspect) ? action.aspect : undefined;
  const kept = Object.fromEntries(Object.entries(layer.blend.params ?? {}).filter(([k]) => !k.startsWith('warp_') && k !== 'place_pad'));
  const blend: GraphNode = {
    ...layer.blend,
    params: { ...kept, ...placement(action.box, cornersOf(action.box), aspect) },
    textParams: { ...layer.blend.textParams, fit: fresh.textParams?.fit ?? 'place', anchor: 'scene' },
  };
  let s = written(state, where.layers.map((l, i) => (i === where.at ? { blend, content, fx: [] } : l)));
  // The effects left the stack with the old layer; drop their nodes where they stood.
  const gone = new Set(layer.fx.map((f) => f.id));
  if (gone.size > 0) {
    const art = finishGroup(s.nodes)!;
    const group = { ...art, groupNodes: (art.groupNodes ?? []).filter((n) => !gone.has(n.id)), groupWires: (art.groupWires ?? []).filter((w) => !gone.has(w.from) && !gone.has(w.to)) };
    s = { ...s, nodes: s.nodes.map((n) => (n === art ? group : n)) };
  }
  if (maskId !== null) s = withoutMask(s, maskId);
  if (WARP_TOOLS.has(s.tool) && s.warpTarget === layer.content.id) s = { ...s, tool: 'none', warpTarget: null };
  return withEdited(s, state.activeImage);
};

const artUnbakeWarp: Branch = (state, action) => {
  const where = stackLayer(state, action.id);
  const layer = where ? where.layers[where.at] : undefined;
  const baked = layer ? readBaked(layer.content.bakedFrom) : null;
  if (!where || !layer || !baked) return state;
  // The current carrier keeps its id, name, switch, opacity, clip and mode.
  const blend: GraphNode = {
    ...baked.blend,
    id: layer.blend.id,
    name: layer.blend.name,
    enabled: layer.blend.enabled,
    params: { ...baked.blend.params, opacity: layer.blend.params?.opacity ?? 100, clip: layer.blend.params?.clip ?? 0 },
    textParams: { ...baked.blend.textParams, mode: layer.blend.textParams?.mode ?? 'normal' },
  };
  const content: GraphNode = { ...baked.content, id: layer.content.id };
  let s = written(state, where.layers.map((l, i) => (i === where.at ? { blend, content, fx: baked.fx } : l)));
  const mask = baked.mask;
  const art = finishGroup(s.nodes)!;
  const taken = (id: string) => s.nodes.some((n) => n.id === id) || (art.groupNodes ?? []).some((n) => n.id === id);
  const source = s.wires.find((w) => w.to === art.id && (w.toPort ?? 'in') === 'in');
  if (mask && !taken(mask.id) && maskOf(s, blend.id) === null && source) {
    const record: GraphWire = { from: '', to: mask.id, toPort: 'in', kind: 'image', groupPort: 'in2', source: source.from };
    if (source.fromPort !== undefined) record.sourcePort = source.fromPort;
    const group: GraphNode = {
      ...art,
      groupNodes: [...(art.groupNodes ?? []), mask],
      groupWires: [...(art.groupWires ?? []), { from: mask.id, to: blend.id, toPort: 'mask', kind: 'mask' }],
      groupBoundary: [...(art.groupBoundary ?? []), record],
    };
    const g = withGroupInputs({ nodes: s.nodes.map((n) => (n === art ? group : n)), wires: s.wires }, group);
    s = { ...s, nodes: g.nodes as GraphNode[], wires: g.wires as GraphWire[] };
  }
  return withEdited(s, state.activeImage);
};

export const FINISH_BAKE_BRANCHES: Readonly<Record<string, Branch>> = {
  art_bake_warp: artBakeWarp,
  art_unbake_warp: artUnbakeWarp,
};
