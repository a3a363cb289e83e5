import { describe, expect, it } from 'vitest';
import { distortedQuad, dragKind, FOLD_NOTICE, INSIDE_OUT_NOTICE, knobOf, movedQuad, quadHint, quadProblem, reshaped, rotatedQuad, scaledQuad, topAngle, turnOf, type Grip, type Quad, type QuadMode } from './quad';

// A 200 x 100 quad on a 600 x 400 picture, corners top-left, top-right, bottom-right, bottom-left.
const box: Quad = [
  [100, 100],
  [300, 100],
  [300, 200],
  [100, 200],
];
const size = { w: 600, h: 400 };
const near = (q: Quad | null | undefined) => q?.map((p) => p.map((v) => Math.round(v * 1e6) / 1e6));
const none = { ctrl: false, alt: false, shift: false };

describe('moving the quad', () => {
  it.each([
    // travel, snap, expected left x, guide
    [[20, 0], true, 120, null],
    [[3, 0], true, 100, 300],
    [[-96, 0], true, 0, 0],
    [[-95, 0], false, 5, null],
    [[296, 0], true, 400, 600],
    [[102, 0], true, 200, 300],
  ] as const)('a move by %j (snap %s) puts the left edge at %d', (travel, snap, left, guide) => {
    const r = movedQuad(box, travel[0], travel[1], size, snap);
    expect(r.quad[0][0]).toBeCloseTo(left, 9);
    expect(r.guideX).toBe(guide);
  });

  it('snaps the centre vertically and keeps the shape', () => {
    const r = movedQuad(box, 0, 47, size, true);
    expect(r.guideY).toBe(200);
    expect(near(r.quad)).toEqual(near(box.map((p) => [p[0], p[1] + 50]) as unknown as Quad));
  });
});

describe('turning the quad', () => {
  it('turns about its centre, and with Shift lands the top edge on 15 degrees', () => {
    expect(topAngle(rotatedQuad(box, 20, false))).toBeCloseTo(20, 9);
    expect(topAngle(rotatedQuad(box, 20, true))).toBeCloseTo(15, 9);
    const tilted = rotatedQuad(box, 7, false);
    expect(topAngle(rotatedQuad(tilted, 10, true))).toBeCloseTo(15, 9);
  });

  it('puts the knob beyond the top edge', () => {
    expect(knobOf(box)).toEqual([200, 100 - 50 * 0.28]);
  });
});

describe('sizing the quad', () => {
  const corner = (i: number): Grip => ({ kind: 'corner', i });
  it('a corner scales from the opposite corner, which stays', () => {
    const q = scaledQuad(box, corner(2), [400, 250], false, false)!;
    expect(near(q)).toEqual([
      [100, 100],
      [400, 100],
      [400, 250],
      [100, 250],
    ]);
  });

  it('with proportions kept both sides grow by the same factor', () => {
    const q = scaledQuad(box, corner(2), [500, 200], true, false)!;
    const w = q[1][0] - q[0][0];
    const h = q[3][1] - q[0][1];
    expect(w / h).toBeCloseTo(2, 9);
    expect(q[0]).toEqual([100, 100]);
  });

  it('from the centre both sides move', () => {
    const q = scaledQuad(box, { kind: 'edge', i: 1 }, [350, 150], false, true)!;
    expect(near(q)).toEqual([
      [50, 100],
      [350, 100],
      [350, 200],
      [50, 200],
    ]);
  });

  it('a turned quad scales along its own axes', () => {
    const turned = rotatedQuad(box, 30, false);
    const q = scaledQuad(turned, { kind: 'edge', i: 1 }, [turned[1][0] + 1000, turned[1][1]], false, false)!;
    expect(topAngle(q)).toBeCloseTo(30, 9);
    expect(Math.hypot(q[3][0] - q[0][0], q[3][1] - q[0][1])).toBeCloseTo(100, 6);
  });

  it('a corner dragged past the opposite one is refused quietly, the last shape kept', () => {
    expect(scaledQuad(box, corner(2), [50, 250], false, false)).toBeNull();
    expect(reshaped(box, 'scale', corner(2), [50, 250], [-250, 50], false, false)).toEqual({ refused: null });
  });
});

describe('reshaping refusals', () => {
  it('a corner warp that crosses two edges is refused with the fold notice', () => {
    // The top-left corner dragged right across the quad and below its bottom edge.
    expect(reshaped(box, 'distort', { kind: 'corner', i: 0 }, [0, 0], [250, 150], false, false)).toEqual({ refused: FOLD_NOTICE });
  });

  it('a corner warp that stays convex is taken', () => {
    const r = reshaped(box, 'distort', { kind: 'corner', i: 0 }, [0, 0], [-40, -30], false, false);
    expect('quad' in r && r.quad[0]).toEqual([60, 70]);
  });

  it('three corners in a line are refused without a notice', () => {
    const flat = distortedQuad(box, 1, [0, 100]);
    expect(quadProblem(flat, turnOf(box))).toBe('collinear');
    expect(reshaped(box, 'distort', { kind: 'corner', i: 1 }, [0, 0], [0, 100], false, false)).toEqual({ refused: null });
  });

  it('a mirrored shape reads as inside out', () => {
    const mirrored: Quad = [box[1], box[0], box[3], box[2]];
    expect(quadProblem(mirrored, turnOf(box))).toBe('inside-out');
    expect(INSIDE_OUT_NOTICE).toMatch(/Flip Horizontal or Flip Vertical/);
  });

  it('a skewed edge slides along itself and a pinch moves the partner the other way', () => {
    const skew = reshaped(box, 'skew', { kind: 'edge', i: 0 }, [0, 0], [30, 40], false, false);
    expect('quad' in skew && near(skew.quad)).toEqual([
      [130, 100],
      [330, 100],
      [300, 200],
      [100, 200],
    ]);
    const pinch = reshaped(box, 'perspective', { kind: 'corner', i: 0 }, [0, 0], [20, 5], false, false);
    expect('quad' in pinch && near(pinch.quad)).toEqual([
      [120, 100],
      [280, 100],
      [300, 200],
      [100, 200],
    ]);
  });
});

describe('what a drag does', () => {
  it.each([
    ['transform', 'corner', none, 'scale'],
    ['transform', 'corner', { ctrl: true, alt: false, shift: false }, 'distort'],
    ['transform', 'edge', { ctrl: true, alt: false, shift: true }, 'skew'],
    ['transform', 'corner', { ctrl: true, alt: true, shift: true }, 'perspective'],
    ['skew', 'corner', none, 'skew'],
    ['skew', 'corner', { ctrl: false, alt: true, shift: true }, 'perspective'],
    ['perspective', 'corner', none, 'perspective'],
    ['perspective', 'edge', none, 'skew'],
    ['perspective', 'corner', { ctrl: true, alt: false, shift: false }, 'distort'],
    ['warp', 'corner', none, 'distort'],
    ['warp', 'edge', none, 'none'],
  ] as const)('%s mode, a %s with %j: %s', (mode, kind, mods, want) => {
    expect(dragKind(mode as QuadMode, { kind, i: 0 }, mods)).toBe(want);
  });

  it('hints each mode with the platform keys', () => {
    const keys = { ctrl: 'CTRL', alt: 'ALT', shift: 'SHIFT' };
    expect(quadHint('transform', keys)).toBe(
      'Transform · drag a corner or edge to size · CTRL distorts a corner · CTRL+SHIFT skews · CTRL+ALT+SHIFT pinches in perspective · SHIFT keeps proportions · ALT from the center · Enter applies · Esc cancels',
    );
    expect(quadHint('perspective', keys)).toBe('Perspective · drag a corner to pinch it and its partner together · an edge slides along itself · CTRL distorts a corner · ALT from the center · Enter applies · Esc cancels');
  });
});
