// The mask faces' decisions: depth bands (weight, drags, picks), luminance handles, smart status
// lines and card labels, and phrase matches.
import { describe, expect, it } from 'vitest';
import type { GraphNode } from '../graph/model';
import { initialState } from '../store/initial';
import { stampAction } from '../store/ids';
import { reduce } from '../store/pipeline';
import { withCropNode } from '../store/branches/geometry';
import { matteSourceHint, matteSources, toggledMatteNames, modelMissing, bandMarkAt, bandOf, bandWeight, clicksOf, draggedBand, movedLevel, phraseMatches, phraseNote, pickedBand, RANGE_PRESETS, rasterAsk, shapeAmountLabel, smartCardLabel, smartClearAction, smartClearable, smartModeActions, subjectAim, smartClickLine, smartDetectLine } from './maskFaces';

const band = { center: 0.5, range: 0.1, soft: 0.1 };

describe('depth band', () => {
  it.each<[number, number]>([
    [0.5, 1],
    [0.6, 1],
    [0.65, 0.5],
    [0.7, 0],
    [0.9, 0],
  ])('the weight at depth %d is %d', (d, w) => expect(bandWeight(band, d)).toBeCloseTo(w, 6));

  it('with no falloff the band stops hard; parameters are clamped when read', () => {
    expect(bandWeight({ ...band, soft: 0 }, 0.61)).toBe(0);
    expect(bandOf({ depth_center: 3, depth_range: 0.9, depth_band_soft: -1 })).toEqual({ center: 1, range: 0.5, soft: 0 });
    expect(bandOf(undefined)).toEqual(band);
  });

  it('a press near a mark drags it; elsewhere it centres the band (the strip is far on the left)', () => {
    expect(bandMarkAt(band, 0.5, 0.02)).toBe('center');
    expect(bandMarkAt(band, 0.4, 0.02)).toBe('range');
    expect(bandMarkAt(band, 0.7, 0.02)).toBe('soft');
    expect(bandMarkAt(band, 0.95, 0.02)).toBeNull();
    expect(draggedBand(band, null, 0.8).center).toBeCloseTo(0.2, 9);
    expect(draggedBand(band, 'range', 0.2).range).toBeCloseTo(0.3, 9);
    expect(draggedBand(band, 'range', 1).range).toBe(0.5);
    expect(draggedBand(band, 'soft', 0.2).soft).toBeCloseTo(0.2, 9);
    expect(draggedBand(band, 'soft', 0.45).soft).toBe(0);
  });

  it('a pick centres the band at 1 - depth; a Shift-pick inside the band leaves it; outside widens it', () => {
    expect(pickedBand(band, 0.3, false).center).toBeCloseTo(0.7, 9);
    expect(pickedBand(band, 0.45, true)).toEqual(band);
    const wide = pickedBand(band, 0.1, true);
    expect(wide.center).toBeCloseTo(0.65, 9);
    expect(wide.range).toBeCloseTo(0.25, 9);
    expect(pickedBand({ center: 0, range: 0, soft: 0 }, 0, true).range).toBe(0.5);
  });
});

describe('other faces', () => {
  it('the luminance handles keep their order', () => {
    expect(movedLevel(0.2, 0.6, 'low', 0.9)).toEqual({ low: 0.6, high: 0.6 });
    expect(movedLevel(0.2, 0.6, 'high', 0.1)).toEqual({ low: 0.2, high: 0.2 });
  });

  it('presets and shape amounts', () => {
    expect(RANGE_PRESETS.map((p) => p.label)).toEqual(['Highlights', 'Midtones', 'Shadows', 'Reds', 'Greens', 'Blues']);
    expect(RANGE_PRESETS.find((p) => p.id === 'highlights')!.values).not.toHaveProperty('hue_center');
    expect(['cross', 'crescent', 'trapeze', 'ellipse'].map(shapeAmountLabel)).toEqual(['Arm width', 'Bite', 'Taper', null]);
  });

  it('smart status lines and card labels', () => {
    expect(smartClickLine(0, false, false)).toBe('Empty until the Smart selection model is installed, in Preferences > Models.');
    expect(smartClickLine(0, true, false)).toBe('Empty until you click the photograph: a click adds, Alt-click takes away.');
    expect(smartClickLine(2, true, false)).toBe('Clicks saved, mask not computed on this machine.');
    expect(smartClickLine(1, true, true)).toBe('Selected by 1 click.');
    expect(smartDetectLine('sky', false)).toBe('Not detected yet: the mask stays empty until Detect finds the sky.');
    expect(smartCardLabel({ textParams: { mode: 'click', prompts: '[]' } }, false)).toBe('Model not installed: mask empty');
    expect(smartCardLabel({ textParams: { mode: 'subject' } }, true)).toBe('Not detected yet: Detect in the Inspector');
    expect(smartCardLabel({ textParams: { mode: 'click', prompts: '[]', model: 'mobile_sam' } }, true)).toBeNull();
    expect(smartCardLabel({ enabled: false, textParams: {} }, false)).toBeNull();
  });

  it('clear on a mask with no clicks, model or regions is disabled', () => {
    expect(smartClearable({ regions: [], textParams: { mode: 'click', prompts: '[]', model: '' } })).toBe(false);
    expect(smartClearable({ textParams: { prompts: '[{"x":0.1,"y":0.2}]' } })).toBe(true);
    expect(clicksOf('[{"x":0.1,"y":0.2,"positive":false},{"x":"a"}]')).toEqual([{ x: 0.1, y: 0.2, positive: false }]);
    expect(clicksOf('not json')).toEqual([]);
  });

  it.each<[string, { regions?: unknown[]; textParams?: Record<string, string> }, boolean]>([
    ['subject mode before the model ran', { regions: [], textParams: { mode: 'subject', prompts: '[]', model: '' } }, false],
    ['a phrase before the model ran', { textParams: { mode: 'text', prompts: '[]' } }, false],
    ['a model mask', { textParams: { mode: 'sky', model: 'mobile_sam' } }, true],
    ['a region', { regions: [{ kind: 'marquee', op: 'add' }], textParams: {} }, true],
  ])('Clear with %s', (_, node, clearable) => expect(smartClearable(node)).toBe(clearable));

  it.each<[string, string[]]>([
    ['subject', ['mode subject', 'aim A', 'smart_select_ask']],
    ['sky', ['mode sky', 'smart_select_ask']],
    ['click', ['mode click']],
  ])('choosing %s dispatches its mode, Subject its aim, and the one-shot modes run the model', (mode, wanted) => {
    const said = smartModeActions('sel', mode, 'A').map((a) => (a.type === 'set_text_param' ? `${String(a.param)} ${String(a.value)}` : a.type));
    expect(said).toEqual(wanted);
  });

  it('the Subject aim is the frame centre in the source: the middle of what the crop keeps', () => {
    expect(JSON.parse(subjectAim(initialState()))).toEqual({ x: 0.5, y: 0.5 });
    const s = withCropNode(initialState());
    const crop = s.nodes.find((n) => n.type === 'tervix.crop_rotate')!;
    const cropped = reduce(s, stampAction({ type: 'set_params', id: crop.id, values: { crop_x: 0.5, crop_y: 0, crop_w: 0.5, crop_h: 1 } }));
    expect(JSON.parse(subjectAim(cropped))).toEqual({ x: 0.75, y: 0.5 });
  });

  it('Clear is one undo step: click mode, no clicks, no model, no regions; the strokes stay', () => {
    const node: GraphNode = {
      id: 'smart_1',
      type: 'tervix.smart_mask',
      regions: [{ kind: 'marquee', op: 'add', x0: 0, y0: 0, x1: 0.5, y1: 0.5, shape: 'rect' }],
      strokes: [{ mode: 'matte', points: [[0.1, 0.1]] }],
      textParams: { mode: 'subject', prompts: '[{"x":0.1,"y":0.2,"positive":true}]', model: 'mobile_sam', aim: '0.5,0.5' },
    };
    const before = { ...initialState(), nodes: [node] };
    const after = reduce(before, stampAction(smartClearAction('smart_1')));
    const cleared = after.nodes.find((n) => n.id === 'smart_1')!;
    expect(cleared.textParams).toMatchObject({ mode: 'click', prompts: '[]', model: '' });
    expect(cleared.regions).toEqual([]);
    expect(cleared.strokes).toEqual(node.strokes);
    expect(after.undoStack.length).toBe(before.undoStack.length + 1);
  });

  it('three phrase matches are offered 1, 2, 3 left to right, corners rounded to 4 decimals', () => {
    const boxes = phraseMatches([[0.6, 0, 0.8, 1], [0.1, 0, 0.2, 1], [0.35, 0.123456, 0.45, 1], ['x']]);
    expect(boxes.map((b) => b[0])).toEqual([0.1, 0.35, 0.6]);
    expect(boxes[1][1]).toBe(0.1235);
    expect(phraseNote('red car', 0)).toBe('Nothing in the photograph matches “red car”.');
    expect(phraseNote('red car', 3)).toBe('3 FOUND, LEFT TO RIGHT:');
    expect(phraseNote('red car', 1)).toBeNull();
  });
});

describe('asking whether a smart mask is computed here', () => {
  const click = '[{"x":0.5,"y":0.5,"positive":true}]';
  const smart = (t: Record<string, string>) => ({ id: 'sel_doc', textParams: t });
  const base = rasterAsk('img', smart({ prompts: click, model: 'sam2_1_hiera_tiny' }))!;
  it('asks with the node, its clicks and model, mode click and no aim by default', () => {
    expect(base).toMatchObject({ id: 'sel_doc', mode: 'click', prompts: click, model: 'sam2_1_hiera_tiny', aim: '' });
  });
  it.each<[string, string, Record<string, string> | undefined]>([
    ['no clicks', 'img', { prompts: '[]', model: 'sam2_1_hiera_tiny' }],
    ['clicks that do not read', 'img', { prompts: '[{"x":"a"}', model: 'sam2_1_hiera_tiny' }],
    ['no photograph', '', { prompts: click }],
    ['no node', 'img', undefined],
  ])('nothing to ask with %s', (_, image, t) => expect(rasterAsk(image, t ? smart(t) : undefined)).toBeNull());
  it.each<[string, string, Record<string, string>]>([
    ['another photograph', 'other', { prompts: click, model: 'sam2_1_hiera_tiny' }],
    ['another click', 'img', { prompts: '[{"x":0.5,"y":0.5,"positive":true},{"x":0.2,"y":0.2,"positive":false}]', model: 'sam2_1_hiera_tiny' }],
    ['another model', 'img', { prompts: click, model: 'mobile_sam' }],
    ['another mode', 'img', { prompts: click, model: 'sam2_1_hiera_tiny', mode: 'subject' }],
  ])('asks again for %s', (_, image, t) => expect(rasterAsk(image, smart(t))!.key).not.toBe(base.key));
});

describe('a run that only lacks its model', () => {
  it.each<[unknown, boolean]>([
    [new Error('model not installed'), true],
    ['Error: model not installed', true],
    [new Error('Florence-2 is not installed. Download it in Preferences, Assistant (or Preferences, Models); it runs on this computer and nothing is sent anywhere.'), true],
    [new Error('the selection is empty'), false],
    [new Error('Florence-2 gave no answer.'), false],
  ])('%s: %s', (e, want) => expect(modelMissing(e)).toBe(want));
});

describe('the object matte sources of a file', () => {
  it.each<[string, unknown, Array<[string, number]>]>([
    ['a render with two name lists and plain channels', { depth: 'Z', normals: 'N', mattes: [{ layer: 'CryptoObject', names: ['car', 'tree'] }, { layer: 'CryptoMaterial', names: ['glass'] }], channels: ['Z', 'N', 'matte.hero', 'CryptoObject'] }, [['CryptoObject', 2], ['CryptoMaterial', 1], ['matte.hero', 0]]],
    ['a TIFF whose alpha is its one matte', { mattes: [], channels: ['A'] }, [['A', 0]]],
    ['a name list without names', { mattes: [{ layer: 'CryptoAsset', names: [] }], channels: [] }, []],
    ['no passes at all', null, []],
    ['a list instead of a record', ['A'], []],
    ['malformed entries', { mattes: [null, { layer: 3, names: ['x'] }, { layer: 'ok', names: ['a', 7, ''] }], channels: 'A' }, [['ok', 1]]],
  ])('%s', (_what, answer, want) => expect(matteSources(answer).map((s) => [s.layer, s.names.length])).toEqual(want));

  it('says how many names a list holds, and names a plain channel', () => {
    expect(matteSourceHint({ layer: 'CryptoObject', names: ['car', 'tree', 'sky'] })).toBe('Pick from the 3 CryptoObject names the render wrote into the file');
    expect(matteSourceHint({ layer: 'A', names: [] })).toBe("Use the file's A channel as the mask");
  });
});

describe('the object tool on the mask names', () => {
  it.each<[string, string | undefined, string, boolean, string | null]>([
    ['a click adds the object', '["car"]', 'tree', false, '["car","tree"]'],
    ['a click on one already in changes nothing', '["car"]', 'car', false, null],
    ['an Alt-click takes it out', '["car","tree"]', 'car', true, '["tree"]'],
    ['an Alt-click on one not in changes nothing', '["car"]', 'tree', true, null],
    ['an unreadable list reads as empty', 'not json', 'car', false, '["car"]'],
    ['no list yet', undefined, 'car', false, '["car"]'],
  ])('%s', (_what, raw, name, take, want) => expect(toggledMatteNames(raw, name, take)).toBe(want));
});
