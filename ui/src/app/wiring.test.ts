import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { apiMethods, IMAGES_FILTER_TEXT } from './apiMethods';
import { openPopoutsKey, popoutSnapshot, SnapshotSender } from './popouts';
import { UpgradeQueue } from './upgrade';

describe('pop-out snapshots', () => {
  it('leave out only the history and the graph bank, and empty other photographs\' pictures', () => {
    let s = reduce(initialState(), { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 });
    s = reduce(s, { type: 'set_folders', folders: [{ path: '/a' }] });
    const snap = popoutSnapshot(s);
    for (const key of ['undoStack', 'redoStack', 'graphs']) expect(snap).not.toHaveProperty(key);
    expect(Object.keys(snap).sort()).toEqual(Object.keys(s).filter((k) => !['undoStack', 'redoStack', 'graphs'].includes(k)).sort());
    expect(snap.folders).toBe(s.folders);
    expect(snap.nodes).toBe(s.nodes);
    const images = snap.images as Array<{ id: string; src: string }>;
    expect(images.find((i) => i.id === '4871')?.src).not.toBe('');
    expect(images.find((i) => i.id === '4866')?.src).toBe('');
  });

  it('go out at most once per animation frame, built from the newest state', () => {
    const sent: unknown[] = [];
    const frames: Array<() => void> = [];
    let n = 0;
    const sender = new SnapshotSender({ send: (x) => sent.push(x), snapshot: () => ++n, nextFrame: (f) => frames.push(f) });
    for (let i = 0; i < 50; i += 1) sender.changed();
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(sent).toEqual([1]);
    sender.changed();
    sender.now();
    frames.shift()!();
    expect(sent).toEqual([1, 2, 3]);
  });

  it('name the open pop-outs so a change of the set is seen', () => {
    let s = initialState();
    expect(openPopoutsKey(s)).toBe('');
    s = reduce(s, { type: 'set_takes_popped_out', out: true });
    s = reduce(s, { type: 'set_tool_popped_out', tool: 'curves', out: true });
    expect(openPopoutsKey(s)).toBe('takes,curves');
  });
});

describe('automation methods', () => {
  function api(refuse: string | null = null) {
    let state: AppState = initialState();
    const sent: Action[] = [];
    const saved: string[] = [];
    // A write is answered only when the test lets it finish.
    const pending: Array<() => void> = [];
    const save = (what: string) =>
      new Promise<void>((resolve, reject) => {
        saved.push(what);
        pending.push(() => (refuse ? reject(refuse) : resolve()));
      });
    const methods = apiMethods({
      state: () => state,
      dispatch: (a) => {
        sent.push(a);
        state = reduce(state, a);
      },
      saveRating: (id, stars) => save(`${id}:${stars}`),
      saveFlag: (id, flag) => save(`${id}:${flag}`),
      openFolder: async (path) => (path === '/p' ? { path: '/p', name: 'p', images: 3 } : null),
    });
    const settle = async () => {
      for (let i = 0; i < 20; i += 1) {
        await Promise.resolve();
        while (pending.length > 0) pending.shift()!();
      }
    };
    return { methods, sent, saved, settle, get state() { return state; } };
  }

  it('answers the state, the images and the takes of the store', async () => {
    const h = api();
    expect(await h.methods['app.state']({})).toEqual({ data: { imageId: '4871', imageName: 'DSC_04871.NEF', mode: 'simple', tool: 'none' } });
    const images = (await h.methods['catalog.images']({})) as { data: Array<Record<string, unknown>> };
    expect(images.data[0]).toEqual({ id: '4866', name: 'DSC_04866.NEF', stars: 2, flag: 'pick', edited: true });
    expect(await h.methods['catalog.images']({ keyword: 'sea' })).toEqual({ error: IMAGES_FILTER_TEXT });
    expect(await h.methods['catalog.images']({ collection: 3 })).toEqual({ error: IMAGES_FILTER_TEXT });
    expect(await h.methods['catalog.images']({ keyword: null })).toEqual(images);
    expect(await h.methods['takes.list']({})).toEqual({ data: { imageId: '4871', active: 'take_1', takes: [{ id: 'take_1', name: 'Take 1', note: null, rating: 0 }] } });
    expect(await h.methods['graph.save']({})).toEqual({ data: { saved: '4871', automatic: true } });
  });

  it('dispatches scriptable commands only', async () => {
    const h = api();
    expect(await h.methods['graph.command']({ command: { type: 'add_node', node: {} } })).toEqual({ error: 'command "add_node" is not scriptable' });
    expect(await h.methods['graph.command']({ command: 'x' })).toEqual({ error: 'graph.command needs { command: { type, ... } }' });
    expect(h.sent).toEqual([]);
    const rated = h.methods['graph.command']({ command: { type: 'set_rating', ids: ['4871'], stars: 5 } });
    await h.settle();
    expect(await rated).toEqual({ data: { dispatched: 'set_rating' } });
    expect(h.state.images.find((i) => i.id === '4871')?.stars).toBe(5);
  });

  it('answers a rating or a flag only once the catalog has every one of them', async () => {
    const h = api();
    let answered = false;
    const rated = Promise.resolve(h.methods['graph.command']({ command: { type: 'set_rating', ids: ['4871', 7, '4866'], stars: 4 } })).then((a) => {
      answered = true;
      return a;
    });
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    expect(answered).toBe(false);
    expect(h.saved).toEqual(['4871:4']);
    await h.settle();
    expect(await rated).toEqual({ data: { dispatched: 'set_rating' } });
    expect(h.saved).toEqual(['4871:4', '4866:4']);
    const flagged = h.methods['graph.command']({ command: { type: 'set_flag', ids: ['4866'], flag: 'none' } });
    await h.settle();
    expect(await flagged).toEqual({ data: { dispatched: 'set_flag' } });
    expect(h.saved).toEqual(['4871:4', '4866:4', '4866:']);
    expect(h.state.images.find((i) => i.id === '4866')?.flag).toBe('');
  });

  it('refuses a rating or flag it cannot store, and reports a write that failed', async () => {
    const h = api();
    for (const stars of ['five', '3', 7, -1, 2.5, 2 ** 64, NaN, null]) {
      expect(await h.methods['graph.command']({ command: { type: 'set_rating', ids: ['4871'], stars } })).toEqual({ error: 'set_rating needs { ids, stars: a whole number from 0 to 5 }' });
    }
    expect(await h.methods['graph.command']({ command: { type: 'set_rating', ids: [], stars: 3 } })).toEqual({ error: 'set_rating needs { ids, stars: a whole number from 0 to 5 }' });
    expect(await h.methods['graph.command']({ command: { type: 'set_flag', flag: 'pick' } })).toEqual({ error: 'set_flag needs { ids, flag: "pick", "reject" or "none" }' });
    expect(await h.methods['graph.command']({ command: { type: 'set_flag', ids: ['4871'], flag: 'Pick' } })).toEqual({ error: 'set_flag needs { ids, flag: "pick", "reject" or "none" }' });
    expect(h.sent).toEqual([]);
    expect(h.saved).toEqual([]);
    const failing = api('no catalog is open');
    const rated = failing.methods['graph.command']({ command: { type: 'set_rating', ids: ['4871'], stars: 1 } });
    await failing.settle();
    expect(await rated).toEqual({ error: 'no catalog is open' });
  });

  it('refuses a command naming what the page does not have, with that name, and dispatches nothing', async () => {
    const h = api();
    const cases: Array<[Record<string, unknown>, string]> = [
      [{ type: 'set_param', id: 'ghost', param: 'exposure', value: 1 }, 'no node "ghost" in this graph'],
      [{ type: 'set_param', id: 'exposure', param: 'nosuchparam', value: 1 }, 'node "exposure" has no parameter "nosuchparam"'],
      [{ type: 'set_param', id: 'exposure', param: 'exposure', value: 'x' }, 'set_param needs a number for "exposure"'],
      [{ type: 'set_params', id: 'exposure', values: { exposure: 1, nope: 2 } }, 'node "exposure" has no parameter "nope"'],
      [{ type: 'set_enabled', id: 'ghost', enabled: false }, 'no node "ghost" in this graph'],
      [{ type: 'rename_node', id: 7, name: 'x' }, 'rename_node needs the id of a node'],
      [{ type: 'delete_nodes', ids: ['exposure', 'ghost'] }, 'no node "ghost" in this graph'],
      [{ type: 'switch_take', takeId: 'take_99' }, 'no take "take_99" for this photograph'],
      [{ type: 'select_image', id: 'img_000000000000' }, 'no photograph "img_000000000000" in the open folder'],
      [{ type: 'connect', wire: { from: 'ghost', to: 'exposure', toPort: 'in' } }, 'no node "ghost" in this graph'],
      [{ type: 'connect', wire: { from: 'src', to: 'exposure', toPort: 'in' } }, 'port "in" of node "exposure" is wired already; disconnect it first'],
      [{ type: 'disconnect', to: 'exposure', toPort: 'mask' }, 'no wire into port "mask" of node "exposure"'],
    ];
    for (const [command, error] of cases) {
      expect(await h.methods['graph.command']({ command }), JSON.stringify(command)).toEqual({ error });
    }
    expect(h.sent).toEqual([]);
    // A loop: the output's picture back into the first node after the source.
    await h.methods['graph.command']({ command: { type: 'disconnect', to: 'stdcolor', toPort: 'in' } });
    expect(await h.methods['graph.command']({ command: { type: 'connect', wire: { from: 'output', to: 'stdcolor', toPort: 'in' } } })).toEqual({ error: 'a wire from "output" to "stdcolor" would make a loop' });
    expect(await h.methods['graph.command']({ command: { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 } })).toEqual({ data: { dispatched: 'set_param' } });
    expect(h.state.nodes.find((n) => n.id === 'exposure')?.params?.exposure).toBe(0.5);
  });

  it('imports hotkeys into the preferences and refuses text that is not a map', async () => {
    const h = api();
    expect(await h.methods['hotkeys.import']({ json: '{"hotkeys":{"flag.pick":"K","nope":"J"}}' })).toEqual({ data: { imported: 1, dropped: ['nope'] } });
    expect(h.state.prefs.hotkeys).toEqual({ 'flag.pick': 'K' });
    expect(await h.methods['hotkeys.import']({ json: '{' })).toEqual({ error: 'hotkeys.import: the text is not a hotkey map (invalid JSON)' });
    expect(await h.methods['hotkeys.import']({})).toEqual({ error: 'hotkeys.import needs { json: string }' });
  });

  it('opens a folder by path', async () => {
    const h = api();
    expect(await h.methods['app.open_folder']({ path: '/p' })).toEqual({ data: { opened: '/p', name: 'p', images: 3 } });
    expect(await h.methods['app.open_folder']({ path: '/q' })).toEqual({ error: 'no folder at /q' });
    expect(await h.methods['app.open_folder']({})).toEqual({ error: 'app.open_folder needs { path }' });
  });
});

describe('catalog update prompt', () => {
  const pending = { path: '/c/catalog.sqlite', from: 17, to: 18, appVersion: '26.7.0' };

  it('shows one prompt for two asks of the same catalog, and both go on after one answer', async () => {
    const q = new UpgradeQueue({ approve: async () => null, quit: () => {} });
    const a = q.ask(pending);
    const b = q.ask(pending);
    expect(q.shown()?.pending).toEqual(pending);
    await q.approve(false);
    expect(await Promise.all([a, b])).toEqual([true, true]);
    expect(q.shown()).toBeNull();
    expect(await q.ask(pending)).toBe(true);
  });

  it('shows the written backup until OK, keeps the dialog on a failed backup, and quits on Quit', async () => {
    let fail = true;
    const quits: number[] = [];
    const q = new UpgradeQueue({
      approve: async () => {
        if (fail) throw new Error('no room');
        return { path: '/b/copy.sqlite', folders: 1, images: 9 };
      },
      quit: () => quits.push(1),
    });
    const answer = q.ask(pending);
    await q.approve(true);
    expect(q.shown()?.error).toBe('The backup could not be written, so nothing was updated: no room');
    fail = false;
    await q.approve(true);
    expect(q.shown()?.done).toEqual({ path: '/b/copy.sqlite', folders: 1, images: 9 });
    q.acknowledge();
    expect(await answer).toBe(true);
    const other = q.ask({ ...pending, path: '/d/catalog.sqlite' });
    q.quit();
    expect(await other).toBe(false);
    expect(quits).toEqual([1]);
  });
});

describe("the render pump's wait for a landed picture", () => {
  it.each([
    { name: "a drag's inline frame is left to the viewer's own load", url: 'data:image/jpeg;base64,/9j/', decodes: 'never' as const, answer: true, made: [] as string[] },
    { name: 'an object address is decoded first', url: 'blob:http://127.0.0.1/1', decodes: 'resolves' as const, answer: true, made: ['blob:http://127.0.0.1/1'] },
    { name: 'a picture that does not decode answers false', url: 'blob:http://127.0.0.1/2', decodes: 'rejects' as const, answer: false, made: ['blob:http://127.0.0.1/2'] },
  ])('$name', async ({ url, decodes, answer, made }) => {
    const { pumpDecode } = await import('./mainWindow');
    const sources: string[] = [];
    const was = (globalThis as { Image?: unknown }).Image;
    (globalThis as { Image?: unknown }).Image = class {
      src = '';
      decode() {
        sources.push(this.src);
        return decodes === 'resolves' ? Promise.resolve() : decodes === 'rejects' ? Promise.reject(new Error('broken')) : new Promise(() => undefined);
      }
    };
    try {
      // Well inside the wait's limit, so a timeout cannot give the answer.
      expect(await pumpDecode(url, 60_000)).toBe(answer);
      expect(sources).toEqual(made);
    } finally {
      (globalThis as { Image?: unknown }).Image = was;
    }
  });
});
