// What the viewer's selection overlays draw from a selection node: the approximate outline from the
// page's own field (with its soft-edge lines), the exact outline from the engine's rendered mask,
// the full-resolution patch of the mask under a magnified view, the pacing of rendered-mask requests, the bounds on regions read from a stored graph, and the
// notices of a subtract or intersect that has nothing to work on.
import { displayAnts, runSteps, traceSteps, type Loop } from './contours';
import { FIELD, polished, selectionField, axisOf, type FieldPicture } from './field';
import { PacedLatest } from '../backend/pacing';

export const MAX_REGIONS = 1000;
export const MAX_REGION_POINTS = 20000;
export const REGIONS_REFUSED = (n: number) => `${n} of this selection's regions are too large to draw and were left out; the rest stay as they are`;

/** A node as the outline reads it. */
export interface OutlineNode {
  id: string;
  type: string;
  params?: Record<string, number>;
  textParams?: Record<string, string>;
  regions?: unknown[];
  strokes?: unknown[];
}

/** A rectangle of the frame: left, top, width, height in 0..1. */
export type FrameRect = [number, number, number, number];

/** The loops of a full-resolution mask patch, in frame fractions, drawn inside its rectangle. */
export interface OutlinePatch {
  rect: FrameRect;
  ants: Loop[];
}

export interface Outline {
  ants: Loop[];
  shown: Loop[];
  softEdges: Loop[];
  exact: boolean;
}

/** The regions drawn: at most 1,000, each with at most 20,000 points; how many were refused. */
export function boundedRegions(regions: unknown): { regions: unknown[]; refused: number } {
  if (!Array.isArray(regions)) return { regions: [], refused: 0 };
  const kept: unknown[] = [];
  let refused = Math.max(0, regions.length - MAX_REGIONS);
  for (const r of regions.slice(0, MAX_REGIONS)) {
    const pts = r && typeof r === 'object' ? (r as { points?: unknown }).points : undefined;
    if (Array.isArray(pts) && pts.length > MAX_REGION_POINTS) refused += 1;
    else kept.push(r);
  }
  return { regions: kept, refused };
}

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const liveRegion = (r: unknown) => !!r && typeof r === 'object' && (r as { off?: unknown }).off !== true;

/** Whether only the engine knows the node's shape (the page's field cannot stand in for it): an
 * object mask, a smart selection's model mask, or a live depth range region. */
export function engineOnlyShape(node: OutlineNode): boolean {
  // A smart selection's mask is the model's: only the engine knows its shape.
  if ((node.textParams?.model ?? '') !== '') return true;
  if (node.type === 'tervix.matte_mask') return true;
  return (node.regions ?? []).some((r) => liveRegion(r) && (r as { kind?: unknown; channel?: unknown }).kind === 'range' && (r as { channel?: unknown }).channel === 'depth');
}

/** Whether the outline needs the engine's mask: strokes, a matte, an object mask, a live depth
 * range region, a ramp, or a feather above 0.01 with guided feather on. */
export function needsEngineMask(node: OutlineNode): boolean {
  if ((node.strokes ?? []).length > 0) return true;
  if ((node.textParams?.matte_id ?? '') !== '') return true;
  if (engineOnlyShape(node)) return true;
  if (Math.abs(n(node.params?.ramp)) > 0) return true;
  return n(node.params?.feather) > 0.01 && n(node.params?.feather_guided) > 0;
}

/** The approximate outline of a node from its regions: the selection field with grow, smooth and
 * invert traced at 0.5 and capped for drawing; with a feather, the feathered field traced at 0.12
 * and 0.88 for the soft-edge lines. Null when the node has no live region. */
export function selectionAnts(node: OutlineNode, picture: FieldPicture | null, frameAspect = 1): Outline | null {
  return runSteps(selectionAntsSteps(node, picture, frameAspect));
}

/** The approximate outline as steps that yield now and then, so the page can draw it in short
 * slices. */
export function* selectionAntsSteps(node: OutlineNode, picture: FieldPicture | null, frameAspect = 1): Generator<void, Outline | null> {
  const { regions } = boundedRegions(node.regions);
  if (!regions.some(liveRegion)) return null;
  const p = node.params ?? {};
  const hard = selectionField(regions, picture, { grow: p.grow, smooth: p.smooth, invert: p.invert }, frameAspect, { w: frameAspect, h: 1 });
  yield;
  const ants = yield* traceSteps(hard, FIELD, FIELD, 0.5);
  let softEdges: Loop[] = [];
  if (n(p.feather) > 0.01) {
    const soft = polished(hard, { feather: p.feather }, axisOf({ w: frameAspect, h: 1 }));
    yield;
    softEdges = [...(yield* traceSteps(soft, FIELD, FIELD, 0.12)), ...(yield* traceSteps(soft, FIELD, FIELD, 0.88))];
  }
  return { ants, shown: displayAnts(ants), softEdges: displayAnts(softEdges), exact: false };
}

/** The engine's traced loops as the outline, or null to fall back on the approximate one: a mask
 * that traced to no loops (all empty) counts only when the page's field cannot stand in for it. */
export function exactLoops(node: OutlineNode, traced: Loop[] | null): Loop[] | null {
  if (traced === null) return null;
  return traced.length > 0 || engineOnlyShape(node) ? traced : null;
}

/** The sRGB decoding curve of a byte, as a 256-entry table. */
export const SRGB_TO_LINEAR: Float32Array = (() => {
  const t = new Float32Array(256);
  for (let i = 0; i < 256; i += 1) {
    const v = i / 255;
    t[i] = v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }
  return t;
})();

/** A mask picture's plane: each pixel's red byte through the sRGB decoding curve. */
export function maskPlane(rgba: ArrayLike<number>, w: number, h: number): Float32Array {
  const out = new Float32Array(w * h);
  for (let i = 0; i < out.length; i += 1) out[i] = SRGB_TO_LINEAR[rgba[i * 4] & 255];
  return out;
}

/** The edge-repeat pad round a mask patch: the patch's border is not an edge of the mask, so the
 * mask runs on past it and no outline closes along it inside the patch. */
export const PATCH_PAD = 3;
/** How long a patch's inputs (the node, the render, the rectangle) stay still before it is asked. */
export const PATCH_SETTLE_MS = 200;

/** A plane grown by `pad` samples on every side, each new sample repeating the nearest edge sample. */
export function padEdges(plane: ArrayLike<number>, w: number, h: number, pad = PATCH_PAD): { plane: Float32Array; w: number; h: number } {
  const pw = w + 2 * pad;
  const ph = h + 2 * pad;
  const out = new Float32Array(pw * ph);
  if (w <= 0 || h <= 0) return { plane: out, w: pw, h: ph };
  for (let y = 0; y < ph; y += 1) {
    const from = Math.min(h - 1, Math.max(0, y - pad)) * w;
    const row = y * pw;
    for (let x = 0; x < pw; x += 1) out[row + x] = plane[from + Math.min(w - 1, Math.max(0, x - pad))];
  }
  return { plane: out, w: pw, h: ph };
}

/** Loops traced on a patch of w x h pixels padded by `pad` (so in fractions of the padded plane),
 * in frame fractions: each point first in fractions of the patch itself, then mapped into the
 * patch's rectangle (x = left + x * width, y = top + y * height). */
export function patchLoopsInFrame(loops: readonly Loop[], w: number, h: number, rect: FrameRect, pad = PATCH_PAD): Loop[] {
  const [left, top, width, height] = rect;
  const pw = w + 2 * pad;
  const ph = h + 2 * pad;
  return loops.map((l) => l.map(([x, y]): [number, number] => [left + ((x * pw - pad) / w) * width, top + ((y * ph - pad) / h) * height]));
}

/** A rectangle of the frame when the value is four finite numbers with a width and height that lie
 * inside the frame; else null. */
export function frameRectOf(value: unknown): FrameRect | null {
  if (!Array.isArray(value) || value.length !== 4 || !value.every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  const [x, y, w, h] = value as number[];
  return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1 + 1e-9 && y + h <= 1 + 1e-9 ? [x, y, w, h] : null;
}

/** The rectangle a patch answer names, else the rectangle asked for. */
export const patchRectOf = (answered: unknown, asked: FrameRect): FrameRect => frameRectOf(answered) ?? asked;

/** Requests asked once their key has stayed the newest for `settle` ms: each new need restarts the
 * wait, and an answer is delivered only while its key is still the newest. */
export class SettledLatest<T> {
  private newestKey: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly deliver: (key: string, value: T) => void,
    private readonly settle = PATCH_SETTLE_MS,
  ) {}

  need(key: string, request: () => Promise<T>): void {
    if (key === this.newestKey && this.timer !== null) return;
    this.newestKey = key;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      request().then(
        (value) => {
          if (key === this.newestKey) this.deliver(key, value);
        },
        () => undefined,
      );
    }, this.settle);
  }

  /** Nothing is wanted now: the waiting need and any answer on its way are dropped. */
  reset(): void {
    this.newestKey = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

/** Notices of an operation that works on nothing, or that lands in a layer's mask. */
export function subtractIntersectNotice(op: string, onNothing: boolean, layerMaskKind: string | null, finishMaskOffered: boolean, alt = 'Alt'): string | null {
  if (onNothing && (op === 'subtract' || op === 'intersect')) {
    let t = `${op === 'subtract' ? 'Subtract has nothing to take the shape out of' : 'Intersect has nothing to keep'}: nothing is selected.`;
    if (finishMaskOffered) t += ` To take it out of this layer's mask, draw it with New, then ${alt}-click Mask from selection.`;
    return t;
  }
  if (layerMaskKind === null) return null;
  if (op === 'subtract') return `Taken out of the layer's ${layerMaskKind} mask`;
  if (op === 'intersect') return `The layer's ${layerMaskKind} mask, kept only inside the shape`;
  return `Added to the layer's ${layerMaskKind} mask`;
}

/** The kind word of a mask type in notices. */
export function maskKindWord(type: string): string {
  if (type === 'tervix.matte_mask') return 'Object';
  if (type === 'tervix.smart_mask') return 'Smart';
  return 'Selection';
}

/** The least time between two rendered-mask requests. */
export const MASK_REQUEST_GAP_MS = 160;

/** Rendered-mask requests, one at a time: a new need waits until 160 ms have passed since the
 * last request began; while one runs only the newest waiting need is kept; an answer for an older
 * key than the newest need is dropped. */
export class MaskPacer<T> {
  private newestKey: string | null = null;
  private readonly paced: PacedLatest<{ key: string; request: () => Promise<T> }>;

  constructor(deliver: (key: string, value: T) => void, clock: () => number = () => Date.now()) {
    this.paced = new PacedLatest(
      (job) =>
        job.request().then((value) => {
          if (job.key === this.newestKey) deliver(job.key, value);
        }),
      MASK_REQUEST_GAP_MS,
      clock,
    );
  }

  /** Asks for the mask of a key; `request` makes the request. */
  need(key: string, request: () => Promise<T>): void {
    this.newestKey = key;
    this.paced.push({ key, request });
  }

  /** Forget every waiting need and drop the running one's answer. */
  reset(): void {
    this.newestKey = null;
    this.paced.clear();
  }
}
