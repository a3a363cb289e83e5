// The pick tool's arithmetic for a range mask: a sample of the mask's input sets, widens or
// narrows its luma window or its hue band. Luma is the display value of the Rec.709 luminance, hue
// and saturation the HSV ones of the linear colour, as the mask itself reads them.

export type RangePickMode = 'set' | 'widen' | 'narrow';

/** Half the luma window a Set starts, each side of the sample. */
export const LUMA_HALF_WINDOW = 0.1;
/** How far past the sample a widened or narrowed luma end lands. */
export const LUMA_MARGIN = 0.02;
/** The hue band a Set starts, each side of the sample, in degrees. */
export const HUE_SET_WIDTH = 30;
/** How far past the sample a widened or narrowed hue band lands, in degrees. */
export const HUE_MARGIN = 5;
/** Below this HSV saturation a sample has no hue to pick. */
export const HUE_NEUTRAL_SAT = 0.05;
export const RANGE_NEUTRAL_TEXT = 'Range pick: that spot is neutral, with no hue to select; pick a colored spot';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const r3 = (v: number) => Math.round(v * 1000) / 1000;
const r1 = (v: number) => Math.round(v * 10) / 10;
const encode = (y: number) => (y <= 0.0031308 ? 12.92 * y : 1.055 * y ** (1 / 2.4) - 0.055);
const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** The mask's reading of a linear colour: luma (display value), HSV saturation and hue. */
export function rangeReading(r: number, g: number, b: number): { luma: number; sat: number; hue: number } {
  const luma = clamp(encode(Math.max(0, 0.2126 * r + 0.7152 * g + 0.0722 * b)), 0, 1);
  const mx = Math.max(r, g, b);
  const mn = Math.min(r, g, b);
  const delta = mx - mn;
  if (mx < 1e-6 || delta < 1e-6) return { luma, sat: 0, hue: 0 };
  const sector = mx === r ? ((((g - b) / delta) % 6) + 6) % 6 : mx === g ? (b - r) / delta + 2 : (r - g) / delta + 4;
  return { luma, sat: delta / mx, hue: (((sector * 60) % 360) + 360) % 360 };
}

const around = (a: number, b: number) => {
  const d = Math.abs((((a - b) % 360) + 360) % 360);
  return Math.min(d, 360 - d);
};

/** The mode a stored pick mode means: "widen" and "narrow", anything else starts over. */
export const rangePickMode = (mode: unknown): RangePickMode => (mode === 'widen' || mode === 'narrow' ? mode : 'set');

/** The range mask's parameters a pick writes, or the refusal; an empty record when the sample
 * already sits where the mode would put it. */
export function rangePick(params: Readonly<Record<string, number>> | undefined, sample: { r: number; g: number; b: number }, mode: RangePickMode, target: 'luma' | 'hue'): Record<string, number> | { refusal: string } {
  const seen = rangeReading(sample.r, sample.g, sample.b);
  if (target === 'luma') {
    const low = num(params?.luma_low, 0);
    const high = num(params?.luma_high, 1);
    const l = seen.luma;
    if (mode === 'set') return { luma_low: r3(clamp(l - LUMA_HALF_WINDOW, 0, 1)), luma_high: r3(clamp(l + LUMA_HALF_WINDOW, 0, 1)) };
    if (mode === 'widen') {
      if (l < low) return { luma_low: r3(clamp(l - LUMA_MARGIN, 0, 1)) };
      if (l > high) return { luma_high: r3(clamp(l + LUMA_MARGIN, 0, 1)) };
      return {};
    }
    if (l < low || l > high) return {};
    // Narrow from the nearer end, never past the other one.
    return l - low <= high - l ? { luma_low: r3(Math.min(high, l + LUMA_MARGIN)) } : { luma_high: r3(Math.max(low, l - LUMA_MARGIN)) };
  }
  if (seen.sat < HUE_NEUTRAL_SAT) return { refusal: RANGE_NEUTRAL_TEXT };
  // The slider keeps the centre in -180..180.
  const h = r1(seen.hue > 180 ? seen.hue - 360 : seen.hue);
  const center = num(params?.hue_center, 0);
  const width = num(params?.hue_width, 180);
  if (mode === 'set') return { hue_center: h, hue_width: HUE_SET_WIDTH };
  const d = around(seen.hue, center);
  if (mode === 'widen') return d > width ? { hue_width: r1(Math.min(180, d + HUE_MARGIN)) } : {};
  return d < width ? { hue_width: r1(Math.max(2, d - HUE_MARGIN)) } : {};
}
