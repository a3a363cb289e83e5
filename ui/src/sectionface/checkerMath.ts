// The arithmetic of the colour-checker face: the chart's quad and patch placements read from the
// node's texts, the projective map of the chart's unit square onto the quad, the fit report, the
// custom chart's id, grid and record, and the colour conversions of the chart editor (Lab D50,
// Bradford to D65, linear sRGB and its transfer function, hex). Every text and answer read here
// is outside input: bounded, malformed entries dropped, never a throw.
import { readJsonList, readJsonRecord } from '../graph/curves';
import { hexOf, rgbOfHex } from '../graph/colorMath';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// ---- Quad and patches ----

export type Pt = [number, number];
export type Quad = [Pt, Pt, Pt, Pt];

export const DEFAULT_QUAD: Quad = [[0.2, 0.2], [0.8, 0.2], [0.8, 0.8], [0.2, 0.8]];
const QUAD_MAX_CHARS = 4_000;

/** The four corners (top-left, top-right, bottom-right, bottom-left); anything else, the default. */
export function readQuad(text: string | undefined): Quad {
  const list = readJsonList(text, QUAD_MAX_CHARS);
  if (list === null || list.length !== 4) return DEFAULT_QUAD.map((p) => [...p]) as Quad;
  const pts = list.filter((p): p is Pt => Array.isArray(p) && p.length === 2 && finite(p[0]) && finite(p[1]));
  return pts.length === 4 ? (pts.map((p) => [p[0], p[1]]) as Quad) : (DEFAULT_QUAD.map((p) => [...p]) as Quad);
}

/** At most this many patches a chart has (a 12 x 14 grid). */
export const PATCHES_MAX = 168;
const PATCHES_MAX_CHARS = 32_000;

export interface Placement {
  nudged: Record<number, Pt>;
  excluded: number[];
}

const patchIndex = (v: unknown): number | null => {
  const n = typeof v === 'string' && /^\d+$/.test(v) ? Number(v) : v;
  return finite(n) && Number.isInteger(n) && n >= 0 && n < PATCHES_MAX ? n : null;
};

/** The nudged centres and excluded patches of the patches text. */
export function readPlacement(text: string | undefined): Placement {
  const v = readJsonRecord(text, PATCHES_MAX_CHARS);
  const out: Placement = { nudged: {}, excluded: [] };
  if (!v) return out;
  if (isRecord(v.nudged))
    for (const [k, p] of Object.entries(v.nudged).slice(0, PATCHES_MAX)) {
      const i = patchIndex(k);
      if (i !== null && Array.isArray(p) && p.length === 2 && finite(p[0]) && finite(p[1])) out.nudged[i] = [clamp(p[0], 0, 1), clamp(p[1], 0, 1)];
    }
  if (Array.isArray(v.excluded))
    for (const e of v.excluded.slice(0, PATCHES_MAX)) {
      const i = patchIndex(e);
      if (i !== null && !out.excluded.includes(i)) out.excluded.push(i);
    }
  return out;
}

export const writePlacement = (p: Placement): string => (Object.keys(p.nudged).length === 0 && p.excluded.length === 0 ? '' : JSON.stringify(p));

/** The placement with a patch switched in or out of the fit. */
export const toggleExcluded = (p: Placement, index: number): Placement => ({
  nudged: p.nudged,
  excluded: p.excluded.includes(index) ? p.excluded.filter((i) => i !== index) : [...p.excluded, index].sort((a, b) => a - b),
});

/** The projective map of the unit square onto the quad (corner order as stored). */
export function quadMap(q: Quad): (u: number, v: number) => Pt {
  const [[x0, y0], [x1, y1], [x2, y2], [x3, y3]] = q;
  const sx = x0 - x1 + x2 - x3;
  const sy = y0 - y1 + y2 - y3;
  let a: number, b: number, c: number, d: number, e: number, f: number, g: number, h: number;
  if (Math.abs(sx) < 1e-12 && Math.abs(sy) < 1e-12) {
    [a, b, c, d, e, f, g, h] = [x1 - x0, x3 - x0, x0, y1 - y0, y3 - y0, y0, 0, 0];
  } else {
    const dx1 = x1 - x2;
    const dx2 = x3 - x2;
    const dy1 = y1 - y2;
    const dy2 = y3 - y2;
    const den = dx1 * dy2 - dx2 * dy1 || 1e-12;
    g = (sx * dy2 - dx2 * sy) / den;
    h = (dx1 * sy - sx * dy1) / den;
    [a, b, c, d, e, f] = [x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0];
  }
  return (u, v) => {
    const w = g * u + h * v + 1 || 1e-12;
    return [(a * u + b * v + c) / w, (d * u + e * v + f) / w];
  };
}

/** A patch's centre in the chart's unit square: its grid centre or where it was nudged. */
export const patchUnitCentre = (index: number, rows: number, cols: number, p: Placement): Pt =>
  p.nudged[index] ?? [((index % cols) + 0.5) / cols, (Math.floor(index / cols) + 0.5) / rows];

/** A patch's ellipse through the map: 28 points whose radii are sample/200 of a cell. */
export function patchOutline(map: (u: number, v: number) => Pt, centre: Pt, rows: number, cols: number, sample: number): Pt[] {
  const rx = ((clamp(sample, 10, 90) / 200) * 1) / cols;
  const ry = ((clamp(sample, 10, 90) / 200) * 1) / rows;
  return Array.from({ length: 28 }, (_, i) => {
    const t = (i / 28) * Math.PI * 2;
    return map(centre[0] + rx * Math.cos(t), centre[1] + ry * Math.sin(t));
  });
}

/** A patch name: a row letter from "A" and a column number from 1. */
export const cellName = (index: number, cols: number): string => `${String.fromCharCode(65 + Math.floor(index / cols))}${(index % cols) + 1}`;

// ---- Fit report ----

export interface FitPatch {
  index: number;
  name: string;
  de: number;
  shot: [number, number, number] | null;
  corrected: [number, number, number] | null;
}

export interface FitReport {
  meanDe: number;
  illuminant: string;
  camera: string;
  when: string;
  name: string;
  flagged: number[];
  wbInMatrix: boolean;
  temperature: number | null;
  tint: number | null;
  patches: FitPatch[];
}

const FIT_MAX_CHARS = 256_000;

const rgb3 = (v: unknown): [number, number, number] | null => (Array.isArray(v) && v.length === 3 && v.every(finite) ? [v[0], v[1], v[2]] : null);

/** The fit record: readable only when mean_de is a number and patches a list. */
export function readFitReport(text: string | undefined): FitReport | null {
  const v = readJsonRecord(text, FIT_MAX_CHARS);
  if (!v || !finite(v.mean_de) || !Array.isArray(v.patches)) return null;
  const patches: FitPatch[] = [];
  for (const p of v.patches.slice(0, PATCHES_MAX)) {
    if (!isRecord(p) || !finite(p.index) || !finite(p.de)) continue;
    patches.push({ index: p.index, name: typeof p.name === 'string' ? p.name : `#${p.index}`, de: p.de, shot: rgb3(p.before), corrected: rgb3(p.after) });
  }
  const str = (k: string) => (typeof v[k] === 'string' ? (v[k] as string) : '');
  return {
    meanDe: v.mean_de,
    illuminant: str('illuminant'),
    camera: str('camera'),
    when: str('when'),
    name: str('name'),
    flagged: Array.isArray(v.flagged) ? v.flagged.filter(finite).slice(0, PATCHES_MAX) : [],
    wbInMatrix: v.wb_in_matrix === true,
    temperature: finite(v.temperature) ? v.temperature : null,
    tint: finite(v.tint) ? v.tint : null,
    patches,
  };
}

/** The report's head line. */
export const reportHead = (r: FitReport): string => `Mean dE ${r.meanDe.toFixed(1)} over ${r.patches.length} patches${r.illuminant ? ` · ${r.illuminant} light` : ''}`;

/** The provenance line. */
export function provenance(r: FitReport): string {
  const date = r.when.slice(0, 10);
  const base = r.name ? `${r.name}${r.camera ? ` · ${r.camera}` : ''}` : r.camera ? `Fitted on ${r.camera}` : 'Fitted on this photograph';
  return date ? `${base} · ${date}` : base;
}

/** The nine matrix entries of a calibration preset's node: missing diagonal entries count as 1,
 * the others as 0. */
export const MATRIX_PARAMS = ['m00', 'm01', 'm02', 'm10', 'm11', 'm12', 'm20', 'm21', 'm22'] as const;
export const matrixOf = (params: Readonly<Record<string, unknown>> | undefined): number[] =>
  MATRIX_PARAMS.map((k, i) => (finite(params?.[k]) ? (params![k] as number) : i % 4 === 0 ? 1 : 0));

// ---- Chart definitions and the palette ----

export interface ChartDef {
  id: string;
  name: string;
  rows: number;
  cols: number;
  patches: Array<{ name: string; rgb: [number, number, number]; target: boolean }>;
}

const CHARTS_MAX = 256;

/** The chart list of an answer: charts with a text id and name, a grid within 12 x 14 and its
 * patches; malformed charts and patches dropped. */
export function readChartDefs(value: unknown): ChartDef[] {
  if (!Array.isArray(value)) return [];
  const out: ChartDef[] = [];
  for (const c of value.slice(0, CHARTS_MAX)) {
    if (!isRecord(c) || typeof c.id !== 'string' || typeof c.name !== 'string' || !finite(c.rows) || !finite(c.cols) || !Array.isArray(c.patches)) continue;
    const rows = Math.round(c.rows);
    const cols = Math.round(c.cols);
    if (rows < 1 || cols < 1 || rows > ROWS_RANGE[1] || cols > COLS_RANGE[1]) continue;
    const patches = c.patches.slice(0, rows * cols).map((p, i) => {
      const rec = isRecord(p) ? p : {};
      return { name: typeof rec.name === 'string' ? rec.name : cellName(i, cols), rgb: rgb3(rec.rgb) ?? [0.5, 0.5, 0.5], target: rec.target === true };
    });
    out.push({ id: c.id, name: c.name, rows, cols, patches });
  }
  return out;
}

export interface PaletteColor {
  name: string;
  chart: string;
  lab: [number, number, number];
  rgb: [number, number, number];
  neutral: boolean;
}

const PALETTE_MAX = 4_000;

export function readPalette(value: unknown): PaletteColor[] {
  if (!Array.isArray(value)) return [];
  const out: PaletteColor[] = [];
  for (const e of value.slice(0, PALETTE_MAX)) {
    if (!isRecord(e) || typeof e.name !== 'string' || typeof e.chart !== 'string') continue;
    const lab = rgb3(e.lab);
    const rgb = rgb3(e.rgb);
    if (lab && rgb) out.push({ name: e.name, chart: e.chart, lab, rgb, neutral: e.neutral === true });
  }
  return out;
}

/** The palette grouped by chart, in first-seen order, filtered by a part of the name. */
export function paletteGroups(palette: readonly PaletteColor[], filter: string): Array<{ chart: string; colors: PaletteColor[] }> {
  const f = filter.trim().toLowerCase();
  const groups: Array<{ chart: string; colors: PaletteColor[] }> = [];
  for (const c of palette) {
    if (f !== '' && !c.name.toLowerCase().includes(f)) continue;
    let g = groups.find((x) => x.chart === c.chart);
    if (!g) groups.push((g = { chart: c.chart, colors: [] }));
    g.colors.push(c);
  }
  return groups;
}

// ---- Custom charts ----

/** A chart id from its name: "custom-" and the name in lower case, runs of other characters as
 * one hyphen, none at the ends ("custom-chart" when nothing is left). */
export function chartIdOf(name: string): string {
  const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return `custom-${slug === '' ? 'chart' : slug}`;
}

export interface CellTarget {
  name: string;
  lab: [number, number, number];
  rgb: [number, number, number];
  neutral: boolean;
}

export const ROWS_RANGE: readonly [number, number] = [1, 12];
export const COLS_RANGE: readonly [number, number] = [1, 14];

/** The targets after a grid change: each kept at its row and column where it still fits. */
export function regrid(cells: ReadonlyArray<CellTarget | null>, cols: number, rows2: number, cols2: number): Array<CellTarget | null> {
  const out: Array<CellTarget | null> = Array.from({ length: rows2 * cols2 }, () => null);
  cells.forEach((c, i) => {
    const r = Math.floor(i / cols);
    const k = i % cols;
    if (c && r < rows2 && k < cols2) out[r * cols2 + k] = c;
  });
  return out;
}

/** The chart record the chart store saves. */
export function chartRecord(name: string, rows: number, cols: number, cells: ReadonlyArray<CellTarget | null>) {
  return {
    id: chartIdOf(name),
    name: name.trim(),
    rows,
    cols,
    source: 'Custom chart',
    neutrals: cells.flatMap((c, i) => (c?.neutral ? [i] : [])),
    skin: [],
    patches: cells.map((c, i) => (c ? { name: c.name, lab: c.lab } : { name: cellName(i, cols), lab: null })),
  };
}

// ---- Colour conversions ----

const WHITE_D50 = [0.9642, 1, 0.8251] as const;
const BRADFORD_D50_TO_D65 = [
  [0.9555766, -0.0230393, 0.0631636],
  [-0.0282895, 1.0099416, 0.0210077],
  [0.0122982, -0.020483, 1.3299098],
];
const BRADFORD_D65_TO_D50 = [
  [1.0478112, 0.0228866, -0.050127],
  [0.0295424, 0.9904844, -0.0170491],
  [-0.0092345, 0.0150436, 0.7521316],
];
const XYZ_TO_SRGB = [
  [3.2404542, -1.5371385, -0.4985314],
  [-0.969266, 1.8760108, 0.041556],
  [0.0556434, -0.2040259, 1.0572252],
];
const SRGB_TO_XYZ = [
  [0.4124564, 0.3575761, 0.1804375],
  [0.2126729, 0.7151522, 0.072175],
  [0.0193339, 0.119192, 0.9503041],
];

const mul = (m: number[][], v: readonly number[]): [number, number, number] => [
  m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
  m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
  m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2],
];

const DELTA = 6 / 29;

/** Lab (D50) to linear sRGB (Bradford-adapted to D65), unclamped. */
export function labToLinearSrgb(lab: readonly number[]): [number, number, number] {
  const fy = (lab[0] + 16) / 116;
  const fx = fy + lab[1] / 500;
  const fz = fy - lab[2] / 200;
  const inv = (f: number) => (f > DELTA ? f * f * f : 3 * DELTA * DELTA * (f - 4 / 29));
  return mul(XYZ_TO_SRGB, mul(BRADFORD_D50_TO_D65, [inv(fx) * WHITE_D50[0], inv(fy), inv(fz) * WHITE_D50[2]]));
}

/** Linear sRGB to Lab (D50). */
export function linearSrgbToLab(rgb: readonly number[]): [number, number, number] {
  const xyz = mul(BRADFORD_D65_TO_D50, mul(SRGB_TO_XYZ, rgb));
  const f = (t: number) => (t > DELTA ** 3 ? Math.cbrt(t) : t / (3 * DELTA * DELTA) + 4 / 29);
  const [fx, fy, fz] = [f(xyz[0] / WHITE_D50[0]), f(xyz[1]), f(xyz[2] / WHITE_D50[2])];
  return [116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)];
}

/** The sRGB transfer function and its inverse, on 0..1. */
export const srgbEncode = (v: number): number => (v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055);
export const srgbDecode = (v: number): number => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));

/** Lab (D50) as "#rrggbb" (clipped to the sRGB gamut). */
export const labToHex = (lab: readonly number[]): string => hexOf(labToLinearSrgb(lab).map((v) => clamp(srgbEncode(clamp(v, 0, 1)), 0, 1) * 255));

/** A hex text as Lab (D50), rounded to 0.1, or null when it is not a colour. */
export function hexToLab(text: string): [number, number, number] | null {
  const rgb = rgbOfHex(text);
  if (!rgb) return null;
  return linearSrgbToLab(rgb.map((v) => srgbDecode(v / 255))).map((v) => Math.round(v * 10) / 10 + 0) as [number, number, number];
}

/** A typed Lab, or null unless L lies in 0..100 and a, b in -128..127. */
export function typedLab(l: string, a: string, b: string): [number, number, number] | null {
  const v = [l, a, b].map((t) => (t.trim() === '' ? NaN : Number(t)));
  if (!v.every(Number.isFinite) || v[0] < 0 || v[0] > 100 || v[1] < -128 || v[1] > 127 || v[2] < -128 || v[2] > 127) return null;
  return [v[0], v[1], v[2]];
}
