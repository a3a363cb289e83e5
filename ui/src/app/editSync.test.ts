import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GraphLoadResult, SavedGraph } from '../backend/wrappers/graphs';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { SaveScheduler } from '../store/saveScheduler';
import type { Action, AppState } from '../store/state';
import { mergedDefaultsApply } from '../backend/wrappers/graphEntry';
import type { GraphNode } from '../graph/model';
import { EDIT_CHANGED_DURING_RECOVERY, EditSync, STILL_READING, type EditSyncDeps } from './editSync';

interface Saved {
  id: string;
  record: SavedGraph;
  revision: number;
  resolve: boolean;
  at: number;
}

function setup(over: Partial<EditSyncDeps> = {}, start: (s: AppState) => AppState = (s) => s) {
  let state: AppState = start(initialState());
  const sent: Action[] = [];
  const saves: Saved[] = [];
  const reads: string[] = [];
  let revision = 0;
  const scheduler = new SaveScheduler({ next: () => ++revision });
  let closed = false;
  let sync!: EditSync;
  const deps: EditSyncDeps = {
    state: () => state,
    dispatch: (a) => {
      sent.push(a);
      state = reduce(state, a);
      sync.onState();
    },
    scheduler,
    loadGraphResult: async (id) => {
      reads.push(id);
      return { status: 'absent', revision: 0 } as GraphLoadResult;
    },
    saveGraph: async (id, record, _edited, rev, resolve) => {
      saves.push({ id, record, revision: rev, resolve, at: Date.now() });
      scheduler.acknowledge(id, rev);
    },
    loadLastGoodGraph: async () => ({ nodes: [], wires: [] }),
    resetImageEdits: async () => null,
    renderThumbnail: async () => null,
    renderThumbnailOf: async () => null,
    refreshLibrary: () => {},
    lensProfileFor: async () => null,
    panoAutoCrop: () => {},
    renderedBypass: () => false,
    mergedDefaults: (entry, nodes) => mergedDefaultsApply(entry, nodes as GraphNode[]),
    renewThumbnail: async () => {},
    destroyWindow: async () => {
      closed = true;
    },
    log: () => {},
    changed: () => {},
    ...over,
  };
  sync = new EditSync(deps);
  sync.onState();
  return {
    sync,
    sent,
    saves,
    reads,
    scheduler,
    dispatch: deps.dispatch,
    get closed() {
      return closed;
    },
    get state() {
      return state;
    },
  };
}

const setExposure = (value: number): Action => ({ type: 'set_param', id: 'exposure', param: 'exposure', value });
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe('reset and its undo', () => {
  it('a reset shows the default thumbnail; its undo writes the put-away edit back and shows its thumbnail', async () => {
    const putAway: SavedGraph = {
      nodes: initialState().nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: 1 } } : n)) as SavedGraph['nodes'],
      wires: initialState().wires as SavedGraph['wires'],
      versions: [{ id: 'take_1', name: 'Take 1', nodes: [], wires: [] }],
      activeVersion: 'take_1',
    };
    const drawn: Array<[string, SavedGraph | null]> = [];
    const h = setup({
      resetImageEdits: async () => JSON.stringify(putAway),
      renderThumbnailOf: async (_s, id, record) => (drawn.push([id, record]), record === null ? 'data:fresh' : 'data:put-back'),
    });
    await flush();
    h.dispatch(setExposure(1));
    await vi.advanceTimersByTimeAsync(1000);
    const thumbs = () => h.sent.filter((a) => a.type === 'set_thumb').map((a) => a.src);
    h.dispatch({ type: 'reset_image_edits', ids: ['4871'] });
    await flush();
    expect(drawn).toEqual([['4871', null]]);
    expect(thumbs()).toEqual(['data:fresh']);

    h.dispatch({ type: 'undo' });
    await flush();
    expect(h.saves.at(-1)?.record).toEqual(putAway);
    expect(drawn.at(-1)).toEqual(['4871', putAway]);
    expect(thumbs()).toEqual(['data:fresh', 'data:put-back']);
  });
  it('undoing the reset of a photograph that holds a graph writes that graph back, in its active take too', async () => {
    const held = initialState().nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: 2 } } : n));
    const putAway: SavedGraph = {
      nodes: initialState().nodes as SavedGraph['nodes'],
      wires: initialState().wires as SavedGraph['wires'],
      versions: [
        { id: 'take_1', name: 'Take 1', nodes: [], wires: [] },
        { id: 'take_2', name: 'Take 2', nodes: [], wires: [] },
      ],
      activeVersion: 'take_2',
    };
    const holding = (s: AppState): AppState => ({
      ...s,
      images: s.images.map((i) => (i.id === '4872' ? { ...i, edited: true } : i)),
      graphs: { ...s.graphs, '4872': { nodes: held, wires: s.wires, backdrops: [], undoStack: [], redoStack: [], overrides: [], preRead: false } },
    });
    const h = setup({ resetImageEdits: async () => JSON.stringify(putAway) }, holding);
    await flush();
    h.dispatch({ type: 'reset_image_edits', ids: ['4872'] });
    await flush();
    h.dispatch({ type: 'undo' });
    await flush();
    const written = h.saves.filter((x) => x.id === '4872').at(-1)?.record;
    expect(written?.nodes).toEqual(held);
    expect(written?.versions?.map((v) => [v.id, v.nodes])).toEqual([
      ['take_1', []],
      ['take_2', held],
    ]);
  });
});

describe('reading saved edits', () => {
  it('a photograph without a file keeps its fresh graph, settles links and takes the lens warp', async () => {
    const h = setup({ lensProfileFor: async () => ({ file_warp: { k1: 0.1 } }) });
    await flush();
    const types = h.sent.map((a) => a.type);
    expect(types).toEqual(['settle_link_edits', 'apply_file_lens_warp', 'graph_settled']);
    expect(h.sync.isLoaded('4871')).toBe(true);
  });

  it.each([
    ['an unedited panorama', 'harbour.pano', false, [['4871', true]]],
    ['an edited panorama', 'harbour.pano', true, [['4871', false]]],
    ['a plain photograph', 'harbour.jpg', false, []],
  ])('%s has its automatic crop applied when it has been read, before its graph settles', async (_what, name, edited, crops) => {
    const asked: [string, boolean][] = [];
    let sentBefore: string[] = [];
    const h = setup(
      {
        panoAutoCrop: (id, unedited) => {
          asked.push([id, unedited]);
          sentBefore = h.sent.map((a) => a.type);
        },
        loadGraphResult: async () => ({ status: 'ready', graph: { nodes: initialState().nodes as SavedGraph['nodes'], wires: initialState().wires as SavedGraph['wires'] } }),
      },
      (s) => ({ ...s, images: s.images.map((i) => (i.id === '4871' ? { ...i, name, edited } : i)) }),
    );
    await flush();
    expect(asked).toEqual(crops);
    // The crop is asked for after the line width and ahead of the file's graph.
    if (crops.length > 0) expect(sentBefore).toEqual(['set_photo_line_width']);
    expect(h.sent.map((a) => a.type)).toContain('replace_graph');
  });

  it('a stored file replaces the graph, restores the takes and runs the upgrades in order', async () => {
    const graph: SavedGraph = {
      nodes: initialState().nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: 1 } } : n)) as SavedGraph['nodes'],
      wires: initialState().wires as SavedGraph['wires'],
      versions: [{ id: 'take_2', name: 'B', nodes: [], wires: [] }],
      activeVersion: 'take_2',
      lineWidth: 3,
    };
    const h = setup({ loadGraphResult: async () => ({ status: 'ready', graph }) });
    await flush();
    expect(h.sent.map((a) => a.type)).toEqual([
      'set_photo_line_width',
      'replace_graph',
      'apply_profile_defaults',
      'convert_legacy_fits',
      'move_curves_late',
      'move_levels_late',
      'split_curve_faces',
      'restore_takes',
      'settle_link_edits',
      'graph_settled',
    ]);
    expect(h.state.nodes.find((n) => n.id === 'exposure')?.params?.exposure).toBe(1);
  });

  it('an unedited stack with an old roll-off default takes the merged defaults after the profile upgrade', async () => {
    const graph: SavedGraph = {
      nodes: initialState().nodes.map((n) => (n.type === 'tervix.tone_profile' ? { ...n, params: { ...n.params, highlight_rolloff: 25 } } : n)) as SavedGraph['nodes'],
      wires: initialState().wires as SavedGraph['wires'],
    };
    const logs: string[] = [];
    const asStack = (s: AppState): AppState => ({ ...s, images: s.images.map((i) => (i.id === s.activeImage ? { ...i, name: 'night.stack', edited: false } : i)) });
    const h = setup({ loadGraphResult: async () => ({ status: 'ready', graph }), log: (_l, t) => logs.push(t) }, asStack);
    await flush();
    const types = h.sent.map((a) => a.type);
    expect(types.indexOf('apply_merged_defaults')).toBe(types.indexOf('apply_profile_defaults') + 1);
    expect(h.state.nodes.find((n) => n.type === 'tervix.tone_profile')?.params?.highlight_rolloff).toBe(70);
    expect(logs.some((t) => t.startsWith('graph load: ') && t.endsWith(', merged-defaults upgrade'))).toBe(true);
  });

  it.each([
    ['a line width set while the file is read is kept over the file\'s', (h: ReturnType<typeof setup>) => h.dispatch({ type: 'set_photo_line_width', id: '4871', width: 5 }), 5, false],
    ['an edit made while the file is read raises the choice', (h: ReturnType<typeof setup>) => h.dispatch(setExposure(0.25)), undefined, true],
  ])('%s', async (_what, meanwhile, width, blocked) => {
    let answer: (r: GraphLoadResult) => void = () => {};
    const file: SavedGraph = { nodes: initialState().nodes as SavedGraph['nodes'], wires: initialState().wires as SavedGraph['wires'], lineWidth: 3 };
    const h = setup({ loadGraphResult: () => new Promise<GraphLoadResult>((r) => (answer = r)) });
    await flush();
    meanwhile(h);
    answer({ status: 'ready', graph: file });
    await flush();
    expect(h.state.photoLineWidth['4871']).toBe(width);
    expect(h.sync.recoveryNotice() !== null).toBe(blocked);
    expect(h.sync.isLoaded('4871')).toBe(!blocked);
    expect(h.sent.some((a) => a.type === 'replace_graph')).toBe(!blocked);
  });

  it('linked edits waiting for the photograph win over its file and mark it edited', async () => {
    const stashed = initialState().nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: 2 } } : n));
    const waiting = (s: AppState): AppState => ({
      ...s,
      linkDirty: [s.activeImage],
      graphs: { ...s.graphs, [s.activeImage]: { nodes: stashed, wires: s.wires, backdrops: [], undoStack: [], redoStack: [], overrides: [], preRead: false } },
    });
    const file: SavedGraph = { nodes: initialState().nodes as SavedGraph['nodes'], wires: initialState().wires as SavedGraph['wires'] };
    const h = setup({ loadGraphResult: async () => ({ status: 'ready', graph: file }) }, waiting);
    await flush();
    expect(h.sent.map((a) => a.type).slice(0, 1)).toEqual(['mark_edited']);
    expect(h.state.nodes.find((n) => n.id === 'exposure')?.params?.exposure).toBe(2);
  });

  it('a blocked file raises the recovery notice and pauses saving', async () => {
    const h = setup({ loadGraphResult: async () => ({ status: 'blocked', path: '/g/4871.json', error: 'not valid JSON', broken: '/g/4871.json.broken', last_good: true }) });
    await flush();
    expect(h.sync.recoveryNotice()).toEqual({ imageId: '4871', path: '/g/4871.json', error: 'not valid JSON', broken: '/g/4871.json.broken', lastGood: true });
    h.dispatch(setExposure(0.5));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.saves).toEqual([]);
  });

  it('switching photographs during a slow read drops the read and flushes the pending save first', async () => {
    const answers: Array<(r: GraphLoadResult) => void> = [];
    const h = setup({
      loadGraphResult: (id) =>
        id === '4871' && answers.length === 0 ? Promise.resolve({ status: 'absent' }) : new Promise((resolve) => answers.push(resolve)),
    });
    await flush();
    h.dispatch(setExposure(0.5));
    h.dispatch({ type: 'select_image', id: '4872' });
    await flush();
    expect(h.saves.map((s) => s.id)).toEqual(['4871']);
    h.dispatch({ type: 'select_image', id: '4873' });
    await flush();
    answers[0]({ status: 'ready', graph: { nodes: [], wires: [] } });
    await flush();
    expect(h.sent.some((a) => a.type === 'replace_graph')).toBe(false);
    expect(h.sync.isLoaded('4872')).toBe(false);
  });
});

describe('autosave', () => {
  it('saves once after the delay with the latest edit, and never the unchanged loaded graph', async () => {
    const h = setup();
    await flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.saves).toEqual([]);
    h.dispatch(setExposure(0.1));
    await vi.advanceTimersByTimeAsync(200);
    h.dispatch(setExposure(0.2));
    await vi.advanceTimersByTimeAsync(399);
    expect(h.saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.saves).toHaveLength(1);
    expect(h.saves[0]).toMatchObject({ id: '4871', resolve: false, at: 1600 });
    const saved = h.saves[0].record.nodes.find((n) => n.id === 'exposure');
    expect(saved?.params?.exposure).toBe(0.2);
    expect(h.saves[0].record.activeVersion).toBe('take_1');
  });

  it('follows the autosave delay setting, held to 100..3000 ms', async () => {
    const h = setup();
    await flush();
    h.dispatch({ type: 'set_prefs', prefs: { autosaveDelayMs: 50 } });
    h.dispatch(setExposure(0.3));
    await vi.advanceTimersByTimeAsync(100);
    expect(h.saves.map((s) => s.at)).toEqual([100]);
  });
});

describe('recovery and closing', () => {
  it('refuses a recovery save when the edit changed after the button was pressed', async () => {
    let answer!: (g: SavedGraph) => void;
    const h = setup({
      loadGraphResult: async () => ({ status: 'blocked', path: 'p', error: 'e', broken: null, last_good: true }),
      loadLastGoodGraph: () => new Promise((resolve) => (answer = resolve)),
    });
    await flush();
    const done = h.sync.useLastGood();
    h.dispatch(setExposure(0.7));
    answer({ nodes: [], wires: [] });
    await done;
    expect(h.sync.saveErrors()).toContain(EDIT_CHANGED_DURING_RECOVERY);
    expect(h.saves).toEqual([]);
  });

  it('a recovery save writes with the resolve flag and reads the file again', async () => {
    let reads = 0;
    const h = setup({ loadGraphResult: async () => (++reads === 1 ? { status: 'blocked', path: 'p', error: 'e', broken: null, last_good: false } : { status: 'absent' }) });
    await flush();
    await h.sync.saveCurrent();
    await flush();
    expect(h.saves.map((s) => s.resolve)).toEqual([true]);
    expect(h.sync.recoveryNotice()).toBeNull();
    expect(h.sync.isLoaded('4871')).toBe(true);
  });

  it('closing waits for the pending save, then destroys the window', async () => {
    const h = setup();
    await flush();
    h.dispatch(setExposure(0.4));
    const closing = h.sync.requestClose();
    expect(h.closed).toBe(false);
    expect(await closing).toBe(true);
    expect(h.saves).toHaveLength(1);
    expect(h.closed).toBe(true);
  });

  it('closing is refused while edits need attention or are still being read', async () => {
    const blocked = setup({ loadGraphResult: async () => ({ status: 'blocked', path: '/g/x.json', error: 'e', broken: null, last_good: false }) });
    await flush();
    expect(await blocked.sync.requestClose()).toBe(false);
    expect(blocked.sync.saveErrors()).toContain('/g/x.json: resolve the saved edits before closing.');
    const reading = setup({ loadGraphResult: () => new Promise(() => {}) });
    await flush();
    expect(await reading.sync.requestClose()).toBe(false);
    expect(reading.sync.saveErrors()).toContain(STILL_READING);
    expect(reading.closed).toBe(false);
  });

  it('a failed save stays in the banner and keeps the window open', async () => {
    const h = setup({
      saveGraph: async () => {
        throw new Error('disk full');
      },
    });
    await flush();
    h.dispatch(setExposure(0.4));
    expect(await h.sync.requestClose()).toBe(false);
    expect(h.sync.saveErrors().join('\n')).toContain('DSC_04871.NEF: disk full');
    expect(h.closed).toBe(false);
  });
});
