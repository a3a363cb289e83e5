// A page for the end-to-end tests of the command layer, the back-end events and the cross-window
// transport: it runs the real modules against the real program and shows what they saw.
import { callBackend, errorText } from '../../src/backend/command';
import { parsePreviewEnvelope } from '../../src/backend/envelope';
import { isDesktopShell, shellPort } from '../../src/port/shellPort';
import { brushTipPreview, chromaHistogram, renderPreview } from '../../src/backend/wrappers/previews';
import { installGraphCompile } from '../../src/backend/wrappers/graphEntry';
import { entryFromRow } from '../../src/backend/call';
import { buildInfo } from '../../src/backend/wrappers/services';
import { onOpProgress, type ProgressPayload } from '../../src/events/backendEvents';
import { getEntries, logMsg } from '../../src/log/log';
import { connectMainWindow, dockThisWindow, followMainState } from '../../src/transport/popout';
import { shareLogWithWindows, transport } from '../../src/transport/transport';
import { closeTakesWindow, followPopout, openTakesWindow, TAKES_LABEL } from '../../src/transport/windows';

interface HarnessState {
  takesPoppedOut: boolean;
  counter: number;
}

const role = isDesktopShell() ? shellPort().windowLabel() : 'none';
const root = document.getElementById('root')!;
const progress: ProgressPayload[] = [];
const status = (text: string) => {
  root.dataset.status = text;
  root.textContent = text;
};

onOpProgress((p) => progress.push(p));
shareLogWithWindows();

const harness: Record<string, unknown> = { role, progress };
(window as unknown as { __bridge: unknown }).__bridge = harness;

harness.log = (message: string) => logMsg('info', message);
harness.logMessages = () => getEntries().map((e) => e.message);
harness.call = async (command: string, args: Record<string, unknown>) => {
  try {
    const answer = await callBackend(command, args);
    return { ok: true, answer: answer instanceof Uint8Array ? { bytes: [...answer] } : answer };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
};
harness.buildInfo = () => buildInfo();
harness.brushTip = async (size: number) => {
  try {
    const bytes = await brushTipPreview('circle', size, 0.8, 0.5, 1);
    return { ok: true, isBytes: bytes instanceof Uint8Array, length: bytes.length, max: bytes.reduce((a, b) => Math.max(a, b), 0) };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
};
/** The page's own chroma histogram (outside the shell) of a picture drawn here: the left
 * `redShare` of its width pure red, the rest grey, `width` × `height` pixels. */
harness.chromaDemo = async (width: number, height: number, redShare: number, smoothing: number) => {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d')!;
  context.fillStyle = '#808080';
  context.fillRect(0, 0, width, height);
  context.fillStyle = '#ff0000';
  context.fillRect(0, 0, Math.round(width * redShare), height);
  const src = URL.createObjectURL(await canvas.convertToBlob({ type: 'image/png' }));
  const state = {
    activeImage: 'demo',
    images: [entryFromRow({ id: 'demo', name: 'demo.png', stars: 0 }, src)],
    nodes: [{ id: 'recolor', type: 'tervix.recolor', params: { smoothing } }],
    wires: [],
  };
  const bins = await chromaHistogram(state, 'recolor');
  URL.revokeObjectURL(src);
  return bins;
};
/** The main preview of a two-node graph, compiled by a minimal stand-in for the compile step. */
harness.preview = async () => {
  installGraphCompile({
    compile: (nodes, wires, graphId) => ({
      schema_version: 1,
      graph_id: graphId,
      nodes: nodes.map((n) => ({ id: n.id, type: n.type, label: n.name ?? n.id, enabled: n.enabled !== false, params: n.params ?? {}, x: 0, y: 0 })),
      connections: wires.map((w) => ({ from: [w.from, w.fromPort ?? 'out'], to: [w.to, w.toPort ?? 'in'] })),
    }),
    freshGraph: () => ({ nodes: [], wires: [] }),
  });
  const state = {
    activeImage: 'img_e2e',
    images: [entryFromRow({ id: 'img_e2e', name: 'e2e.jpg', stars: 0 })],
    nodes: [
      { id: 'src', type: 'tervix.image_source', params: { camera_wb: 1, camera_matrix: 1 } },
      { id: 'exposure', type: 'tervix.exposure', params: { exposure: 1 } },
    ],
    wires: [{ from: 'src', to: 'exposure', toPort: 'in', kind: 'image' }],
  };
  const frame = await renderPreview(state, { cancelToken: 'e2e-1' });
  return { ...frame, url: frame.url === null ? null : frame.url.slice(0, 5) };
};
harness.envelopeOf = (bytes: number[]) => {
  try {
    return { ok: true, value: parsePreviewEnvelope(Uint8Array.from(bytes)).meta };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
};
harness.emitProgress = (payload: unknown) => shellPort().emit('tervix:progress', payload);

if (role === 'main') {
  const state: HarnessState = { takesPoppedOut: false, counter: 0 };
  harness.state = () => ({ ...state });
  const setTakes = (open: boolean) => {
    if (state.takesPoppedOut === open) return;
    state.takesPoppedOut = open;
    followPopout(open, 'Takes', openTakesWindow, closeTakesWindow, () => {
      state.takesPoppedOut = false;
    });
  };
  harness.popOutTakes = () => setTakes(true);
  const answer = () =>
    connectMainWindow(transport(), {
      dispatch: (action) => {
        if (action.type === 'bump') state.counter += 1;
      },
      runGraphKey: () => {},
      dock: (label) => {
        if (label === TAKES_LABEL) setTakes(false);
      },
      snapshot: () => ({ counter: state.counter, takesPoppedOut: state.takesPoppedOut }),
      frame: () => ({ frame: null, engine: false }),
    });
  // "?hold" keeps the main window silent, like a main window still starting, until the test lets
  // it answer (`release()`).
  if (new URLSearchParams(location.search).has('hold')) {
    status('main starting');
    harness.release = () => {
      answer();
      status('main ready');
    };
  } else {
    answer();
    status('main ready');
  }
} else if (role !== 'none') {
  let requests = 0;
  harness.snapshot = null;
  harness.requests = () => requests;
  const t = transport();
  const counting = {
    send: (channel: string, payload: unknown) => {
      if (channel === 'tervix:state-request') requests += 1;
      t.send(channel, payload);
    },
    subscribe: t.subscribe,
  };
  status('WAITING FOR THE MAIN WINDOW');
  followMainState(counting, (snapshot) => {
    harness.snapshot = snapshot;
    status(`state ${JSON.stringify(snapshot)}`);
  });
  const dock = document.createElement('button');
  dock.dataset.testid = 'dock';
  dock.textContent = 'Dock';
  dock.addEventListener('click', () => void dockThisWindow(t, role));
  document.body.appendChild(dock);
  harness.send = (action: { type: string }) => t.send('tervix:cmd', action);
}
