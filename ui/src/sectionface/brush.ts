// The brush model of the painting tools: the panel's typed fields and their spans, tip rasters
// and their cache keys, a stroke's points thinned as they are drawn, the dab spacing of the page's
// own stroke drawing, and what each tool writes when a stroke ends (or why it refuses).
import type { Action, AppState } from '../store';

export const RADIUS_RANGE: readonly [number, number] = [0.005, 0.3];
export const RADIUS_STEP = 0.005;
export const FLOW_RANGE: readonly [number, number] = [0.01, 1];
export const BLUR_STRENGTH_RANGE: readonly [number, number] = [0.01, 0.2];
export const BLUR_STRENGTH_DEFAULT = 0.08;
export const TIP_SIZE_RANGE: readonly [number, number] = [8, 2048];
/** The stroke previews' tip rasters, in pixels across. */
export const PREVIEW_TIP_SIZE = 96;
/** Points closer than this (in frame fractions) to the last kept one are dropped, at least. */
export const THIN_MIN = 0.0004;
/** Most points one stroke keeps; a longer drag keeps its start and stops adding. */
export const STROKE_POINTS_MAX = 20_000;

export const TIPS: ReadonlyArray<readonly [id: string, label: string, hint: string]> = [
  ['circle', 'Round', 'Soft round tip, the default'],
  ['square', 'Square', 'Hard-cornered tip for straight edges'],
  ['texture', 'Texture', 'Procedural grain; scale and depth below'],
  ['splatter', 'Splatter', 'Sparse blobs, like a loaded brush flicked'],
  ['dry', 'Dry media', 'Streaky, like chalk running out on paper'],
  ['crosshatch', 'Crosshatch', 'Two rulings at right angles'],
];
export const isTexturedTip = (tip: string): boolean => tip !== 'circle' && tip !== 'square' && TIPS.some(([id]) => id === tip);

export const POLISH_MODES: ReadonlyArray<readonly [string, string, string]> = [
  ['matte', 'Matte', 'Re-read the edge from the photograph: brush along the boundary, covering the fur or hair to be kept. ALT takes away instead'],
  ['foreground', 'Add', 'Paint more of the subject into the selection. ALT removes'],
  ['background', 'Remove', 'Paint the background back out of the selection. ALT adds'],
  ['feather', 'Soften', 'Soften the edge just where you paint'],
];
export const POLISH_PREVIEWS: ReadonlyArray<readonly [string, string, string]> = [
  ['overlay', 'Overlay', 'Red over everything outside the selection'],
  ['black', 'Black Matte', 'Black over everything outside the selection'],
  ['white', 'White Matte', 'White over everything outside the selection'],
  ['bw', 'Black & White', 'The alpha alone: white inside, black outside, no photograph'],
  ['transparent', 'Transparent', 'Everything outside the selection hidden'],
];

/** The painting tools that show the brush panel and the brush cursor. */
export const BRUSH_TOOLS: ReadonlySet<string> = new Set(['paint', 'erase', 'dodge', 'burn', 'clone', 'heal', 'blur', 'blend', 'fill', 'brush', 'polish']);
export const STROKE_TOOLS: ReadonlySet<string> = new Set(['paint', 'erase', 'dodge', 'burn', 'clone', 'heal', 'blur', 'blend']);

// ---- Typed fields ----

/** A typed value read as a number inside a span, or null. */
function typed(text: string, lo: number, hi: number): number | null {
  const t = text.trim().replace(/%$/, '');
  if (t === '' || !/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) && v >= lo - 1e-9 && v <= hi + 1e-9 ? v : null;
}

/** The radius field shows the radius times 200, whole. */
export const radiusShown = (radius: number): string => String(Math.round(radius * 200));
/** The radius a typed field value sets, or null outside the track's span. */
export const radiusTyped = (text: string): number | null => {
  const v = typed(text, RADIUS_RANGE[0] * 200, RADIUS_RANGE[1] * 200);
  return v === null ? null : v / 200;
};

/** Percent fields: the value shown whole, and the fraction a typed percent sets (inside lo..hi). */
export const percentShown = (fraction: number): string => String(Math.round(fraction * 100));
export const percentTyped = (text: string, lo: number, hi: number): number | null => {
  const v = typed(text, lo * 100, hi * 100);
  return v === null ? null : v / 100;
};

/** Softness is shown for the hardness: 1 - hardness. */
export const hardnessFromSoftness = (softness: number): number => Math.round((1 - softness) * 1000) / 1000;

// ---- Tip rasters ----

/** The raster size a tip is asked at: clamped to 8 … 2,048 pixels, whole. */
export const tipSize = (size: number): number => Math.round(Math.min(TIP_SIZE_RANGE[1], Math.max(TIP_SIZE_RANGE[0], Number.isFinite(size) ? size : TIP_SIZE_RANGE[0])));

export interface TipSettings {
  tip: string;
  hardness: number;
  textureScale: number;
  textureDepth: number;
  textureAngle: number;
}

export const tipSettingsOf = (s: AppState): TipSettings => ({ tip: s.brushTip, hardness: s.brushHardness, textureScale: s.brushTextureScale, textureDepth: s.brushTextureDepth, textureAngle: s.brushTextureAngle });

export const tipKey = (t: TipSettings, size: number): string => `${t.tip}|${tipSize(size)}|${t.hardness}|${t.textureScale}|${t.textureDepth}|${t.textureAngle}`;

export interface TipRaster {
  size: number;
  values: Float32Array;
}

/** A tip raster from the values the back end answered: a square of size × size values 0 to 1,
 * the size being the square root of the length when that is whole, else the size asked for. */
export function tipRaster(values: ArrayLike<number>, asked: number): TipRaster | null {
  const root = Math.round(Math.sqrt(values.length));
  const size = root * root === values.length ? root : tipSize(asked);
  if (size <= 0 || values.length < size * size) return null;
  const out = new Float32Array(size * size);
  for (let i = 0; i < out.length; i += 1) {
    const v = Number(values[i]);
    out[i] = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
  }
  return { size, values: out };
}

/** Tip rasters by key, the newest few kept. */
export class TipCache {
  private readonly map = new Map<string, TipRaster>();
  constructor(private readonly limit = 16) {}
  get(key: string): TipRaster | undefined {
    const hit = this.map.get(key);
    if (hit) {
      this.map.delete(key);
      this.map.set(key, hit);
    }
    return hit;
  }
  set(key: string, raster: TipRaster): void {
    this.map.delete(key);
    this.map.set(key, raster);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }
}

// ---- Strokes ----

export type Point = [number, number];

/** The distance below which a new point is dropped, for a brush radius. */
export const thinStep = (radius: number): number => Math.max(THIN_MIN, radius * 0.25);

/** Adds a point to a stroke unless it lies within the thinning step of the last kept one (or
 * the stroke is full); true when it was kept. */
export function pushThinned(points: Point[], p: Point, radius: number): boolean {
  if (!Number.isFinite(p[0]) || !Number.isFinite(p[1]) || points.length >= STROKE_POINTS_MAX) return false;
  const last = points[points.length - 1];
  if (last && Math.hypot(p[0] - last[0], p[1] - last[1]) < thinStep(radius)) return false;
  points.push(p);
  return true;
}

/** A stroke in progress as the preview stamps it: every pointer position, `drawn` of them
 * stamped, `carry` pixels passed since the last dab. */
export interface StampedPath {
  path: Point[];
  drawn: number;
  carry: number;
}

/** Appends the dab centres (pixels of a w x h picture) of the positions not stamped yet, and
 * moves the path's stamping on past them. */
export function newDabs(l: StampedPath, w: number, h: number, rpx: number, out: Point[]): void {
  const px = (p: Point): Point => [p[0] * w, p[1] * h];
  const step = dabStep(rpx);
  for (let i = l.drawn; i < l.path.length; i += 1) {
    if (i === 0) {
      out.push(px(l.path[0]));
      l.carry = 0;
    } else l.carry = dabsBetween(px(l.path[i - 1]), px(l.path[i]), step, l.carry, out);
  }
  l.drawn = l.path.length;
}

/** Puts the brush cursor over a picture point, sized to the brush. */
export function placeCursor(el: HTMLElement, p: { x: number; y: number }, w: number, h: number, rpx: number): void {
  el.style.transform = `translate(${p.x * w - rpx}px, ${p.y * h - rpx}px)`;
  el.style.width = `${2 * rpx}px`;
  el.style.height = `${2 * rpx}px`;
}

/** The dab centres from a to b at `step` pixels, `carry` pixels having passed since the last dab;
 * answers the distance passed since the last dab at b. */
export function dabsBetween(a: Point, b: Point, step: number, carry: number, out: Point[]): number {
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  let t = step - carry;
  while (t <= len) {
    out.push([a[0] + ((b[0] - a[0]) * t) / len, a[1] + ((b[1] - a[1]) * t) / len]);
    t += step;
  }
  return len - (t - step);
}

/** The dab spacing of the page's stroke drawing for a radius in pixels. */
export const dabStep = (radiusPx: number): number => Math.max(0.5, radiusPx / 2);

/** The dab centres of the page's stroke drawing, in pixels: the first point, then along each
 * segment every max(0.5, radius / 2) pixels. */
export function dabCentres(points: readonly Point[], radiusPx: number, out: Point[] = []): Point[] {
  out.length = 0;
  if (points.length === 0) return out;
  const step = dabStep(radiusPx);
  out.push([points[0][0], points[0][1]]);
  let carry = 0;
  for (let i = 1; i < points.length; i += 1) carry = dabsBetween(points[i - 1], points[i], step, carry, out);
  return out;
}

export const MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);
export const ALT_KEY = MAC ? '⌥' : 'Alt';

/** The status text of a clone or heal stroke made before any source was set. */
export const noSourceText = (tool: 'clone' | 'heal', alt = ALT_KEY): string => `${tool === 'clone' ? 'Clone' : 'Heal'}: ${alt}-click somewhere first to set the source.`;

/** The offset a clone or heal stroke starting at `first` reads from: the kept one with aligned
 * cloning, else the source less the first point; null with neither. */
export function cloneOffsetOf(s: AppState, first: Point): Point | null {
  const kept = s.cloneOffset as Point | null;
  if (s.brushCloneAligned && kept !== null) return kept;
  const source = s.cloneSource as Point | null;
  return source ? [source[0] - first[0], source[1] - first[1]] : null;
}

/** What a finished stroke writes: the actions to dispatch, or a refusal to show and log. */
export type StrokeResult = { actions: Action[] } | { refused: string };

/** The stroke record and actions of a finished stroke of `tool` over `points` (frame fractions),
 * made with Alt held or not. */
export function strokeResult(s: AppState, tool: string, points: readonly Point[], alt: boolean, layer: string): StrokeResult {
  const base: Record<string, unknown> = { points: points.map((p) => [p[0], p[1]]), radius: s.brushRadius, hardness: s.brushHardness, flow: s.brushFlow, brush: s.brushTip };
  if (isTexturedTip(s.brushTip)) Object.assign(base, { texture_scale: s.brushTextureScale, texture_depth: s.brushTextureDepth, texture_angle: s.brushTextureAngle });
  const add = (stroke: Record<string, unknown>, extra: Action[] = []): StrokeResult => ({ actions: [...extra, { type: 'art_add_stroke', id: layer, stroke: { ...base, ...stroke } }] });
  switch (tool) {
    case 'paint':
      return add(alt ? { erase: true } : { color: s.paintColor });
    case 'erase':
      return add({ erase: true });
    case 'dodge':
    case 'burn': {
      const light = (tool === 'dodge') !== alt;
      return add({ color: light ? '#ffffff' : '#000000', flow: s.dodgeStrength / 100 });
    }
    case 'blur':
      return add({ blur: true, blur_strength: s.brushBlurStrength ?? BLUR_STRENGTH_DEFAULT, ...(s.brushBlurBuild ? { blur_build: true } : {}), ...(s.brushSampleLayer ? { sample_layer: true } : {}) });
    case 'blend':
      return add({ blend: true, ...(s.brushSampleLayer ? { sample_layer: true } : {}) });
    case 'clone':
    case 'heal': {
      if (points.length === 0) return { actions: [] };
      const offset = cloneOffsetOf(s, points[0]);
      if (!offset) return { refused: noSourceText(tool) };
      const extra: Action[] = s.brushCloneAligned && !s.cloneOffset ? [{ type: 'set_clone_offset', offset }] : [];
      return add({ src_dx: offset[0], src_dy: offset[1], heal: tool === 'heal', ...(s.brushSampleLayer ? { sample_layer: true } : {}) }, extra);
    }
    default:
      return { actions: [] };
  }
}
