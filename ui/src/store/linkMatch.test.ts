// Whole edits carried between photographs: the repair of a reconciled chain, Match to This
// Photo leaving a member that cannot be reconciled untouched, Paste Edits keeping the target's
// own warps, and Reset Edits matching the other members of the group to their fresh graphs.
import { beforeAll, describe, expect, it } from 'vitest';
import type { GraphNode, GraphWire } from '../graph/model';
import { repairedMatch } from './branches/linkRepair';
import { initialState } from './initial';
import { reduce } from './pipeline';
import { installStoreSeams } from './seams';
import type { Action, AppState, GraphState } from './state';

beforeAll(() => installStoreSeams());

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const exposure = (g: { nodes: GraphNode[] }) => g.nodes.find((n) => n.id === 'exposure')?.params?.exposure;

const node = (id: string, hasIn = true, hasOut = true, type = `tervix.${id}`): GraphNode => ({ id, type, name: id, hasIn, hasOut }) as GraphNode;
const SRC = node('src', false, true, 'tervix.image_source');
const OUT = node('out', true, false, 'tervix.output');
const A = node('a');
const B = node('b');
const w = (from: string, to: string, toPort = 'in', kind = 'image'): GraphWire => ({ from, to, toPort, kind });
const wires = (g: GraphState | null) => g?.wires.map((x) => `${x.from}>${x.to}:${x.toPort}`).sort();

describe('repairing a reconciled chain', () => {
  it.each([
    [
      'two picture wires into one seat: the overridden node\'s wins',
      { nodes: [SRC, A, B, OUT], wires: [w('src', 'a'), w('src', 'b'), w('a', 'out'), w('b', 'out')] },
      { nodes: [SRC, B, OUT], wires: [w('src', 'b'), w('b', 'out')] },
      ['b'],
      ['b>out:in', 'src>a:in', 'src>b:in'],
    ],
    [
      'an overridden node that lost its input gets its old wire back',
      { nodes: [SRC, A, B, OUT], wires: [w('src', 'a'), w('a', 'out')] },
      { nodes: [SRC, B, OUT], wires: [w('src', 'b'), w('b', 'out')] },
      ['b'],
      ['a>out:in', 'b>out:in', 'src>a:in', 'src>b:in'].filter((x) => x !== 'a>out:in'),
    ],
    [
      'nodes starved of their picture go, one after another, and the Output takes the last free output',
      { nodes: [SRC, A, B, node('c'), OUT], wires: [w('src', 'a'), w('b', 'c'), w('c', 'out')] },
      { nodes: [SRC, OUT], wires: [w('src', 'out')] },
      [],
      ['a>out:in', 'src>a:in'],
    ],
  ] as const)('%s', (_name, result, member, kept, want) => {
    expect(wires(repairedMatch(member as unknown as GraphState, result as unknown as GraphState, new Set(kept)))).toEqual(want);
  });

  it('gives up on a cycle, and on an Output nothing can feed', () => {
    const member = { nodes: [SRC, A, OUT], wires: [w('src', 'a'), w('a', 'out')] };
    expect(repairedMatch(member, { nodes: [SRC, A, B, OUT], wires: [w('src', 'a'), w('a', 'b'), w('b', 'a', 'in2'), w('b', 'out')] }, new Set())).toBeNull();
    expect(repairedMatch(member, { nodes: [A, OUT], wires: [] }, new Set())).toBeNull();
    expect(repairedMatch(member, { nodes: [SRC, A], wires: [w('src', 'a')] }, new Set())).toBeNull();
  });
});

/** Two photographs of the sample session linked, the other read with its own exposure. */
function linked(extra = 0): AppState {
  const s0 = initialState();
  const ids = [s0.activeImage, ...s0.images.map((i) => i.id).filter((id) => id !== s0.activeImage).slice(0, 2 + extra)];
  const s = run(s0, { type: 'set_link_group', ids, group: 'g1' });
  const graphOf = (value: number) => ({ nodes: s.nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: value } } : n)), wires: s.wires, backdrops: [] });
  return run(s, { type: 'stash_graphs', graphs: { [ids[1]]: graphOf(1), [ids[2]]: { ...graphOf(-0.25), linkOverrides: ['param:exposure|exposure'] } } });
}
const members = (s: AppState) => s.images.filter((i) => i.linkGroup === 'g1' && i.id !== s.activeImage).map((i) => i.id);

describe('Match to This Photo', () => {
  it('leaves a member whose chain cannot be reconciled untouched', () => {
    const s = linked();
    const [b] = members(s);
    const out = s.wires.find((x) => x.to === 'output')!;
    // A source whose chain loops back on itself.
    const looped: AppState = { ...s, wires: [...s.wires, { from: out.from, to: s.wires.find((x) => x.from === 'src' && x.kind !== 'mask')!.to, toPort: 'in2', kind: 'image' }] };
    const t = reduce(looped, { type: 'link_match', id: s.activeImage });
    expect(t.graphs[b].nodes).toBe(s.graphs[b].nodes);
    expect(t.linkDirty).not.toContain(b);
  });
});

describe('Paste Edits', () => {
  it("keeps the target's own grid warp and moves it with the pasted crop; the source's warp stays behind", () => {
    const mesh = (dx: number) => ({ cols: 1, rows: 1, us: [0, 1], vs: [0, 1], d: [[dx, 0], [0, 0], [0, 0], [0, 0]], lattice: null });
    let s = run(initialState(), { type: 'grid_warp_mesh', mesh: mesh(0.2) }, { type: 'set_params', id: 'crop', values: { crop_x: 0.25, crop_w: 0.5 } }, { type: 'copy_edits' });
    s = run(s, { type: 'select_image', id: '4869' });
    s = run({ ...s, sourceSizes: { ...s.sourceSizes, '4869': { w: 600, h: 400 } } }, { type: 'grid_warp_mesh', mesh: mesh(0.05) });
    const t = reduce(s, { type: 'paste_edits' });
    const grid = t.nodes.filter((n) => n.type === 'tervix.grid_warp');
    expect(grid).toHaveLength(1);
    expect(JSON.parse(grid[0].textParams!.mesh)[0]).toBe(0.05);
    // The target's mesh keeps its place on the picture through the new crop.
    const lattice = JSON.parse(grid[0].textParams!.lattice) as number[];
    expect(lattice[0]).toBeCloseTo(0.5, 6);
    expect(lattice[2]).toBeCloseTo(0.25, 6);
    expect(t.nodes.find((n) => n.type === 'tervix.crop_rotate')?.params).toMatchObject({ crop_x: 0.25, crop_w: 0.5 });
    // Still one chain from the source to the Output through the warp.
    expect(t.wires.filter((x) => x.to === grid[0].id && (x.toPort ?? 'in') === 'in')).toHaveLength(1);
  });

  it("leaves the source's warp out when the target has none", () => {
    const mesh = { cols: 1, rows: 1, us: [0, 1], vs: [0, 1], d: [[0.2, 0], [0, 0], [0, 0], [0, 0]], lattice: null };
    const s = run(initialState(), { type: 'grid_warp_mesh', mesh }, { type: 'copy_edits' }, { type: 'select_image', id: '4869' });
    const t = reduce(s, { type: 'paste_edits' });
    expect(t.nodes.some((n) => n.type === 'tervix.grid_warp')).toBe(false);
    expect(t.wires.some((x) => x.to === 'output')).toBe(true);
  });
});

describe('Reset Edits in a link group', () => {
  it("resets a following member, keeps an overriding member's own value, and queues a match for one not read", () => {
    const s = linked(1);
    const [b, c, d] = members(s);
    const t = reduce(s, { type: 'reset_image_edits', id: s.activeImage });
    const fresh = exposure(initialState());
    expect(exposure(t.graphs[b])).toBe(fresh);
    expect(exposure(t.graphs[c])).toBe(-0.25);
    expect(t.linkDirty).toEqual(expect.arrayContaining([b, c]));
    expect((t.linkPending[d] as Array<{ match?: unknown }>).at(-1)?.match).toBeDefined();
  });
});
