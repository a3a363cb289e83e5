// Smart clicks in source coordinates through the frame's geometry.
import { beforeAll, describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { installStoreSeams } from '../store/seams';
import type { Action, AppState } from '../store/state';
import { toFrame, toSource } from './smartPoints';
import { withCropNode } from '../store/branches/geometry';

beforeAll(() => installStoreSeams());
const run = (s: AppState, ...a: Action[]) => a.reduce(reduce, s);

describe('smart points', () => {
  it('without geometry a frame point is its source point', () => {
    const s = initialState();
    expect(toSource(s, { x: 0.3, y: 0.6 })).toEqual({ x: expect.closeTo(0.3, 9), y: expect.closeTo(0.6, 9) });
  });

  it('cropping after clicking keeps the click marker on the same spot of the picture', () => {
    const s = withCropNode(initialState());
    const crop = s.nodes.find((n) => n.type === 'tervix.crop_rotate')!;
    const clicked = toSource(s, { x: 0.6, y: 0.5 })!;
    const cropped = run(s, { type: 'set_params', id: crop.id, values: { crop_x: 0.5, crop_y: 0, crop_w: 0.5, crop_h: 1 } });
    const marker = toFrame(cropped, clicked);
    expect(marker.x).toBeCloseTo(0.2, 6);
    expect(marker.y).toBeCloseTo(0.5, 6);
    expect(toSource(cropped, marker)).toEqual({ x: expect.closeTo(0.6, 6), y: expect.closeTo(0.5, 6) });
  });

  it('a point outside the source is refused', () => {
    expect(toSource(initialState(), { x: 1.2, y: 0.5 })).toBeNull();
  });
});
