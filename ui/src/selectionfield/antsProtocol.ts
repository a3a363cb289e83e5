// The messages between the page and the marching-ants worker, and the bounds a request is read
// within.
import type { Loop } from './contours';

/** The largest plane side and pixel count traced. */
export const MAX_PLANE_SIDE = 8192;
export const MAX_PLANE_PIXELS = 4096 * 4096;

export interface AntsRequest {
  id: number;
  plane: Float32Array;
  w: number;
  h: number;
}

export interface AntsAnswer {
  id: number;
  traced: Loop[];
  shown: Loop[];
}

/** A request as the worker takes it, or null when its sizes are missing, out of bounds or do not
 * match the plane. */
export function readRequest(data: unknown): AntsRequest | null {
  if (typeof data !== 'object' || data === null) return null;
  const { id, plane, w, h } = data as Record<string, unknown>;
  if (typeof id !== 'number' || !Number.isInteger(w) || !Number.isInteger(h)) return null;
  const wi = w as number;
  const hi = h as number;
  if (wi < 1 || hi < 1 || wi > MAX_PLANE_SIDE || hi > MAX_PLANE_SIDE || wi * hi > MAX_PLANE_PIXELS) return null;
  if (!(plane instanceof Float32Array) || plane.length !== wi * hi) return null;
  return { id, plane, w: wi, h: hi };
}
