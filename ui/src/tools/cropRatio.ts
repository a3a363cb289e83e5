// Crop ratios: the built-in list, the written form of a ratio, the menu's choice for a held
// ratio, and the crop fitted to a ratio inside the frame.
import { largestInside, type CropBox } from '../store/branches/geometry';

export interface SavedRatio {
  name: string;
  w: number;
  h: number;
}

/** Built-in ratios in menu order, the cinema ratios last. */
export const BUILT_IN_RATIOS: readonly (readonly [string, number])[] = [
  ['1:1', 1],
  ['3:2', 3 / 2],
  ['4:3', 4 / 3],
  ['5:4', 5 / 4],
  ['16:9', 16 / 9],
  ['2:3', 2 / 3],
  ['3:4', 3 / 4],
  ['9:16', 9 / 16],
  ['1.85', 1.85],
  ['2.00', 2],
  ['2.35', 2.35],
  ['2.39', 2.39],
  ['2.40', 2.4],
  ['2.50', 2.5],
  ['2.76', 2.76],
];
export const CINEMA_FROM = 8;

export const sameRatio = (a: number, b: number) => Math.abs(a - b) < 0.0001;
export const validRatio = (r: number) => Number.isFinite(r) && r >= 0.001 && r <= 1000;

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

/** A saved ratio's reduced label: w and h over their greatest common divisor when both are whole,
 * else the ratio to four decimals to 1. */
export function reducedLabel(w: number, h: number): string {
  if (Number.isInteger(w) && Number.isInteger(h) && w > 0 && h > 0) {
    const d = gcd(w, h);
    return `${w / d}:${h / d}`;
  }
  return `${(w / h).toFixed(4)}:1`;
}

/** The width and height a ratio is written as in the custom fields. */
export function writtenForm(ratio: number, saved: readonly SavedRatio[] = []): [string, string] {
  for (const [label, r] of BUILT_IN_RATIOS) {
    if (label.includes(':')) {
      if (sameRatio(r, ratio)) return label.split(':') as [string, string];
    } else if (sameRatio(r, ratio)) return [label, '1'];
    else if (sameRatio(1 / r, ratio)) return ['1', label];
  }
  // A saved ratio is written as its reduced label, "2.1000:1" as much as "11:5".
  const own = saved.find((s) => sameRatio(s.w / s.h, ratio));
  if (own) return reducedLabel(own.w, own.h).split(':') as [string, string];
  for (let d = 1; d <= 32; d += 1) {
    const n = ratio * d;
    if (Math.abs(n - Math.round(n)) < 0.0001 * d && Math.round(n) > 0) return [String(Math.round(n)), String(d)];
  }
  return [ratio.toFixed(3), '1'];
}

export type RatioMenuEntry = { kind: 'ratio'; label: string } | { kind: 'rule' };

/** The ratio menu in order: "Free", "Original", the built-in ratios with a rule before the cinema
 * ones, then a rule and the saved ratios by name. */
export function ratioMenu(saved: readonly SavedRatio[]): RatioMenuEntry[] {
  const out: RatioMenuEntry[] = [
    { kind: 'ratio', label: 'Free' },
    { kind: 'ratio', label: 'Original' },
  ];
  BUILT_IN_RATIOS.forEach(([label], i) => {
    if (i === CINEMA_FROM) out.push({ kind: 'rule' });
    out.push({ kind: 'ratio', label });
  });
  if (saved.length > 0) out.push({ kind: 'rule' });
  for (const r of saved) out.push({ kind: 'ratio', label: r.name });
  return out;
}

/** The menu entry shown for the held ratio: "Free", a built-in label, a saved name, "Original",
 * or "Custom". */
export function ratioChoice(held: number | null, natural: number | null, saved: readonly SavedRatio[] = []): string {
  if (held === null) return 'Free';
  const built = BUILT_IN_RATIOS.find(([, r]) => sameRatio(r, held));
  if (built) return built[0];
  const own = saved.find((s) => sameRatio(s.w / s.h, held));
  if (own) return own.name;
  if (natural !== null && sameRatio(natural, held)) return 'Original';
  return 'Custom';
}

/** The held ratio of two typed fields, or null when they do not make one that differs from the
 * held ratio by 0.0005 or more. */
export function typedRatio(w: string, h: string, held: number | null): number | null {
  if (!/^\d*\.?\d*$/.test(w) || !/^\d*\.?\d*$/.test(h)) return null;
  const a = Number(w);
  const b = Number(h);
  if (!(a > 0) || !(b > 0)) return null;
  const r = a / b;
  if (!validRatio(r)) return null;
  if (held !== null && Math.abs(r - held) < 0.0005) return null;
  return r;
}

export interface CropFrame {
  /** The frame before crop, in pixels (after quarter turns). */
  w: number;
  h: number;
  angle: number;
  stayInside: boolean;
}

/** The crop fitted to a ratio of width over height: it keeps its width and top, giving up width
 * when the height would run past the frame's foot; null when it already has the ratio. */
export function fitToRatio(box: CropBox, ratio: number, frame: CropFrame): CropBox | null {
  if (!validRatio(ratio) || !(frame.w > 0) || !(frame.h > 0)) return null;
  const now = (box.w * frame.w) / (box.h * frame.h);
  if (Math.abs(now - ratio) < 0.001) return null;
  let w = box.w;
  let h = (box.w * frame.w) / (ratio * frame.h);
  const room = 1 - box.y;
  if (h > room) {
    h = room;
    w = (ratio * h * frame.h) / frame.w;
  }
  let out: CropBox = { x: box.x, y: box.y, w: Math.min(w, 1 - box.x), h };
  if (frame.stayInside && frame.angle !== 0) {
    const inside = largestInside(frame.w / frame.h, frame.angle, out);
    if (inside && inside.h < out.h) out = inside;
  }
  return out;
}

/** The crop with a corner dragged to (x, y) in frame fractions; the opposite corner holds, and the
 * dragged one stops 0.05 short of it. With a ratio the width leads. */
export function dragCorner(box: CropBox, corner: 'nw' | 'ne' | 'sw' | 'se', x: number, y: number, ratio: number | null, frame: { w: number; h: number }): CropBox {
  const min = 0.05;
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  const east = corner === 'ne' || corner === 'se';
  const south = corner === 'sw' || corner === 'se';
  const ax = east ? box.x : box.x + box.w;
  const ay = south ? box.y : box.y + box.h;
  let w = east ? clamp(x, ax + min, 1) - ax : ax - clamp(x, 0, ax - min);
  let h = south ? clamp(y, ay + min, 1) - ay : ay - clamp(y, 0, ay - min);
  if (ratio !== null) {
    h = (w * frame.w) / (ratio * frame.h);
    const roomH = south ? 1 - ay : ay;
    if (h > roomH) {
      h = roomH;
      w = (ratio * h * frame.h) / frame.w;
    }
    if (h < min) {
      h = min;
      w = (ratio * h * frame.h) / frame.w;
    }
  }
  return { x: east ? ax : ax - w, y: south ? ay : ay - h, w, h };
}

export const CROP_MENU_RATIOS: readonly string[] = ['1:1', '3:2', '4:3', '5:4', '16:9', '2:3', '3:4', '9:16'];
