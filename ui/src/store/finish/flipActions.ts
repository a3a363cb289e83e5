// Mirroring a Finish layer: its placement, its painted strokes, a linear gradient's angle or its
// box, and its mask's strokes and regions, across the frame (group members in their own box).
// A layer with nothing of its own to mirror is refused with the reason the menu shows.
import type { GraphNode } from '../../graph/model';
import { followWarp, mirrorFollow } from '../branches/geometry';
import { readBaked } from './bakeActions';
import { isRecord, text, withEdited, type Branch } from '../helpers';
import type { AppState } from '../state';
import { findLayer, finishGroup, FINISH_IN, FINISH_OUT, innerOf, isLayerGroup, LAYER_WARP, maskOf, membersOf, readStack, storedBox, withInner, writeMembers, writeStack, type Box, type Found, type Layer } from './stack';

export type Axis = 'h' | 'v';

/** A coordinate mirrored across the frame, or across a box. */
type Mirror = (x: number, y: number) => [number, number];
const across = (axis: Axis, box: Box = { x: 0, y: 0, w: 1, h: 1 }): Mirror => (axis === 'h' ? (x, y) => [2 * box.x + box.w - x, y] : (x, y) => [x, 2 * box.y + box.h - y]);

const mirrorPoint = (m: Mirror, p: unknown): unknown => {
  if (Array.isArray(p) && p.length >= 2 && typeof p[0] === 'number' && typeof p[1] === 'number') {
    const [x, y] = m(p[0], p[1]);
    return [x, y, ...p.slice(2)];
  }
  if (isRecord(p) && typeof p.x === 'number' && typeof p.y === 'number') {
    const [x, y] = m(p.x, p.y);
    return { ...p, x, y };
  }
  return p;
};

/** A stroke or region with its points mirrored; a bézier point's handle turns with it; a marquee's
 * corners swap sides. */
function mirrorShape(m: Mirror, axis: Axis, shape: unknown): unknown {
  if (!isRecord(shape)) return shape;
  const out: Record<string, unknown> = { ...shape };
  if (Array.isArray(shape.points))
    out.points = shape.points.map((p) => {
      const q = mirrorPoint(m, p);
      if (shape.kind === 'bezier' && Array.isArray(q) && q.length >= 4) return axis === 'h' ? [q[0], q[1], -(q[2] as number), q[3]] : [q[0], q[1], q[2], -(q[3] as number)];
      return q;
    });
  if (['x0', 'y0', 'x1', 'y1'].every((k) => typeof shape[k] === 'number')) {
    const [ax, ay] = m(shape.x0 as number, shape.y0 as number);
    const [bx, by] = m(shape.x1 as number, shape.y1 as number);
    Object.assign(out, { x0: Math.min(ax, bx), x1: Math.max(ax, bx), y0: Math.min(ay, by), y1: Math.max(ay, by) });
  }
  return out;
}

const mirrorStrokes = (n: GraphNode, m: Mirror, axis: Axis): GraphNode => (Array.isArray(n.strokes) && n.strokes.length > 0 ? { ...n, strokes: n.strokes.map((s) => mirrorShape(m, axis, s)) } : n);

/** A linear gradient's angle mirrored: 180 - angle across, -angle up and down; kept in -180..180
 * with -180 written as 180. */
export function mirroredAngle(angle: number, axis: Axis): number {
  return wrapAngle(axis === 'h' ? 180 - angle : -angle);
}

const wrapAngle = (a: number): number => {
  const w = ((((a + 180) % 360) + 360) % 360) - 180;
  return w === -180 ? 180 : w;
};

const PLACEMENT_CORNERS = [0, 1, 2, 3];

/** The blend's placement mirrored: the box and the four corners. */
function mirrorPlacement(blend: GraphNode, m: Mirror): GraphNode {
  const p = { ...blend.params };
  const box = storedBox(blend);
  if (box) {
    const [ax, ay] = m(box.x, box.y);
    const [bx, by] = m(box.x + box.w, box.y + box.h);
    Object.assign(p, { warp_bx: Math.min(ax, bx), warp_by: Math.min(ay, by) });
  }
  for (const i of PLACEMENT_CORNERS) {
    const x = p[`warp_x${i}`];
    const y = p[`warp_y${i}`];
    if (typeof x === 'number' && typeof y === 'number') [p[`warp_x${i}`], p[`warp_y${i}`]] = m(x, y);
  }
  return { ...blend, params: p };
}

const hasPlacement = (blend: GraphNode) => storedBox(blend) !== null || typeof blend.params?.warp_x0 === 'number';
const SHAPED = new Set(['tervix.paint', 'tervix.clone']);

/** Why the layer cannot be mirrored this way, or null. */
export function flipRefusal(layer: Layer | undefined, axis: Axis, hasMask: boolean): string | null {
  if (!layer) return 'pick a Finish layer to mirror it';
  if (isLayerGroup(layer.content)) return null;
  const c = layer.content;
  if (c.type === 'tervix.inpaint') return "a Fill brush layer's patch is made for the place it fills; paint the Fill brush where you want a new one";
  if (hasPlacement(layer.blend)) return null;
  if (SHAPED.has(c.type) && (c.strokes ?? []).length === 0 && !hasMask) return 'paint on this layer first; an empty layer has nothing to mirror';
  if (c.type === 'tervix.gradient' && !hasMask) {
    const linear = (c.textParams?.shape ?? 'linear') === 'linear';
    const angle = c.params?.angle ?? 0;
    if (!linear || mirroredAngle(angle, axis) === wrapAngle(angle)) return 'this gradient looks the same mirrored this way';
  }
  const ownShape = SHAPED.has(c.type) || c.type === 'tervix.gradient' || c.type === 'tervix.layer_warp';
  if (!ownShape && !hasMask) return 'this layer has no shape of its own to mirror (it changes the picture under it, and a mask that reads the picture stays on it); paint or draw it a mask and the mask flips';
  return null;
}

/** The layer mirrored across the frame (or the member's own box): its strokes, a linear
 * gradient's angle, a frame-space warp's mesh and shapes, its placement, and the live layer a
 * baked picture keeps so that unbaking gives the mirrored warp back. */
function mirrorLayer(l: Layer, axis: Axis, box?: Box): Layer {
  const m = across(axis, box);
  let content = mirrorStrokes(l.content, m, axis);
  if (content.type === 'tervix.gradient' && (content.textParams?.shape ?? 'linear') === 'linear') content = { ...content, params: { ...content.params, angle: mirroredAngle(content.params?.angle ?? 0, axis) } };
  if (content.type === LAYER_WARP) content = followWarp(mirrorFollow(axis, box), content);
  const baked = readBaked(content.bakedFrom);
  if (baked) {
    const was = mirrorLayer({ blend: baked.blend, content: baked.content, fx: baked.fx }, axis, box);
    content = { ...content, bakedFrom: { ...baked, blend: was.blend, content: was.content, ...(baked.mask ? { mask: mirrorMask(baked.mask, axis) } : {}) } };
  }
  const blend = hasPlacement(l.blend) ? mirrorPlacement(l.blend, m) : l.blend;
  return { ...l, content, blend };
}


/** A mask mirrored across the frame: strokes, regions, a radial mask's centre and turn. */
function mirrorMask(mask: GraphNode, axis: Axis): GraphNode {
  const m = across(axis);
  let out = mirrorStrokes(mask, m, axis);
  if (Array.isArray(mask.regions) && mask.regions.length > 0) out = { ...out, regions: mask.regions.map((r) => mirrorShape(m, axis, r)) };
  const p = mask.params ?? {};
  if (typeof p.center_x === 'number' && typeof p.center_y === 'number') {
    const [x, y] = m(p.center_x, p.center_y);
    out = { ...out, params: { ...out.params, center_x: x, center_y: y, ...(typeof p.rotation === 'number' ? { rotation: -p.rotation } : {}) } };
  }
  return out;
}

const artFlipLayer: Branch = (state, action) => {
  const axis: Axis | null = action.axis === 'h' || action.axis === 'v' ? action.axis : null;
  const art = finishGroup(state.nodes);
  const id = text(action.id);
  if (!art || axis === null || id === null) return state;
  const layers = readStack(innerOf(art), FINISH_IN);
  const found: Found | null = findLayer(layers, id);
  const maskId = found ? maskOf(state, found.layer.blend.id) : null;
  if (flipRefusal(found?.layer, axis, maskId !== null) !== null || !found) return state;
  let next: Layer;
  if (isLayerGroup(found.layer.content)) {
    const members = membersOf(found.layer.content).map((mb) => mirrorLayer(mb, axis));
    next = { ...found.layer, content: writeMembers(found.layer.content, members) };
  } else if (found.group) {
    const box = storedBox(found.layer.blend) ?? { x: 0, y: 0, w: 1, h: 1 };
    next = mirrorLayer(found.layer, axis, box);
  } else next = mirrorLayer(found.layer, axis);
  const written = found.group
    ? layers.map((l) => (l === found.group ? { ...l, content: writeMembers(l.content, membersOf(l.content).map((mb, i) => (i === found.index ? next : mb))) } : l))
    : layers.map((l, i) => (i === found.index ? next : l));
  const group = withInner(art, writeStack(innerOf(art), written, FINISH_IN, FINISH_OUT));
  let s: AppState = { ...state, nodes: state.nodes.map((n) => (n === art ? group : n)) };
  if (maskId !== null) {
    const flip = (n: GraphNode) => (n.id === maskId ? mirrorMask(n, axis) : n);
    const g = finishGroup(s.nodes)!;
    s = { ...s, nodes: s.nodes.map((n) => (n === g ? { ...g, groupNodes: (g.groupNodes ?? []).map(flip) } : flip(n))) };
  }
  return withEdited(s, state.activeImage);
};

export const FINISH_FLIP_BRANCHES: Readonly<Record<string, Branch>> = { art_flip_layer: artFlipLayer };
