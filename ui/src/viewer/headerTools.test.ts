import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import type { AppState } from '../store';
import { layerFlipWhy, linkNote, steppedRadius } from './HeaderTools';
import { menuKeyTarget } from './Navigator';

const linked = (group: string | null, members: number, pinned = false): AppState => {
  const s = initialState();
  const ids = [s.activeImage, ...s.images.filter((i) => i.id !== s.activeImage).slice(0, members).map((i) => i.id)];
  return { ...s, images: s.images.map((i) => (ids.includes(i.id) ? { ...i, linkGroup: group } : i)), linkPinned: pinned ? [s.activeImage] : [] };
};

describe('viewer header notes', () => {
  it('the link note counts the other photographs of the link and dims while pinned out', () => {
    expect(linkNote(linked('g1', 2))).toEqual({ others: 2, pinned: false });
    expect(linkNote(linked('g1', 3, true))).toEqual({ others: 3, pinned: true });
    expect(linkNote(linked(null, 2))).toBeNull();
    expect(linkNote(linked('g1', 0))).toBeNull();
  });

  it('the brush stepper moves the radius by 0.01 within the brush range', () => {
    expect(steppedRadius(0.05, 1)).toBe(0.06);
    expect(steppedRadius(0.05, -1)).toBe(0.04);
    expect(steppedRadius(0.012, -1)).toBe(0.005);
    expect(steppedRadius(0.295, 1)).toBe(0.3);
  });

  it('the flips are not offered without a selected Finish layer', () => {
    expect(layerFlipWhy(initialState(), 'h')).toBeUndefined();
  });
});

describe("the navigator's corner menu keys", () => {
  it.each([
    ['ArrowDown', 3, 0],
    ['ArrowUp', 0, 3],
    ['Home', 2, 0],
    ['End', 1, 3],
    ['x', 1, null],
  ] as const)('%s from item %i goes to %s', (key, at, want) => expect(menuKeyTarget(key, at, 4)).toBe(want));
});
