// The Develop workspace's store actions: section switches, one undo step per header click,
// colour sets, adjustment layers, section looks and lens characters.
import { describe, expect, it } from 'vitest';
import { LENS_CHARACTERS, lookById } from '../graph/looks';
import { FLARE_NOTICE, layerCardX, liveDoc } from './branches/develop';
import { installDevelopSlots } from './branches/layerToolSlot';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { Action, AppState } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const node = (s: AppState, id: string) => s.nodes.find((n) => n.id === id);
const labels = (s: AppState) => s.undoStack.map((e) => e.label);
const chainOf = (s: AppState) => s.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`);

describe('section switches', () => {
  it('builds a section node in its canonical place and switches it off and on keeping its values', () => {
    const on = run(initialState(), { type: 'set_category', title: 'Vignette', on: true });
    expect(chainOf(on)).toEqual(expect.arrayContaining(['exposure>vignette', 'vignette>profile']));
    const edited = run(on, { type: 'set_param', id: 'vignette', param: 'vignette', value: -30 });
    const offOn = run(edited, { type: 'set_category', title: 'Vignette', on: false }, { type: 'set_category', title: 'Vignette', on: true });
    expect(node(offOn, 'vignette')).toMatchObject({ enabled: true, params: { vignette: -30 } });
    const dof = run(initialState(), { type: 'set_category', title: 'Depth of Field', on: true }, { type: 'set_param', id: 'dof', param: 'aperture', value: 40 });
    const dofBack = run(dof, { type: 'set_category', title: 'Depth of Field', on: false }, { type: 'set_category', title: 'Depth of Field', on: true });
    expect(node(dofBack, 'dof')?.params?.aperture).toBe(40);
  });

  it('does nothing for an unknown title or for switching off a missing section', () => {
    const s = initialState();
    expect(reduce(s, { type: 'set_category', title: 'Nonsense', on: true })).toBe(s);
    expect(reduce(s, { type: 'set_category', title: 'Grain', on: false })).toBe(s);
  });

  it('opens the section on switching on only with the preference', () => {
    const s = initialState();
    expect(run(s, { type: 'set_category', title: 'Grain', on: true }).sectionsClosed).toContain('Grain');
    const pref = { ...s, prefs: { ...s.prefs, expandSectionOnEnable: true } };
    expect(run(pref, { type: 'set_category', title: 'Grain', on: true }).sectionsClosed).not.toContain('Grain');
  });

  it('starts with Exposure and Color open', () => {
    const closed = initialState().sectionsClosed;
    expect(closed).not.toContain('Exposure');
    expect(closed).not.toContain('Color');
    expect(closed).toContain('Curves');
  });

  it('builds a Lens Flare with the prime preset and warns when its rig has no light', () => {
    const s = run(initialState(), { type: 'set_category', title: 'Lens Flare', on: true });
    expect(node(s, 'flare')?.textParams?.preset).toBe('prime');
    expect(node(s, 'flare')?.params?.rays).toBe(14);
    const rigged = run(s, { type: 'set_category', title: 'Lens Flare', on: false }, { type: 'set_param', id: 'flare', param: 'rig', value: 1 });
    expect(run(rigged, { type: 'set_category', title: 'Lens Flare', on: true }).notice?.text).toBe(FLARE_NOTICE);
  });

  it('makes every action of a header click one undo step under the section gesture, keyed or not', () => {
    const s = run(initialState(), { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }, { type: 'set_param', id: 'exposure', param: 'shadows', value: 20 });
    const depth = s.undoStack.length;
    const reset = run(
      s,
      { type: 'begin_gesture', key: 'section:Exposure' },
      { type: 'set_param', id: 'exposure', param: 'exposure', value: 0 },
      { type: 'set_param', id: 'exposure', param: 'shadows', value: 0 },
      { type: 'set_category', title: 'Vignette', on: true },
      { type: 'set_enabled', id: 'vignette', enabled: false },
      { type: 'end_gesture' },
    );
    expect(reset.undoStack.length).toBe(depth + 1);
    const undone = reduce(reset, { type: 'undo' });
    expect(node(undone, 'exposure')?.params).toMatchObject({ exposure: 1, shadows: 20 });
    expect(node(undone, 'vignette')).toBeUndefined();
  });
});

describe('colour sets', () => {
  it('numbers a new set one past the largest in use, and from 1 again after removing every set', () => {
    const three = run(initialState(), { type: 'add_color_set' }, { type: 'add_color_set' }, { type: 'add_color_set' }, { type: 'remove_color_set', n: 2 });
    expect(three.nodes.filter((n) => /^cset\d+_grade$/.test(n.id)).map((n) => n.id)).toEqual(['cset1_grade', 'cset3_grade']);
    const four = reduce(three, { type: 'add_color_set' });
    expect(node(four, 'cset4_grade')?.name).toBe('Set 4');
    expect(node(four, 'cset4_mask')).toMatchObject({ name: 'Set 4 Range', params: expect.objectContaining({ band_center: 30, hue_range: 60, hue_falloff: 30 }) });
    const none = reduce(four, { type: 'remove_all_color_sets' });
    expect(none.nodes.some((n) => n.id.startsWith('cset'))).toBe(false);
    expect(chainOf(none)).toEqual(chainOf(initialState()));
    expect(node(reduce(none, { type: 'add_color_set' }), 'cset1_grade')).toBeDefined();
  });

  it('wires the grade into the chain before the Tone Profile with its mask fed by the same picture', () => {
    const s = reduce(initialState(), { type: 'add_color_set' });
    expect(chainOf(s)).toEqual(expect.arrayContaining(['exposure>cset1_grade', 'cset1_grade>profile', 'exposure>cset1_mask']));
    expect(s.wires).toContainEqual(expect.objectContaining({ from: 'cset1_mask', to: 'cset1_grade', toPort: 'mask' }));
    const off = reduce(s, { type: 'set_color_sets_enabled', on: false });
    expect(node(off, 'cset1_grade')?.enabled).toBe(false);
  });
});

describe('adjustment layers', () => {
  it('places eight layers in seven columns: the eighth at x 199 again', () => {
    const adds: Action[] = Array.from({ length: 8 }, () => ({ type: 'add_layer', maskType: 'radial' }));
    const s = run(initialState(), ...adds);
    expect([1, 2, 7, 8].map((n) => node(s, `layer_${n}_adj`)?.x)).toEqual([199, 374, 1249, 199]);
    expect(layerCardX(15)).toBe(199);
    expect(node(s, 'layer_8_adj')).toMatchObject({ name: 'Radial 8', enabled: false, y: 484 });
    expect(node(s, 'layer_8_mask')).toMatchObject({ name: 'Radial Mask', y: 580, textParams: expect.objectContaining({ shape: 'ellipse' }) });
    expect(chainOf(s)).toEqual(expect.arrayContaining(['exposure>layer_1_adj', 'layer_1_adj>layer_2_adj', 'layer_8_adj>profile', 'src>layer_8_mask']));
    expect(s.activeLayer).toBe('layer_8_adj');
  });

  it('selects the tool of the mask type and drops a mask tool for other types', () => {
    const brush = reduce(initialState(), { type: 'add_layer', maskType: 'brush' });
    expect(brush.tool).toBe('brush');
    expect(reduce(brush, { type: 'add_layer', maskType: 'linear' }).tool).toBe('none');
    const s0 = initialState();
    expect(reduce(s0, { type: 'add_layer', maskType: 'bogus' })).toBe(s0);
  });

  it('starts every mask with the depth fields and its own type\'s values', () => {
    const cases: Array<[string, Record<string, number>]> = [
      ['range', { luma_low: 0, luma_high: 1, sat_low: 0, sat_high: 1, hue_center: 0, hue_width: 180, softness: 0.15 }],
      ['radial', { center_x: 0.5, center_y: 0.5, radius: 0.4, feather: 0.3, aspect: 1, rotation: 0, shape_amount: 0.5 }],
      ['linear', { angle: 90, position: 0.5, span: 0.25 }],
      ['selection', { feather: 0, matte_contrast: 25, matte_reach: 50, feather_guided: 0 }],
      ['smart', { threshold: 50, feather: 0, expand: 0 }],
      ['object', { feather: 0 }],
      ['brush', {}],
    ];
    for (const [maskType, own] of cases) {
      const s = reduce(initialState(), { type: 'add_layer', maskType });
      expect(node(s, 'layer_1_mask')?.params, maskType).toMatchObject({ depth_on: 0, depth_white: 1, depth_center: 0.5, depth_range: 0.1, depth_band_soft: 0.1, ...own });
    }
  });

  it('a selection layer takes over the document selection, which is left empty and unselected', () => {
    const region = { kind: 'marquee', op: 'add', x0: 0.1, y0: 0.1, x1: 0.5, y1: 0.5 };
    const armed = run(initialState(), { type: 'arm_document_selection' }, { type: 'add_region', id: 'sel_doc', region });
    expect(armed.selection).toContain('sel_doc');
    const s = reduce(armed, { type: 'add_layer', maskType: 'selection' });
    expect(node(s, 'layer_1_mask')?.regions).toEqual([region]);
    expect(node(s, 'sel_doc')?.regions).toEqual([]);
    expect(s.selection).not.toContain('sel_doc');
    expect(node(reduce(initialState(), { type: 'add_layer', maskType: 'selection' }), 'layer_1_mask')?.regions).toEqual([]);
  });

  it('hides and shows a layer restoring exactly the nodes that were on', () => {
    const s = run(
      initialState(),
      { type: 'add_layer', maskType: 'range' },
      { type: 'set_param', id: 'layer_1_adj', param: 'exposure', value: 1 },
      { type: 'add_node', node: { id: 'layer_1_color', type: 'tervix.standard_color', enabled: false } },
    );
    const hidden = reduce(s, { type: 'set_layer_enabled', id: 'layer_1_adj', enabled: false });
    expect(node(hidden, 'layer_1_adj')?.enabled).toBe(false);
    expect(node(hidden, 'layer_1_mask')?.enabled).not.toBe(false);
    const shown = reduce(hidden, { type: 'set_layer_enabled', id: 'layer_1_adj', enabled: true });
    expect(node(shown, 'layer_1_adj')?.enabled).toBe(true);
    expect(node(shown, 'layer_1_color')?.enabled).toBe(false);
    expect(node(shown, 'layer_1_adj')?.layerOff).toBeUndefined();
  });

  it('removes a layer, heals the chain and clears the active layer', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'brush' }, { type: 'remove_layer', id: 'layer_1_adj' });
    expect(s.nodes.some((n) => n.id.startsWith('layer_1_'))).toBe(false);
    expect(chainOf(s)).toEqual(chainOf(initialState()));
    expect(s.activeLayer).toBeNull();
    expect(s.tool).toBe('none');
  });

  it('removing a layer removes the Inpaint that fills its mask, with its hole mask', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'brush' }, { type: 'add_inpaint_for', maskId: 'layer_1_mask' });
    expect(node(s, 'inpaint_layer_1_mask')).toBeDefined();
    const gone = reduce(s, { type: 'remove_layer', id: 'layer_1_adj' });
    expect(gone.nodes.some((n) => n.id.startsWith('inpaint_'))).toBe(false);
    expect(chainOf(gone)).toEqual(chainOf(initialState()));
  });

  it('making a layer active keeps its own mask and the nodes that are no masks selected', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'radial' }, { type: 'add_layer', maskType: 'linear' });
    const picked = reduce({ ...s, selection: ['layer_1_mask', 'layer_2_mask', 'exposure'] }, { type: 'set_active_layer', id: 'layer_1_adj' });
    expect(picked.selection).toEqual(['layer_1_mask', 'exposure']);
  });
});

describe('section looks', () => {
  it('applies a look as one step labelled "<section>: <name>", building the node', () => {
    const s = reduce(initialState(), { type: 'apply_section_look', id: 'relight-open-shadows' });
    expect(labels(s)).toEqual(['Tone Equalizer: Open Shadows']);
    expect(node(s, 'toneeq')).toMatchObject({ enabled: true, params: expect.objectContaining({ smoothing: 50, range_shift: 0 }) });
    expect(JSON.parse(node(s, 'toneeq')!.textParams!.points)[0]).toEqual({ x: -6, y: 0.9 });
  });

  it('previews a look only in the live graph, the same record while nothing changes', () => {
    const s = reduce(initialState(), { type: 'preview_section_look', id: 'recolor-muted' });
    expect(node(s, 'recolor')).toBeUndefined();
    expect(s.undoStack).toHaveLength(0);
    const live = liveDoc(s);
    expect(live.nodes.find((n) => n.id === 'recolor')?.textParams?.curves).toBe(lookById('recolor-muted')!.text.curves);
    expect(liveDoc(s)).toBe(live);
    expect(reduce(s, { type: 'preview_section_look', id: 'nope' })).toBe(s);
    const cleared = reduce(s, { type: 'preview_section_look', id: null });
    expect(liveDoc(cleared).nodes).toBe(cleared.nodes);
  });
});

describe('lens characters', () => {
  const values = (s: AppState) =>
    Object.fromEntries(['dof', 'lens', 'vignette', 'halation', 'detail', 'recolor', 'flare'].map((id) => [id, { on: node(s, id)?.enabled, params: node(s, id)?.params, text: { ...node(s, id)?.textParams, character_prior: undefined } }]));

  it('applying character A then B leaves nothing of A: the same as B alone', () => {
    const [a, b] = LENS_CHARACTERS;
    const both = run(initialState(), { type: 'apply_lens_character', id: a.id }, { type: 'apply_lens_character', id: b.id });
    const bAlone = run(initialState(), { type: 'apply_lens_character', id: b.id });
    expect(values(both)).toEqual(values(bAlone));
    expect(node(both, 'dof')?.textParams?.character).toBe(b.id);
  });

  it('writes the helios values, merges its temperature curve into Recolor, and undoes them for the next character', () => {
    const s = run(initialState(), { type: 'set_category', title: 'Recolor', on: true }, { type: 'set_text_param', id: 'recolor', param: 'curves', value: '{"hue_sat":[{"x":0,"y":5},{"x":90,"y":0}]}' });
    const helios = reduce(s, { type: 'apply_lens_character', id: 'helios' });
    expect(node(helios, 'dof')?.params).toMatchObject({ aperture: 75, swirl: 80, blades: 8 });
    const curves = JSON.parse(node(helios, 'recolor')!.textParams!.curves);
    expect(Object.keys(curves).sort()).toEqual(['hue_sat', 'lum_temp']);
    expect(reduce(helios, { type: 'apply_lens_character', id: 'nope' })).toBe(helios);
  });

  it('reads a malformed prior record as empty', () => {
    const s = run(initialState(), { type: 'apply_lens_character', id: 'helios' }, { type: 'set_text_param', id: 'dof', param: 'character_prior', value: '{oops' });
    expect(node(reduce(s, { type: 'apply_lens_character', id: 'petzval' }), 'dof')?.textParams?.character).toBe('petzval');
  });
});

describe('recipes', () => {
  it('builds Noise Reduction before the Tone Profile, and off keeps its nodes disabled with the chain healed', () => {
    const on = reduce(initialState(), { type: 'set_recipe', recipe: 'denoise', on: true });
    expect(chainOf(on)).toEqual(expect.arrayContaining(['exposure>dn_luma', 'exposure>dn_color', 'dn_luma>dn_luma_nr', 'dn_color>dn_color_nr', 'dn_luma_nr>dn_join', 'dn_color_nr>dn_join', 'dn_join>profile']));
    expect(node(on, 'dn_luma_nr')).toMatchObject({ name: 'Luma Denoise', params: expect.objectContaining({ strength: 20 }), maskIn: true });
    expect(node(on, 'dn_luma')).toMatchObject({ badge: 'Luma', maskIn: false, textParams: expect.objectContaining({ part: 'luma' }) });
    expect(on.undoStack).toHaveLength(1);
    const edited = reduce(on, { type: 'set_param', id: 'dn_color_nr', param: 'strength', value: 75 });
    const off = reduce(edited, { type: 'set_recipe', recipe: 'denoise', on: false });
    expect(chainOf(off)).toContain('exposure>profile');
    expect(chainOf(off)).not.toContain('dn_join>profile');
    expect(node(off, 'dn_join')?.enabled).toBe(false);
    const back = reduce(off, { type: 'set_recipe', recipe: 'denoise', on: true });
    expect(chainOf(back).sort()).toEqual(chainOf(edited).sort());
    expect(node(back, 'dn_color_nr')).toMatchObject({ enabled: true, params: expect.objectContaining({ strength: 75 }) });
  });

  it('builds Sky Rescue before the Output with its mask wires', () => {
    const s = reduce(initialState(), { type: 'set_recipe', recipe: 'sky', on: true });
    expect(chainOf(s)).toEqual(expect.arrayContaining(['profile>sky_meas', 'profile>sky_fix', 'profile>sky_if', 'sky_fix>sky_if', 'sky_if>output']));
    expect(s.wires).toContainEqual(expect.objectContaining({ from: 'sky_cond', to: 'sky_if', toPort: 'mask', kind: 'mask' }));
    expect(node(s, 'sky_fix')?.params).toMatchObject({ highlights: -50, whites: -20 });
  });

  it('switches between the classic recipe and the model denoise', () => {
    const classic = reduce(initialState(), { type: 'set_recipe', recipe: 'denoise', on: true });
    const model = reduce(classic, { type: 'set_denoise_method', model: true });
    expect(node(model, 'modeldenoise')).toMatchObject({ enabled: true, params: expect.objectContaining({ method: 1, luminance: 50 }) });
    expect(node(model, 'dn_luma_nr')?.enabled).toBe(false);
    expect(chainOf(model)).not.toContain('dn_join>profile');
    const modelOff = reduce(model, { type: 'set_recipe', recipe: 'denoise', on: false });
    expect(node(modelOff, 'modeldenoise')?.enabled).toBe(false);
    expect(node(modelOff, 'dn_luma_nr')?.enabled).toBe(false);
    const backToClassic = reduce(model, { type: 'set_denoise_method', model: false });
    expect(node(backToClassic, 'modeldenoise')).toMatchObject({ enabled: false, params: expect.objectContaining({ method: 0 }) });
    expect(chainOf(backToClassic)).toContain('dn_join>profile');
  });
});

describe('smaller develop actions', () => {
  it('puts a Gamut Map after a node, taking over its picture outputs', () => {
    const s = run(initialState(), { type: 'add_gamut_map_after', id: 'exposure' }, { type: 'add_gamut_map_after', id: 'stdcolor' });
    expect(chainOf(s)).toEqual(expect.arrayContaining(['exposure>gamutmap_1', 'gamutmap_1>profile', 'stdcolor>gamutmap_2', 'gamutmap_2>exposure']));
    expect(node(s, 'gamutmap_1')?.params?.amount).toBe(100);
    expect(s.undoStack.map((e) => e.label)).toHaveLength(2);
    expect(reduce(s, { type: 'add_gamut_map_after', id: 'nope' })).toBe(s);
  });

  it('writes a calibration into the Color Checker, building it, and refuses a matrix that is not nine numbers', () => {
    const s0 = initialState();
    const matrix = [1.1, 0, 0, 0, 0.9, 0, 0, 0, 1.2];
    const s = reduce(s0, { type: 'apply_calibration', matrix, exposure: 0.3, chart: 'colorchecker-classic', fit: { error: 1.5 }, name: 'Chart' });
    expect(node(s, 'colorchecker')).toMatchObject({ enabled: true, params: expect.objectContaining({ m00: 1.1, m11: 0.9, m22: 1.2, exposure: 0.3 }), textParams: expect.objectContaining({ fit: '{"error":1.5}' }) });
    expect(s.images.find((i) => i.id === s.activeImage)?.edited).toBe(true);
    for (const bad of [[1, 2, 3], 'matrix', [1, 0, 0, 0, 1, 0, 0, 0, Number.NaN]]) expect(reduce(s0, { type: 'apply_calibration', matrix: bad })).toBe(s0);
  });

  it('turns a single Depth Lighting strength into a light before adding a character\'s flare light to both nodes', () => {
    const s = run(initialState(), { type: 'set_category', title: 'Depth Lighting', on: true }, { type: 'set_param', id: 'keylight', param: 'strength', value: 40 });
    const t = reduce(s, { type: 'add_character_flare_light', light: { kind: 'point', x: 0.5, y: 0.2, strength: 80 } });
    const lights = JSON.parse(node(t, 'keylight')!.textParams!.lights);
    expect(lights).toEqual([{ kind: 'directional', azimuth: 45, elevation: 45, strength: 40 }, { kind: 'point', x: 0.5, y: 0.2, power: 80 }]);
    expect(node(t, 'flare')).toMatchObject({ enabled: true, textParams: expect.objectContaining({ lights: node(t, 'keylight')!.textParams!.lights }) });
  });

  it('stores the bright spots found for the active photograph\'s flare only when they changed, without a step', () => {
    const s = reduce(initialState(), { type: 'set_category', title: 'Lens Flare', on: true });
    const spots = [{ x: 0.1, y: 0.2, r: 0.01 }];
    const t = reduce(s, { type: 'flare_spots_found', image: s.activeImage, id: 'flare', spots });
    expect(node(t, 'flare')?.textParams?.spots).toBe(JSON.stringify(spots));
    expect(t.undoStack.length).toBe(s.undoStack.length);
    expect(reduce(t, { type: 'flare_spots_found', image: s.activeImage, id: 'flare', spots })).toBe(t);
    expect(reduce(s, { type: 'flare_spots_found', image: 'other', id: 'flare', spots })).toBe(s);
    const patched = { ...s, view: { ...s.view, roiPatch: { x: 0, y: 0, w: 1, h: 1 } } } as AppState;
    expect(reduce(patched, { type: 'flare_spots_found', image: s.activeImage, id: 'flare', spots }).view.roiPatch).toBeNull();
  });
});

describe('layer tools made on first use', () => {
  it('creates a Color tool in the active layer, chained after its last node, as its own step', () => {
    const uninstall = installDevelopSlots();
    try {
      const s = reduce(initialState(), { type: 'add_layer', maskType: 'radial' });
      const t = reduce(s, { type: 'set_param', id: 'layer_1_color', param: 'temperature', value: 5000 });
      expect(node(t, 'layer_1_color')).toMatchObject({ type: 'tervix.standard_color', enabled: true, x: 199, params: expect.objectContaining({ temperature: 5000 }) });
      expect(chainOf(t)).toEqual(expect.arrayContaining(['layer_1_adj>layer_1_color', 'layer_1_color>profile']));
      expect(labels(t).slice(-2)).toEqual(['Add Color to Radial 1', 'Color: temperature']);
      // The tool works inside the layer's mask, not over the whole photograph.
      expect(t.wires).toContainEqual({ from: 'layer_1_mask', to: 'layer_1_color', toPort: 'mask', kind: 'mask' });
      const sharp = reduce(t, { type: 'set_published', id: 'layer_1_sharpening', label: 'Intensity', value: 70 });
      expect(node(sharp, 'layer_1_sharpening')?.type).toBe('tervix.group');
      expect(chainOf(sharp)).toEqual(expect.arrayContaining(['layer_1_color>layer_1_sharpening', 'layer_1_sharpening>profile']));
      expect(sharp.wires).toContainEqual({ from: 'layer_1_mask', to: 'layer_1_sharpening', toPort: 'mask', kind: 'mask' });
      expect(reduce(t, { type: 'set_param', id: 'layer_7_color', param: 'tint', value: 5 })).toBe(t);
      // Writing a tool's own value, or resetting curves it does not have, makes nothing.
      expect(reduce(s, { type: 'set_param', id: 'layer_1_color', param: 'tint', value: 0 })).toBe(s);
      expect(reduce(s, { type: 'set_params', id: 'layer_1_color', values: { tint: 0, saturation: 0 } })).toBe(s);
      expect(reduce(s, { type: 'reset_curves', id: 'layer_1_curves' })).toBe(s);
    } finally {
      uninstall();
    }
  });
});

describe('layer tool groups kept in step with their inner nodes', () => {
  it('written values and mode reach the inner nodes; a published control is read back into the group', () => {
    const uninstall = installDevelopSlots();
    try {
      const inner = (st: AppState, part: string) => node(st, 'sharpening')?.groupNodes?.find((n) => n.id === `sharpening_sharp_${part}`);
      const on = reduce(initialState(), { type: 'set_category', title: 'Sharpening', on: true });
      const wide = reduce(on, { type: 'set_param', id: 'sharpening', param: 'radius', value: 10 });
      expect([inner(wide, 'blur')?.params?.radius, inner(wide, 'hp')?.params?.radius]).toEqual([10, 10]);
      const hipass = reduce(wide, { type: 'set_text_param', id: 'sharpening', param: 'mode', value: 'hipass' });
      expect([inner(hipass, 'blur')?.enabled, inner(hipass, 'desat')?.enabled, inner(hipass, 'hp')?.enabled]).toEqual([false, true, true]);
      expect(node(hipass, 'sharpening')?.groupWires?.map((w) => `${w.from}>${w.to}`)).toContain('sharpening_sharp_desat>sharpening_sharp_hp');
      const published = reduce(hipass, { type: 'set_published', id: 'sharpening', label: 'Intensity', value: 70 });
      expect(node(published, 'sharpening')?.params).toMatchObject({ radius: 10, intensity: 70 });
      const reset = reduce(published, { type: 'reset_node', id: 'sharpening' });
      expect(node(reset, 'sharpening')?.params).toMatchObject({ radius: 3, intensity: 50, keep_color: 100 });
      expect([inner(reset, 'blur')?.enabled, inner(reset, 'over')?.params?.opacity, node(reset, 'sharpening')?.textParams?.mode]).toEqual([true, 50, 'vivid']);
    } finally {
      uninstall();
    }
  });
});

describe('colour harmony', () => {
  it('a wheel\'s hue written with harmonize moves towards the nearest target hue', () => {
    const uninstall = installDevelopSlots();
    try {
      const set = (strength: number) =>
        run(
          initialState(),
          { type: 'set_harmony', value: { mode: 'complementary', anchor: 0, strength } },
          { type: 'set_category', title: 'Color Wheels', on: true },
          { type: 'set_params', id: 'cbal', values: { shadows_hue: 170 }, harmonize: true },
        );
      expect(node(set(100), 'cbal')?.params?.shadows_hue).toBeCloseTo(170 + 10 * (1 - 10 / 45), 5);
      expect(node(set(0), 'cbal')?.params?.shadows_hue).toBe(170);
    } finally {
      uninstall();
    }
  });
});

describe('layer copies and export taps', () => {
  it('copies a layer right after it, 24 right and down, named "<name> copy", and makes the copy active', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'radial' }, { type: 'set_param', id: 'layer_1_adj', param: 'exposure', value: 0.7 });
    const t = reduce(s, { type: 'duplicate_layer', id: 'layer_1_adj' });
    expect(node(t, 'layer_2_adj')).toMatchObject({ name: 'Radial 1 copy', x: 199 + 24, y: 484 + 24, params: expect.objectContaining({ exposure: 0.7 }) });
    expect(node(t, 'layer_2_mask')).toMatchObject({ name: 'Radial Mask', y: 580 + 24 });
    expect(chainOf(t)).toEqual(expect.arrayContaining(['exposure>layer_1_adj', 'layer_1_adj>layer_2_adj', 'layer_2_adj>profile', 'src>layer_2_mask']));
    expect(t.wires).toContainEqual(expect.objectContaining({ from: 'layer_2_mask', to: 'layer_2_adj', toPort: 'mask' }));
    expect(t.activeLayer).toBe('layer_2_adj');
  });

  it('copies a node put by hand inside a layer\'s chain as "layer_<m>_inline_<id>"', () => {
    const uninstall = installDevelopSlots();
    const s = run(initialState(), { type: 'add_layer', maskType: 'radial' }, { type: 'set_param', id: 'layer_1_color', param: 'saturation', value: 20 });
    uninstall();
    const into = s.wires.find((w) => w.from === 'layer_1_adj' && w.to === 'layer_1_color')!;
    const vig = { id: 'vig_hand', type: 'tervix.vignette', name: 'Vignette', x: 0, y: 0, enabled: true, params: {} };
    const handmade = { ...s, nodes: [...s.nodes, vig], wires: [...s.wires.filter((w) => w !== into), { ...into, to: 'vig_hand' }, { from: 'vig_hand', to: 'layer_1_color', toPort: 'in', kind: 'image' }] } as AppState;
    const copy = reduce(handmade, { type: 'duplicate_layer', id: 'layer_1_adj' });
    expect(node(copy, 'layer_2_inline_vig_hand')).toBeDefined();
    expect(chainOf(copy)).toEqual(expect.arrayContaining(['layer_1_color>layer_2_adj', 'layer_2_adj>layer_2_inline_vig_hand', 'layer_2_inline_vig_hand>layer_2_color', 'layer_2_color>profile']));
  });

  it('ticks a layer mask into the export and back out', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'linear' });
    const on = reduce(s, { type: 'set_layer_mask_export', id: 'layer_1_adj', on: true });
    expect(node(on, 'dev_xm_layer_1')).toMatchObject({ type: 'tervix.export_layer', name: 'Linear 1 Mask Export Layer', x: 239, textParams: expect.objectContaining({ source: 'layermask:layer_1', part: 'alpha' }) });
    expect(on.wires).toContainEqual({ from: 'layer_1_mask', to: 'dev_xm_layer_1', toPort: 'mask', kind: 'mask' });
    expect(reduce(on, { type: 'set_layer_mask_export', id: 'layer_1_adj', on: true })).toBe(on);
    const off = reduce(on, { type: 'set_layer_mask_export', id: 'layer_1_adj', on: false });
    expect(off.nodes).toEqual(s.nodes);
    expect(off.wires).toEqual(s.wires);
  });

  it('ticks a section into the export by the node it taps, naming Tone Equalizer "Relight" in the id', () => {
    const s = initialState();
    const t = reduce(s, { type: 'set_section_export', title: 'Exposure', tap: 'exposure', on: true });
    expect(node(t, 'dev_x_exposure')).toMatchObject({ name: 'Exposure Export Layer', textParams: expect.objectContaining({ source: 'develop:Exposure' }) });
    expect(t.wires).toContainEqual({ from: 'exposure', to: 'dev_x_exposure', toPort: 'in', kind: 'image' });
    const eq = reduce(s, { type: 'set_section_export', title: 'Tone Equalizer', tap: 'toneeq', on: true });
    expect(node(eq, 'dev_x_relight')).toBeDefined();
    expect(node(eq, 'toneeq')?.enabled).toBe(false);
    expect(reduce(s, { type: 'set_section_export', title: 'Depth Map', tap: 'exposure', depth: true, on: true })).toBe(s);
  });
});

describe('inpaint from a mask', () => {
  it('puts an Inpaint with its own hole mask before the Output, once per unfilled mask, and removes it healing the chain', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'brush' });
    const t = reduce(s, { type: 'add_inpaint_for', maskId: 'layer_1_mask' });
    expect(node(t, 'inpaint_layer_1_mask')).toMatchObject({ type: 'tervix.inpaint', textParams: expect.objectContaining({ fill_id: '', model: '', source: 'layer_1_mask' }) });
    expect(node(t, 'inpaint_m_layer_1_mask')).toMatchObject({ name: 'Removed Region', params: expect.objectContaining({ antialias: 1 }), regions: [] });
    expect(chainOf(t)).toEqual(expect.arrayContaining(['profile>inpaint_layer_1_mask', 'inpaint_layer_1_mask>output', 'src>inpaint_m_layer_1_mask']));
    expect(reduce(t, { type: 'add_inpaint_for', maskId: 'layer_1_mask' })).toBe(t);
    expect(reduce(s, { type: 'add_inpaint_for', maskId: 'nope' })).toBe(s);
    const removed = reduce(t, { type: 'remove_inpaint', id: 'inpaint_layer_1_mask' });
    expect(removed.nodes.map((n) => n.id)).toEqual(s.nodes.map((n) => n.id));
    expect(chainOf(removed).sort()).toEqual(chainOf(s).sort());
  });
});

describe('export taps kept in step', () => {
  it('removes a mask tap with its layer and a section tap with its node, and renames a mask tap after its layer', () => {
    const uninstall = installDevelopSlots();
    try {
      const s = run(initialState(), { type: 'add_layer', maskType: 'radial' }, { type: 'set_layer_mask_export', id: 'layer_1_adj', on: true });
      expect(node(reduce(s, { type: 'rename_layer', id: 'layer_1_adj', name: 'Sky' }), 'dev_xm_layer_1')?.name).toBe('Sky Mask Export Layer');
      expect(node(reduce(s, { type: 'remove_layer', id: 'layer_1_adj' }), 'dev_xm_layer_1')).toBeUndefined();
      const v = run(initialState(), { type: 'set_category', title: 'Vignette', on: true }, { type: 'set_section_export', title: 'Vignette', tap: 'vignette', on: true });
      expect(node(v, 'dev_x_vignette')).toBeDefined();
      const last = v.wires.at(-1)!;
      expect(last.to).toBe('dev_x_vignette');
      const gone = reduce(v, { type: 'delete_nodes', ids: ['vignette'] });
      expect(node(gone, 'dev_x_vignette')).toBeUndefined();
      const edited = reduce(v, { type: 'add_color_set' });
      expect(edited.wires.at(-1)?.to).toBe('dev_x_vignette');
    } finally {
      uninstall();
    }
  });
});
