import { describe, expect, test } from 'vitest';
import { buildDefaultGraph } from '../graph/defaultGraph';
import { newNode } from '../graph/edit';
import type { GraphNode, GraphWire } from '../graph/model';
import { levelOf, type Level } from './layout';
import { sidePanelOf } from './sidePanel';

const wire = (from: string, to: string, toPort = 'in', kind = 'image', fromPort?: string): GraphWire => ({ from, to, toPort, kind, ...(fromPort ? { fromPort } : {}) });

/** The default graph with a Luminance Mask limiting a Blur spliced before the Output, and a Merge
 * fed twice off to the side. */
function level(): Level {
  const g = buildDefaultGraph();
  const nodes: GraphNode[] = [
    ...g.nodes.map((n) => (n.id === 'exposure' ? { ...n, params: { ...n.params, exposure: 0.62 } } : n)),
    newNode('tervix.blur', 'blur'),
    newNode('tervix.luminance_range_mask', 'lum'),
    newNode('tervix.merge', 'merge'),
    newNode('tervix.depth_map', 'depth'),
  ];
  const wires = [
    ...g.wires.filter((w) => w.to !== 'output'),
    wire('profile', 'blur'),
    wire('blur', 'output'),
    wire('src', 'lum'),
    wire('lum', 'blur', 'mask', 'mask'),
    wire('src', 'merge'),
    wire('depth', 'merge', 'in2', 'image'),
    wire('depth', 'blur', 'depth', 'mask', 'depth'),
  ];
  return { nodes, wires, group: null };
}

describe('the graph window side panel', () => {
  test('nothing selected counts the level; several selected lists their names; unknown ids are ignored', () => {
    const lv = level();
    expect(sidePanelOf(lv, [])).toEqual({ kind: 'none', nodes: 9, wires: 10 });
    expect(sidePanelOf(lv, ['gone'])).toEqual({ kind: 'none', nodes: 9, wires: 10 });
    expect(sidePanelOf(lv, ['blur', 'gone', 'lum'])).toEqual({ kind: 'many', names: ['Blur', 'Luminance Mask'] });
  });

  test.each([
    ['exposure', [['in', 'Color'], ['mask', null]], [['out', ['Tone Profile']]]],
    ['blur', [['in', 'Tone Profile'], ['mask', 'Luminance Mask']], [['out', ['Output']]]],
    ['lum', [['in', 'Image Source']], [['out', ['Blur.mask']]]],
    ['merge', [['in', 'Image Source'], ['in2', 'Depth Map']], [['out', []]]],
    ['depth', [['in', null]], [['out', ['Merge.in2']], ['depth', ['Blur.depth']]]],
    ['src', [], [['out', ['Color', 'Luminance Mask', 'Merge']]]],
    ['output', [['in', 'Blur'], ['alpha', null]], []],
  ] as const)('%s: each seat with what feeds it, each output with what it feeds', (id, inputs, outputs) => {
    const v = sidePanelOf(level(), [id]);
    if (v.kind !== 'node') throw new Error(v.kind);
    expect(v.inputs.map((l) => [l.seat, l.from?.text ?? null])).toEqual(inputs);
    expect(v.outputs.map((o) => [o.port, o.to.map((e) => e.text)])).toEqual(outputs);
  });

  test("one card: its type, palette place, back-end port names, seat roles and settings as they stand", () => {
    const v = sidePanelOf(level(), ['merge']);
    if (v.kind !== 'node') throw new Error(v.kind);
    expect(v).toMatchObject({ name: 'Merge', typeName: 'Merge', place: 'Utility > Composite > Merge', enabled: true, inner: null });
    expect(v.inputs.map((l) => [l.port, l.role])).toEqual([['base', 'base'], ['fg', 'over the base']]);
    expect(v.settings.find((s) => s.param === 'fit')).toMatchObject({ value: 'Fit', changed: false });
    const e = sidePanelOf(level(), ['exposure']);
    if (e.kind !== 'node') throw new Error(e.kind);
    expect(e.settings.find((s) => s.param === 'exposure')).toEqual({ param: 'exposure', label: 'Exposure', value: '+0.62', changed: true });
    expect(e.inputs[0].from).toEqual({ id: 'stdcolor', text: 'Color' });
  });

  test("inside a group, seats fed across the group's edge say so and an output leaving it too", () => {
    const inner = [newNode('tervix.exposure', 'exposure_g1'), newNode('tervix.curves', 'curves_g1')];
    const group: GraphNode = {
      ...newNode('tervix.group', 'g1'),
      name: 'Look',
      isGroup: true,
      groupNodes: inner,
      groupWires: [wire('exposure_g1', 'curves_g1')],
      groupBoundary: [wire('', 'exposure_g1'), wire('curves_g1', '')],
    };
    const lv = levelOf({ nodes: [group], wires: [], openedGroup: 'g1' });
    const first = sidePanelOf(lv, ['exposure_g1']);
    const last = sidePanelOf(lv, ['curves_g1']);
    if (first.kind !== 'node' || last.kind !== 'node') throw new Error('not a node');
    expect(first.inputs[0].from).toEqual({ id: null, text: 'the group’s edge' });
    expect(last.outputs[0].to.map((e) => e.text)).toEqual(['the group’s edge']);
    const top = sidePanelOf(levelOf({ nodes: [group], wires: [], openedGroup: null }), ['g1']);
    expect(top).toMatchObject({ kind: 'node', typeName: 'Group', inner: 2, settings: [] });
  });
});
