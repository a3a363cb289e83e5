import { beforeAll, describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { installStoreSeams } from '../store/seams';
import type { Action, AppState } from '../store/state';
import { brushTargetOf, maskStroke, strokeErases, strokeReach } from './strokePaint';

beforeAll(() => installStoreSeams());
const run = (s: AppState, ...actions: Action[]) => actions.reduce(reduce, s);

describe('the mask brush stroke', () => {
  it.each([
    // erase everything, Alt, swap: erases
    [false, false, false, false],
    [false, true, false, true],
    [false, false, true, true],
    [false, true, true, false],
    [true, false, false, true],
    [true, true, true, true],
  ])('erase-all %s, Alt %s, swap %s: erases %s', (all, alt, swap, want) => {
    expect(strokeErases(all, alt, swap)).toBe(want);
  });

  it('writes the round tip without its texture, and a textured tip with it (the angle only when turned)', () => {
    const s = { ...initialState(), brushRadius: 0.05, brushHardness: 0.8, brushFlow: 1 };
    expect(maskStroke(s, [[0.1, 0.2]], false)).toEqual({ points: [[0.1, 0.2]], radius: 0.05, hardness: 0.8, flow: 1 });
    expect(maskStroke(s, [[0.1, 0.2]], true)).toMatchObject({ erase: true });
    expect(maskStroke(s, [[0.1, 0.2]], true, true)).not.toHaveProperty('blend');
    const textured = maskStroke({ ...s, brushTip: 'texture', brushTextureScale: 0.5, brushTextureDepth: 0.6, brushTextureAngle: 0 }, [[0, 0]], false);
    expect(textured).toMatchObject({ brush: 'texture', texture_scale: 0.5, texture_depth: 0.6 });
    expect(textured).not.toHaveProperty('texture_angle');
    expect(maskStroke({ ...s, brushTip: 'texture', brushTextureAngle: 30 }, [[0, 0]], false)).toMatchObject({ texture_angle: 30 });
  });

  it.each([
    [-2, -0.5],
    [-0.3, -0.3],
    [1.2, 1.2],
    [9, 1.5],
  ])('a pointer at %d lands at %d', (v, want) => {
    expect(strokeReach(v)).toBe(want);
  });
});

describe('where the brush paints', () => {
  it("paints into the active layer's brush mask, or the selected one; never into another kind of mask", () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'brush' });
    expect(s.tool).toBe('brush');
    const target = brushTargetOf(s);
    expect(target).toBe('layer_1_mask');
    const painted = reduce(s, { type: 'add_stroke', id: target!, stroke: maskStroke(s, [[0.2, 0.2], [0.4, 0.3]], false) });
    expect(painted.nodes.find((n) => n.id === 'layer_1_mask')!.strokes).toHaveLength(1);
    const radial = run(initialState(), { type: 'add_layer', maskType: 'radial' });
    expect(brushTargetOf(radial)).toBeNull();
  });
});
