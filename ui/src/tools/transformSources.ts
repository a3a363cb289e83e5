// Which Finish layer the page can composite by itself while its quad is dragged, and the pictures
// it composites from: the frame without the layer, the layer's own picture and its mask, rendered
// by the engine while nothing is dragged (after a short delay, at once for another layer) and
// again when a drag starts on an edit they no longer match. While they load the drag warps the
// frame on screen instead; when they cannot be had, or the layer is not one the page can draw,
// the drag is left to the engine's previews.
import { findNodeDeep, isGroupNode, type GraphNode } from '../graph/model';
import { placePadding } from '../graph/finishCompile';
import { gesturePreviewEdgeOf, previewEdgeOf } from '../backend/wrappers/previewArgs';
import type { AppState } from '../store';
import { FINISH_IN, finishGroup, innerOf, maskOf, pictureEnd, readStack, storedBox, type Box } from '../store/finish/stack';
import { cornersOfLayer } from '../sectionface/finish/quad';
import { blendOperation } from './transformPreview';

/** The gesture owner of a quad drag whose layer the page composites; the render pump sits out
 * such a gesture. */
export const QUAD_PREVIEW_OWNER = 'quad-preview';
/** How long the edit has to be still before the pictures are fetched for the same layer. */
export const PREFETCH_DELAY_MS = 400;
/** How long the page's picture stays up after a drag when no new frame arrives. */
export const AFTER_DRAG_MS = 2000;

/** The layer the page composites: its blend, the node whose picture it places, its mask, how it
 * blends, where it rests (frame fractions) and the padding around its picture (percent). */
export interface TransformTarget {
  blendId: string;
  feed: string;
  mask: string | null;
  mode: string;
  opacity: number;
  box: Box;
  corners: Array<[number, number]>;
  pad: number;
}

export type TransformEligibility = { target: TransformTarget } | { reason: string };

/** Whether the active layer is one the page composites while its quad is dragged: a placed layer,
 * the top of the Finish stack, switched on, in a blend mode the canvas draws, not clipped. */
export function transformTarget(s: AppState): TransformEligibility {
  if (s.artActive === null || s.artActive === undefined) return { reason: 'no layer is active' };
  const blend = findNodeDeep(s.nodes, s.artActive);
  const corners = blend ? cornersOfLayer(blend) : null;
  if (!blend || !corners) return { reason: 'the layer is not placed' };
  const art = finishGroup(s.nodes);
  const inner = art ? innerOf(art) : null;
  const top = inner ? readStack(inner, FINISH_IN).at(-1) : undefined;
  if (!inner || !top || top.blend.id !== blend.id) return { reason: 'the layer is not the top of the stack' };
  if (blend.enabled === false || top.content.enabled === false) return { reason: 'the layer is switched off' };
  if (isGroupNode(top.content)) return { reason: 'the layer is a group' };
  const mode = typeof blend.textParams?.mode === 'string' ? blend.textParams.mode : 'normal';
  if (blendOperation(mode) === null) return { reason: `the page cannot draw the ${mode} blend` };
  if ((blend.params?.clip ?? 0) !== 0) return { reason: 'the layer is clipped' };
  const box = storedBox(blend) ?? boxAround(corners);
  const opacity = blend.params?.opacity;
  return {
    target: {
      blendId: blend.id,
      feed: pictureEnd(top),
      mask: maskOf({ nodes: s.nodes, wires: s.wires }, blend.id),
      mode,
      opacity: typeof opacity === 'number' && Number.isFinite(opacity) ? Math.max(0, Math.min(100, opacity)) : 100,
      box,
      corners,
      pad: placePadding(inner, blend.id),
    },
  };
}

const boxAround = (c: Array<[number, number]>): Box => {
  const xs = c.map((p) => p[0]);
  const ys = c.map((p) => p[1]);
  return { x: Math.min(...xs), y: Math.min(...ys), w: Math.max(...xs) - Math.min(...xs), h: Math.max(...ys) - Math.min(...ys) };
};

const PLACEMENT = /^warp_/;

/** What the pictures depend on: the photograph, its take, the preview edges, the layer, and the
 * edit but for the layer's placement (moving the layer changes none of the three). */
export function sourcesKey(s: AppState, blendId: string): string {
  const edit = JSON.stringify({ nodes: s.nodes, wires: s.wires }, function (this: unknown, key, value: unknown) {
    if (key === 'params' && (this as GraphNode | null)?.id === blendId && value && typeof value === 'object') {
      return Object.fromEntries(Object.entries(value as Record<string, unknown>).filter(([k]) => !PLACEMENT.test(k)));
    }
    return value;
  });
  const take = s.activeTakes?.[s.activeImage] ?? '';
  return `${s.activeImage}|${take}|${previewEdgeOf(s)}|${gesturePreviewEdgeOf(s)}|${blendId}|${edit}`;
}

/** How a quad drag is drawn: from the fetched pictures, by warping the frame on screen while they
 * load, or by the engine's previews. */
export type PreviewRoad = 'sources' | 'substitute' | 'engine';

interface Held<P> {
  key: string;
  blendId: string;
  sources: P | null;
  failed: boolean;
}

export interface SourcesDeps<P> {
  /** Renders and prepares the pictures; null when any of them failed. */
  fetch: (s: AppState, target: TransformTarget) => Promise<P | null>;
  timers?: { set: (fn: () => void, ms: number) => unknown; clear: (handle: unknown) => void };
  /** Told when pictures land or fail. */
  changed?: () => void;
}

const realTimers = { set: (fn: () => void, ms: number) => setTimeout(fn, ms), clear: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>) };

/** The pictures of the layer being dragged: held for one key, fetched when the key changes (the
 * newest fetch wins; an answer for an older key is dropped). */
export class TransformSources<P> {
  private held: Held<P> | null = null;
  private wanted: { key: string; blendId: string } | null = null;
  private timer: unknown = null;
  private readonly timers;
  private memo: { nodes: unknown; wires: unknown; image: string; edges: string; blendId: string; key: string } | null = null;

  constructor(private readonly deps: SourcesDeps<P>) {
    this.timers = deps.timers ?? realTimers;
  }

  /** The key of the state for the layer, recomputed only when the edit or the edges changed. */
  keyOf(s: AppState, blendId: string): string {
    const edges = `${previewEdgeOf(s)}|${gesturePreviewEdgeOf(s)}|${s.activeTakes?.[s.activeImage] ?? ''}`;
    const m = this.memo;
    if (m && m.nodes === s.nodes && m.wires === s.wires && m.image === s.activeImage && m.edges === edges && m.blendId === blendId) return m.key;
    const key = sourcesKey(s, blendId);
    this.memo = { nodes: s.nodes, wires: s.wires, image: s.activeImage, edges, blendId, key };
    return key;
  }

  /** Nothing is dragged: fetch for a changed key after the delay, or at once when the pictures
   * held are another layer's. */
  idle(s: AppState): void {
    const e = transformTarget(s);
    if (!('target' in e)) {
      this.cancelTimer();
      return;
    }
    const key = this.keyOf(s, e.target.blendId);
    if (this.wanted?.key === key || (this.wanted === null && this.held?.key === key)) return;
    this.cancelTimer();
    const delay = this.held !== null && this.held.blendId !== e.target.blendId ? 0 : PREFETCH_DELAY_MS;
    this.wanted = { key, blendId: e.target.blendId };
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.start(s, e.target, key);
    }, delay);
  }

  /** A drag starts: fetch at once when the pictures held (or coming) are for another key. Answers
   * the road the drag takes. */
  dragStart(s: AppState): PreviewRoad {
    const e = transformTarget(s);
    if (!('target' in e)) return 'engine';
    const key = this.keyOf(s, e.target.blendId);
    const coming = this.wanted?.key === key;
    if (this.held?.key !== key && !(coming && this.timer === null)) {
      this.cancelTimer();
      this.wanted = { key, blendId: e.target.blendId };
      this.start(s, e.target, key);
    }
    return this.road(s);
  }

  /** The road of a drag in this state. */
  road(s: AppState): PreviewRoad {
    const e = transformTarget(s);
    if (!('target' in e)) return 'engine';
    const key = this.keyOf(s, e.target.blendId);
    if (this.held?.key === key) return this.held.failed ? 'engine' : 'sources';
    return 'substitute';
  }

  /** The pictures for the state's key, when held. */
  sourcesFor(s: AppState): P | null {
    const e = transformTarget(s);
    if (!('target' in e)) return null;
    return this.held?.key === this.keyOf(s, e.target.blendId) ? this.held.sources : null;
  }

  dispose(): void {
    this.cancelTimer();
    this.wanted = null;
  }

  /** Drops a fetch that waits for its delay (one under way is left to land). */
  private cancelTimer(): void {
    if (this.timer === null) return;
    this.timers.clear(this.timer);
    this.timer = null;
    this.wanted = null;
  }

  private start(s: AppState, target: TransformTarget, key: string): void {
    void this.deps
      .fetch(s, target)
      .catch(() => null)
      .then((sources) => {
        if (this.wanted?.key !== key) return;
        this.wanted = null;
        this.held = { key, blendId: target.blendId, sources, failed: sources === null };
        this.deps.changed?.();
      });
  }
}

// The pictures of the viewer's transform preview, for the quad overlay's drag to ask which road it
// takes (one viewer, one preview).
let attached: TransformSources<unknown> | null = null;

export function attachTransformSources(sources: TransformSources<unknown>): () => void {
  attached = sources;
  return () => {
    if (attached === sources) attached = null;
  };
}

/** The road a quad drag starting in this state would take, without starting a fetch: "sources"
 * once the pictures for the edit as it stands have come. */
export function transformRoadNow(s: AppState): PreviewRoad {
  return attached ? attached.road(s) : 'engine';
}

/** The owner a quad drag starting in this state takes: the preview's own when the page composites
 * the layer (the render pump then sits the drag out), none when it is left to the engine. */
export function quadGestureOwner(s: AppState): string | undefined {
  const road = attached ? attached.dragStart(s) : 'engine';
  return road === 'engine' ? undefined : QUAD_PREVIEW_OWNER;
}
