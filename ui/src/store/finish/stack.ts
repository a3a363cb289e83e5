// The Finish stack's structure: the group "art" with its layers (content, effects, blend) inside,
// read by walking from "art_in" and written back with the stack wiring; layer groups (a content
// that is itself a group of members); the layer kinds and effects with their new nodes; finding a
// layer's mask; placement boxes.
import { newNode, type Doc } from '../../graph/edit';
import { maskInitialParams } from '../../graph/params';
import { isGroupNode, seatOf, type GraphNode, type GraphWire } from '../../graph/model';

export const FINISH_ID = 'art';
export const FINISH_IN = 'art_in';
export const FINISH_OUT = 'art_out';
export const BLEND = 'tervix.blend';
export const MERGE = 'tervix.merge';
export const LAYER_WARP = 'tervix.layer_warp';
/** A mask lifted to the top level sits this far left of its place. */
export const LIFT = 1_000_000;
/** Positions below this mean lifted. */
export const LIFTED_BELOW = -500_000;
/** How far the mask of a layer is looked for. */
export const MASK_STEPS = 16;

const isBlendLike = (n: GraphNode | undefined) => !!n && (n.type === BLEND || n.type === MERGE);

// ---- Kinds and effects ----

export interface LayerKind {
  type: string;
  label: string;
  params?: Record<string, number>;
  text?: Record<string, string>;
  mode?: string;
  placed?: boolean;
  adjustment?: boolean;
}

export const LAYER_KINDS: Readonly<Record<string, LayerKind>> = {
  paint: { type: 'tervix.paint', label: 'Pixel' },
  fix: { type: 'tervix.inpaint', label: 'Fill', text: { fill_id: '', model: '', hole: 'layer' } },
  lift: { type: 'tervix.lift', label: 'Isolate' },
  dodgeburn: { type: 'tervix.paint', label: 'Dodge & Burn', mode: 'soft_light' },
  fill: { type: 'tervix.fill', label: 'Fill', text: { color: '#808080' } },
  gradient: {
    type: 'tervix.gradient',
    label: 'Gradient',
    params: { alpha_a: 100, alpha_b: 0, angle: 0, midpoint: 50 },
    text: { color_a: '#000000', color_b: '#ffffff', shape: 'linear', stops: '' },
  },
  image: { type: 'tervix.file', label: 'Image', text: { path: '', layer: '', space: 'display' }, placed: true },
  catalog_image: { type: 'tervix.catalog', label: 'Image', text: { image: '', mode: 'developed', space: 'display' }, placed: true },
  warp: {
    type: LAYER_WARP,
    label: 'Warp',
    params: { cols: 4, rows: 3, room: 25 },
    text: { space: 'frame', cols_u: '', rows_v: '', lattice: '', mesh: '[]', shapes: '[]', edges: 'clamp' },
  },
  exposure: { type: 'tervix.exposure', label: 'Exposure', adjustment: true },
  curves: { type: 'tervix.curves', label: 'Curves', adjustment: true },
  levels: { type: 'tervix.levels', label: 'Levels', params: { black: 0, white: 1, gamma: 1, black_soft: 0, white_soft: 0 }, adjustment: true },
  white_balance: { type: 'tervix.standard_color', label: 'White Balance', adjustment: true },
  color: { type: 'tervix.standard_color', label: 'Color', adjustment: true },
  color_balance: { type: 'tervix.color_balance', label: 'Color Balance', adjustment: true },
  black_white: { type: 'tervix.black_white', label: 'Black & White', params: { red: 30, green: 59, blue: 11, amount: 100 }, adjustment: true },
  invert: { type: 'tervix.invert', label: 'Invert', adjustment: true },
};

export interface EffectKind {
  type: string;
  label: string;
  params: Record<string, number>;
  text?: Record<string, string>;
}

export const EFFECTS: Readonly<Record<string, EffectKind>> = {
  shadow: { type: 'tervix.fx_shadow', label: 'Shadow', params: { size: 12, distance: 8, angle: 135, opacity: 75 }, text: { color: '#000000' } },
  glow: { type: 'tervix.fx_glow', label: 'Glow', params: { size: 12, opacity: 75 }, text: { color: '#ffe9b0' } },
  color_overlay: { type: 'tervix.fx_color_overlay', label: 'Color Overlay', params: { opacity: 100 }, text: { color: '#808080' } },
  gradient_overlay: {
    type: 'tervix.fx_gradient_overlay',
    label: 'Gradient Overlay',
    params: { opacity: 100, angle: 0, midpoint: 50 },
    text: { color_a: '#000000', color_b: '#ffffff', shape: 'linear' },
  },
  bevel: { type: 'tervix.fx_bevel', label: 'Bevel / Emboss', params: { size: 6, depth: 100, angle: 135, opacity: 75 }, text: { highlight: '#ffffff', shadow: '#000000' } },
  blur: { type: 'tervix.blur', label: 'Blur', params: { radius: 6, angle: 0 }, text: { kind: 'gaussian' } },
};

export const PICTURE_WARP_KIND = 'picture_warp';

/** The tools that edit a warp node (the store's `warpTarget`). */
export const WARP_TOOLS: ReadonlySet<string> = new Set(['gridwarp', 'shapewarp']);

// ---- The group and its inside ----

export const finishGroup = (nodes: readonly GraphNode[]): GraphNode | undefined => nodes.find((n) => n.id === FINISH_ID && isGroupNode(n));

export const innerOf = (group: GraphNode): Doc => ({ nodes: group.groupNodes ?? [], wires: group.groupWires ?? [] });

/** The group with a new inside; the same record when neither list changed. */
export function withInner(group: GraphNode, doc: Doc): GraphNode {
  if (doc.nodes === group.groupNodes && doc.wires === group.groupWires) return group;
  return { ...group, groupNodes: doc.nodes, groupWires: doc.wires };
}

export const nodeIn = (doc: Doc, id: string) => doc.nodes.find((n) => n.id === id);
export const wireInto = (wires: readonly GraphWire[], id: string, seat: string) => wires.find((w) => w.to === id && seatOf(w) === seat);

// ---- Layers ----

export interface Layer {
  blend: GraphNode;
  content: GraphNode;
  fx: GraphNode[];
}

/** The end of a layer's content-and-effects chain. */
export const pictureEnd = (l: Layer): string => (l.fx.length > 0 ? l.fx[l.fx.length - 1].id : l.content.id);

/** The layers of a stack, bottom first, walked from `inId`: each blend's "in" comes from the
 * previous blend (or `inId`), its "in2" from the end of its content-and-effects chain. */
export function readStack(doc: Doc, inId: string): Layer[] {
  const layers: Layer[] = [];
  const seen = new Set<string>([inId]);
  for (let below = inId; layers.length <= doc.nodes.length; ) {
    const up = doc.wires.find((w) => w.from === below && seatOf(w) === 'in' && isBlendLike(nodeIn(doc, w.to)) && !seen.has(w.to));
    if (!up) break;
    const blend = nodeIn(doc, up.to)!;
    seen.add(blend.id);
    const chain: GraphNode[] = [];
    let at = wireInto(doc.wires, blend.id, 'in2')?.from;
    while (at !== undefined && at !== below && !seen.has(at) && chain.length <= doc.nodes.length) {
      const n = nodeIn(doc, at);
      if (!n) break;
      chain.unshift(n);
      seen.add(at);
      const from = wireInto(doc.wires, at, 'in')?.from;
      if (from === undefined || from === below) break;
      at = from;
    }
    if (chain.length > 0) layers.push({ blend, content: chain[0], fx: chain.slice(1) });
    below = blend.id;
  }
  return layers;
}

const STACK_SEATS = new Set(['in', 'in2', 'clip']);

/** The inside with its stack wiring rebuilt from the layer list: `inId` -> each layer's content
 * "in" and blend "in", content -> effects -> blend "in2", a clipped layer's "clip" from the
 * picture of the nearest unclipped layer below, the last blend -> `outId`. Node order: `inId`,
 * each layer's content, effects and blend, `outId` (when present), then the other nodes that are
 * not in `drop`. Other wires are kept when their ends exist. */
export function writeStack(doc: Doc, layers: readonly Layer[], inId: string, outId: string | null, options: { clipping?: boolean; drop?: ReadonlySet<string> } = {}): Doc {
  const clipping = options.clipping ?? true;
  const stackIds = new Set<string>([inId, ...(outId ? [outId] : [])]);
  for (const l of layers) {
    stackIds.add(l.content.id);
    stackIds.add(l.blend.id);
    for (const f of l.fx) stackIds.add(f.id);
  }
  const oldStack = new Set<string>(stackIds);
  for (const l of readStack(doc, inId)) {
    oldStack.add(l.content.id);
    oldStack.add(l.blend.id);
    for (const f of l.fx) oldStack.add(f.id);
  }
  const wires: GraphWire[] = [];
  let below = inId;
  let base: Layer | null = null;
  for (const l of layers) {
    wires.push({ from: below, to: l.content.id, toPort: 'in', kind: 'image' });
    wires.push({ from: below, to: l.blend.id, toPort: 'in', kind: 'image' });
    let end = l.content.id;
    for (const f of l.fx) {
      wires.push({ from: end, to: f.id, toPort: 'in', kind: 'image' });
      end = f.id;
    }
    wires.push({ from: end, to: l.blend.id, toPort: 'in2', kind: 'image' });
    const clipped = clipping && (l.blend.params?.clip ?? 0) !== 0;
    if (clipped && base) wires.push({ from: pictureEnd(base), to: l.blend.id, toPort: 'clip', kind: 'mask' });
    if (!clipped) base = l;
    below = l.blend.id;
  }
  if (outId) wires.push({ from: below, to: outId, toPort: 'in', kind: 'image' });
  const drop = options.drop ?? new Set<string>();
  const head = [nodeIn(doc, inId), ...layers.flatMap((l) => [l.content, ...l.fx, l.blend]), outId ? nodeIn(doc, outId) : undefined].filter((n): n is GraphNode => !!n);
  const rest = doc.nodes.filter((n) => !stackIds.has(n.id) && !oldStack.has(n.id) && !drop.has(n.id));
  const nodes = [...head, ...rest];
  const ids = new Set(nodes.map((n) => n.id));
  // Wires into stack nodes on picture and clip seats belong to the stack wiring.
  const kept = doc.wires.filter((w) => ids.has(w.from) && ids.has(w.to) && !(oldStack.has(w.to) && STACK_SEATS.has(seatOf(w))));
  return { nodes, wires: [...wires, ...kept] };
}

// ---- Layer groups ----

export const isLayerGroup = (n: GraphNode | undefined): boolean => !!n && isGroupNode(n) && /^art_g\d+$/.test(n.id);
export const canvasId = (groupId: string) => `${groupId}_c`;

/** A layer group's members, bottom first (their carriers are the merges). */
export const membersOf = (group: GraphNode): Layer[] => readStack(innerOf(group), canvasId(group.id));

/** The layer group's inside with its members written back; its boundary takes the group output
 * from the top member's merge (or the canvas). */
export function writeMembers(group: GraphNode, members: readonly Layer[]): GraphNode {
  const doc = writeStack(innerOf(group), members, canvasId(group.id), null, { clipping: false });
  const top = members.length > 0 ? members[members.length - 1].blend.id : canvasId(group.id);
  const boundary = (group.groupBoundary ?? []).filter((b) => !(b.to === '' && (b.groupPort ?? 'out') === 'out'));
  boundary.push({ from: top, to: '', toPort: 'in', kind: 'image', groupPort: 'out' });
  return { ...withInner(group, doc), groupBoundary: boundary };
}

// ---- Lookups ----

export interface Found {
  layer: Layer;
  /** The layer group holding it, when it is a member. */
  group?: Layer;
  index: number;
}

/** A layer (or a member of a layer group) by its blend, merge or content id. */
export function findLayer(layers: readonly Layer[], id: string): Found | null {
  for (let i = 0; i < layers.length; i += 1) {
    const l = layers[i];
    if (l.blend.id === id || l.content.id === id) return { layer: l, index: i };
    if (isLayerGroup(l.content)) {
      const members = membersOf(l.content);
      const at = members.findIndex((m) => m.blend.id === id || m.content.id === id);
      if (at >= 0) return { layer: members[at], group: l, index: at };
    }
  }
  return null;
}

/** The largest number k of the "art_b<k>", "art_p<k>" and "art_g<k>" ids in use, at any depth. */
export function largestLayerNumber(nodes: readonly GraphNode[]): number {
  let k = 0;
  const stack: Array<readonly GraphNode[]> = [nodes];
  while (stack.length > 0) {
    for (const n of stack.pop()!) {
      const m = /^art_[bpg](\d+)(?:_m(\d+))?$/.exec(n.id);
      if (m) k = Math.max(k, Number(m[1]));
      if (Array.isArray(n.groupNodes)) stack.push(n.groupNodes);
    }
  }
  return k;
}

/** The id of the mask feeding a carrier's "mask" seat, followed through boundary records and
 * mask wires (at most 16 steps), searched at the top level, inside the Finish group and inside a
 * layer group. */
export function maskOf(top: Doc, carrierId: string): string | null {
  const art = finishGroup(top.nodes);
  if (!art) return null;
  const levels: Array<{ doc: Doc; group: GraphNode | null; parent: number }> = [{ doc: top, group: null, parent: -1 }, { doc: innerOf(art), group: art, parent: 0 }];
  for (const n of art.groupNodes ?? []) if (isLayerGroup(n)) levels.push({ doc: innerOf(n), group: n, parent: 1 });
  const levelOf = (id: string) => levels.findIndex((l, i) => i > 0 && l.doc.nodes.some((n) => n.id === id));
  let level = levelOf(carrierId);
  if (level < 0) return null;
  let at = carrierId;
  let source: string | undefined;
  const isMask = (n: GraphNode | undefined) => !!n && /^art_m_/.test(n.id) && !isGroupNode(n);
  for (let step = 0; step < MASK_STEPS && level >= 0; step += 1) {
    const { doc, group, parent } = levels[level];
    // An inner mask wire (the one from the source a boundary named, when several arrive).
    const into = doc.wires.filter((w) => w.to === at && seatOf(w) === 'mask');
    const inner = (source !== undefined ? into.find((w) => w.from === source) : undefined) ?? into[0];
    if (inner) {
      const n = nodeIn(doc, inner.from);
      if (!n) return null;
      if (isMask(n)) return n.id;
      at = n.id;
      continue;
    }
    // Else the group's boundary carries it in from the level above, under the group's own id.
    const records = (group?.groupBoundary ?? []).filter((r) => r.from === '' && r.to === at && seatOf(r) === 'mask');
    const b = (source !== undefined ? records.find((r) => r.source === source) : undefined) ?? records[0];
    if (!b || parent < 0) return null;
    if (typeof b.source === 'string') source = b.source;
    const outer = levels[parent].doc;
    if (source !== undefined && isMask(nodeIn(outer, source))) return source;
    level = parent;
    at = group!.id;
  }
  return null;
}

// ---- New nodes ----

export function newContent(kind: string, k: number): GraphNode {
  const spec = LAYER_KINDS[kind] ?? LAYER_KINDS.paint;
  const name = spec.type === 'tervix.paint' ? `${spec.label} ${k} Paint` : `${spec.label} ${k}`;
  const n = newNode(spec.type, `art_p${k}`, { name, x: 24 + 40 * k, y: 220, artKind: LAYER_KINDS[kind] ? kind : 'paint' });
  return {
    ...n,
    params: { ...n.params, ...spec.params },
    textParams: { ...n.textParams, ...spec.text },
    ...(spec.type === 'tervix.paint' ? { strokes: [] } : {}),
  };
}

export function newBlend(kind: string, k: number, name: string): GraphNode {
  const spec = LAYER_KINDS[kind] ?? LAYER_KINDS.paint;
  const n = newNode(BLEND, `art_b${k}`, { name, x: 24 + 40 * k, y: 340 });
  const text: Record<string, string> = { ...n.textParams, mode: spec.mode ?? 'normal' };
  if (spec.placed) text.fit = 'place';
  return { ...n, params: { ...n.params, opacity: 100 }, textParams: text };
}

export function newMask(kind: string | undefined, blendId: string, contentKind: string | undefined): GraphNode {
  const id = `art_m_${blendId}`;
  if (kind === 'smart') {
    const n = newNode('tervix.smart_mask', id, { name: 'Layer Mask', cat: 'masking' });
    return { ...n, textParams: { ...n.textParams, mode: 'click', prompts: '[]', model: '' } };
  }
  if (kind === 'object') {
    const n = newNode('tervix.matte_mask', id, { name: 'Layer Mask', cat: 'masking' });
    return { ...n, params: maskInitialParams('tervix.matte_mask'), textParams: { ...n.textParams, layer: '', names: '[]' } };
  }
  const n = newNode('tervix.brush_mask', id, { name: 'Layer Mask', cat: 'masking', strokes: [] });
  return { ...n, params: { ...n.params, invert: contentKind === 'fill' ? 0 : 1 } };
}

export function newEffect(fx: string, contentId: string, n: number, count: number, content: GraphNode): GraphNode | null {
  const spec = EFFECTS[fx];
  if (!spec) return null;
  const node = newNode(spec.type, `${contentId}_fx${n}`, { name: spec.label, cat: 'detail', artKind: fx, x: content.x ?? 0, y: (content.y ?? 0) + 90 + 40 * count });
  return { ...node, params: { ...node.params, ...spec.params }, textParams: { ...node.textParams, ...spec.text } };
}

export function newPictureWarp(content: GraphNode): GraphNode {
  const spec = LAYER_KINDS.warp;
  const n = newNode(LAYER_WARP, `${content.id}_warp`, { name: 'Warp', cat: 'detail', artKind: PICTURE_WARP_KIND, x: content.x ?? 0, y: (content.y ?? 0) + 90 });
  return { ...n, params: { ...n.params, ...spec.params }, textParams: { ...n.textParams, ...spec.text, space: 'picture', edges: 'transparent' } };
}

/** The Finish group with its two ends, placed 200 left of and 150 below the Output card. */
export function newFinishGroup(output: GraphNode | undefined): GraphNode {
  const inn = newNode('tervix.to_display', FINISH_IN, { x: 24, y: 96 });
  const out = newNode('tervix.to_scene', FINISH_OUT, { x: 324, y: 96 });
  return newNode('tervix.group', FINISH_ID, {
    name: 'Finish',
    cat: 'color',
    isGroup: true,
    x: (output?.x ?? 600) - 200,
    y: (output?.y ?? 24) + 150,
    groupNodes: [inn, out],
    groupWires: [{ from: FINISH_IN, to: FINISH_OUT, toPort: 'in', kind: 'image' }],
    groupBoundary: [
      { from: '', to: FINISH_IN, toPort: 'in', kind: 'image', groupPort: 'in' },
      { from: FINISH_OUT, to: '', toPort: 'in', kind: 'image', groupPort: 'out' },
    ],
  });
}

/** The graph with the Finish group, made before the Output when missing (the Output's picture
 * wire then runs through it); null when the graph has no Output to put it before. */
export function withFinishGroupDoc(nodes: GraphNode[], wires: GraphWire[]): { nodes: GraphNode[]; wires: GraphWire[]; art: GraphNode } | null {
  const existing = finishGroup(nodes);
  if (existing) return { nodes, wires, art: existing };
  const output = nodes.find((n) => n.type === 'tervix.output');
  const into = output ? wires.find((w) => w.to === output.id && seatOf(w) === 'in') : undefined;
  if (!output || !into) return null;
  const art = newFinishGroup(output);
  return { nodes: [...nodes, art], wires: [...wires.map((w) => (w === into ? { ...w, to: art.id, toPort: 'in' } : w)), { from: art.id, to: output.id, toPort: 'in', kind: 'image' }], art };
}

// ---- Placement ----

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const isBox = (v: unknown): v is Box =>
  typeof v === 'object' && v !== null && ['x', 'y', 'w', 'h'].every((k) => Number.isFinite((v as Record<string, unknown>)[k]));

/** The four corners of a box: top-left, top-right, bottom-right, bottom-left. */
export const cornersOf = (b: Box): Array<[number, number]> => [
  [b.x, b.y],
  [b.x + b.w, b.y],
  [b.x + b.w, b.y + b.h],
  [b.x, b.y + b.h],
];

/** The placement parameters of a box with its corners (and the frame aspect when above 0). */
export function placement(box: Box, corners: ReadonlyArray<readonly [number, number]> = cornersOf(box), aspect?: number): Record<string, number> {
  const out: Record<string, number> = { warp_bx: box.x, warp_by: box.y, warp_bw: box.w, warp_bh: box.h };
  corners.forEach(([x, y], i) => {
    out[`warp_x${i}`] = x;
    out[`warp_y${i}`] = y;
  });
  if (aspect !== undefined && aspect > 0 && Number.isFinite(aspect)) out.warp_aspect = aspect;
  return out;
}

/** The box stored on a blend, or null. */
export function storedBox(blend: GraphNode): Box | null {
  const p = blend.params ?? {};
  const box = { x: p.warp_bx, y: p.warp_by, w: p.warp_bw, h: p.warp_bh };
  return isBox(box) && box.w > 0 && box.h > 0 ? box : null;
}

export const isPlacedKind = (kind: string | undefined) => !!kind && !!LAYER_KINDS[kind]?.placed;
export const isAdjustmentKind = (kind: string | undefined) => !!kind && !!LAYER_KINDS[kind]?.adjustment;
