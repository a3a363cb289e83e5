// The Finish family's store actions: adding a layer (creating the Finish group before the Output
// the first time), grouping a contiguous run of layers into a layer group, and the layer list's
// actions of layerActions.ts;
// and the installation of the Finish slots (mask surfacing) and the layer-mask rule.
import { installLayerMaskRule } from '../../backend/wrappers/previewArgs';
import { newNode } from '../../graph/edit';
import type { GraphNode, GraphWire } from '../../graph/model';
import { text, type Branch } from '../helpers';
import { installPipelineSlots } from '../slots';
import type { AppState } from '../state';
import { FINISH_LAYER_BRANCHES } from './layerActions';
import { FINISH_CONTENT_BRANCHES, IMAGE_LAYER_BRANCHES } from './contentActions';
import { FINISH_GROUP_BRANCHES, maskIntoGroup, tickNotice } from './groupActions';
import { FINISH_WARP_BRANCHES } from './warpActions';
import { FINISH_BAKE_BRANCHES } from './bakeActions';
import { FINISH_FLIP_BRANCHES } from './flipActions';
import { FINISH_SELECTION_BRANCHES } from './selectionActions';
import { finishSurfaceSlot } from './surface';
import {
  canvasId,
  finishGroup,
  FINISH_IN,
  FINISH_OUT,
  innerOf,
  isLayerGroup,
  largestLayerNumber,
  LAYER_KINDS,
  maskOf,
  newBlend,
  newContent,
  withFinishGroupDoc,
  readStack,
  withInner,
  writeMembers,
  writeStack,
  type Layer,
} from './stack';

const replaceTop = (nodes: readonly GraphNode[], group: GraphNode): GraphNode[] => nodes.map((n) => (n.id === group.id ? group : n));

const artAddLayer: Branch = (state, action) => {
  const kind = text(action.kind) ?? 'paint';
  const known = LAYER_KINDS[kind] ? kind : 'paint';
  const made = withFinishGroupDoc(state.nodes, state.wires);
  if (!made) return state;
  const { nodes, wires, art } = made;
  const doc = innerOf(art);
  const k = largestLayerNumber(nodes) + 1;
  const layer: Layer = { content: newContent(known, k), blend: newBlend(known, k, `${LAYER_KINDS[known].label} ${k}`), fx: [] };
  const group = withInner(art, writeStack(doc, [...readStack(doc, FINISH_IN), layer], FINISH_IN, FINISH_OUT));
  return { ...state, nodes: replaceTop(nodes, group), wires, artActive: layer.blend.id, artSelected: [layer.blend.id], maskView: null, depthView: false };
};

const artGroupLayers: Branch = (state, action, ctx) => {
  const art = finishGroup(state.nodes);
  const ids = Array.isArray(action.ids) ? action.ids.filter((x): x is string => typeof x === 'string') : [];
  if (!art || ids.length === 0) return state;
  const doc = innerOf(art);
  const layers = readStack(doc, FINISH_IN);
  const at = [...new Set(ids.map((id) => layers.findIndex((l) => l.blend.id === id || l.content.id === id)))].sort((a, b) => a - b);
  if (at.some((i) => i < 0) || at[at.length - 1] - at[0] + 1 !== at.length) return state;
  const run = at.map((i) => layers[i]);
  if (run.some((l) => isLayerGroup(l.content))) return state;
  // A member's mask keeps reaching it, routed through the new layer group.
  const masks = run.map((l) => maskOf(state, l.blend.id));
  const k = largestLayerNumber(state.nodes) + 1;
  const groupId = `art_g${k}`;
  const members: Layer[] = run.map((l, n) => ({ ...l, blend: { ...l.blend, id: `${groupId}_m${n + 1}`, params: { ...l.blend.params, clip: 0 } } }));
  const canvas = newNode('tervix.paint', canvasId(groupId), { name: 'Canvas', x: 24, y: 96, strokes: [] });
  const first = run[0];
  const shell = newNode('tervix.group', groupId, { name: `Group ${k}`, cat: 'color', isGroup: true, x: first.content.x ?? 24, y: first.content.y ?? 340, groupNodes: [canvas, ...members.flatMap((m) => [m.content, ...m.fx, m.blend])], groupWires: [], groupBoundary: [] });
  const content = writeMembers(shell, members);
  const blend = newBlend('paint', k, `Group ${k}`);
  const ticked = run.filter((l) => doc.nodes.some((n) => n.id === `art_x_${l.blend.id}`));
  const drop = new Set(run.flatMap((l) => [`art_x_${l.blend.id}`, `art_xm_${l.blend.id}`]));
  const next: Layer[] = [...layers.slice(0, at[0]), { blend, content, fx: [] }, ...layers.slice(at[at.length - 1] + 1)];
  const group = withInner(art, writeStack(doc, next, FINISH_IN, FINISH_OUT, { drop }));
  let out: AppState = { ...state, nodes: replaceTop(state.nodes, group), artActive: blend.id, artSelected: [blend.id] };
  run.forEach((l, n) => {
    const mask = masks[n];
    if (mask !== null) out = maskIntoGroup(out, mask, l.blend.id, groupId, members[n].blend.id);
  });
  return tickNotice(out, ticked.map((l) => l.blend.name ?? l.blend.id), ctx);
};

export const FINISH_BRANCHES: Readonly<Record<string, Branch>> = {
  ...FINISH_LAYER_BRANCHES,
  ...FINISH_CONTENT_BRANCHES,
  ...IMAGE_LAYER_BRANCHES,
  ...FINISH_GROUP_BRANCHES,
  ...FINISH_WARP_BRANCHES,
  ...FINISH_BAKE_BRANCHES,
  ...FINISH_FLIP_BRANCHES,
  ...FINISH_SELECTION_BRANCHES,
  art_add_layer: artAddLayer,
  art_group_layers: artGroupLayers,
};

/** The mask the mask view shows: the active Finish layer's mask in the Finish tab, else the
 * active adjustment layer's mask. */
function layerMaskRule(state: Record<string, unknown>): string | null {
  const nodes = Array.isArray(state.nodes) ? (state.nodes as GraphNode[]) : [];
  const wires = Array.isArray(state.wires) ? (state.wires as GraphWire[]) : [];
  if (state.panelTab === 'layers' && typeof state.artActive === 'string') return maskOf({ nodes, wires }, state.artActive);
  const match = typeof state.activeLayer === 'string' ? /^(layer_\d+)/.exec(state.activeLayer) : null;
  return match ? `${match[1]}_mask` : null;
}

/** Installs the Finish slots of the dispatch pipeline and the layer-mask rule of the previews. */
export function installFinish(): () => void {
  const undo = installPipelineSlots({ finishSurface: finishSurfaceSlot });
  installLayerMaskRule(layerMaskRule);
  return () => {
    undo();
    installLayerMaskRule(null);
  };
}
