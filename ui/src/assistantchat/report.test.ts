import { describe, expect, it } from 'vitest';
import { BAND_LABELS, clipShare, colourName, ev, measure, measureSliced, reportText, sampleStep, share } from './report';

function picture(w: number, h: number, at: (x: number, y: number) => [number, number, number, number]) {
  const px = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) px.set(at(x, y), (y * w + x) * 4);
  return px;
}

describe('the picture report', () => {
  it('a 6000 x 4000 picture is sampled with step 9', () => {
    expect(sampleStep(6000, 4000)).toBe(9);
    expect(Math.ceil(6000 / 9) * Math.ceil(4000 / 9)).toBe(296815);
    expect(sampleStep(100, 100)).toBe(1);
  });

  it('a half-black, half-white picture clips half at each end', () => {
    const px = picture(64, 32, (x) => (x < 32 ? [0, 0, 0, 255] : [255, 255, 255, 255]));
    const m = measure(px, 64, 32)!;
    expect(m.clipBlack).toEqual([0.5, 0.5, 0.5]);
    expect(m.clipWhite).toEqual([0.5, 0.5, 0.5]);
    expect(m.bands[0]).toBe(0.5);
    expect(m.bands[8]).toBe(0.5);
    expect(m.grid[0].ev).toBe(-Infinity);
    expect(m.grid[3].ev).toBeCloseTo(Math.log2(1 / 0.18), 6);
    const text = reportText(m);
    expect(text).toContain('Clipped to pure black (level 0 or 1 of 255): R 50.0%, G 50.0%, B 50.0%; to pure white (254 or 255): R 50.0%, G 50.0%, B 50.0%');
    expect(text).toContain('top: black neutral | black neutral | +2.5 neutral | +2.5 neutral');
    expect(text).toContain('White balance: too few near-neutral pixels to judge.');
  });

  it('a picture that is all transparent cannot be measured', () => {
    const px = picture(8, 8, () => [200, 10, 10, 0]);
    expect(measure(px, 8, 8)).toBeNull();
    expect(reportText(null)).toBe('THE PICTURE, MEASURED (numbers Tervix measured from the picture as it looks now, with the edits)\nNo picture could be measured.');
  });

  it('a warm grey reads warm in the white balance, and colour names follow the hue', () => {
    const m = measure(picture(16, 16, () => [140, 128, 118, 255]), 16, 16)!;
    expect(m.balance.share).toBe(1);
    expect(reportText(m)).toMatch(/White balance, from the near-neutral pixels \(100% of the frame\): (slightly|moderately|strongly) warm \(\d+\.\d\)/);
    const red = measure(picture(4, 4, () => [220, 30, 30, 255]), 4, 4)!;
    expect(colourName(red.midtones)).toBe('warm red');
    expect(colourName({ hue: 220, strength: 0.1, saturation: 0.1, share: 1 })).toBe('muted cool blue');
    expect(colourName({ hue: 220, strength: 0.01, saturation: 0.1, share: 1 })).toBe('neutral');
  });

  it('measuring in slices gives the same numbers as at once', async () => {
    const px = picture(300, 200, (x, y) => [x % 256, y % 256, (x + y) % 256, 255]);
    expect(await measureSliced(px, 300, 200, 1, async () => undefined)).toEqual(measure(px, 300, 200));
  });

  it.each([
    [0, '0%', '0%'],
    [0.004, '<1%', '0.4%'],
    [0.0004, '<1%', '<0.1%'],
    [0.256, '26%', '25.6%'],
  ])('share %s shows %s and as a clip %s', (v, s, c) => {
    expect(share(v)).toBe(s);
    expect(clipShare(v)).toBe(c);
  });

  it('numbers and bands read as written', () => {
    expect([ev(0.04), ev(-0.04), ev(0.05), ev(-1.26), ev(-Infinity)]).toEqual(['0.0', '0.0', '+0.1', '-1.3', 'black']);
    expect(BAND_LABELS).toEqual(['under -5', '-5 to -4', '-4 to -3', '-3 to -2', '-2 to -1', '-1 to 0', '0 to +1', '+1 to +2', '+2 and up']);
  });

  it('capture facts close the report', () => {
    expect(reportText(null, { capture: { local: '2025-06-01 19:42', sun: { elevation: 4.6, phase: 'golden hour', approximate: true } } })).toMatch(
      /Captured 2025-06-01 19:42 \(the camera's clock\); the sun was about 5 degrees above the horizon: golden hour\.$/,
    );
  });
});
