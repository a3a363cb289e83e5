// The dispatch pipeline every action passes, in order: Finish-mask surfacing, guards, compound
// actions, group scope, lazy creation of canonical nodes, the reducer proper with the history
// recorder, the post-steps, dangling references, tool and picker housekeeping, the debug trail,
// the render version and the top-level wrap-up. `reduce` is the store's one entry point.
import { CANONICAL_NODES, CREATED_ON_FIRST_USE, GEOMETRY_TYPES, newCanonicalNode } from '../graph/canonical';
import { insertCanonical } from '../graph/edit';
import { isGroupNode, type GraphNode } from '../graph/model';
import { initialValue } from '../graph/params';
import { logDebug } from '../log/log';
import { PHOTO_BRANCHES } from './branches/photo';
import { GRAPH_BRANCHES } from './branches/graphEdit';
import { GRAPH_VIEW_BRANCHES } from './branches/graphView';
import { JOB_BRANCHES } from './branches/jobs';
import { LAYOUT_BRANCHES } from './branches/layout';
import { LIBRARY_BRANCHES } from './branches/library';
import { PARAM_BRANCHES } from './branches/paramEdit';
import { RECIPE_BRANCHES } from './branches/recipes';
import { DEVELOP_BRANCHES } from './branches/develop';
import { FINISH_BRANCHES } from './finish/actions';
import { PRESET_BRANCHES } from './branches/preset';
import { DEVELOP_RECIPE_BRANCHES } from './branches/developRecipes';
import { LOAD_ADJUST_BRANCHES } from './branches/loadAdjust';
import { DEVELOP_EXTRA_BRANCHES } from './branches/developExtras';
import { LAYER_EXTRA_BRANCHES } from './branches/layerExtras';
import { markFollowsContent } from './editedMark';
import { TAKE_BRANCHES } from './branches/takes';
import { closeVanishedGroup, UNDO_BRANCHES } from './branches/undo';
import { VIEWER_BRANCHES } from './branches/viewer';
import { LINE_STYLE_BRANCHES } from './branches/lineStyle';
import { PANEL_EXTRA_BRANCHES } from './branches/panelExtras';
import { CURVE_PICK_BRANCHES } from './branches/curvePick';
import { GEOMETRY_BRANCHES } from './branches/geometry';
import { FINISH_TOOLS, finishPanelShown, TOOL_BRANCHES } from './branches/tools';
import { PICKER_BRANCHES } from './branches/pickers';
import { VIEW_BRANCHES } from './branches/views';
import { WARP_BRANCHES } from './branches/warps';
import { LINK_BRANCHES } from './branches/links';
import { SELECTION_BRANCHES } from './branches/selections';
import { finite, isRecord, withNotice, type Branch, type BranchContext } from './helpers';
import { graphChanged, pushStep, recordChange, UNDOABLE } from './history';
import { clearDangling, GRAPH_SWITCHING, housekeeping } from './housekeeping';
import { idMaker } from './ids';
import { pipelineSlots } from './slots';
import type { Action, AppState } from './state';

/** Every reducer branch by action type (one table). Types without a branch leave the state as
 * it is. */
export const BRANCHES: Readonly<Record<string, Branch>> = {
  ...PHOTO_BRANCHES,
  ...TAKE_BRANCHES,
  ...UNDO_BRANCHES,
  ...GRAPH_BRANCHES,
  ...GRAPH_VIEW_BRANCHES,
  ...RECIPE_BRANCHES,
  ...DEVELOP_BRANCHES,
  ...FINISH_BRANCHES,
  ...PRESET_BRANCHES,
  ...DEVELOP_RECIPE_BRANCHES,
  ...LOAD_ADJUST_BRANCHES,
  ...DEVELOP_EXTRA_BRANCHES,
  ...LAYER_EXTRA_BRANCHES,
  ...PARAM_BRANCHES,
  ...LIBRARY_BRANCHES,
  ...JOB_BRANCHES,
  ...LAYOUT_BRANCHES,
  ...VIEWER_BRANCHES,
  ...LINE_STYLE_BRANCHES,
  ...PANEL_EXTRA_BRANCHES,
  ...CURVE_PICK_BRANCHES,
  ...GEOMETRY_BRANCHES,
  ...TOOL_BRANCHES,
  ...PICKER_BRANCHES,
  ...VIEW_BRANCHES,
  ...WARP_BRANCHES,
  ...LINK_BRANCHES,
  ...SELECTION_BRANCHES,
};

// ---- Step 1: Finish-mask surfacing ----

const SURFACE_SKIP_ALWAYS: ReadonlySet<string> = new Set(['move_node', 'move_nodes', 'arrange_nodes', 'rename_node', 'request_rename', 'set_node_note', 'set_node_tint']);
const SURFACE_SKIP_IN_FINISH: ReadonlySet<string> = new Set([
  'add_node',
  'delete_nodes',
  'connect',
  'disconnect',
  'duplicate_nodes',
  'extract_node',
  'splice_node_into_wire',
  'set_enabled',
  'node_outside',
  'group_selection',
]);

/** Whether the Finish masks are lifted out for this action. */
export function surfacesFinish(state: AppState, action: Action): boolean {
  if (SURFACE_SKIP_ALWAYS.has(action.type)) return false;
  return !(state.openedGroup === 'art' && SURFACE_SKIP_IN_FINISH.has(action.type));
}

// ---- Step 2: guards ----

/** True when a non-finite number appears anywhere in the value, however deeply nested (walked
 * with an explicit stack, each object once, so deep or cyclic records cannot exhaust the call
 * stack). */
export function hasNonFinite(value: unknown): boolean {
  const stack: unknown[] = [value];
  const seen = new Set<object>();
  while (stack.length > 0) {
    const v = stack.pop();
    if (typeof v === 'number') {
      if (!Number.isFinite(v)) return true;
    } else if (typeof v === 'object' && v !== null && !seen.has(v)) {
      seen.add(v);
      for (const item of Array.isArray(v) ? v : Object.values(v)) stack.push(item);
    }
  }
  return false;
}

/** The action as the reducer sees it, or null when the guards refuse it. */
function guard(action: Action): Action | null {
  if (action.type === 'set_params') {
    const values: Record<string, number> = {};
    let dropped = false;
    if (isRecord(action.values)) {
      for (const [k, v] of Object.entries(action.values)) {
        if (finite(v)) values[k] = v;
        else dropped = true;
      }
    }
    const texts = isRecord(action.text) ? Object.keys(action.text).length : 0;
    if (Object.keys(values).length === 0 && texts === 0) return null;
    return dropped ? { ...action, values } : action;
  }
  if (action.type === 'restore_layout') return action;
  if (action.type === 'shape_warp_set' && isRecord(action.patch)) {
    // A shape patch loses only its non-finite values, as a parameter write does.
    const patch = Object.fromEntries(Object.entries(action.patch).filter(([, v]) => !hasNonFinite(v)));
    const cleaned = Object.keys(patch).length === Object.keys(action.patch).length ? action : { ...action, patch };
    return hasNonFinite({ ...cleaned, patch: {} }) ? null : cleaned;
  }
  return hasNonFinite(action) ? null : action;
}

// ---- Step 3: compound actions ----

/** The default values a lens warp read from a file writes (with its warp text). */
const LENS_DEFAULTS: Readonly<Record<string, number>> = {
  distortion: 0,
  ca_red: 0,
  ca_blue: 0,
  vignette: 0,
  vignette_mid: 50,
  dist_a: 0,
  dist_b: 0,
  dist_c: 0,
  dist_scale: 1,
  tca_vr: 1,
  tca_cr: 0,
  tca_br: 0,
  tca_vb: 1,
  tca_cb: 0,
  tca_bb: 0,
  vig_k1: 0,
  vig_k2: 0,
  vig_k3: 0,
};

const HISTORY_FIELDS = ['undoStack', 'redoStack', 'gesture', 'gesturePushed'] as const;

function keepHistoryOf(result: AppState, from: AppState): AppState {
  const out: AppState = { ...result };
  for (const f of HISTORY_FIELDS) (out as Record<string, unknown>)[f] = from[f];
  if (from.gestureOwner === undefined) delete out.gestureOwner;
  else out.gestureOwner = from.gestureOwner;
  return out;
}

/** Runs a pair as one history step: the first action's step, or the follow-up's when the first
 * made none. */
function runPair(state: AppState, first: Action, then: Action, ctx: BranchContext): AppState {
  const a = ctx.reduce(state, first);
  const b = ctx.reduce(a, then);
  if (b === a) return a;
  const firstStepped = a.undoStack !== state.undoStack;
  return firstStepped ? keepHistoryOf(b, a) : b;
}

function compound(state: AppState, action: Action, ctx: BranchContext): AppState | null {
  if (action.type === 'apply_file_lens_warp') {
    // Opening a photograph applies the file's warp only to a graph without a Lens Correction;
    // APPLY (reapply) writes it over the node the user has.
    if (action.imageId !== state.activeImage || (action.reapply !== true && state.nodes.some((n) => n.type === 'tervix.lens_correct'))) return state;
    const warp = typeof action.warp === 'string' ? action.warp : JSON.stringify(action.warp ?? '');
    return runPair(state, { type: 'set_category', title: 'Lens', on: true }, { type: 'set_params', id: 'lens', values: { ...LENS_DEFAULTS }, text: { dist_model: 'none', lens_preset: '', dng_warp: warp } }, ctx);
  }
  if ((action.type === 'set_category' || action.type === 'set_recipe') && isRecord(action.then) && typeof action.then.type === 'string') {
    const { then, ...first } = action;
    return runPair(state, first as Action, then as Action, ctx);
  }
  return null;
}

// ---- Step 4: group scope ----

const SCOPED_ALWAYS: ReadonlySet<string> = new Set(['add_node', 'arrange_nodes']);

/** Whether the action concerns nodes inside the opened group. */
function concernsGroup(inner: ReadonlySet<string>, action: Action): boolean {
  if (action.type.startsWith('art_')) return false;
  if (SCOPED_ALWAYS.has(action.type)) return true;
  const ids = Array.isArray(action.ids) ? action.ids : [];
  if ((action.type === 'delete_nodes' || action.type === 'duplicate_nodes') && ids.some((id) => inner.has(id as string))) return true;
  if (action.type === 'move_nodes' && Array.isArray(action.moves) && action.moves.some((m) => isRecord(m) && inner.has(m.id as string))) return true;
  if (action.type === 'disconnect' && inner.has(action.to as string)) return true;
  if (action.type === 'connect' && isRecord(action.wire) && inner.has(action.wire.from as string) && inner.has(action.wire.to as string)) return true;
  return typeof action.id === 'string' && inner.has(action.id);
}

function groupScope(state: AppState, action: Action, ctx: BranchContext): AppState | null {
  const group = state.openedGroup === null ? undefined : state.nodes.find((n) => n.id === state.openedGroup);
  if (!group || !isGroupNode(group)) return null;
  const innerNodes = group.groupNodes ?? [];
  const innerIds = new Set(innerNodes.map((n) => n.id));
  if (action.type === 'group_selection') return withNotice(state, 'Groups inside a group are not supported yet', ctx.ids);
  if (!concernsGroup(innerIds, action)) return null;
  const temp: AppState = { ...state, nodes: innerNodes, wires: group.groupWires ?? [], backdrops: [], undoStack: [], redoStack: [], openedGroup: null };
  const inner = reduceProper(temp, action, ctx);
  if (inner === temp) return state;
  const kept = new Set(inner.nodes.map((n) => n.id));
  const nextGroup: GraphNode = {
    ...group,
    groupNodes: inner.nodes,
    groupWires: inner.wires,
    groupBoundary: (group.groupBoundary ?? []).filter((b) => (b.from === '' || kept.has(b.from)) && (b.to === '' || kept.has(b.to))),
    published: (group.published ?? []).filter((c) => kept.has(c.node)),
  };
  const nodes = state.nodes.map((n) => (n === group ? nextGroup : n));
  let out: AppState = { ...inner, nodes, wires: state.wires, backdrops: state.backdrops, undoStack: state.undoStack, redoStack: state.redoStack, openedGroup: state.openedGroup };
  if (inner.undoStack.length > 0) out = { ...pushStep(state, out, inner.undoStack[inner.undoStack.length - 1].label), gesturePushed: inner.gesturePushed };
  return out;
}

// ---- Step 5: lazy creation of canonical nodes ----

const LAZY_LAYER_TYPES: ReadonlySet<string> = new Set(['set_param', 'set_params', 'set_published', 'set_curve', 'set_curve_interp', 'reset_curves', 'set_enabled', 'set_text_param', 'add_stroke']);

function writtenValues(action: Action): Record<string, number> {
  if (action.type === 'set_param') return typeof action.param === 'string' && finite(action.value) ? { [action.param]: action.value } : {};
  return isRecord(action.values) ? (Object.fromEntries(Object.entries(action.values).filter(([, v]) => finite(v))) as Record<string, number>) : {};
}

function lazyCreate(state: AppState, action: Action, ctx: BranchContext): AppState {
  let s = state;
  if (LAZY_LAYER_TYPES.has(action.type)) s = pipelineSlots().lazyLayerTool(s, action, ctx.reduce);
  if (action.type !== 'set_param' && action.type !== 'set_params') return s;
  const id = action.id;
  if (typeof id !== 'string' || !CREATED_ON_FIRST_USE.has(id) || s.nodes.some((n) => n.id === id)) return s;
  const type = CANONICAL_NODES[id].type;
  const values = writtenValues(action);
  if (Object.entries(values).every(([k, v]) => initialValue(type, k) === v)) return s;
  const node = newCanonicalNode(id)!;
  let doc = insertCanonical({ nodes: s.nodes, wires: s.wires }, node);
  if (GEOMETRY_TYPES.has(type)) doc = pipelineSlots().rewireMasks(doc);
  return pushStep(s, { ...s, nodes: doc.nodes, wires: doc.wires }, `Add ${node.name}`);
}

// ---- Step 6: the reducer proper ----

/** One branch run with its history step recorded. */
export function reduceProper(state: AppState, action: Action, ctx: BranchContext): AppState {
  const branch = BRANCHES[action.type];
  if (!branch) return state;
  const next = branch(state, action, ctx);
  if (next === state) return state;
  return UNDOABLE.has(action.type) && graphChanged(state, next) ? recordChange(state, next, action) : next;
}

// ---- Step 7: post-steps ----

/** Graph switches and the link and one-time adjustments move nothing with the frame. */
const FOLLOW_SKIP: ReadonlySet<string> = new Set([
  ...GRAPH_SWITCHING,
  'paste_edits',
  'reset_graph',
  'settle_link_edits',
  'link_match',
  'stash_graphs',
  'open_quad_edit',
  'quad_anchor',
  'apply_profile_defaults',
  'apply_merged_defaults',
  'apply_rendered_bypass',
]);

function postSteps(before: AppState, after: AppState, action: Action): AppState {
  const slots = pipelineSlots();
  let s = slots.polishCheck(before, after, action);
  if (!FOLLOW_SKIP.has(action.type)) s = slots.geometryFollow(before, s, action);
  if (
    s.lookPreview !== null &&
    action.type !== 'preview_section_look' &&
    (graphChanged(before, s) || before.activeImage !== s.activeImage || before.activeLayer !== s.activeLayer || before.mode !== s.mode)
  ) {
    s = { ...s, lookPreview: null };
  }
  s = slots.exportTapCleanup(before, s, action);
  s = slots.layerToolSync(before, s, action);
  // The Finish tools live in the Finish panel (or a polish): without it they put themselves away.
  if (FINISH_TOOLS.includes(s.tool) && s.polishLayer === null && !finishPanelShown(s)) s = { ...s, tool: 'none', toolRevert: null };
  return closeVanishedGroup(s);
}

/** Steps 4 to 9 for one action (already guarded). */
function innerSteps(state: AppState, action: Action, ctx: BranchContext): AppState {
  const compounded = compound(state, action, ctx);
  if (compounded !== null) return compounded;
  let s = groupScope(state, action, ctx);
  if (s === null) {
    const created = lazyCreate(state, action, ctx);
    s = reduceProper(created, action, ctx);
  }
  if (s === state) return state;
  s = postSteps(state, s, action);
  s = clearDangling(state, s);
  return housekeeping(state, s, action);
}

// ---- Steps 10 to 12 ----

const TRAIL_SKIP: ReadonlySet<string> = new Set([
  'set_param',
  'set_params',
  'set_curve',
  'set_curve_hover',
  'move_node',
  'move_nodes',
  'add_stroke',
  'set_brush_radius',
  'zoom_viewer',
  'zoom_step',
  'pan_viewer',
  'set_viewer_pan',
  'zoom_graph',
  'pan_graph',
  'set_split_pos',
]);

/** Action records already logged (the framework may reduce one record twice). */
const logged = new WeakSet<object>();

function trail(before: AppState, after: AppState, action: Action, refused = false): void {
  if ((TRAIL_SKIP.has(action.type) && !refused) || logged.has(action)) return;
  logged.add(action);
  logDebug(() => {
    if (after === before) return `reduce: ${action.type} was a no-op`;
    const id = typeof action.id === 'string' ? ` id=${action.id}` : '';
    const graph = after.nodes !== before.nodes || after.wires !== before.wires ? ' (graph changed)' : '';
    return `reduce: ${action.type}${id}${graph}`;
  });
}

/** Types that change the graph without changing the picture. */
const NO_PICTURE_CHANGE: ReadonlySet<string> = new Set([
  'publish_param',
  'unpublish_param',
  'rename_published',
  'move_published',
  'set_published_range',
  'move_node',
  'move_nodes',
  'rename_node',
  'rename_layer',
  'set_node_tint',
  'set_node_note',
  'arrange_nodes',
]);

const LINK_SKIP: ReadonlySet<string> = new Set([
  'settle_link_edits',
  'link_match',
  'open_quad_edit',
  'close_quad_edit',
  'quad_anchor',
  'replace_graph',
  'reset_graph',
  'reset_image_edits',
  'apply_profile_defaults',
  'apply_merged_defaults',
  'apply_rendered_bypass',
  'move_curves_late',
  'move_levels_late',
  'split_curve_faces',
  'restore_takes',
  'switch_take',
]);
const LINK_SKIP_OUTSIDE_QUAD: ReadonlySet<string> = new Set(['set_link_group', 'toggle_link_pin', 'stash_graphs', 'link_saved', 'select_image', 'load_images', 'begin_session_load']);
const OWN_PHOTO: ReadonlySet<string> = new Set(['art_bake_warp', 'art_unbake_warp']);

function skipsLinks(before: AppState, after: AppState, action: Action): boolean {
  if (before.activeImage !== after.activeImage || LINK_SKIP.has(action.type) || OWN_PHOTO.has(action.type)) return true;
  if (after.quadEdit === null && LINK_SKIP_OUTSIDE_QUAD.has(action.type)) return true;
  const undone = action.type === 'undo' ? before.undoStack[before.undoStack.length - 1] : undefined;
  const redone = action.type === 'redo' ? before.redoStack[before.redoStack.length - 1] : undefined;
  return !!(undone?.reset || undone?.ownPhoto || redone?.redoReset || redone?.ownPhoto);
}

/** Steps through the history: like an edit, the edited mark follows the graph after them. */
const HISTORY_MOVES: ReadonlySet<string> = new Set(['undo', 'redo', 'jump_history']);

function renderVersion(before: AppState, after: AppState, action: Action): AppState {
  if (NO_PICTURE_CHANGE.has(action.type) || (after.nodes === before.nodes && after.wires === before.wires)) return after;
  let s = skipsLinks(before, after, action) ? after : pipelineSlots().linkPropagation(before, after, action);
  if (UNDOABLE.has(action.type) || HISTORY_MOVES.has(action.type)) s = markFollowsContent(s);
  return { ...s, renderVersion: s.renderVersion + 1 };
}

function wrapUp(before: AppState, after: AppState): AppState {
  let s = after;
  const top = (st: AppState) => st.undoStack[st.undoStack.length - 1];
  const pushed = top(s) !== top(before) && s.undoStack.length >= before.undoStack.length && s.undoStack.length > 0;
  if (before.activeImage === s.activeImage && pushed && s.libraryRedo.length > 0) s = { ...s, libraryRedo: [] };
  if (before.inspectPoint === null && s.inspectPoint !== null) {
    s = {
      ...s,
      inspectRestore: { browserOpen: s.browserOpen, ribbonOpen: s.ribbonOpen, pinned: s.layoutPinned },
      browserOpen: false,
      ribbonOpen: false,
      layoutPinned: s.layoutPinned.filter((p) => p !== 'library' && p !== 'ribbon'),
    };
  } else if (before.inspectPoint !== null && s.inspectPoint === null && s.inspectRestore !== null) {
    const r = s.inspectRestore;
    s = { ...s, browserOpen: r.browserOpen, ribbonOpen: r.ribbonOpen, layoutPinned: r.pinned, inspectRestore: null };
  }
  return s;
}

// ---- The entry points ----

let depth = 0;

function context(state: AppState, action: Action): BranchContext {
  const ids = idMaker(state, action);
  const ctx: BranchContext = {
    ids,
    reduce: (s, a) => {
      const guarded = guard(a);
      return guarded === null ? s : innerSteps(s, guarded, { ...ctx, ids: idMaker(s, guarded) });
    },
    top: (s, a) => runPipeline(s, a, false),
  };
  return ctx;
}

function runPipeline(state: AppState, action: Action, log: boolean): AppState {
  const outermost = depth === 0;
  depth += 1;
  try {
    const guarded = guard(action);
    if (guarded === null) {
      if (log) trail(state, state, action, action.type === 'set_params');
      return state;
    }
    const finish = pipelineSlots().finishSurface;
    const surfacing = outermost && finish !== null && surfacesFinish(state, guarded);
    const input = surfacing ? finish.surface(state) : state;
    let next = innerSteps(input, guarded, context(input, guarded));
    if (next === input) {
      if (log) trail(state, state, guarded);
      return state;
    }
    if (surfacing) next = finish.restore(next);
    if (log) trail(state, next, action);
    next = renderVersion(state, next, guarded);
    return wrapUp(state, next);
  } finally {
    depth -= 1;
  }
}

/** The store's reducer: the whole pipeline, with the debug trail. */
export function reduce(state: AppState, action: Action): AppState {
  return runPipeline(state, action, true);
}

/** The same pipeline without logging (the look preview uses it). */
export function reduceQuiet(state: AppState, action: Action): AppState {
  return runPipeline(state, action, false);
}
