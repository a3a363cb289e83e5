// The arithmetic of the depth and optics faces: the Depth Lighting rig read from and written to
// its light list, the gizmo's drags (aim, strength, reach), the flare's bright spots and the
// ones switched off, the streak colour's stops, the blade match with Depth of Field, the depth
// map's key and reading labels with their time estimates, and the model denoiser's status lines.
// Every list read here comes from a stored text or a back-end answer: bounded, with entries of
// the wrong shape dropped and never a throw.
import { readJsonList } from '../graph/curves';
import type { GraphNode } from '../graph/model';
import { rgbOfHex, hexOf } from '../graph/colorMath';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// ---- Light rig ----

export type LightKind = 'point' | 'spot' | 'directional';
export const LIGHT_KINDS: readonly LightKind[] = ['point', 'spot', 'directional'];

export interface Light {
  kind: LightKind;
  on: boolean;
  color: string;
  strength: number;
  azimuth: number;
  elevation: number;
  tx: number;
  ty: number;
  px: number;
  py: number;
  depth: number;
  target_depth: number;
  cone: number;
  softness: number;
  range: number;
  sun_depth: number;
  sun_reach: number;
  flare: boolean;
  flare_strength: number;
}

/** At most this many lights are read from a list; the rest are dropped. */
export const LIGHTS_MAX = 32;
const LIGHTS_MAX_CHARS = 64_000;

const LIGHT_DEFAULTS: Light = {
  kind: 'directional', on: true, color: '#ffffff', strength: 25, azimuth: -135, elevation: 40, tx: 0.5, ty: 0.5, px: 0.5, py: 0.5,
  depth: 50, target_depth: 50, cone: 25, softness: 30, range: 50, sun_depth: 0, sun_reach: 50, flare: false, flare_strength: 100,
};

const NUMBER_FIELDS = ['azimuth', 'elevation', 'tx', 'ty', 'px', 'py', 'depth', 'target_depth', 'cone', 'softness', 'range', 'sun_depth', 'sun_reach', 'flare_strength'] as const;

/** A new light: directional, from azimuth -135 and elevation 40, strength 25, centred. */
export const newLight = (): Light => ({ ...LIGHT_DEFAULTS });

/** One stored light, or null when a field has the wrong type or a number is not finite. */
function readLight(raw: unknown): Light | null {
  if (!isRecord(raw)) return null;
  const kind = raw.kind ?? 'directional';
  if (typeof kind !== 'string' || !(LIGHT_KINDS as readonly string[]).includes(kind)) return null;
  const light: Light = { ...LIGHT_DEFAULTS, kind: kind as LightKind, strength: 50 };
  const power = raw.power ?? raw.strength;
  if (power !== undefined) {
    if (!finite(power)) return null;
    light.strength = clamp(power, -100, 100);
  }
  for (const f of NUMBER_FIELDS) {
    const v = raw[f];
    if (v === undefined) continue;
    if (!finite(v)) return null;
    light[f] = v;
  }
  for (const f of ['on', 'flare'] as const) {
    const v = raw[f];
    if (v === undefined) continue;
    if (typeof v !== 'boolean' && v !== 0 && v !== 1) return null;
    light[f] = v === true || v === 1;
  }
  if (raw.color !== undefined) {
    if (typeof raw.color !== 'string' || rgbOfHex(raw.color) === null) return null;
    light.color = raw.color;
  }
  light.elevation = clamp(light.elevation, 5, 90);
  light.cone = clamp(light.cone, 1, 89);
  return light;
}

/** The lights of a stored list, or null when the text is blank, unreadable or not a list. */
export function readLightList(text: string | undefined): Light[] | null {
  const list = readJsonList(text, LIGHTS_MAX_CHARS);
  if (list === null) return null;
  const out: Light[] = [];
  for (const raw of list.slice(0, LIGHTS_MAX)) {
    const light = readLight(raw);
    if (light) out.push(light);
  }
  return out;
}

/** The rig a Depth Lighting node shows: its list, or without a readable one a single directional
 * light from the node's azimuth, elevation and half its strength. */
export function rigOf(node: GraphNode): Light[] {
  const list = readLightList(node.textParams?.lights);
  if (list !== null) return list;
  const p = node.params ?? {};
  return [{ ...LIGHT_DEFAULTS, azimuth: p.azimuth ?? 45, elevation: clamp(p.elevation ?? 45, 5, 90), strength: (p.strength ?? 0) / 2 }];
}

/** The lights a new one joins: the list, or the node's own light while its strength is not 0 (a
 * node at strength 0 lights nothing, so nothing of it is kept). */
export function rigToExtend(node: GraphNode): Light[] {
  const list = readLightList(node.textParams?.lights);
  if (list !== null) return list;
  return (node.params?.strength ?? 0) !== 0 ? rigOf(node) : [];
}

/** The list text of a rig: each light's strength under "power". */
export function writeLights(lights: readonly Light[]): string {
  return JSON.stringify(lights.map(({ strength, ...rest }) => ({ ...rest, power: strength })));
}

/** The roster entry of a light. */
export const lightLabel = (index: number, l: Light): string => `Light ${index + 1} · ${l.kind}${l.strength < 0 ? ' (dark)' : ''}${l.on ? '' : ' (off)'}`;

/** Strength after an Alt-drag: 0.3 per pixel upward (dy negative), within ±100, rounded. */
export const draggedStrength = (start: number, dyPx: number): number => Math.round(clamp(start - 0.3 * dyPx, -100, 100));

/** How far from its target a directional light's aim handle sits, as a fraction of the frame, at
 * elevation 5. */
export const AIM_REACH = 0.42;

/** A directional light's aim handle: the target offset along the azimuth by
 * (90 - elevation) / 85 of the reach (counter-clockwise, y pointing down the picture). */
export function aimHandle(l: Light): { x: number; y: number } {
  const d = ((90 - l.elevation) / 85) * AIM_REACH;
  const a = (l.azimuth * Math.PI) / 180;
  return { x: l.tx + d * Math.cos(a), y: l.ty - d * Math.sin(a) };
}

/** Azimuth and elevation from the aim handle dragged to a point. */
export function aimFromPoint(l: Light, x: number, y: number): { azimuth: number; elevation: number } {
  const dx = x - l.tx;
  const dy = l.ty - y;
  const azimuth = Math.round((Math.atan2(dy, dx) * 180) / Math.PI);
  const elevation = Math.max(5, Math.round(90 - Math.min(1, Math.hypot(dx, dy) / AIM_REACH) * 85));
  return { azimuth, elevation };
}

/** A point light's reach radius as a fraction of the frame's shorter side. */
export const reachRadius = (range: number): number => (range / 100) * 1.2;

/** The range a reach grab dragged to a distance (in shorter sides) from the light sets. */
export const rangeFromDistance = (distance: number): number => Math.round(clamp((distance / 1.2) * 100, 0, 100));

/** Handle size in pixels by strength. */
export const handleSize = (strength: number): number => 12 + (8 * Math.min(100, Math.abs(strength))) / 100;

/** Where a directional light's flare lands: where its direction leaves the frame from the target,
 * pushed outward by up to 80% with elevation. */
export function flareSourceOf(l: Light): { x: number; y: number } {
  if (l.kind !== 'directional') return { x: l.px, y: l.py };
  const a = (l.azimuth * Math.PI) / 180;
  const dx = Math.cos(a);
  const dy = -Math.sin(a);
  const tx = dx > 0 ? (1 - l.tx) / dx : dx < 0 ? -l.tx / dx : Infinity;
  const ty = dy > 0 ? (1 - l.ty) / dy : dy < 0 ? -l.ty / dy : Infinity;
  const t = Math.min(tx, ty) * (1 + 0.8 * ((l.elevation - 5) / 85));
  return { x: l.tx + dx * t, y: l.ty + dy * t };
}

// ---- Bright spots ----

export interface BrightSpot {
  x: number;
  y: number;
  strength: number;
  color: [number, number, number];
  size: number;
}

export const SPOTS_MAX = 64;
const SPOTS_MAX_CHARS = 64_000;
const round = (v: number, d: number) => Math.round(v * 10 ** d) / 10 ** d;

function readSpot(raw: unknown): BrightSpot | null {
  if (!isRecord(raw) || !finite(raw.x) || !finite(raw.y) || !finite(raw.strength)) return null;
  const size = raw.size ?? 0;
  if (!finite(size)) return null;
  const c = raw.color ?? [1, 1, 1];
  if (!Array.isArray(c) || c.length !== 3 || !c.every(finite)) return null;
  return { x: raw.x, y: raw.y, strength: raw.strength, color: [c[0], c[1], c[2]], size };
}

/** Bright spots from a stored text or an answer's list: at most 64, rounded as stored. */
export function readSpots(value: string | unknown): BrightSpot[] {
  const list = typeof value === 'string' ? readJsonList(value, SPOTS_MAX_CHARS) : Array.isArray(value) ? value : null;
  if (list === null) return [];
  const out: BrightSpot[] = [];
  for (const raw of list.slice(0, SPOTS_MAX)) {
    const s = readSpot(raw);
    if (s) out.push({ x: round(s.x, 5), y: round(s.y, 5), strength: round(s.strength, 3), color: s.color.map((v) => round(v, 3)) as [number, number, number], size: round(s.size, 4) });
  }
  return out;
}

/** The spots switched off: [x, y] pairs. */
export function readSpotsOff(text: string | undefined): Array<[number, number]> {
  const list = readJsonList(text, SPOTS_MAX_CHARS) ?? [];
  const out: Array<[number, number]> = [];
  for (const p of list.slice(0, SPOTS_MAX)) if (Array.isArray(p) && p.length === 2 && finite(p[0]) && finite(p[1])) out.push([p[0], p[1]]);
  return out;
}

const SPOT_MATCH = 0.015;
const matches = (p: readonly [number, number], s: { x: number; y: number }) => Math.abs(p[0] - s.x) <= SPOT_MATCH && Math.abs(p[1] - s.y) <= SPOT_MATCH;

export const spotIsOff = (off: ReadonlyArray<readonly [number, number]>, s: { x: number; y: number }): boolean => off.some((p) => matches(p, s));

/** The off list with a spot switched: off adds its position rounded to 4 decimals, on removes
 * every entry within 0.015. */
export function toggleSpot(off: ReadonlyArray<readonly [number, number]>, s: { x: number; y: number }): Array<[number, number]> {
  if (spotIsOff(off, s)) return off.filter((p) => !matches(p, s)).map((p) => [p[0], p[1]]);
  return [...off.map((p) => [p[0], p[1]] as [number, number]), [round(s.x, 4), round(s.y, 4)]];
}

export const spotLabel = (index: number, s: BrightSpot): string => `Spot ${index + 1} · ${Math.round(s.x * 100)}%, ${Math.round(s.y * 100)}% · ${Math.round(s.strength * 100)}`;

// ---- Streak colour stops ----

export interface ColorStop {
  pos: number;
  color: string;
  alpha: number;
  mid: number;
}

export const STOPS_MAX = 32;
const STOPS_MAX_CHARS = 16_000;

/** The stops of a gradient text, sorted by position; blank or unreadable gives none. */
export function readStops(text: string | undefined): ColorStop[] {
  const list = readJsonList(text, STOPS_MAX_CHARS) ?? [];
  const out: ColorStop[] = [];
  for (const raw of list.slice(0, STOPS_MAX)) {
    if (!isRecord(raw) || !finite(raw.pos) || typeof raw.color !== 'string' || rgbOfHex(raw.color) === null) continue;
    const alpha = raw.alpha ?? 100;
    const mid = raw.mid ?? 50;
    if (!finite(alpha) || !finite(mid)) continue;
    out.push({ pos: clamp(raw.pos, 0, 100), color: raw.color, alpha: clamp(alpha, 0, 100), mid: clamp(mid, 0, 100) });
  }
  return out.sort((a, b) => a.pos - b.pos);
}

export const writeStops = (stops: readonly ColorStop[]): string => (stops.length === 0 ? '' : JSON.stringify(stops));

/** What the ribbon shows: the stops, or two stops of the single colour at 0 and 100. */
export const ribbonStops = (stops: readonly ColorStop[], single: string): ColorStop[] =>
  stops.length > 0 ? [...stops] : [{ pos: 0, color: single, alpha: 100, mid: 50 }, { pos: 100, color: single, alpha: 100, mid: 50 }];

/** The stops with one added at a whole percent, its colour between its neighbours (grey
 * without any). */
export function addStop(stops: readonly ColorStop[], at: number): ColorStop[] {
  const pos = Math.round(clamp(at, 0, 100));
  const left = [...stops].reverse().find((s) => s.pos <= pos);
  const right = stops.find((s) => s.pos >= pos);
  let color = '#808080';
  let alpha = 100;
  if (left && right) {
    const t = right.pos === left.pos ? 0 : (pos - left.pos) / (right.pos - left.pos);
    const a = rgbOfHex(left.color)!;
    const b = rgbOfHex(right.color)!;
    color = hexOf(a.map((v, i) => Math.round(v + (b[i] - v) * t)));
    alpha = Math.round(left.alpha + (right.alpha - left.alpha) * t);
  } else if (left || right) {
    color = (left ?? right)!.color;
    alpha = (left ?? right)!.alpha;
  }
  return [...stops, { pos, color, alpha, mid: 50 }].sort((a, b) => a.pos - b.pos);
}

// ---- Blades, depth, model denoise ----

/** When Depth of Field draws another blade count than the flare: the count "Match" sets. */
export function bladeMatch(flareBlades: number, dofBlades: number): number | null {
  const f = Math.round(flareBlades);
  return Math.round(dofBlades) === f ? null : Math.min(9, f);
}

/** The depth map's key: "raw" for a missing or off node, or the default model unrefined at 518;
 * else its settings, prefixed by a model other than the default. */
export function depthMapKey(node: GraphNode | undefined): string {
  if (!node || node.enabled === false) return 'raw';
  const p = node.params ?? {};
  const v = (k: string, d: number) => Math.round(clamp(finite(p[k]) ? p[k] : d, 0, 100));
  const model = node.textParams?.model ?? 'v2_small';
  const size = Math.round(finite(p.size) ? p.size : 518);
  const [e, f, n, x] = [v('edges', 50), v('flatten', 25), v('near_clip', 0), v('far_clip', 0)];
  if (model === 'v2_small' && e === 0 && f === 0 && n === 0 && x === 0 && size === 518) return 'raw';
  return `${model === 'v2_small' ? '' : `${model}|`}e${e}f${f}n${n}x${x}s${size}`;
}

/** The label of a depth read. */
export const depthLabel = (filePass: boolean, raw: boolean): string =>
  filePass ? (raw ? 'Reading the depth pass from the file' : "Reading the file's depth pass and refining it") : raw ? "Reading the scene's depth" : 'Reading and refining the depth map';

/** A running estimate: the first measurement as it is, then 0.6 of the old and 0.4 of the new. */
export const nextEstimate = (old: number | undefined, measured: number): number => (old === undefined ? measured : 0.6 * old + 0.4 * measured);

/** The reading-time estimates after a depth read answered: the size's estimate learns the time
 * only when the model ran (work "model"); a map found already made says nothing of the model. */
export function estimatesAfterRead(estimates: Readonly<Record<number, number>>, size: number, answer: unknown, measuredMs: number): Record<number, number> {
  const ran = typeof answer === 'object' && answer !== null && (answer as { work?: unknown }).work === 'model';
  return ran ? { ...estimates, [size]: nextEstimate(estimates[size], measuredMs) } : { ...estimates };
}

/** The line under a running depth read. */
export function depthProgressLine(label: string, estimateMs: number | undefined): string {
  if (estimateMs === undefined) return `${label} · first read at this size`;
  return `${label} · ${estimateMs < 950 ? 'under a second' : `about ${Math.round(estimateMs / 1000)} s`}`;
}

/** The fill of a running read's bar: up to 90% of the estimate. */
export const depthProgressFill = (elapsedMs: number, estimateMs: number | undefined): number =>
  estimateMs === undefined || estimateMs <= 0 ? 0.3 : Math.min(0.9, elapsedMs / estimateMs);

/** How long a full-size model denoise takes, in whole minutes (at least 1). */
export const denoiseMinutes = (tiles: number): number => Math.max(1, Math.round((tiles * 0.6) / 60));

/** Whether an error text means a model is missing (a card, not a failure). */
export const modelMissing = (error: string): boolean => /model not installed/i.test(error);

/** What the photograph's file carries for the depth tools: its depth pass, its normals pass and
 * whether it says which way its camera faces. */
export interface FilePassInfo {
  passes: string[];
  depth: string | null;
  normals: string | null;
  camera: boolean;
  /** The file names objects (an object-id matte with names). */
  objects: boolean;
}

const passName = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** The file passes answer read: the back end's record ({depth, normals, camera, channels, …}),
 * or a plain list of pass names. */
export function readFilePasses(answer: unknown): FilePassInfo {
  if (Array.isArray(answer)) {
    const passes = answer.filter((p): p is string => typeof p === 'string');
    return { passes, depth: passes.find((p) => /depth|^z$/i.test(p)) ?? null, normals: passes.find((p) => /normal/i.test(p)) ?? null, camera: false, objects: passes.some((p) => /object|crypto/i.test(p)) };
  }
  if (typeof answer !== 'object' || answer === null) return { passes: [], depth: null, normals: null, camera: false, objects: false };
  const o = answer as Record<string, unknown>;
  const depth = passName(o.depth);
  const normals = passName(o.normals);
  const channels = Array.isArray(o.channels) ? o.channels.filter((c): c is string => typeof c === 'string') : [];
  const objects = Array.isArray(o.mattes) && o.mattes.some((m) => Array.isArray((m as { names?: unknown } | null)?.names) && ((m as { names: unknown[] }).names.length > 0));
  return { passes: [...(depth ? [depth] : []), ...(normals ? [normals] : []), ...channels], depth, normals, camera: o.camera === true, objects };
}

/** The brightest point of a small copy of the frame (luma of 3 x 3 boxes), in frame fractions. */
export function brightestPoint(pic: { w: number; h: number; rgba: ArrayLike<number> }): { x: number; y: number } {
  // Outside the picture counts as black, so an edge is not weighted twice.
  const luma = (x: number, y: number) => {
    if (x < 0 || y < 0 || x >= pic.w || y >= pic.h) return 0;
    const i = (y * pic.w + x) * 4;
    return 0.2126 * pic.rgba[i] + 0.7152 * pic.rgba[i + 1] + 0.0722 * pic.rgba[i + 2];
  };
  let best = -1;
  let at = { x: 0.5, y: 0.5 };
  for (let y = 0; y < pic.h; y++)
    for (let x = 0; x < pic.w; x++) {
      let sum = 0;
      for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) sum += luma(x + dx, y + dy);
      if (sum > best) [best, at] = [sum, { x: (x + 0.5) / pic.w, y: (y + 0.5) / pic.h }];
    }
  return at;
}

/** The median of a depth histogram's bins (their centres over 0..1), or null without any weight. */
export function histogramMedian(bins: unknown): number | null {
  if (!Array.isArray(bins) || bins.length === 0 || bins.length > 4096 || !bins.every(finite)) return null;
  const total = (bins as number[]).reduce((a, b) => a + Math.max(0, b), 0);
  if (!(total > 0)) return null;
  let run = 0;
  for (let i = 0; i < bins.length; i++) {
    run += Math.max(0, bins[i] as number);
    if (run >= total / 2) return (i + 0.5) / bins.length;
  }
  return null;
}

/** A depth histogram's bins resampled to `count` bars scaled to their tallest, or null. */
export function histogramBars(bins: unknown, count: number): number[] | null {
  if (!Array.isArray(bins) || bins.length === 0 || bins.length > 4096 || !bins.every(finite)) return null;
  const out = new Array<number>(count).fill(0);
  (bins as number[]).forEach((b, i) => (out[Math.min(count - 1, Math.floor((i * count) / bins.length))] += Math.max(0, b)));
  const top = Math.max(...out);
  return top > 0 ? out.map((b) => b / top) : null;
}

/** How often, and how many times more, the depth histogram is asked while the map is being made. */
export const DEPTH_HISTOGRAM_RETRY_MS = 1500;
export const DEPTH_HISTOGRAM_RETRIES = 40;

/** Asks, hands each answer to `land` and, while `land` says it is not yet the one wanted, asks
 * again `everyMs` later, at most `retries` more times (`ask` answers its failures too). The
 * answer stops it: nothing lands after. */
export function askUntil<T>(ask: () => Promise<T>, land: (answer: T) => boolean, retries: number, everyMs: number): () => void {
  let live = true;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let left = retries;
  const once = () => {
    timer = null;
    void ask().then((answer) => {
      if (!live || land(answer) || left <= 0) return;
      left -= 1;
      timer = setTimeout(once, everyMs);
    });
  };
  once();
  return () => {
    live = false;
    if (timer !== null) clearTimeout(timer);
  };
}
