import { describe, expect, it } from 'vitest';
import { addWire, arrange, connectRefusal, freeOffset, insertCanonical, newNode, removeNodes, spliceIntoWire, type Doc } from './edit';
import { copyWithFreshIds, flattenGroup, groupNodes, publishParam, unpublishParam } from './groups';
import type { GraphNode, GraphWire } from './model';

const pic = (from: string, to: string, toPort = 'in'): GraphWire => ({ from, to, toPort, kind: 'image' });
const maskWire = (from: string, to: string, toPort = 'mask', fromPort?: string): GraphWire => ({ from, to, toPort, kind: 'mask', ...(fromPort ? { fromPort } : {}) });
const at = (n: GraphNode, x: number, y: number): GraphNode => ({ ...n, x, y });

function chain(...specs: Array<[string, string]>): Doc {
  const nodes = specs.map(([id, type], i) => at(newNode(type, id), i * 200, 0));
  const wires = specs.slice(1).map(([id], i) => pic(specs[i][0], id));
  return { nodes, wires };
}

describe('free spots', () => {
  it('keeps the asked offset when nothing collides', () => {
    expect(freeOffset([{ x: 0, y: 0 }], [{ x: 500, y: 0 }], { x: 30, y: 30 })).toEqual({ x: 30, y: 30 });
  });

  it('tries the nearest band cells, right before left and down before up', () => {
    // A card at the asked spot: the first band's nearest cells are 108 below and above; below wins.
    expect(freeOffset([{ x: 0, y: 0 }], [{ x: 0, y: 0 }], { x: 0, y: 0 })).toEqual({ x: 0, y: 108 });
  });

  it('falls back to 40 right of the rightmost card when every band is taken', () => {
    const others = [];
    for (let i = -14; i <= 14; i += 1) for (let j = -14; j <= 14; j += 1) others.push({ x: i * 180, y: j * 108 });
    expect(freeOffset([{ x: 0, y: 0 }], others, { x: 0, y: 5 })).toEqual({ x: 14 * 180 + 140 + 40, y: 5 });
  });
});

describe('healing and removal', () => {
  it('deleting B with heal in A -> B -> C leaves A -> C', () => {
    const doc = chain(['a', 'tervix.exposure'], ['b', 'tervix.exposure'], ['c', 'tervix.exposure']);
    const out = removeNodes(doc, new Set(['b']), true);
    expect(out.wires).toEqual([pic('a', 'c')]);
    expect(removeNodes(doc, new Set(['b']), false).wires).toEqual([]);
  });

  it('heals a run of removed nodes through to the next survivor', () => {
    const doc = chain(['a', 'tervix.exposure'], ['b', 'tervix.exposure'], ['c', 'tervix.exposure'], ['d', 'tervix.exposure']);
    expect(removeNodes(doc, new Set(['b', 'c']), true).wires).toEqual([pic('a', 'd')]);
  });
});

describe('arranging', () => {
  it('puts a chain of five at x 24, 224, 424, 624, 824 and y 24', () => {
    const doc = chain(['e', 'tervix.exposure'], ['d', 'tervix.exposure'], ['c', 'tervix.exposure'], ['b', 'tervix.exposure'], ['a', 'tervix.exposure']);
    expect(arrange(doc).map((n) => [n.id, n.x, n.y])).toEqual([
      ['e', 24, 24],
      ['d', 224, 24],
      ['c', 424, 24],
      ['b', 624, 24],
      ['a', 824, 24],
    ]);
  });

  it('stacks a stage by kind: ordinary, then layer nodes, then mask outputs', () => {
    const nodes = [at(newNode('tervix.radial_mask', 'm'), 0, 0), at(newNode('tervix.exposure', 'layer_1_adj'), 0, 0), at(newNode('tervix.exposure', 'x'), 0, 500)];
    expect(arrange({ nodes, wires: [] }).map((n) => [n.id, n.y])).toEqual([
      ['m', 248],
      ['layer_1_adj', 136],
      ['x', 24],
    ]);
  });
});

describe('connecting', () => {
  const doc: Doc = {
    nodes: [newNode('tervix.image_source', 'src'), newNode('tervix.exposure', 'e'), newNode('tervix.radial_mask', 'm'), newNode('tervix.linear_mask', 'lm'), newNode('tervix.compare', 'cmp'), newNode('tervix.fog', 'fog'), newNode('tervix.depth_map', 'dm')],
    wires: [pic('src', 'e'), pic('e', 'm')],
  };
  it.each([
    ['a second wire into a taken seat', pic('src', 'e'), 'seat taken'],
    ['a wire into one of its own ancestors', pic('m', 'e', 'in2'), 'cycle'],
    ['a wire from a node into itself', pic('e', 'e', 'in2'), 'cycle'],
    ['a mask into a picture seat', { ...maskWire('m', 'fog', 'in') }, 'kind'],
    ['a missing node', pic('nope', 'e', 'in2'), 'missing node'],
  ])('refuses %s', (_what, wire, reason) => {
    expect(connectRefusal(doc, wire)).toBe(reason);
  });

  it.each([
    ['a mask into a mask seat', maskWire('lm', 'e')],
    ['a mask into Compare "in"', maskWire('m', 'cmp', 'in')],
    ['a depth output into a depth reader', maskWire('dm', 'fog', 'depth', 'depth')],
  ])('accepts %s', (_what, wire) => {
    expect(connectRefusal(doc, wire)).toBeNull();
  });

  it('lets an Export Layer take either its picture or its gray layer', () => {
    const start: Doc = { nodes: [newNode('tervix.exposure', 'e'), newNode('tervix.radial_mask', 'm'), newNode('tervix.export_layer', 'x')], wires: [maskWire('m', 'x')] };
    expect(addWire(start, pic('e', 'x')).wires).toEqual([pic('e', 'x')]);
  });
});

describe('canonical insertion', () => {
  it('splices a canonical node before the next chain node that has a picture input', () => {
    const doc = chain(['src', 'tervix.image_source'], ['exposure', 'tervix.exposure'], ['profile', 'tervix.tone_profile'], ['output', 'tervix.output']);
    const out = insertCanonical(doc, newNode('tervix.sharpen', 'sharpen'));
    expect(out.wires).toEqual([pic('src', 'exposure'), pic('exposure', 'sharpen'), pic('sharpen', 'profile'), pic('profile', 'output')]);
    const card = out.nodes.find((n) => n.id === 'sharpen')!;
    expect([card.x, card.y]).toEqual([400 - 200, 98]);
  });
});

describe('splicing', () => {
  it('moves a node from its chain into another picture wire', () => {
    const doc = chain(['a', 'tervix.exposure'], ['b', 'tervix.exposure'], ['c', 'tervix.exposure'], ['d', 'tervix.exposure']);
    const out = spliceIntoWire(doc, 'b', 'c', 'd', 'in')!;
    expect(out.wires).toEqual([pic('a', 'c'), pic('c', 'b'), pic('b', 'd')]);
  });

  it('refuses a picture node in a mask wire', () => {
    const doc: Doc = { nodes: [newNode('tervix.radial_mask', 'm'), newNode('tervix.exposure', 'e'), newNode('tervix.blur', 'b')], wires: [maskWire('m', 'e')] };
    expect(spliceIntoWire(doc, 'b', 'm', 'e', 'mask')).toBeNull();
    const inv = { ...doc, nodes: [...doc.nodes, newNode('tervix.invert_mask', 'i')] };
    expect(spliceIntoWire(inv, 'i', 'm', 'e', 'mask')!.wires).toEqual([maskWire('m', 'i'), maskWire('i', 'e')]);
  });
});

describe('groups', () => {
  const base = chain(['a', 'tervix.exposure'], ['b', 'tervix.blur'], ['c', 'tervix.sharpen'], ['d', 'tervix.exposure']);

  it('groups a selection and flattens it back to the same wiring', () => {
    const made = groupNodes(base, ['b', 'c'], 'grp_1', 'Soft');
    if (typeof made === 'string') throw new Error(made);
    expect(made.doc.wires).toEqual([pic('a', 'grp_1'), { from: 'grp_1', to: 'd', toPort: 'in', kind: 'group' }]);
    expect(made.group.groupWires).toEqual([pic('b', 'c')]);
    const flat = flattenGroup(made.doc, 'grp_1');
    expect(new Set(flat.wires.map((w) => `${w.from}>${w.to}:${w.toPort}`))).toEqual(new Set(['a>b:in', 'b>c:in', 'c>d:in']));
  });

  it('bypasses a disabled group when flattening', () => {
    const made = groupNodes(base, ['b', 'c'], 'g', 'G');
    if (typeof made === 'string') throw new Error(made);
    const off = { ...made.doc, nodes: made.doc.nodes.map((n) => (n.id === 'g' ? { ...n, enabled: false } : n)) };
    const flat = flattenGroup(off, 'g');
    expect(flat.nodes.map((n) => n.id)).toEqual(['a', 'd']);
    expect(flat.wires).toEqual([{ from: 'a', to: 'd', toPort: 'in', kind: 'image' }]);
  });

  it('copies a group with fresh ids, keeping the group-id endings and following every reference', () => {
    const group: GraphNode = {
      id: 'g',
      type: 'tervix.group',
      isGroup: true,
      groupNodes: [newNode('tervix.blur', 'blur_g'), newNode('tervix.exposure', 'x')],
      groupWires: [pic('blur_g', 'x')],
      groupBoundary: [{ from: '', to: 'blur_g', toPort: 'in', kind: 'image' }],
      published: [{ label: 'R', node: 'blur_g', param: 'radius', also: [{ node: 'x', param: 'exposure' }] }],
    };
    let n = 0;
    const copy = copyWithFreshIds(group, (type) => `${type.slice(7)}_${++n}`, new Set(['g']));
    expect(copy.id).toBe('group_1');
    expect(copy.groupNodes!.map((i) => i.id)).toEqual(['blur_group_1', 'exposure_2']);
    expect(copy.groupWires).toEqual([pic('blur_group_1', 'exposure_2')]);
    expect(copy.published![0]).toMatchObject({ node: 'blur_group_1', also: [{ node: 'exposure_2', param: 'exposure' }] });
  });
});

describe('published controls', () => {
  const group: GraphNode = {
    id: 'g',
    type: 'tervix.group',
    name: 'Look',
    groupNodes: [newNode('tervix.blur', 'b'), newNode('tervix.high_pass', 'h'), newNode('tervix.exposure', 'e'), newNode('tervix.radial_mask', 'm')],
    published: [{ label: 'Radius', node: 'b', param: 'radius', range: [0, 200] }],
  };
  const inner = (id: string) => group.groupNodes!.find((n) => n.id === id);

  it.each([
    ['', 'b', 'radius', 'A published control needs a name'],
    ['Radius', 'b', 'radius', 'Blur radius already drives Radius'],
    ['Radius', 'm', 'invert', 'Radius is a number; Radial Mask invert is a menu, so publish it under its own name'],
    ['Radius', 'e', 'exposure', "Radius runs 0 to 200, past Exposure exposure's -5 to 5; publish it under its own name"],
  ])('refuses %j for %s %s', (label, node, param, refusal) => {
    expect(publishParam(group, inner(node), node, param, label)).toEqual({ refusal });
  });

  it('joins a parameter with a wide enough range to an existing control', () => {
    const result = publishParam(group, inner('h'), 'h', 'radius', 'Radius');
    expect(result).toEqual({ published: [{ label: 'Radius', node: 'b', param: 'radius', range: [0, 200], also: [{ node: 'h', param: 'radius' }] }] });
  });

  it('unpublishes one pair, moving the control to its next pair', () => {
    const controls = [{ label: 'Radius', node: 'b', param: 'radius', also: [{ node: 'h', param: 'radius' }] }];
    expect(unpublishParam(controls, 'Radius', 'b', 'radius')).toEqual([{ label: 'Radius', node: 'h', param: 'radius' }]);
    expect(unpublishParam(controls, 'Radius')).toEqual([]);
    expect(unpublishParam(controls, 'Nope')).toBeNull();
  });
});
