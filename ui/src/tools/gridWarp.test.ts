import { describe, expect, it } from 'vitest';
import { identityMesh } from '../store/branches/warps';
import { initialState } from '../store/initial';
import { heatFill, nearestVertex, nudgedMesh, nudgeOffset, toolMesh, vertexAt } from './GridWarpOverlay';

describe('grid warp handles', () => {
  it('the nearest vertex within reach is taken, none beyond it', () => {
    const m = identityMesh(4, 3);
    expect(nearestVertex(m, 0.51, 0.34, 0.02, 0.02)).toBe(7);
    expect(nearestVertex(m, 0.6, 0.34, 0.02, 0.02)).toBeNull();
    m.d[7] = [0.1, 0];
    expect(vertexAt(m, 7)).toEqual([0.6, 1 / 3]);
    expect(nearestVertex(m, 0.6, 0.34, 0.02, 0.02)).toBe(7);
  });

  it('a photograph without a grid warp gets the density of its frame', () => {
    const s = initialState();
    const portrait = { ...s, sourceSizes: { [s.activeImage]: { w: 400, h: 600 } } };
    expect([toolMesh(portrait).cols, toolMesh(portrait).rows]).toEqual([3, 4]);
  });
});

describe('arrow nudges', () => {
  // A 400 x 300 frame shown at half size: a screen pixel is 1/200 across and 1/150 down.
  it.each([
    ['ArrowRight', false, 0, [1 / 200, 0]],
    ['ArrowLeft', true, 0, [-10 / 200, 0]],
    ['ArrowUp', false, 0, [0, -1 / 150]],
    ['ArrowDown', true, 0, [0, 10 / 150]],
    // A view turned a quarter clockwise: right on screen is up in the picture.
    ['ArrowRight', false, 90, [0, -1 / 150]],
    ['ArrowUp', false, 90, [-1 / 200, 0]],
    // Turned 30°: the nearer mesh axis takes the whole pixel.
    ['ArrowRight', false, 30, [1 / 200, 0]],
    ['ArrowDown', false, 60, [1 / 200, 0]],
  ] as const)('%s with Shift %s at %d°', (key, shift, rotation, want) => {
    const got = nudgeOffset(key, shift, rotation, 400, 300, 0.5)!;
    expect(got[0]).toBeCloseTo(want[0], 12);
    expect(got[1]).toBeCloseTo(want[1], 12);
  });

  it('other keys do not nudge', () => {
    expect(nudgeOffset('a', false, 0, 400, 300, 1)).toBeNull();
    expect(nudgeOffset('Enter', true, 0, 400, 300, 1)).toBeNull();
  });

  it('a nudge moves the picks alone, whatever the influence', () => {
    const m = identityMesh(4, 3);
    const next = nudgedMesh(m, [7, 8], 0.01, 0);
    expect(next.d.flatMap((d, k) => (d[0] !== 0 || d[1] !== 0 ? [k] : []))).toEqual([7, 8]);
    expect(next.d[7]).toEqual([0.01, 0]);
  });
});

describe('grid warp heat map', () => {
  it.each<[string, boolean, number, string | null]>([
    ['off', true, 1, null],
    ['off', false, 0.3, null],
    ['luma', true, 0, 'rgb(255, 255, 255)'],
    ['luma', false, 0, 'rgb(40, 40, 40)'],
    ['luma', false, 0.5, 'rgb(148, 148, 148)'],
    ['chroma', true, 0, 'rgb(240, 60, 40)'],
    ['chroma', false, 0, 'rgb(40, 60, 220)'],
  ])('%s, picked %s, weight %d colours the handle %s', (heat, picked, w, want) => expect(heatFill(heat, picked, w)).toBe(want));
});
