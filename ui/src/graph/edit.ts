// Pure editing algorithms over one graph level: free spots for cards, canonical insertion into
// the develop chain, healing a chain around a removed node, arranging by stages, the rules for
// what a seat accepts, splicing and extracting. Every function returns new lists and leaves its
// inputs untouched.
import { catalogueEntry, displayName } from './catalogue';
import { CARD_H, CARD_W, chainIndex, DEVELOP_CHAIN, MAIN_SEAT, seatOf, type GraphDoc, type GraphNode, type GraphWire } from './model';
import { fillMissingParams } from './params';
import { ALPHA_TYPES, DEPTH_READER_TYPES, FIELD_INPUT_TYPES, portFlags, PORT_MAP } from './ports';

export interface Doc {
  nodes: GraphNode[];
  wires: GraphWire[];
}

export interface Point {
  x: number;
  y: number;
}

/** Cards collide closer than their size plus 12 in both directions. */
export const COLLIDE_X = CARD_W + 12;
export const COLLIDE_Y = CARD_H + 12;
const BAND_STEP_X = 180;
const BAND_STEP_Y = 108;
const MAX_BANDS = 12;
const FALLBACK_GAP = 40;

const posOf = (n: GraphNode): Point => ({ x: n.x ?? 0, y: n.y ?? 0 });

function collides(a: Point, b: Point, dx = COLLIDE_X, dy = COLLIDE_Y): boolean {
  return Math.abs(a.x - b.x) < dx && Math.abs(a.y - b.y) < dy;
}

/** Candidate offsets of a band around (0, 0): nearest first, then right before left, then down
 * before up. */
function bandOffsets(band: number): Point[] {
  const cells: Point[] = [];
  for (let i = -band; i <= band; i += 1) {
    for (let j = -band; j <= band; j += 1) {
      if (Math.max(Math.abs(i), Math.abs(j)) === band) cells.push({ x: i * BAND_STEP_X, y: j * BAND_STEP_Y });
    }
  }
  return cells.sort((a, b) => a.x * a.x + a.y * a.y - (b.x * b.x + b.y * b.y) || b.x - a.x || b.y - a.y);
}

const BANDS: readonly Point[][] = Array.from({ length: MAX_BANDS }, (_, b) => bandOffsets(b + 1));

/** The offset at which a block of cards (positions before moving) lands free of `others` when it
 * is asked to move by `offset`. */
export function freeOffset(block: readonly Point[], others: readonly Point[], offset: Point): Point {
  const free = (o: Point) => block.every((p) => others.every((q) => !collides({ x: p.x + o.x, y: p.y + o.y }, q)));
  if (free(offset)) return offset;
  for (const band of BANDS) {
    for (const cell of band) {
      const candidate = { x: offset.x + cell.x, y: offset.y + cell.y };
      if (free(candidate)) return candidate;
    }
  }
  const rightEdge = Math.max(...others.map((q) => q.x + CARD_W));
  const leftmost = Math.min(...block.map((p) => p.x));
  return { x: rightEdge + FALLBACK_GAP - leftmost, y: offset.y };
}

/** A free position for one card near `at`. */
export function freeSpot(at: Point, others: readonly GraphNode[]): Point {
  const o = freeOffset([{ x: 0, y: 0 }], others.map(posOf), at);
  return { x: o.x, y: o.y };
}

/** True for a wire that carries a picture (not a mask or a field). */
export function isPictureWire(w: GraphWire): boolean {
  return w.kind !== 'mask';
}

/** The wire that feeds a node's picture input: its "in" wire, else any non-mask wire other than
 * "in2" and "in3". */
export function pictureInputWire(doc: GraphDoc, nodeId: string): GraphWire | undefined {
  const into = doc.wires.filter((w) => w.to === nodeId);
  return (
    into.find((w) => seatOf(w) === MAIN_SEAT && isPictureWire(w)) ??
    into.find((w) => isPictureWire(w) && seatOf(w) !== 'in2' && seatOf(w) !== 'in3' && seatOf(w) !== 'mask')
  );
}

/** The picture wires that leave a node from its main output. */
export function pictureOutputWires(doc: GraphDoc, nodeId: string): GraphWire[] {
  return doc.wires.filter((w) => w.from === nodeId && isPictureWire(w) && (w.fromPort === undefined || w.fromPort === 'out' || w.fromPort === 'image'));
}

/** The graph with the node's picture wires healed: its picture input's source now feeds every
 * picture wire that left the node (keeping the input wire's kind), in the same list places. The
 * node itself and its other wires stay. */
export function healAround(doc: Doc, nodeId: string): Doc {
  const input = pictureInputWire(doc, nodeId);
  const outs = new Set(pictureOutputWires(doc, nodeId));
  const wires: GraphWire[] = [];
  for (const w of doc.wires) {
    if (w === input) continue;
    if (!outs.has(w)) {
      wires.push(w);
      continue;
    }
    if (!input || input.from === w.to) continue;
    const healed: GraphWire = { from: input.from, to: w.to, toPort: w.toPort ?? MAIN_SEAT, kind: input.kind ?? 'image' };
    if (input.fromPort !== undefined) healed.fromPort = input.fromPort;
    wires.push(healed);
  }
  return { nodes: doc.nodes, wires };
}

/** The graph without the nodes and every wire at them; with `heal`, each removed node's picture
 * input first feeds its picture outputs. */
export function removeNodes(doc: Doc, ids: ReadonlySet<string>, heal: boolean): Doc {
  let next = doc;
  if (heal) for (const id of ids) next = healAround(next, id);
  return {
    nodes: next.nodes.filter((n) => !ids.has(n.id)),
    wires: next.wires.filter((w) => !ids.has(w.from) && !ids.has(w.to)),
  };
}

/** True when `from` can be reached from `to` along wires (so a wire from -> to closes a cycle). */
export function wouldCycle(wires: readonly GraphWire[], from: string, to: string): boolean {
  if (from === to) return true;
  const seen = new Set<string>([to]);
  const queue = [to];
  while (queue.length > 0) {
    const at = queue.shift()!;
    for (const w of wires) {
      if (w.from !== at || seen.has(w.to)) continue;
      if (w.to === from) return true;
      seen.add(w.to);
      queue.push(w.to);
    }
  }
  return false;
}

/** True when the wire's source gives a mask or field. */
export function isMaskSource(source: GraphNode | undefined, fromPort: string | undefined): boolean {
  if (fromPort === 'depth' || fromPort === 'mask') return true;
  return !!source && source.maskOut === true;
}

function hasThirdInput(node: GraphNode): boolean {
  return node.hasIn3 === true || portFlags(node.type).hasIn3;
}

/** Whether a seat of the node takes a wire of the given kind. */
export function seatAccepts(target: GraphNode, seat: string, mask: boolean): boolean {
  const field = FIELD_INPUT_TYPES.has(target.type);
  if (field && (seat === 'in' || seat === 'in2' || (seat === 'in3' && hasThirdInput(target)) || seat === 'alpha')) return mask;
  if (seat === 'mask') return mask;
  if (seat === 'depth') return mask && DEPTH_READER_TYPES.has(target.type);
  if (seat === 'alpha') return mask && ALPHA_TYPES.has(target.type);
  if (seat === 'in' || seat === 'in2' || seat === 'in3') return !mask;
  const port = PORT_MAP.get(target.type)?.find((p) => p.name === seat);
  return port ? (port.kind === 'mask') === mask : !mask;
}

/** Why a wire may not be connected, or null when it may. */
export function connectRefusal(doc: GraphDoc, wire: GraphWire): string | null {
  const source = doc.nodes.find((n) => n.id === wire.from);
  const target = doc.nodes.find((n) => n.id === wire.to);
  if (!source || !target) return 'missing node';
  const seat = seatOf(wire);
  if (doc.wires.some((w) => w.to === wire.to && seatOf(w) === seat)) return 'seat taken';
  if (wouldCycle(doc.wires, wire.from, wire.to)) return 'cycle';
  if (!seatAccepts(target, seat, isMaskSource(source, wire.fromPort))) return 'kind';
  return null;
}

/** The graph with the wire connected (no checks): an Export Layer's "in" and "mask" exclude
 * each other. */
export function addWire(doc: Doc, wire: GraphWire): Doc {
  const target = doc.nodes.find((n) => n.id === wire.to);
  let wires = doc.wires;
  if (target?.type === 'tervix.export_layer') {
    const other = seatOf(wire) === MAIN_SEAT ? 'mask' : seatOf(wire) === 'mask' ? MAIN_SEAT : null;
    if (other) wires = wires.filter((w) => !(w.to === wire.to && seatOf(w) === other));
  }
  return { nodes: doc.nodes, wires: [...wires, wire] };
}

/** The first later chain node present with a picture input, and that input wire. */
function laterChainInput(doc: Doc, id: string): { node: GraphNode; wire: GraphWire } | null {
  const at = chainIndex(id);
  for (const laterId of DEVELOP_CHAIN.slice(at + 1)) {
    const node = doc.nodes.find((n) => n.id === laterId);
    if (!node) continue;
    const wire = doc.wires.find((w) => w.to === laterId && seatOf(w) === MAIN_SEAT && isPictureWire(w));
    if (wire) return { node, wire };
  }
  return null;
}

const INSERT_LEFT = CARD_W + 60;
const INSERT_DOWN = 98;
const INSERT_TRIES = 8;

/** The graph with a canonical node added: when it has no wires yet, it is spliced into the
 * picture wire entering the first later chain node that has one, its card 200 left of that
 * node's and moved down while it sits on another card. */
export function insertCanonical(doc: Doc, node: GraphNode): Doc {
  const nodes = [...doc.nodes, node];
  const wired = doc.wires.some((w) => w.from === node.id || w.to === node.id);
  const later = chainIndex(node.id) >= 0 && !wired ? laterChainInput(doc, node.id) : null;
  if (!later) return { nodes, wires: doc.wires };
  const pos = { x: (later.node.x ?? 0) - INSERT_LEFT, y: later.node.y ?? 0 };
  for (let i = 0; i < INSERT_TRIES && doc.nodes.some((n) => collides(pos, posOf(n), CARD_W, CARD_H)); i += 1) pos.y += INSERT_DOWN;
  const placed = { ...node, x: pos.x, y: pos.y };
  const wires: GraphWire[] = [];
  for (const w of doc.wires) {
    if (w !== later.wire) {
      wires.push(w);
      continue;
    }
    wires.push({ ...w, to: node.id, toPort: MAIN_SEAT });
    wires.push({ from: node.id, to: later.node.id, toPort: MAIN_SEAT, kind: 'image' });
  }
  return { nodes: [...doc.nodes, placed], wires };
}

/** A fresh node of a type, with its catalogue name and category, initial parameters and seats. */
export function newNode(type: string, id: string, extra: Partial<GraphNode> = {}): GraphNode {
  const entry = catalogueEntry(type);
  const node: GraphNode = {
    id,
    type,
    name: entry?.name ?? displayName(type),
    cat: entry?.cat ?? 'utility',
    x: 0,
    y: 0,
    enabled: true,
    params: fillMissingParams(type, {}, true),
    textParams: {},
    ...portFlags(type),
    ...extra,
  };
  if ((type === 'tervix.merge' || type === 'tervix.blend') && node.textParams?.fit === undefined) {
    node.textParams = { ...node.textParams, fit: 'fit' };
  }
  return node;
}

const STAGE_X0 = 24;
const STAGE_DX = 200;
const STAGE_Y0 = 24;
const STAGE_DY = 112;

function arrangeKind(n: GraphNode): number {
  if (n.id.startsWith('layer_')) return 1;
  return n.maskOut === true ? 2 : 0;
}

/** Card positions by stage: a node's stage is the length of the longest wire path into it; within
 * a stage nodes go ordinary first, then adjustment-layer nodes, then mask outputs, then by y and
 * id. */
export function arrange(doc: Doc): GraphNode[] {
  const ids = new Set(doc.nodes.map((n) => n.id));
  const stage = new Map(doc.nodes.map((n) => [n.id, 0]));
  const cap = Math.max(0, doc.nodes.length - 1);
  const wires = doc.wires.filter((w) => ids.has(w.from) && ids.has(w.to));
  for (let pass = 0; pass < doc.nodes.length; pass += 1) {
    let changed = false;
    for (const w of wires) {
      const next = Math.min(cap, stage.get(w.from)! + 1);
      if (next > stage.get(w.to)!) {
        stage.set(w.to, next);
        changed = true;
      }
    }
    if (!changed) break;
  }
  const byStage = new Map<number, GraphNode[]>();
  for (const n of doc.nodes) {
    const s = stage.get(n.id)!;
    byStage.set(s, [...(byStage.get(s) ?? []), n]);
  }
  const placed = new Map<string, Point>();
  for (const [s, members] of byStage) {
    members
      .slice()
      .sort((a, b) => arrangeKind(a) - arrangeKind(b) || (a.y ?? 0) - (b.y ?? 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
      .forEach((n, k) => placed.set(n.id, { x: STAGE_X0 + s * STAGE_DX, y: STAGE_Y0 + k * STAGE_DY }));
  }
  return doc.nodes.map((n) => {
    const p = placed.get(n.id)!;
    return n.x === p.x && n.y === p.y ? n : { ...n, x: p.x, y: p.y };
  });
}

/** Whether a node takes and gives a picture (and may sit inside a picture chain). */
export function isPictureThrough(n: GraphNode): boolean {
  const flags = portFlags(n.type);
  const group = n.type === 'tervix.group' || n.isGroup === true;
  return (group || (flags.hasIn && flags.hasOut)) && !FIELD_INPUT_TYPES.has(n.type);
}

/** How a node sits in a mask wire: its input seat and its output port, or null when it cannot. */
export function maskSpliceSeats(n: GraphNode): { seat: string; fromPort?: string } | null {
  switch (n.type) {
    case 'tervix.export_layer':
      return { seat: 'mask', fromPort: 'mask' };
    case 'tervix.invert_mask':
    case 'tervix.guided_filter_mask':
      return { seat: 'mask' };
    case 'tervix.morphology':
    case 'tervix.median_mask':
    case 'tervix.distance_field':
      return { seat: 'in' };
    case 'tervix.compare':
    case 'tervix.logic':
    case 'tervix.math':
    case 'tervix.remap':
      return n.maskOut === true || portFlags(n.type).maskOut ? { seat: 'in' } : null;
    default:
      return null;
  }
}

const sameWire = (a: GraphWire, b: GraphWire) => a.from === b.from && a.fromPort === b.fromPort && a.to === b.to && seatOf(a) === seatOf(b);

/** The wires with exact duplicates (same ends, ports and seat) dropped, first kept. */
export function dedupeWires(wires: readonly GraphWire[]): GraphWire[] {
  const out: GraphWire[] = [];
  for (const w of wires) if (!out.some((o) => sameWire(o, w))) out.push(w);
  return out;
}

/** The graph with the node taken out of its chain (healed) and put into the wire from -> to at
 * the seat, or null when the node does not fit that wire. */
export function spliceIntoWire(doc: Doc, nodeId: string, from: string, to: string, toPort: string): Doc | null {
  const node = doc.nodes.find((n) => n.id === nodeId);
  if (!node || nodeId === from || nodeId === to) return null;
  const target = doc.wires.find((w) => w.from === from && w.to === to && seatOf(w) === toPort);
  if (!target) return null;
  const mask = !isPictureWire(target);
  let seats: { seat: string; fromPort?: string } | null;
  if (mask) seats = maskSpliceSeats(node);
  else seats = isPictureThrough(node) && !(node.maskOut === true) ? { seat: MAIN_SEAT } : null;
  if (!seats) return null;
  const healed = mask ? doc : healAround(doc, nodeId);
  const wire = healed.wires.find((w) => w.from === from && w.to === to && seatOf(w) === toPort);
  if (!wire) return null;
  const a = healed.nodes.find((n) => n.id === from);
  const b = healed.nodes.find((n) => n.id === to);
  const mid = { x: Math.round(((a?.x ?? 0) + (b?.x ?? 0)) / 2), y: Math.round(((a?.y ?? 0) + (b?.y ?? 0)) / 2) };
  const others = healed.nodes.filter((n) => n.id !== nodeId);
  const spot = freeSpot(mid, others);
  const wires: GraphWire[] = [];
  for (const w of healed.wires) {
    if (w !== wire) {
      if (w.to === nodeId && seatOf(w) === seats.seat) continue;
      wires.push(w);
      continue;
    }
    const into: GraphWire = { ...w, to: nodeId, toPort: seats.seat };
    const out: GraphWire = { from: nodeId, to, toPort, kind: mask ? 'mask' : 'image' };
    if (seats.fromPort) out.fromPort = seats.fromPort;
    wires.push(into, out);
  }
  const nodes = healed.nodes.map((n) => (n.id === nodeId ? { ...n, x: spot.x, y: spot.y } : n));
  return { nodes, wires: dedupeWires(wires) };
}

/** The graph with the node taken out of its chain and the chain healed around it; its mask and
 * side inputs stay. */
export function extractFromChain(doc: Doc, nodeId: string): Doc {
  const input = pictureInputWire(doc, nodeId);
  const outs = pictureOutputWires(doc, nodeId);
  if (!input && outs.length === 0) return doc;
  return healAround(doc, nodeId);
}

/** Node ids made unique against `taken` by appending 2, 3, ... */
export function uniqueId(base: string, taken: ReadonlySet<string>): string {
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) if (!taken.has(`${base}${n}`)) return `${base}${n}`;
}

/** A fresh node id for a type: the type without "tervix.", "_" and five base-36 characters. */
export function newNodeId(type: string, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 5; i += 1) tail += Math.floor(random() * 36).toString(36);
  return `${type.replace(/^tervix\./, '')}_${tail}`;
}
