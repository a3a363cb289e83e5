// The arithmetic of the colour faces, free of any view: Color Tune's bands and their wheel puck,
// the Color Bend disc and its cloud of the frame's colours, Recolor's cells, curve paste and
// hue-by-luminance surfaces, the neutral-guard strip and the colour pairs.
import { bandMatters, FIXED_BANDS, isCustomBand, perceptualToWheel, srgb8ToOklch, wheelToPerceptual, type Band } from '../graph/colorMath';
import { readCurve, readJsonList, RECOLOR_INPUT_DOMAINS, RECOLOR_INPUTS, RECOLOR_OUTPUT_RANGES, RECOLOR_OUTPUTS, readJsonRecord, type CurvePoint, type RecolorInput, type RecolorOutput, type SurfaceGrid } from '../graph/curves';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const wrap360 = (h: number) => ((h % 360) + 360) % 360;
/** The signed turn from one hue to another, -180..180. */
export const hueDelta = (from: number, to: number): number => ((((to - from) % 360) + 540) % 360) - 180;

// ---- Color Tune ----

export type ConsoleKey = 'hue' | 'sat' | 'vib' | 'lum' | 'width';

export interface SliderSpec {
  key: string;
  label: string;
  letter: string;
  lo: number;
  hi: number;
  hint: string;
}

export type ConsoleSliderSpec = SliderSpec & { key: ConsoleKey };

export const CONSOLE_SLIDERS: readonly ConsoleSliderSpec[] = [
  { key: 'hue', label: 'Hue', letter: 'H', lo: -60, hi: 60, hint: "Turn this band's hue, in degrees" },
  { key: 'sat', label: 'Saturation', letter: 'S', lo: -100, hi: 100, hint: "Scale this band's saturation: -100 takes its color out" },
  { key: 'vib', label: 'Vibrance', letter: 'V', lo: -100, hi: 100, hint: "Raise or lower this band's muted colors more than its vivid ones" },
  { key: 'lum', label: 'Luminance', letter: 'L', lo: -2, hi: 2, hint: "Brighten or darken this band, in stops" },
  { key: 'width', label: 'Width', letter: 'W', lo: 5, hi: 120, hint: 'How far around its center the band reaches, in degrees' },
];

export const BAND_WIDTH_DEFAULT = 30;

/** The value a slider shows for a band (width defaults to 30, the others to 0). */
export const bandValue = (band: Band | undefined, key: ConsoleKey): number => band?.[key] ?? (key === 'width' ? BAND_WIDTH_DEFAULT : 0);

/** A slider's readout: two decimals for a span of 4 or less, else a whole number. */
export function sliderText(value: number, lo: number, hi: number): string {
  return hi - lo <= 4 ? value.toFixed(2) : String(Math.round(value));
}

/** The value under a pointer at a fraction of the slider's length. */
export const sliderValueAt = (fraction: number, lo: number, hi: number): number => {
  const v = lo + clamp(fraction, 0, 1) * (hi - lo);
  return hi - lo <= 4 ? Math.round(v * 100) / 100 : Math.round(v);
};

/** A slider key's new value: arrows step by 1% of the span, Home and End go to the ends. */
export function sliderKey(key: string, value: number, lo: number, hi: number): number | null {
  const step = (hi - lo) / 100;
  const round = (v: number) => Math.round(v * 1e6) / 1e6;
  if (key === 'ArrowRight' || key === 'ArrowUp') return round(clamp(value + step, lo, hi));
  if (key === 'ArrowLeft' || key === 'ArrowDown') return round(clamp(value - step, lo, hi));
  if (key === 'Home') return lo;
  if (key === 'End') return hi;
  return null;
}

/** The bands after one band's grade changed; a fixed band missing from the list joins it. */
export function withBandGrade(bands: readonly Band[], id: string, patch: Partial<Pick<Band, ConsoleKey | 'wheel'>>): Band[] {
  const at = bands.findIndex((b) => b.id === id);
  if (at >= 0) return bands.map((b, i) => (i === at ? { ...b, ...patch } : b));
  const fixed = FIXED_BANDS.find((f) => f.id === id);
  return fixed ? [...bands, { id, center: fixed.center, ...patch }] : [...bands];
}

/** A band's grade reset: a fixed band leaves the list (it changes nothing), a custom one stays. */
export function resetBand(bands: readonly Band[], id: string): Band[] {
  return bands
    .map((b) => {
      if (b.id !== id) return b;
      const { hue: _h, sat: _s, vib: _v, lum: _l, width: _w, wheel: _wh, ...rest } = b;
      return rest;
    })
    .filter(bandMatters);
}

export const customBands = (bands: readonly Band[]): Band[] => bands.filter(isCustomBand);

/** The hint of the new-band pick; at the limit it names the limit, and the pick is refused. */
export function newBandHint(bands: readonly Band[], customMax: number): { hint: string; refused: boolean } {
  if (customBands(bands).length >= customMax)
    return { hint: `Pick a color on the photo for a new custom band. All ${customMax} custom bands are taken: delete one in the list, or raise the limit in Preferences`, refused: true };
  return { hint: 'Pick a color from the photo for a new custom band', refused: false };
}

/** A band with its name set; an empty (or blank) name removes it. */
export function renameBand(bands: readonly Band[], id: string, name: string): Band[] {
  return bands.map((b) => {
    if (b.id !== id) return b;
    const { name: _n, ...rest } = b;
    return name.trim() === '' ? rest : { ...rest, name: name.trim() };
  });
}

/** The list without a band, and the band selected afterwards (R when the selected one went). */
export function deleteBand(bands: readonly Band[], id: string, selected: string): { bands: Band[]; selected: string } {
  return { bands: bands.filter((b) => b.id !== id), selected: selected === id ? 'r' : selected };
}

export const WHEEL_PUCK_REACH = 0.42;

/** Where a band's puck sits on its wheel: x and y as fractions of the wheel (0.5 the centre),
 * the band hue it points to and its strength (0..1). */
export function puckOf(wheel: readonly [number, number] | undefined): { x: number; y: number; hue: number; strength: number } {
  const [wx, wy] = wheel ?? [0, 0];
  const strength = Math.min(1, Math.hypot(wx, wy));
  const hue = strength > 0 ? wrap360((Math.atan2(wy, wx) * 180) / Math.PI) : 0;
  const angle = (perceptualToWheel(hue) * Math.PI) / 180;
  return { x: 0.5 + Math.cos(angle) * strength * WHEEL_PUCK_REACH, y: 0.5 - Math.sin(angle) * strength * WHEEL_PUCK_REACH, hue, strength };
}

/** The stored wheel for a pointer at (dx, dy) from the wheel's centre (screen y down) on a wheel
 * `size` across: the screen angle is a wheel hue, mapped to the band hue it shows. */
export function wheelAt(dx: number, dy: number, size: number): [number, number] {
  const r = Math.min(1, Math.hypot(dx, dy) / Math.max(1e-6, size * WHEEL_PUCK_REACH));
  if (r === 0) return [0, 0];
  const shown = wrap360((Math.atan2(-dy, dx) * 180) / Math.PI);
  const hue = (wheelToPerceptual(shown) * Math.PI) / 180;
  const round = (v: number) => Math.round(v * 1e5) / 1e5;
  return [round(r * Math.cos(hue)), round(r * Math.sin(hue))];
}

/** The wheel after an arrow key: 0.05 along x or y (0.01 with Shift), kept inside the disc. */
export function wheelKeyStep(key: string, wheel: readonly [number, number] | undefined, fine: boolean): [number, number] | null {
  const step = fine ? 0.01 : 0.05;
  const [x, y] = wheel ?? [0, 0];
  const moved: Record<string, [number, number]> = { ArrowRight: [x + step, y], ArrowLeft: [x - step, y], ArrowUp: [x, y + step], ArrowDown: [x, y - step] };
  const next = moved[key];
  if (!next) return null;
  const r = Math.hypot(next[0], next[1]);
  const round = (v: number) => Math.round(v * 1e5) / 1e5;
  return r > 1 ? [round(next[0] / r), round(next[1] / r)] : [round(next[0]), round(next[1])];
}

export const puckText = (wheel: readonly [number, number] | undefined): string => {
  const p = puckOf(wheel);
  return `Hue ${Math.round(p.hue)} degrees, strength ${Math.round(p.strength * 100)} percent`;
};

// ---- Color Bend ----

export const BEND_UNITS = 208;
export const BEND_RADIUS = 94;
export const FALLOFF_MIN = 0.15;

export interface BendParams {
  src_hue: number;
  src_sat: number;
  dst_hue: number;
  dst_sat: number;
  falloff: number;
  amount: number;
}

export const bendOf = (params: Readonly<Record<string, number>> | undefined): BendParams => ({
  src_hue: params?.src_hue ?? 0,
  src_sat: params?.src_sat ?? 0,
  dst_hue: params?.dst_hue ?? 0,
  dst_sat: params?.dst_sat ?? 0,
  falloff: params?.falloff ?? 1 / 3,
  amount: params?.amount ?? 100,
});

/** A hue and saturation as disc units (208 across, centre 104, y down). */
export function discPoint(hue: number, sat: number): { x: number; y: number } {
  const a = (hue * Math.PI) / 180;
  return { x: BEND_UNITS / 2 + Math.cos(a) * sat * BEND_RADIUS, y: BEND_UNITS / 2 - Math.sin(a) * sat * BEND_RADIUS };
}

/** The hue and saturation under a disc point (saturation at most 1). */
export function discColor(x: number, y: number): { hue: number; sat: number } {
  const dx = x - BEND_UNITS / 2;
  const dy = BEND_UNITS / 2 - y;
  const round = (v: number, k: number) => Math.round(v * k) / k;
  return { hue: round(wrap360((Math.atan2(dy, dx) * 180) / Math.PI), 100), sat: round(Math.min(1, Math.hypot(dx, dy) / BEND_RADIUS), 10000) };
}

/** The drawing resolution of the disc: its display size times the device pixel ratio (at most 3),
 * 208 to 1,024 pixels. */
export const discResolution = (displaySize: number, dpr: number): number => Math.round(clamp(displaySize * Math.min(3, Math.max(1, dpr || 1)), BEND_UNITS, 1024));

/** How large a copy of the preview the cloud reads: 300 pixels, 512 when the disc is drawn larger. */
export const cloudEdge = (displaySize: number): number => (displaySize > 300 ? 512 : 300);

export type ChannelFilter = '' | 'r' | 'g' | 'b';

export interface Cloud {
  /** Cells per side. */
  size: number;
  /** Per cell: opacity 0..1. */
  alpha: Float32Array;
  /** Per cell: mean colour, 0..255 three channels. */
  color: Float32Array;
  /** The densest cell as a hue and saturation, or null for an empty cloud. */
  densest: { hue: number; sat: number } | null;
  /** Each sample's hue and saturation (for the share in reach). */
  samples: Float32Array;
}

/** Hue (degrees), saturation and value of an RGB colour in 0..1. */
export function hsvOf(r: number, g: number, b: number): { h: number; s: number; v: number } {
  const mx = Math.max(r, g, b);
  const mn = Math.min(r, g, b);
  const d = mx - mn;
  if (mx <= 0 || d <= 0) return { h: 0, s: 0, v: mx };
  let h6: number;
  if (mx === r) h6 = ((g - b) / d) % 6;
  else if (mx === g) h6 = (b - r) / d + 2;
  else h6 = (r - g) / d + 4;
  return { h: wrap360(h6 * 60), s: d / mx, v: mx };
}

/** A box blur of radius `r` along the rows and then the columns of an n x n plane; each sum runs
 * from the lowest index up, in double precision. */
function blurPlane(p: Float32Array<ArrayBuffer>, n: number, r: number): Float32Array<ArrayBuffer> {
  if (r <= 0) return p;
  const across = 2 * r + 1;
  const rows = new Float32Array(p.length);
  for (let line = 0; line < n; line += 1) {
    const base = line * n;
    for (let i = 0; i < n; i += 1) {
      let sum = 0;
      const hi = Math.min(n - 1, i + r);
      for (let k = Math.max(0, i - r); k <= hi; k += 1) sum += p[base + k];
      rows[base + i] = sum / across;
    }
  }
  const out = new Float32Array(p.length);
  for (let line = 0; line < n; line += 1) {
    for (let i = 0; i < n; i += 1) {
      let sum = 0;
      const hi = Math.min(n - 1, i + r);
      for (let k = Math.max(0, i - r); k <= hi; k += 1) sum += rows[k * n + line];
      out[i * n + line] = sum / across;
    }
  }
  return out;
}

/** The cloud of a frame copy on a disc drawn `resolution` pixels across: every second pixel that
 * is not darker than 0.04 in its largest channel (and, with a filter, whose largest channel is that
 * one) lands at its HSV hue and saturation with bilinear weights; count and colour are box-blurred
 * twice with radius round(resolution / 208); opacity is sqrt(log(1 + n) / log(1 + max n)) × 0.92. */
export function bendCloud(rgba: ArrayLike<number>, width: number, height: number, resolution: number, filter: ChannelFilter = ''): Cloud {
  const size = Math.max(8, Math.round(resolution));
  const cells = size * size;
  let count = new Float32Array(cells);
  const planes = [new Float32Array(cells), new Float32Array(cells), new Float32Array(cells)];
  const scale = (size / BEND_UNITS) * BEND_RADIUS;
  // Every second pixel of every second row at most, two numbers each.
  const samples = new Float32Array(Math.ceil(width / 2) * Math.ceil(height / 2) * 2);
  let sampled = 0;
  const land = (cx: number, cy: number, w: number, i: number) => {
    if (cx < 0 || cy < 0 || cx >= size || cy >= size || w === 0) return;
    const k = cy * size + cx;
    count[k] += w;
    planes[0][k] += w * rgba[i];
    planes[1][k] += w * rgba[i + 1];
    planes[2][k] += w * rgba[i + 2];
  };
  for (let y = 0; y < height; y += 2) {
    for (let x = 0; x < width; x += 2) {
      const i = (y * width + x) * 4;
      const r = rgba[i] / 255;
      const g = rgba[i + 1] / 255;
      const b = rgba[i + 2] / 255;
      const mx = Math.max(r, g, b);
      if (!(mx >= 0.04)) continue;
      if (filter !== '' && (filter === 'r' ? r : filter === 'g' ? g : b) !== mx) continue;
      const { h, s } = hsvOf(r, g, b);
      samples[sampled] = h;
      samples[sampled + 1] = s;
      sampled += 2;
      const a = (h * Math.PI) / 180;
      const px = size / 2 + Math.cos(a) * s * scale - 0.5;
      const py = size / 2 - Math.sin(a) * s * scale - 0.5;
      const x0 = Math.floor(px);
      const y0 = Math.floor(py);
      const fx = px - x0;
      const fy = py - y0;
      land(x0, y0, (1 - fx) * (1 - fy), i);
      land(x0 + 1, y0, fx * (1 - fy), i);
      land(x0, y0 + 1, (1 - fx) * fy, i);
      land(x0 + 1, y0 + 1, fx * fy, i);
    }
  }
  const radius = Math.round(resolution / BEND_UNITS);
  for (let pass = 0; pass < 2; pass += 1) {
    count = blurPlane(count, size, radius);
    for (let c = 0; c < 3; c += 1) planes[c] = blurPlane(planes[c], size, radius);
  }
  return blurredCloud(size, count, planes, samples.slice(0, sampled));
}

/** The cloud of a frame copy for a disc shown `displaySize` across at a device pixel ratio: its
 * cells are the disc's drawing resolution, so the cloud is as fine as the disc it is drawn on. */
export const frameCloud = (p: { data: ArrayLike<number>; width: number; height: number }, displaySize: number, dpr: number, filter: ChannelFilter = ''): Cloud =>
  bendCloud(p.data, p.width, p.height, discResolution(displaySize, dpr), filter);

/** A cloud from its blurred count and colour sums (cells per side `size`) and its samples. */
export function blurredCloud(size: number, count: Float32Array, planes: readonly Float32Array[], samples: Float32Array): Cloud {
  const cells = size * size;
  let max = 0;
  let best = -1;
  for (let k = 0; k < cells; k += 1) if (count[k] > max) ((max = count[k]), (best = k));
  const alpha = new Float32Array(cells);
  const color = new Float32Array(cells * 3);
  const norm = Math.log(1 + max);
  for (let k = 0; k < cells; k += 1) {
    if (count[k] <= 0 || norm <= 0) continue;
    alpha[k] = Math.min(1, Math.sqrt(Math.log(1 + count[k]) / norm)) * 0.92;
    for (let c = 0; c < 3; c += 1) color[k * 3 + c] = planes[c][k] / count[k];
  }
  let densest: Cloud['densest'] = null;
  if (best >= 0) {
    const cx = ((best % size) + 0.5) * (BEND_UNITS / size);
    const cy = (Math.floor(best / size) + 0.5) * (BEND_UNITS / size);
    densest = discColor(cx, cy);
  }
  return { size, alpha, color, densest, samples };
}

/** The share (0..1) of the cloud's samples within the reach of the source. */
export function shareInReach(cloud: Cloud, bend: BendParams): number {
  const n = cloud.samples.length / 2;
  if (n === 0) return 0;
  const a = (bend.src_hue * Math.PI) / 180;
  const sx = Math.cos(a) * bend.src_sat;
  const sy = Math.sin(a) * bend.src_sat;
  const reach = Math.max(bend.falloff, 1e-4);
  let inside = 0;
  for (let k = 0; k < n; k += 1) {
    const h = (cloud.samples[k * 2] * Math.PI) / 180;
    const s = cloud.samples[k * 2 + 1];
    if (Math.hypot(Math.cos(h) * s - sx, Math.sin(h) * s - sy) < reach) inside += 1;
  }
  return inside / n;
}

export const BEND_NO_ENGINE = 'The viewer is showing an approximation, not an engine render. The bend only renders properly in the app.';
export const BEND_MASKED = 'Editing this layer only: the bend shows where its mask selects.';
export const BEND_NOTHING = 'Nothing in reach: press Grab, or drag the Source onto the cloud.';
export const BEND_AT_SOURCE = 'Drag the Target off the Source to start bending.';
export const BEND_CLOUD = "The cloud shows where this photo's color sits on the disc.";

/** The status line under the disc. */
export function bendStatus(bend: BendParams, opts: { engine: boolean; masked: boolean; share: number | null }): string {
  if (!opts.engine) return BEND_NO_ENGINE;
  if (opts.masked) return BEND_MASKED;
  if (opts.share !== null && opts.share <= 0) return BEND_NOTHING;
  const s = discPoint(bend.src_hue, bend.src_sat);
  const d = discPoint(bend.dst_hue, bend.dst_sat);
  if (Math.hypot(s.x - d.x, s.y - d.y) < 0.5) return BEND_AT_SOURCE;
  if (opts.share === null) return BEND_CLOUD;
  return `${Math.round(opts.share * 100)}% of this frame is in reach.`;
}

// ---- Recolor cells ----

export const RECOLOR_LABELS: Readonly<Record<string, string>> = {
  hue: 'Hue',
  sat: 'Sat',
  lum: 'Lum',
  depth: 'Depth',
  around: 'Around',
  mask: 'Mask',
  huelum: 'Hue × Lum',
  pastel: 'Pastel',
  temp: 'Temp',
  tint: 'Tint',
  vib: 'Vibrance',
};

export const OUTPUT_HINTS: Readonly<Record<RecolorOutput, string>> = {
  hue: 'Turn the hue',
  sat: 'Scale the saturation',
  lum: 'Expose up or down, in stops',
  pastel: "Mix toward white, the painter's tint: a red becomes pink. Negative walks the other way",
  temp: "Warm or cool, like the Color section's Temp: positive warms",
  tint: "Green or magenta, like the Color section's Tint: positive goes magenta",
  vib: 'Raise or lower the muted colors more than the vivid ones',
};

export const outputsOf = (input: RecolorInput): RecolorOutput[] => RECOLOR_OUTPUTS.filter((o) => !(input === 'lum' && o === 'lum'));

/** A cell id split, falling back to hue_sat for an unknown one. */
export function cellOf(id: string): { input: RecolorInput; output: RecolorOutput } {
  const at = id.indexOf('_');
  const input = id.slice(0, at) as RecolorInput;
  const output = id.slice(at + 1) as RecolorOutput;
  if (RECOLOR_INPUTS.includes(input) && outputsOf(input).includes(output)) return { input, output };
  return { input: 'hue', output: 'sat' };
}

/** The cell after the input changed: the output stays when allowed, else the first allowed one. */
export function cellForInput(input: RecolorInput, output: RecolorOutput): string {
  const allowed = outputsOf(input);
  return `${input}_${allowed.includes(output) ? output : allowed[0]}`;
}

/** The output range a cell's curve draws in: spread mode on hue→hue reads it as -100..100 "%". */
export function cellRange(input: RecolorInput, output: RecolorOutput, spread: boolean): { lo: number; hi: number; unit: string; snap: number } {
  if (input === 'hue' && output === 'hue' && spread) return { lo: -100, hi: 100, unit: '%', snap: 10 };
  return RECOLOR_OUTPUT_RANGES[output];
}

export interface RecolorClip {
  by: RecolorInput;
  points: CurvePoint[];
  range: [number, number];
  label: string;
}

/** A clipboard record read back, or null when it is not one. */
export function readClip(v: unknown): RecolorClip | null {
  if (!isRecord(v) || typeof v.by !== 'string' || !RECOLOR_INPUTS.includes(v.by as RecolorInput) || !Array.isArray(v.points) || typeof v.label !== 'string') return null;
  if (!Array.isArray(v.range) || v.range.length !== 2 || !v.range.every(finite) || v.range[0] === v.range[1]) return null;
  const points = readCurve(v.points);
  return { by: v.by as RecolorInput, points, range: [v.range[0], v.range[1]], label: v.label };
}

/** The points a paste writes onto a cell (y rescaled from the copied range to the cell's, tangent
 * handles alike), or the refusal when the copied curve selects by another input. */
export function pasteCurve(clip: RecolorClip, input: RecolorInput, range: { lo: number; hi: number }): { points: CurvePoint[] } | { refusal: string } {
  if (clip.by !== input)
    return { refusal: `The copied ${clip.label} curve selects by ${RECOLOR_LABELS[clip.by]}; it pastes onto another ${RECOLOR_LABELS[clip.by]} row, not onto ${RECOLOR_LABELS[input]}` };
  const [a, b] = clip.range;
  const k = (range.hi - range.lo) / (b - a);
  const points = clip.points.map((p) => {
    const q: CurvePoint = { ...p, y: range.lo + (p.y - a) * k };
    if (p.l) q.l = [p.l[0], p.l[1] * k];
    if (p.r) q.r = [p.r[0], p.r[1] * k];
    return q;
  });
  return { points };
}

// ---- Hue × Lum surfaces ----

export const SURFACE_PX_PER_RANGE = 160;

export const zeroSurface = (): SurfaceGrid => Array.from({ length: 5 }, () => new Array<number>(12).fill(0));

/** A surface cell's value after a drag of `dy` pixels (up positive) from its value at the press:
 * the output's full range per 160 pixels, snapped with Shift, clamped to the range. */
export function surfaceDrag(start: number, dyUp: number, range: { lo: number; hi: number; snap: number }, snap: boolean): number {
  let v = start + (dyUp / SURFACE_PX_PER_RANGE) * (range.hi - range.lo);
  if (snap) v = Math.round(v / range.snap) * range.snap;
  else v = Math.round(v * 100) / 100;
  return clamp(v, range.lo, range.hi);
}

/** A surface with one cell set. */
export function withSurfaceCell(grid: SurfaceGrid | undefined, row: number, col: number, value: number): SurfaceGrid {
  const g = (grid ?? zeroSurface()).map((r) => [...r]);
  g[row][col] = value;
  return g;
}

// ---- Neutral guard strip ----

export const GUARD_BARS = 50;
export const GUARD_CHROMA_MAX = 0.1;
/** Below this share of the photo reached, the strip suggests lowering the guard. */
export const GUARD_LOW_SHARE = 0.4;
/** A guard that still reaches this share is the one suggested. */
export const GUARD_TARGET_SHARE = 0.6;

/** The gate of the guard at a chroma: 0 keeps a pixel out of the Hue rows, 1 lets them act. */
export function guardGate(guard: number, chroma: number): number {
  const t0 = guard / 1000;
  const t1 = Math.max(guard, 1) * 0.005;
  const u = clamp((chroma - t0) / Math.max(t1 - t0, 1e-6), 0, 1);
  return u * u * (3 - 2 * u);
}

/** The share of a chroma histogram (fractions over 0..0.5 in 500 bins) that the Hue rows reach. */
export function guardReach(histogram: readonly number[], guard: number): number {
  const bins = histogram.length;
  if (bins === 0) return 0;
  let reach = 0;
  let total = 0;
  for (let k = 0; k < bins; k += 1) {
    const v = finite(histogram[k]) && histogram[k] > 0 ? histogram[k] : 0;
    total += v;
    reach += v * guardGate(guard, ((k + 0.5) / bins) * 0.5);
  }
  return total > 0 ? reach / total : 0;
}

/** The 50 bars over chroma 0..0.1 (shares of the whole histogram; more vivid pixels are in no
 * bar). */
export function guardBars(histogram: readonly number[]): number[] {
  const bars = new Array<number>(GUARD_BARS).fill(0);
  const bins = histogram.length;
  for (let k = 0; k < bins; k += 1) {
    const c = ((k + 0.5) / bins) * 0.5;
    if (c >= GUARD_CHROMA_MAX) break;
    bars[Math.floor((c / GUARD_CHROMA_MAX) * GUARD_BARS)] += finite(histogram[k]) && histogram[k] > 0 ? histogram[k] : 0;
  }
  return bars;
}

export type GuardAdvice = { kind: 'reach'; reach: number } | { kind: 'lower'; reach: number; to: number } | { kind: 'none'; reach: number };

/** What the line under the strip says: the share reached; for a shaped hue row that reaches less
 * than 40%, the highest guard (in steps of 1) that reaches 60%, or "almost no color" when no guard
 * reaches 40%. */
export function guardAdvice(histogram: readonly number[], guard: number, shapedHueRow: boolean): GuardAdvice {
  const reach = guardReach(histogram, guard);
  if (!shapedHueRow || reach >= GUARD_LOW_SHARE) return { kind: 'reach', reach };
  for (let g = Math.floor(guard) - 1; g >= 0; g -= 1) if (guardReach(histogram, g) >= GUARD_TARGET_SHARE) return { kind: 'lower', reach, to: g };
  if (guardReach(histogram, 0) >= GUARD_LOW_SHARE) return { kind: 'lower', reach, to: 0 };
  return { kind: 'none', reach };
}

/** A histogram answer read defensively: a list of at most 4,096 finite numbers, else null. */
export function readHistogram(v: unknown): number[] | null {
  if (!Array.isArray(v) || v.length === 0 || v.length > 4096) return null;
  return v.map((x) => (finite(x) && x > 0 ? x : 0));
}

// ---- Colour pairs ----

export interface PairColor {
  h: number;
  c: number;
  ev: number;
  rgb: [number, number, number];
}

export interface ColorPair {
  a: PairColor;
  b: PairColor;
  width: number;
  sep: number;
  sat: number;
  lum: number;
}

export const MAX_PAIRS = 3;
export const PAIR_GREY_CHROMA = 0.02;
const MAX_PAIRS_TEXT = 100_000;

function readPairColor(v: unknown): PairColor | null {
  if (!isRecord(v) || !finite(v.h)) return null;
  const c = v.c === undefined ? 0.12 : v.c;
  const ev = v.ev === undefined ? 0 : v.ev;
  if (!finite(c) || !finite(ev)) return null;
  let rgb: [number, number, number] = [0.2, 0.2, 0.2];
  if (v.rgb !== undefined) {
    if (!Array.isArray(v.rgb) || v.rgb.length !== 3 || !v.rgb.every(finite)) return null;
    rgb = [v.rgb[0], v.rgb[1], v.rgb[2]];
  }
  return { h: wrap360(v.h), c: Math.max(0, c), ev, rgb };
}

function readPair(v: unknown): ColorPair | null {
  if (!isRecord(v)) return null;
  const a = readPairColor(v.a);
  const b = readPairColor(v.b);
  if (!a || !b) return null;
  const num = (k: string, fallback: number, lo: number, hi: number): number | null => {
    const x = v[k];
    if (x === undefined) return fallback;
    return finite(x) ? clamp(x, lo, hi) : null;
  };
  const width = num('width', 30, 5, 90);
  const sep = num('sep', 0, -100, 100);
  const sat = num('sat', 0, -100, 100);
  const lum = num('lum', 0, -100, 100);
  if (width === null || sep === null || sat === null || lum === null) return null;
  return { a, b, width, sep, sat, lum };
}

/** The pairs text: a list of at most three pairs; entries without both colours, or with a value
 * of the wrong kind, are dropped and the others kept. */
export function readPairs(text: string | undefined): ColorPair[] {
  const list = readJsonList(text, MAX_PAIRS_TEXT);
  if (!list) return [];
  const out: ColorPair[] = [];
  for (const raw of list) {
    if (out.length >= MAX_PAIRS) break;
    const p = readPair(raw);
    if (p) out.push(p);
  }
  return out;
}

export const writePairs = (pairs: readonly ColorPair[]): string => (pairs.length === 0 ? '' : JSON.stringify(pairs.slice(0, MAX_PAIRS)));

/** A picked colour from a linear sample: OkLab hue and chroma, exposure in stops from 18% grey;
 * null for a grey (chroma below 0.02). */
export function pairColorOf(sample: { r: number; g: number; b: number }, oklch: { c: number; h: number }): PairColor | null {
  if (!(oklch.c >= PAIR_GREY_CHROMA)) return null;
  const y = 0.2126 * sample.r + 0.7152 * sample.g + 0.0722 * sample.b;
  const round = (v: number, k: number) => Math.round(v * k) / k;
  return { h: round(oklch.h, 100), c: round(oklch.c, 10000), ev: round(Math.log2(Math.max(y, 1e-6) / 0.18), 1000), rgb: [sample.r, sample.g, sample.b] };
}

/** The turn (degrees) that widens the pair's hue gap: sep/100 × 30, closing at most half the gap
 * and opening at most half of (180 - gap), so the two hues never cross. */
export function separation(pair: Pick<ColorPair, 'a' | 'b' | 'sep'>): number {
  const gap = Math.abs(hueDelta(pair.a.h, pair.b.h));
  const push = (pair.sep / 100) * 30;
  return push < 0 ? Math.max(push, -gap / 2) : Math.min(push, (180 - gap) / 2);
}

const closeness = (h: number, centre: number, width: number) => {
  const d = Math.abs(hueDelta(h, centre));
  return d >= width ? 0 : 0.5 * (1 + Math.cos((Math.PI * d) / width));
};

/** Where a colour goes under a pair: its hue moves by the separation times (wa - wb), away from
 * the other colour; its chroma scales by (1 + 0.5 sat wa)(1 - 0.5 sat wb). */
export function movedColor(pair: ColorPair, color: { h: number; c: number }): { h: number; c: number } {
  const wa = closeness(color.h, pair.a.h, pair.width);
  const wb = closeness(color.h, pair.b.h, pair.width);
  const away = hueDelta(pair.a.h, pair.b.h) >= 0 ? -1 : 1;
  const h = wrap360(color.h + away * separation(pair) * (wa - wb));
  const k = pair.sat / 100;
  return { h, c: Math.max(0, color.c * (1 + 0.5 * k * wa) * (1 - 0.5 * k * wb)) };
}

/** The whole sep and sat (-100..100) whose moved colour of one end lies nearest to a pointer's
 * hue and chroma; a tie keeps the value nearest the current one. */
export function fitPairHandle(pair: ColorPair, end: 'a' | 'b', hue: number, chroma: number): { sep: number; sat: number } {
  const best = (current: number, cost: (v: number) => number) => {
    let pick = current;
    let low = Infinity;
    for (let v = -100; v <= 100; v += 1) {
      const c = cost(v);
      if (c < low - 1e-9 || (Math.abs(c - low) <= 1e-9 && Math.abs(v - current) < Math.abs(pick - current))) {
        low = c;
        pick = v;
      }
    }
    return pick;
  };
  const color = pair[end];
  const sep = best(pair.sep, (v) => Math.abs(hueDelta(movedColor({ ...pair, sep: v }, color).h, hue)));
  const sat = best(pair.sat, (v) => Math.abs(movedColor({ ...pair, sep, sat: v }, color).c - chroma));
  return { sep, sat };
}

/** The side of the pair scope: min(96, max(72, panel width / 3.4)). */
export const scopeSide = (panelWidth: number): number => Math.round(Math.min(96, Math.max(72, panelWidth / 3.4)));

/** The chroma that reaches the scope's rim: max(0.04, the larger chroma / 0.6). */
export const scopeChroma = (pair: ColorPair): number => Math.max(0.04, Math.max(pair.a.c, pair.b.c) / 0.6);

// ---- Hue histogram ----

export const HUE_BINS = 72;

/** The share of a frame copy's coloured pixels (OkLCh chroma 0.02 or more) per 5 degrees of hue;
 * all zeros for a grey frame. */
export function hueHistogram(rgba: ArrayLike<number>): number[] {
  const bins = new Array<number>(HUE_BINS).fill(0);
  let n = 0;
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    const c = srgb8ToOklch(rgba[i], rgba[i + 1], rgba[i + 2]);
    if (c.c < 0.02) continue;
    bins[Math.min(HUE_BINS - 1, Math.floor((c.h / 360) * HUE_BINS))] += 1;
    n += 1;
  }
  return n === 0 ? bins : bins.map((v) => v / n);
}

/** Bars of the histograms under the 0 to 100 inputs (Sat, Depth, Mask). */
export const AXIS_BINS = 50;
/** The OKLab chroma the Sat input reads as 100. */
export const SAT_FULL_CHROMA = 0.3;

/** Shares of pixels over 0 to 100 in `AXIS_BINS` bars, from each pixel's value on that axis. */
function axisHistogram(rgba: ArrayLike<number>, valueOf: (r: number, g: number, b: number) => number): number[] {
  const bins = new Array<number>(AXIS_BINS).fill(0);
  let n = 0;
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    const v = valueOf(rgba[i], rgba[i + 1], rgba[i + 2]);
    if (!Number.isFinite(v)) continue;
    bins[Math.min(AXIS_BINS - 1, Math.max(0, Math.floor((v / 100) * AXIS_BINS)))] += 1;
    n += 1;
  }
  return n === 0 ? bins : bins.map((v) => v / n);
}

/** The photograph's saturation as the Sat input reads it: chroma over 0.3, 0 to 100. */
export const satHistogram = (rgba: ArrayLike<number>): number[] => axisHistogram(rgba, (r, g, b) => Math.min(100, (srgb8ToOklch(r, g, b).c / SAT_FULL_CHROMA) * 100));

/** A mask render's coverage as the Mask input reads it: 0 outside, 100 inside. */
export const coverageHistogram = (rgba: ArrayLike<number>): number[] => axisHistogram(rgba, (r) => (r / 255) * 100);

// ---- Colour-set curves ----

export const CSET_CURVES = [
  { key: 'hue', label: 'Hue', lo: -60, hi: 60, unit: '°' },
  { key: 'sat', label: 'Sat', lo: -100, hi: 100, unit: '%' },
  { key: 'lum', label: 'Lum', lo: -2, hi: 2, unit: 'EV' },
] as const;

export type CsetCurveKey = (typeof CSET_CURVES)[number]['key'];

export const newCsetCurve = (): CurvePoint[] => Array.from({ length: 6 }, (_, i) => ({ x: i * 60, y: 0 }));

/** The grade's curves text: lists of fewer than two points are not stored; none gives the empty
 * text. */
export function writeCsetCurves(curves: Partial<Record<CsetCurveKey, readonly CurvePoint[]>>): string {
  const kept: Partial<Record<CsetCurveKey, readonly CurvePoint[]>> = {};
  for (const { key } of CSET_CURVES) if ((curves[key]?.length ?? 0) >= 2) kept[key] = curves[key];
  return Object.keys(kept).length === 0 ? '' : JSON.stringify(kept);
}

export { RECOLOR_INPUT_DOMAINS, readJsonRecord };
