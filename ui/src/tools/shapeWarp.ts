// The shape warp's geometry in the page: each shape's outline and falloff, the displacement the
// shapes give a point of the picture (the same field the engine renders, so the live preview
// bends the picture as the render will), and the move, twist and pinch of a drag.
import type { Shape } from '../store/branches/warps';

const DEG = Math.PI / 180;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
/** The least and most a pinch scales a shape by. */
export const PINCH_MIN = 0.05;
export const PINCH_MAX = 20;
/** Screen pixels of the picked shape's outline that take a pinch. */
export const RING_PX = 6;

const turn = (x: number, y: number, deg: number): [number, number] => {
  if (deg === 0) return [x, y];
  const c = Math.cos(deg * DEG);
  const s = Math.sin(deg * DEG);
  return [x * c - y * s, x * s + y * c];
};

/** Factors taking frame fractions to units of the frame's short side. */
const isoScale = (aspect: number): [number, number] => (aspect >= 1 ? [aspect, 1] : [1, 1 / aspect]);

function boxDistance(x: number, y: number, hx: number, hy: number): number {
  const qx = Math.abs(x) - hx;
  const qy = Math.abs(y) - hy;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0);
}

/** The signed distance to an outline in the shape's own units (the unit circle for an ellipse):
 * negative inside. */
export function outlineDistance(kind: string, x: number, y: number, shapeAmount: number): number {
  const a = clamp(shapeAmount, 0, 1);
  switch (kind) {
    case 'rectangle':
      return boxDistance(x, y, 1, 1);
    case 'triangle': {
      const i5 = 1 / Math.sqrt(5);
      return Math.max(y - 2 / 3, 2 * i5 * x - i5 * (y + 4 / 3), -2 * i5 * (x + 1) - i5 * (y - 2 / 3));
    }
    case 'crescent': {
      const o = 0.15 + 1.25 * a;
      return Math.max(Math.hypot(x, y) - 1, 1 - Math.hypot(x + o, y));
    }
    case 'trapeze': {
      const k = Math.max(1 - 0.8 * a, 0.05);
      const l = Math.max(Math.sqrt((1 - k) * (1 - k) + 4), 1e-6);
      return Math.max(-(y + 1), y - 1, (2 * (x - k) + (k - 1) * (y + 1)) / l, ((k - 1) * (y - 1) - 2 * (x + 1)) / l);
    }
    case 'cross': {
      const w = Math.min(0.1 + 0.55 * a, 0.95);
      return Math.min(boxDistance(x, y, 1, w), boxDistance(x, y, w, 1));
    }
    case 'semicircle':
      return Math.max(Math.hypot(x, y) - 1, -y);
    default:
      return Math.hypot(x, y) - 1;
  }
}

/** A frame point (fractions) in the shape's own units, before its warp. */
export function shapeUnits(sh: Shape, x: number, y: number, aspect: number): [number, number] {
  const k = isoScale(aspect);
  const [qx, qy] = turn((x - sh.cx) * k[0], (y - sh.cy) * k[1], -sh.rotation);
  const root = Math.sqrt(sh.aspect);
  return [qx / (sh.radius * root), qy / (sh.radius / root)];
}

/** The shape's signed distance at a frame point, in units of its radius. */
export const shapeDistance = (sh: Shape, x: number, y: number, aspect: number) => {
  const [u, v] = shapeUnits(sh, x, y, aspect);
  return outlineDistance(sh.shape, u, v, sh.shape_amount);
};

/** How much of the shape's warp a point takes: 1 inside, easing to 0 across the feather. */
export function shapeWeight(sh: Shape, x: number, y: number, aspect: number): number {
  const d = shapeDistance(sh, x, y, aspect);
  if (!(sh.feather > 0)) return d < 0 ? 1 : 0;
  const v = clamp((d + sh.feather) / sh.feather, 0, 1);
  return 1 - v * v * (3 - 2 * v);
}

/** Where the shape's warp takes a frame point: scaled in its own frame, turned, moved. */
export function shapeTransform(sh: Shape, x: number, y: number, aspect: number): [number, number] {
  const k = isoScale(aspect);
  let [qx, qy] = turn((x - sh.cx) * k[0], (y - sh.cy) * k[1], -sh.rotation);
  qx *= sh.scale;
  qy *= sh.scale_y;
  [qx, qy] = turn(...turn(qx, qy, sh.rotation), sh.angle);
  return [qx / k[0] + sh.cx + sh.dx, qy / k[1] + sh.cy + sh.dy];
}

const moves = (sh: Shape) => sh.enabled && !sh.hold && sh.amount > 0 && (sh.dx !== 0 || sh.dy !== 0 || sh.angle !== 0 || sh.scale !== 1 || sh.scale_y !== 1);

/** The offset the shapes give a frame point: each moving shape's pull weighted by its falloff
 * (averaged where shapes overlap past a full weight), damped under holding shapes. */
export function shapeDisplacement(shapes: readonly Shape[], x: number, y: number, aspect: number): [number, number] {
  let sx = 0;
  let sy = 0;
  let total = 0;
  let hold = 0;
  for (const sh of shapes) {
    if (sh.enabled && sh.hold) hold = Math.max(hold, shapeWeight(sh, x, y, aspect));
    if (!moves(sh)) continue;
    const w = shapeWeight(sh, x, y, aspect);
    if (!(w > 0)) continue;
    const [tx, ty] = shapeTransform(sh, x, y, aspect);
    sx += (tx - x) * w * sh.amount;
    sy += (ty - y) * w * sh.amount;
    total += w;
  }
  if (total > 1) (sx /= total), (sy /= total);
  const keep = 1 - clamp(hold, 0, 1);
  return [sx * keep, sy * keep];
}

/** The shape's outline as points in frame fractions: rays from its centre to the first crossing
 * of the outline (a crescent, hollow at its centre, is drawn as its round rim). */
export function outlinePoints(sh: Shape, aspect: number, count = 64): Array<[number, number]> {
  const kind = sh.shape === 'crescent' ? 'ellipse' : sh.shape;
  const k = isoScale(aspect);
  const root = Math.sqrt(sh.aspect);
  const out: Array<[number, number]> = [];
  for (let i = 0; i < count; i += 1) {
    const a = (2 * Math.PI * i) / count;
    const cx = Math.cos(a);
    const cy = Math.sin(a);
    let lo = 0;
    let hi = 0;
    for (let t = 0.05; t <= 3; t += 0.05) {
      if (outlineDistance(kind, t * cx, t * cy, sh.shape_amount) > 0) {
        hi = t;
        break;
      }
      lo = t;
    }
    if (hi > 0) {
      for (let b = 0; b < 20; b += 1) {
        const mid = 0.5 * (lo + hi);
        if (outlineDistance(kind, mid * cx, mid * cy, sh.shape_amount) > 0) hi = mid;
        else lo = mid;
      }
    }
    const [qx, qy] = turn(lo * cx * sh.radius * root, lo * cy * (sh.radius / root), sh.rotation);
    out.push([sh.cx + qx / k[0], sh.cy + qy / k[1]]);
  }
  return out;
}

export type WarpZone = 'move' | 'twist' | 'pinch' | null;

/** What a press in warp mode does: the picked shape's ring pinches, the inside of a shape moves
 * the picture under it (a holding shape takes no drag), elsewhere the picked shape twists.
 * `ringReach` is the ring's half-width in the picked shape's radius units. */
export function warpZoneAt(shapes: readonly Shape[], picked: string | null, x: number, y: number, aspect: number, ringReach: number): { zone: WarpZone; id: string | null } {
  const pick = shapes.find((sh) => sh.id === picked) ?? null;
  if (pick && !pick.hold && Math.abs(shapeDistance(pick, x, y, aspect)) <= ringReach) return { zone: 'pinch', id: pick.id };
  const inside = [...(pick ? [pick] : []), ...[...shapes].reverse()].find((sh) => sh.enabled && shapeDistance(sh, x, y, aspect) < 0);
  if (inside) return inside.hold ? { zone: null, id: inside.id } : { zone: 'move', id: inside.id };
  return pick ? { zone: 'twist', id: pick.id } : { zone: null, id: null };
}

/** A move of the picture under a shape; Shift keeps the larger axis (in screen pixels). */
export function movedBy(start: Shape, dx: number, dy: number, w: number, h: number, shift: boolean): Partial<Shape> {
  if (shift) {
    if (Math.abs(dx * w) >= Math.abs(dy * h)) dy = 0;
    else dx = 0;
  }
  return { dx: start.dx + dx, dy: start.dy + dy };
}

/** A twist from the turn travelled so far (degrees, unwrapped); Shift steps it by 15°. */
export function twistedBy(start: Shape, travelled: number, shift: boolean): Partial<Shape> {
  const angle = start.angle + travelled;
  return { angle: shift ? Math.round(angle / 15) * 15 : angle };
}

/** A pinch: the pointer's distance from the centre over its distance at the press scales the
 * shape, within 5% and 2,000%. With Alt (not Shift) each axis of the shape's own frame scales on
 * its own, an axis the press barely reached (under 15% of its distance) kept. Offsets are in
 * screen pixels. */
export function pinchedBy(start: Shape, from: [number, number], to: [number, number], alt: boolean, shift: boolean): Partial<Shape> {
  const d0 = Math.hypot(from[0], from[1]);
  if (!(d0 > 0)) return {};
  if (alt && !shift) {
    const [fx, fy] = turn(from[0], from[1], -start.rotation);
    const [tx, ty] = turn(to[0], to[1], -start.rotation);
    const sx = Math.abs(fx) < 0.15 * d0 ? 1 : Math.abs(tx) / Math.abs(fx);
    const sy = Math.abs(fy) < 0.15 * d0 ? 1 : Math.abs(ty) / Math.abs(fy);
    return { scale: clamp(start.scale * sx, PINCH_MIN, PINCH_MAX), scale_y: clamp(start.scale_y * sy, PINCH_MIN, PINCH_MAX) };
  }
  const r = Math.hypot(to[0], to[1]) / d0;
  return { scale: clamp(start.scale * r, PINCH_MIN, PINCH_MAX), scale_y: clamp(start.scale_y * r, PINCH_MIN, PINCH_MAX) };
}

