import { describe, expect, it } from 'vitest';
import type { GraphDoc, GraphNode } from '../../graph/graphModel';
import { GROUP_THUMB_FILTER, MASK_THUMB_FILTER, nodeThumbFilter, previewFilter } from './previewFilter';

const n = (type: string, params: Record<string, number> = {}, extra: Partial<GraphNode> = {}): GraphNode => ({
  id: type.replace('tervix.', ''),
  type,
  enabled: true,
  params,
  ...extra,
});

describe('previewFilter', () => {
  const cases: Array<[string, GraphNode[], string]> = [
    ['no nodes', [], 'none'],
    ['a node type without a term', [n('tervix.vignette', { vignette: -40 })], 'none'],
    ['exposure +1', [n('tervix.exposure', { exposure: 1 })], 'brightness(2.000)'],
    ['exposure at 0 still gives its brightness', [n('tervix.exposure')], 'brightness(1.000)'],
    ['exposure with contrast', [n('tervix.exposure', { exposure: -1, contrast: 30 })], 'brightness(0.500) contrast(1.150)'],
    ['a switched-off node is skipped', [n('tervix.exposure', { exposure: 1 }, { enabled: false })], 'none'],
    ['colour: saturation and vibrance', [n('tervix.standard_color', { saturation: 30, vibrance: 30, temperature: 6500 })], 'saturate(1.300)'],
    ['colour: a warm temperature', [n('tervix.standard_color', { temperature: 9750 })], 'sepia(0.250)'],
    ['colour: a very warm temperature is capped', [n('tervix.standard_color', { temperature: 30000 })], 'sepia(0.600)'],
    ['colour: temperature within 1 %', [n('tervix.standard_color', { temperature: 6560 })], 'none'],
    ['colour: no temperature reads as 6500', [n('tervix.standard_color', { saturation: -15 })], 'saturate(0.900)'],
    ['grain at 40', [n('tervix.grain', { intensity: 40 })], 'none'],
    ['grain above 40', [n('tervix.grain', { intensity: 41 })], 'contrast(1.02)'],
    ['colour grade', [n('tervix.color_grade', { hue_shift: -12.25, saturation: 20, exposure: 0.5 })], 'hue-rotate(-12.3deg) saturate(1.200) brightness(1.414)'],
    ['colour grade at zero', [n('tervix.color_grade', { hue_shift: 0, saturation: 0, exposure: 0 })], 'none'],
    ['black and white', [n('tervix.black_white', { amount: 75 })], 'grayscale(0.750)'],
    ['black and white with a strong red', [n('tervix.black_white', { amount: 100, red: 80 })], 'grayscale(1.000) brightness(1.05)'],
    ['black and white at amount 0', [n('tervix.black_white', { amount: 0, red: 90 })], 'none'],
    ['denoise', [n('tervix.denoise', { strength: 50 })], 'blur(0.50px)'],
    ['levels: a narrow range', [n('tervix.levels', { black: 0.1, white: 0.9, gamma: 1 })], 'contrast(1.250)'],
    ['levels: a range under 0.05 is held', [n('tervix.levels', { black: 0.5, white: 0.51 })], 'contrast(20.000)'],
    ['levels: gamma', [n('tervix.levels', { gamma: 2 })], 'brightness(1.350)'],
    ['levels at the defaults', [n('tervix.levels', { black: 0, white: 1, gamma: 1 })], 'none'],
    [
      'curves: the point nearest the middle',
      [n('tervix.curves', {}, { curves: { rgb: [[0, 0], [0.45, 0.55], [0.8, 0.5], [1, 1]] } })],
      'brightness(1.090)',
    ],
    ['curves: a lift under 0.005', [n('tervix.curves', {}, { curves: { rgb: [[0.5, 0.504]] } })], 'none'],
    ['curves without RGB points', [n('tervix.curves', {}, { curves: { r: [[0.5, 0.9]] } })], 'none'],
    ['colour balance: mean offset above 3', [n('tervix.color_balance', { shadows_lum: 10, midtones_lum: 5, highlights_lum: 0 })], 'brightness(1.020)'],
    ['colour balance: mean offset of 3', [n('tervix.color_balance', { shadows_lum: 9 })], 'none'],
    [
      'colour bend: a hue move wraps the short way',
      [n('tervix.color_bend', { src_hue: 350, dst_hue: 10, src_sat: 0.2, dst_sat: 0.5, falloff: 1.4, amount: 100 })],
      'hue-rotate(20.0deg) saturate(1.300)',
    ],
    [
      'colour bend: falloff and amount scale the move',
      [n('tervix.color_bend', { src_hue: 0, dst_hue: 60, falloff: 0.7, amount: 50 })],
      'hue-rotate(15.0deg)',
    ],
    ['colour bend: a move under half a degree', [n('tervix.color_bend', { src_hue: 100, dst_hue: 101 })], 'none'],
    [
      'terms follow the node order',
      [n('tervix.black_white', { amount: 100 }), n('tervix.exposure', { exposure: 1 })],
      'grayscale(1.000) brightness(2.000)',
    ],
  ];
  it.each(cases)('%s -> %s', (_name, nodes, filter) => {
    expect(previewFilter({ nodes })).toBe(filter);
    expect(previewFilter(nodes)).toBe(filter);
  });
});

describe('nodeThumbFilter', () => {
  const graph: GraphDoc = {
    nodes: [
      { id: 'src', type: 'tervix.image_source' },
      { id: 'exposure', type: 'tervix.exposure', params: { exposure: 1 } },
      { id: 'bw', type: 'tervix.black_white', params: { amount: 50 } },
      { id: 'side', type: 'tervix.exposure', params: { exposure: -1 } },
      { id: 'sel', type: 'tervix.selection_mask', cat: 'masking' },
      { id: 'grp', type: 'tervix.group', isGroup: true, cat: 'group' },
    ],
    wires: [
      { from: 'src', to: 'exposure', toPort: 'in' },
      { from: 'exposure', to: 'bw', toPort: 'in' },
      { from: 'side', to: 'bw', toPort: 'in2' },
    ],
  };
  const cases: Array<[string, string]> = [
    ['bw', 'brightness(2.000) grayscale(0.500)'],
    ['exposure', 'brightness(2.000)'],
    ['src', 'none'],
    ['sel', MASK_THUMB_FILTER],
    ['grp', GROUP_THUMB_FILTER],
  ];
  it.each(cases)('%s -> %s', (id, filter) => {
    expect(nodeThumbFilter(graph, id)).toBe(filter);
  });

  it('takes the node record as well as its id', () => {
    expect(nodeThumbFilter(graph, graph.nodes[2])).toBe('brightness(2.000) grayscale(0.500)');
  });
});
