// The Finish stack's part of the compile step: layer groups whose members read the composite
// below them, and the Finish adjustment graph (adjustment and clip flags on the blends, the
// scene/display wrap of adjustments, effect shapes and clip sources). The back end composites
// what it is given; these rewrites make the flat graph say what the layer stack means.
import { newNode } from './edit';
import { findNode, isGroupNode, MAIN_SEAT, seatOf, type GraphDoc, type GraphNode, type GraphWire } from './model';

export interface FlatDoc {
  nodes: GraphNode[];
  wires: GraphWire[];
}

export const BLEND_TYPE = 'tervix.blend';
const MERGE_TYPE = 'tervix.merge';
const PAINT_TYPE = 'tervix.paint';
const LAYER_WARP_TYPE = 'tervix.layer_warp';

/** Finish layer kinds that adjust the picture below instead of drawing over it. */
export const ADJUSTMENT_KINDS: ReadonlySet<string> = new Set(['exposure', 'curves', 'levels', 'white_balance', 'color', 'color_balance', 'black_white', 'invert']);
/** Layer effects, computed on the layer's own shape. */
export const EFFECT_KINDS: ReadonlySet<string> = new Set(['shadow', 'glow', 'color_overlay', 'gradient_overlay', 'bevel', 'blur']);
/** The inner node of a layer group that its members are drawn on. */
const CANVAS_SUFFIX = '_c';
/** Finish stack nodes (layers, blends, masks, taps) carry ids starting with this. */
const FINISH_PREFIX = 'art_';
/** Nested groups are looked into this many levels deep (as deep as flattening goes). */
const MAX_GROUP_LEVELS = 8;
/** A picture warp's room when it has none of its own. */
const DEFAULT_WARP_ROOM = 25;

const isBlendLike = (n: GraphNode | undefined) => !!n && (n.type === BLEND_TYPE || n.type === MERGE_TYPE);
const isOn = (v: number | undefined) => v !== undefined && v !== 0;

/** The wire into a node's seat, if any. */
export function wireInto(wires: readonly GraphWire[], nodeId: string, seat: string): GraphWire | undefined {
  return wires.find((w) => w.to === nodeId && seatOf(w) === seat);
}

// ---- Step 1: members of a layer group read the composite below them ----

/** One group's inside with every member's content that reads the canvas reading the previous
 * member's merge instead. */
function membersReadBelow(group: GraphNode): GraphNode {
  const nodes = group.groupNodes ?? [];
  const wires = group.groupWires ?? [];
  const canvas = nodes.find((n) => n.id.endsWith(CANVAS_SUFFIX));
  if (!canvas) return group;
  const level: GraphDoc = { nodes, wires };
  const merges: string[] = [];
  const seen = new Set<string>([canvas.id]);
  for (let below = canvas.id; ; ) {
    const next = wires.find((w) => w.from === below && seatOf(w) === MAIN_SEAT && isBlendLike(findNode(level, w.to)) && !seen.has(w.to));
    if (!next) break;
    merges.push(next.to);
    seen.add(next.to);
    below = next.to;
  }
  const readsBelow = new Map<string, string>();
  merges.forEach((merge, i) => {
    if (i === 0) return;
    let current = wireInto(wires, merge, 'in2')?.from;
    const visited = new Set<string>();
    while (current !== undefined && !seen.has(current) && !visited.has(current)) {
      visited.add(current);
      readsBelow.set(current, merges[i - 1]);
      current = wireInto(wires, current, MAIN_SEAT)?.from;
    }
  });
  if (readsBelow.size === 0) return group;
  let changed = false;
  const rewired = wires.map((w) => {
    const below = w.from === canvas.id ? readsBelow.get(w.to) : undefined;
    if (below === undefined) return w;
    changed = true;
    const { fromPort: _port, ...rest } = w;
    return { ...rest, from: below };
  });
  return changed ? { ...group, groupWires: rewired } : group;
}

/** The level with every layer group (at any depth) rewired so its members see the layers
 * beneath them. */
export function finishGroupsReadBelow(nodes: readonly GraphNode[], depth = 0): GraphNode[] {
  if (depth >= MAX_GROUP_LEVELS) return nodes as GraphNode[];
  let changed = false;
  const out = nodes.map((n) => {
    if (!isGroupNode(n) || !Array.isArray(n.groupNodes)) return n;
    const inner = finishGroupsReadBelow(n.groupNodes, depth + 1);
    const withInner = inner === n.groupNodes ? n : { ...n, groupNodes: inner };
    const next = membersReadBelow(withInner);
    if (next !== n) changed = true;
    return next;
  });
  return changed ? out : (nodes as GraphNode[]);
}

/** Member blend id -> the name of the layer group holding it (the name of the blend that
 * composites the group, else the group's own name), for every layer group at any depth. */
export function layerGroupNames(nodes: readonly GraphNode[], wires: readonly GraphWire[], depth = 0, into = new Map<string, string>()): Map<string, string> {
  if (depth >= MAX_GROUP_LEVELS) return into;
  for (const n of nodes) {
    if (!isGroupNode(n) || !Array.isArray(n.groupNodes)) continue;
    if (n.groupNodes.some((m) => m.id.endsWith(CANVAS_SUFFIX))) {
      const carrier = wires.find((w) => w.from === n.id && seatOf(w) === 'in2');
      const carrierNode = carrier ? nodes.find((m) => m.id === carrier.to) : undefined;
      const name = (isBlendLike(carrierNode) ? carrierNode?.name : undefined) ?? n.name ?? n.id;
      for (const member of n.groupNodes) if (isBlendLike(member)) into.set(member.id, name);
    }
    layerGroupNames(n.groupNodes, n.groupWires ?? [], depth + 1, into);
  }
  return into;
}

// ---- Step 3: the Finish adjustment graph ----

/** Ids made for the compile: the base, else the base with "_1", "_2", ... */
function claimId(base: string, taken: Set<string>): string {
  let id = base;
  for (let n = 1; taken.has(id); n += 1) id = `${base}_${n}`;
  taken.add(id);
  return id;
}

/** A copy of a wire aimed at another node (and seat). */
function reaimed(w: GraphWire, to: string, toPort = seatOf(w)): GraphWire {
  return { ...w, to, toPort };
}

function wireFrom(source: GraphWire, to: string, toPort: string, kind = 'image'): GraphWire {
  const w: GraphWire = { from: source.from, to, toPort, kind };
  if (source.fromPort !== undefined) w.fromPort = source.fromPort;
  return w;
}

class FinishGraph {
  readonly nodes: GraphNode[];
  wires: GraphWire[];
  private readonly byId: Map<string, GraphNode>;
  private readonly taken: Set<string>;

  constructor(doc: GraphDoc) {
    this.nodes = [...doc.nodes];
    this.wires = [...doc.wires];
    this.byId = new Map(this.nodes.map((n) => [n.id, n]));
    this.taken = new Set(this.byId.keys());
  }

  node(id: string | undefined): GraphNode | undefined {
    return id === undefined ? undefined : this.byId.get(id);
  }

  /** Replaces a node's record (keeping its place in the list). */
  update(id: string, change: (n: GraphNode) => GraphNode): void {
    const at = this.nodes.findIndex((n) => n.id === id);
    if (at < 0) return;
    const next = change(this.nodes[at]);
    this.nodes[at] = next;
    this.byId.set(id, next);
  }

  setParams(id: string, values: Record<string, number>): void {
    this.update(id, (n) => ({ ...n, params: { ...n.params, ...values } }));
  }

  add(type: string, base: string, extra: Partial<GraphNode>): string {
    const id = claimId(base, this.taken);
    const node = newNode(type, id, extra);
    this.nodes.push(node);
    this.byId.set(id, node);
    return id;
  }

  /** A copy of a node under a new id, with changes. */
  copy(of: GraphNode, base: string, change: (n: GraphNode) => GraphNode): string {
    const id = claimId(base, this.taken);
    const node = change({ ...structuredClone(of), id });
    this.nodes.push(node);
    this.byId.set(id, node);
    return id;
  }

  into(id: string, seat: string): GraphWire | undefined {
    return wireInto(this.wires, id, seat);
  }

  isBlend(id: string | undefined): boolean {
    return this.node(id)?.type === BLEND_TYPE;
  }

  /** The first blend reached downstream of a node along picture wires (breadth first). */
  blendBelow(startId: string): string | undefined {
    const seen = new Set<string>([startId]);
    const queue = [startId];
    while (queue.length > 0) {
      const current = queue.shift()!;
      for (const w of this.wires) {
        if (w.from !== current || w.kind === 'mask' || seen.has(w.to)) continue;
        if (this.isBlend(w.to)) return w.to;
        seen.add(w.to);
        queue.push(w.to);
      }
    }
    return undefined;
  }

  /** The nearest unclipped blend below a blend in its stack (following "in"). */
  unclippedBelow(blendId: string): string | undefined {
    const seen = new Set<string>([blendId]);
    let current = this.into(blendId, MAIN_SEAT)?.from;
    while (current !== undefined && this.isBlend(current) && !seen.has(current)) {
      if (!isOn(this.node(current)?.params?.clip)) return current;
      seen.add(current);
      current = this.into(current, MAIN_SEAT)?.from;
    }
    return undefined;
  }

  /** The layer effects feeding a blend's picture input, nearest the blend first. */
  effectsOf(blendId: string): string[] {
    const out: string[] = [];
    const seen = new Set<string>();
    let current = this.into(blendId, 'in2')?.from;
    while (current !== undefined && !seen.has(current)) {
      seen.add(current);
      const kind = this.node(current)?.artKind;
      if (kind === undefined || !EFFECT_KINDS.has(kind)) break;
      out.push(current);
      current = this.into(current, MAIN_SEAT)?.from;
    }
    return out;
  }
}

/** The placement padding of a blend: for a blend placed with fit "place" whose picture comes
 * through its layer effects from a picture-space Warp that is on, that warp's room (25 when
 * unset) when above 0; else 0. */
export function placePadding(doc: GraphDoc, blendId: string): number {
  const blend = findNode(doc, blendId);
  if (!blend || blend.textParams?.fit !== 'place') return 0;
  const seen = new Set<string>();
  let current = wireInto(doc.wires, blendId, 'in2')?.from;
  while (current !== undefined && !seen.has(current)) {
    seen.add(current);
    const n = findNode(doc, current);
    if (!n) return 0;
    if (n.type === LAYER_WARP_TYPE) {
      if (n.textParams?.space !== 'picture' || n.enabled === false) return 0;
      const room = n.params?.room ?? DEFAULT_WARP_ROOM;
      return room > 0 ? room : 0;
    }
    if (n.artKind === undefined || !EFFECT_KINDS.has(n.artKind)) return 0;
    current = wireInto(doc.wires, current, MAIN_SEAT)?.from;
  }
  return 0;
}

/** Adjustment layers flag the blend they reach and, but for Invert, work between a To Scene and
 * a To Display node (Finish layers see display-referred pixels). */
function wrapAdjustments(g: FinishGraph): void {
  for (const content of [...g.nodes]) {
    if (content.artKind === undefined || !ADJUSTMENT_KINDS.has(content.artKind)) continue;
    const blend = g.blendBelow(content.id);
    if (blend !== undefined) g.setParams(blend, { adjustment: 1 });
    if (content.artKind === 'invert') continue;
    const at = { x: content.x ?? 0, y: content.y ?? 0, cat: 'color' };
    const scene = g.add('tervix.to_scene', `__finish_scene_${content.id}`, at);
    const display = g.add('tervix.to_display', `__finish_display_${content.id}`, at);
    const rewired: GraphWire[] = [];
    for (const w of g.wires) {
      if (w.to === content.id && seatOf(w) === MAIN_SEAT) rewired.push(reaimed(w, scene, MAIN_SEAT));
      else if (w.from === content.id && (w.fromPort === undefined || w.fromPort === 'out')) rewired.push({ ...w, from: display });
      else rewired.push(w);
    }
    rewired.push({ from: scene, to: content.id, toPort: MAIN_SEAT, kind: 'image' }, { from: content.id, to: display, toPort: MAIN_SEAT, kind: 'image' });
    g.wires = rewired;
  }
}

/** A clipped Finish blend without a clip wire takes the picture of the nearest unclipped blend
 * below it. */
function wireMissingClips(g: FinishGraph): void {
  for (const blend of g.nodes) {
    if (blend.type !== BLEND_TYPE || !blend.id.startsWith(FINISH_PREFIX) || !isOn(blend.params?.clip) || g.into(blend.id, 'clip')) continue;
    const base = g.unclippedBelow(blend.id);
    const picture = base === undefined ? undefined : g.into(base, 'in2');
    if (picture) g.wires.push(wireFrom(picture, blend.id, 'clip', 'mask'));
  }
}

/** Ids and names of a copy of a blend drawing onto its own transparent canvas. */
interface CanvasCopy {
  canvas: string;
  canvasName: string;
  copy: string;
  copyName: string;
}

/** A copy of blend `of` (mode "normal", with `of`'s placement padding and `params`) compositing
 * `picture` onto a new transparent Paint canvas, placed at `at`: the picture's own placed shape.
 * Answers the copy's id. */
function drawnOnCanvas(g: FinishGraph, of: GraphNode, at: GraphNode, picture: GraphWire | undefined, ids: CanvasCopy, params: Record<string, number>): string {
  const canvas = g.add(PAINT_TYPE, ids.canvas, { x: at.x ?? 0, y: at.y ?? 0, name: ids.canvasName });
  const pad = placePadding(g, of.id);
  const copy = g.copy(of, ids.copy, (n) => ({
    ...n,
    name: ids.copyName,
    params: { ...n.params, ...params, ...(pad > 0 ? { place_pad: pad } : {}) },
    textParams: { ...n.textParams, mode: 'normal' },
  }));
  g.wires.push({ from: canvas, to: copy, toPort: MAIN_SEAT, kind: 'image' });
  if (picture) g.wires.push(wireFrom(picture, copy, 'in2', picture.kind ?? 'image'));
  return copy;
}

/** A blend whose content carries layer effects composites the layer onto a transparent canvas
 * first (the effect shape), so the effects see the layer's own shape. */
function shapeEffects(g: FinishGraph): void {
  for (const blend of [...g.nodes]) {
    if (blend.type !== BLEND_TYPE) continue;
    const effects = g.effectsOf(blend.id);
    if (effects.length === 0) continue;
    const first = effects[effects.length - 1];
    const picture = g.into(first, MAIN_SEAT);
    const adjustment = isOn(blend.params?.adjustment);
    const shape = drawnOnCanvas(g, blend, blend, picture, { canvas: `__fx_canvas_${blend.id}`, canvasName: 'Effect canvas', copy: `__fx_shape_${blend.id}`, copyName: 'Effect shape' }, {
      opacity: 100,
      adjustment: 0,
    });
    const layerPicture = g.into(blend.id, 'in2');
    const rewired: GraphWire[] = [];
    for (const w of g.wires) {
      if (w.to === first && seatOf(w) === MAIN_SEAT) {
        rewired.push({ from: shape, to: first, toPort: MAIN_SEAT, kind: w.kind ?? 'image' });
      } else if (w.from === blend.id && g.node(w.to)?.type === 'tervix.export_layer' && layerPicture) {
        rewired.push({ ...wireFrom(layerPicture, w.to, seatOf(w), w.kind ?? 'image') });
      } else {
        rewired.push(w);
      }
    }
    if (!adjustment) for (const w of g.wires) if (w.to === blend.id && seatOf(w) === 'mask') rewired.push(reaimed(w, shape));
    g.wires = rewired;
    g.setParams(blend.id, { content_placed: 1, mask_baked: adjustment ? 0 : 1 });
  }
}

/** Replaces the wire into a node's seat (or adds one). */
function setInput(g: FinishGraph, to: string, seat: string, from: string): void {
  const wire: GraphWire = { from, to, toPort: seat, kind: 'image' };
  const at = g.wires.findIndex((w) => w.to === to && seatOf(w) === seat);
  if (at < 0) g.wires.push(wire);
  else g.wires = g.wires.map((w, i) => (i === at ? wire : w));
}

/** Clipped Finish blends read their clip from a picture made for it: a clipped adjustment
 * measures its change against the composite of the blend below (a copy of it, unclipped); any
 * other clipped layer is clipped by its base layer's placed and masked shape (a copy of the base
 * blend drawing on a transparent canvas). */
function resolveClips(g: FinishGraph): void {
  for (const blend of [...g.nodes]) {
    if (blend.type !== BLEND_TYPE || !blend.id.startsWith(FINISH_PREFIX) || !isOn(g.node(blend.id)?.params?.clip)) continue;
    if (isOn(g.node(blend.id)?.params?.adjustment)) {
      const belowId = g.into(blend.id, MAIN_SEAT)?.from;
      const below = g.node(belowId);
      if (!below || below.type !== BLEND_TYPE) continue;
      const result = g.copy(below, `__clip_result_${blend.id}`, (n) => ({ ...n, params: { ...n.params, clip: 0, adjustment_delta: 0 } }));
      for (const w of [...g.wires]) if (w.to === below.id && seatOf(w) !== 'clip') g.wires.push(reaimed(w, result));
      setInput(g, blend.id, 'clip', result);
      g.setParams(blend.id, { adjustment_delta: 1 });
      continue;
    }
    const baseId = g.unclippedBelow(blend.id);
    const base = g.node(baseId);
    if (!base) continue;
    const source = drawnOnCanvas(g, base, blend, g.into(base.id, 'in2'), { canvas: `__clip_canvas_${blend.id}`, canvasName: 'Clip canvas', copy: `__clip_source_${blend.id}`, copyName: 'Clip source' }, {});
    for (const w of [...g.wires]) if (w.to === base.id && (seatOf(w) === 'mask' || seatOf(w) === 'clip')) g.wires.push(reaimed(w, source));
    setInput(g, blend.id, 'clip', source);
  }
}

/** The Finish adjustment graph of a flat graph: adjustment layers flagged and wrapped, missing
 * clip wires added, effect shapes and clip sources made. */
export function finishAdjustmentGraph(doc: GraphDoc): FlatDoc {
  const g = new FinishGraph(doc);
  wrapAdjustments(g);
  wireMissingClips(g);
  shapeEffects(g);
  resolveClips(g);
  return { nodes: g.nodes, wires: g.wires };
}
