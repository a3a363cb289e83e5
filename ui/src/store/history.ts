// The undo history: which actions are undoable, how a continuous gesture becomes one step, the
// labels steps carry, and the recorder every undoable change passes.
import { displayName } from '../graph/catalogue';
import { lookById } from '../graph/looks';
import { findNodeDeep, type Backdrop, type GraphNode } from '../graph/model';
import type { Action, AppState, GraphWithBackdrops, HistoryEntry } from './state';
import { STEP_LABELS } from './stepLabels';

/** Newest entries kept; a push beyond it drops the oldest. */
export const HISTORY_DEPTH = 100;

/** Action types whose graph changes become history steps. "ungroup_node" is among them so that an
 * ungroup can be undone like the grouping it reverses. */
export const UNDOABLE: ReadonlySet<string> = new Set(
  (
    'link_match add_gamut_map_after grid_warp_mesh grid_warp_density grid_warp_line grid_warp_reset shape_warp_add shape_warp_remove ' +
    'shape_warp_rename shape_warp_enable shape_warp_set shape_warp_reset art_layer_warp art_warp_kind add_inpaint_for remove_inpaint ' +
    'art_remove_from_selection convert_mask_to_selection convert_mask_to_pixels load_selection_from_mask apply_preset point_matte_at_bake ' +
    'art_add_fill_layer art_add_smart_layer paste_edits art_add_layer art_add_file_layers art_add_image_layer art_layer_via_copy art_bake_warp ' +
    'art_unbake_warp art_image_source art_duplicate_layer art_fill_from_selection art_arm_dodge art_clip_layer art_mask_from_selection ' +
    'art_add_fx art_remove_fx art_fx_move art_fx_set art_content_set art_set_quad art_flip_layer flip_photo turn_photo art_add_mask ' +
    'art_remove_mask art_group_layers art_ungroup art_remove_layer art_move_layer art_layer_set art_set_export art_set_mask_export ' +
    'set_layer_mask_export set_section_export art_add_stroke art_update_stroke move_node move_nodes duplicate_nodes reset_node add_backdrop ' +
    'move_backdrop resize_backdrop rename_backdrop cycle_backdrop_color delete_backdrop arrange_nodes set_param set_params set_curve ' +
    'reset_curves set_curve_interp set_text_param set_tone_curve add_stroke clear_strokes add_region set_published set_published_choice ' +
    'publish_param unpublish_param rename_published move_published set_published_range add_recipe set_recipe set_denoise_method ' +
    'add_color_set set_category apply_calibration apply_lens_character apply_section_look add_character_flare_light set_color_sets_enabled ' +
    'remove_all_color_sets remove_color_set remove_region clear_regions set_regions add_polish_stroke update_polish_stroke reset_mask ' +
    'set_region_op set_region_smooth set_region_off move_region move_region_point set_node_tint set_node_note node_outside ' +
    'splice_node_into_wire extract_node set_enabled rename_node delete_nodes add_node add_layer duplicate_layer rename_layer remove_layer ' +
    'set_layer_enabled connect disconnect group_selection ungroup_node'
  ).split(' '),
);

const OWN_PHOTO_TYPES: ReadonlySet<string> = new Set(['art_bake_warp', 'art_unbake_warp']);

const str = (v: unknown): string => (typeof v === 'string' ? v : String(v ?? ''));

/** Keys of actions by type; every other action has none. */
const KEYS: Readonly<Record<string, (a: Action) => string | null>> = {
  connect: () => 'wires.hand',
  disconnect: () => 'wires.hand',
  grid_warp_mesh: () => 'gridwarp.mesh',
  grid_warp_density: () => 'gridwarp.density',
  grid_warp_line: () => 'gridwarp.line',
  shape_warp_set: () => 'shapewarp.shape',
  art_add_stroke: (a) => `${str(a.id)}.artstroke`,
  art_update_stroke: (a) => `${str(a.id)}.artstroke`,
  add_polish_stroke: (a) => `${str(a.id)}.polishstroke`,
  update_polish_stroke: (a) => `${str(a.id)}.polishstroke`,
  set_param: (a) => `${str(a.id)}.${str(a.param)}`,
  set_text_param: (a) => `${str(a.id)}.${str(a.param)}`,
  set_tone_curve: (a) => `${str(a.id)}.tone_curve`,
  set_params: (a) => `${str(a.id)}.batch`,
  move_region_point: (a) => `${str(a.id)}.pt${str(a.index)}.${str(a.point)}`,
  set_region_smooth: (a) => `${str(a.id)}.smooth${str(a.index)}`,
  set_curve: (a) => `${str(a.id)}.${str(a.channel)}`,
  art_layer_set: (a) => (isRecord(a.values) && 'opacity' in a.values) || a.param === 'opacity' ? `${str(a.id)}.artopacity` : null,
  art_content_set: (a) => `${str(a.id)}.${str(a.param)}`,
  art_set_quad: (a) => `${str(a.id)}.quad`,
  art_fx_set: (a) => `${str(a.fxId)}.${str(a.param)}`,
  move_node: (a) => `${str(a.id)}.move`,
  move_nodes: () => 'selection.move',
  move_backdrop: (a) => `${str(a.id)}.bdmove`,
  resize_backdrop: (a) => `${str(a.id)}.bdsize`,
};

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const CSET_PICK = /^cset(\d+)\.pick$/;
const RESET_COLOR = 'reset-color';
/** A click on a section's header (Reset, the switch) opens "section:<title>": every action of
 * the click joins it, keyed or not, so the click is one undo step. */
export const SECTION_GESTURE = 'section:';

/** The gesture key of an action under the open gesture, or null. */
export function gestureKey(state: AppState, action: Action): string | null {
  const open = state.gesture;
  if (open !== null && open.startsWith(SECTION_GESTURE)) return open;
  const key = KEYS[action.type]?.(action) ?? null;
  if (key === null || open === null) return key;
  if (open === RESET_COLOR) return RESET_COLOR;
  const pick = CSET_PICK.exec(open);
  if (pick) {
    const n = pick[1];
    if (action.type === 'set_params' && action.id === `cset${n}_mask` && isRecord(action.values) && action.text === undefined) {
      const names = Object.keys(action.values);
      if (names.length > 0 && names.every((k) => k === 'band_center' || k === 'hue_range')) return open;
    }
    if (action.type === 'set_param' && action.id === `cset${n}_grade` && action.param === 'band_center') return open;
  }
  return key;
}

const nodeName = (state: AppState, id: unknown): string => {
  const text = str(id);
  return findNodeDeep(state.nodes, text)?.name ?? text;
};

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** Labels by type (the other undoable types' are in the step label table). Names are read from
 * the state before the step. */
const LABELS: Readonly<Record<string, (s: AppState, a: Action) => string>> = {
  set_param: (s, a) =>
    a.param === 'mask_off' ? (a.value ? 'Disable Layer Mask' : 'Enable Layer Mask') : `${nodeName(s, a.id)}: ${str(a.param).replace(/_/g, ' ')}`,
  set_params: (s, a) => `${nodeName(s, a.id)}: adjust`,
  set_curve: (s, a) => `${nodeName(s, a.id)}: ${str(a.channel).toUpperCase()} curve`,
  reset_curves: () => 'Reset curves',
  set_curve_interp: (_s, a) => `Curves: ${str(a.interp)}`,
  set_tone_curve: (s, a) => `${nodeName(s, a.id)}: custom curve`,
  set_text_param: (s, a) =>
    a.param === 'rgb_mode'
      ? `${nodeName(s, a.id)}: ${a.value && a.value !== 'classic' ? 'hue stable' : 'classic'}`
      : `${nodeName(s, a.id)}: ${str(a.param)}`,
  add_gamut_map_after: () => 'Add Gamut Map',
  add_stroke: (_s, a) => (isRecord(a.stroke) && a.stroke.erase ? 'Erase stroke' : 'Brush stroke'),
  clear_strokes: () => 'Clear strokes',
  move_node: (s, a) => `Move ${nodeName(s, a.id)}`,
  move_nodes: (_s, a) => `Move ${Array.isArray(a.moves) ? a.moves.length : 0} nodes`,
  duplicate_nodes: (s, a) => {
    const ids = Array.isArray(a.ids) ? a.ids : [];
    return ids.length === 1 ? `Duplicate ${nodeName(s, ids[0])}` : `Duplicate ${ids.length} nodes`;
  },
  reset_node: (s, a) => `Reset ${nodeName(s, a.id)}`,
  publish_param: (s, a) => `Publish ${str(a.label)} on ${nodeName(s, a.id)}`,
  unpublish_param: (_s, a) => `Unpublish ${str(a.label)}`,
  rename_published: (_s, a) => `Rename ${str(a.label)} to ${str(a.to)}`,
  move_published: (_s, a) => `Reorder ${str(a.label)}`,
  set_published_range: (_s, a) => `${str(a.label)}: range`,
  set_enabled: (s, a) => `${a.enabled ? 'Enable' : 'Disable'} ${nodeName(s, a.id)}`,
  rename_node: (s, a) => `Rename ${nodeName(s, a.id)}`,
  delete_nodes: (_s, a) => `Delete ${plural(Array.isArray(a.ids) ? a.ids.length : 0, 'node', 'nodes')}`,
  add_node: (_s, a) => `Add ${isRecord(a.node) ? str(a.node.name ?? displayName(str(a.node.type))) : ''}`,
  connect: () => 'Connect nodes',
  disconnect: () => 'Disconnect',
  group_selection: (_s, a) => `Group: ${str(a.name)}`,
  ungroup_node: (s, a) => `Ungroup: ${nodeName(s, a.id)}`,
  add_layer: (_s, a) => `Add ${str(a.maskType)} layer`,
  duplicate_layer: () => 'Duplicate layer',
  rename_layer: () => 'Rename layer',
  set_layer_mask_export: (_s, a) => (a.on ? 'Export layer mask' : 'Stop exporting layer mask'),
  remove_layer: () => 'Remove layer',
  set_layer_enabled: (_s, a) => (a.enabled ? 'Show layer' : 'Hide layer'),
  apply_lens_character: (_s, a) => `Lens character: ${str(a.name ?? a.id)}`,
  apply_section_look: (_s, a) => {
    const look = lookById(str(a.id));
    return look ? `${look.section}: ${look.name}` : `${str(a.section)}: ${str(a.name ?? a.id)}`;
  },
  apply_calibration: (_s, a) => `Apply calibration "${str(a.name)}"`,
  add_character_flare_light: () => 'Add a flaring light',
  set_color_sets_enabled: (_s, a) => (a.on ? 'Color Sets on' : 'Color Sets off'),
  remove_all_color_sets: () => 'Remove every Color Set',
  add_backdrop: () => 'Add backdrop',
  delete_backdrop: () => 'Delete backdrop',
  move_backdrop: () => 'Move backdrop',
  resize_backdrop: () => 'Resize backdrop',
  rename_backdrop: () => 'Rename backdrop',
  cycle_backdrop_color: () => 'Recolor backdrop',
  arrange_nodes: () => 'Arrange nodes by stage',
  grid_warp_mesh: () => 'Grid Warp: drag',
  grid_warp_density: (_s, a) => `Grid Warp: ${str(a.cols)} by ${str(a.rows)}`,
  grid_warp_line: (_s, a) => (a.remove ? 'Grid Warp: remove line' : 'Grid Warp: add line'),
  grid_warp_reset: () => 'Grid Warp: reset',
  shape_warp_add: () => 'Shape Warp: add shape',
  shape_warp_remove: () => 'Shape Warp: remove shape',
  shape_warp_rename: () => 'Shape Warp: rename shape',
  shape_warp_enable: (_s, a) => (a.enabled ? 'Shape Warp: enable shape' : 'Shape Warp: disable shape'),
  shape_warp_set: () => 'Shape Warp: drag',
  shape_warp_reset: (_s, a) => (a.index !== undefined && a.index !== null ? 'Shape Warp: reset shape' : 'Shape Warp: reset'),
  art_layer_warp: (_s, a) => (a.on === false ? "Remove the picture's warp" : 'Warp the picture'),
  art_warp_kind: (_s, a) => (a.kind === 'shapes' ? 'Warp type: Shapes' : 'Warp type: Grid'),
};

/** The label of a step made by the action from the state before it. */
export function historyLabel(before: AppState, action: Action): string {
  return (LABELS[action.type] ?? STEP_LABELS[action.type])?.(before, action) ?? action.type;
}

function copyNode(n: GraphNode): GraphNode {
  return n.params ? { ...n, params: { ...n.params } } : { ...n };
}

/** A history entry of a graph: node params and backdrop records copied one level deep. */
export function snapshot(graph: GraphWithBackdrops, label: string): HistoryEntry {
  return {
    nodes: graph.nodes.map(copyNode),
    wires: graph.wires.slice(),
    backdrops: graph.backdrops.map((b: Backdrop) => ({ ...b })),
    label,
  };
}

/** The stack with an entry pushed, keeping the newest `HISTORY_DEPTH`. */
export function pushEntry(stack: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  const next = [...stack, entry];
  return next.length > HISTORY_DEPTH ? next.slice(next.length - HISTORY_DEPTH) : next;
}

/** True when the live graph (nodes, wires or backdrops) differs between two states. */
export function graphChanged(a: AppState, b: AppState): boolean {
  return a.nodes !== b.nodes || a.wires !== b.wires || a.backdrops !== b.backdrops;
}

const clearRoi = (state: AppState): AppState => (state.view.roiPatch === null ? state : { ...state, view: { ...state.view, roiPatch: null } });

/** `after` with one step made from `before` pushed (redo emptied), without gesture rules. */
export function pushStep(before: AppState, after: AppState, label: string, extra: Partial<HistoryEntry> = {}): AppState {
  return { ...after, undoStack: pushEntry(before.undoStack, { ...snapshot(before, label), ...extra }), redoStack: [] };
}

/** Records an undoable change: coalesced into the open gesture's step when that gesture already
 * pushed one, else a new step; either way the preview's region patch is cleared. */
export function recordChange(before: AppState, after: AppState, action: Action): AppState {
  const key = gestureKey(before, action);
  if (key !== null && key === before.gesture && before.gesturePushed) {
    const kept = after.undoStack === before.undoStack && after.redoStack.length === 0 ? after : { ...after, undoStack: before.undoStack, redoStack: [] };
    return clearRoi(kept);
  }
  const extra: Partial<HistoryEntry> = OWN_PHOTO_TYPES.has(action.type) ? { ownPhoto: true } : {};
  let next = pushStep(before, after, historyLabel(before, action), extra);
  if (key !== null && key === before.gesture) next = { ...next, gesturePushed: true };
  else if (before.gestureOwner !== undefined && before.gesture !== null) next = endGesture(next);
  return clearRoi(next);
}

/** The state with no gesture open. */
export function endGesture(state: AppState): AppState {
  if (state.gesture === null && !state.gesturePushed && state.gestureOwner === undefined && state.cropTurnFrom === undefined) return state;
  const { gestureOwner: _owner, cropTurnFrom: _turn, ...rest } = state;
  return { ...rest, gesture: null, gesturePushed: false };
}
