import { beforeAll, describe, expect, it } from 'vitest';
import { computeDelta, mergeDeltas, queued, replayDelta, type PendingEntry } from './branches/links';
import { initialState } from './initial';
import { reduce } from './pipeline';
import { installStoreSeams } from './seams';
import type { Action, AppState, GraphState } from './state';

beforeAll(() => installStoreSeams());

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const exposure = (g: GraphState) => g.nodes.find((n) => n.id === 'exposure')?.params?.exposure;
const setExposure = (value: number): Action => ({ type: 'set_param', id: 'exposure', param: 'exposure', value });

/** Three photographs of the sample session linked, the other two read with their own exposures. */
function linked(): AppState {
  const s0 = initialState();
  const [a, b, c] = [s0.activeImage, ...s0.images.map((i) => i.id).filter((id) => id !== s0.activeImage).slice(0, 2)];
  const s = run(s0, { type: 'set_link_group', ids: [a, b, c], group: 'g1' });
  const graphOf = (value: number) => ({ nodes: s.nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: value } } : n)), wires: s.wires, backdrops: [] });
  return run(s, { type: 'stash_graphs', graphs: { [b]: graphOf(1), [c]: { ...graphOf(-0.25), linkOverrides: ['param:exposure|exposure'] } } });
}
const others = (s: AppState) => s.images.filter((i) => i.linkGroup === 'g1' && i.id !== s.activeImage).map((i) => i.id);

describe('deltas', () => {
  it('a parameter change is a "delta" op; a switch is an "abs" op', () => {
    const s = initialState();
    const d = computeDelta(s, run(s, setExposure(0.5)))!;
    expect(d.opsAll).toEqual([expect.objectContaining({ op: 'param', key: 'exposure', kind: 'delta', value: 0.5, path: ['exposure'] })]);
    expect(computeDelta(s, s)).toBeNull();
  });

  it('replays on a member by type when the id differs, and skips an ambiguous type', () => {
    const s = initialState();
    const d = computeDelta(s, run(s, setExposure(0.5)))!;
    const renamed = { nodes: s.nodes.map((n) => (n.id === 'exposure' ? { ...n, id: 'exp2', params: { ...n.params, exposure: 1 } } : n)), wires: s.wires };
    expect(replayDelta(renamed, d, []).nodes.find((n) => n.id === 'exp2')?.params?.exposure).toBe(1.5);
    const twice = { ...renamed, nodes: [...renamed.nodes, { ...renamed.nodes.find((n) => n.id === 'exp2')!, id: 'exp3' }] };
    expect(replayDelta(twice, d, [])).toBe(twice);
  });

  it('adding a node that the member already has skips the structural part', () => {
    const s = initialState();
    const after = run(s, { type: 'add_node', node: { id: 'vig', type: 'tervix.vignette', name: 'Vignette' } });
    const d = computeDelta(s, after)!;
    const member = { nodes: [...s.nodes, { id: 'vig', type: 'tervix.vignette', name: 'Mine', params: { amount: 3 } }], wires: s.wires };
    expect(replayDelta(member, d, []).nodes.filter((n) => n.id === 'vig')).toHaveLength(1);
  });

  it('a gesture\'s deltas coalesce, and every other edit keeps its own entry however long the queue', () => {
    const s = initialState();
    const step = computeDelta(s, run(s, setExposure(0.01)))!;
    let list: PendingEntry[] = [];
    for (let i = 0; i < 200; i += 1) list = queued(list, { delta: step, overrides: [], gesture: 'exposure.exposure' });
    expect(list).toHaveLength(1);
    expect(list[0].delta?.opsAll[0].value).toBeCloseTo(2, 9);
    for (let i = 0; i < 150; i += 1) list = queued(list, { delta: step, overrides: [] });
    expect(list).toHaveLength(151);
    expect(list.every((e) => e.delta !== undefined && e.match === undefined)).toBe(true);
    expect(mergeDeltas(step, step).opsAll[0].value).toBeCloseTo(0.02, 12);
  });
});

describe('link groups', () => {
  it('+0.5 exposure on one member lands as +0.5 on each; "param:exposure|exposure" keeps a member\'s own', () => {
    const s = run(linked(), setExposure(0.5));
    const [b, c] = others(s);
    expect(exposure(s.graphs[b])).toBe(1.5);
    expect(exposure(s.graphs[c])).toBe(-0.25);
    expect(s.linkDirty).toContain(b);
    expect(s.linkDirty).not.toContain(c);
  });

  it('a member overriding the node keeps its other parameters too', () => {
    let s = linked();
    const [b] = others(s);
    s = { ...s, graphs: { ...s.graphs, [b]: { ...s.graphs[b], overrides: ['node:exposure'] } } };
    s = run(s, { type: 'set_params', id: 'exposure', values: { exposure: 0.5, contrast: 10 } });
    expect(s.graphs[b].nodes.find((n) => n.id === 'exposure')?.params).toEqual(linked().graphs[b].nodes.find((n) => n.id === 'exposure')?.params);
  });

  it('edits to a member never read are queued and replayed in order once its graph is read', () => {
    const s0 = initialState();
    const b = s0.images.find((i) => i.id !== s0.activeImage)!.id;
    let s = run(s0, { type: 'set_link_group', ids: [s0.activeImage, b], group: 'g2' }, setExposure(0.5), setExposure(0.75));
    expect(s.linkPending[b]).toHaveLength(2);
    s = run(s, { type: 'stash_graphs', graphs: { [b]: { nodes: s0.nodes, wires: s0.wires } } });
    expect(exposure(s.graphs[b])).toBe(0.75);
    expect(s.linkPending[b]).toBeUndefined();
    expect(s.linkDirty).toContain(b);
  });

  it('a member never read keeps its own values through a long run of edits: each is replayed as a change', () => {
    const s0 = initialState();
    const b = s0.images.find((i) => i.id !== s0.activeImage)!.id;
    let s = run(s0, { type: 'set_link_group', ids: [s0.activeImage, b], group: 'g2' });
    for (let i = 1; i <= 120; i += 1) s = reduce(s, setExposure(i / 100));
    expect(s.linkPending[b]).toHaveLength(120);
    const own = s0.nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: 1 } } : n));
    s = run(s, { type: 'stash_graphs', graphs: { [b]: { nodes: own, wires: s0.wires } } });
    expect(exposure(s.graphs[b])).toBeCloseTo(2.2, 9);
  });

  it('a pinned member does not follow; leaving the group clears its pin', () => {
    let s = linked();
    const [b] = others(s);
    s = run(s, { type: 'toggle_link_pin', id: b }, setExposure(0.5));
    expect(exposure(s.graphs[b])).toBe(1);
    s = run(s, { type: 'set_link_group', ids: [b], group: null });
    expect(s.linkPinned).not.toContain(b);
  });

  it('Match to This Photo gives the members the active graph, keeping their overrides', () => {
    const s = run(linked(), setExposure(2), { type: 'link_match', id: linked().activeImage });
    const [b, c] = others(s);
    expect(exposure(s.graphs[b])).toBe(2);
    expect(exposure(s.graphs[c])).toBe(-0.25);
  });

  it('an override toggled twice is gone again', () => {
    const s = run(initialState(), { type: 'toggle_link_override', keys: ['node:exposure'] });
    expect(s.linkOverrides).toEqual(['node:exposure']);
    expect(run(s, { type: 'toggle_link_override', keys: ['node:exposure', 'param:x|y'] }).linkOverrides).toEqual([]);
  });
});

describe('quad edit', () => {
  const quad = () => {
    const s0 = { ...initialState(), mode: 'simple' };
    const ids = s0.images.slice(0, 3).map((i) => i.id);
    const s1 = run(s0, { type: 'select_image', id: ids[0] });
    return { s: run(s1, { type: 'open_quad_edit', ids }), ids };
  };

  it('an edit on the driver lands on the other panes; a pinned pane stays', () => {
    const { s, ids } = quad();
    expect(s.quadEdit?.driver).toBe(ids[0]);
    const pinned = run(s, { type: 'quad_toggle_pin', id: ids[2] }, setExposure(0.5));
    expect(exposure(pinned.quadGraphs[ids[1]])).toBe(0.5);
    expect(exposure(pinned.quadGraphs[ids[2]])).toBe(0);
  });

  it('closing writes each pane into the bank; anchoring makes another pane the driver', () => {
    const { s, ids } = quad();
    const anchored = run(s, setExposure(0.5), { type: 'quad_anchor', id: ids[1] });
    expect(anchored.activeImage).toBe(ids[1]);
    expect(exposure(anchored)).toBe(0.5);
    const closed = run(anchored, { type: 'close_quad_edit' });
    expect(closed.quadEdit).toBeNull();
    expect(exposure(closed.graphs[ids[0]])).toBe(0.5);
  });
});
