import { describe, expect, it } from 'vitest';
import { CARD_GAP, HOLE_MARGIN, OFF_SCREEN, tourLayout, veilPath } from './tourLayout';

const view = { w: 1440, h: 900 };
const card = { w: 300, h: 160 };

describe('tour overlay layout', () => {
  it('a step whose target is hidden shows the off-screen note, no hole, and the card at a third of the height', () => {
    const got = tourLayout({ targets: [{ x: 0, y: 0, w: 0, h: 0 }], palette: null, view, card });
    expect(got.holes).toEqual([]);
    expect(got.note).toBe(OFF_SCREEN);
    expect(got.card).toEqual({ x: 570, y: 300 });
  });

  it('cuts a hole with its margin around the target and puts the card beside it, covering no hole', () => {
    const target = { x: 100, y: 200, w: 80, h: 30 };
    const got = tourLayout({ targets: [target], palette: null, view, card });
    expect(got.holes).toEqual([{ x: 100 - HOLE_MARGIN, y: 200 - HOLE_MARGIN, w: 80 + 2 * HOLE_MARGIN, h: 30 + 2 * HOLE_MARGIN }]);
    expect(got.note).toBeNull();
    expect(got.card).toEqual({ x: 100 + 80 + HOLE_MARGIN + CARD_GAP, y: 200 - HOLE_MARGIN });
  });

  it('a target at the right edge sends the card to its left; the palette is kept clear too', () => {
    const right = tourLayout({ targets: [{ x: 1300, y: 100, w: 120, h: 40 }], palette: null, view, card });
    expect(right.card.x + card.w).toBeLessThanOrEqual(1300 - HOLE_MARGIN);
    const palette = { x: 300, y: 150, w: 500, h: 500 };
    const both = tourLayout({ targets: [{ x: 100, y: 200, w: 80, h: 30 }], palette, view, card });
    const box = { ...both.card, ...card };
    const clear = (r: { x: number; y: number; w: number; h: number }) => box.x >= r.x + r.w || box.x + box.w <= r.x || box.y >= r.y + r.h || box.y + box.h <= r.y;
    expect(clear(palette)).toBe(true);
    for (const h of both.holes) expect(clear(h)).toBe(true);
  });

  it('with no room anywhere the card covers the least of the targets', () => {
    const huge = { x: 0, y: 0, w: 1440, h: 700 };
    const got = tourLayout({ targets: [huge], palette: null, view, card });
    expect(got.card.y + card.h).toBeLessThanOrEqual(900);
    expect(got.card.y).toBeGreaterThanOrEqual(700 - 160);
  });

  it('the veil is the view with one sub-path per hole', () => {
    const path = veilPath({ w: 10, h: 10 }, [{ x: 1, y: 1, w: 8, h: 8 }]);
    expect(path.startsWith('M0,0H10V10H0Z')).toBe(true);
    expect(path.match(/Z/g)?.length).toBe(2);
  });
});
