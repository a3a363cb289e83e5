// What the store's modules hand to the command layer: the graph compile with the default graph a
// photograph gets, the two save schedulers (graph saves; settings and session) that a recovery
// bundle waits for, the acknowledgement of graph revisions that reached the back end, and the live
// graph (a previewed section look applied) that every reader of the graph sees.
import { installSaveFlushers } from '../backend/command';
import type { EditorState, GraphRecord } from '../backend/call';
import { installGraphCompile } from '../backend/wrappers/graphEntry';
import { installRevisionAck } from '../backend/wrappers/graphs';
import { compileGraph } from '../graph/compile';
import { buildDefaultGraph, freshGraph } from '../graph/defaultGraph';
import type { GraphDoc, GraphNode, GraphWire } from '../graph/model';
import { liveDoc } from './branches/develop';
import { installFinish } from './finish/actions';
import { installDevelopSlots } from './branches/layerToolSlot';
import { installGeometrySlots } from './branches/geometry';
import { installLinkSlots } from './branches/links';
import { installSelectionSlots } from './branches/selections';
import type { AppState } from './state';
import { SaveScheduler } from './saveScheduler';

/** Graph saves, one key per photograph id. */
export const graphSaves = new SaveScheduler();
/** The settings record and the browsing session. */
export const settingsSaves = new SaveScheduler();

export const SETTINGS_SAVE_KEY = 'ui-settings';
export const SESSION_SAVE_KEY = 'session';
export const SETTINGS_SAVE_DELAY_MS = 250;
export const SESSION_SAVE_DELAY_MS = 600;
export const AUTOSAVE_DELAY_DEFAULT_MS = 400;
export const AUTOSAVE_DELAY_MIN_MS = 100;
export const AUTOSAVE_DELAY_MAX_MS = 3000;

/** The graph autosave delay of the preferences, within its bounds. */
export function autosaveDelayMs(prefs: { autosaveDelayMs?: unknown } | undefined): number {
  const v = prefs?.autosaveDelayMs;
  if (typeof v !== 'number' || !Number.isFinite(v)) return AUTOSAVE_DELAY_DEFAULT_MS;
  return Math.min(AUTOSAVE_DELAY_MAX_MS, Math.max(AUTOSAVE_DELAY_MIN_MS, Math.round(v)));
}

const isGraphDoc = (v: unknown): v is GraphDoc =>
  typeof v === 'object' && v !== null && Array.isArray((v as GraphDoc).nodes) && Array.isArray((v as GraphDoc).wires);

const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);

/** The default graph adapted to one photograph, from whatever store record the caller holds. */
export function freshGraphOf(state: EditorState, imageId: string): GraphDoc {
  const defaults = isGraphDoc(state.defaultGraph) ? state.defaultGraph : buildDefaultGraph();
  const entry = state.images.find((e) => e.id === imageId);
  const prefs = state.prefs ?? {};
  return freshGraph(defaults, entry, {
    rawSharpening: textOr(state.rawSharpening, 'standard'),
    rawProfile: textOr(state.rawProfile, 'standard'),
    depthModel: typeof prefs.depthModel === 'string' ? prefs.depthModel : undefined,
    depthSize: typeof prefs.depthSize === 'number' ? prefs.depthSize : undefined,
  });
}

/** Installs the compile seam, the save flushers, the revision acknowledgement and the Finish
 * stack's and the layer tools' pipeline slots. */
export function installStoreSeams(): void {
  installGraphCompile({
    compile: (nodes, wires, graphId, options) => compileGraph(nodes, wires, graphId, options) as unknown as GraphRecord,
    freshGraph: freshGraphOf,
    liveGraph: (state) =>
      Array.isArray(state.nodes) && Array.isArray(state.wires) && typeof state.lookPreview === 'string'
        ? liveDoc(state as unknown as AppState)
        : { nodes: (state.nodes ?? []) as GraphNode[], wires: (state.wires ?? []) as GraphWire[] },
  });
  installSaveFlushers(graphSaves, settingsSaves);
  installRevisionAck((imageId, revision) => graphSaves.acknowledge(imageId, revision));
  installFinish();
  installDevelopSlots();
  installGeometrySlots();
  installLinkSlots();
  installSelectionSlots();
}
