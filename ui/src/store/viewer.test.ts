import { describe, expect, it } from 'vitest';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { Action, AppState } from './state';
import { steppedScale, wrapAngle, zoomedScale } from './branches/viewer';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const withScale = (zoomScale: number, pan = { x: 0, y: 0 }): AppState => {
  const s = initialState();
  return { ...s, view: { ...s.view, zoomScale, pan } };
};

describe('wheel zoom', () => {
  it.each([
    // from, factor, unit, lands on
    [0.99, 1.005, undefined, 1],
    [1, 1.005, undefined, 1.005],
    [1, 1.03, undefined, 1.03],
    [20, 4, undefined, 32],
    [0.2, 0.1, undefined, 0.1],
    [2.9, 1.04, 3, 3],
    [3, 1.01, 3, 3.03],
  ])('from %s by %s (true pixels at %s) lands on %s', (from, factor, unit, want) => {
    expect(zoomedScale(from, factor, unit)).toBeCloseTo(want, 10);
  });

  it('keeps the picture point under the pointer in place', () => {
    const s = run(withScale(1, { x: 10, y: -20 }), { type: 'zoom_viewer', factor: 2, cx: 100, cy: 50 });
    expect(s.view.zoomScale).toBe(2);
    // The point under (100, 50) was at (100 - 10) / 1 = 90 picture units; at scale 2 it needs pan 100 - 180.
    expect(s.view.pan).toEqual({ x: -80, y: -90 });
  });

  it('ignores a factor that is not a positive number', () => {
    const s = withScale(1.5);
    for (const factor of [0, -2, Number.NaN, 'x']) expect(reduce(s, { type: 'zoom_viewer', factor })).toBe(s);
  });
});

describe('zoom ladder', () => {
  it.each([
    [16, 1, 24],
    [32, 1, 32],
    [1, -1, 0.67],
    [0.67, 1, 1],
    [0.1, -1, 0.1],
    [1.2, 1, 1.5],
    [1.2, -1, 1],
  ])('from %s in direction %s goes to %s', (from, dir, want) => {
    expect(steppedScale(from, dir)).toBe(want);
  });

  it('leaves the state alone at the top of the ladder and scales the pan with a step', () => {
    const top = withScale(32, { x: 4, y: 4 });
    expect(reduce(top, { type: 'zoom_step', dir: 1 })).toBe(top);
    const s = run(withScale(1, { x: 10, y: 6 }), { type: 'zoom_step', dir: 1 });
    expect(s.view).toMatchObject({ zoomScale: 1.5, pan: { x: 15, y: 9 } });
  });
});

describe('zoom choice', () => {
  it('"100" resets the scale and pan and keeps the patch; "fit" also drops the patch', () => {
    const patch = { imageId: '4871', rect: [0, 0, 0.5, 0.5], frame: { w: 6000, h: 4000 } };
    let s = run(withScale(3, { x: 5, y: 5 }), { type: 'set_roi_patch', patch });
    s = run(s, { type: 'set_zoom', zoom: '100' });
    expect([s.viewerZoom, s.view.zoomScale, s.view.pan, s.view.roiPatch]).toEqual(['100', 1, { x: 0, y: 0 }, patch]);
    s = run(s, { type: 'set_zoom', zoom: 'fit' });
    expect([s.viewerZoom, s.view.roiPatch]).toEqual(['fit', null]);
    expect(reduce(s, { type: 'set_zoom', zoom: 'fit' })).toBe(s);
    expect(reduce(s, { type: 'set_zoom', zoom: 'huge' })).toBe(s);
  });

  it('takes a patch only for the active photograph and remembers its frame size', () => {
    const s = initialState();
    expect(reduce(s, { type: 'set_roi_patch', patch: { imageId: '4866', frame: { w: 1, h: 1 } } })).toBe(s);
    const t = reduce(s, { type: 'set_roi_patch', patch: { imageId: '4871', frame: { w: 6000, h: 4000 } } });
    expect(t.view.frameDims['4871']).toEqual({ w: 6000, h: 4000 });
  });
});

describe('stage, pan, rotation and split', () => {
  it('rounds the stage size and does nothing for the same size', () => {
    const s = run(initialState(), { type: 'set_stage_px', w: 1200.4, h: 799.6 });
    expect(s.view.stagePx).toEqual({ w: 1200, h: 800 });
    expect(reduce(s, { type: 'set_stage_px', w: 1199.8, h: 800.2 })).toBe(s);
  });

  it('keeps the shown frame size in whole pixels and refuses sizes that are not positive', () => {
    const s = run(initialState(), { type: 'set_shown_px', px: 505.2 });
    expect(s.view.shownPx).toBe(506);
    expect(reduce(s, { type: 'set_shown_px', px: 505.9 })).toBe(s);
    for (const px of [0, -4, Number.NaN, Number.POSITIVE_INFINITY, '600']) expect(reduce(s, { type: 'set_shown_px', px })).toBe(s);
  });

  it('pans by deltas, and a pan with a non-finite coordinate keeps that coordinate', () => {
    let s = run(initialState(), { type: 'pan_viewer', dx: 5, dy: -3 }, { type: 'pan_viewer', dx: 1, dy: 1 });
    expect(s.view.pan).toEqual({ x: 6, y: -2 });
    s = run(s, { type: 'set_viewer_pan', x: Number.NaN, y: 40 });
    expect(s.view.pan).toEqual({ x: 6, y: -2 });
    s = run(s, { type: 'set_viewer_pan', x: 12, y: 40 });
    expect(s.view.pan).toEqual({ x: 12, y: 40 });
  });

  it('turns the view modulo 360 and resets it', () => {
    let s = run(initialState(), { type: 'rotate_view', delta: 350 }, { type: 'rotate_view', delta: 20 });
    expect(s.view.viewRotation).toBe(10);
    s = run(s, { type: 'rotate_view', delta: -30 });
    expect(s.view.viewRotation).toBe(340);
    expect(run(s, { type: 'reset_view_rotation' }).view.viewRotation).toBe(0);
  });

  it.each([
    [{ angle: 190 }, { angle: -170 }],
    [{ angle: -180 }, { angle: 180 }],
    [{ radialFrom: 540 }, { radialFrom: 180 }],
    [{ gridX: 'three' }, { gridX: 1 }],
    [{ gridY: 13.2 }, { gridY: 12 }],
    [{ radialX: 2, radialY: -1 }, { radialX: 1, radialY: 0 }],
  ])('split changes %j become %j', (changes, want) => {
    expect(run(initialState(), { type: 'set_split', changes }).split).toMatchObject(want);
  });

  it('holds the split position inside 0.05..0.95 and flips before/after and split', () => {
    expect(run(initialState(), { type: 'set_split_pos', pos: 1 }).view.splitPos).toBe(0.95);
    expect(run(initialState(), { type: 'set_split_pos', pos: -3 }).view.splitPos).toBe(0.05);
    const s = run(initialState(), { type: 'toggle_compare' }, { type: 'toggle_split' });
    expect([s.compare, s.splitOn]).toEqual([true, true]);
  });

  it('wraps angles into (-180, 180]', () => {
    expect([wrapAngle(180), wrapAngle(-180), wrapAngle(181), wrapAngle(-540), wrapAngle(0)]).toEqual([180, 180, -179, 180, 0]);
  });
});
