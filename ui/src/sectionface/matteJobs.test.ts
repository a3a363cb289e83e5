// The matte refresh: strokes still for 450 ms recompute once, never during a gesture or while
// another refresh runs; answers read into a matte id; full-resolution passes queued, run one at a
// time and cancelled when their matte changes; a refinement landing only where it was asked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GraphNode } from '../graph/model';
import { whenMatteIdle } from '../backend/wrappers/vision';
import type { AppState } from '../store';
import { initialState } from '../store/initial';
import type { Action } from '../store/state';
import { AppStore } from '../store/appStore';
import { followMatteJobs, FullMatteQueue, MATTE_REFRESH_MS, MatteRefresher, matteIdOf, matteLanding, matteSignature, matteStrokeKey, nextRemoval, REFINE_BUSY, refineSelectionMatte, type MatteWork } from './matteJobs';

const sel = (id: string, strokes: unknown[]): GraphNode => ({ id, type: 'tervix.selection_mask', strokes });

describe('matte refresh', () => {
  let refreshed: string[];
  let busy: boolean;
  let release: (() => void) | null;
  let r: MatteRefresher;
  beforeEach(() => {
    vi.useFakeTimers();
    refreshed = [];
    busy = false;
    release = null;
    r = new MatteRefresher({
      busy: () => busy,
      refresh: (id) => {
        refreshed.push(id);
        return new Promise<void>((res) => (release = res));
      },
      setTimer: (f, ms) => setTimeout(f, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
    r.see([sel('s', [])]);
  });
  afterEach(() => vi.useRealTimers());

  it('two matte-stroke changes within 450 ms recompute once', () => {
    r.see([sel('s', [{ mode: 'matte', points: [[0, 0]] }])]);
    vi.advanceTimersByTime(300);
    r.see([sel('s', [{ mode: 'matte', points: [[0, 0], [1, 1]] }])]);
    vi.advanceTimersByTime(300);
    expect(refreshed).toEqual([]);
    vi.advanceTimersByTime(200);
    expect(refreshed).toEqual(['s']);
  });

  it('foreground, background and feather strokes are no matte strokes', () => {
    r.see([sel('s', [{ mode: 'foreground', points: [[0, 0]] }])]);
    vi.advanceTimersByTime(1000);
    expect(refreshed).toEqual([]);
    expect(matteStrokeKey(sel('x', [{ mode: 'feather' }, { mode: 'background' }]))).toBe('');
  });

  it('waits while a gesture runs and while a refresh is in flight', async () => {
    busy = true;
    r.see([sel('s', [{ mode: 'matte' }]), sel('t', [])]);
    vi.advanceTimersByTime(1000);
    expect(refreshed).toEqual([]);
    busy = false;
    vi.advanceTimersByTime(450);
    expect(refreshed).toEqual(['s']);
    r.see([sel('s', [{ mode: 'matte' }]), sel('t', [{ mode: 'matte' }])]);
    vi.advanceTimersByTime(1000);
    expect(refreshed).toEqual(['s']);
    release!();
    await vi.advanceTimersByTimeAsync(500);
    expect(refreshed).toEqual(['s', 't']);
  });

  it('reads a matte id from the answers it may get', () => {
    expect([matteIdOf('abc'), matteIdOf({ matte_id: 'm1' }), matteIdOf({ version: 7 }), matteIdOf(null), matteIdOf({})]).toEqual(['abc', 'm1', '7', null, null]);
  });
});

describe('object removals', () => {
  const inpaint = (id: string, fill = '', enabled = true): GraphNode => ({ id, type: 'tervix.inpaint', enabled, textParams: { fill_id: fill } });
  const hole = (id: string, matte = ''): GraphNode => ({ id, type: 'tervix.selection_mask', textParams: { matte_id: matte } });
  const wire = (from: string, to: string) => ({ from, to, toPort: 'mask', kind: 'mask' as const });

  it('takes the first removal without a fill, once, baking its hole first when it has no matte', () => {
    const nodes = [inpaint('inpaint_a', 'f1'), inpaint('inpaint_b'), hole('inpaint_m_b'), inpaint('inpaint_c'), hole('inpaint_m_c', 'baked:9')];
    const wires = [wire('inpaint_m_b', 'inpaint_b'), wire('inpaint_m_c', 'inpaint_c')];
    expect(nextRemoval(nodes, wires, new Set())).toEqual({ id: 'inpaint_b', hole: 'inpaint_m_b', needsBake: true });
    expect(nextRemoval(nodes, wires, new Set(['inpaint_b']))).toEqual({ id: 'inpaint_c', hole: 'inpaint_m_c', needsBake: false });
    expect(nextRemoval(nodes, wires, new Set(['inpaint_b', 'inpaint_c']))).toBeNull();
    expect(nextRemoval([inpaint('inpaint_d', '', false), hole('h')], [wire('h', 'inpaint_d')], new Set())).toBeNull();
  });
});

describe('full-resolution matte signature', () => {
  const node: GraphNode = {
    id: 's',
    type: 'tervix.selection_mask',
    params: { matte_reach: 50 },
    textParams: { matte_id: 'm1' },
    regions: [{ kind: 'marquee', op: 'add', x0: 0.1, y0: 0.1, x1: 0.5, y1: 0.5 }],
    strokes: [{ mode: 'refine', points: [[0.2, 0.2]] }],
  };
  const base = matteSignature('img', 'take_1', node);
  it.each<[string, string, string, GraphNode | undefined, boolean]>([
    ['the same node again', 'img', 'take_1', { ...node }, true],
    ['a switched-off region left out both times', 'img', 'take_1', { ...node, regions: [...node.regions!, { kind: 'key', op: 'add', x: 0.3, y: 0.3, enabled: false }] }, true],
    ['another photograph', 'other', 'take_1', node, false],
    ['another take', 'img', 'take_2', node, false],
    ['a new matte id', 'img', 'take_1', { ...node, textParams: { matte_id: 'm2' } }, false],
    ['a region moved', 'img', 'take_1', { ...node, regions: [{ kind: 'marquee', op: 'add', x0: 0.1, y0: 0.1, x1: 0.6, y1: 0.5 }] }, false],
    ['a matte stroke added', 'img', 'take_1', { ...node, strokes: [...node.strokes!, { mode: 'refine', points: [[0.3, 0.3]] }] }, false],
    ['the reach of the matte strokes', 'img', 'take_1', { ...node, params: { matte_reach: 80 } }, false],
  ])('%s', (_, image, take, n, same) => {
    expect(matteSignature(image, take, n) === base).toBe(same);
  });
  it('a node that is gone has no signature', () => expect(matteSignature('img', 'take_1', undefined)).toBeNull());
});

describe('a refinement landing on its selection', () => {
  const sel = (matte: string): GraphNode => ({ id: 's', type: 'tervix.selection_mask', textParams: { matte_id: matte } });
  it.each<[string, string, unknown, Action | null]>([
    ['a live matte is replaced', 'm1', 'm2', { type: 'set_text_param', id: 's', param: 'matte_id', value: 'm2' }],
    ['an empty matte takes the answer', '', { matte_id: 'm3' }, { type: 'set_text_param', id: 's', param: 'matte_id', value: 'm3' }],
    ['a baked matte is pointed at the new version', 'baked:4', 'baked:5', { type: 'point_matte_at_bake', id: 's', version: '5' }],
    ['a baked matte and a bare version', 'baked:4', { version: 6 }, { type: 'point_matte_at_bake', id: 's', version: '6' }],
    ['an answer naming nothing', 'm1', null, null],
  ])('%s', (_, matte, answer, action) => expect(matteLanding(sel(matte), answer)).toEqual(action));

  const storeWith = () => {
    let state: AppState = { ...initialState(), activeImage: 'img', activeTakes: { img: 't1' }, nodes: [sel('m1')] };
    const sent: Action[] = [];
    return {
      sent,
      set: (f: (s: AppState) => AppState) => (state = f(state)),
      store: { getState: () => state, dispatch: (a: Action) => void sent.push(a) },
    };
  };
  it.each<[string, (s: AppState) => AppState, boolean]>([
    ['nothing changed while the model ran', (s) => s, true],
    ['another photograph opened', (s) => ({ ...s, activeImage: 'other' }), false],
    ['another take chosen', (s) => ({ ...s, activeTakes: { img: 't2' } }), false],
    ['the selection removed', (s) => ({ ...s, nodes: [] }), false],
  ])('lands only when %s', async (_, change, lands) => {
    const h = storeWith();
    let waited = false;
    await refineSelectionMatte(h.store, 's', async () => {
      // The bakes that read this matte wait until the refinement is done.
      void whenMatteIdle('img', 's').then(() => (waited = true));
      await Promise.resolve();
      expect(waited).toBe(false);
      h.set(change);
      return { matte_id: 'm9' };
    });
    await Promise.resolve();
    expect(waited).toBe(true);
    expect(h.sent).toEqual(lands ? [{ type: 'set_text_param', id: 's', param: 'matte_id', value: 'm9' }] : []);
  });
  it('the busy line shows while the model runs, and clears after an answer or a failure', async () => {
    for (const answer of [async () => ({ matte_id: 'm9' }), () => Promise.reject(new Error('out of memory'))]) {
      const h = storeWith();
      const lines: Array<string | null> = [];
      await refineSelectionMatte(h.store, 's', () => (expect(lines).toEqual([REFINE_BUSY]), answer()), (t) => void lines.push(t)).catch(() => undefined);
      expect(lines).toEqual([REFINE_BUSY, null]);
    }
  });
  it('a failure reaches the caller and clears the busy mark', async () => {
    const h = storeWith();
    await expect(refineSelectionMatte(h.store, 's', () => Promise.reject(new Error('model not installed')))).rejects.toThrow('model not installed');
    let idle = false;
    await whenMatteIdle('img', 's').then(() => (idle = true));
    expect(idle).toBe(true);
  });
});

describe('full-resolution mattes', () => {
  const sel = (id: string, matte: string, regions: unknown[] = []): GraphNode => ({ id, type: 'tervix.selection_mask', textParams: { matte_id: matte }, regions });
  const setup = (nodes: GraphNode[]) => {
    let state: AppState = { ...initialState(), activeImage: 'img', activeTakes: { img: 't1' }, nodes };
    const log: string[] = [];
    const answers: Array<(v: unknown) => void> = [];
    const q = new FullMatteQueue({
      state: () => state,
      pass: (_s, node) => {
        log.push(`run ${node}`);
        return new Promise((res) => answers.push(res));
      },
      cancel: (image, node) => {
        log.push(`cancel ${image} ${node}`);
        return Promise.resolve(true);
      },
      answered: (job, status) => log.push(`${status} ${job.node}`),
      failed: (e) => log.push(`failed ${String(e)}`),
    });
    const settle = async (v: unknown) => {
      answers.shift()!(v);
      for (let i = 0; i < 5; i += 1) await Promise.resolve();
    };
    return { q, log, settle, set: (f: (s: AppState) => AppState) => (state = f(state)) };
  };

  it('runs the asked nodes one at a time, each request once, and "wait" puts a node back at the end', async () => {
    const h = setup([sel('a', 'm1'), sel('b', 'm2')]);
    h.q.ask({ image: 'img', node: 'a', seq: 1 });
    h.q.ask({ image: 'img', node: 'a', seq: 1 });
    h.q.ask({ image: 'img', node: 'b', seq: 2 });
    h.q.next();
    h.q.next();
    expect(h.log).toEqual(['run a']);
    await h.settle({ status: 'wait' });
    await h.settle('done');
    await h.settle({ status: 'done' });
    expect(h.log).toEqual(['run a', 'run b', 'done b', 'run a', 'done a']);
  });

  it('waits while the polish tool is up and for a node without a matte', () => {
    const h = setup([sel('a', '')]);
    h.q.ask({ image: 'img', node: 'a', seq: 1 });
    h.q.next();
    h.set((s) => ({ ...s, nodes: [sel('a', 'm1')], tool: 'polish' }));
    h.q.next();
    expect(h.log).toEqual([]);
    h.set((s) => ({ ...s, tool: 'none' }));
    h.q.next();
    expect(h.log).toEqual(['run a']);
  });

  it.each<[string, (s: AppState) => AppState]>([
    ['another photograph', (s) => ({ ...s, activeImage: 'other' })],
    ['another take', (s) => ({ ...s, activeTakes: { img: 't2' } })],
    ['a new matte id', (s) => ({ ...s, nodes: [sel('a', 'm9')] })],
    ['a region drawn', (s) => ({ ...s, nodes: [sel('a', 'm1', [{ kind: 'marquee', op: 'add', x0: 0, y0: 0, x1: 0.5, y1: 0.5 }])] })],
    ['the selection removed', (s) => ({ ...s, nodes: [] })],
  ])('a running pass is cancelled once on %s and its answer dropped', async (_, change) => {
    const h = setup([sel('a', 'm1')]);
    h.q.ask({ image: 'img', node: 'a', seq: 1 });
    h.q.next();
    h.q.watch();
    expect(h.log).toEqual(['run a']);
    h.set(change);
    h.q.watch();
    h.q.watch();
    await h.settle({ status: 'canceled' });
    expect(h.log).toEqual(['run a', 'cancel img a']);
  });

  it('a failure is reported, and the next node runs after it', async () => {
    const h = setup([sel('a', 'm1'), sel('b', 'm2')]);
    h.q.ask({ image: 'img', node: 'a', seq: 1 });
    h.q.ask({ image: 'img', node: 'b', seq: 2 });
    h.q.next();
    await h.settle(Promise.reject(new Error('disk full')));
    expect(h.log.slice(0, 3)).toEqual(['run a', 'failed Error: disk full', 'run b']);
  });
});

describe('the jobs at the store', () => {
  const selection = (matte: string, strokes: unknown[] = []): GraphNode => ({ id: 'sel_1', type: 'tervix.selection_mask', textParams: { matte_id: matte }, strokes });
  const exposure = (v: number): GraphNode => ({ id: 'exposure', type: 'tervix.exposure', params: { exposure: v } });
  const at = (nodes: GraphNode[], more: Partial<AppState> = {}): AppState => ({ ...initialState(), activeImage: 'img', nodes, wires: [], ...more });
  const settle = () => new Promise<void>((res) => setTimeout(res, 0));
  let calls: string[];
  const work = (): MatteWork => ({
    refine: async (id) => void calls.push(`refine ${id}`),
    pass: (_s, node) => {
      calls.push(`pass ${node}`);
      return new Promise(() => undefined);
    },
    cancel: async (image, node) => void calls.push(`cancel ${image} ${node}`),
    bake: async (_s, hole) => {
      calls.push(`bake ${hole}`);
      return 'v1';
    },
    fill: async (_s, id) => {
      calls.push(`fill ${id}`);
      return 'f1';
    },
    report: (tool, e) => calls.push(`report ${tool} ${String(e)}`),
    busy: (text) => calls.push(`busy ${text}`),
  });
  beforeEach(() => (calls = []));

  it('a drag of another node leaves a running full-resolution pass alone; its own matte changing cancels it', async () => {
    const apply = { image: 'img', node: 'sel_1', seq: 1 };
    const store = new AppStore(at([selection('m1'), exposure(0)], { matteApply: apply }));
    const stop = followMatteJobs(store, work());
    expect(calls).toEqual(['pass sel_1']);
    for (let i = 1; i <= 20; i++) {
      store.replace(at([store.getState().nodes[0], exposure(i / 10)], { matteApply: apply }));
      await settle();
    }
    expect(calls).toEqual(['pass sel_1']);
    store.replace(at([selection('m2'), exposure(2)], { matteApply: apply }));
    await settle();
    expect(calls).toEqual(['pass sel_1', 'cancel img sel_1']);
    stop();
  });

  it('refreshes a selection whose matte strokes changed, never for other nodes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const store = new AppStore(at([selection(''), exposure(0)]));
      const stop = followMatteJobs(store, work());
      store.replace(at([store.getState().nodes[0], exposure(1)]));
      await Promise.resolve();
      vi.advanceTimersByTime(1000);
      expect(calls).toEqual([]);
      store.replace(at([selection('', [{ mode: 'matte', points: [[0, 0]] }]), exposure(1)]));
      store.replace(at([selection('', [{ mode: 'matte', points: [[0, 0], [1, 1]] }]), exposure(1)]));
      await Promise.resolve();
      vi.advanceTimersByTime(MATTE_REFRESH_MS);
      expect(calls).toEqual(['refine sel_1']);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it('fills a removal whose hole is wired after it was placed, and does nothing once stopped', async () => {
    const removal: GraphNode = { id: 'inpaint_1', type: 'tervix.inpaint', textParams: { fill_id: '' } };
    const store = new AppStore(at([selection('m1'), removal]));
    const stop = followMatteJobs(store, work());
    await settle();
    expect(calls).toEqual([]);
    store.replace({ ...store.getState(), wires: [{ from: 'sel_1', to: 'inpaint_1', toPort: 'mask', kind: 'mask' }] });
    await settle();
    expect(calls).toEqual(['busy REMOVING · snapshotting the selection', 'bake sel_1', 'busy REMOVING · the model is filling the hole', 'fill inpaint_1', 'busy null']);
    expect(store.getState().nodes.find((n) => n.id === 'inpaint_1')?.textParams?.fill_id).toBe('f1');
    stop();
    store.replace({ ...store.getState(), matteApply: { image: 'img', node: 'sel_1', seq: 9 } });
    await settle();
    expect(calls.filter((c) => !c.startsWith('busy'))).toEqual(['bake sel_1', 'fill inpaint_1']);
  });

  it('a fill without its model offers the download instead of failing, and the removal runs again once installed; other failures are reported', async () => {
    const removal: GraphNode = { id: 'inpaint_1', type: 'tervix.inpaint', textParams: { fill_id: '' } };
    const wired = { wires: [{ from: 'sel_1', to: 'inpaint_1', toPort: 'mask', kind: 'mask' }] };
    let answer: () => Promise<unknown> = () => Promise.reject(new Error('Error: model not installed: lama'));
    let retry: (() => void) | null = null;
    const w: MatteWork = { ...work(), fill: (_s, id) => (calls.push(`fill ${id}`), answer()), missingFillModel: (again) => ((retry = again), calls.push('card')) };
    const store = new AppStore(at([selection('baked:v1'), removal], wired));
    const stop = followMatteJobs(store, w);
    await settle();
    expect(calls.filter((c) => !c.startsWith('busy'))).toEqual(['fill inpaint_1', 'card']);
    expect(store.getState().nodes.find((n) => n.id === 'inpaint_1')?.textParams?.fill_id).toBe('');
    answer = async () => 'f2';
    retry!();
    await settle();
    expect(calls.filter((c) => !c.startsWith('busy'))).toEqual(['fill inpaint_1', 'card', 'fill inpaint_1']);
    expect(store.getState().nodes.find((n) => n.id === 'inpaint_1')?.textParams).toMatchObject({ fill_id: 'f2', model: 'lama' });
    stop();

    calls = [];
    answer = () => Promise.reject(new Error('out of memory'));
    const other = new AppStore(at([selection('baked:v1'), removal], wired));
    const stop2 = followMatteJobs(other, w);
    await settle();
    expect(calls.filter((c) => !c.startsWith('busy'))).toEqual(['fill inpaint_1', 'report Remove Error: out of memory']);
    stop2();
  });
  it('a full-resolution pass runs under the matte watch; "done" asks for a render, "kept" shows and logs its message and leaves the notice alone', async () => {
    const apply = { image: 'img', node: 'sel_1', seq: 1 };
    for (const [answer, wanted, render] of [
      [{ status: 'done' }, ['watch matte', 'pass sel_1'], true],
      [{ status: 'kept', message: 'The matte is kept: the photograph is too large' }, ['watch matte', 'pass sel_1', 'kept The matte is kept: the photograph is too large'], false],
    ] as const) {
      calls = [];
      const w: MatteWork = {
        ...work(),
        pass: async (_s, node) => (calls.push(`pass ${node}`), answer),
        watch: (kind, run) => (calls.push(`watch ${kind}`), run()),
        kept: (message) => void calls.push(`kept ${message}`),
      };
      const store = new AppStore(at([selection('m1')], { matteApply: apply, renderVersion: 0 }));
      const before = store.getState().renderVersion;
      const stop = followMatteJobs(store, w);
      await settle();
      expect(calls).toEqual(wanted);
      expect(store.getState().notice).toBeNull();
      expect(store.getState().renderVersion !== before).toBe(render);
      stop();
    }
  });
});
