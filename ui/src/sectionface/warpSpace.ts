// Where a warp's handles live. A frame-space warp (the Develop warp, a Warp layer) keeps its mesh
// and shapes in frame fractions; a placed layer's picture warp keeps them in fractions of the
// layer's own picture, which its placement (the unit square onto the layer's quad) carries into
// the frame. The tools draw and hit handles in the frame and move them in the warp's own space.
import type { AppState } from '../store';
import { warpNode } from '../store/finish/warpActions';
import { storedBox } from '../store/finish/stack';
import { boxOf, cornersOfLayer } from './finish/quad';
import { frameAspectOf } from './finish/flows';
import type { Shape } from '../store/branches/warps';
import { applyProjective, invertProjective, localScaleTurn, rectToQuad } from './projective';

export type Pt = readonly [number, number];

/** A warp's own space against the frame. */
export interface WarpSpace {
  toFrame(p: Pt): [number, number];
  toPicture(p: Pt): [number, number];
  /** Width over height of the warp's own picture, for distances and axis locks. */
  aspect: number;
  /** The placement's local scale (lengths in each space's shorter side) and the turn of its x
   * axis in degrees, at a picture point. */
  scaleTurn(p: Pt): { scale: number; turn: number };
}

/** The space of a picture placed on `corners` (frame fractions: top-left, top-right,
 * bottom-right, bottom-left of the picture, so a mirrored placement lists them mirrored); its
 * aspect is the box's on a frame `frameAspect` wide. Null for corners that span no area. */
export function placedSpace(corners: readonly Pt[], box: { w: number; h: number }, frameAspect: number): WarpSpace | null {
  const forward = rectToQuad({ x: 0, y: 0, w: 1, h: 1 }, corners);
  const back = forward && invertProjective(forward);
  if (!forward || !back) return null;
  const raw = box.h > 0 && box.w > 0 && frameAspect > 0 ? (box.w * frameAspect) / box.h : 1;
  const aspect = Number.isFinite(raw) && raw > 0 ? raw : 1;
  const fa = frameAspect > 0 && Number.isFinite(frameAspect) ? frameAspect : 1;
  return {
    toFrame: (p) => applyProjective(forward, p[0], p[1]),
    toPicture: (p) => applyProjective(back, p[0], p[1]),
    aspect,
    scaleTurn: (p) => {
      // Measured in heights, then carried to each space's shorter side.
      const { scale, turn } = localScaleTurn(forward, p[0], p[1], aspect, fa);
      return { scale: (scale * Math.min(aspect, 1)) / Math.min(fa, 1), turn };
    },
  };
}

/** The space of the warp the tools edit: a placed layer's picture warp gives its placement; null
 * for a warp kept in frame fractions. */
export function warpSpaceOf(s: AppState, frameAspect: number, warpId: string | null = s.warpTarget): WarpSpace | null {
  if (warpId === null) return null;
  const at = warpNode(s, warpId);
  if (!at || at.warp.textParams?.space !== 'picture') return null;
  const corners = cornersOfLayer(at.found.layer.blend);
  if (!corners) return null;
  return placedSpace(corners, storedBox(at.found.layer.blend) ?? boxOf(corners), frameAspect);
}

/** The aspect a warp's distances are measured at: its placed picture's for a picture warp, else
 * the frame's. */
export const warpAspectOf = (s: AppState, frameAspect: number, warpId: string | null): number => warpSpaceOf(s, frameAspect, warpId)?.aspect ?? frameAspect;

/** The shown frame's aspect: the open photograph's remembered one, else the overlay's laid-out
 * size once it has one. */
export const shownAspect = (s: AppState, w: number, h: number): number => frameAspectOf(s) ?? (w > 1 && h > 1 ? w / h : 1.5);

const same = (p: Pt): [number, number] => [p[0], p[1]];
/** The frame itself as a space, for frame-space warps. */
export const frameSpace = (frameAspect: number): WarpSpace => ({ toFrame: same, toPicture: same, aspect: frameAspect > 0 ? frameAspect : 1, scaleTurn: () => ({ scale: 1, turn: 0 }) });

const wrap180 = (deg: number) => ((((deg + 180) % 360) + 360) % 360) - 180;

/** A shape of the warp's own picture as it shows in the frame: its centre and move carried by
 * the placement, its radius by the local scale and its turn by the local turn. */
export function shapeToFrame(space: WarpSpace, sh: Shape): Shape {
  const c: Pt = [sh.cx, sh.cy];
  const [cx, cy] = space.toFrame(c);
  const [mx, my] = space.toFrame([sh.cx + sh.dx, sh.cy + sh.dy]);
  const { scale, turn } = space.scaleTurn(c);
  return { ...sh, cx, cy, dx: mx - cx, dy: my - cy, radius: sh.radius * scale, rotation: wrap180(sh.rotation + turn) };
}

/** A patch made on a shape as it shows in the frame (`shown`, before the patch), in the terms of
 * the warp's own picture. Fields a placement does not touch pass as they are. */
export function patchToPicture(space: WarpSpace, shown: Shape, patch: Readonly<Record<string, number>>): Record<string, number> {
  const out: Record<string, number> = { ...patch };
  const fc: Pt = [patch.cx ?? shown.cx, patch.cy ?? shown.cy];
  const pc = space.toPicture(fc);
  if ('cx' in patch || 'cy' in patch) [out.cx, out.cy] = pc;
  const { scale, turn } = space.scaleTurn(pc);
  if ('radius' in patch && scale > 0) out.radius = patch.radius / scale;
  if ('rotation' in patch) out.rotation = wrap180(patch.rotation - turn);
  if ('dx' in patch || 'dy' in patch) {
    const [mx, my] = space.toPicture([fc[0] + (patch.dx ?? shown.dx), fc[1] + (patch.dy ?? shown.dy)]);
    [out.dx, out.dy] = [mx - pc[0], my - pc[1]];
  }
  return out;
}

/** A reach of `px` screen pixels around a frame point, in the warp's own units along each of its
 * axes (the frame shown `w` x `h` screen pixels); at least a tiny positive one. */
export function reachIn(space: WarpSpace, at: Pt, px: number, w: number, h: number): { x: number; y: number } {
  const o = space.toPicture(at);
  const eps = 1e-3;
  const f0 = space.toFrame(o);
  const fx = space.toFrame([o[0] + eps, o[1]]);
  const fy = space.toFrame([o[0], o[1] + eps]);
  const along = (f: [number, number]) => Math.hypot((f[0] - f0[0]) * w, (f[1] - f0[1]) * h) / eps;
  return { x: Math.max(1e-6, px / Math.max(1e-9, along(fx))), y: Math.max(1e-6, px / Math.max(1e-9, along(fy))) };
}

/** A move by `step` (frame fractions) from the frame point `at`, in the warp's own space. */
export function stepIn(space: WarpSpace, at: Pt, step: Pt): [number, number] {
  const o = space.toPicture(at);
  const q = space.toPicture([at[0] + step[0], at[1] + step[1]]);
  return [q[0] - o[0], q[1] - o[1]];
}

/** An offset field of the warp's own space seen in the frame: a frame point inside the placed
 * picture moves where its picture point moves; one outside it stays. */
export function frameField(space: WarpSpace, field: (u: number, v: number) => [number, number]): (u: number, v: number) => [number, number] {
  return (u, v) => {
    const [x, y] = space.toPicture([u, v]);
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return [0, 0];
    const [dx, dy] = field(x, y);
    if (dx === 0 && dy === 0) return [0, 0];
    const [fx, fy] = space.toFrame([x + dx, y + dy]);
    return [fx - u, fy - v];
  };
}
