// Undo, redo, jumping through the history, and Reset Edits (a history step that can reach other
// photographs than the active one and is undone photograph by photograph).
import { allNodeIds } from '../../graph/model';
import { pushEntry, snapshot } from '../history';
import { SECTIONS_CLOSED_AT_START } from '../initial';
import { freshGraphFor, stringList, withEdited, withItem, without, withoutKey, type Branch } from '../helpers';
import { pipelineSlots } from '../slots';
import type { AppState, HistoryEntry, ImageGraph, ResetOther, ResetRecord } from '../state';

/** Every develop section, closed (Reset Edits closes them all). */
const ALL_SECTIONS_CLOSED = ['Exposure', 'Color', ...SECTIONS_CLOSED_AT_START];

/** Tools that edit a node that an undo may take away. */
const NODE_TOOLS = new Set(['brush', 'smart', 'object', 'fill']);

/** Jumping stops after this many undo steps in any case. */
export const JUMP_LIMIT = 200;

/** Closes the opened group (restoring the graph view) when it no longer exists. */
export function closeVanishedGroup(state: AppState): AppState {
  if (state.openedGroup === null || state.nodes.some((n) => n.id === state.openedGroup)) return state;
  return { ...state, openedGroup: null, graphView: state.graphViewBack ?? state.graphView, graphViewBack: null };
}

function restoreGraph(state: AppState, entry: HistoryEntry): AppState {
  return {
    ...state,
    nodes: entry.nodes,
    wires: entry.wires,
    backdrops: entry.backdrops ?? [],
    view: state.view.roiPatch === null ? state.view : { ...state.view, roiPatch: null },
  };
}

const undo: Branch = (state) => {
  if (state.undoStack.length === 0 || pipelineSlots().polishBlocksHistory(state, 'undo')) return state;
  const entry = state.undoStack[state.undoStack.length - 1];
  const kept = allNodeIds(entry.nodes);
  const selection = state.selection.filter((id) => kept.has(id));
  const redo: HistoryEntry = snapshot(state, entry.label);
  if (entry.reset) redo.redoReset = entry.reset.ids;
  if (entry.ownPhoto) redo.ownPhoto = true;
  let s: AppState = {
    ...restoreGraph(state, entry),
    undoStack: state.undoStack.slice(0, -1),
    redoStack: [...state.redoStack, redo],
    selection: selection.length === state.selection.length ? state.selection : selection,
  };
  if (selection.length !== state.selection.length && NODE_TOOLS.has(s.tool)) s = { ...s, tool: 'none' };
  s = closeVanishedGroup(s);
  return entry.reset ? undoReset(s, entry.reset) : s;
};

const redo: Branch = (state, _action, ctx) => {
  if (state.redoStack.length === 0 || pipelineSlots().polishBlocksHistory(state, 'redo')) return state;
  const entry = state.redoStack[state.redoStack.length - 1];
  const rest = state.redoStack.slice(0, -1);
  if (entry.redoReset) {
    const again = ctx.reduce({ ...state, redoStack: rest }, { type: 'reset_image_edits', ids: entry.redoReset });
    return { ...again, redoStack: rest };
  }
  const step: HistoryEntry = snapshot(state, entry.label);
  if (entry.ownPhoto) step.ownPhoto = true;
  return closeVanishedGroup({ ...restoreGraph(state, entry), undoStack: pushEntry(state.undoStack, step), redoStack: rest });
};

const jumpHistory: Branch = (state, action, ctx) => {
  const index = typeof action.index === 'number' && Number.isFinite(action.index) ? Math.max(0, action.index) : null;
  if (index === null) return state;
  let s = state;
  for (let steps = 0; steps < JUMP_LIMIT && s.undoStack.length > index; steps += 1) {
    const next = ctx.top(s, { type: 'undo' });
    if (next === s) break;
    s = next;
  }
  return s;
};

const clearHistory: Branch = (state) => (state.undoStack.length === 0 && state.redoStack.length === 0 ? state : { ...state, undoStack: [], redoStack: [] });

function resetIds(state: AppState, action: Record<string, unknown>): string[] {
  const asked = typeof action.id === 'string' ? [action.id] : stringList(action.ids);
  const known = new Set(state.images.map((i) => i.id));
  return [...new Set(asked)].filter((id) => known.has(id));
}

/** The other photograph's stash, quad copy and pending deltas after a reset. */
function resetOther(state: AppState, id: string): { state: AppState; other: ResetOther } {
  const image = state.images.find((i) => i.id === id)!;
  const graph = state.graphs[id];
  const quad = state.quadGraphs[id];
  const other: ResetOther = {
    id,
    dirty: state.linkDirty.includes(id),
    edited: image.edited,
    wasResetPending: state.resetPending.includes(id),
    wasRestorePending: state.restorePending.includes(id),
  };
  if (graph) other.graph = graph;
  if (quad) other.quad = quad;
  if (state.linkPending[id]) other.pending = state.linkPending[id];
  let graphs = state.graphs;
  if (graph) {
    if (image.linkGroup && !graph.preRead) {
      const fresh: ImageGraph = { ...freshGraphFor(state, id), backdrops: [], undoStack: [], redoStack: [], overrides: graph.overrides, preRead: false };
      graphs = { ...graphs, [id]: fresh };
      other.graphAfter = fresh;
    } else {
      graphs = withoutKey(graphs, id);
    }
  }
  let quadGraphs = state.quadGraphs;
  if (quad) {
    const fresh = { ...freshGraphFor(state, id), backdrops: [] };
    quadGraphs = { ...quadGraphs, [id]: fresh };
    other.quadAfter = fresh;
  }
  return { state: { ...state, graphs, quadGraphs, linkPending: withoutKey(state.linkPending, id), linkDirty: without(state.linkDirty, id) }, other };
}

function otherChanged(o: ResetOther, after: AppState): boolean {
  return (
    o.graph !== after.graphs[o.id] ||
    o.quad !== after.quadGraphs[o.id] ||
    o.pending !== undefined ||
    o.dirty ||
    o.edited ||
    !o.wasResetPending ||
    o.wasRestorePending
  );
}

const resetImageEdits: Branch = (state, action) => {
  const ids = resetIds(state, action);
  if (ids.length === 0) return state;
  let s = state;
  const others: ResetOther[] = [];
  const activeImage = state.images.find((i) => i.id === state.activeImage);
  const active: ResetRecord['active'] = {
    id: state.activeImage,
    edited: activeImage?.edited ?? false,
    overrides: state.linkOverrides,
    archived: state.resetPending.includes(state.activeImage),
    reset: ids.includes(state.activeImage),
    wasRestorePending: state.restorePending.includes(state.activeImage),
  };
  for (const id of ids) {
    if (id !== state.activeImage) {
      const done = resetOther(s, id);
      s = done.state;
      others.push(done.other);
    }
    s = withEdited({ ...s, resetPending: withItem(s.resetPending, id), restorePending: without(s.restorePending, id) }, id, false);
  }
  if (active.reset) {
    const fresh = freshGraphFor(s, state.activeImage);
    s = {
      ...s,
      nodes: fresh.nodes,
      wires: fresh.wires,
      backdrops: [],
      linkOverrides: [],
      selection: [],
      activeLayer: null,
      sectionsClosed: [...ALL_SECTIONS_CLOSED],
      tool: s.tool === 'gridwarp' || s.tool === 'shapewarp' ? 'none' : s.tool,
      warpTarget: null,
      depthView: false,
      collisionView: false,
      zonesView: false,
      collisionTolerance: 3,
    };
  }
  s = pipelineSlots().linkMatchReset(s, ids);
  const recorded = others.filter((o) => otherChanged(o, s));
  const activeChanged = active.reset && (active.edited || !active.archived || active.wasRestorePending || !sameGraph(state, s));
  if (!activeChanged && recorded.length === 0) return state;
  const label = ids.length > 1 ? `Reset Edits (${ids.length} photos)` : 'Reset Edits';
  const entry: HistoryEntry = { ...snapshot(state, label), reset: { ids, active, others: recorded } };
  return { ...s, undoStack: pushEntry(state.undoStack, entry), redoStack: [] };
};

/** Whether two states hold equal live graphs (compared by content). */
function sameGraph(a: AppState, b: AppState): boolean {
  return a.backdrops.length === b.backdrops.length && JSON.stringify([a.nodes, a.wires]) === JSON.stringify([b.nodes, b.wires]);
}

/** Puts other photographs back as a Reset Edits step recorded them (only where they still hold
 * what the reset left), restores edited marks and the active overrides, and moves each
 * photograph between the reset and restore lists as needed. */
function undoReset(state: AppState, record: ResetRecord): AppState {
  let s = state;
  for (const o of record.others) {
    if (s.graphs[o.id] === o.graphAfter) s = { ...s, graphs: o.graph ? { ...s.graphs, [o.id]: o.graph } : withoutKey(s.graphs, o.id) };
    if (s.quadGraphs[o.id] === o.quadAfter && o.quad) s = { ...s, quadGraphs: { ...s.quadGraphs, [o.id]: o.quad } };
    if (o.pending && s.linkPending[o.id] === undefined) s = { ...s, linkPending: { ...s.linkPending, [o.id]: o.pending } };
    if (o.dirty) s = { ...s, linkDirty: withItem(s.linkDirty, o.id) };
    s = withEdited(s, o.id, o.edited);
    s = backToStored(s, o.id, o.wasResetPending, o.wasRestorePending);
  }
  if (record.active.reset) {
    s = withEdited({ ...s, linkOverrides: record.active.overrides }, record.active.id, record.active.edited);
    s = backToStored(s, record.active.id, record.active.archived, record.active.wasRestorePending);
  }
  return s;
}

/** After undoing a reset: a photograph whose archive has not happened yet leaves the reset list;
 * one already archived goes on the restore list. */
function backToStored(state: AppState, id: string, wasResetPending: boolean, wasRestorePending: boolean): AppState {
  let s = state;
  if (!wasResetPending) {
    if (s.resetPending.includes(id)) s = { ...s, resetPending: without(s.resetPending, id) };
    else s = { ...s, restorePending: withItem(s.restorePending, id) };
  }
  if (wasRestorePending) s = { ...s, restorePending: withItem(s.restorePending, id) };
  return s;
}

export const UNDO_BRANCHES: Readonly<Record<string, Branch>> = {
  undo,
  redo,
  jump_history: jumpHistory,
  clear_history: clearHistory,
  reset_image_edits: resetImageEdits,
};
