import { afterEach, describe, expect, it, vi } from 'vitest';
import { anchorAt, anchorKey, chromaticity, evLines, clipHint, clipping, clipText, harmonyHues, harmonySpokes, histogramOf, lineProfile, profileSampleCount, SCOPE_FRAME_MS, scopeFrames, scopeHover, vectorPoints, waveCells } from './scopeMath';

const frame = (pixels: number[][]) => Uint8ClampedArray.from(pixels.flatMap((p) => (p.length === 4 ? p : [...p, 255])));

describe('clipping read-out', () => {
  it('a pure black frame reads ▼100.0% with the crushed-shadow hint', () => {
    const c = clipping(histogramOf(frame([[0, 0, 0], [0, 0, 0]])));
    expect(`▼${clipText(c.black)}`).toBe('▼100.0%');
    expect(`▲${clipText(c.white)}`).toBe('▲0%');
    expect(clipHint(c.black, c.white)).toBe('100.00% of the frame is crushed to pure black, with no shadow detail left to recover. Lift Blacks or Shadows.');
  });

  it.each([
    [0, 0, 'Clipping: none at all. Every tone still holds detail at both ends of the scale.'],
    [0.0005, 0.001, 'Clipping: 0.05% at black, 0.10% at white. Too little to chase: deep shadow and speculars land there.'],
    [0.5, 0.5, '50.00% crushed to pure black and 50.00% blown to pure white: detail is gone at both ends. Lift Blacks, pull Whites.'],
    [0.01, 0, '1.00% is crushed to pure black. Fine if that is a true shadow; lift Blacks if it should hold detail.'],
    [0.003, 0, '0.30% sits at pure black. That is a normal amount: deep shadow, and nothing worth recovering.'],
    [0, 0.03, '3.00% of the frame is blown to pure white, with no highlight detail left to recover. Pull Whites or Highlights.'],
    [0, 0.002, '0.20% sits at pure white. That is a normal amount: speculars and light sources, which belong there.'],
  ])('black %f, white %f', (b, w, text) => expect(clipHint(b, w)).toBe(text));

  it.each([
    [0, '0%'],
    [0.0042, '0.42%'],
    [0.5, '50.0%'],
  ])('share %f reads %s', (v, t) => expect(clipText(v)).toBe(t));

  it('skips transparent pixels and counts the most clipped channel', () => {
    const h = histogramOf(frame([[255, 10, 10], [0, 0, 0, 0], [30, 30, 30]]));
    expect(h.n).toBe(2);
    expect(clipping(h)).toEqual({ black: 0, white: 0.5 });
  });
});

describe('waveform, vector, chromaticity and profile', () => {
  it('counts each pixel once in its column and level', () => {
    // Two columns: black on the left, white on the right, two rows.
    const { cells, peak } = waveCells(frame([[0, 0, 0], [255, 255, 255], [0, 0, 0], [255, 255, 255]]), 2, 2, 'l');
    expect(cells[0 * 256 + 0]).toBe(2);
    expect(cells[1 * 256 + 255]).toBe(2);
    expect(peak).toBe(2);
    expect(cells.reduce((a, b) => a + b, 0)).toBe(4);
  });

  it('puts grey at the centre and red up, at most 60,000 points', () => {
    const p = vectorPoints(frame([[128, 128, 128], [255, 0, 0]]));
    expect(Math.abs(p[0]) + Math.abs(p[1])).toBe(0);
    expect(p[3]).toBeLessThan(-0.8);
    const many = new Uint8ClampedArray(200000 * 4).fill(255);
    expect(vectorPoints(many).length / 2).toBeLessThanOrEqual(60000);
    expect(vectorPoints(many).length / 2).toBeGreaterThan(30000);
  });

  it('places white at D65 and refuses black', () => {
    const xy = chromaticity(255, 255, 255)!;
    expect(xy[0]).toBeCloseTo(0.3127, 3);
    expect(xy[1]).toBeCloseTo(0.329, 3);
    expect(chromaticity(0, 0, 0)).toBeNull();
  });

  it.each([
    [300, 400],
    [399, 400],
    [1000, 1001],
    [9000, 4000],
  ])('a path of %i frame pixels is sampled %i times', (len, n) => expect(profileSampleCount(len)).toBe(n));
});

describe('line profile', () => {
  // A 4 x 2 frame: black, grey, grey, white across; the bottom row the same.
  const row = [[0, 0, 0], [128, 128, 128], [128, 128, 128], [255, 255, 255]];
  const data = frame([...row, ...row]);
  it('samples a 300-pixel path 400 times, evenly along it', () => {
    const p = lineProfile(data, 4, 2, [{ x: 0, y: 0.25 }, { x: 0.75, y: 0.25 }], 0, 300);
    expect(p).toHaveLength(400);
    expect(p[0]!.l).toBeCloseTo(0);
    expect(p[399]!.l).toBeCloseTo(1);
  });
  it('leaves gaps off the frame and under transparent pixels', () => {
    const clear = frame([...row.map((c) => [...c, 0]), ...row.map((c) => [...c, 0])]);
    expect(lineProfile(clear, 4, 2, [{ x: 0, y: 0 }, { x: 0.5, y: 0 }], 0).every((s) => s === null)).toBe(true);
    expect(lineProfile(data, 4, 2, [{ x: 2, y: 2 }, { x: 3, y: 3 }], 0)[0]).toBeNull();
  });
  it('averages the taps across the path', () => {
    const p = lineProfile(data, 4, 2, [{ x: 0.25, y: 0 }, { x: 0.25, y: 0.5 }], 1.5);
    expect(p[0]!.r).toBeGreaterThan(0.2);
  });
});

describe('harmony', () => {
  it('ignores a press at the centre and measures clockwise from the right', () => {
    expect(anchorAt(1, 1, 100)).toBeNull();
    expect(anchorAt(40, 0, 100)).toBe(0);
    expect(anchorAt(0, 40, 100)).toBe(90);
    expect(anchorAt(-40, 0, 100)).toBe(180);
  });
  it.each([
    ['ArrowRight', false, 359, 0],
    ['ArrowUp', true, 5, 15],
    ['ArrowLeft', false, 0, 359],
    ['ArrowDown', true, 3, 353],
    ['Home', false, 200, 0],
    ['End', false, 3, 359],
    ['a', false, 3, null],
  ])('%s (Shift %s) from %i gives %s', (key, shift, from, want) => expect(anchorKey(key, shift, from)).toBe(want));
  it('spreads the spokes of a family from the anchor', () => {
    expect(harmonySpokes('analogous', 10)).toEqual([340, 10, 40]);
    expect(harmonySpokes('off', 10)).toEqual([]);
  });
  it('bins hues by their spread and leaves greys out', () => {
    const bins = harmonyHues(frame([[255, 0, 0], [128, 128, 130], [0, 0, 255]]));
    expect(bins[0]).toBe(1);
    expect(bins[48]).toBe(1);
    expect(bins.filter((v) => v > 0)).toHaveLength(2);
  });
});

describe('scope read-outs under the pointer', () => {
  it.each([
    ['waveform', 0.5, 0, 512, 2, 'Luma · x 256 of 512 · level 255'],
    ['parade', 0.5, 1, 300, 2, 'Green · x 150 of 300 · level 0'],
    ['vector', 0.75, 0.5, 512, 2, 'hue 0° · saturation 100%'],
    ['vector', 0.5, 0.25, 512, 1, 'hue 90° · saturation 50%'],
    ['chroma', 0.5, 0.5, 512, 1, 'x 0.375 · y 0.425'],
  ])('%s at (%f, %f)', (kind, fx, fy, w, aspect, text) => expect(scopeHover(kind, fx, fy, w, aspect)).toBe(text));
});

describe('exposure lines', () => {
  it('draws +2 down to -4 stops at their display heights, 0 EV at middle grey', () => {
    const lines = evLines(0);
    expect(lines.map((l) => l.label)).toEqual(['+2', '+1', '0 EV', '-1', '-2', '-3', '-4']);
    expect(lines.find((l) => l.stops === 0)!.height).toBeCloseTo(0.4614, 3);
  });
  it('drops a label that would overlap the one above it, never 0 EV', () => {
    const labels = evLines(0.12).map((l) => l.label);
    expect(labels).toContain('0 EV');
    expect(labels.filter((l) => l === null).length).toBeGreaterThan(0);
  });
});

describe('the scope during a drag', () => {
  afterEach(() => vi.useRealTimers());
  // A 3 s drag landing a frame every 15 ms, each read taking 3 ms: the scope reads a frame at
  // most every SCOPE_FRAME_MS and still shows the drag's last frame soon after it ends.
  it('reads one frame per interval and the last frame after the drag', async () => {
    vi.useFakeTimers();
    const reads: Array<{ frame: number; at: number }> = [];
    const frames = scopeFrames<number>(
      (frame) => {
        reads.push({ frame, at: Date.now() });
        return new Promise((done) => setTimeout(done, 3));
      },
      () => Date.now(),
    );
    const start = Date.now();
    for (let i = 0; i < 200; i += 1) {
      frames.push(i);
      await vi.advanceTimersByTimeAsync(15);
    }
    const end = Date.now();
    await vi.advanceTimersByTimeAsync(500);
    expect(reads[0]).toEqual({ frame: 0, at: start });
    reads.slice(1).forEach((r, i) => expect(r.at - reads[i].at).toBeGreaterThanOrEqual(SCOPE_FRAME_MS));
    expect(reads.length).toBeGreaterThanOrEqual(25);
    expect(reads.length).toBeLessThanOrEqual(31);
    expect(reads.at(-1)!.frame).toBe(199);
    expect(reads.at(-1)!.at - end).toBeLessThanOrEqual(SCOPE_FRAME_MS);
    expect(reads.map((r) => r.frame)).toEqual([...reads.map((r) => r.frame)].sort((a, b) => a - b));
  });

  it('reads a lone frame at once, and nothing once stopped', async () => {
    vi.useFakeTimers();
    const reads: string[] = [];
    const frames = scopeFrames<string>(async (f) => void reads.push(f), () => Date.now());
    await vi.advanceTimersByTimeAsync(1000);
    frames.push('a');
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toEqual(['a']);
    frames.push('b');
    frames.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(reads).toEqual(['a']);
  });
});
