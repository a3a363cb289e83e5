import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { entryFromRow, type EditorState, type LibraryEntry } from '../call';
import {
  installGraphCompile,
  isRenderedSource,
  renderedBypassApplies,
  serializeBeforeGraph,
  serializeFreshGraph,
  serializeGraph,
  serializeGraphWithout,
  serializeLoadedGraph,
  serializeThumbnailGraph,
  type CompileOptions,
} from './graphEntry';
import { conversionAbove, hueMaskFeedBelowConversion, hueSourceNodeFor, profileBelow, type GraphDoc, type GraphNode, type GraphWire } from '../../graph/graphModel';

interface Compiled {
  nodes: GraphNode[];
  wires: GraphWire[];
  graphId: string;
  options: CompileOptions;
}

const pic = (from: string, to: string, toPort = 'in'): GraphWire => ({ from, to, toPort, kind: 'image' });
const node = (id: string, type: string, extra: Partial<GraphNode> = {}): GraphNode => ({ id, type, enabled: true, params: {}, ...extra });

/** The default graph of the store: src -> stdcolor -> exposure -> profile -> output. */
const DEFAULTS: GraphDoc = {
  nodes: [
    node('src', 'tervix.image_source'),
    node('stdcolor', 'tervix.standard_color'),
    node('exposure', 'tervix.exposure'),
    node('profile', 'tervix.tone_profile', { params: { contrast: 100, highlight_rolloff: 25, baseline_ev: 1.3, shadow_toe: 50, colorfulness: 0, development: 0 }, textParams: { mode: 'standard' } }),
    node('output', 'tervix.output'),
  ],
  wires: [pic('src', 'stdcolor'), pic('stdcolor', 'exposure'), pic('exposure', 'profile'), pic('profile', 'output')],
};

const entry = (name: string, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({ ...entryFromRow({ id: name, name, stars: 0 }), ...extra });

let compiled: Compiled[] = [];
const freshFor: string[] = [];

beforeEach(() => {
  compiled = [];
  freshFor.length = 0;
  installGraphCompile({
    compile: (nodes, wires, graphId, options) => {
      compiled.push({ nodes: [...nodes], wires: [...wires], graphId, options });
      return { graphId };
    },
    freshGraph: (_state, imageId) => {
      freshFor.push(imageId);
      return structuredClone(DEFAULTS);
    },
  });
});

afterEach(() => installGraphCompile(null));

const last = () => compiled[compiled.length - 1];

describe('rendered-source flag', () => {
  const cases: Array<[string, LibraryEntry | null, boolean]> = [
    ['a camera RAW', entry('a.NEF'), false],
    ['a JPEG', entry('a.jpg'), true],
    ['an upper-case TIFF', entry('scan.TIF'), true],
    ['an OpenEXR', entry('pass.exr'), true],
    ['a HEIF', entry('phone.heif'), true],
    ['a RAW baked to DNG', entry('a.dng', { renderedBake: { from: 'a.nef' } }), true],
    ['a phone-rendered DNG', entry('p.dng', { phoneRendered: true }), true],
    ['a frame-rendered photograph', entry('f.dng', { renderedFrames: 3 }), true],
    ['a name that only contains .jpg', entry('a.jpg.nef'), false],
    ['no entry', null, false],
  ];
  it.each(cases)('%s -> %s', (_name, e, rendered) => {
    expect(isRenderedSource(e)).toBe(rendered);
  });
});

describe('graph entry points', () => {
  const state: EditorState = {
    activeImage: 'img_7',
    images: [entry('x.cr3', { id: 'img_7' }), entry('y.png', { id: 'img_8' })],
    nodes: DEFAULTS.nodes,
    wires: DEFAULTS.wires,
  };

  it('serializeGraph compiles the live graph under "<id>_ui" with the photograph\'s flag', () => {
    expect(serializeGraph(state)).toEqual({ graphId: 'img_7_ui' });
    expect(last()).toMatchObject({ graphId: 'img_7_ui', options: { renderedSource: false } });
    expect(last().nodes.map((n) => n.id)).toEqual(['src', 'stdcolor', 'exposure', 'profile', 'output']);
    serializeGraph({ ...state, activeImage: 'img_8' });
    expect(last()).toMatchObject({ graphId: 'img_8_ui', options: { renderedSource: true } });
  });

  it('serializeGraph reads the graph as the look preview shows it when the store provides it', () => {
    installGraphCompile({
      compile: (nodes, wires, graphId, options) => (compiled.push({ nodes: [...nodes], wires: [...wires], graphId, options }), {}),
      freshGraph: () => DEFAULTS,
      liveGraph: (s) => ({ nodes: [...(s.nodes as GraphNode[]), node('toneeq', 'tervix.tone_eq')], wires: s.wires as GraphWire[] }),
    });
    serializeGraph(state);
    expect(last().nodes.map((n) => n.id)).toContain('toneeq');
  });

  it('serializeGraphWithout switches one node off, also inside a group', () => {
    const grouped = {
      ...state,
      nodes: [...DEFAULTS.nodes, node('art', 'tervix.group', { isGroup: true, groupNodes: [node('art_1_blend', 'tervix.blend')] })],
    };
    serializeGraphWithout(grouped, 'art_1_blend');
    const group = last().nodes.find((n) => n.id === 'art')!;
    expect(group.enabled).toBe(true);
    expect(group.groupNodes![0].enabled).toBe(false);
    serializeGraphWithout(grouped, 'exposure');
    expect(last().nodes.find((n) => n.id === 'exposure')!.enabled).toBe(false);
    expect((grouped.nodes as GraphNode[]).every((n) => n.enabled)).toBe(true);
  });

  it('serializeFreshGraph compiles the store\'s default graph of that photograph', () => {
    serializeFreshGraph(state, 'img_8');
    expect(freshFor).toEqual(['img_8']);
    expect(last()).toMatchObject({ graphId: 'img_8_ui', options: { renderedSource: true } });
  });

  const thumbnails: Array<[string, Partial<LibraryEntry>, boolean]> = [
    ['night.stack', {}, true],
    ['NIGHT.TERVIXSTACK', {}, true],
    ['street.pano', {}, true],
    ['street.pano', { edited: true }, false],
    ['a.nef', {}, false],
  ];
  it.each(thumbnails)('serializeThumbnailGraph of %s %j gives a graph: %s', (name, extra, expected) => {
    const e = entry(name, { id: 'img_9', ...extra });
    const graph = serializeThumbnailGraph(state, 'img_9', name, e);
    expect(graph !== null).toBe(expected);
    expect(freshFor).toEqual(expected ? ['img_9'] : []);
  });

  it('serializeBeforeGraph splices a copy of the current crop in before the first later chain node', () => {
    const crop = node('crop_x1', 'tervix.crop_rotate', { params: { angle: 2, crop_x: 0.1, crop_y: 0, crop_w: 0.8, crop_h: 1 } });
    const edited = {
      ...state,
      nodes: [...DEFAULTS.nodes, node('exposure2', 'tervix.exposure'), crop],
      wires: [pic('src', 'crop_x1'), pic('crop_x1', 'stdcolor'), ...DEFAULTS.wires.slice(1)],
    };
    serializeBeforeGraph(edited, 'img_7');
    const before = last();
    expect(before.options).toEqual({ renderedSource: false });
    expect(before.nodes.map((n) => n.id)).toEqual(['src', 'stdcolor', 'exposure', 'profile', 'output', 'crop']);
    expect(before.nodes[5]).toMatchObject({ type: 'tervix.crop_rotate', params: crop.params });
    expect(before.wires).toEqual([
      { from: 'src', to: 'crop', toPort: 'in', kind: 'image' },
      pic('stdcolor', 'exposure'),
      pic('exposure', 'profile'),
      pic('profile', 'output'),
      { from: 'crop', to: 'stdcolor', toPort: 'in', kind: 'image' },
    ]);
    // The copy is its own: the live node is untouched.
    before.nodes[5].params!.angle = 9;
    expect(crop.params!.angle).toBe(2);
  });

  it('serializeBeforeGraph without a crop is the default graph', () => {
    serializeBeforeGraph(state, 'img_7');
    expect(last().nodes.map((n) => n.id)).toEqual(DEFAULTS.nodes.map((n) => n.id));
    expect(last().wires).toEqual(DEFAULTS.wires);
  });
});

describe('the neutral Tone Profile of a rendered photograph', () => {
  const profileWith = (params: Record<string, number>, extra: Partial<GraphNode> = {}) => [
    node('profile', 'tervix.tone_profile', { params: { ...DEFAULTS.nodes[3].params, ...params }, ...extra }),
  ];
  const cases: Array<[string, LibraryEntry, GraphNode[], boolean]> = [
    ['a JPEG at the defaults', entry('a.jpg'), profileWith({}), true],
    ['roll-off 70', entry('a.jpg'), profileWith({ highlight_rolloff: 70 }), true],
    ['roll-off 0', entry('a.jpg'), profileWith({ highlight_rolloff: 0 }), true],
    ['roll-off 40', entry('a.jpg'), profileWith({ highlight_rolloff: 40 }), false],
    ['contrast 120', entry('a.jpg'), profileWith({ contrast: 120 }), false],
    ['an extra parameter', entry('a.jpg'), profileWith({ grain: 0 }), false],
    ['a film mode', entry('a.jpg'), profileWith({}, { textParams: { mode: 'film' } }), false],
    ['no mode', entry('a.jpg'), profileWith({}, { textParams: {} }), true],
    ['switched off already', entry('a.jpg'), profileWith({}, { enabled: false }), false],
    ['a phone-rendered photograph', entry('p.dng', { phoneRendered: true }), profileWith({}), true],
    ['a frame-rendered photograph', entry('f.dng', { renderedFrames: 2 }), profileWith({}), true],
    ['a RAW bake', entry('b.dng', { renderedBake: {} }), profileWith({}), false],
    ['a camera RAW', entry('a.nef'), profileWith({}), false],
  ];
  it.each(cases)('%s -> bypass %s', (_name, e, nodes, applies) => {
    expect(renderedBypassApplies(e, nodes)).toBe(applies);
    serializeLoadedGraph('img_3', { nodes, wires: [] }, e, true);
    expect(last().nodes[0].enabled).toBe(!applies && nodes[0].enabled !== false);
  });

  it('is kept on without the drop flag', () => {
    serializeLoadedGraph('img_3', { nodes: profileWith({}), wires: [] }, entry('a.jpg'));
    expect(last()).toMatchObject({ graphId: 'img_3_ui', options: { renderedSource: true } });
    expect(last().nodes[0].enabled).toBe(true);
  });
});

describe('the picture a hue tool samples', () => {
  const bw = (amount: number, id = 'bw', enabled = true) => node(id, 'tervix.black_white', { enabled, params: { amount } });
  /** src -> stdcolor -> bw -> recolor -> profile -> output, with a hue mask reading recolor's input. */
  const chain = (conversion: GraphNode): GraphDoc => ({
    nodes: [
      node('src', 'tervix.image_source'),
      node('stdcolor', 'tervix.standard_color'),
      conversion,
      node('recolor', 'tervix.recolor'),
      node('hue1', 'tervix.hue_range_mask'),
      node('profile', 'tervix.tone_profile'),
      node('curves', 'tervix.curves'),
      node('output', 'tervix.output'),
    ],
    wires: [
      pic('src', 'stdcolor'),
      pic('stdcolor', conversion.id),
      pic(conversion.id, 'recolor'),
      pic('recolor', 'hue1'),
      pic('recolor', 'profile'),
      pic('profile', 'output'),
    ],
  });

  const cases: Array<[string, GraphDoc, string, string | null]> = [
    ['a Recolor below an active conversion reads above it', chain(bw(100)), 'recolor', 'stdcolor'],
    ['a hue mask below an active conversion reads above it', chain(bw(100)), 'hue1', 'stdcolor'],
    ['a Recolor below a conversion at amount 0 reads its input', chain(bw(0)), 'recolor', 'bw'],
    ['a Recolor below a switched-off conversion reads its input', chain(bw(100, 'bw', false)), 'recolor', 'bw'],
    ['a Tone Profile (not a hue type) reads its own input', chain(bw(100)), 'profile', 'recolor'],
    ['a chain node without wires after bw reads above the active conversion', chain(bw(100)), 'curves', 'stdcolor'],
    ['a chain node without wires reads the next chain node\'s input', chain(bw(0)), 'curves', 'profile'],
    ['a chain node before bw ignores the conversion', chain(bw(100)), 'lens', 'src'],
    ['a node outside the chain without wires has none', chain(bw(100)), 'grade_x1', null],
  ];
  it.each(cases)('%s', (_name, graph, nodeId, expected) => {
    expect(hueSourceNodeFor(graph, nodeId)).toBe(expected);
  });

  it('prefers a conversion that is not the section node', () => {
    const graph = chain(bw(0));
    graph.nodes = [...graph.nodes, bw(80, 'bw_extra')];
    graph.wires = [...graph.wires, pic('src', 'bw_extra')];
    expect(hueSourceNodeFor(graph, 'curves')).toBe('src');
  });

  it('finds the nearest active conversion up the chain and survives a cycle', () => {
    const graph = chain(bw(100));
    expect(conversionAbove(graph, 'hue1')).toBe('bw');
    expect(conversionAbove(graph, 'stdcolor')).toBeNull();
    const looped: GraphDoc = { nodes: [node('a', 'tervix.recolor'), node('b', 'tervix.exposure')], wires: [pic('a', 'b'), pic('b', 'a')] };
    expect(conversionAbove(looped, 'a')).toBeNull();
    expect(hueMaskFeedBelowConversion(looped, 'a')).toBeNull();
  });
});

describe('the Tone Profile below a node', () => {
  const graph: GraphDoc = {
    nodes: [
      node('bw', 'tervix.black_white'),
      node('grade', 'tervix.color_grade'),
      node('profile', 'tervix.tone_profile'),
      node('side_profile', 'tervix.tone_profile'),
      node('output', 'tervix.output'),
    ],
    wires: [
      { from: 'bw', to: 'side_profile', toPort: 'mask', kind: 'mask' },
      pic('bw', 'grade'),
      pic('grade', 'profile'),
      pic('profile', 'output'),
    ],
  };
  const cases: Array<[string, string | null]> = [
    ['bw', 'profile'],
    ['grade', 'profile'],
    ['profile', null],
    ['output', null],
  ];
  it.each(cases)('below %s: %s', (from, expected) => {
    expect(profileBelow(graph, from)).toBe(expected);
  });

  it('ends on a cycle', () => {
    const looped: GraphDoc = { nodes: [node('a', 'tervix.exposure'), node('b', 'tervix.exposure')], wires: [pic('a', 'b'), pic('b', 'a')] };
    expect(profileBelow(looped, 'a')).toBeNull();
  });
});
