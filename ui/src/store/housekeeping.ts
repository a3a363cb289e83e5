// What the pipeline does after the reducer proper: clearing every field that pointed at a node
// that vanished, and the tool and picker housekeeping (warp targets, depth picks, the Depth Map
// that depth work needs, one picker armed at a time, picker epochs and disarm counts).
import { ensureDepthFor, usesDepth } from '../graph/depth';
import { allNodeIds, allNodes, findNodeDeep, vanishedIds, type GraphNode } from '../graph/model';
import { isRecord } from './helpers';
import { PICKER_HOVERS, PICKERS, pickerArmed, type Action, type AppState } from './state';

/** Actions that put another graph in place of the live one. */
export const GRAPH_SWITCHING: ReadonlySet<string> = new Set([
  'select_image',
  'load_images',
  'begin_session_load',
  'replace_graph',
  'switch_take',
  'new_take',
  'delete_take',
  'restore_takes',
  'apply_preset',
  'reset_image_edits',
  'undo',
  'redo',
  'close_quad_edit',
]);

/** Actions after which the warp tools give up their target. */
const WARP_RESETTING: ReadonlySet<string> = new Set(['replace_graph', 'switch_take', 'new_take', 'delete_take', 'restore_takes', 'paste_edits', 'apply_preset']);

/** Actions that may switch on depth work in a depth-reading node. */
const DEPTH_SWITCHING: ReadonlySet<string> = new Set([
  'set_param',
  'art_unbake_warp',
  'apply_section_look',
  'set_params',
  'set_text_param',
  'set_enabled',
  'set_category',
  'add_region',
  'set_regions',
  'set_region_off',
]);

const WARP_TOOLS = new Set(['gridwarp', 'shapewarp']);
const LAYER_TOOLS = new Set(['brush', 'select', 'polish', 'smart']);

/** The node id a picker, view or record points at. */
function pointsAt(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (isRecord(value)) {
    if (typeof value.id === 'string') return value.id;
    if (typeof value.nodeId === 'string') return value.nodeId;
  }
  return null;
}

const goneRef = (value: unknown, gone: ReadonlySet<string>) => {
  const id = pointsAt(value);
  return id !== null && gone.has(id);
};

const layerExists = (ids: ReadonlySet<string>, layer: string) => ids.has(layer) || ids.has(`${layer}_adj`);

/** Every field that pointed at a node that vanished from the graph, cleared. */
export function clearDangling(before: AppState, after: AppState): AppState {
  const gone = vanishedIds(before.nodes, after.nodes);
  if (gone.size === 0) return after;
  const now = allNodeIds(after.nodes);
  const s: AppState = { ...after };
  if (s.activeLayer !== null && !layerExists(now, s.activeLayer)) {
    s.activeLayer = null;
    s.maskView = null;
    s.depthView = false;
    if (LAYER_TOOLS.has(s.tool)) s.tool = 'none';
  }
  if (goneRef(s.maskView, gone)) s.maskView = null;
  if (s.probeNode !== null && gone.has(s.probeNode)) s.probeNode = null;
  if (s.influenceView !== null && gone.has(s.influenceView.id)) s.influenceView = null;
  if (s.csetMaskView !== null && gone.has(`cset${s.csetMaskView}_mask`)) s.csetMaskView = null;
  if (s.csetDropper !== null && gone.has(`cset${s.csetDropper}_mask`)) s.csetDropper = null;
  if (goneRef(s.curvePick, gone)) {
    s.curvePick = null;
    s.curveHoverX = null;
  }
  if (goneRef(s.toneEqPick, gone)) {
    s.toneEqPick = null;
    s.toneEqHoverX = null;
  }
  if (goneRef(s.wbPick, gone)) s.wbPick = null;
  if (goneRef(s.recolorPick, gone)) {
    s.recolorPick = null;
    s.recolorHoverX = null;
  }
  if (goneRef(s.recolorPairPick, gone)) s.recolorPairPick = null;
  if (goneRef(s.recolorMatch, gone)) s.recolorMatch = null;
  if (goneRef(s.consolePick, gone)) {
    s.consolePick = null;
    s.consolePickBand = null;
  }
  if (s.pickNode !== null && gone.has(s.pickNode)) {
    s.pickNode = null;
    if (s.tool === 'pick') s.tool = 'none';
  }
  if (goneRef(s.toolRevert, gone)) {
    if (s.toolRevert?.tool === undefined || s.tool === s.toolRevert.tool) s.tool = 'none';
    s.toolRevert = null;
  }
  return s;
}

function anyEnabled(nodes: readonly GraphNode[], type: string): boolean {
  return allNodes(nodes).some((n) => n.type === type && n.enabled !== false);
}

/** Whether a node (inside groups too) is there, of the type, and switched on. */
function enabledOfType(nodes: readonly GraphNode[], id: string, type: string): boolean {
  const n = findNodeDeep(nodes, id);
  return !!n && n.type === type && n.enabled !== false;
}

/** Top-level nodes that do depth work now and did not before the action. */
function newlyUsingDepth(before: AppState, after: AppState): GraphNode[] {
  const old = new Map(before.nodes.map((n) => [n.id, n]));
  return after.nodes.filter((n) => {
    if (!usesDepth(n)) return false;
    const was = old.get(n.id);
    return was === undefined || !usesDepth(was);
  });
}

/** The tool and picker housekeeping after an action. */
export function housekeeping(before: AppState, after: AppState, action: Action): AppState {
  let s = after;
  const toolChanged = before.tool !== s.tool;
  if (s.selectionSplitClosed && ((toolChanged && s.tool === 'select') || before.activeLayer !== s.activeLayer)) s = { ...s, selectionSplitClosed: false };
  if ((action.type === 'set_tool' || action.type === 'cancel_tool') && toolChanged && s.gesture !== null) {
    const { gestureOwner: _o, cropTurnFrom: _c, ...rest } = s;
    s = { ...rest, gesture: null, gesturePushed: false };
  }
  if (WARP_TOOLS.has(s.tool) && s.warpTarget !== null) {
    const target = findNodeDeep(s.nodes, s.warpTarget);
    if (!target || target.enabled === false || WARP_RESETTING.has(action.type)) s = { ...s, tool: 'none', warpTarget: null };
  }
  if (s.keyLightPick && !anyEnabled(s.nodes, 'tervix.key_light')) s = { ...s, keyLightPick: false };
  if (s.dofPick && !anyEnabled(s.nodes, 'tervix.dof')) s = { ...s, dofPick: false };
  if (s.chartPlace !== null && !allNodes(s.nodes).some((n) => n.type === 'tervix.color_checker')) s = { ...s, chartPlace: null };
  if (DEPTH_SWITCHING.has(action.type) && s.nodes !== before.nodes) {
    const readers = newlyUsingDepth(before, s);
    if (readers.length > 0) {
      const doc = ensureDepthFor({ nodes: s.nodes, wires: s.wires }, readers, s.prefs);
      if (doc.nodes !== s.nodes || doc.wires !== s.wires) s = { ...s, nodes: doc.nodes, wires: doc.wires };
    }
  }
  // The hue pick and the separation stand down when the node they act on is gone or off.
  if ((s.bwPick || s.bwSeparate !== null) && !enabledOfType(s.nodes, s.bwNode, 'tervix.black_white')) s = { ...s, bwPick: false, bwSeparate: null };
  s = onePickerArmed(before, s);
  return pickerBookkeeping(before, s, action);
}

/** Arming a picker or a tool disarms every other picker. */
function onePickerArmed(before: AppState, after: AppState): AppState {
  const newly = PICKERS.filter(([key]) => pickerArmed(after, key) && after[key] !== before[key]).map(([key]) => key);
  const toolArmed = after.tool !== before.tool && after.tool !== 'none';
  if (newly.length === 0 && !toolArmed) return after;
  let s = after;
  for (const [key, off] of PICKERS) {
    if (newly.includes(key) || !pickerArmed(s, key)) continue;
    s = { ...s, [key]: off };
  }
  return s;
}

/** Raises the picker epoch (clearing hovers) after a graph switch or a node removal, and counts
 * every picker that went from armed to off. */
function pickerBookkeeping(before: AppState, after: AppState, action: Action): AppState {
  let s = after;
  const removed = vanishedIds(before.nodes, s.nodes).size > 0;
  if (GRAPH_SWITCHING.has(action.type) || removed) {
    s = { ...s, pickerEpoch: (s.pickerEpoch ?? 0) + 1 };
    for (const key of PICKER_HOVERS) if (s[key] !== null) s = { ...s, [key]: null };
  }
  let disarms: Record<string, number> | null = null;
  for (const [key] of PICKERS) {
    if (pickerArmed(before, key) && !pickerArmed(s, key)) {
      disarms ??= { ...(s.pickerDisarms ?? {}) };
      disarms[key] = (disarms[key] ?? 0) + 1;
    }
  }
  return disarms === null ? s : { ...s, pickerDisarms: disarms };
}
