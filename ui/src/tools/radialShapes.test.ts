import { describe, expect, it } from 'vitest';
import { radialOutlines } from './radialShapes';
import { outlineDistance } from './shapeWarp';

// The outlines are checked against the shapes' signed distance, the field the mask renders from.
const KINDS = ['ellipse', 'rectangle', 'triangle', 'trapeze', 'cross', 'semicircle', 'crescent'];

describe('radial shape outlines', () => {
  it.each(KINDS.flatMap((k) => [0, 0.5, 1].map((a) => [k, a] as const)))('%s at amount %s: the outline lies on the shape edge', (kind, amount) => {
    const { outline } = radialOutlines(kind, amount, 0);
    expect(outline.length).toBeGreaterThanOrEqual(3);
    for (const [x, y] of outline) expect(Math.abs(outlineDistance(kind, x, y, amount))).toBeLessThan(1e-9);
  });

  it.each([
    ['ellipse', 0.3],
    ['rectangle', 0.3],
    ['triangle', 0.3],
    ['trapeze', 0.2],
    ['crescent', 0.1],
  ] as const)('the %s feather outline is the shape moved in by the feather', (kind, feather) => {
    const { feather: inner } = radialOutlines(kind, 0.5, feather);
    expect(inner).not.toBeNull();
    for (const [x, y] of inner!) expect(outlineDistance(kind, x, y, 0.5)).toBeCloseTo(-feather, 9);
  });

  it('the cross arms thin by the feather and the semicircle shrinks its radius', () => {
    const cross = radialOutlines('cross', 0, 0.05).feather!;
    // Arms of half-thickness 0.1 become 0.05.
    expect(Math.max(...cross.filter(([, y]) => y < -0.9).map(([x]) => x))).toBeCloseTo(0.05, 9);
    for (const [x, y] of cross) expect(outlineDistance('cross', x, y, 0)).toBeLessThanOrEqual(-0.05 + 1e-9);
    const half = radialOutlines('semicircle', 0.5, 0.25).feather!;
    expect(Math.max(...half.map(([x, y]) => Math.hypot(x, y)))).toBeCloseTo(0.75, 9);
  });

  it.each([
    ['rectangle', 1],
    ['triangle', 0.7],
    ['cross', 0.2],
    ['ellipse', 1],
  ] as const)('a %s feather of %s collapses the inner outline, which is not drawn', (kind, feather) => {
    expect(radialOutlines(kind, 0, feather).feather).toBeNull();
  });

  it('an unknown shape is drawn as the ellipse of 64 segments', () => {
    expect(radialOutlines('star', 0.5, 0).outline).toHaveLength(64);
  });
});
