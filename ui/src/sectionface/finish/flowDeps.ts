// The layer flows' collaborators in the main window, built once per store: the FINISH panel, the
// catalog layer dialog, the menu bar and the command runner all run the flows with this record.
import { bakeLayerCopy, bakeLayerMask, bakeMaskRaster, bakeWarpLayer, filePassesAt, imageLayerProbe, pickImageFile } from '../../backend/wrappers';
import { publishBusy } from '../../chrome/readouts';
import { tracker } from '../../export/tracker';
import { flashStatus, reportToolError } from '../../hints/hints';
import type { AppState } from '../../store';
import type { FlowDeps } from './flows';

export interface FlowStore {
  getState(): AppState;
  dispatch(a: Record<string, unknown> & { type: string }): void;
}

const built = new WeakMap<FlowStore, FlowDeps>();

/** The flows' collaborators for a store: the same record on every call. */
export function flowDeps(store: FlowStore): FlowDeps {
  const known = built.get(store);
  if (known) return known;
  const deps: FlowDeps = {
    getState: () => store.getState(),
    dispatch: (a) => store.dispatch(a),
    busy: publishBusy,
    flash: flashStatus,
    toolError: reportToolError,
    watchBake: (title, work, note) => tracker.watchBake(title, work, note),
    bakeWarpLayer,
    bakeLayerCopy,
    bakeLayerMask,
    bakeMaskRaster,
    imageLayerProbe,
    pickImageFile,
    filePassesAt,
  };
  built.set(store, deps);
  return deps;
}
