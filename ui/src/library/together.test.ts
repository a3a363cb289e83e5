import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { AppStore } from '../store/appStore';
import type { GraphLoadResult } from '../backend/wrappers/graphs';
import { initialState } from '../store/initial';
import { installStoreSeams } from '../store/seams';
import type { AppState } from '../store/state';
import { editTogether, togetherIds, whenOpened, type TogetherDeps } from './editTogether';

beforeAll(() => installStoreSeams());
afterEach(() => vi.useRealTimers());

const ids = initialState().images.map((i) => i.id);
const [A, B, C, D, E] = ids;

/** A saved graph whose Exposure node carries `ev`. */
function saved(s: AppState, ev: number): GraphLoadResult {
  const nodes = s.defaultGraph.nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: ev } } : n));
  return { status: 'ready', graph: { nodes, wires: s.defaultGraph.wires } as never };
}

const exposureOf = (g: { nodes: Array<{ id: string; params?: Record<string, unknown> }> } | undefined) => g?.nodes.find((n) => n.id === 'exposure')?.params?.exposure;

/** A store whose open photograph's saved edits are read a moment after it is opened, as the
 * window's edit loading does; `stored` answers every read, `reads` counts them. */
function setup(stored: Record<string, GraphLoadResult>, over: Partial<AppState> = {}) {
  const store = new AppStore({ ...initialState(), ...over });
  const reads: string[] = [];
  const logs: string[] = [];
  store.subscribe(() => {
    const s = store.getState();
    if (s.graphLoading === null || s.graphLoading !== s.activeImage) return;
    const id = s.activeImage;
    queueMicrotask(() => {
      const r = stored[id];
      if (r?.status === 'ready') store.dispatch({ type: 'replace_graph', imageId: id, nodes: (r as { graph: { nodes: unknown[] } }).graph.nodes, wires: (r as { graph: { wires: unknown[] } }).graph.wires });
      else store.dispatch({ type: 'graph_settled', id });
    });
  });
  const d: TogetherDeps = {
    state: store.getState,
    dispatch: store.dispatch,
    loadGraphResult: async (id) => {
      reads.push(id);
      return stored[id] ?? { status: 'absent' };
    },
    opened: (id) => whenOpened(store, id, 1000),
    log: (_l, t) => void logs.push(t),
  };
  return { store, d, reads, logs };
}

describe('Edit Together', () => {
  it.each([
    ['one photograph', [A], null],
    ['one photograph twice', [A, A], null],
    ['two', [A, B], [A, B]],
    ['four, one repeated and one unknown', [A, B, A, 'nope', C, D], [A, B, C, D]],
    ['five', [A, B, C, D, E], null],
  ])('takes two to four distinct loaded photographs: %s', (_name, asked, want) => {
    expect(togetherIds(initialState(), asked as string[])).toEqual(want);
  });

  it('opens the first in Develop and shows each other one with its own saved edit, reading only those the store has not read', async () => {
    const s0 = initialState();
    const { store, d, reads } = setup({ [A]: saved(s0, 0.7), [B]: saved(s0, -1), [C]: saved(s0, 2) }, { mode: 'advanced' });
    // C's edit is already in the bank with a value of its own: it is not read again.
    const cGraph = { ...s0.defaultGraph, nodes: s0.defaultGraph.nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: 1.5 } } : n)) };
    store.dispatch({ type: 'stash_graphs', graphs: { [C]: { nodes: cGraph.nodes, wires: cGraph.wires } } });
    expect(await editTogether(d, [A, B, C])).toBe(true);
    const s = store.getState();
    expect(s.mode).toBe('simple');
    expect(s.activeImage).toBe(A);
    expect(exposureOf(s)).toBe(0.7);
    expect(s.quadEdit).toEqual({ ids: [A, B, C], driver: A, pinned: [] });
    expect(s.imageSelection).toEqual([A, B, C]);
    expect([exposureOf(s.quadGraphs[B]), exposureOf(s.quadGraphs[C])]).toEqual([-1, 1.5]);
    expect(reads).toEqual([B]);
  });

  it('a photograph without saved edits starts fresh', async () => {
    const { store, d } = setup({});
    expect(await editTogether(d, [B, A])).toBe(true);
    expect(store.getState().quadEdit?.driver).toBe(B);
    expect(exposureOf(store.getState().quadGraphs[A])).toBe(exposureOf(initialState().defaultGraph));
  });

  it('leaves out a photograph whose saved edits cannot be read, and opens nothing when one photograph is left', async () => {
    const blocked: GraphLoadResult = { status: 'blocked', path: '/x/b.tervix', error: 'bad', broken: null, last_good: false };
    const three = setup({ [C]: blocked });
    expect(await editTogether(three.d, [A, B, C])).toBe(true);
    expect(three.store.getState().quadEdit?.ids).toEqual([A, B]);
    expect(three.logs).toEqual([`${initialState().images[2].name}: its saved edits could not be read, so it was left out of Edit Together.`]);
    const two = setup({ [B]: blocked });
    expect(await editTogether(two.d, [A, B])).toBe(false);
    expect(two.store.getState().quadEdit).toBeNull();
  });

  it('opens nothing when another photograph is opened while the first one is read', async () => {
    const { store, d } = setup({});
    const going = editTogether(d, [B, C]);
    store.dispatch({ type: 'select_image', id: D });
    expect(await going).toBe(false);
    expect(store.getState().quadEdit).toBeNull();
    expect(store.getState().activeImage).toBe(D);
  });

  it('closes a side-by-side edit already open, so its panes reach the bank, before opening the next', async () => {
    const { store, d } = setup({});
    expect(await editTogether(d, [A, B])).toBe(true);
    const bGraph = store.getState().quadGraphs[B];
    expect(await editTogether(d, [A, C])).toBe(true);
    const s = store.getState();
    expect(s.quadEdit?.ids).toEqual([A, C]);
    expect(s.graphs[B]?.nodes).toEqual(bGraph.nodes);
  });
});

describe('waiting for the open photograph', () => {
  it('answers at once for a photograph whose edits are read, on the read for one being read, and false once another is open or the wait ends', async () => {
    vi.useFakeTimers();
    const store = new AppStore(initialState());
    await expect(whenOpened(store, store.getState().activeImage)).resolves.toBe(true);
    store.dispatch({ type: 'select_image', id: B });
    const read = whenOpened(store, B);
    store.dispatch({ type: 'graph_settled', id: B });
    await expect(read).resolves.toBe(true);
    store.dispatch({ type: 'select_image', id: C });
    const moved = whenOpened(store, C);
    store.dispatch({ type: 'select_image', id: D });
    await expect(moved).resolves.toBe(false);
    const slow = whenOpened(store, D, 500);
    vi.advanceTimersByTime(501);
    await expect(slow).resolves.toBe(false);
  });
});
