// Fake collaborators for the layer flows: a real store reduced for every action, with the
// back-end calls answering nothing unless a test gives them an answer, and a record of what the
// flows showed (busy lines, flashes, tool errors).
import type { Action, AppState } from '../../store';
import { reduce } from '../../store/pipeline';
import type { FlowDeps } from './flows';

export interface FakeFlows extends FlowDeps {
  sent: Action[];
  flashes: string[];
  errors: string[];
  busyLines: Array<string | null>;
  state(): AppState;
}

export function fakeFlows(start: AppState, over: Partial<FlowDeps> = {}): FakeFlows {
  let s = start;
  const f: FakeFlows = {
    sent: [],
    flashes: [],
    errors: [],
    busyLines: [],
    state: () => s,
    getState: () => s,
    dispatch: (a) => {
      f.sent.push(a);
      s = reduce(s, a);
    },
    busy: (t) => f.busyLines.push(t),
    flash: (t) => f.flashes.push(t),
    toolError: (tool, e) => f.errors.push(`${tool}: ${e}`),
    watchBake: async (_title, work) => work(),
    bakeWarpLayer: async () => null,
    bakeLayerCopy: async () => null,
    bakeLayerMask: async () => null,
    bakeMaskRaster: async () => null,
    imageLayerProbe: async () => null,
    pickImageFile: async () => null,
    filePassesAt: async () => null,
    ...over,
  };
  return f;
}
