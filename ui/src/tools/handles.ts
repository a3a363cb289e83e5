// The arithmetic behind the on-canvas handles of the crop and straighten tools: pointer to
// picture coordinates, the straighten line's angle, the crop ring's running angle, moving a crop
// and keeping it inside the turned picture.
import { apply, frameMap, readFrame, WHOLE_FRAME, type CropBox } from '../store/branches/geometry';

export interface OverlayPose {
  /** The overlay's centre on screen (client pixels). */
  cx: number;
  cy: number;
  /** The overlay's size before zoom, and the zoom. */
  w: number;
  h: number;
  zoom: number;
  /** The view rotation, degrees. */
  rotation: number;
}

/** A client point in normalised picture coordinates (0..1 across the overlay). */
export function toPicture(pose: OverlayPose, x: number, y: number): { x: number; y: number } {
  const t = (-pose.rotation * Math.PI) / 180;
  const dx = x - pose.cx;
  const dy = y - pose.cy;
  const rx = dx * Math.cos(t) - dy * Math.sin(t);
  const ry = dx * Math.sin(t) + dy * Math.cos(t);
  return { x: rx / (pose.w * pose.zoom) + 0.5, y: ry / (pose.h * pose.zoom) + 0.5 };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const clamp01 = (v: number) => clamp(v, 0, 1);

/** An angle in degrees folded into (-90, 90], then a steep one read against the vertical. */
export function foldAngle(deg: number): number {
  let a = deg;
  while (a <= -90) a += 180;
  while (a > 90) a -= 180;
  if (Math.abs(a) > 45) a -= Math.sign(a) * 90;
  return a;
}

/** The angle of a screen line, folded. */
export const lineAngle = (dx: number, dy: number) => foldAngle((Math.atan2(dy, dx) * 180) / Math.PI);

/** The straighten result: the new angle for a line drawn from (x0, y0) to (x1, y1) in screen
 * pixels, or null when the line is under 8 pixels long or changes nothing. */
export function straightenedAngle(x0: number, y0: number, x1: number, y1: number, viewRotation: number, current: number): number | null {
  if (Math.hypot(x1 - x0, y1 - y0) < 8) return null;
  const a = foldAngle((Math.atan2(y1 - y0, x1 - x0) * 180) / Math.PI - viewRotation);
  const next = clamp(Math.round((current - a) * 100) / 100, -45, 45);
  return next === current ? null : next;
}

/** The change of angle from one pointer direction to another, in (-180, 180]. */
export function turnBetween(fromDeg: number, toDeg: number): number {
  let d = toDeg - fromDeg;
  while (d <= -180) d += 360;
  while (d > 180) d -= 360;
  return d;
}

/** One step of the crop ring: the running angle after the pointer turned by `delta` degrees
 * (a tenth of it with Alt), clamped to ±45, and the angle dispatched (whole degrees with Shift,
 * else two decimals). */
export function ringStep(running: number, delta: number, alt: boolean, shift: boolean): { running: number; angle: number } {
  const next = clamp(running + (alt ? delta / 10 : delta), -45, 45);
  return { running: next, angle: shift ? Math.round(next) : Math.round(next * 100) / 100 };
}

/** The box moved by (dx, dy), kept inside [0, 1]. */
export function movedBox(box: CropBox, dx: number, dy: number): CropBox {
  return { ...box, x: clamp(box.x + dx, 0, 1 - box.w), y: clamp(box.y + dy, 0, 1 - box.h) };
}

/** Whether every corner of the box lies inside the source for a frame turned by `angle`. */
export function insidePicture(box: CropBox, angle: number, sourceAspect: number, turn = 0): boolean {
  const m = frameMap({ ...WHOLE_FRAME, angle, turn }, sourceAspect);
  const e = 1e-9;
  for (const [u, v] of [[box.x, box.y], [box.x + box.w, box.y], [box.x, box.y + box.h], [box.x + box.w, box.y + box.h]]) {
    const [x, y] = apply(m, u, v);
    if (x < -e || x > 1 + e || y < -e || y > 1 + e) return false;
  }
  return true;
}

/** The candidate box scaled back towards the starting box just enough that no corner leaves the
 * turned picture (the start itself when even a small step would). */
export function keptInside(start: CropBox, next: CropBox, angle: number, sourceAspect: number, turn = 0): CropBox {
  if (insidePicture(next, angle, sourceAspect, turn)) return next;
  if (!insidePicture(start, angle, sourceAspect, turn)) return next;
  const mix = (t: number): CropBox => ({ x: start.x + (next.x - start.x) * t, y: start.y + (next.y - start.y) * t, w: start.w + (next.w - start.w) * t, h: start.h + (next.h - start.h) * t });
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i += 1) {
    const mid = (lo + hi) / 2;
    if (insidePicture(mix(mid), angle, sourceAspect, turn)) lo = mid;
    else hi = mid;
  }
  return mix(lo);
}

/** The crop box the graph holds now (the whole frame by default). */
export function currentBox(nodes: Parameters<typeof readFrame>[0]): CropBox {
  const f = readFrame(nodes);
  return { x: f.x, y: f.y, w: f.w, h: f.h };
}
