// The Finish family's warp, dodge and copy actions: a placed layer's picture warp (added first in
// its effects, removed, switched between a grid and shapes, its tool opened on it), arming dodge
// and burn on a fitting layer or a new one, and a layer made from a copy of a picture.
import type { GraphNode } from '../../graph/model';
import { text, withEdited, type Branch } from '../helpers';
import type { AppState } from '../state';
import { replaceLayer, stillExpected } from './contentActions';
import {
  cornersOf,
  findLayer,
  finishGroup,
  FINISH_IN,
  FINISH_OUT,
  innerOf,
  isBox,
  isPlacedKind,
  largestLayerNumber,
  membersOf,
  newBlend,
  newContent,
  newPictureWarp,
  PICTURE_WARP_KIND,
  placement,
  readStack,
  withFinishGroupDoc,
  withInner,
  WARP_TOOLS,
  writeStack,
  type Found,
} from './stack';

const toolOf = (warp: GraphNode) => (warp.textParams?.kind === 'shapes' ? 'shapewarp' : 'gridwarp');

function locate(state: AppState, id: unknown): Found | null {
  const art = finishGroup(state.nodes);
  const key = text(id);
  return art && key !== null ? findLayer(readStack(innerOf(art), FINISH_IN), key) : null;
}

/** Drops a removed node from the Finish group's inside (and its layer groups'). */
function strip(state: AppState, id: string): AppState {
  const art = finishGroup(state.nodes)!;
  const clean = (g: GraphNode): GraphNode => ({
    ...g,
    groupNodes: (g.groupNodes ?? []).filter((n) => n.id !== id).map((n) => (n.groupNodes ? clean(n) : n)),
    groupWires: (g.groupWires ?? []).filter((w) => w.from !== id && w.to !== id),
  });
  return { ...state, nodes: state.nodes.map((n) => (n === art ? clean(art) : n)) };
}

const artLayerWarp: Branch = (state, action, ctx) => {
  const found = locate(state, action.id);
  if (!found || !isPlacedKind(found.layer.content.artKind)) return state;
  const { layer } = found;
  const current = layer.fx.find((f) => f.artKind === PICTURE_WARP_KIND);
  if (action.on === false) {
    if (!current) return state;
    let s = strip(replaceLayer(state, found, { ...layer, fx: layer.fx.filter((f) => f !== current) }), current.id);
    if (WARP_TOOLS.has(s.tool) && s.warpTarget === current.id) s = { ...s, tool: 'none', warpTarget: null };
    return s;
  }
  const warp = current ?? newPictureWarp(layer.content);
  const s = current ? state : replaceLayer(state, found, { ...layer, fx: [warp, ...layer.fx] });
  return action.edit === true ? editing(s, warp, ctx) : s;
};

/** The warp tool up on a warp node, remembering the warp so that Escape puts it back. */
function editing(state: AppState, warp: GraphNode, ctx: Parameters<Branch>[2]): AppState {
  if (state.tool === toolOf(warp) && state.warpTarget === warp.id) return state;
  const s = ctx.reduce(state, { type: 'set_tool', tool: toolOf(warp), target: warp.id });
  return s.tool === toolOf(warp) && s.warpTarget === warp.id ? s : { ...s, tool: toolOf(warp), warpTarget: warp.id };
}

/** The warp node an action names: by its own id, or the picture warp of the layer named. */
export function warpNode(state: AppState, id: unknown): { found: Found; warp: GraphNode } | null {
  const art = finishGroup(state.nodes);
  const key = text(id);
  if (!art || key === null) return null;
  const layers = readStack(innerOf(art), FINISH_IN);
  const all: Found[] = layers.flatMap((l, i) => [{ layer: l, index: i } as Found, ...membersOf(l.content).map((m, k) => ({ layer: m, group: l, index: k }))]);
  for (const found of all) {
    const warp = found.layer.fx.find((f) => f.id === key) ?? (found.layer.blend.id === key || found.layer.content.id === key ? found.layer.fx.find((f) => f.artKind === PICTURE_WARP_KIND) : undefined) ?? (found.layer.content.id === key && found.layer.content.type === 'tervix.layer_warp' ? found.layer.content : undefined);
    if (warp && warp.type === 'tervix.layer_warp') return { found, warp };
  }
  return null;
}

const artWarpKind: Branch = (state, action) => {
  const kind = action.kind === 'shapes' ? 'shapes' : action.kind === 'grid' ? 'grid' : null;
  const at = warpNode(state, action.id);
  if (!at || kind === null || (at.warp.textParams?.kind ?? 'grid') === kind) return state;
  const next: GraphNode = { ...at.warp, textParams: { ...at.warp.textParams, kind } };
  const layer = at.found.layer;
  const replaced = layer.content.id === at.warp.id ? { ...layer, content: next } : { ...layer, fx: layer.fx.map((f) => (f.id === at.warp.id ? next : f)) };
  let s = replaceLayer(state, at.found, replaced);
  if (WARP_TOOLS.has(s.tool) && s.warpTarget === at.warp.id) s = { ...s, tool: toolOf(next) };
  return s;
};

const artWarpEdit: Branch = (state, action, ctx) => {
  const at = warpNode(state, action.id);
  if (!at) return state;
  if (action.on === true) return editing(state, at.warp, ctx);
  return WARP_TOOLS.has(state.tool) && state.warpTarget === at.warp.id ? { ...state, tool: 'none', warpTarget: null } : state;
};

/** Dodge and burn: the active layer when it is a Paint layer in "soft_light", else a new Dodge &
 * Burn layer; the tool and the dodge mode become the tool asked for. */
const artArmDodge: Branch = (state, action, ctx) => {
  const tool = text(action.tool);
  if (tool !== 'dodge' && tool !== 'burn') return state;
  const active = state.artActive === null ? null : locate(state, state.artActive);
  const fits = active !== null && active.layer.content.type === 'tervix.paint' && active.layer.blend.textParams?.mode === 'soft_light';
  const s = fits ? state : ctx.reduce(state, { type: 'art_add_layer', kind: 'dodgeburn' });
  return { ...s, tool, dodgeMode: tool };
};

/** A layer made from a copy of a picture (the back end wrote it to `path`), placed in its box
 * with the scene as anchor, right above the layer `above` (on top without one). */
const artLayerViaCopy: Branch = (state, action) => {
  const path = text(action.path);
  if (path === null || path === '' || !isBox(action.box) || !stillExpected(state, action.expected)) return state;
  const made = withFinishGroupDoc(state.nodes, state.wires);
  if (!made) return state;
  const doc = innerOf(made.art);
  const layers = readStack(doc, FINISH_IN);
  const k = largestLayerNumber(made.nodes) + 1;
  const name = (text(action.name) ?? '').trim() || 'Picture copy';
  const base = newContent('image', k);
  const content: GraphNode = { ...base, name, textParams: { ...base.textParams, path, layer: '', origin: 'copy' } };
  const blend0 = newBlend('image', k, name);
  const aspect = typeof action.aspect === 'number' && Number.isFinite(action.aspect) ? action.aspect : undefined;
  const blend: GraphNode = { ...blend0, params: { ...blend0.params, ...placement(action.box, cornersOf(action.box), aspect) }, textParams: { ...blend0.textParams, anchor: 'scene' } };
  const above = text(action.above);
  const at = above === null ? -1 : layers.findIndex((l) => l.blend.id === above || l.content.id === above);
  const next = at < 0 ? [...layers, { content, blend, fx: [] }] : [...layers.slice(0, at + 1), { content, blend, fx: [] }, ...layers.slice(at + 1)];
  const group = withInner(made.art, writeStack(doc, next, FINISH_IN, FINISH_OUT));
  const out: AppState = { ...state, nodes: made.nodes.map((n) => (n === made.art ? group : n)), wires: made.wires, artActive: blend.id, artSelected: [blend.id] };
  return withEdited(out, state.activeImage);
};

export const FINISH_WARP_BRANCHES: Readonly<Record<string, Branch>> = {
  art_layer_warp: artLayerWarp,
  art_warp_kind: artWarpKind,
  art_warp_edit: artWarpEdit,
  art_arm_dodge: artArmDodge,
  art_layer_via_copy: artLayerViaCopy,
};
