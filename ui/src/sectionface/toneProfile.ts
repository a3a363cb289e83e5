// The custom tone curve of a tone profile (scene stops around middle grey against the display
// value) as its stored text holds it, read strictly because it also comes from profile files; the
// curve Custom starts on; the chooser's shown value; and the view transform's response.
import { evalCurve, type CurveInterp, type CurvePoint } from '../graph/curves';

export interface CurveHandle {
  l?: [number, number];
  r?: [number, number];
  broken?: boolean;
}

export interface ToneCurve {
  name: string;
  interp: CurveInterp;
  points: Array<[number, number]>;
  tangents?: number[];
  handles?: Array<CurveHandle | null>;
}

export const MAX_TONE_POINTS = 1024;
export const MAX_STOPS = 24;
export const MIN_POINT_GAP = 0.0001;
/** Longest curve text read; a longer one is unreadable before it is parsed. */
export const MAX_CURVE_TEXT = 256 * 1024;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isPair = (v: unknown): v is [number, number] => Array.isArray(v) && v.length === 2 && finite(v[0]) && finite(v[1]);
const round4 = (v: number) => Number(v.toFixed(4));

function readHandle(v: unknown): CurveHandle | null | undefined {
  if (v === null) return null;
  if (typeof v !== 'object' || Array.isArray(v)) return undefined;
  const o = v as Record<string, unknown>;
  const out: CurveHandle = {};
  for (const side of ['l', 'r'] as const) {
    if (o[side] === undefined || o[side] === null) continue;
    if (!isPair(o[side])) return undefined;
    out[side] = o[side] as [number, number];
  }
  if (o.broken !== undefined && typeof o.broken !== 'boolean') return undefined;
  if (o.broken === true) out.broken = true;
  return out;
}

/** A stored custom curve, or null when it is unreadable: not JSON, a name that is not text, an
 * unknown interpolation, fewer than 2 or more than 1,024 points, a point that is not a pair of
 * numbers, stops beyond ±24, two points closer than 0.0001, or tangents and handles that do not
 * match the points. Display values are clamped to 0..1 and points sorted by stops. */
export function readToneCurve(text: unknown): ToneCurve | null {
  if (typeof text !== 'string' || text.length > MAX_CURVE_TEXT) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (o.name !== undefined && typeof o.name !== 'string') return null;
  const interp = o.interp === undefined ? 'smooth' : o.interp;
  if (interp !== 'smooth' && interp !== 'linear' && interp !== 'tangent') return null;
  if (!Array.isArray(o.points) || o.points.length < 2 || o.points.length > MAX_TONE_POINTS) return null;
  if (!o.points.every(isPair)) return null;
  const points = (o.points as Array<[number, number]>).map(([s, d], i) => ({ s, d: Math.min(1, Math.max(0, d)), i }));
  if (points.some((p) => Math.abs(p.s) > MAX_STOPS)) return null;
  points.sort((a, b) => a.s - b.s || a.i - b.i);
  for (let i = 1; i < points.length; i += 1) if (points[i].s - points[i - 1].s < MIN_POINT_GAP) return null;
  const curve: ToneCurve = { name: typeof o.name === 'string' ? o.name : '', interp, points: points.map((p) => [p.s, p.d]) };
  if (interp === 'tangent') {
    if (o.tangents !== undefined) {
      if (!Array.isArray(o.tangents) || o.tangents.length !== points.length || !o.tangents.every(finite)) return null;
      curve.tangents = points.map((p) => (o.tangents as number[])[p.i]);
    }
    if (o.handles !== undefined) {
      if (!Array.isArray(o.handles) || o.handles.length !== points.length) return null;
      const handles = o.handles.map(readHandle);
      if (handles.some((h) => h === undefined)) return null;
      curve.handles = points.map((p) => handles[p.i] as CurveHandle | null);
    }
  }
  return curve;
}

export const writeToneCurve = (c: ToneCurve): string => JSON.stringify(c);

const srgbEncode = (y: number) => (y <= 0.0031308 ? 12.92 * y : 1.055 * y ** (1 / 2.4) - 0.055);

/** The curve Custom starts on: the sRGB response of 0.18 x 2^stops, bent into a gentle S. */
export function startingCurve(name = 'Custom'): ToneCurve {
  const stops = [-8, -6, -4, -3, -2, -1, 0, 1, 2, Math.log2(1 / 0.18)];
  return {
    name,
    interp: 'smooth',
    points: stops.map((s) => {
      const n = srgbEncode(Math.min(1, 0.18 * 2 ** s));
      return [round4(s), round4(n + (n * n * (3 - 2 * n) - n) * 0.34)];
    }),
  };
}

/** The curve's points with their tangent handles, as the curve editors edit them. */
export const toneCurvePoints = (c: ToneCurve): CurvePoint[] =>
  c.points.map(([x, y], i) => {
    const h = c.handles?.[i];
    return { x, y, ...(h?.l ? { l: h.l } : {}), ...(h?.r ? { r: h.r } : {}), ...(h?.broken ? { broken: true } : {}) };
  });

/** The curve with its points and handles from edited points (no handles kept when none is set). */
export function withToneCurvePoints(c: ToneCurve, pts: readonly CurvePoint[]): ToneCurve {
  const handles = pts.map((p): CurveHandle | null => (p.l || p.r || p.broken ? { ...(p.l ? { l: p.l } : {}), ...(p.r ? { r: p.r } : {}), ...(p.broken ? { broken: true } : {}) } : null));
  const { handles: _old, tangents: _t, ...rest } = c;
  const sameCount = c.tangents?.length === pts.length;
  return { ...rest, points: pts.map((p) => [p.x, p.y]), ...(sameCount && c.tangents ? { tangents: c.tangents } : {}), ...(handles.some((h) => h !== null) ? { handles } : {}) };
}

/** The curve's display value at a number of stops, as the editor draws it. */
export const toneCurveValueAt = (c: ToneCurve, stops: number): number => Math.min(1, Math.max(0, evalCurve(toneCurvePoints(c), stops, { interp: c.interp })));

/** Two curves alike: same name, interpolation and points within 0.0001. */
export const sameCurve = (a: ToneCurve, b: ToneCurve): boolean =>
  a.name === b.name && a.interp === b.interp && a.points.length === b.points.length && a.points.every((p, i) => Math.abs(p[0] - b.points[i][0]) <= MIN_POINT_GAP && Math.abs(p[1] - b.points[i][1]) <= MIN_POINT_GAP);

export interface SavedProfile {
  path: string;
  file: string;
  curve: ToneCurve;
}

/** The chooser's value: the node's mode, or for "custom" the saved profile whose curve it is. */
export function chooserValue(mode: string, curveText: string | undefined, saved: readonly SavedProfile[]): string {
  if (mode !== 'custom') return mode || 'standard';
  const curve = readToneCurve(curveText);
  const match = curve ? saved.find((p) => sameCurve(p.curve, curve)) : undefined;
  return match ? `profile:${match.path}` : 'custom';
}

/** Saved profiles from the profile list answer (entries with a path and a readable curve). */
export function savedProfiles(list: unknown): SavedProfile[] {
  if (!Array.isArray(list)) return [];
  return list.slice(0, 4096).flatMap((e) => {
    const o = e as { path?: unknown; name?: unknown; curve?: unknown } | null;
    if (!o || typeof o.path !== 'string') return [];
    const curve = readToneCurve(typeof o.curve === 'string' ? o.curve : JSON.stringify(o.curve ?? null));
    if (!curve) return [];
    const file = o.path.split(/[\\/]/).pop()?.replace(/\.tervixprofile$/, '') ?? o.path;
    return [{ path: o.path, file, curve }];
  });
}

// ---- View transform ----

export type ViewMode = 'sigmoid' | 'filmic' | 'agx' | 'aces';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

const filmicCurve = (x: number) => (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06);
const agxPolynomial = (v: number) => (((((15.5 * v - 40.14) * v + 31.96) * v - 6.868) * v + 0.4298) * v + 0.1191) * v - 0.00232;

/** The display value (sRGB-encoded) the view transform gives a scene value, as it renders. */
export function viewResponse(mode: string, scene: number, exposureEv: number, contrast: number, whiteEv: number): number {
  const x = Math.max(0, scene * 2 ** clamp(exposureEv, -4, 4));
  if (mode === 'aces') return srgbEncode(Math.min(1, ((2.51 * x + 0.03) * x) / ((2.43 * x + 0.59) * x + 0.14)));
  if (mode === 'filmic') {
    const white = Math.max(1e-6, filmicCurve(0.18 * 2 ** clamp(whiteEv, 1, 10)) - 0.0666667);
    return srgbEncode(clamp((filmicCurve(x) - 0.0666667) / white, 0, 1));
  }
  if (mode === 'agx') {
    const v = clamp(agxPolynomial((Math.log2(Math.max(x, 2 ** -13)) + 12.47393) / 16.5), 0, 1);
    return srgbEncode(Math.min(1, v ** 2.2));
  }
  // The sigmoid's display value is x^p / (x^p + 0.18^p).
  const p = (clamp(contrast, 25, 300) / 100) * 1.7;
  const q = x ** p;
  return q / (q + 0.18 ** p);
}
