// An image layer's placement as the transform fields show it: the four corners (frame fractions)
// read as a centre, a width and height (percent of the frame's width and height, measured along
// the top and left edges), an angle (degrees clockwise, of the top edge), and whether the shape is
// square, skewed or distorted; and the corners a typed value gives.
import { cornersOf, storedBox } from '../../store/finish/stack';
import type { GraphNode } from '../../graph/model';

export type Corners = Array<[number, number]>;
export type QuadShape = 'square' | 'skewed' | 'distorted';

export interface QuadFields {
  x: number;
  y: number;
  w: number;
  h: number;
  angle: number;
  shape: QuadShape;
}

const TOLERANCE = 1e-6;

/** The layer's corners: the placed quad, else its box's corners; null without a placement. */
export function cornersOfLayer(blend: GraphNode): Corners | null {
  const p = blend.params ?? {};
  const quad = [0, 1, 2, 3].map((i) => [p[`warp_x${i}`], p[`warp_y${i}`]] as [number, number]);
  if (quad.every(([x, y]) => Number.isFinite(x) && Number.isFinite(y))) return quad;
  const box = storedBox(blend);
  return box ? cornersOf(box) : null;
}

/** Frame fractions to pixels of a frame `aspect` wide and 1 high, and back. */
const toPx = (c: Corners, aspect: number): Corners => c.map(([x, y]) => [x * aspect, y]);
const toFrac = (c: Corners, aspect: number): Corners => c.map(([x, y]) => [x / aspect, y]);

export function quadFields(corners: Corners, aspect: number): QuadFields {
  const px = toPx(corners, aspect);
  const [c0, c1, c2, c3] = px;
  const cx = (c0[0] + c1[0] + c2[0] + c3[0]) / 4;
  const cy = (c0[1] + c1[1] + c2[1] + c3[1]) / 4;
  const top = [c1[0] - c0[0], c1[1] - c0[1]];
  const left = [c3[0] - c0[0], c3[1] - c0[1]];
  const parallel = Math.abs(c0[0] + c2[0] - c1[0] - c3[0]) < TOLERANCE && Math.abs(c0[1] + c2[1] - c1[1] - c3[1]) < TOLERANCE;
  const dot = top[0] * left[0] + top[1] * left[1];
  const shape: QuadShape = !parallel ? 'distorted' : Math.abs(dot) > TOLERANCE * Math.hypot(...top) * Math.hypot(...left) * 1e3 ? 'skewed' : 'square';
  return {
    x: (cx / aspect) * 100,
    y: cy * 100,
    w: (Math.hypot(top[0], top[1]) / aspect) * 100,
    h: Math.hypot(left[0], left[1]) * 100,
    angle: (Math.atan2(top[1], top[0]) * 180) / Math.PI,
    shape,
  };
}

/** The corners after one typed field: X and Y move the shape; on a square shape W, H and the
 * angle rebuild it about its centre (Keep Proportions sizing both sides together), otherwise a size
 * scales and an angle turns the shape as it stands. */
export function typedCorners(corners: Corners, aspect: number, field: 'x' | 'y' | 'w' | 'h' | 'angle', value: number, keep: boolean): Corners {
  const f = quadFields(corners, aspect);
  const px = toPx(corners, aspect);
  const cx = (f.x / 100) * aspect;
  const cy = f.y / 100;
  if (field === 'x' || field === 'y') {
    const dx = field === 'x' ? ((value - f.x) / 100) * aspect : 0;
    const dy = field === 'y' ? (value - f.y) / 100 : 0;
    return toFrac(px.map(([x, y]) => [x + dx, y + dy]), aspect);
  }
  if (f.shape === 'square') {
    let { w, h } = f;
    const angle = field === 'angle' ? value : f.angle;
    if (field === 'w') (h = keep && w > 0 ? (h * value) / w : h), (w = value);
    if (field === 'h') (w = keep && h > 0 ? (w * value) / h : w), (h = value);
    const a = (angle * Math.PI) / 180;
    const u = [((Math.cos(a) * w) / 100) * aspect, ((Math.sin(a) * w) / 100) * aspect];
    const v = [(-Math.sin(a) * h) / 100, (Math.cos(a) * h) / 100];
    const at = (su: number, sv: number): [number, number] => [cx + (su * u[0] + sv * v[0]) / 2, cy + (su * u[1] + sv * v[1]) / 2];
    return toFrac([at(-1, -1), at(1, -1), at(1, 1), at(-1, 1)], aspect);
  }
  if (field === 'angle') {
    const d = ((value - f.angle) * Math.PI) / 180;
    return toFrac(px.map(([x, y]) => [cx + (x - cx) * Math.cos(d) - (y - cy) * Math.sin(d), cy + (x - cx) * Math.sin(d) + (y - cy) * Math.cos(d)]), aspect);
  }
  const old = field === 'w' ? f.w : f.h;
  const k = old > 0 ? value / old : 1;
  return toFrac(px.map(([x, y]) => [cx + (x - cx) * k, cy + (y - cy) * k]), aspect);
}

/** The box a set of corners spans. */
export const boxOf = (c: Corners) => {
  const xs = c.map((p) => p[0]);
  const ys = c.map((p) => p[1]);
  return { x: Math.min(...xs), y: Math.min(...ys), w: Math.max(...xs) - Math.min(...xs), h: Math.max(...ys) - Math.min(...ys) };
};
