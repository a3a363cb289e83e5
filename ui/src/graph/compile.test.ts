// The compile step from the pages' graph to the back end's record. Each case's record is also a
// golden file in tests/data/ui-graphs/ (the back end's graph reader reads the same files): a
// missing file is written, a changed record fails. TERVIX_UPDATE_GOLDEN=1 rewrites them.
import { describe, expect, it } from 'vitest';
import { compileGraph, graphIdFor, type UiGraphWire, type WireNode } from './compile';
import { buildDefaultGraph } from './defaultGraph';
import { newNode } from './edit';
import { GOLDEN_DIR, matchesGolden } from './golden.testkit';
import type { GraphNode, GraphWire } from './model';

export { GOLDEN_DIR };

const pic = (from: string, to: string, toPort = 'in', fromPort?: string): GraphWire => ({ from, to, toPort, kind: 'image', ...(fromPort ? { fromPort } : {}) });
const mask = (from: string, to: string, toPort = 'mask', fromPort?: string): GraphWire => ({ from, to, toPort, kind: 'mask', ...(fromPort ? { fromPort } : {}) });
const at = (x: number, y: number) => ({ x, y });
/** A node as the store makes it, with some parameters and texts set over its initial ones. */
const mk = (type: string, id: string, extra: Partial<GraphNode> = {}): GraphNode => {
  const n = newNode(type, id);
  return { ...n, ...extra, params: { ...n.params, ...extra.params }, textParams: { ...n.textParams, ...extra.textParams } };
};

const record = (g: UiGraphWire, id: string): WireNode => {
  const n = g.nodes.find((r) => r.id === id);
  if (!n) throw new Error(`no node ${id} in ${g.nodes.map((r) => r.id).join(', ')}`);
  return n;
};
const into = (g: UiGraphWire, id: string, port: string) => g.connections.filter((c) => c.to[0] === id && c.to[1] === port).map((c) => c.from);
const compile = (name: string, nodes: GraphNode[], wires: GraphWire[], renderedSource = false) => {
  const g = compileGraph(nodes, wires, graphIdFor('img_7'), { renderedSource });
  matchesGolden(name, g);
  return g;
};

// ---- A Finish stack as the store holds it: the group "art" with its layers inside ----

interface LayerSpec {
  k: number;
  content: GraphNode;
  clip?: boolean;
  /** The clip wire of a clipped layer is left out (older graphs). */
  noClipWire?: boolean;
  /** [type, effect name], applied after the content in order. */
  effects?: Array<[string, string]>;
  pictureWarp?: boolean;
  blend?: Partial<GraphNode>;
  mask?: boolean;
  /** An export tap fed by the blend itself. */
  tapOnBlend?: boolean;
}

function finishGroup(layers: LayerSpec[]): { group: GraphNode; topWires: GraphWire[] } {
  const inner: GraphNode[] = [mk('tervix.to_display', 'art_in', at(24, 96)), mk('tervix.to_scene', 'art_out', at(324, 96))];
  const wires: GraphWire[] = [];
  const boundary: GraphWire[] = [
    { from: '', to: 'art_in', toPort: 'in', kind: 'image', groupPort: 'in' },
    { from: 'art_out', to: '', toPort: 'in', kind: 'image', groupPort: 'out' },
  ];
  const topWires: GraphWire[] = [];
  let below = 'art_in';
  const pictures = new Map<number, string>();
  let unclipped: number | null = null;
  for (const l of layers) {
    const blendId = `art_b${l.k}`;
    const content = { ...l.content, x: 24 + 40 * l.k, y: 220 };
    inner.push(content);
    wires.push(pic(below, content.id));
    let end = content.id;
    const chain: Array<[string, string, string]> = [];
    if (l.pictureWarp) chain.push(['tervix.layer_warp', `${content.id}_warp`, 'picture_warp']);
    (l.effects ?? []).forEach(([type, kind], i) => chain.push([type, `${content.id}_fx${i + 1}`, kind]));
    for (const [type, id, kind] of chain) {
      const extra: Partial<GraphNode> = { artKind: kind, cat: 'detail', ...at(24 + 40 * l.k, 310) };
      if (type === 'tervix.layer_warp') Object.assign(extra, { params: { cols: 4, rows: 3, room: 25 }, textParams: { space: 'picture', edges: 'transparent' } });
      inner.push(mk(type, id, extra));
      wires.push(pic(end, id));
      end = id;
    }
    inner.push(mk('tervix.blend', blendId, { name: `Layer ${l.k}`, ...at(24 + 40 * l.k, 340), ...l.blend, params: { opacity: 100, clip: l.clip ? 1 : 0, ...l.blend?.params } }));
    wires.push(pic(below, blendId), pic(end, blendId, 'in2'));
    if (l.clip && !l.noClipWire && unclipped !== null) wires.push(mask(pictures.get(unclipped)!, blendId, 'clip'));
    if (!l.clip) unclipped = l.k;
    pictures.set(l.k, end);
    if (l.mask) {
      const maskId = `art_m_${blendId}`;
      inner.push(mk('tervix.brush_mask', maskId, { name: 'Layer Mask', params: { invert: 1 }, strokes: [], ...at(24 + 40 * l.k, 460) }));
      boundary.push({ from: '', to: maskId, toPort: 'in', kind: 'image', groupPort: 'in2' });
      wires.push(mask(maskId, blendId));
      if (!topWires.some((w) => w.toPort === 'in2')) topWires.push(pic('src', 'art', 'in2'));
    }
    if (l.tapOnBlend) {
      inner.push(mk('tervix.export_layer', `art_x_${blendId}`, { name: `Layer ${l.k} Export Layer`, textParams: { source: `finish:${blendId}` }, ...at(624, 96) }));
      wires.push(pic(blendId, `art_x_${blendId}`));
    }
    below = blendId;
  }
  wires.push(pic(below, 'art_out'));
  const group = mk('tervix.group', 'art', { name: 'Finish', cat: 'color', isGroup: true, groupNodes: inner, groupWires: wires, groupBoundary: boundary, ...at(400, 180) });
  return { group, topWires };
}

/** src -> exposure -> art -> output around a Finish stack. */
function withFinish(layers: LayerSpec[]): { nodes: GraphNode[]; wires: GraphWire[] } {
  const { group, topWires } = finishGroup(layers);
  const nodes = [mk('tervix.image_source', 'src', at(24, 24)), mk('tervix.exposure', 'exposure', at(224, 24)), group, mk('tervix.output', 'output', at(624, 24))];
  return { nodes, wires: [pic('src', 'exposure'), pic('exposure', 'art'), ...topWires, pic('art', 'output')] };
}

const paint = (k: number, extra: Partial<GraphNode> = {}) => mk('tervix.paint', `art_p${k}`, { name: `Pixel ${k} Paint`, artKind: 'paint', ...extra });

describe('the record', () => {
  it('of the default graph: five nodes, four connections out -> in, graph id "<id>_ui"', () => {
    const { nodes, wires } = buildDefaultGraph();
    const g = compile('default-graph', nodes, wires);
    expect(g.schema_version).toBe(1);
    expect(g.graph_id).toBe('img_7_ui');
    expect(g.nodes.map((n) => [n.id, n.type, n.label, n.enabled])).toEqual([
      ['src', 'tervix.image_source', 'Image Source', true],
      ['stdcolor', 'tervix.standard_color', 'Color', true],
      ['exposure', 'tervix.exposure', 'Exposure', true],
      ['profile', 'tervix.tone_profile', 'Tone Profile', true],
      ['output', 'tervix.output', 'Output', true],
    ]);
    expect(g.connections).toEqual([
      { from: ['src', 'out'], to: ['stdcolor', 'in'] },
      { from: ['stdcolor', 'out'], to: ['exposure', 'in'] },
      { from: ['exposure', 'out'], to: ['profile', 'in'] },
      { from: ['profile', 'out'], to: ['output', 'in'] },
    ]);
    expect(record(g, 'profile').params).toMatchObject({ contrast: 100, baseline_ev: 1.3, mode: 'standard', film: '', development: 0 });
    expect(record(g, 'src')).toMatchObject({ x: nodes[0].x, y: nodes[0].y });
  });

  it('sends a Blend\'s "in2" as "fg", keeps other seats and output ports', () => {
    const nodes = [
      mk('tervix.image_source', 'src'),
      mk('tervix.file', 'file', { textParams: { path: '/p/tex.png', layer: '', space: 'scene' } }),
      mk('tervix.depth_map', 'depthmap'),
      mk('tervix.blend', 'blend', { textParams: { mode: 'multiply', fit: 'stretch' } }),
      mk('tervix.dof', 'dof'),
      mk('tervix.output', 'output'),
    ];
    const wires = [pic('src', 'blend'), pic('file', 'blend', 'in2'), pic('src', 'depthmap'), pic('blend', 'dof'), mask('depthmap', 'dof', 'depth', 'depth'), pic('dof', 'output')];
    const g = compile('blend-fg-seat', nodes, wires);
    expect(into(g, 'blend', 'fg')).toEqual([['file', 'out']]);
    expect(into(g, 'blend', 'in2')).toEqual([]);
    expect(into(g, 'dof', 'depth')).toEqual([['depthmap', 'depth']]);
  });

  it('leaves out regions switched off and sends strokes as JSON text', () => {
    const regions = [
      { kind: 'marquee', op: 'replace', points: [[0.1, 0.1], [0.5, 0.5]] },
      { kind: 'lasso', op: 'add', points: [[0.6, 0.6], [0.8, 0.6], [0.7, 0.9]], off: true },
      { kind: 'ellipse', op: 'subtract', points: [[0.2, 0.2], [0.3, 0.3]], off: false },
    ];
    const strokes = [{ points: [[0.2, 0.2, 1]], radius: 0.04, erase: false }];
    const nodes = [
      mk('tervix.image_source', 'src'),
      mk('tervix.selection_mask', 'sel', { regions }),
      mk('tervix.brush_mask', 'brush', { strokes }),
      mk('tervix.exposure', 'exposure', { params: { exposure: 0.5 } }),
      mk('tervix.output', 'output'),
    ];
    const wires = [pic('src', 'sel'), pic('src', 'brush'), pic('src', 'exposure'), mask('sel', 'exposure'), pic('exposure', 'output')];
    const g = compile('regions-and-strokes', nodes, wires);
    expect(JSON.parse(record(g, 'sel').params.regions as string)).toEqual([regions[0], regions[2]]);
    expect(record(g, 'brush').params.strokes).toBe(JSON.stringify(strokes));
    expect(record(g, 'exposure').params).not.toHaveProperty('regions');
  });

  it('sends the switches as Booleans: invert 1 -> true, 0 -> false', () => {
    const nodes = [
      mk('tervix.image_source', 'src'),
      mk('tervix.hue_range_mask', 'hue', { params: { invert: 1, depth_on: 0 } }),
      mk('tervix.color_range_mask', 'range', { params: { invert: 0, range: 20 }, textParams: { color: '#336699' } }),
      mk('tervix.exposure', 'exposure'),
      mk('tervix.output', 'output'),
    ];
    const wires = [pic('src', 'hue'), pic('src', 'range'), pic('src', 'exposure'), mask('hue', 'exposure'), pic('exposure', 'output')];
    const g = compile('switches', nodes, wires);
    expect(record(g, 'hue').params).toMatchObject({ invert: true, depth_on: false, band_center: 30 });
    expect(record(g, 'range').params).toMatchObject({ invert: false, range: 20, color: '#336699' });
  });
});

describe('black and white, film and hue masks', () => {
  /** src -> bw -> hue tools -> profile -> output with an active conversion. */
  function bwGraph(bw: Partial<GraphNode>, profile: Partial<GraphNode>) {
    const nodes = [
      mk('tervix.image_source', 'src', at(24, 24)),
      mk('tervix.black_white', 'bw', { ...bw, ...at(224, 24) }),
      mk('tervix.hue_range_mask', 'hue', at(424, 140)),
      mk('tervix.recolor', 'recolor', { textParams: { by_mask: 'hue' }, ...at(424, 24) }),
      mk('tervix.tone_profile', 'profile', { ...profile, ...at(624, 24) }),
      mk('tervix.output', 'output', at(824, 24)),
    ];
    const wires = [pic('src', 'bw'), pic('bw', 'hue'), pic('bw', 'recolor'), pic('recolor', 'profile'), pic('profile', 'output')];
    return { nodes, wires };
  }

  it('a Hue Range Mask below an active Black & White reads from above it; a Recolor gets "ref" and "by"', () => {
    const { nodes, wires } = bwGraph({ params: { amount: 100, red: 30, green: 59, blue: 11 } }, { params: { contrast: 100 }, textParams: { mode: 'film', film: 'tri-x' } });
    const g = compile('hue-mask-below-conversion', nodes, wires);
    expect(into(g, 'hue', 'in')).toEqual([['src', 'out']]);
    expect(into(g, 'recolor', 'in')).toEqual([['bw', 'out']]);
    expect(into(g, 'recolor', 'ref')).toEqual([['src', 'out']]);
    expect(into(g, 'recolor', 'by')).toEqual([['hue', 'out']]);
    // The conversion takes its film from the Tone Profile below it, which keeps its own.
    expect(record(g, 'bw').params.film).toBe('tri-x');
    expect(record(g, 'profile').params).toMatchObject({ film: 'tri-x', mode: 'film' });
  });

  it('an inactive conversion changes no reads and empties the films', () => {
    const { nodes, wires } = bwGraph({ params: { amount: 0 }, textParams: { film: 'pan-f' } }, { params: { contrast: 100, development: 2 }, textParams: { mode: 'film', film: 'tri-x' } });
    const g = compile('conversion-inactive', nodes, wires);
    expect(into(g, 'hue', 'in')).toEqual([['bw', 'out']]);
    expect(into(g, 'recolor', 'ref')).toEqual([]);
    expect(record(g, 'bw').params.film).toBe('');
    expect(record(g, 'profile').params).toMatchObject({ film: '', development: 0 });
  });

  it('a switched-off Tone Profile rendering a film on a rendered source is sent enabled and neutral', () => {
    const profile = { enabled: false, params: { contrast: 100, baseline_ev: 1.3, colorfulness: 20 }, textParams: { mode: 'film', film: 'tri-x' } };
    const { nodes, wires } = bwGraph({ params: { amount: 100 } }, profile);
    const rendered = compile('film-on-rendered-source', nodes, wires, true);
    expect(record(rendered, 'profile')).toMatchObject({ enabled: true, params: { baseline_ev: 0, colorfulness: 0, film: 'tri-x' } });
    const raw = compileGraph(nodes, wires, 'img_7_ui', { renderedSource: false });
    expect(record(raw, 'profile')).toMatchObject({ enabled: false, params: { baseline_ev: 1.3, colorfulness: 20 } });
  });

  it('the Black & White keeps its own film when the profile below names none', () => {
    const { nodes, wires } = bwGraph({ params: { amount: 60 }, textParams: { film: 'pan-f' } }, { params: { contrast: 100 }, textParams: { mode: 'standard' } });
    expect(record(compileGraph(nodes, wires, 'x'), 'bw').params.film).toBe('pan-f');
  });
});

describe('derived parameters', () => {
  it('Lens Flare lights are "[]" while Depth Lighting is off, and kept while it is on', () => {
    const lights = JSON.stringify([{ x: 0.3, y: 0.2, intensity: 80 }]);
    const graph = (lightingOn: boolean) => ({
      nodes: [
        mk('tervix.image_source', 'src'),
        mk('tervix.key_light', 'keylight', { enabled: lightingOn, textParams: { lights } }),
        mk('tervix.flare', 'flare', { textParams: { lights } }),
        mk('tervix.output', 'output'),
      ],
      wires: [pic('src', 'keylight'), pic('keylight', 'flare'), pic('flare', 'output')],
    });
    const off = graph(false);
    expect(record(compile('flare-lighting-off', off.nodes, off.wires), 'flare').params.lights).toBe('[]');
    const on = graph(true);
    expect(record(compile('flare-lighting-on', on.nodes, on.wires), 'flare').params.lights).toBe(lights);
  });

  it('curves go out as one points text; an interpolation without curves as eq_interp', () => {
    const nodes = [
      mk('tervix.image_source', 'src'),
      mk('tervix.curves', 'curves', { curves: { rgb: [[0, 0], [0.5, 0.6], [1, 1]], r: [[0, 0.1], [1, 1]] } }),
      mk('tervix.curves', 'curves_t', {
        curves: { rgb: [[0, 0], [0.4, 0.5], [1, 1]], g: [[0, 0], [1, 0.9]] },
        curveInterp: 'tangent',
        curveTangents: { rgb: [1, 1.2, 1], g: [1] },
        curveHandles: { rgb: [{ l: [-0.1, 0], r: [0.2, 0.1], broken: true }, null, { r: [0.3, 0.3] }], g: [{ l: 0.1, r: 0.2 } as never, null] },
      }),
      mk('tervix.tone_eq', 'toneeq', { curveInterp: 'linear' }),
      mk('tervix.output', 'output'),
    ];
    const wires = [pic('src', 'curves'), pic('curves', 'curves_t'), pic('curves_t', 'toneeq'), pic('toneeq', 'output')];
    const g = compile('curves-points', nodes, wires);
    expect(JSON.parse(record(g, 'curves').params.points as string)).toEqual({ rgb: [[0, 0], [0.5, 0.6], [1, 1]], r: [[0, 0.1], [1, 1]], interp: 'smooth' });
    expect(JSON.parse(record(g, 'curves_t').params.points as string)).toEqual({
      rgb: [[0, 0], [0.4, 0.5], [1, 1]],
      g: [[0, 0], [1, 0.9]],
      interp: 'tangent',
      rgb_m: [1, 1.2, 1],
      rgb_h: [{ l: [-0.1, 0], r: [0.2, 0.1] }, null, { r: [0.3, 0.3] }],
    });
    expect(record(g, 'toneeq').params.eq_interp).toBe('linear');
    expect(record(g, 'curves').params).not.toHaveProperty('eq_interp');
  });

  it('names Export Layers by their text name, else their card name, a mask tap\'s " Mask" as " mask"', () => {
    const tap = (id: string, name: string, texts: Record<string, string>) => mk('tervix.export_layer', id, { name, textParams: texts });
    const nodes = [
      mk('tervix.image_source', 'src'),
      mk('tervix.selection_mask', 'layer_1_mask'),
      tap('dev_x_exposure', 'Exposure Export Layer', { source: 'develop:Exposure' }),
      tap('dev_xm_layer_1', 'Sky Mask Export Layer', { source: 'layermask:layer_1', part: 'alpha' }),
      tap('named', 'Whatever Export Layer', { name: 'beauty', source: 'develop:Exposure' }),
      tap('plain', 'Diffuse Mask Export Layer', { source: 'develop:Exposure' }),
      mk('tervix.output', 'output'),
    ];
    const wires = [pic('src', 'layer_1_mask'), pic('src', 'dev_x_exposure'), mask('layer_1_mask', 'dev_xm_layer_1'), pic('src', 'named'), pic('src', 'plain'), pic('src', 'output')];
    const g = compile('export-layer-names', nodes, wires);
    expect(['dev_x_exposure', 'dev_xm_layer_1', 'named', 'plain'].map((id) => record(g, id).params.name)).toEqual(['Exposure', 'Sky mask', 'beauty', 'Diffuse Mask']);
  });

  it('puts the clip placement of a placed layer on the node its picture clips, with the warp\'s room', () => {
    const placement = { warp_bx: 0.1, warp_by: 0.2, warp_bw: 0.5, warp_bh: 0.4, warp_x1: 0.65, warp_aspect: 1.5 };
    const nodes = [
      mk('tervix.image_source', 'src'),
      mk('tervix.file', 'file', { textParams: { path: '/p/logo.png', layer: '', space: 'display' } }),
      mk('tervix.layer_warp', 'warp', { params: { cols: 4, rows: 3, room: 30 }, textParams: { space: 'picture', edges: 'transparent' } }),
      mk('tervix.blend', 'placed', { params: { opacity: 100, clip: 0, ...placement }, textParams: { fit: 'place', mode: 'normal' } }),
      mk('tervix.paint', 'strokes', { strokes: [] }),
      mk('tervix.blend', 'clipped', { params: { opacity: 80, clip: 1 }, textParams: { fit: 'stretch', mode: 'normal' } }),
      mk('tervix.output', 'output'),
    ];
    const wires = [pic('file', 'warp'), pic('src', 'placed'), pic('warp', 'placed', 'in2'), pic('placed', 'strokes'), pic('placed', 'clipped'), pic('strokes', 'clipped', 'in2'), mask('warp', 'clipped', 'clip'), pic('clipped', 'output')];
    const g = compile('clip-placement', nodes, wires);
    expect(record(g, 'placed').params.place_pad).toBe(30);
    expect(record(g, 'clipped').params.clip_place).toBe('place;0.1,0.2,0.5,0.4,0.1,0.2,0.65,0.2,0.6,0.6000000000000001,0.1,0.6000000000000001,1.5,30');
    expect(record(g, 'clipped').params.clip).toBe(true);
  });

  it('flattens groups, and a switched-off group becomes a bypass', () => {
    const inner = [mk('tervix.exposure', 'g_exp', { params: { exposure: 1 } }), mk('tervix.vignette', 'g_vig')];
    const group = (id: string, enabled: boolean): GraphNode =>
      mk('tervix.group', id, {
        name: id,
        enabled,
        isGroup: true,
        groupNodes: inner.map((n) => ({ ...n, id: `${n.id}_${id}` })),
        groupWires: [pic(`g_exp_${id}`, `g_vig_${id}`)],
        groupBoundary: [
          { from: '', to: `g_exp_${id}`, toPort: 'in', kind: 'image', groupPort: 'in' },
          { from: `g_vig_${id}`, to: '', toPort: 'in', kind: 'image', groupPort: 'out' },
        ],
      });
    const nodes = [mk('tervix.image_source', 'src'), group('on', true), group('off', false), mk('tervix.output', 'output')];
    const wires = [pic('src', 'on'), { ...pic('on', 'off'), kind: 'group' }, { ...pic('off', 'output'), kind: 'group' }];
    const g = compile('groups-flattened', nodes, wires);
    expect(g.nodes.map((n) => n.id)).toEqual(['src', 'output', 'g_exp_on', 'g_vig_on']);
    expect(g.connections).toEqual([
      { from: ['g_exp_on', 'out'], to: ['g_vig_on', 'in'] },
      { from: ['src', 'out'], to: ['g_exp_on', 'in'] },
      { from: ['g_vig_on', 'out'], to: ['output', 'in'] },
    ]);
  });

  it('never refuses: unknown types and dangling wires go out as they are', () => {
    const nodes = [mk('tervix.image_source', 'src'), { id: 'odd', type: 'tervix.no_such_op', params: { k: 2 } }];
    const wires = [pic('src', 'odd'), pic('ghost', 'odd', 'in2'), pic('odd', 'nowhere')];
    const g = compileGraph(nodes, wires, 'img_ui');
    expect(record(g, 'odd')).toEqual({ id: 'odd', type: 'tervix.no_such_op', label: 'tervix.no_such_op', enabled: true, params: { k: 2 }, x: 0, y: 0 });
    expect(g.connections).toEqual([
      { from: ['src', 'out'], to: ['odd', 'in'] },
      { from: ['ghost', 'out'], to: ['odd', 'fg'] },
      { from: ['odd', 'out'], to: ['nowhere', 'in'] },
    ]);
  });
});

describe('the Finish stack', () => {
  it('wraps an adjustment layer between To Scene and To Display and flags its blend; Invert is not wrapped', () => {
    const exposure = mk('tervix.exposure', 'art_p2', { name: 'Exposure 2', artKind: 'exposure', params: { exposure: 0.7 } });
    const invert = mk('tervix.invert', 'art_p3', { name: 'Invert 3', artKind: 'invert' });
    const { nodes, wires } = withFinish([{ k: 1, content: paint(1, { strokes: [] }) }, { k: 2, content: exposure }, { k: 3, content: invert }]);
    const g = compile('finish-adjustment-layers', nodes, wires);
    expect(record(g, 'art_b2').params.adjustment).toBe(1);
    expect(record(g, 'art_b3').params.adjustment).toBe(1);
    expect(record(g, 'art_b1').params).not.toHaveProperty('adjustment');
    expect(record(g, '__finish_scene_art_p2')).toMatchObject({ type: 'tervix.to_scene', x: 104, y: 220 });
    expect(into(g, '__finish_scene_art_p2', 'in')).toEqual([['art_b1', 'out']]);
    expect(into(g, 'art_p2', 'in')).toEqual([['__finish_scene_art_p2', 'out']]);
    expect(into(g, '__finish_display_art_p2', 'in')).toEqual([['art_p2', 'out']]);
    expect(into(g, 'art_b2', 'fg')).toEqual([['__finish_display_art_p2', 'out']]);
    expect(g.nodes.some((n) => n.id.includes('art_p3') && n.id.startsWith('__finish'))).toBe(false);
    expect(into(g, 'art_b3', 'fg')).toEqual([['art_p3', 'out']]);
  });

  it('clipped layers: a missing clip wire comes from the base, a layer clips to its base\'s shape, an adjustment to the composite below', () => {
    const { nodes, wires } = withFinish([
      { k: 1, content: paint(1, { strokes: [] }), mask: true },
      { k: 2, content: paint(2, { strokes: [] }), clip: true },
      { k: 3, content: mk('tervix.exposure', 'art_p3', { name: 'Exposure 3', artKind: 'exposure', params: { exposure: -0.5 } }), clip: true },
      { k: 4, content: mk('tervix.fill', 'art_p4', { name: 'Fill 4', artKind: 'fill', textParams: { color: '#808080' } }), clip: true, noClipWire: true },
    ]);
    const g = compile('finish-clipped-layers', nodes, wires);
    // Layer 2 clips to layer 1's shape: a copy of layer 1's blend drawing on a transparent canvas.
    expect(into(g, 'art_b2', 'clip')).toEqual([['__clip_source_art_b2', 'out']]);
    expect(record(g, '__clip_source_art_b2')).toMatchObject({ type: 'tervix.blend', label: 'Clip source', params: { mode: 'normal' } });
    expect(record(g, '__clip_canvas_art_b2')).toMatchObject({ type: 'tervix.paint', label: 'Clip canvas' });
    expect(into(g, '__clip_source_art_b2', 'in')).toEqual([['__clip_canvas_art_b2', 'out']]);
    expect(into(g, '__clip_source_art_b2', 'fg')).toEqual([['art_p1', 'out']]);
    expect(into(g, '__clip_source_art_b2', 'mask')).toEqual([['art_m_art_b1', 'out']]);
    // Layer 3, a clipped adjustment, measures its change against the composite below it.
    expect(record(g, 'art_b3').params).toMatchObject({ adjustment: 1, adjustment_delta: 1, clip: true });
    expect(into(g, 'art_b3', 'clip')).toEqual([['__clip_result_art_b3', 'out']]);
    expect(record(g, '__clip_result_art_b3').params).toMatchObject({ clip: false, adjustment_delta: 0 });
    expect(into(g, '__clip_result_art_b3', 'in')).toEqual([['art_b1', 'out']]);
    expect(into(g, '__clip_result_art_b3', 'fg')).toEqual([['art_p2', 'out']]);
    // Layer 4 had no clip wire: it clips to layer 1 as well.
    expect(into(g, 'art_b4', 'clip')).toEqual([['__clip_source_art_b4', 'out']]);
    expect(into(g, '__clip_source_art_b4', 'fg')).toEqual([['art_p1', 'out']]);
  });

  it('computes layer effects on the layer\'s own shape; taps that read the blend read the layer\'s picture', () => {
    const image = mk('tervix.file', 'art_p2', { name: 'Image 2', artKind: 'image', textParams: { path: '/p/logo.png', layer: '', space: 'display' } });
    const { nodes, wires } = withFinish([
      { k: 1, content: paint(1, { strokes: [] }) },
      {
        k: 2,
        content: image,
        pictureWarp: true,
        effects: [
          ['tervix.fx_shadow', 'shadow'],
          ['tervix.fx_glow', 'glow'],
        ],
        mask: true,
        tapOnBlend: true,
        blend: { textParams: { fit: 'place', mode: 'screen' }, params: { opacity: 70, warp_bx: 0.2, warp_by: 0.2, warp_bw: 0.4, warp_bh: 0.3 } },
      },
    ]);
    const g = compile('finish-layer-effects', nodes, wires);
    const shape = record(g, '__fx_shape_art_b2');
    expect(shape).toMatchObject({ type: 'tervix.blend', label: 'Effect shape', params: { opacity: 100, adjustment: 0, mode: 'normal', fit: 'place', place_pad: 25, warp_bw: 0.4 } });
    expect(record(g, '__fx_canvas_art_b2')).toMatchObject({ type: 'tervix.paint', label: 'Effect canvas' });
    expect(into(g, '__fx_shape_art_b2', 'in')).toEqual([['__fx_canvas_art_b2', 'out']]);
    expect(into(g, '__fx_shape_art_b2', 'fg')).toEqual([['art_p2_warp', 'out']]);
    expect(into(g, '__fx_shape_art_b2', 'mask')).toEqual([['art_m_art_b2', 'out']]);
    expect(into(g, 'art_p2_fx1', 'in')).toEqual([['__fx_shape_art_b2', 'out']]);
    expect(into(g, 'art_b2', 'fg')).toEqual([['art_p2_fx2', 'out']]);
    // The shape places the layer, so the blend only matches the frame and needs no padding.
    expect(record(g, 'art_b2').params).toMatchObject({ content_placed: 1, mask_baked: 1, opacity: 70 });
    expect(record(g, 'art_b2').params).not.toHaveProperty('place_pad');
    expect(into(g, 'art_x_art_b2', 'in')).toEqual([['art_p2_fx2', 'out']]);
    expect(record(g, 'art_x_art_b2').params).toMatchObject({ name: 'Layer 2', group: '' });
  });

  it('members of a layer group read the composite below them; their taps name the group', () => {
    const canvas = mk('tervix.paint', 'art_g3_c', { name: 'Canvas', ...at(24, 96) });
    const m1 = paint(1, { strokes: [] });
    const m2 = paint(2, { strokes: [] });
    const merge = (id: string, n: number) => mk('tervix.blend', id, { name: `Pixel ${n}`, params: { opacity: 100, clip: 0 }, textParams: { mode: 'normal', fit: 'stretch' }, ...at(24 + 40 * n, 220) });
    const layerGroup = mk('tervix.group', 'art_g3', {
      name: 'Group 3',
      isGroup: true,
      groupNodes: [canvas, m1, merge('art_g3_m1', 1), m2, merge('art_g3_m2', 2)],
      groupWires: [pic('art_g3_c', 'art_p1'), pic('art_g3_c', 'art_g3_m1'), pic('art_p1', 'art_g3_m1', 'in2'), pic('art_g3_c', 'art_p2'), pic('art_g3_m1', 'art_g3_m2'), pic('art_p2', 'art_g3_m2', 'in2')],
      groupBoundary: [{ from: 'art_g3_m2', to: '', toPort: 'in', kind: 'image', groupPort: 'out' }],
      ...at(24, 340),
    });
    const { nodes, wires } = withFinish([{ k: 3, content: layerGroup, blend: { name: 'Group 3' } }]);
    const art = nodes.find((n) => n.id === 'art')!;
    art.groupNodes!.push(mk('tervix.export_layer', 'art_x_art_g3_m2', { name: 'Pixel 2 Export Layer', textParams: { source: 'finish:art_g3_m2' }, ...at(624, 96) }));
    art.groupWires!.push(pic('art_p2', 'art_x_art_g3_m2'));
    const groupWires = art.groupWires!.filter((w) => !(w.to === 'art_g3' && w.toPort === 'in'));
    art.groupWires = groupWires;
    const g = compile('finish-layer-group', nodes, wires);
    expect(into(g, 'art_p1', 'in')).toEqual([['art_g3_c', 'out']]);
    expect(into(g, 'art_p2', 'in')).toEqual([['art_g3_m1', 'out']]);
    expect(into(g, 'art_b3', 'fg')).toEqual([['art_g3_m2', 'out']]);
    expect(record(g, 'art_x_art_g3_m2').params).toMatchObject({ name: 'Pixel 2', group: 'Group 3' });
  });

  it('made ids stay unique: a taken id gets "_1", "_2" ...', () => {
    const { nodes, wires } = withFinish([{ k: 1, content: paint(1) }, { k: 2, content: mk('tervix.levels', 'art_p2', { artKind: 'levels' }) }]);
    nodes.push(mk('tervix.vignette', '__finish_scene_art_p2'), mk('tervix.vignette', '__finish_scene_art_p2_1'));
    const g = compileGraph(nodes, wires, 'x');
    expect(into(g, 'art_p2', 'in')).toEqual([['__finish_scene_art_p2_2', 'out']]);
  });
});
