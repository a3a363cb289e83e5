import { beforeAll, describe, expect, it } from 'vitest';
import { findNodeDeep } from '../graph/model';
import { initialState } from './initial';
import { reduce } from './pipeline';
import { installStoreSeams } from './seams';
import type { Action, AppState } from './state';

beforeAll(() => installStoreSeams());

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const crop = (s: AppState) => s.nodes.find((n) => n.type === 'tervix.crop_rotate');

describe('choosing a tool', () => {
  it('a Finish tool puts itself away when the Finish panel goes', () => {
    const s = run(initialState(), { type: 'set_panel_tab', tab: 'layers' }, { type: 'art_add_layer', kind: 'paint' }, { type: 'set_tool', tool: 'paint' });
    expect(s.tool).toBe('paint');
    expect(run(s, { type: 'set_panel_tab', tab: 'adjust' }).tool).toBe('none');
    expect(run(s, { type: 'set_mode', mode: 'advanced' }).tool).toBe('none');
  });

  it('selection masks stay selected only under the selection and mask tools', () => {
    const s = { ...run(initialState(), { type: 'arm_document_selection' }), selection: ['sel_doc', 'exposure'], tool: 'none' };
    for (const tool of ['select', 'brush', 'smart', 'object', 'fill']) expect(run(s, { type: 'set_tool', tool }).selection, tool).toEqual(['sel_doc', 'exposure']);
    for (const tool of ['crop', 'pick', 'gridwarp']) expect(run(s, { type: 'set_tool', tool }).selection, tool).toEqual(['exposure']);
  });

  it('the same tool again switches it off', () => {
    const s = run(initialState(), { type: 'set_tool', tool: 'crop' });
    expect(s.tool).toBe('crop');
    expect(run(s, { type: 'set_tool', tool: 'crop' }).tool).toBe('none');
  });

  it.each([
    ['a tool that does not exist', { type: 'set_tool', tool: 'lasso' }],
    ['a warp aimed at a node that does not exist', { type: 'set_tool', tool: 'gridwarp', target: 'nope' }],
    ['a grid warp aimed at a node of another kind', { type: 'set_tool', tool: 'gridwarp', target: 'exposure' }],
    ['a Finish tool while no Finish panel shows', { type: 'set_tool', tool: 'paint' }],
  ])('%s is refused', (_name, action) => {
    const s = initialState();
    expect(reduce(s, action as Action)).toBe(s);
  });

  it('arming a tool disarms the pickers', () => {
    const s = run(initialState(), { type: 'arm_curve_pick', nodeId: 'curves', channel: 'rgb' }, { type: 'set_tool', tool: 'brush' });
    expect(s.curvePick).toBeNull();
  });
});

describe('cancelling a tool', () => {
  it('puts the crop back as it was when the tool was chosen', () => {
    const start = run(initialState(), { type: 'set_params', id: 'crop', values: { crop_x: 0.1, crop_w: 0.8 } });
    const before = crop(start)?.params;
    const s = run(start, { type: 'set_tool', tool: 'crop' }, { type: 'set_params', id: 'crop', values: { crop_x: 0.3, crop_w: 0.4 } }, { type: 'cancel_tool' });
    expect(s.tool).toBe('none');
    expect(crop(s)?.params).toEqual(before);
  });

  it('removes a Crop & Rotate the tool created and heals the chain', () => {
    const start = initialState();
    const s = run(start, { type: 'set_tool', tool: 'crop' }, { type: 'set_params', id: 'crop', values: { crop_w: 0.5 } });
    expect(crop(s)).toBeDefined();
    const cancelled = reduce(s, { type: 'cancel_tool' });
    expect(crop(cancelled)).toBeUndefined();
    expect(cancelled.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`)).toEqual(start.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`));
  });
});

describe('cancelling a tool on a Finish layer', () => {
  const mesh = { cols: 1, rows: 1, us: [0, 1], vs: [0, 1], d: [[0.05, 0], [0, 0], [0, 0], [0, 0]], lattice: null };
  const deep = (s: AppState, id: string) => findNodeDeep(s.nodes, id)!;

  it("puts a Warp layer's mesh back inside the Finish group", () => {
    const start = run({ ...initialState(), panelTab: 'layers' }, { type: 'art_add_layer', kind: 'warp' }, { type: 'art_warp_edit', id: 'art_p1', on: true });
    expect([start.tool, start.warpTarget]).toEqual(['gridwarp', 'art_p1']);
    const bent = run(start, { type: 'grid_warp_mesh', mesh });
    expect(deep(bent, 'art_p1').textParams!.mesh).not.toBe(deep(start, 'art_p1').textParams!.mesh);
    const back = reduce(bent, { type: 'cancel_tool' });
    expect(deep(back, 'art_p1').textParams).toEqual(deep(start, 'art_p1').textParams);
  });

  it("puts a placed layer's corners back after the transform tool moved them", () => {
    const placed = run({ ...initialState(), panelTab: 'layers' }, { type: 'art_add_image_layer', source: { kind: 'file', path: '/p/a.png' }, name: 'A', box: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 } });
    const id = placed.artActive!;
    const start = reduce(placed, { type: 'set_tool', tool: 'transform' });
    const moved = reduce(start, { type: 'art_set_quad', id, box: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 }, corners: [[0.5, 0.2], [0.8, 0.2], [0.8, 0.6], [0.5, 0.6]] });
    expect(deep(moved, id).params!.warp_x0).toBe(0.5);
    const back = reduce(moved, { type: 'cancel_tool' });
    expect(deep(back, id).params).toEqual(deep(start, id).params);
  });
});

describe('brush settings', () => {
  it.each([
    [{ type: 'set_brush_radius', radius: 0.9 }, 'brushRadius', 0.3],
    [{ type: 'set_brush_radius', radius: 0.001 }, 'brushRadius', 0.005],
    [{ type: 'set_brush_flow', flow: 0 }, 'brushFlow', 0.01],
    [{ type: 'set_brush_hardness', hardness: 2 }, 'brushHardness', 1],
    [{ type: 'set_brush_texture_angle', angle: 190 }, 'brushTextureAngle', -170],
    [{ type: 'set_brush_texture_angle', angle: -180 }, 'brushTextureAngle', 180],
    [{ type: 'set_brush_blur_strength', strength: 1 }, 'brushBlurStrength', 0.2],
    [{ type: 'set_brush_show_dab', show: false }, 'brushShowDab', false],
    [{ type: 'set_brush_show_wash', show: false }, 'brushShowWash', false],
    [{ type: 'set_art_content_kind', kind: 'gradient' }, 'artContentKind', 'gradient'],
  ])('%j stores %s = %s', (action, field, want) => {
    expect(reduce(initialState(), action as Action)[field as keyof AppState]).toBe(want);
  });

  it('an unknown content kind or tip is refused', () => {
    const s = initialState();
    expect(reduce(s, { type: 'set_art_content_kind', kind: 'smoke' })).toBe(s);
    expect(reduce(s, { type: 'set_brush_tip', tip: 'feather' })).toBe(s);
  });

  it('the overlay strength falls back to the preference\'s opacity', () => {
    expect(reduce(initialState(), { type: 'set_brush_overlay_strength', strength: 'x' }).brushOverlayStrength).toBe(0.5);
  });
});
