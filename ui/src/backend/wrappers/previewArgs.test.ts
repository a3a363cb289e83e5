import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { EditorState } from '../call';
import { installGraphCompile } from './graphEntry';
import type { GraphNode } from '../../graph/graphModel';
import { gesturePreviewEdgeOf, installLayerMaskRule, previewArgs, previewEdgeOf, previewMaskNode, previewMaskOverlay } from './previewArgs';

const nodes: GraphNode[] = [
  { id: 'src', type: 'tervix.image_source' },
  { id: 'bw', type: 'tervix.black_white', enabled: true, params: { amount: 100 } },
  { id: 'detaileq', type: 'tervix.detail_eq', enabled: true, params: {} },
  { id: 'deq_off', type: 'tervix.detail_eq', enabled: false, params: {} },
  { id: 'fog', type: 'tervix.fog', enabled: true, params: {} },
  { id: 'sel', type: 'tervix.selection_mask', enabled: true, params: {} },
];

const base: EditorState = { activeImage: 'img_1', images: [], nodes, wires: [] };
const bwOff = nodes.map((n) => (n.id === 'bw' ? { ...n, params: { amount: 0 } } : n));

beforeEach(() => installGraphCompile({ compile: (_n, _w, graphId) => ({ graphId }), freshGraph: () => ({ nodes: [], wires: [] }) }));
afterEach(() => {
  installGraphCompile(null);
  installLayerMaskRule(null);
});

describe('the mask node of a preview', () => {
  const cases: Array<[string, Record<string, unknown>, string | null]> = [
    ['nothing viewed', {}, null],
    ['a separation pick with a point', { bwSeparate: { source: { x: 0.25, y: 0.123456 } } }, '__collision__@0.2500,0.1235'],
    ['a separation pick as a pair, tolerance 10', { bwSeparate: { source: [0.5, 0.5] }, collisionTolerance: 10 }, '__collision__@0.5000,0.5000~3'],
    ['a separation pick without a point, tolerance 0', { bwSeparate: { source: null }, collisionTolerance: 0 }, '__collision__~0'],
    ['a separation pick while the conversion is off', { bwSeparate: { source: null }, nodes: bwOff }, null],
    ['a hovered zone wins over the depth view', { zoneHover: 4, depthView: true }, '__zones__@4'],
    ['zone 0 is a zone', { zoneHover: 0 }, '__zones__@0'],
    ['the depth view', { depthView: true, halationView: true }, '__depth__'],
    ['the depth view fitted to the subject', { depthView: true, depthViewFit: 'subject' }, '__depth__@subject'],
    ['the halation view', { halationView: true, zonesView: true }, '__halation__'],
    ['a detail band of an enabled equaliser', { detailEqView: { id: 'detaileq', band: 3 } }, '__detaileq__@3@detaileq'],
    ['a detail band of a switched-off equaliser', { detailEqView: { id: 'deq_off', band: 3 } }, null],
    ['an influence view', { influenceView: { id: 'fog', mode: 'depth' } }, '__influence__@depth@fog'],
    ['an influence view of a missing node', { influenceView: { id: 'gone', mode: 'depth' } }, null],
    ['the collision view, default tolerance', { collisionView: true }, '__collision__'],
    ['the collision view, tolerance 15', { collisionView: true, collisionTolerance: 15 }, '__collision__~5'],
    ['the collision view while the conversion is off', { collisionView: true, nodes: bwOff, zonesView: true }, '__zones__'],
    ['the zones view', { zonesView: true }, '__zones__'],
    ['a probed node', { probeNode: 'sel', csetMaskView: 2 }, 'sel'],
    ['a probed node that is gone', { probeNode: 'gone' }, null],
    ['a colour set\'s mask', { csetMaskView: 2, maskView: true }, 'cset2_mask'],
    ['the mask view of an adjustment layer', { maskView: true, activeLayer: 'layer_3_adj' }, 'layer_3_mask'],
    ['an adjustment layer without the mask view', { activeLayer: 'layer_3_adj' }, null],
  ];
  it.each(cases)('%s -> %s', (_name, change, expected) => {
    expect(previewMaskNode({ ...base, ...change })).toBe(expected);
  });

  it('the store\'s layer rule decides which layer mask the mask view shows', () => {
    installLayerMaskRule((s) => (s.tool === 'brush' ? 'brush_layer_mask' : null));
    expect(previewMaskNode({ ...base, maskView: true, tool: 'brush' })).toBe('brush_layer_mask');
    expect(previewMaskNode({ ...base, maskView: true, tool: 'none', activeLayer: 'layer_3_adj' })).toBeNull();
  });
});

describe('the mask overlay', () => {
  const cases: Array<[string, Record<string, unknown>, string | null, boolean]> = [
    ['overlay switch off', { maskRed: false, depthView: true }, '__depth__', false],
    ['the depth view', { maskRed: true, depthView: true, probeNode: 'sel' }, '__depth__', true],
    ['a probed node', { maskRed: true, probeNode: 'sel' }, 'sel', false],
    ['a mask shown', { maskRed: true }, 'layer_1_mask', true],
    ['nothing shown', { maskRed: true }, null, false],
  ];
  it.each(cases)('%s -> %s', (_name, change, maskNode, overlay) => {
    expect(previewMaskOverlay({ ...base, ...change }, maskNode)).toBe(overlay);
  });
});

describe('the preview edge', () => {
  const cases: Array<[string, number | undefined, { w: number; h: number } | null, number]> = [
    ['the default', undefined, null, 2048],
    ['a small preference is raised to 1024', 600, null, 1024],
    ['a large preference is held at 4096', 9000, null, 4096],
    ['a fractional preference is rounded', 1500.6, null, 1501],
    ['a larger stage rounds up to 256', 1024, { w: 1300, h: 700 }, 1536],
    ['a stage on a multiple of 256', 1024, { w: 1280, h: 1536 }, 1536],
    ['a smaller stage keeps the preference', 2048, { w: 800, h: 600 }, 2048],
    ['a huge stage is held at 4096', 1024, { w: 5000, h: 3000 }, 4096],
  ];
  it.each(cases)('%s -> %s', (_name, preference, stagePx, edge) => {
    expect(previewEdgeOf({ ...base, prefs: preference === undefined ? {} : { previewEdge: preference }, view: { stagePx } })).toBe(edge);
  });
});

describe('the live edge', () => {
  const cases: Array<[string, number | undefined, unknown, number]> = [
    ['the default before a frame is shown', undefined, undefined, 1024],
    ['a frame shown 506 pixels long asks 512', undefined, 506, 512],
    ['a frame shown 700 pixels long rounds up to 704', undefined, 700, 704],
    ['a frame shown on a multiple of 64 keeps it', undefined, 768, 768],
    ['a tiny frame is held at 512', undefined, 90, 512],
    ['a frame shown larger keeps the preference', 1024, 1900, 1024],
    ['a smaller preference stays below the shown size', 640, 900, 640],
    ['a non-finite size keeps the preference', 768, Number.NaN, 768],
    ['a wrongly typed size keeps the preference', 768, '506', 768],
  ];
  it.each(cases)('%s', (_name, preference, shownPx, edge) => {
    const state = { ...base, prefs: preference === undefined ? {} : { gesturePreviewEdge: preference }, view: { stagePx: null, shownPx } };
    expect(gesturePreviewEdgeOf(state)).toBe(edge);
    expect(previewArgs({ ...state, gesture: { kind: 'slider' } }).gesturePreviewEdge).toBe(edge);
  });
});

describe('preview arguments', () => {
  const cases: Array<[string, Record<string, unknown>, Parameters<typeof previewArgs>[1], Record<string, unknown>]> = [
    ['defaults', {}, {}, { fullRes: false, fast: false, settleQuality: 85, maskOverlayOpacity: 0.5, maskOverlayColor: 'red', gesturePreviewEdge: 1024, cancelToken: null }],
    ['a settled render', { gesture: { kind: 'slider' } }, { settle: true, cancelToken: 'c9' }, { fullRes: true, fast: false, cancelToken: 'c9' }],
    ['a gesture', { gesture: { kind: 'slider' } }, {}, { fast: true }],
    ['a look preview', { lookPreview: 'relight-even-light' }, {}, { fast: true }],
    ['a sharp look preview', { lookPreview: 'relight-even-light' }, { lookSharp: true }, { fast: false }],
    ['a look preview of a settled render', { lookPreview: 'relight-even-light' }, { settle: true }, { fullRes: true, fast: false }],
    ['quality smaller', { prefs: { settleQuality: 'smaller' } }, {}, { settleQuality: 75 }],
    ['quality sharper', { prefs: { settleQuality: 'sharper' } }, {}, { settleQuality: 94 }],
    ['an unknown quality', { prefs: { settleQuality: 'best' } }, {}, { settleQuality: 85 }],
    ['the gamut view', { gamutView: true }, {}, { gamutView: true }],
    ['overlay settings', { brushOverlayStrength: 0.8, prefs: { maskOverlayColor: 'magenta', gesturePreviewEdge: 512 } }, {}, { maskOverlayOpacity: 0.8, maskOverlayColor: 'magenta', gesturePreviewEdge: 512 }],
  ];
  it.each(cases)('%s', (_name, change, options, expected) => {
    expect(previewArgs({ ...base, ...change }, options)).toMatchObject({ graph: { graphId: 'img_1_ui' }, imageId: 'img_1', ...expected });
  });

  it('lists the keys in the order the command takes them', () => {
    expect(Object.keys(previewArgs(base))).toEqual([
      'graph',
      'imageId',
      'maskNode',
      'fullRes',
      'gamutView',
      'maskOverlay',
      'maskOverlayOpacity',
      'maskOverlayColor',
      'previewEdge',
      'gesturePreviewEdge',
      'settleQuality',
      'fast',
      'cancelToken',
    ]);
  });
});
