// The selection panel's tables and decisions, free of any view: the select methods and region
// operations with their labels and hints, the range histogram of a photograph, the range and
// modify dialogs' writes, and what the panel's rows say about each region.
import { SELECT_METHODS } from './selectMethods';

export const METHOD_OPTIONS = SELECT_METHODS.map(([id, label, hint]) => ({ id, label, hint }));

export const REGION_OPS: ReadonlyArray<{ id: string; label: string; hint: string; glyph: string }> = [
  { id: 'replace', label: 'New', hint: 'Start again from this region', glyph: '■' },
  { id: 'add', label: 'Add', hint: 'Add to what is already selected', glyph: '+' },
  { id: 'subtract', label: 'Subtract', hint: 'Take this out of the selection', glyph: '−' },
  { id: 'intersect', label: 'Intersect', hint: 'Keep only where both overlap', glyph: '∩' },
];

export const EMPTY_REGIONS = 'Draw in the viewer to start a selection. Every region lands in the list below, where it can be switched off or removed at any time.';

const KIND_NAMES: Readonly<Record<string, string>> = {
  marquee: 'Marquee',
  path: 'Outline',
  bezier: 'Pen shape',
  brush: 'Brush',
  samples: 'Color brush',
  key: 'Color pick',
  range: 'Range',
};

/** The name a region's row shows. */
export function regionName(r: unknown): string {
  if (!r || typeof r !== 'object') return 'Region';
  const x = r as { kind?: unknown; shape?: unknown; via?: unknown; channel?: unknown };
  if (x.kind === 'marquee') return x.shape === 'ellipse' ? 'Ellipse' : 'Rectangle';
  if (x.kind === 'path' && x.via === 'region') return 'Region select';
  if (x.kind === 'path' && x.via === 'magnetic') return 'Magnetic outline';
  if (x.kind === 'range') return `${String(x.channel ?? 'luma').replace(/^./, (c) => c.toUpperCase())} range`;
  return KIND_NAMES[String(x.kind)] ?? 'Region';
}

export const RANGE_DIALOGS: Readonly<Record<string, { title: string; blurb: string }>> = {
  luma: { title: 'Select by Luma Range', blurb: 'Everything whose brightness falls between the two limits.' },
  color: { title: 'Select by Color Range', blurb: 'Everything whose value on one channel falls between the two limits.' },
  contrast: { title: 'Select by Contrast', blurb: 'Everything with this much local contrast: detail rather than tone, so a flat sky scores low however bright it is.' },
  depth: {
    title: 'Select by Depth Range',
    blurb: 'Everything whose distance falls between the two limits: 0 is the nearest thing in frame, 1 the farthest. Computed by the depth model for any photograph.',
  },
};

export const RANGE_CHANNELS = [
  { id: 'luma', label: 'Luminance' },
  { id: 'red', label: 'Red' },
  { id: 'green', label: 'Green' },
  { id: 'blue', label: 'Blue' },
  { id: 'saturation', label: 'Saturation' },
];

export const MODIFY_DIALOGS: Readonly<Record<string, { title: string; blurb: string; label: string; lo: number; hi: number; hard: readonly [number, number] }>> = {
  smooth: { title: 'Smooth Selection', blurb: 'Rounds the corners off. The straight parts stay where they are.', label: 'Smooth', lo: 0, hi: 1, hard: [0, Infinity] },
  feather: { title: 'Feather Selection', blurb: 'Softens the edge without moving it.', label: 'Feather', lo: 0, hi: 1, hard: [0, Infinity] },
  grow: { title: 'Resize Selection', blurb: 'Positive grows the selection outward, negative pulls it in.', label: 'Amount', lo: -1, hi: 1, hard: [-Infinity, Infinity] },
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The range region after one of its rows moved: From never above To, To never below From,
 * Falloff 0 to 0.5. */
export function movedRange(region: Record<string, unknown>, field: 'lo' | 'hi' | 'soft', value: number): Record<string, unknown> {
  const lo = typeof region.lo === 'number' ? region.lo : 0;
  const hi = typeof region.hi === 'number' ? region.hi : 1;
  if (field === 'lo') return { ...region, lo: clamp(value, 0, hi) };
  if (field === 'hi') return { ...region, hi: clamp(value, lo, 1) };
  return { ...region, soft: clamp(value, 0, 0.5) };
}

export const HISTOGRAM_BINS = 64;
export const HISTOGRAM_WIDTH = 96;

/** The range dialog's histogram of a picture (RGBA bytes of a copy 96 wide): 64 bins of the
 * chosen channel (saturation (max - min) / max, luminance Rec.709 of the encoded values), each
 * log-scaled against the largest, smoothed three times with weights 1, 2, 1. */
export function rangeHistogram(rgba: ArrayLike<number>, channel: string): number[] {
  const bins = new Array<number>(HISTOGRAM_BINS).fill(0);
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    const r = rgba[i] / 255;
    const g = rgba[i + 1] / 255;
    const b = rgba[i + 2] / 255;
    let v: number;
    if (channel === 'red') v = r;
    else if (channel === 'green') v = g;
    else if (channel === 'blue') v = b;
    else if (channel === 'saturation') {
      const max = Math.max(r, g, b);
      v = max > 0 ? (max - Math.min(r, g, b)) / max : 0;
    } else v = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    bins[Math.min(HISTOGRAM_BINS - 1, Math.floor(v * HISTOGRAM_BINS))] += 1;
  }
  const max = Math.max(...bins);
  let out = bins.map((n) => (max > 0 ? Math.log(1 + n) / Math.log(1 + max) : 0));
  for (let pass = 0; pass < 3; pass += 1) out = out.map((v, i) => (out[Math.max(0, i - 1)] + 2 * v + out[Math.min(out.length - 1, i + 1)]) / 4);
  return out;
}

/** A smooth curve through histogram values as SVG path text (x 0..100, y 0..100 from the top). */
export function histogramPath(values: readonly number[]): string {
  if (values.length === 0) return '';
  const pts = values.map((v, i) => [(i / Math.max(1, values.length - 1)) * 100, 100 - v * 100] as const);
  let d = `M0 100L${pts[0][0].toFixed(2)} ${pts[0][1].toFixed(2)}`;
  for (let i = 1; i < pts.length; i += 1) {
    const [x0, y0] = pts[i - 1];
    const [x1, y1] = pts[i];
    const mx = (x0 + x1) / 2;
    d += `C${mx.toFixed(2)} ${y0.toFixed(2)} ${mx.toFixed(2)} ${y1.toFixed(2)} ${x1.toFixed(2)} ${y1.toFixed(2)}`;
  }
  return `${d}L100 100Z`;
}

/** Brush size shown times 200, rounded. */
export const brushSizeText = (radius: number): string => String(Math.round(radius * 200));
