import { describe, expect, it } from 'vitest';
import type { GraphLoadResult, SavedGraph } from '../backend/wrappers/graphs';
import { initialState } from '../store/initial';
import type { Action, AppState } from '../store/state';
import { pasteEditsOnto, type PasteDeps } from './pasteEdits';
import { nextShotDateGroup, shotDatesOf } from './shotDates';

function setup(stored: Record<string, GraphLoadResult>) {
  const clip = { nodes: [{ id: 'exp' }], wires: [], backdrops: [], sourceId: 'src', sourceName: 'src.jpg' };
  const state: AppState = { ...initialState(), activeImage: 'open', editClipboard: clip as never };
  const sent: Action[] = [];
  const saved: Array<[string, SavedGraph]> = [];
  const logs: string[] = [];
  const d: PasteDeps = {
    state: () => state,
    dispatch: (a) => sent.push(a),
    loadGraphResult: async (id) => stored[id] ?? { status: 'absent' },
    saveGraph: async (id, g) => void saved.push([id, g]),
    merge: (target, c) => ({ nodes: [...target.nodes, ...c.nodes], wires: target.wires }),
    refreshThumbnail: () => {},
    log: (_l, t) => logs.push(t),
  };
  return { d, sent, saved, logs };
}

describe('pasting edits onto other photographs', () => {
  it('pastes onto the open one through the store and saves each other one with its own record kept', async () => {
    const t = setup({ other: { status: 'ready', graph: { nodes: [{ id: 'crop' }], wires: [], versions: [], lineWidth: 2 } as SavedGraph } });
    expect(await pasteEditsOnto(t.d, ['src', 'open', 'other', 'other', 'fresh'])).toBe(3);
    expect(t.sent).toEqual([{ type: 'paste_edits' }, { type: 'mark_edited', id: 'other' }, { type: 'mark_edited', id: 'fresh' }]);
    expect(t.saved[0]).toEqual(['other', { nodes: [{ id: 'crop' }, { id: 'exp' }], wires: [], versions: [], lineWidth: 2 }]);
    expect(t.saved[1]).toEqual(['fresh', { nodes: [{ id: 'exp' }], wires: [] }]);
    expect(t.logs).toEqual(['Pasted edits onto 3 photo(s)']);
  });

  it('refuses a photograph whose saved edits are blocked, and goes on', async () => {
    const t = setup({ bad: { status: 'blocked', path: '/g/bad.json', error: 'not valid JSON', broken: null, last_good: false } });
    expect(await pasteEditsOnto(t.d, ['bad', 'ok'])).toBe(1);
    expect(t.logs[0]).toBe('Could not paste onto bad: /g/bad.json: not valid JSON');
    expect(t.saved.map(([id]) => id)).toEqual(['ok']);
  });
});

describe('shot dates for the date filter', () => {
  it('asks for 32 unknown ones at a time only while a date limit is set, and names every asked id', () => {
    const images = Array.from({ length: 70 }, (_, i) => ({ ...initialState().images[0], id: `p${i}`, name: `p${i}.jpg` }));
    const s = { images, shotDates: { p0: '2024:01:01 10:00' } as Record<string, string | null>, filterDateFrom: '', filterDateTo: '' };
    expect(nextShotDateGroup(s, new Set())).toEqual([]);
    const first = nextShotDateGroup({ ...s, filterDateFrom: '2024' }, new Set());
    expect(first).toHaveLength(32);
    expect(first[0]).toBe('p1');
    expect(nextShotDateGroup({ ...s, filterDateTo: '2024' }, new Set(first))[0]).toBe('p33');
    expect(shotDatesOf(['a', 'b', 'c'], [{ id: 'a', shot_at: '2024:05:06 07:08' }, { id: 'b', shot_at: '' }])).toEqual({ a: '2024:05:06 07:08', b: null, c: null });
  });
});
