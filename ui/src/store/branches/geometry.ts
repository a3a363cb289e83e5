// The photograph's frame and everything placed on it: the frame read from the Crop & Rotate node,
// the affine map from frame fractions to source fractions, flipping and turning the photograph,
// the crop's "stay inside" fit, and the follow step that moves masks, strokes and lights with the
// frame after every graph change so they stay on the same features.
import { insertCanonical } from '../../graph/edit';
import { newCanonicalNode } from '../../graph/canonical';
import { isGroupNode, MAIN_SEAT, seatOf, type GraphNode, type GraphWire } from '../../graph/model';
import type { Doc } from '../../graph/edit';
import { logDebug } from '../../log/log';
import { finite, isRecord, text, withEdited, withFields, type Branch } from '../helpers';
import { installPipelineSlots, pipelineSlots } from '../slots';
import type { Action, AppState } from '../state';
import { readBaked } from '../finish/bakeActions';
import { wrapAngle } from './viewer';
import { meshFields, readMesh, readShapes, shapesText } from './warps';

export const CROP_TYPE = 'tervix.crop_rotate';
/** The source aspect a frame follow uses for a photograph whose size cannot be read. */
export const FALLBACK_ASPECT = 1.5;
const CROP_MIN = 0.05;
const XY_MAX = 0.95;

export interface Frame {
  angle: number;
  stretch: number;
  x: number;
  y: number;
  w: number;
  h: number;
  flipH: boolean;
  flipV: boolean;
  turn: number;
}

/** A 2x3 affine [a, b, c, d, e, f]: x' = a x + b y + c, y' = d x + e y + f. */
export type Affine = readonly [number, number, number, number, number, number];

export const IDENTITY: Affine = [1, 0, 0, 0, 1, 0];
export const WHOLE_FRAME: Frame = { angle: 0, stretch: 0, x: 0, y: 0, w: 1, h: 1, flipH: false, flipV: false, turn: 0 };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, fallback: number) => (finite(v) ? v : fallback);

/** The graph's Crop & Rotate node (the first one at the top level), or undefined. */
export function cropNode(nodes: readonly GraphNode[]): GraphNode | undefined {
  return nodes.find((n) => n.type === CROP_TYPE);
}

/** The frame of a graph: the whole source when its Crop & Rotate is missing or off. */
export function readFrame(nodes: readonly GraphNode[]): Frame {
  const node = cropNode(nodes);
  if (!node || node.enabled === false) return WHOLE_FRAME;
  const p = node.params ?? {};
  const x = clamp(num(p.crop_x, 0), 0, XY_MAX);
  const y = clamp(num(p.crop_y, 0), 0, XY_MAX);
  return {
    angle: num(p.angle, 0),
    stretch: num(p.aspect, 0) / 100,
    x,
    y,
    w: clamp(num(p.crop_w, 1), CROP_MIN, 1 - x),
    h: clamp(num(p.crop_h, 1), CROP_MIN, 1 - y),
    flipH: num(p.flip_h, 0) >= 0.5,
    flipV: num(p.flip_v, 0) >= 0.5,
    turn: ((Math.round(num(p.turn, 0)) % 4) + 4) % 4,
  };
}

export function sameFrame(a: Frame, b: Frame): boolean {
  return a.angle === b.angle && a.stretch === b.stretch && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h && a.flipH === b.flipH && a.flipV === b.flipV && a.turn === b.turn;
}

// ---- Affine maps ----

/** p applied after q. */
export function compose(p: Affine, q: Affine): Affine {
  return [p[0] * q[0] + p[1] * q[3], p[0] * q[1] + p[1] * q[4], p[0] * q[2] + p[1] * q[5] + p[2], p[3] * q[0] + p[4] * q[3], p[3] * q[1] + p[4] * q[4], p[3] * q[2] + p[4] * q[5] + p[5]];
}

export function invert(m: Affine): Affine {
  const det = m[0] * m[4] - m[1] * m[3];
  if (det === 0 || !Number.isFinite(det)) return IDENTITY;
  const a = m[4] / det;
  const b = -m[1] / det;
  const d = -m[3] / det;
  const e = m[0] / det;
  return [a, b, -(a * m[2] + b * m[5]), d, e, -(d * m[2] + e * m[5])];
}

export function apply(m: Affine, x: number, y: number): [number, number] {
  return [m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]];
}

/** The linear part of the map applied to a vector. */
export function applyLinear(m: Affine, x: number, y: number): [number, number] {
  return [m[0] * x + m[1] * y, m[3] * x + m[4] * y];
}

const translate = (x: number, y: number): Affine => [1, 0, x, 0, 1, y];
const scale = (sx: number, sy: number): Affine => [sx, 0, 0, 0, sy, 0];
function rotation(deg: number): Affine {
  const t = (deg * Math.PI) / 180;
  const c = Math.cos(t);
  const s = Math.sin(t);
  return [c, -s, 0, s, c, 0];
}
const about = (m: Affine, cx: number, cy: number): Affine => compose(translate(cx, cy), compose(m, translate(-cx, -cy)));

/** The quarter turns of the frame map, turned-frame fractions to source fractions. */
const TURN_TO_SOURCE: readonly Affine[] = [IDENTITY, [0, 1, 0, -1, 0, 1], [-1, 0, 1, 0, -1, 1], [0, -1, 1, 1, 0, 0]];
/** The follow's quarter rotations, old frame fractions to new ones, by quarters turned. */
export const TURN_FOLLOW: readonly Affine[] = [IDENTITY, [0, -1, 1, 1, 0, 0], [-1, 0, 1, 0, -1, 1], [0, 1, 0, -1, 0, 1]];
export const MIRROR_H: Affine = [-1, 0, 1, 0, 1, 0];
export const MIRROR_V: Affine = [1, 0, 0, 0, -1, 1];

/** The aspect of the frame before crop, once the quarter turns are applied. */
export const turnedAspect = (f: Frame, aspect: number) => (f.turn % 2 === 1 ? 1 / aspect : aspect);

/** The affine map from frame fractions to source fractions for a source of the given aspect. */
export function frameMap(f: Frame, sourceAspect: number): Affine {
  const a = turnedAspect(f, sourceAspect);
  let m: Affine = compose(translate(f.x * a, f.y), scale(f.w * a, f.h));
  const cx = (f.x + f.w / 2) * a;
  const cy = f.y + f.h / 2;
  if (f.stretch > 0) m = compose(about(scale(1, 1 / (1 + f.stretch)), cx, cy), m);
  else if (f.stretch < 0) m = compose(about(scale(1 / (1 - f.stretch), 1), cx, cy), m);
  m = compose(about(rotation(-f.angle), a / 2, 0.5), m);
  m = compose(scale(1 / a, 1), m);
  m = compose(TURN_TO_SOURCE[f.turn], m);
  if (f.flipH) m = compose(MIRROR_H, m);
  if (f.flipV) m = compose(MIRROR_V, m);
  return m;
}

// ---- Source sizes ----

export interface SourceSize {
  w: number;
  h: number;
}

/** The decoded source's pixel size of a photograph, when known. */
export function sourceSizeOf(state: AppState, id: string): SourceSize | null {
  const size = state.sourceSizes[id];
  return size && finite(size.w) && finite(size.h) && size.w > 0 && size.h > 0 ? size : null;
}

/** The source aspect of a photograph: its width over height, or 3:2 (logged) when unknown. */
export function sourceAspectOf(state: AppState, id: string): number {
  const size = sourceSizeOf(state, id);
  if (size) return size.w / size.h;
  logDebug(() => `followCrop: no size known for ${id}; turning on 3:2`);
  return FALLBACK_ASPECT;
}

const setSourceSize: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || id === '' || !finite(action.w) || !finite(action.h) || action.w <= 0 || action.h <= 0) return state;
  const w = Math.round(action.w);
  const h = Math.round(action.h);
  const old = state.sourceSizes[id];
  if (old && old.w === w && old.h === h) return state;
  return { ...state, sourceSizes: { ...state.sourceSizes, [id]: { w, h } } };
};

// ---- Crop stay inside ----

export interface CropBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The largest box of ratio r (frame width over frame height, in fractions) centred at (cx, cy)
 * in frame fractions that fits inside the source turned by `angle`, for a frame of aspect a.
 * Null when no box fits at that centre. */
export function inscribedBox(a: number, angle: number, r: number, cx: number, cy: number): CropBox | null {
  const t = (angle * Math.PI) / 180;
  const c = Math.abs(Math.cos(t));
  const s = Math.abs(Math.sin(t));
  const ru = r * a;
  const x = cx * a - a / 2;
  const y = cy - 0.5;
  const xr = x * Math.cos(t) + y * Math.sin(t);
  const yr = -x * Math.sin(t) + y * Math.cos(t);
  const hh = Math.min((a / 2 - Math.abs(xr)) / (ru * c + s), (0.5 - Math.abs(yr)) / (ru * s + c), (a / 2 - Math.abs(x)) / ru, 0.5 - Math.abs(y));
  if (!(hh > 0)) return null;
  const h = 2 * hh;
  const w = (2 * hh * ru) / a;
  return { x: cx - w / 2, y: cy - h / 2, w, h };
}

const boxOf = (p: Record<string, unknown>): CropBox => ({ x: num(p.crop_x, 0), y: num(p.crop_y, 0), w: num(p.crop_w, 1), h: num(p.crop_h, 1) });
const boxDistance = (a: CropBox, b: CropBox) => Math.abs(a.x - b.x) + Math.abs(a.y - b.y) + Math.abs(a.w - b.w) + Math.abs(a.h - b.h);

/** The largest box of the box's own ratio around its centre (else the frame's centre) that shows
 * no empty corner at the angle. */
export function largestInside(a: number, angle: number, box: CropBox, ratio = box.w / box.h): CropBox | null {
  return inscribedBox(a, angle, ratio, box.x + box.w / 2, box.y + box.h / 2) ?? inscribedBox(a, angle, ratio, 0.5, 0.5);
}

/** The crop values to write with a new straighten angle so that no empty corner shows; empty
 * when the box stays. */
export function refitCropFor(node: GraphNode, angle: number, sourceAspect: number): Record<string, number> {
  const p = node.params ?? {};
  const box = boxOf(p);
  if (!(box.w > 0) || !(box.h > 0)) return {};
  const a = turnedAspect(readFrame([{ ...node, enabled: true }]), sourceAspect);
  const fitNew = largestInside(a, angle, box);
  if (!fitNew) return {};
  const fitOld = largestInside(a, num(p.angle, 0), box);
  const wasFull = fitOld !== null && box.h >= fitOld.h - 1e-9;
  if (!wasFull && !(fitNew.h < box.h)) return {};
  if (fitNew.w < CROP_MIN || fitNew.h < CROP_MIN || fitNew.w > 1 || fitNew.h > 1) return {};
  if (boxDistance(fitNew, box) < 1e-9) return {};
  return { crop_x: fitNew.x, crop_y: fitNew.y, crop_w: fitNew.w, crop_h: fitNew.h };
}

// ---- Flip and turn ----

/** A crop extent and offset in whole pixels of a frame side of `px` pixels, when known. */
function snapped(offset: number, extent: number, px: number | null, offsetToo: boolean): [number, number] {
  if (px === null) return [offset, extent];
  const e = Math.max(1, Math.round(extent * px));
  const o = offsetToo ? Math.round(offset * px) : offset * px;
  return [o / px, e / px];
}

/** The frame's pixel size before crop (after the quarter turns), when the source size is known. */
function turnedPixels(state: AppState, f: Frame): SourceSize | null {
  const size = sourceSizeOf(state, state.activeImage);
  if (!size) return null;
  return f.turn % 2 === 1 ? { w: size.h, h: size.w } : size;
}

/** Why a flip or turn cannot be done now, for the menu; null when it can. */
export function flipTurnRefusal(state: AppState, verb: 'flip' | 'rotate'): string | null {
  if (state.activeImage === '') return `open a photograph to ${verb} it`;
  const node = cropNode(state.nodes);
  if (node && node.enabled === false) return `the Crop & Rotate node is bypassed in the graph; switch it on and the photograph ${verb === 'flip' ? 'flips' : 'rotates'} with its crop`;
  return null;
}

/** The state with a Crop & Rotate node in its canonical place (inserted when missing). */
export function withCropNode(state: AppState): AppState {
  if (cropNode(state.nodes)) return state;
  const node = newCanonicalNode('crop');
  if (!node) return state;
  const doc = pipelineSlots().rewireMasks(insertCanonical({ nodes: state.nodes, wires: state.wires }, node));
  return { ...state, nodes: doc.nodes, wires: doc.wires };
}

function writeCrop(state: AppState, values: Record<string, number>): AppState {
  const node = cropNode(state.nodes);
  if (!node) return state;
  const params = { ...node.params, ...values };
  const nodes = state.nodes.map((n) => (n === node ? { ...n, params } : n));
  return withEdited({ ...state, nodes }, state.activeImage);
}

const flipPhoto: Branch = (state, action) => {
  const axis = action.axis === 'v' ? 'v' : action.axis === 'h' ? 'h' : null;
  if (axis === null || flipTurnRefusal(state, 'flip') !== null) return state;
  const s = withCropNode(state);
  const node = cropNode(s.nodes);
  if (!node) return state;
  const f = readFrame(s.nodes);
  const px = turnedPixels(s, f);
  const offsetToo = f.angle === 0 && f.stretch === 0;
  const values: Record<string, number> = { angle: f.angle === 0 ? 0 : -f.angle };
  if (axis === 'h') [values.crop_x, values.crop_w] = snapped(1 - f.x - f.w, f.w, px ? px.w : null, offsetToo);
  else [values.crop_y, values.crop_h] = snapped(1 - f.y - f.h, f.h, px ? px.h : null, offsetToo);
  const sourceKey = (axis === 'h') === (f.turn % 2 === 0) ? 'flip_h' : 'flip_v';
  values[sourceKey] = num(node.params?.[sourceKey], 0) >= 0.5 ? 0 : 1;
  return writeCrop(s, values);
};

const turnPhoto: Branch = (state, action) => {
  if (!finite(action.quarters) || flipTurnRefusal(state, 'rotate') !== null) return state;
  const q = ((Math.round(action.quarters) % 4) + 4) % 4;
  if (q === 0) return state;
  const s = withCropNode(state);
  const f = readFrame(s.nodes);
  let px = turnedPixels(s, f);
  const offsetToo = f.angle === 0 && f.stretch === 0;
  let box: CropBox = { x: f.x, y: f.y, w: f.w, h: f.h };
  for (let i = 0; i < q; i += 1) {
    const next = px ? { w: px.h, h: px.w } : null;
    const [x, w] = snapped(1 - box.y - box.h, box.h, next ? next.w : null, offsetToo);
    const [y, h] = snapped(box.x, box.w, next ? next.h : null, offsetToo);
    box = { x, y, w, h };
    px = next;
  }
  const stretch = q % 2 === 1 ? -f.stretch : f.stretch;
  return writeCrop(s, { crop_x: box.x, crop_y: box.y, crop_w: box.w, crop_h: box.h, aspect: stretch === 0 ? 0 : stretch * 100, turn: (f.turn + q) % 4 });
};

// ---- Small settings ----

const setCropAspect: Branch = (state, action) => {
  const v = action.aspect;
  const aspect = finite(v) && v > 0 ? v : null;
  return withFields(state, { cropAspect: aspect });
};

// ---- Frame follow ----

/** What a follow carries besides the map of frame fractions. */
export interface Follow {
  /** Old frame fractions to new ones. */
  m: Affine;
  /** The same in pixel units (old frame pixels to new frame pixels, linear part only). */
  px: Affine;
  /** Lengths in units of the smaller frame side scale by this. */
  length: number;
  mirrors: boolean;
  /** The old frame's width and height over the new one's (in source units). */
  scale?: readonly [number, number];
}

interface FrameSize {
  w: number;
  h: number;
}

/** The frame's size in source units (the source 'aspect' wide, 1 high, turned). */
function frameSize(f: Frame, sourceAspect: number): FrameSize {
  const a = turnedAspect(f, sourceAspect);
  return { w: f.w * a, h: f.h };
}

/** The follow from one frame to another, or for a plain mirror or quarter turn of the frame. */
export function followBetween(old: Frame, next: Frame, sourceAspect: number, plain?: Affine): Follow {
  const m = plain ?? compose(invert(frameMap(next, sourceAspect)), frameMap(old, sourceAspect));
  const so = frameSize(old, sourceAspect);
  const sn = frameSize(next, sourceAspect);
  const px: Affine = [(m[0] * sn.w) / so.w, (m[1] * sn.w) / so.h, 0, (m[3] * sn.h) / so.w, (m[4] * sn.h) / so.h, 0];
  const det = px[0] * px[4] - px[1] * px[3];
  const length = (Math.sqrt(Math.abs(det)) * Math.min(so.w, so.h)) / Math.min(sn.w, sn.h);
  return { m, px, length, mirrors: det < 0, scale: [so.w / sn.w, so.h / sn.h] };
}

type Params = Record<string, unknown>;

function movePoint(m: Affine, p: unknown): unknown {
  if (Array.isArray(p) && p.length >= 2 && finite(p[0]) && finite(p[1])) {
    const [x, y] = apply(m, p[0], p[1]);
    return [x, y, ...p.slice(2)];
  }
  if (isRecord(p) && finite(p.x) && finite(p.y)) {
    const [x, y] = apply(m, p.x, p.y);
    return { ...p, x, y };
  }
  return p;
}

function moveStroke(f: Follow, stroke: unknown): unknown {
  if (!isRecord(stroke)) return stroke;
  const out: Params = { ...stroke };
  if (Array.isArray(stroke.points)) out.points = stroke.points.map((p) => movePoint(f.m, p));
  if (finite(stroke.radius)) out.radius = stroke.radius * f.length;
  if (finite(stroke.src_dx) && finite(stroke.src_dy)) [out.src_dx, out.src_dy] = applyLinear(f.m, stroke.src_dx, stroke.src_dy);
  if (typeof stroke.clip === 'string' && stroke.clip !== '') out.clip = movedJsonList(stroke.clip, (r) => moveRegion(f, r));
  return out;
}

/** How long a JSON list carried through the follow may be; a longer one is left as it is. */
const MAX_FOLLOW_JSON = 4_000_000;

/** A JSON list text with every element moved; the text as it was when it is no list. */
function movedJsonList(raw: string, move: (item: unknown) => unknown): string {
  if (raw.length > MAX_FOLLOW_JSON) return raw;
  try {
    const list: unknown = JSON.parse(raw);
    return Array.isArray(list) ? JSON.stringify(list.map(move)) : raw;
  } catch {
    return raw;
  }
}

/** The handle length of a four-point bézier circle, in radii. */
const BEZIER_CIRCLE = (4 * (Math.SQRT2 - 1)) / 3;

/** A marquee carried through the follow: still a marquee when the map has no turn, else a path
 * through its corners (a rectangle) or a four-point bézier (an ellipse). */
function moveMarquee(f: Follow, r: Params): Params {
  const [x0, y0, x1, y1] = [r.x0, r.y0, r.x1, r.y1] as number[];
  const m = f.m;
  if (Math.abs(m[1]) < 1e-12 && Math.abs(m[3]) < 1e-12) {
    const [ax, ay] = apply(m, x0, y0);
    const [bx, by] = apply(m, x1, y1);
    return { ...r, x0: Math.min(ax, bx), y0: Math.min(ay, by), x1: Math.max(ax, bx), y1: Math.max(ay, by) };
  }
  const { x0: _x0, y0: _y0, x1: _x1, y1: _y1, shape, ...rest } = r;
  if (shape !== 'ellipse') {
    const corners = [[x0, y0], [x1, y0], [x1, y1], [x0, y1]].map(([x, y]) => apply(m, x, y));
    return { ...rest, kind: 'path', via: 'rectangle', points: corners };
  }
  const [cx, cy, rx, ry] = [(x0 + x1) / 2, (y0 + y1) / 2, Math.abs(x1 - x0) / 2, Math.abs(y1 - y0) / 2];
  const k = BEZIER_CIRCLE;
  const around: Array<[number, number, number, number]> = [
    [cx + rx, cy, 0, k * ry],
    [cx, cy + ry, -k * rx, 0],
    [cx - rx, cy, 0, -k * ry],
    [cx, cy - ry, k * rx, 0],
  ];
  const points = around.map(([x, y, hx, hy]) => [...apply(m, x, y), ...applyLinear(m, hx, hy)]);
  return { ...rest, kind: 'bezier', points };
}

/** A selection region carried through the follow: its points (a bézier point's handle through
 * the linear part), a colour pick's key point, a brush dab's radius, a marquee. */
function moveRegion(f: Follow, region: unknown): unknown {
  if (!isRecord(region)) return region;
  let out: Params = { ...region };
  if (Array.isArray(region.points))
    out.points = region.points.map((p) => {
      if (region.kind === 'bezier' && Array.isArray(p) && p.length >= 4 && p.slice(0, 4).every(finite)) return [...apply(f.m, p[0], p[1]), ...applyLinear(f.m, p[2], p[3]), ...p.slice(4)];
      return movePoint(f.m, p);
    });
  if (region.kind === 'key' && finite(region.x) && finite(region.y)) [out.x, out.y] = apply(f.m, region.x, region.y);
  if (finite(region.radius)) out.radius = region.radius * f.length;
  if (region.kind === 'marquee' && [region.x0, region.y0, region.x1, region.y1].every(finite)) out = moveMarquee(f, out);
  return out;
}

/** Selection-mask lengths measured on the frame, scaled with it. */
const SELECTION_LENGTHS = ['feather', 'grow', 'smooth'] as const;

function moveSelectionLengths(f: Follow, node: GraphNode): GraphNode {
  if ((node.regions ?? []).length === 0 && (node.strokes ?? []).length === 0) return node;
  const p = node.params ?? {};
  if (!SELECTION_LENGTHS.some((k) => finite(p[k]) && p[k] !== 0)) return node;
  const params = { ...p };
  for (const k of SELECTION_LENGTHS) if (finite(p[k]) && p[k] !== 0) params[k] = p[k] * f.length;
  return { ...node, params };
}

/** A list kept either as a JSON text or as the list itself, with every element moved. */
function movedList(list: unknown, move: (item: unknown) => unknown): unknown {
  if (Array.isArray(list)) return list.map(move);
  return typeof list === 'string' && list !== '' ? movedJsonList(list, move) : list;
}

/** Whether a list kept as a JSON text or as the list itself holds something. */
function listHoldsSomething(list: unknown): boolean {
  if (Array.isArray(list)) return list.length > 0;
  const t = typeof list === 'string' ? list.trim() : '';
  return t !== '' && t !== '[]';
}

/** A Brush Mask started from a selection keeps that selection as one JSON record of its
 * parameters (regions and strokes as JSON texts or lists); the record follows the frame like a
 * selection mask: its regions and strokes move, its feather, grow and smooth scale. */
function followBaseSelection(f: Follow, node: GraphNode): GraphNode {
  const raw = node.textParams?.base_selection;
  if (typeof raw !== 'string' || raw.trim() === '' || raw.length > MAX_FOLLOW_JSON) return node;
  let base: unknown;
  try {
    base = JSON.parse(raw);
  } catch {
    return node;
  }
  if (!isRecord(base)) return node;
  const out: Params = { ...base };
  if ('regions' in base) out.regions = movedList(base.regions, (r) => moveRegion(f, r));
  if ('strokes' in base) out.strokes = movedList(base.strokes, (s) => moveStroke(f, s));
  if (listHoldsSomething(base.regions) || listHoldsSomething(base.strokes))
    for (const k of SELECTION_LENGTHS) if (finite(base[k]) && base[k] !== 0) out[k] = base[k] * f.length;
  const moved = JSON.stringify(out);
  return moved === JSON.stringify(base) ? node : { ...node, textParams: { ...node.textParams, base_selection: moved } };
}

/** An azimuth (degrees, counter-clockwise with y pointing down the picture) turned with the
 * follow's pixel matrix. */
function turnedAzimuth(f: Follow, azimuth: number): number {
  const a = (azimuth * Math.PI) / 180;
  const [dx, dy] = applyLinear(f.px, Math.cos(a), -Math.sin(a));
  return wrapAngle((Math.atan2(-dy, dx) * 180) / Math.PI);
}

/** One light of a light list carried through the follow: point and spot lights move and scale
 * their reach, directional ones turn; targets move. */
function moveLight(f: Follow, light: unknown): unknown {
  if (!isRecord(light)) return light;
  const out: Params = { ...light };
  if (light.kind === 'point' || light.kind === 'spot') {
    [out.px, out.py] = apply(f.m, num(light.px, 0.5), num(light.py, 0.5));
    if (finite(light.range)) out.range = light.range * f.length;
  } else if (light.kind === 'directional' && finite(light.azimuth)) out.azimuth = turnedAzimuth(f, light.azimuth);
  if (finite(light.tx) && finite(light.ty)) [out.tx, out.ty] = apply(f.m, light.tx, light.ty);
  return out;
}

/** Depth Lighting and Lens Flare carried through the follow: their light lists, and Depth
 * Lighting's own azimuth. */
function followLights(f: Follow, node: GraphNode): GraphNode {
  let out = node;
  const lights = node.textParams?.lights;
  if (typeof lights === 'string' && lights !== '') {
    const moved = movedJsonList(lights, (l) => moveLight(f, l));
    if (moved !== lights) out = { ...out, textParams: { ...out.textParams, lights: moved } };
  }
  const azimuth = node.params?.azimuth;
  if (node.type === 'tervix.key_light' && finite(azimuth)) out = { ...out, params: { ...out.params, azimuth: turnedAzimuth(f, azimuth) } };
  return out;
}

/** An ellipse (centre, radius, aspect, rotation in degrees) carried through the follow; its axes
 * go through `linear` (the map's own linear part, or the pixel matrix for shapes measured in
 * pixels). */
export function moveEllipse(f: Follow, linear: Affine, cx: number, cy: number, radius: number, aspect: number, rotationDeg: number): { cx: number; cy: number; radius: number; aspect: number; rotation: number } {
  const [ncx, ncy] = apply(f.m, cx, cy);
  const t = (rotationDeg * Math.PI) / 180;
  const ra = radius * Math.sqrt(aspect);
  const rb = radius / Math.sqrt(aspect);
  const a = applyLinear(linear, ra * Math.cos(t), ra * Math.sin(t));
  const b = applyLinear(linear, -rb * Math.sin(t), rb * Math.cos(t));
  const la = Math.hypot(a[0], a[1]);
  const lb = Math.hypot(b[0], b[1]);
  if (la === 0 || lb === 0) return { cx: ncx, cy: ncy, radius, aspect, rotation: rotationDeg };
  return { cx: ncx, cy: ncy, radius: Math.sqrt(la * lb), aspect: la / lb, rotation: wrapAngle((Math.atan2(a[1], a[0]) * 180) / Math.PI) };
}

/** The new frame's smaller side over the old one's, in pixels: lengths measured in units of the
 * smaller side go through the pixel matrix and then this. */
function sideRatio(f: Follow): number {
  const det = Math.sqrt(Math.abs(f.px[0] * f.px[4] - f.px[1] * f.px[3]));
  return det > 0 ? f.length / det : 1;
}

/** A radial mask's ellipse re-fitted: in frame fractions, or, for a mask with a shape (drawn in
 * units of the frame's smaller side), in pixels. */
function moveRadial(f: Follow, p: Params, node: GraphNode): Params {
  const shaped = typeof node.textParams?.shape === 'string' && node.textParams.shape !== '';
  const radius = num(p.radius, 0.4);
  const e = shaped
    ? moveEllipse(f, f.px, num(p.center_x, 0.5), num(p.center_y, 0.5), radius * sideRatio(f), num(p.aspect, 1), num(p.rotation, 0))
    : moveEllipse(f, f.m, num(p.center_x, 0.5), num(p.center_y, 0.5), radius, num(p.aspect, 1), num(p.rotation, 0));
  return { ...p, center_x: e.cx, center_y: e.cy, radius: e.radius, aspect: e.aspect, rotation: e.rotation };
}

/** A linear mask carried through the follow. Its ramp runs along t = (q - centre) . d + 0.5; the
 * direction maps back through the inverse (a gradient maps through the inverse's transpose), and
 * the position and span are rescaled by that direction's length about the frame's centre. */
function moveLinear(f: Follow, p: Params): Params {
  const t = (num(p.angle, 90) * Math.PI) / 180;
  const d: [number, number] = [Math.cos(t), Math.sin(t)];
  const inv = invert(f.m);
  const g: [number, number] = [inv[0] * d[0] + inv[3] * d[1], inv[1] * d[0] + inv[4] * d[1]];
  const len = Math.hypot(g[0], g[1]);
  if (!(len > 0)) return p;
  const k = 0.5 * (g[0] + g[1]) + (inv[2] - 0.5) * d[0] + (inv[5] - 0.5) * d[1];
  return { ...p, angle: wrapAngle((Math.atan2(g[1], g[0]) * 180) / Math.PI), position: (num(p.position, 0.5) - 0.5 - k) / len + 0.5, span: num(p.span, 0.25) / len };
}

const isIdentity = (m: Affine) => m.every((v, i) => Math.abs(v - IDENTITY[i]) < 1e-12);

/** A grid warp that bends something keeps its mesh where it was: its lattice (new frame to the
 * mesh's own frame) becomes the old one after the inverse of the follow. */
function followGrid(f: Follow, node: GraphNode): GraphNode {
  const mesh = readMesh(node);
  if (!mesh.d.some(([dx, dy]) => dx !== 0 || dy !== 0) && mesh.lattice === null) return node;
  const old = (mesh.lattice ?? IDENTITY) as unknown as Affine;
  const lattice = compose(old, invert(f.m));
  const next = { ...mesh, lattice: isIdentity(lattice) ? null : [...lattice] };
  return { ...node, textParams: { ...node.textParams, lattice: meshFields(next).textParams.lattice } };
}

/** A shape warp's shapes carried through the follow: each outline re-fitted in pixels, its move
 * through the linear part, its turn negated by a mirror. */
function followShapes(f: Follow, node: GraphNode): GraphNode {
  const shapes = readShapes(node);
  if (shapes.length === 0) return node;
  // Radii are measured against the frame's smaller side, whose length changes with the frame.
  const side = sideRatio(f);
  const moved = shapes.map((sh) => {
    const e = moveEllipse(f, f.px, sh.cx, sh.cy, sh.radius * side, sh.aspect, sh.rotation);
    const [dx, dy] = applyLinear(f.m, sh.dx, sh.dy);
    return { ...sh, cx: e.cx, cy: e.cy, radius: e.radius, aspect: Math.min(10, Math.max(0.1, e.aspect)), rotation: e.rotation, dx, dy, angle: f.mirrors ? -sh.angle : sh.angle };
  });
  return { ...node, textParams: { ...node.textParams, shapes: shapesText(moved) } };
}

/** A Warp layer bending the frame carries both its mesh and its shapes; one bending its own
 * picture moves with the picture's placement instead. */
function followLayerWarp(f: Follow, node: GraphNode): GraphNode {
  if ((node.textParams?.space ?? 'frame') !== 'frame') return node;
  return followShapes(f, followGrid(f, node));
}

const NODE_MOVERS: Readonly<Record<string, (f: Follow, n: GraphNode) => GraphNode>> = {
  'tervix.grid_warp': followGrid,
  'tervix.shape_warp': followShapes,
  'tervix.layer_warp': followLayerWarp,
  'tervix.selection_mask': moveSelectionLengths,
  'tervix.key_light': followLights,
  'tervix.flare': followLights,
  'tervix.blend': followBlend,
  'tervix.brush_mask': followBaseSelection,
};

/** The follow of a mirror across a box of the frame ('h' left to right, 'v' top to bottom). */
export function mirrorFollow(axis: 'h' | 'v', box: { x: number; y: number; w: number; h: number } = { x: 0, y: 0, w: 1, h: 1 }): Follow {
  const m: Affine = axis === 'h' ? [-1, 0, 2 * box.x + box.w, 0, 1, 0] : [1, 0, 0, 0, -1, 2 * box.y + box.h];
  return { m, px: [m[0], 0, 0, 0, m[4], 0], length: 1, mirrors: true };
}

/** A warp node (grid, shapes, or a frame-space Warp layer) carried through a follow. */
export function followWarp(f: Follow, node: GraphNode): GraphNode {
  const mover = NODE_MOVERS[node.type];
  return mover ? mover(f, node) : node;
}

/** A layer with a placement that is not a placed layer (its picture stretched or fitted into the
 * box, then pulled onto the corners by the homography from the box to the corners) follows the
 * frame: the follow is affine, so the homography after it takes the box to the corners carried
 * through the follow; the box becomes the bounds of its own corners carried likewise. */
function followBoxedBlend(f: Follow, node: GraphNode): GraphNode {
  const p = node.params ?? {};
  const [bx, by, bw, bh] = [p.warp_bx, p.warp_by, p.warp_bw, p.warp_bh];
  if (![bx, by, bw, bh].every(finite) || !(bw > 0) || !(bh > 0)) return node;
  const boxCorners: Array<[number, number]> = [
    [bx, by],
    [bx + bw, by],
    [bx + bw, by + bh],
    [bx, by + bh],
  ];
  const moved = boxCorners.map(([x, y]) => apply(f.m, x, y));
  const xs = moved.map((c) => c[0]);
  const ys = moved.map((c) => c[1]);
  const [x0, y0] = [Math.min(...xs), Math.min(...ys)];
  const out: Record<string, number> = { ...p, warp_bx: x0, warp_by: y0, warp_bw: Math.max(...xs) - x0, warp_bh: Math.max(...ys) - y0 };
  boxCorners.forEach(([cx, cy], i) => {
    const [x, y] = [p[`warp_x${i}`], p[`warp_y${i}`]];
    [out[`warp_x${i}`], out[`warp_y${i}`]] = finite(x) && finite(y) ? apply(f.m, x, y) : apply(f.m, cx, cy);
  });
  return { ...node, params: out };
}

/** A layer's Blend through the follow: one with a box that is not placed through the homography
 * of its corners, a placed one anchored to the scene keeping its size on the source; a placed one
 * that is not anchored stays with the frame. */
function followBlend(f: Follow, node: GraphNode): GraphNode {
  return node.textParams?.fit === 'place' ? followSceneBlend(f, node) : followBoxedBlend(f, node);
}

/** A placed layer anchored to the scene keeps its size on the source: its box keeps its size in
 * source units about its centre carried through the follow, its corners move with the follow, and
 * the frame aspect it was fitted to no longer applies. */
function followSceneBlend(f: Follow, node: GraphNode): GraphNode {
  if (node.textParams?.fit !== 'place' || node.textParams?.anchor !== 'scene' || !f.scale) return node;
  const p = node.params ?? {};
  const out: Record<string, number> = { ...p };
  if ([p.warp_bx, p.warp_by, p.warp_bw, p.warp_bh].every(finite)) {
    const [cx, cy] = apply(f.m, p.warp_bx + p.warp_bw / 2, p.warp_by + p.warp_bh / 2);
    const [w, h] = [p.warp_bw * f.scale[0], p.warp_bh * f.scale[1]];
    Object.assign(out, { warp_bx: cx - w / 2, warp_by: cy - h / 2, warp_bw: w, warp_bh: h });
  }
  for (const i of [0, 1, 2, 3]) {
    const [x, y] = [p[`warp_x${i}`], p[`warp_y${i}`]];
    if (finite(x) && finite(y)) [out[`warp_x${i}`], out[`warp_y${i}`]] = apply(f.m, x, y);
  }
  delete out.warp_aspect;
  return { ...node, params: out };
}

const PARAM_MOVERS: Readonly<Record<string, (f: Follow, p: Params, node: GraphNode) => Params>> = {
  'tervix.radial_mask': moveRadial,
  'tervix.linear_mask': moveLinear,
};

/** A node carried through the follow; the same record when nothing on it is placed. */
export function followNode(f: Follow, node: GraphNode): GraphNode {
  let out = node;
  if (Array.isArray(node.strokes) && node.strokes.length > 0) out = { ...out, strokes: node.strokes.map((s) => moveStroke(f, s)) };
  if (Array.isArray(node.regions) && node.regions.length > 0) out = { ...out, regions: node.regions.map((r) => moveRegion(f, r)) };
  const mover = PARAM_MOVERS[node.type];
  if (mover) out = { ...out, params: mover(f, { ...(node.params ?? {}) }, node) as GraphNode['params'] };
  const whole = NODE_MOVERS[node.type];
  if (whole) out = whole(f, out);
  if (isGroupNode(node) && Array.isArray(node.groupNodes)) {
    const inner = node.groupNodes.map((n) => followNode(f, n));
    if (inner.some((n, i) => n !== node.groupNodes?.[i])) out = { ...out, groupNodes: inner };
  }
  const baked = withBaked(node, (n) => followNode(f, n));
  return baked === node.bakedFrom ? out : { ...out, bakedFrom: baked };
}

/** A baked picture's record of the layer it was made from, every node in it through `move`; the
 * very record when nothing in it moved (or it is no such record). */
function withBaked(node: GraphNode, move: (n: GraphNode) => GraphNode): unknown {
  const baked = readBaked(node.bakedFrom);
  if (!baked) return node.bakedFrom;
  const blend = move(baked.blend);
  const content = move(baked.content);
  const fx = baked.fx.map(move);
  const mask = baked.mask ? move(baked.mask) : undefined;
  if (blend === baked.blend && content === baked.content && fx.every((n, i) => n === baked.fx[i]) && mask === baked.mask) return node.bakedFrom;
  return { ...(node.bakedFrom as Record<string, unknown>), blend, content, fx, ...(mask ? { mask } : {}) };
}

/** Whether this action itself changed what a node places, so the follow leaves it alone. */
function touchedByAction(before: GraphNode | undefined, after: GraphNode): boolean {
  if (!before) return true;
  return before.strokes !== after.strokes || before.regions !== after.regions || before.params !== after.params || before.textParams !== after.textParams || before.groupNodes !== after.groupNodes || before.bakedFrom !== after.bakedFrom;
}

// ---- Angles and placements after a flip or a turn of the photograph ----

/** Types whose `angle` turns with the photograph. */
const ANGLED_TYPES: ReadonlySet<string> = new Set(['tervix.gradient', 'tervix.gradient_map', 'tervix.fx_gradient_overlay', 'tervix.fx_bevel', 'tervix.fx_shadow', 'tervix.blur']);

type PlainChange = { flip: 'h' | 'v' } | { quarters: number };

/** An angle mirrored (across: 180 - a; up and down: -a) or turned (+90 per quarter). */
const changedAngle = (c: PlainChange, a: number): number => ('flip' in c ? (c.flip === 'h' ? 180 - a : -a) : a + 90 * c.quarters);
/** Into -180 (included) .. 180 (excluded). */
const halfOpen180 = (a: number): number => ((((a + 180) % 360) + 360) % 360) - 180;
const fullTurn = (a: number): number => ((a % 360) + 360) % 360;

function plainChangeOf(action: Action): PlainChange | null {
  if (action.type === 'flip_photo') return { flip: action.axis === 'v' ? 'v' : 'h' };
  if (action.type === 'turn_photo' && finite(action.quarters)) return { quarters: ((Math.round(action.quarters) % 4) + 4) % 4 };
  return null;
}

/** A Lens Flare's rotation and streak after a flip or a turn: the streak angle brought back into
 * -90..90 by steps of 180, an odd number of steps negating the streak's offset (and, for a turn,
 * its shift), an even number of steps of a flip negating its shift. */
function flareTurned(c: PlainChange, p: Record<string, number>): Record<string, number> {
  const out = { ...p };
  if (finite(p.rotation)) out.rotation = fullTurn(changedAngle(c, p.rotation));
  if (finite(p.streak_angle)) {
    let a = changedAngle(c, p.streak_angle);
    let steps = 0;
    while (a > 90 && steps < 8) [a, steps] = [a - 180, steps + 1];
    while (a < -90 && steps < 8) [a, steps] = [a + 180, steps + 1];
    out.streak_angle = a;
    const odd = steps % 2 === 1;
    const negate = (k: string) => {
      if (finite(p[k]) && p[k] !== 0) out[k] = -p[k];
    };
    if ('flip' in c) {
      if (odd) negate('streak_offset');
      else negate('streak_shift');
    } else if (odd) {
      negate('streak_offset');
      negate('streak_shift');
    }
  }
  return out;
}

/** A placed Blend's box and four corners through a plain mirror or turn. */
function placementTurned(m: Affine, p: Record<string, number>): Record<string, number> {
  const out = { ...p };
  if ([p.warp_bx, p.warp_by, p.warp_bw, p.warp_bh].every(finite)) {
    const [ax, ay] = apply(m, p.warp_bx, p.warp_by);
    const [bx, by] = apply(m, p.warp_bx + p.warp_bw, p.warp_by + p.warp_bh);
    Object.assign(out, { warp_bx: Math.min(ax, bx), warp_by: Math.min(ay, by), warp_bw: Math.abs(bx - ax), warp_bh: Math.abs(by - ay) });
  }
  for (const i of [0, 1, 2, 3]) {
    const [x, y] = [p[`warp_x${i}`], p[`warp_y${i}`]];
    if (finite(x) && finite(y)) [out[`warp_x${i}`], out[`warp_y${i}`]] = apply(m, x, y);
  }
  return out;
}

/** A node (and the inside of a group) after a flip or a turn of the photograph: angles mirrored
 * or turned, a placed layer that is not anchored to the scene mirrored or turned with the frame. */
function plainTurned(c: PlainChange, m: Affine, node: GraphNode): GraphNode {
  let out = node;
  const p = node.params ?? {};
  if (ANGLED_TYPES.has(node.type) && finite(p.angle)) out = { ...out, params: { ...out.params, angle: halfOpen180(changedAngle(c, p.angle)) } };
  if (node.type === 'tervix.flare') out = { ...out, params: flareTurned(c, { ...(out.params ?? {}) }) };
  if (node.type === 'tervix.blend' && node.textParams?.fit === 'place' && node.textParams?.anchor !== 'scene') out = { ...out, params: placementTurned(m, { ...(out.params ?? {}) }) };
  if (isGroupNode(node) && Array.isArray(node.groupNodes)) {
    const inner = node.groupNodes.map((n) => plainTurned(c, m, n));
    if (inner.some((n, i) => n !== node.groupNodes?.[i])) out = { ...out, groupNodes: inner };
  }
  const baked = withBaked(node, (n) => plainTurned(c, m, n));
  return baked === node.bakedFrom ? out : { ...out, bakedFrom: baked };
}

/** The follow step after an action: when the frame changed, every placed position of the other
 * nodes moves with it. The very same state when the frames are equal. */
export function geometryFollow(before: AppState, after: AppState, action: Action): AppState {
  if (before.activeImage !== after.activeImage || before.nodes === after.nodes) return after;
  const old = readFrame(before.nodes);
  const next = readFrame(after.nodes);
  if (sameFrame(old, next)) return after;
  const aspect = sourceAspectOf(after, after.activeImage);
  let plain: Affine | undefined;
  if (action.type === 'flip_photo') plain = action.axis === 'v' ? MIRROR_V : MIRROR_H;
  else if (action.type === 'turn_photo' && finite(action.quarters)) plain = TURN_FOLLOW[((Math.round(action.quarters) % 4) + 4) % 4];
  const f = followBetween(old, next, aspect, plain);
  const was = new Map(before.nodes.map((n) => [n.id, n]));
  const change = plain ? plainChangeOf(action) : null;
  let changed = false;
  const nodes = after.nodes.map((n) => {
    if (n.type === CROP_TYPE || touchedByAction(was.get(n.id), n)) return n;
    let moved = followNode(f, n);
    if (change && plain) moved = plainTurned(change, plain, moved);
    if (moved !== n) changed = true;
    return moved;
  });
  return changed ? { ...after, nodes } : after;
}

export const GEOMETRY_BRANCHES: Readonly<Record<string, Branch>> = {
  flip_photo: flipPhoto,
  turn_photo: turnPhoto,
  set_crop_aspect: setCropAspect,
  set_transform_lock: (state, action) => withFields(state, { transformLock: action.on === true }),
  set_source_size: setSourceSize,
};

/** Installs the geometry steps of the dispatch pipeline: the frame follow and the crop's
 * stay-inside refit. */
export function installGeometrySlots(): () => void {
  return installPipelineSlots({ geometryFollow, refitCrop: refitCropFor, rewireMasks, upgradeHooks: { ...pipelineSlots().upgradeHooks, rewireMasks } });
}

// ---- Mask sources after geometry ----

const GEOMETRY_CHAIN: ReadonlySet<string> = new Set(['tervix.crop_rotate', 'tervix.lens_correct', 'tervix.grid_warp', 'tervix.shape_warp']);
const isPictureUse = (w: GraphWire) => w.kind !== 'mask' && seatOf(w) !== 'mask' && seatOf(w) !== 'clip';

/** The geometry steps on the picture road into the Output, from source to output (the Crop &
 * Rotate alone when none is on that road). */
export function geometryChain(doc: Doc): string[] {
  const byId = new Map(doc.nodes.map((n) => [n.id, n]));
  const out = doc.nodes.find((n) => n.type === 'tervix.output');
  const chain: string[] = [];
  const seen = new Set<string>();
  let at = out?.id;
  while (at !== undefined && !seen.has(at)) {
    seen.add(at);
    const wire = doc.wires.find((w) => w.to === at && seatOf(w) === MAIN_SEAT && w.kind !== 'mask');
    at = wire?.from;
    if (at !== undefined && GEOMETRY_CHAIN.has(byId.get(at)?.type ?? '')) chain.unshift(at);
  }
  if (chain.length > 0) return chain;
  const crop = doc.nodes.find((n) => n.type === CROP_TYPE);
  return crop ? [crop.id] : [];
}

/** Nodes downstream of a node along picture wires. */
function downstream(doc: Doc, from: string): Set<string> {
  const out = new Set<string>();
  const queue = [from];
  while (queue.length > 0) {
    const id = queue.pop()!;
    for (const w of doc.wires) if (w.from === id && isPictureUse(w) && !out.has(w.to)) out.add(w.to), queue.push(w.to);
  }
  return out;
}

/** Whether every use of a mask (followed through further mask nodes) sees a picture that has
 * passed `member`. */
function qualifies(doc: Doc, mask: string, member: string): boolean {
  const byId = new Map(doc.nodes.map((n) => [n.id, n]));
  const after = downstream(doc, member);
  const queue = [mask];
  const seen = new Set<string>(queue);
  while (queue.length > 0) {
    const id = queue.pop()!;
    for (const w of doc.wires) {
      if (w.from !== id) continue;
      const to = byId.get(w.to);
      if (!to) continue;
      if (to.type.endsWith('_mask') && seatOf(w) === MAIN_SEAT) {
        if (!seen.has(to.id)) seen.add(to.id), queue.push(to.id);
        continue;
      }
      if (w.kind === 'image' && seatOf(w) !== 'mask' && seatOf(w) !== 'clip') return false;
      if (to.hasIn !== false && !after.has(to.id)) return false;
    }
  }
  return true;
}

/** Every mask drawn from the source, or from a geometry step before the last, is fed from the
 * latest geometry step that all of its users see, so it is drawn in their frame. */
export function rewireMasks(doc: Doc): Doc {
  const chain = geometryChain(doc);
  if (chain.length === 0) return doc;
  const byId = new Map(doc.nodes.map((n) => [n.id, n]));
  const inChain = new Set(chain);
  let wires = doc.wires;
  doc.wires.forEach((w, index) => {
    const to = byId.get(w.to);
    const from = byId.get(w.from);
    if (!to || !from || !to.type.endsWith('_mask') || inChain.has(to.id) || seatOf(w) !== MAIN_SEAT) return;
    const fromAt = chain.indexOf(from.id);
    if (!(from.type === 'tervix.image_source' || (fromAt >= 0 && fromAt < chain.length - 1))) return;
    const lowest = fromAt >= 0 ? fromAt + 1 : 0;
    for (let k = chain.length - 1; k >= lowest; k -= 1) {
      if (!qualifies(doc, to.id, chain[k])) continue;
      const { fromPort: _dropped, ...rest } = w;
      if (wires === doc.wires) wires = doc.wires.slice();
      wires[index] = { ...rest, from: chain[k] };
      return;
    }
  });
  return wires === doc.wires ? doc : { ...doc, wires };
}
