// The layer quad's geometry: a placed layer's four corners (top-left, top-right, bottom-right,
// bottom-left) moved, turned, sized, skewed, pinched or distorted by a drag, with the move's snap to
// the picture's edges and centre and the checks that keep the shape a picture can be drawn into.
// Everything here works in on-screen pixels of the picture (x and y at the same scale), so angles
// and snapping distances read as the user sees them.

export type Pt = readonly [number, number];
export type Quad = readonly [Pt, Pt, Pt, Pt];

/** What the drag reshapes the quad by. */
export type QuadDrag = 'scale' | 'distort' | 'skew' | 'perspective' | 'none';
/** The shape tool's modes. */
export type QuadMode = 'transform' | 'skew' | 'perspective' | 'warp';
/** A handle of the quad: a corner or an edge (edge i runs from corner i to corner i + 1). */
export type Grip = { kind: 'corner'; i: number } | { kind: 'edge'; i: number };

export interface Mods {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
}

/** Screen pixels within which a moved quad's edge or centre snaps to the picture's. */
export const SNAP_PX = 6;
/** The rotate knob sits beyond the top edge's midpoint by this share of its distance from the centre. */
export const KNOB_REACH = 0.28;
/** The rotate zones: squares of this side centred this far beyond each corner. */
export const ROTATE_ZONE_PX = 22;
export const ROTATE_ZONE_OFFSET_PX = 13;
/** A turn with Shift snaps the top edge to multiples of this. */
export const TURN_SNAP_DEG = 15;

export const INSIDE_OUT_NOTICE = 'That would turn the picture inside out; the corners stay at the last good shape (Flip Horizontal or Flip Vertical above the canvas mirrors it)';
export const FOLD_NOTICE = 'That would fold the picture over itself; the corners stay at the last good shape';

const add = (a: Pt, b: Pt): Pt => [a[0] + b[0], a[1] + b[1]];
const sub = (a: Pt, b: Pt): Pt => [a[0] - b[0], a[1] - b[1]];
const mul = (a: Pt, k: number): Pt => [a[0] * k, a[1] * k];
const dot = (a: Pt, b: Pt) => a[0] * b[0] + a[1] * b[1];
const cross = (o: Pt, a: Pt, b: Pt) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
const unit = (a: Pt): Pt => {
  const l = Math.hypot(a[0], a[1]);
  return l > 0 ? [a[0] / l, a[1] / l] : [0, 0];
};
const asQuad = (c: readonly Pt[]): Quad => [c[0], c[1], c[2], c[3]];

export const centreOf = (q: Quad): Pt => [(q[0][0] + q[1][0] + q[2][0] + q[3][0]) / 4, (q[0][1] + q[1][1] + q[2][1] + q[3][1]) / 4];
export const midpoint = (q: Quad, edge: number): Pt => mul(add(q[edge % 4], q[(edge + 1) % 4]), 0.5);
export const topAngle = (q: Quad) => (Math.atan2(q[1][1] - q[0][1], q[1][0] - q[0][0]) * 180) / Math.PI;

/** The kind of reshaping a grip does under the mode and the held keys. */
export function dragKind(mode: QuadMode, grip: Grip, m: Mods): QuadDrag {
  const corner = grip.kind === 'corner';
  if (mode === 'warp') return corner ? 'distort' : 'none';
  if (mode === 'skew') {
    if (!corner) return 'skew';
    if (m.ctrl) return 'distort';
    return m.alt && m.shift ? 'perspective' : 'skew';
  }
  if (mode === 'perspective') {
    if (!corner) return 'skew';
    return m.ctrl ? 'distort' : 'perspective';
  }
  if (corner && m.ctrl && m.alt && m.shift) return 'perspective';
  if (m.ctrl && m.shift) return 'skew';
  if (corner && m.ctrl) return 'distort';
  return 'scale';
}

/** Why a shape cannot be drawn into, or null: three corners in a line, the corners' order turned
 * the other way round (inside out), or edges crossing or bending in (folded). `turn` is the sign
 * of the shape the drag started from. */
export function quadProblem(q: Quad, turn: number): 'collinear' | 'inside-out' | 'fold' | null {
  const span = Math.max(...[0, 1, 2, 3].map((i) => Math.hypot(...sub(q[(i + 1) % 4], q[i]))));
  if (!(span > 0) || q.some((p) => !Number.isFinite(p[0]) || !Number.isFinite(p[1]))) return 'collinear';
  const turns = [0, 1, 2, 3].map((i) => cross(q[(i + 3) % 4], q[i], q[(i + 1) % 4]));
  if (turns.some((t) => Math.abs(t) <= 1e-9 * span * span)) return 'collinear';
  const signs = turns.map(Math.sign);
  if (signs.every((s) => s === turn)) return null;
  return signs.every((s) => s === -turn) ? 'inside-out' : 'fold';
}

/** The sign of the quad's turning (its corners' order on screen). */
export const turnOf = (q: Quad) => Math.sign(cross(q[0], q[1], q[2]) + cross(q[2], q[3], q[0])) || 1;

/** The quad moved by (dx, dy), its left edge, centre and right edge (and likewise up and down)
 * snapped to the picture's when within the reach, the nearest winning; the snapped lines come
 * back as guides (pixels, or null). */
export function movedQuad(start: Quad, dx: number, dy: number, size: { w: number; h: number }, snap: boolean, reach = SNAP_PX): { quad: Quad; guideX: number | null; guideY: number | null } {
  const axis = (values: number[], d: number, extent: number): [number, number | null] => {
    if (!snap) return [d, null];
    const lo = Math.min(...values) + d;
    const hi = Math.max(...values) + d;
    let best: [number, number] | null = null;
    for (const line of [lo, (lo + hi) / 2, hi]) {
      for (const target of [0, extent / 2, extent]) {
        const off = target - line;
        if (Math.abs(off) <= reach && (best === null || Math.abs(off) < Math.abs(best[0]))) best = [off, target];
      }
    }
    return best ? [d + best[0], best[1]] : [d, null];
  };
  const [sx, guideX] = axis(start.map((p) => p[0]), dx, size.w);
  const [sy, guideY] = axis(start.map((p) => p[1]), dy, size.h);
  return { quad: asQuad(start.map((p) => [p[0] + sx, p[1] + sy] as Pt)), guideX, guideY };
}

/** The quad turned about its centre by `deg`; with `snap` the top edge lands on a multiple of 15
 * degrees. */
export function rotatedQuad(start: Quad, deg: number, snap: boolean): Quad {
  let d = deg;
  if (snap) {
    const a = topAngle(start);
    d = Math.round((a + deg) / TURN_SNAP_DEG) * TURN_SNAP_DEG - a;
  }
  const c = centreOf(start);
  const t = (d * Math.PI) / 180;
  const cos = Math.cos(t);
  const sin = Math.sin(t);
  return asQuad(start.map((p) => {
    const [x, y] = sub(p, c);
    return [c[0] + x * cos - y * sin, c[1] + x * sin + y * cos] as Pt;
  }));
}

/** The pointer's turn about a centre between two points, in degrees wrapped into (-180, 180]. */
export function turnBetweenPoints(centre: Pt, from: Pt, to: Pt): number {
  let d = ((Math.atan2(to[1] - centre[1], to[0] - centre[0]) - Math.atan2(from[1] - centre[1], from[0] - centre[0])) * 180) / Math.PI;
  while (d <= -180) d += 360;
  while (d > 180) d -= 360;
  return d;
}

/** The quad's own axes: along its top edge and down its left edge. */
function axesOf(q: Quad): [Pt, Pt] {
  return [unit(sub(q[1], q[0])), unit(sub(q[3], q[0]))];
}

/** A vector in the (u, v) basis: the coefficients (a, b) with a u + b v = p. */
function inBasis(p: Pt, u: Pt, v: Pt): [number, number] {
  const det = u[0] * v[1] - u[1] * v[0];
  if (Math.abs(det) < 1e-12) return [0, 0];
  return [(p[0] * v[1] - p[1] * v[0]) / det, (u[0] * p[1] - u[1] * p[0]) / det];
}

/** A size drag: a corner or an edge scales the quad along its own axes from the opposite corner
 * or edge (from the centre with `fromCentre`); `keep` sizes both axes together. Null when the
 * scale would flatten or turn the picture over. */
export function scaledQuad(start: Quad, grip: Grip, pointer: Pt, keep: boolean, fromCentre: boolean): Quad | null {
  const [u, v] = axesOf(start);
  const handle = grip.kind === 'corner' ? start[grip.i] : midpoint(start, grip.i);
  const anchor = fromCentre ? centreOf(start) : grip.kind === 'corner' ? start[(grip.i + 2) % 4] : midpoint(start, grip.i + 2);
  const [a0, b0] = inBasis(sub(handle, anchor), u, v);
  const [a1, b1] = inBasis(sub(pointer, anchor), u, v);
  let sx = 1;
  let sy = 1;
  if (grip.kind === 'corner') {
    if (keep) {
      const k = (a1 * a0 + b1 * b0) / (a0 * a0 + b0 * b0);
      sx = k;
      sy = k;
    } else {
      sx = Math.abs(a0) > 1e-9 ? a1 / a0 : 1;
      sy = Math.abs(b0) > 1e-9 ? b1 / b0 : 1;
    }
  } else if (grip.i % 2 === 0) {
    sy = Math.abs(b0) > 1e-9 ? b1 / b0 : 1;
    if (keep) sx = sy;
  } else {
    sx = Math.abs(a0) > 1e-9 ? a1 / a0 : 1;
    if (keep) sy = sx;
  }
  if (!(sx > 1e-4) || !(sy > 1e-4) || !Number.isFinite(sx) || !Number.isFinite(sy)) return null;
  return asQuad(start.map((p) => {
    const [a, b] = inBasis(sub(p, anchor), u, v);
    return add(anchor, add(mul(u, a * sx), mul(v, b * sy)));
  }));
}

/** A corner to the pointer's travel, freely. */
export function distortedQuad(start: Quad, corner: number, travel: Pt): Quad {
  return asQuad(start.map((p, i) => (i === corner ? add(p, travel) : p)));
}

/** The travel's share along one of a corner's two edges, the one it follows more closely, with
 * that edge's other corner. */
function alongEdge(start: Quad, corner: number, travel: Pt): { step: Pt; partner: number } {
  const next = (corner + 1) % 4;
  const prev = (corner + 3) % 4;
  const dn = unit(sub(start[next], start[corner]));
  const dp = unit(sub(start[prev], start[corner]));
  const tn = dot(travel, dn);
  const tp = dot(travel, dp);
  return Math.abs(tn) >= Math.abs(tp) ? { step: mul(dn, tn), partner: next } : { step: mul(dp, tp), partner: prev };
}

/** Skew: an edge slides along itself; a corner slides along the edge it follows. */
export function skewedQuad(start: Quad, grip: Grip, travel: Pt): Quad {
  if (grip.kind === 'edge') {
    const d = unit(sub(start[(grip.i + 1) % 4], start[grip.i]));
    const step = mul(d, dot(travel, d));
    return asQuad(start.map((p, i) => (i === grip.i || i === (grip.i + 1) % 4 ? add(p, step) : p)));
  }
  const { step } = alongEdge(start, grip.i, travel);
  return asQuad(start.map((p, i) => (i === grip.i ? add(p, step) : p)));
}

/** Perspective: a corner slides along the edge it follows and that edge's other corner the
 * opposite way, so the two pinch together or spread. */
export function pinchedQuad(start: Quad, corner: number, travel: Pt): Quad {
  const { step, partner } = alongEdge(start, corner, travel);
  return asQuad(start.map((p, i) => (i === corner ? add(p, step) : i === partner ? sub(p, step) : p)));
}

/** The rotate knob: beyond the top edge's midpoint, away from the centre. */
export function knobOf(q: Quad): Pt {
  const c = centreOf(q);
  const m = midpoint(q, 0);
  return add(m, mul(sub(m, c), KNOB_REACH));
}

/** The rotate zones' centres: beyond each corner on the line from the centre. */
export function rotateZones(q: Quad): Pt[] {
  const c = centreOf(q);
  return q.map((p) => add(p, mul(unit(sub(p, c)), ROTATE_ZONE_OFFSET_PX)));
}

/** The viewer's hint for the shape tool's mode, with the platform's key names. */
export function quadHint(mode: QuadMode, keys: { ctrl: string; alt: string; shift: string }): string {
  const { ctrl, alt, shift } = keys;
  const pieces: Record<QuadMode, string[]> = {
    transform: ['Transform · drag a corner or edge to size', `${ctrl} distorts a corner`, `${ctrl}+${shift} skews`, `${ctrl}+${alt}+${shift} pinches in perspective`, `${shift} keeps proportions`],
    skew: ['Skew · drag an edge to slide it along itself, a corner along an edge', `${alt}+${shift} on a corner pinches in perspective`, `${ctrl} distorts a corner`],
    perspective: ['Perspective · drag a corner to pinch it and its partner together', 'an edge slides along itself', `${ctrl} distorts a corner`],
    warp: ['Warp · drag a corner where it should go'],
  };
  return [...pieces[mode], `${alt} from the center`, 'Enter applies · Esc cancels'].join(' · ');
}

/** The quad a drag gives from its start, or a refusal: the notice to show for a distort, skew,
 * pinch or warp that would turn the picture inside out or fold it, or null (silently kept) for a
 * shape that flattens. */
export function reshaped(start: Quad, kind: QuadDrag, grip: Grip, pointer: Pt, travel: Pt, keep: boolean, fromCentre: boolean): { quad: Quad } | { refused: string | null } {
  let q: Quad | null = null;
  if (kind === 'scale') q = scaledQuad(start, grip, pointer, keep, fromCentre);
  else if (kind === 'distort' && grip.kind === 'corner') q = distortedQuad(start, grip.i, travel);
  else if (kind === 'skew') q = skewedQuad(start, grip, travel);
  else if (kind === 'perspective' && grip.kind === 'corner') q = pinchedQuad(start, grip.i, travel);
  if (q === null) return { refused: null };
  const problem = quadProblem(q, turnOf(start));
  if (problem === null) return { quad: q };
  if (problem === 'collinear' || kind === 'scale') return { refused: null };
  return { refused: problem === 'inside-out' ? INSIDE_OUT_NOTICE : FOLD_NOTICE };
}
