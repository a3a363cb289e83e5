import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { GraphLoadResult, SavedGraph } from '../backend/wrappers/graphs';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { SaveScheduler } from '../store/saveScheduler';
import { installStoreSeams } from '../store/seams';
import type { Action, AppState } from '../store/state';
import { linkedRecord, linkPlan, linkSelected, LinkSync, newLinkId, type LinkDeps } from './links';
import { linkMarkOf } from '../store/linkPlan';

beforeAll(() => installStoreSeams());

const ids = (s: AppState) => s.images.map((i) => i.id);
const grouped = (s: AppState, groups: Record<string, string>) => ({ ...s, images: s.images.map((i) => (groups[i.id] ? { ...i, linkGroup: groups[i.id] } : i)) });

describe('link plan', () => {
  it.each([
    ['one photograph', [0], {}, 'none'],
    ['two unlinked', [0, 1], {}, 'new'],
    ['two of one group', [0, 1], { 0: 'A', 1: 'A' }, 'none'],
    ['one group and a newcomer', [0, 1, 2], { 0: 'A', 1: 'A' }, 'join'],
    ['two groups', [0, 2], { 0: 'A', 1: 'A', 2: 'B' }, 'merge'],
  ])('%s: %s', (_name, picks, groups, want) => {
    const s0 = initialState();
    const all = ids(s0);
    const s = grouped(s0, Object.fromEntries(Object.entries(groups).map(([k, g]) => [all[Number(k)], g])));
    expect(linkPlan(s, (picks as number[]).map((k) => all[k])).kind).toBe(want);
  });

  it('a new group id is "link_" and the time in base 36', () => {
    expect(newLinkId(36 ** 3)).toBe('link_1000');
  });
});

describe('link marks', () => {
  it.each([
    ['not linked', null, [], 'A', null],
    ['in the open photograph\'s link', 'A', [], 'A', 'shared'],
    ['in another link', 'B', [], 'A', 'other'],
    ['pinned out of the open one\'s link', 'A', ['x'], 'A', 'pinned'],
    ['linked while the open one is not', 'B', [], null, 'other'],
  ])('%s', (_name, group, pinned, openGroup, want) => {
    const s0 = initialState();
    const open = s0.activeImage;
    const s = { ...grouped(s0, openGroup ? { [open]: openGroup as string } : {}), linkPinned: pinned as string[] };
    expect(linkMarkOf(s, { id: 'x', linkGroup: group })).toBe(want);
    // The same list with another open photograph is read afresh.
    if (want !== null) expect(linkMarkOf({ ...s, activeImage: s.images.find((i) => i.id !== open)!.id }, { id: 'x', linkGroup: group })).toBe(want === 'pinned' ? 'pinned' : 'other');
  });
});

function deps(state: { s: AppState }, stored: Record<string, GraphLoadResult>) {
  const saves: Array<{ id: string; record: SavedGraph }> = [];
  const logs: string[] = [];
  const d: LinkDeps = {
    state: () => state.s,
    dispatch: (a: Action) => (state.s = reduce(state.s, a)),
    scheduler: new SaveScheduler(),
    loadGraphResult: async (id) => stored[id] ?? { status: 'absent' },
    saveGraph: async (id, record) => void saves.push({ id, record }),
    setImageLinkGroup: async () => {},
    refreshThumbnail: () => {},
    log: (_l, t) => void logs.push(t),
    now: () => 1000,
    delayMs: () => 100,
  };
  return { d, saves, logs };
}

describe('linked saves', () => {
  it('a member\'s record keeps its takes, with the active take carrying the new graph', async () => {
    const stored: GraphLoadResult = { status: 'ready', graph: { nodes: [], wires: [], versions: [{ id: 't1', nodes: [], wires: [] }, { id: 't2', nodes: [], wires: [] }], activeVersion: 't2' } };
    const r = (await linkedRecord({ loadGraphResult: async () => stored }, 'x', [{ id: 'n' }], []))!;
    expect(r.versions?.map((v) => v.nodes.length)).toEqual([0, 1]);
    expect(r.nodes).toEqual([{ id: 'n' }]);
  });

  it('an edit reaches an unread member, which is read, replayed and saved once; a blocked one is not written', async () => {
    vi.useFakeTimers();
    try {
      const s0 = initialState();
      const a = s0.activeImage;
      const [b, c] = ids(s0).filter((id) => id !== a);
      const state = { s: s0 };
      const { d, saves, logs } = deps(state, { [c]: { status: 'blocked', path: '/x/c.tervix', error: 'damaged', broken: null, last_good: false } });
      const sync = new LinkSync(d);
      await linkSelected(d, [a, b, c]);
      expect(state.s.images.filter((i) => i.linkGroup === 'link_rs').length).toBe(3);
      state.s = reduce(state.s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 });
      sync.onState();
      await vi.advanceTimersByTimeAsync(0);
      sync.onState();
      await vi.advanceTimersByTimeAsync(200);
      expect(saves.map((x) => x.id)).toEqual([b]);
      expect(saves[0].record.nodes.find((n) => n.id === 'exposure')?.params?.exposure).toBe(0.5);
      expect(state.s.linkDirty).toEqual([]);
      expect(logs).toContain("Could not read a linked photograph's edits: /x/c.tervix: damaged");
    } finally {
      vi.useRealTimers();
    }
  });
  it.each([
    ['a RAW file', 'DSC_0001.NEF', (n: { textParams?: Record<string, string> }) => n.textParams?.mode, 'film'],
    ['a rendered file', 'harbour.jpg', (n: { enabled?: boolean }) => n.enabled, false],
  ])('a member with no saved edit starts from its own default graph (%s)', async (_what, name, read, want) => {
    vi.useFakeTimers();
    try {
      const s0 = initialState();
      const a = s0.activeImage;
      const b = ids(s0).find((id) => id !== a)!;
      const state = { s: { ...s0, rawProfile: 'film', images: s0.images.map((i) => (i.id === b ? { ...i, name } : i)) } as AppState };
      const { d, saves } = deps(state, {});
      const sync = new LinkSync(d);
      await linkSelected(d, [a, b]);
      state.s = reduce(state.s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 });
      sync.onState();
      await vi.advanceTimersByTimeAsync(0);
      sync.onState();
      await vi.advanceTimersByTimeAsync(200);
      const profile = saves.find((x) => x.id === b)?.record.nodes.find((n) => n.type === 'tervix.tone_profile');
      expect(read(profile as never)).toBe(want);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('quad edit saves', () => {
  it('a pane whose graph changes is saved under its own id; opening alone saves nothing', async () => {
    vi.useFakeTimers();
    try {
      const s0 = initialState();
      const a = s0.activeImage;
      const [b, c] = ids(s0).filter((id) => id !== a);
      const state = { s: reduce(s0, { type: 'open_quad_edit', ids: [a, b, c] }) };
      const { d, saves } = deps(state, {});
      const sync = new LinkSync(d);
      sync.onState();
      await vi.advanceTimersByTimeAsync(200);
      expect(saves).toEqual([]);
      state.s = reduce(state.s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 });
      sync.onState();
      await vi.advanceTimersByTimeAsync(200);
      expect(saves.map((x) => x.id).sort()).toEqual([b, c].sort());
      expect(saves[0].record.nodes.find((n) => n.id === 'exposure')?.params?.exposure).toBe(0.5);
    } finally {
      vi.useRealTimers();
    }
  });
});
