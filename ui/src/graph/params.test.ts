import { describe, expect, it } from 'vitest';
import {
  clampToSignDomain,
  fillMissingParams,
  hasKnownRange,
  INITIAL_PARAMS,
  menuChoices,
  NUMERIC_DEFAULTS,
  paramRange,
  publishControlFor,
  snapDepthSize,
  depthModel,
} from './params';

describe('parameter ranges', () => {
  it.each([
    ['radius', 'tervix.radial_mask', [0.01, 1]],
    ['radius', 'tervix.blur', [0, 200]],
    ['exposure', 'tervix.exposure', [-5, 5]],
    ['exposure', 'tervix.color_grade', [-3, 3]],
    ['angle', 'tervix.crop_rotate', [-45, 45]],
    ['angle', 'tervix.linear_mask', [-180, 180]],
    ['size', 'tervix.depth_map', [504, 1036]],
    ['contrast', 'tervix.view_transform', [25, 300]],
    ['invert', 'tervix.radial_mask', [0, 1]],
    ['radius', 'tervix.group', [0, 200]],
    ['no_such_param', 'tervix.exposure', [-100, 100]],
  ])('%s on %s ranges %j', (param, type, range) => {
    expect(paramRange(param, type)).toEqual(range);
  });

  it('knows a range only where a table has one', () => {
    expect(hasKnownRange('exposure', 'tervix.unknown')).toBe(true);
    expect(hasKnownRange('no_such_param', 'tervix.exposure')).toBe(false);
  });

  it.each([
    ['amount', 'tervix.black_white', -5, 0],
    ['amount', 'tervix.black_white', 250, 250],
    ['exposure', 'tervix.exposure', -3, -3],
    ['no_such_param', 'tervix.exposure', -7, -7],
  ])('the store clamp keeps %s of %s at %d as %d', (param, type, value, stored) => {
    expect(clampToSignDomain(param, type, value)).toBe(stored);
  });
});

describe('initial values and fills', () => {
  it('starts a new Grain with by_frame on but never fills it into a stored one', () => {
    expect(fillMissingParams('tervix.grain', {}, true).by_frame).toBe(1);
    expect('by_frame' in fillMissingParams('tervix.grain', { intensity: 10 }, false)).toBe(false);
  });

  it('fills the listed parameters from the registry defaults and keeps present ones', () => {
    expect(fillMissingParams('tervix.blur', {}, true)).toEqual({ radius: 0, angle: 0 });
    expect(fillMissingParams('tervix.output', { quality: 70 }, false)).toEqual({ quality: 70, long_edge: 0 });
  });

  it('returns the same record when nothing was missing', () => {
    const params = { ...INITIAL_PARAMS['tervix.exposure'] };
    expect(fillMissingParams('tervix.exposure', params, false)).toBe(params);
  });

  it('matches the telling rows of the defaults table', () => {
    expect(NUMERIC_DEFAULTS['tervix.black_white']).toMatchObject({ amount: 0, red: 30, green: 59, blue: 11, hue_curve_on: 1, neutral: 10 });
    expect(NUMERIC_DEFAULTS['tervix.chroma_key']).toMatchObject({ key_g: 0.694, key_b: 0.251, tolerance: 0.05, softness: 0.1 });
    expect(NUMERIC_DEFAULTS['tervix.remap']).toMatchObject({ gamma: 1, clamp: 1 });
    expect(Object.keys(NUMERIC_DEFAULTS)).toHaveLength(93);
  });
});

describe('menus and publish controls', () => {
  it('makes a menu for a parameter with choices, Off/On for a switch, a number otherwise', () => {
    const blend = { id: 'b', type: 'tervix.blend' };
    expect(publishControlFor(blend, 'mode', 'Mode').options?.map((o) => o.label)).toContain('Vivid Light');
    expect(publishControlFor({ id: 'm', type: 'tervix.radial_mask' }, 'invert', 'Flip').options?.map((o) => o.writes[0].value)).toEqual([0, 1]);
    expect(publishControlFor(blend, 'opacity', 'Opacity')).toEqual({ label: 'Opacity', node: 'b', param: 'opacity', range: [0, 100] });
  });

  it('lists the blend fits with Placed', () => {
    expect(menuChoices('tervix.blend', 'fit')?.map((c) => c.id)).toEqual(['fit', 'fill', 'stretch', 'none', 'place']);
  });
});

describe('depth models', () => {
  it.each([
    ['da3_mono_large', 800, 1008],
    ['v2_small', 800, 700],
    ['v2_small', 609, 518],
    ['nonsense', 1200, 1036],
  ])('%s at %d gets %d', (model, size, snapped) => {
    expect(snapDepthSize(model, size)).toBe(snapped);
  });

  it('reads an unknown model as the small one', () => {
    expect(depthModel('nope').id).toBe('v2_small');
  });
});
