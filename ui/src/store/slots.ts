// Named steps of the dispatch pipeline whose rules belong to other parts of the store (the Finish
// stack, layer tools, selections, geometry, link groups). The pipeline calls each in its place,
// honouring its skip list and its "only when the state changed" rule; until its owner installs
// it, a slot passes the state on unchanged.
import type { Doc } from '../graph/edit';
import type { GraphNode } from '../graph/model';
import type { UpgradeHooks } from '../graph/upgrade';
import type { Action, AppState, EditClipboard, GraphState } from './state';

/** Runs one action through the reducer's inner steps (used by slots that reduce follow-ups). */
export type InnerReduce = (state: AppState, action: Action) => AppState;

export interface PipelineSlots {
  /** Lifts the Finish stack's masks to the top level of the graph before the reducer and puts
   * them back after it. Null: no surfacing. */
  finishSurface: { surface(state: AppState): AppState; restore(state: AppState): AppState } | null;
  /** Creates the missing layer tool an action aims at (with its own history step), or returns
   * the state as given. */
  lazyLayerTool(state: AppState, action: Action, reduce: InnerReduce): AppState;
  /** The layer-mask polish check, after a change. */
  polishCheck(before: AppState, after: AppState, action: Action): AppState;
  /** Moves position-carrying parameters with the frame when crop, flip or turn changed. */
  geometryFollow(before: AppState, after: AppState, action: Action): AppState;
  /** Removes export taps whose source is gone, renames them after their layer, moves wires into
   * unconnected taps to the end. */
  exportTapCleanup(before: AppState, after: AppState, action: Action): AppState;
  /** Keeps layer tool groups and their inner nodes in step. */
  layerToolSync(before: AppState, after: AppState, action: Action): AppState;
  /** Carries a graph change to quad-edit or link-group members. */
  linkPropagation(before: AppState, after: AppState, action: Action): AppState;
  /** Matches the link-group members of reset photographs to their fresh graph. */
  linkMatchReset(state: AppState, ids: readonly string[]): AppState;
  /** The clipboard's graph adapted to the target photograph's frame. */
  adaptPaste(state: AppState, clipboard: EditClipboard): GraphState;
  /** True while a layer-mask polish is applied (or history is no deeper than where it began). */
  polishBlocksHistory(state: AppState, direction: 'undo' | 'redo'): boolean;
  /** The Finish and geometry steps of the stored-graph upgrade. */
  upgradeHooks: UpgradeHooks;
  /** Rewires mask sources after the geometry chain (after inserting a geometry node). */
  rewireMasks(doc: Doc): Doc;
  /** The crop box refitted inside the frame for a new straighten angle (values to write). */
  refitCrop(node: GraphNode, angle: number, sourceAspect: number): Record<string, number>;
  /** A hue snapped to the colour harmony. */
  snapHue(hue: number, harmony: AppState['harmony']): number;
}

const passState = (_before: AppState, after: AppState): AppState => after;

export const DEFAULT_SLOTS: PipelineSlots = {
  finishSurface: null,
  lazyLayerTool: (state) => state,
  polishCheck: passState,
  geometryFollow: passState,
  exportTapCleanup: passState,
  layerToolSync: passState,
  linkPropagation: passState,
  linkMatchReset: (state) => state,
  adaptPaste: (_state, clipboard) => ({ nodes: clipboard.nodes, wires: clipboard.wires }),
  polishBlocksHistory: () => false,
  upgradeHooks: {},
  rewireMasks: (doc) => doc,
  refitCrop: () => ({}),
  snapHue: (hue) => hue,
};

let slots: PipelineSlots = DEFAULT_SLOTS;

/** Installs some slots over the current ones; returns a function that puts the previous ones
 * back. */
export function installPipelineSlots(partial: Partial<PipelineSlots>): () => void {
  const previous = slots;
  slots = { ...slots, ...partial };
  return () => {
    slots = previous;
  };
}

export function pipelineSlots(): PipelineSlots {
  return slots;
}
