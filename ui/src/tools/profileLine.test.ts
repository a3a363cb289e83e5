import { describe, expect, it } from 'vitest';
import { finishedLine, pointAlong } from './ProfileLine';

describe('the profile path', () => {
  it('finishing with two or more points writes the line, with fewer only puts the tool away', () => {
    expect(finishedLine([{ x: 0, y: 0 }, { x: 1, y: 1 }])).toEqual({ type: 'set_profile_line', line: { points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] } });
    expect(finishedLine([{ x: 0, y: 0 }])).toEqual({ type: 'toggle_profile_draw' });
  });
  it.each([
    [0, { x: 0, y: 0 }],
    [0.25, { x: 0.5, y: 0 }],
    [0.75, { x: 1, y: 0.5 }],
    [1, { x: 1, y: 1 }],
  ])('a share %f of the way along an L-shaped path', (t, p) => {
    const q = pointAlong([{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }], t)!;
    expect(q.x).toBeCloseTo(p.x);
    expect(q.y).toBeCloseTo(p.y);
  });
});
