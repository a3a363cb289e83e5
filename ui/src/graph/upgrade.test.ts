import { describe, expect, it } from 'vitest';
import { newNode } from './edit';
import type { GraphNode, GraphWire } from './model';
import { upgradeGraph } from './upgrade';

const pic = (from: string, to: string, toPort = 'in'): GraphWire => ({ from, to, toPort, kind: 'image' });
const node = (id: string, type: string, extra: Partial<GraphNode> = {}): GraphNode => ({ id, type, enabled: true, params: {}, ...extra });

/** A chain src -> ...middle -> output with the middle nodes given. */
function stored(...middle: GraphNode[]) {
  const nodes = [node('src', 'tervix.image_source'), ...middle, node('output', 'tervix.output')];
  const wires = nodes.slice(1).map((n, i) => pic(nodes[i].id, n.id));
  return { nodes, wires };
}

const find = (doc: { nodes: GraphNode[] }, id: string) => doc.nodes.find((n) => n.id === id);

describe('upgrading a stored graph', () => {
  it('loads a Blend named "Overlay" at opacity 0.5 as "Blend Mode" at 50', () => {
    const doc = upgradeGraph(stored(node('b', 'tervix.blend', { name: 'Overlay', params: { opacity: 0.5 } })));
    expect(find(doc, 'b')).toMatchObject({ name: 'Blend Mode', params: { opacity: 50 } });
  });

  it.each([
    ['Black & White on without amount', node('x', 'tervix.black_white', { params: { red: 30 } }), { enabled: true, params: { amount: 100 } }],
    ['Black & White off without amount', node('x', 'tervix.black_white', { enabled: false, name: 'My BW' }), { enabled: true, params: { amount: 0 } }],
    ['Grain with its old names', node('x', 'tervix.grain', { params: { grain_amount: 30 } }), { params: { intensity: 30, size: 25 } }],
    ['Sharpen with its old name', node('x', 'tervix.sharpen', { params: { sharpening: 80 } }), { params: { amount: 80 } }],
    ['a Tone Equalizer named Relight', node('x', 'tervix.tone_eq', { name: 'Relight', params: { ev_0: 1 } }), { name: 'Tone Equalizer' }],
    [
      'a Color Bend with strength 0 and the old neutral settings',
      node('x', 'tervix.color_bend', { params: { strength: 0, src_hue: 40, dst_hue: 40, src_sat: 0.5, dst_sat: 0.5, falloff: 0.35 } }),
      { enabled: false, params: { amount: 100, src_sat: 0, dst_sat: 0, falloff: 1 / 3 } },
    ],
    ['a Color Bend with a tiny falloff', node('x', 'tervix.color_bend', { params: { src_hue: 10, dst_hue: 90, falloff: 0.05, amount: 0 } }), { enabled: true, params: { falloff: 1 / 3, amount: 0 } }],
  ])('brings %s to its current form', (_what, given, expected) => {
    const doc = upgradeGraph(stored(given));
    expect(find(doc, 'x')).toMatchObject(expected);
  });

  it('drops legacy keys it renamed', () => {
    const grain = find(upgradeGraph(stored(node('x', 'tervix.grain', { params: { grain_amount: 30, grain_size: 40 } }))), 'x')!;
    expect(Object.keys(grain.params!)).not.toContain('grain_amount');
    expect(grain.params).toMatchObject({ intensity: 30, size: 40 });
  });

  it('fills missing initial parameters and recomputes the seats from the type', () => {
    const x = find(upgradeGraph(stored(node('x', 'tervix.levels', { maskIn: false, hasOut: false }))), 'x')!;
    expect(x.params).toEqual({ black: 0, white: 1, gamma: 1, black_soft: 0, white_soft: 0 });
    expect(x).toMatchObject({ maskIn: true, hasOut: true });
  });

  it('turns a legacy Sharpening node into the layer tool group with its values', () => {
    const doc = upgradeGraph(stored(node('sharpening', 'tervix.sharpening', { params: { radius: 5, intensity: 40 }, x: 300, y: 50 })));
    const group = find(doc, 'sharpening')!;
    expect(group).toMatchObject({ type: 'tervix.group', tool: 'sharpening', x: 300, y: 50, params: { radius: 5, intensity: 40, keep_color: 100 } });
    expect(group.groupNodes!.find((n) => n.id === 'sharpening_sharp_blur')?.params?.radius).toBe(5);
    expect(group.groupNodes!.find((n) => n.id === 'sharpening_sharp_over')?.params?.opacity).toBe(40);
  });

  it('hands detail values of a Color node to a Detail node after it', () => {
    const doc = upgradeGraph(stored(node('stdcolor', 'tervix.standard_color', { params: { temperature: 5000, clarity: 20, texture_red: 150 } })));
    expect(find(doc, 'stdcolor')!.params).toMatchObject({ temperature: 5000, clarity: 0, texture_red: 100 });
    expect(find(doc, 'detail')!.params).toMatchObject({ clarity: 20, texture_red: 150 });
    expect(doc.wires).toEqual(expect.arrayContaining([pic('stdcolor', 'detail'), { ...pic('detail', 'output') }]));
  });

  it('removes untouched optional develop nodes with healing, and keeps touched ones', () => {
    const doc = upgradeGraph(
      stored(
        node('sharpen', 'tervix.sharpen', { name: 'Sharpen', params: { amount: 0, radius: 1, threshold: 0 } }),
        node('lens', 'tervix.lens_correct', { name: 'Lens Correction', enabled: false }),
        node('toneeq', 'tervix.tone_eq', { name: 'Tone Equalizer', enabled: true }),
        node('bw', 'tervix.black_white', { name: 'Black & White', params: { amount: 20 } }),
      ),
    );
    expect(doc.nodes.map((n) => n.id)).toEqual(['src', 'toneeq', 'bw', 'output']);
    expect(doc.wires).toEqual([pic('src', 'toneeq'), pic('toneeq', 'bw'), pic('bw', 'output')]);
  });

  it('removes the old empty sample group and its lone 72 % Merge', () => {
    const doc = upgradeGraph(
      stored(node('merge', 'tervix.merge', { name: 'Merge', params: { opacity: 72 }, textParams: { fit: 'stretch' } }), node('portra', 'tervix.group', { isGroup: true, groupNodes: [] })),
    );
    expect(doc.nodes.map((n) => n.id)).toEqual(['src', 'output']);
    expect(doc.wires).toEqual([pic('src', 'output')]);
  });

  it('drops mask wires into types that have no mask seat', () => {
    const raw = stored(node('crop', 'tervix.crop_rotate', { maskIn: true, params: { angle: 2 } }), node('m', 'tervix.radial_mask'));
    raw.wires.push({ from: 'm', to: 'crop', toPort: 'mask', kind: 'mask' });
    const doc = upgradeGraph(raw);
    expect(find(doc, 'crop')!.maskIn).toBe(false);
    expect(doc.wires.some((w) => w.to === 'crop' && w.toPort === 'mask')).toBe(false);
  });

  it('makes old loose sharpening nodes one layer tool group on the same wires', () => {
    const doc = upgradeGraph(
      stored(
        node('sharp_input', 'tervix.merge', { x: 120, y: 40, params: { opacity: 100 } }),
        node('sharp_blur', 'tervix.blur', { params: { radius: 7 } }),
        node('sharp_over', 'tervix.blend', { name: 'Blend Mode', params: { opacity: 30 } }),
      ),
    );
    expect(doc.nodes.map((n) => n.id)).toEqual(['src', 'output', 'sharpening']);
    expect(find(doc, 'sharpening')).toMatchObject({ x: 120, y: 40, params: { radius: 7, intensity: 30 } });
    expect(doc.wires).toEqual([pic('src', 'sharpening'), { from: 'sharpening', to: 'output', toPort: 'in', kind: 'image' }]);
  });

  it('puts the lens correction before a crop that fed it', () => {
    const doc = upgradeGraph(stored(node('crop', 'tervix.crop_rotate', { params: { angle: 3 }, x: 0 }), node('lens', 'tervix.lens_correct', { params: { distortion: 5 }, x: 200 })));
    expect(doc.wires).toEqual([pic('src', 'lens'), pic('lens', 'crop'), pic('crop', 'output')]);
    expect([find(doc, 'lens')!.x, find(doc, 'crop')!.x]).toEqual([0, 200]);
  });

  it('moves the Depth Map back to its place and wires it to the nodes that use depth', () => {
    const doc = upgradeGraph(stored(node('exposure', 'tervix.exposure'), node('depthmap', 'tervix.depth_map'), node('fog', 'tervix.fog', { params: { density: 20 } })));
    expect(doc.wires).toEqual(
      expect.arrayContaining([pic('src', 'depthmap'), pic('depthmap', 'exposure'), pic('exposure', 'fog'), { from: 'depthmap', fromPort: 'depth', to: 'fog', toPort: 'depth', kind: 'mask' }]),
    );
    expect(doc.wires.filter((w) => w.from === 'depthmap' && w.fromPort === undefined)).toHaveLength(1);
  });

  it('turns Finish merges into normal blends and gradient-map contents into gradients', () => {
    const art = node('art', 'tervix.group', {
      isGroup: true,
      groupNodes: [
        node('art_b1', 'tervix.merge', { params: { opacity: 100 } }),
        node('art_p1', 'tervix.gradient_map', { artKind: 'gradient', params: { midpoint: 0, amount: 140 }, textParams: { color_lo: '#111111', color_mid: '#777777', color_hi: '#eeeeee' } }),
      ],
      groupWires: [],
    });
    const inner = find(upgradeGraph(stored(art)), 'art')!.groupNodes!;
    expect(inner[0]).toMatchObject({ type: 'tervix.blend', textParams: { mode: 'normal' } });
    expect(inner[1].type).toBe('tervix.gradient');
    expect(inner[1].textParams?.shape).toBe('tone');
    expect(JSON.parse(inner[1].textParams!.stops)).toEqual([
      { pos: 0, color: '#111111', alpha: 100 },
      { pos: 1, color: '#777777', alpha: 100 },
      { pos: 100, color: '#eeeeee', alpha: 100 },
    ]);
  });

  it('drops malformed nodes and wires and runs the owners\' steps first and last', () => {
    const calls: string[] = [];
    const doc = upgradeGraph(
      { nodes: [node('src', 'tervix.image_source'), { id: 7 }, 'junk', null], wires: [pic('src', 'x'), { to: 'y' }] },
      {
        surfaceFinish: (d) => (calls.push(`surface:${d.nodes.length}`), d),
        rewireMasks: (d) => (calls.push('rewire'), d),
      },
    );
    expect(doc.nodes.map((n) => n.id)).toEqual(['src']);
    expect(doc.wires).toHaveLength(1);
    expect(calls).toEqual(['surface:1', 'rewire']);
  });

  it('reads a graph that is not a record of lists as empty', () => {
    expect(upgradeGraph({ nodes: 'x', wires: 3 })).toEqual({ nodes: [], wires: [] });
  });

  it('keeps a fresh default-like graph as it is', () => {
    const nodes = [newNode('tervix.image_source', 'src'), newNode('tervix.exposure', 'exposure'), newNode('tervix.output', 'output')];
    const wires = [pic('src', 'exposure'), pic('exposure', 'output')];
    expect(upgradeGraph({ nodes, wires })).toEqual({ nodes, wires });
  });
});
