// Select Layer Pixels against a real store: which regions each kind of layer gives (mask regions
// and strokes, a bake for a matte, painted strokes), a placed layer's regions carried into the
// frame, and the runner row that makes them the document selection in one step of history.
import { describe, expect, it } from 'vitest';
import type { AppState } from '../../store';
import { run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
import { expectedOf } from './flows';
import { fakeFlows } from './flows.testkit';
import { layerPixelRegions, NOTHING_ON_LAYER, selectLayerPixels } from './layerPixels';

useFinishSlots();

const RECT = { kind: 'marquee', op: 'replace', x0: 0, y0: 0, x1: 1, y1: 0.5, shape: 'rect' };
const stroke = (points: number[][], extra: Record<string, unknown> = {}) => ({ points, radius: 0.02, hardness: 1, flow: 1, brush: 'round', ...extra });
const paintLayer = () =>
  run(
    initialState(),
    { type: 'art_add_layer', kind: 'paint' },
    { type: 'art_add_stroke', id: 'art_b1', stroke: stroke([[0.1, 0.1], [0.2, 0.2]], { color: '#ff0000' }) },
    { type: 'art_add_stroke', id: 'art_b1', stroke: stroke([[0.5, 0.5]], { erase: true }) },
    { type: 'art_add_stroke', id: 'art_b1', stroke: stroke([[0.7, 0.7]], { color: '#00ff00' }) },
  );
const withMask = (s: AppState, ...regions: unknown[]) => run(s, { type: 'art_add_mask', id: 'art_b1' }, ...regions.map((region) => ({ type: 'add_region', id: 'art_m_art_b1', region })));
const maskNode = (s: AppState) => s.nodes.find((n) => n.id === 'art')!.groupNodes!.find((n) => n.id === 'art_m_art_b1')!;
const withMatte = (s: AppState): AppState => {
  const art = s.nodes.find((n) => n.id === 'art')!;
  const groupNodes = art.groupNodes!.map((n) => (n.id === 'art_m_art_b1' ? { ...n, textParams: { ...n.textParams, matte_id: 'baked:00000000000000ef' } } : n));
  return { ...s, nodes: s.nodes.map((n) => (n === art ? { ...art, groupNodes } : n)) };
};
const image = () => {
  const s = initialState();
  return run(s, { type: 'art_add_image_layer', expected: expectedOf(s), source: { kind: 'file', path: '/plates/sky.png', layer: '' }, name: 'Sky', box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 } });
};

describe('the regions of a layer', () => {
  it('a Pixel layer without a mask gives its painted strokes, erasers left out', () => {
    const { regions, bake } = layerPixelRegions(paintLayer(), 'art_b1');
    expect(bake).toBeNull();
    expect(regions).toEqual([
      { kind: 'brush', op: 'replace', points: [[0.1, 0.1], [0.2, 0.2]], radius: 0.02 },
      { kind: 'brush', op: 'add', points: [[0.7, 0.7]], radius: 0.02 },
    ]);
  });

  it("a mask's regions come first and keep a subtract", () => {
    const s = withMask(paintLayer(), RECT, { ...RECT, op: 'subtract', y0: 0.1, y1: 0.2 }, { ...RECT, op: 'add', off: true });
    expect(layerPixelRegions(s, 'art_b1').regions.map((r) => [r.kind, r.op, r.y0])).toEqual([
      ['marquee', 'replace', 0],
      ['marquee', 'subtract', 0.1],
    ]);
  });

  it.each([
    ['a Fill layer whose mask holds only a matte is baked', 'fill', true],
    ['a Pixel layer whose mask holds only a matte gives its strokes', 'paint', false],
  ])('%s', (_what, kind, bakes) => {
    const s0 = kind === 'paint' ? paintLayer() : run(initialState(), { type: 'art_add_layer', kind });
    const { regions, bake } = layerPixelRegions(withMatte(withMask(s0)), 'art_b1');
    expect(bake?.id ?? null).toBe(bakes ? 'art_m_art_b1' : null);
    expect(regions.length > 0).toBe(!bakes);
  });

  it("a placed layer's regions are carried into the frame, a marquee as a four-point path", () => {
    const s = withMask(image(), RECT);
    expect(maskNode(s).regions).toHaveLength(1);
    const [r] = layerPixelRegions(s, 'art_b1').regions;
    expect(r.kind).toBe('path');
    expect(r.op).toBe('replace');
    const points = r.points as number[][];
    const want = [[0.25, 0.25], [0.75, 0.25], [0.75, 0.5], [0.25, 0.5]];
    points.forEach((p, i) => want[i].forEach((v, k) => expect(p[k]).toBeCloseTo(v, 9)));
  });
});

describe('Select Layer Pixels', () => {
  it('makes the regions the document selection in one step of history', () => {
    const f = fakeFlows(paintLayer());
    const steps = f.state().undoStack.length;
    expect(selectLayerPixels(f)).toBe(true);
    const doc = f.state().nodes.find((n) => n.id === 'sel_doc')!;
    expect(doc.regions?.map((r) => (r as { op: string }).op)).toEqual(['replace', 'add']);
    expect(f.state().undoStack.length).toBe(steps + 1);
  });

  it('clears an inverted selection\'s invert', () => {
    const f = fakeFlows(run(paintLayer(), { type: 'ensure_document_selection' }, { type: 'set_param', id: 'sel_doc', param: 'invert', value: 1 }));
    selectLayerPixels(f);
    expect(f.state().nodes.find((n) => n.id === 'sel_doc')?.params?.invert).toBe(0);
  });

  it('bakes a matte-holding mask into the selection', async () => {
    const f = fakeFlows(withMatte(withMask(run(initialState(), { type: 'art_add_layer', kind: 'fill' }))), { bakeMaskRaster: async () => '00000000000000ef' });
    expect(selectLayerPixels(f)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(f.sent.at(-1)).toEqual({ type: 'load_selection_from_mask', maskId: 'art_m_art_b1', version: '00000000000000ef' });
  });

  it('says so on a layer with nothing to select, and refuses without an active layer', () => {
    const f = fakeFlows(run(initialState(), { type: 'art_add_layer', kind: 'fill' }));
    expect(selectLayerPixels(f)).toBe(true);
    expect([f.sent, f.flashes]).toEqual([[], [NOTHING_ON_LAYER]]);
    expect(selectLayerPixels(fakeFlows(initialState()))).toBe(false);
  });
});
