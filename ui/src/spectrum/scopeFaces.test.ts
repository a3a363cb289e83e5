import { describe, expect, it } from 'vitest';
import { channelLabel, histLevelAt, histogramHoverText, histogramOf, inkReversed, PLANCKIAN_LOCUS, maskRedPlane, planckianXy, selectedPixels, SPECTRAL_LOCUS } from './scopeMath';
import { selectionReadable } from './ScopeStrip';
import { followAddresses, histogramStepOf, scopeHistogram, scopeNeedsPixels } from './ScopePanel';

describe('the chromaticity loci', () => {
  it('the spectral locus runs its 31 points from the violet end round to the red end', () => {
    expect(SPECTRAL_LOCUS).toHaveLength(31);
    expect(SPECTRAL_LOCUS[0]).toEqual([0.1733, 0.0048]);
    expect(SPECTRAL_LOCUS[30]).toEqual([0.7344, 0.2656]);
    // Every point lies in the plot (x to 0.75, y to 0.85) and on the pure colours' side: x + y <= 1.
    for (const [x, y] of SPECTRAL_LOCUS) {
      expect(x).toBeGreaterThanOrEqual(0);
      expect(x).toBeLessThanOrEqual(0.75);
      expect(y).toBeLessThanOrEqual(0.85);
      expect(x + y).toBeLessThanOrEqual(1.0001);
    }
  });

  it.each([
    ['tungsten light (illuminant A)', 2856, [0.4476, 0.4074]],
    ['about daylight', 6500, [0.3135, 0.3237]],
    ['the warm end', 1667, [0.5646, 0.4029]],
    ['the branch edge at 4000 K meets from both sides', 4000, [0.3805, 0.3768]],
  ] as const)('the Planckian locus at %s (%s K)', (_, t, [x, y]) => {
    const [px, py] = planckianXy(t);
    expect(px).toBeCloseTo(x, 2);
    expect(py).toBeCloseTo(y, 2);
  });

  it('the drawn locus steps 166 K from 1667 K and ends on 12000 K, cooling toward blue', () => {
    expect(PLANCKIAN_LOCUS).toHaveLength(64);
    expect(PLANCKIAN_LOCUS[0]).toEqual(planckianXy(1667));
    expect(PLANCKIAN_LOCUS[1]).toEqual(planckianXy(1833));
    expect(PLANCKIAN_LOCUS[63]).toEqual(planckianXy(12000));
    for (let i = 1; i < PLANCKIAN_LOCUS.length; i += 1) expect(PLANCKIAN_LOCUS[i][0]).toBeLessThan(PLANCKIAN_LOCUS[i - 1][0]);
    expect(planckianXy(100)).toEqual(planckianXy(1667));
  });
});

describe("the histogram's ink face", () => {
  // A frame of four pixels: black, white, pure red, and mid grey.
  const hist = histogramOf(Uint8ClampedArray.from([0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 128, 128, 128, 255]), 1);

  it.each([
    ['rgb', false, 'RGB'],
    ['rgb', true, 'CMY'],
    ['r', true, 'C'],
    ['g', true, 'M'],
    ['b', true, 'Y'],
    ['luma', true, 'LUM'],
    ['b', false, 'B'],
  ] as const)('the %s chip on the %s face reads %s', (c, ink, want) => {
    expect(channelLabel(c, ink)).toBe(want);
  });

  it('reverses the axis for the inks but never for luma', () => {
    expect(inkReversed('rgb', true)).toBe(true);
    expect(inkReversed('luma', true)).toBe(false);
    expect(inkReversed('rgb', false)).toBe(false);
    expect(histLevelAt(0, 'rgb', true)).toBe(255);
    expect(histLevelAt(1, 'rgb', true)).toBe(0);
    expect(histLevelAt(0, 'luma', true)).toBe(0);
    expect(histLevelAt(1.5, 'r', false)).toBe(255);
  });

  it.each([
    ['light, all channels, at the left', 0, 'rgb', false, 'level 0 · R 25.00% · G 50.00% · B 50.00%'],
    ['ink, all inks, at the left: no ink', histLevelAt(0, 'rgb', true), 'rgb', true, 'ink 0% · C 50.00% · M 25.00% · Y 25.00%'],
    ['ink, cyan alone, full ink', histLevelAt(1, 'r', true), 'r', true, 'ink 100% · C 25.00% (1 px)'],
    ['ink, luma keeps its levels', 128, 'luma', true, 'level 128 · LUM 25.00% (1 px)'],
  ] as const)('the read-out on the %s', (_, level, c, ink, want) => {
    expect(histogramHoverText(hist, level, c, ink)).toBe(want);
  });
});

describe('scopes of the selection only', () => {
  // A 4 x 2 frame, all opaque; the field is 2 x 2 with only its right column selected.
  const frame = Uint8ClampedArray.from(Array.from({ length: 8 }, (_, i) => [i * 30, i * 30, i * 30, 255]).flat());
  const field = [0, 1, 0, 0.5];

  it('makes the pixels outside the selection transparent, and leaves the frame itself alone', () => {
    const out = selectedPixels(frame, 4, 2, field, 2);
    expect(Array.from({ length: 8 }, (_, i) => out[i * 4 + 3])).toEqual([0, 0, 255, 255, 0, 0, 255, 255]);
    expect(Array.from({ length: 8 }, (_, i) => frame[i * 4 + 3]).every((a) => a === 255)).toBe(true);
    // The histogram then counts only the selected pixels; the read-out's shares are of the whole frame.
    const h = histogramOf(out, 1);
    expect(h.n).toBe(4);
    expect(histogramHoverText(h, 60, 'luma', false)).toBe('level 60 · LUM 12.50% (1 px)');
  });

  it('a one-pixel-wide selection counts only those pixels', () => {
    const wide = new Float32Array(224 * 224);
    for (let y = 0; y < 224; y += 1) wide[y * 224 + 111] = 1;
    const px = Uint8ClampedArray.from(Array.from({ length: 224 * 4 }, () => [9, 9, 9, 255]).flat());
    expect(histogramOf(selectedPixels(px, 224, 4, wide, 224), 1).n).toBe(4);
  });

  it.each([
    ['a field too short for its size', [1, 1], 2],
    ['no size', [1], 0],
  ])('%s reads the whole frame', (_, f, size) => {
    expect(histogramOf(selectedPixels(frame, 4, 2, f, size), 1).n).toBe(8);
  });
});

describe("a rendered mask's plane", () => {
  it('reads the red byte over 255, so 128 and above is inside and 127 is not', () => {
    const plane = maskRedPlane(Uint8ClampedArray.from([128, 0, 0, 255, 127, 255, 255, 255, 255, 0, 0, 0]), 3, 1);
    expect(Array.from(plane, (v) => v >= 0.5)).toEqual([true, false, true]);
    // A 3 x 1 plane over a 6 x 2 frame: each mask pixel covers two columns of both rows.
    const frame = new Uint8ClampedArray(6 * 2 * 4).fill(200);
    const out = selectedPixels(frame, 6, 2, plane, 3, 1);
    expect(Array.from({ length: 12 }, (_, i) => out[i * 4 + 3] > 0)).toEqual([true, true, false, false, true, true, true, true, false, false, true, true]);
  });
});

describe('whether the selection can be read', () => {
  it.each([
    ['no selection node', undefined, false],
    ['no regions', { id: 'sel_doc', type: 'tervix.selection_mask' }, false],
    ['only switched-off regions', { id: 'sel_doc', type: 'tervix.selection_mask', regions: [{ kind: 'marquee', off: true }] }, false],
    ['a live region', { id: 'sel_doc', type: 'tervix.selection_mask', regions: [{ kind: 'marquee' }] }, true],
    ['a baked matte', { id: 'sel_doc', type: 'tervix.selection_mask', regions: [], textParams: { matte_id: 'm1' } }, true],
  ])('%s: %s', (_, node, want) => {
    expect(selectionReadable(node as never)).toBe(want);
  });
});

describe("the scope's histogram", () => {
  // Two pixels, black and white; the selection keeps the black one only.
  const data = new Uint8ClampedArray([0, 0, 0, 255, 255, 255, 255, 255]);
  const worker = histogramOf(data, 1);
  const read = { data, width: 2, height: 1, histogram: { step: 1, counts: worker } };
  const alone = { data: new Uint8ClampedArray(0), width: 2, height: 1, histogram: { step: 1, counts: worker } };
  const selected = { ...read, data: new Uint8ClampedArray([0, 0, 0, 255, 0, 0, 0, 0]) };
  it.each([
    ['the count read with the frame, at the step wanted', read, null, 1, 'read', [1, 1]],
    ['the count read alone, without the pixels', alone, null, 1, 'read', [1, 1]],
    ['a count of its own at another step', read, null, 4, 'counted', [1, 0]],
    ['a count of its own over the selected pixels', read, selected, 1, 'counted', [1, 0]],
    ['a count of its own when none was read', { data, width: 2, height: 1 }, null, 1, 'counted', [1, 1]],
  ] as const)('takes %s', (_, frame, sel, step, whose, [black, white]) => {
    const h = scopeHistogram(frame, sel, step)!;
    expect(h === worker).toBe(whose === 'read');
    expect([h.l[0], h.l[255]]).toEqual([black, white]);
  });

  it('is none without a read, or with a read of another step and no pixels to count', () => {
    expect(scopeHistogram(null, null, 1)).toBeNull();
    expect(scopeHistogram(alone, null, 4)).toBeNull();
  });

  it.each([
    ['histogram', false, 1, false],
    ['histogram', true, 1, true],
    ['parade', false, 4, true],
    ['profile', false, 4, true],
  ] as const)('the %s kind (selection only %s) counts every %s-th pixel; pixels wanted: %s', (kind, selecting, step, pixels) => {
    expect(histogramStepOf(kind)).toBe(step);
    expect(scopeNeedsPixels(kind, selecting)).toBe(pixels);
  });
});

describe("the scope's reader follows the frame itself", () => {
  /** A feed of frame addresses whose listeners the test tells. */
  const feedOf = (first: string | null) => {
    let url = first;
    const listeners = new Set<() => void>();
    return {
      get: () => url,
      subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
      show(next: string | null) {
        url = next;
        for (const l of [...listeners]) l();
      },
      listeners,
    };
  };

  it('hands on the frame shown now, then each new address once, never the lack of a frame', () => {
    const feed = feedOf('blob:a');
    const pushed: string[] = [];
    const stop = followAddresses(feed, (u) => pushed.push(u));
    for (const next of ['blob:a', 'blob:b', null, 'blob:b', 'blob:c', 'blob:c']) feed.show(next);
    expect(pushed).toEqual(['blob:a', 'blob:b', 'blob:c']);
    stop();
    expect(feed.listeners.size).toBe(0);
    feed.show('blob:d');
    expect(pushed).toEqual(['blob:a', 'blob:b', 'blob:c']);
  });

  it('starts with nothing while no frame is shown, and reads the same frame again when followed anew', () => {
    const feed = feedOf(null);
    const pushed: string[] = [];
    followAddresses(feed, (u) => pushed.push(u))();
    expect(pushed).toEqual([]);
    feed.show('blob:a');
    // A new preview counter follows anew: the frame on screen is read again.
    const stop = followAddresses(feed, (u) => pushed.push(u));
    const again = followAddresses(feed, (u) => pushed.push(`again ${u}`));
    expect(pushed).toEqual(['blob:a', 'again blob:a']);
    stop();
    again();
  });
});
