// The graph editor's geometry and rules, free of React: the level shown, seat positions on a card,
// wire paths, which seats can take a dragged wire, the splice candidate of a dragged card, the
// marquee, the wire hint, the node search pattern and the backdrop made round a selection.
import { globMatcher } from '../sectionface/glob';
import { isMaskSource, isPictureThrough, maskSpliceSeats, seatAccepts, wouldCycle } from '../graph/edit';
import { CARD_H, CARD_W, isGroupNode, seatOf, type Backdrop, type GraphNode, type GraphWire } from '../graph/model';

export interface Level {
  nodes: readonly GraphNode[];
  wires: readonly GraphWire[];
  /** The opened group, or null at the top level. */
  group: GraphNode | null;
}

export interface View {
  x: number;
  y: number;
  zoom: number;
}

export interface Pt {
  x: number;
  y: number;
}

/** What the editor shows: the opened group's inside, else the top level. */
export function levelOf(state: { nodes: readonly GraphNode[]; wires: readonly GraphWire[]; openedGroup: string | null }): Level {
  if (state.openedGroup !== null) {
    const g = state.nodes.find((n) => n.id === state.openedGroup);
    if (g && isGroupNode(g)) return { nodes: g.groupNodes ?? [], wires: g.groupWires ?? [], group: g };
  }
  return { nodes: state.nodes, wires: state.wires, group: null };
}

/** A pointer position relative to the surface, in graph units. */
export const toGraph = (p: Pt, view: View): Pt => ({ x: (p.x - view.x) / view.zoom, y: (p.y - view.y) / view.zoom });

export const SEAT_R = 4.5;
export const DOT_SPACING = 22;
export const SEAT_SNAP = 14;
export const SPLICE_REACH = 26;
export const WIRE_HIT = 13;
export const END_REACH = 26;

/** A card's outputs: its main output (a mask for mask-making cards), depth, and a file's mask. */
export type OutPort = 'out' | 'depth' | 'fileMask';

export interface Seat {
  /** The wire's seat ("in", "in2", "in3", "mask", "alpha", "depth"). */
  seat: string;
  /** Centre in graph units. */
  at: Pt;
  bottom: boolean;
}

const SIDE_HEIGHTS: Readonly<Record<number, readonly number[]>> = { 1: [35], 2: [26, 48], 3: [20, 36, 52] };

/** Input seats of a card, at graph positions. */
export function inputSeats(n: GraphNode): Seat[] {
  const x = n.x ?? 0;
  const y = n.y ?? 0;
  const side = ['in', 'in2', 'in3'].filter((s, i) => (i === 0 ? n.hasIn : i === 1 ? n.hasIn2 : n.hasIn3) === true);
  const heights = SIDE_HEIGHTS[side.length] ?? [];
  const seats: Seat[] = side.map((seat, i) => ({ seat, at: { x, y: y + heights[i] + SEAT_R }, bottom: false }));
  const maskX = 9;
  if (n.maskIn === true) seats.push({ seat: 'mask', at: { x: x + maskX, y: y + CARD_H }, bottom: true });
  const extraX = n.maskIn === true ? maskX + 30 : maskX;
  if (n.alphaIn === true) seats.push({ seat: 'alpha', at: { x: x + extraX, y: y + CARD_H }, bottom: true });
  if (n.depthIn === true) seats.push({ seat: 'depth', at: { x: x + extraX + (n.alphaIn === true ? 30 : 0), y: y + CARD_H }, bottom: true });
  return seats;
}

/** The output seat of a port, or null when the card has none. */
export function outputSeat(n: GraphNode, port: OutPort): Pt | null {
  const x = n.x ?? 0;
  const y = n.y ?? 0;
  switch (port) {
    case 'out':
      return n.hasOut === true ? { x: x + CARD_W, y: y + (n.depthOut === true ? 24 : 35) + SEAT_R } : null;
    case 'depth':
      return n.depthOut === true ? { x: x + CARD_W, y: y + 52 + SEAT_R } : null;
    case 'fileMask':
      return n.fileMaskOut === true ? { x: x + CARD_W - 9, y: y + CARD_H } : null;
  }
}

/** The output ports a card shows. */
export function outputPorts(n: GraphNode): OutPort[] {
  const ports: OutPort[] = [];
  if (n.hasOut === true) ports.push('out');
  if (n.depthOut === true) ports.push('depth');
  if (n.fileMaskOut === true) ports.push('fileMask');
  return ports;
}

/** A wire's `fromPort` for a dragged output. */
export const wirePortOf = (port: OutPort): string | undefined => (port === 'depth' ? 'depth' : port === 'fileMask' ? 'mask' : undefined);

/** Where a wire leaves its source. */
export function wireStart(source: GraphNode, w: GraphWire): Pt | null {
  if (w.fromPort === 'depth') return outputSeat(source, 'depth');
  if (w.fromPort === 'mask' && source.fileMaskOut === true) return outputSeat(source, 'fileMask');
  return outputSeat(source, 'out');
}

/** Where a wire enters its target. */
export function wireEnd(target: GraphNode, w: GraphWire): Pt | null {
  const seat = seatOf(w);
  return inputSeats(target).find((s) => s.seat === seat)?.at ?? null;
}

/** The wire's curve: out to the right, in from the left (or up from below for bottom seats). */
export function wirePath(a: Pt, b: Pt, bottom = false): string {
  const dx = Math.max(40, Math.abs(b.x - a.x) / 2);
  const c2 = bottom ? `${b.x} ${b.y + Math.max(40, Math.abs(b.y - a.y) / 2)}` : `${b.x - dx} ${b.y}`;
  return `M${a.x} ${a.y} C${a.x + dx} ${a.y} ${c2} ${b.x} ${b.y}`;
}

export const wireTestId = (w: GraphWire) => `wire-${w.from}-${w.to}-${seatOf(w)}`;

export interface DragWire {
  from: string;
  fromPort?: string;
  /** The wire being lifted, left out of the cycle check. */
  lifted?: GraphWire;
}

/** Whether a seat of the target can take the dragged wire. */
export function canTake(level: Level, drag: DragWire, target: GraphNode, seat: string): boolean {
  const source = level.nodes.find((n) => n.id === drag.from);
  if (!source || source.id === target.id || target.id === 'src') return false;
  const mask = isMaskSource(source, drag.fromPort);
  if (drag.fromPort === undefined && source.hasOut !== true && source.maskOut !== true) return false;
  if (isGroupNode(target)) {
    if (typeof target.recipe !== 'string' || target.recipe === '') return false;
    if (!['in', 'in2', 'in3', 'depth'].includes(seat)) return false;
  }
  if (!inputSeats(target).some((s) => s.seat === seat)) return false;
  if (!isGroupNode(target) && !seatAccepts(target, seat, mask)) return false;
  const wires = drag.lifted ? level.wires.filter((w) => w !== drag.lifted) : level.wires;
  return !wouldCycle(wires, source.id, target.id);
}

/** Every lit seat, as "<node id>:<seat>". */
export function litSeats(level: Level, drag: DragWire): Set<string> {
  const lit = new Set<string>();
  for (const n of level.nodes) for (const s of inputSeats(n)) if (canTake(level, drag, n, s.seat)) lit.add(`${n.id}:${s.seat}`);
  return lit;
}

const dist = (a: Pt, b: Pt) => Math.hypot(a.x - b.x, a.y - b.y);

/** The seat a wire dropped at the point goes to: the nearest lit seat within 14 units, else over a
 * card the lit side seat nearest in height. */
export function dropSeat(level: Level, lit: ReadonlySet<string>, p: Pt): { node: string; seat: string } | null {
  let best: { node: string; seat: string; d: number } | null = null;
  for (const n of level.nodes)
    for (const s of inputSeats(n)) {
      if (!lit.has(`${n.id}:${s.seat}`)) continue;
      const d = dist(s.at, p);
      if (d <= SEAT_SNAP && (!best || d < best.d)) best = { node: n.id, seat: s.seat, d };
    }
  if (best) return { node: best.node, seat: best.seat };
  const card = cardAt(level.nodes, p);
  if (!card) return null;
  const side = inputSeats(card).filter((s) => !s.bottom && lit.has(`${card.id}:${s.seat}`));
  side.sort((a, b) => Math.abs(a.at.y - p.y) - Math.abs(b.at.y - p.y));
  return side[0] ? { node: card.id, seat: side[0].seat } : null;
}

/** The topmost card under the point. */
export function cardAt(nodes: readonly GraphNode[], p: Pt): GraphNode | null {
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i];
    const x = n.x ?? 0;
    const y = n.y ?? 0;
    if (p.x >= x && p.x <= x + CARD_W && p.y >= y && p.y <= y + CARD_H) return n;
  }
  return null;
}

/** The wires a connection to the seat makes: the seat's present wire first when it comes from
 * another source (the invert-mask node's in and mask seats count as one), then the new wire.
 * Empty when the seat already holds this very wire. */
export function connectSteps(level: Level, drag: DragWire, to: string, seat: string): Array<{ type: 'disconnect'; to: string; toPort: string } | { type: 'connect'; wire: GraphWire }> {
  const target = level.nodes.find((n) => n.id === to);
  const shared = target?.type === 'tervix.invert_mask' && (seat === 'in' || seat === 'mask') ? ['in', 'mask'] : [seat];
  const present = level.wires.filter((w) => w.to === to && shared.includes(seatOf(w)));
  if (present.some((w) => w.from === drag.from && w.fromPort === drag.fromPort && seatOf(w) === seat)) return [];
  const steps: Array<{ type: 'disconnect'; to: string; toPort: string } | { type: 'connect'; wire: GraphWire }> = present.map((w) => ({ type: 'disconnect', to, toPort: seatOf(w) }));
  const wire: GraphWire = { from: drag.from, to, toPort: seat };
  if (drag.fromPort !== undefined) wire.fromPort = drag.fromPort;
  steps.push({ type: 'connect', wire });
  return steps;
}

/** Whether a card can sit in a wire of the kind. */
function fits(n: GraphNode, mask: boolean): boolean {
  if (n.id === 'src' || n.id === 'output') return false;
  return mask ? maskSpliceSeats(n) !== null : isPictureThrough(n) && n.hasIn === true && n.hasOut === true && n.maskOut !== true;
}

function distToSegment(p: Pt, a: Pt, b: Pt): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len = dx * dx + dy * dy;
  const t = len === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len));
  return dist(p, { x: a.x + t * dx, y: a.y + t * dy });
}

/** Distance from a point to a wire's curve, sampled. */
export function distToWire(p: Pt, a: Pt, b: Pt, bottom = false): number {
  const dx = Math.max(40, Math.abs(b.x - a.x) / 2);
  const c1 = { x: a.x + dx, y: a.y };
  const c2 = bottom ? { x: b.x, y: b.y + Math.max(40, Math.abs(b.y - a.y) / 2) } : { x: b.x - dx, y: b.y };
  let best = Infinity;
  let prev = a;
  for (let i = 1; i <= 24; i++) {
    const t = i / 24;
    const u = 1 - t;
    const q = {
      x: u * u * u * a.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * b.x,
      y: u * u * u * a.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * b.y,
    };
    best = Math.min(best, distToSegment(p, prev, q));
    prev = q;
  }
  return best;
}

/** The wire a dragged card would drop into: the nearest fitting wire within 26 units of the
 * card's centre that does not touch it. A wired card looks only while `wanted` (Ctrl or Cmd). */
export function spliceCandidate(level: Level, card: GraphNode, wanted: boolean): GraphWire | null {
  const wired = level.wires.some((w) => w.from === card.id || w.to === card.id);
  if (wired && !wanted) return null;
  const centre = { x: (card.x ?? 0) + CARD_W / 2, y: (card.y ?? 0) + CARD_H / 2 };
  let best: { w: GraphWire; d: number } | null = null;
  for (const w of level.wires) {
    if (w.from === card.id || w.to === card.id) continue;
    const mask = w.kind === 'mask';
    if (!fits(card, mask)) continue;
    const a = level.nodes.find((n) => n.id === w.from);
    const b = level.nodes.find((n) => n.id === w.to);
    const pa = a && wireStart(a, w);
    const pb = b && wireEnd(b, w);
    if (!pa || !pb) continue;
    const d = distToWire(centre, pa, pb, seatOf(w) === 'mask' || seatOf(w) === 'alpha' || seatOf(w) === 'depth');
    if (d <= SPLICE_REACH && (!best || d < best.d)) best = { w, d };
  }
  return best?.w ?? null;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const rectOf = (a: Pt, b: Pt): Rect => ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) });

/** Ids of the cards that overlap a rectangle in graph units. */
export function marqueeHits(nodes: readonly GraphNode[], r: Rect): string[] {
  return nodes
    .filter((n) => {
      const x = n.x ?? 0;
      const y = n.y ?? 0;
      return x <= r.x + r.w && x + CARD_W >= r.x && y <= r.y + r.h && y + CARD_H >= r.y;
    })
    .map((n) => n.id);
}

const TARGET_ALPHA = new Set(['mask', 'clip', 'alpha', 'depth']);

/** The hint of a wire under the pointer. */
export function wireHint(w: GraphWire, source: GraphNode | undefined, target: GraphNode | undefined, form: { shaped: boolean; unnamed: boolean }): string {
  const sName = source?.name ?? w.from;
  const tName = target?.name ?? w.to;
  const port = w.fromPort ?? (source?.maskOut === true ? 'alpha' : 'rgb');
  const seat = TARGET_ALPHA.has(seatOf(w)) ? 'alpha' : 'rgb';
  let hint = `${sName}.${port} > ${tName}.${seat}`;
  if (form.shaped) hint += ' · display-shaped: the Tone Profile has already rendered this for the screen';
  if (form.unnamed) hint += ` · this wire does not say which output of ${sName} it takes and is read as the image; drag its tail from the depth or mask port to say`;
  return `${hint} · click selects (DELETE removes), drag an end to re-route`;
}

/** A mask wire leaving a depth-map or file node without naming its port (read as the image). */
export const isUnnamedMaskWire = (w: GraphWire, source: GraphNode | undefined) =>
  w.kind === 'mask' && w.fromPort === undefined && !!source && (source.type === 'tervix.depth_map' || source.type === 'tervix.file');

const SHAPING = new Set(['tervix.tone_profile', 'tervix.view_transform']);

/** Wires that carry display-shaped values: downstream of an enabled tone profile or view
 * transform, along image wires. */
export function shapedWires(level: Level): Set<GraphWire> {
  const byId = new Map(level.nodes.map((n) => [n.id, n]));
  const shapedNodes = new Set<string>();
  const queue = level.nodes.filter((n) => SHAPING.has(n.type) && n.enabled !== false).map((n) => n.id);
  for (const id of queue) shapedNodes.add(id);
  const out = new Set<GraphWire>();
  while (queue.length > 0) {
    const at = queue.shift()!;
    for (const w of level.wires) {
      if (w.from !== at || w.kind === 'mask') continue;
      out.add(w);
      if (!shapedNodes.has(w.to) && byId.has(w.to)) {
        shapedNodes.add(w.to);
        queue.push(w.to);
      }
    }
  }
  return out;
}

/** Ids of the nodes whose name or id matches the search pattern. */
export function searchNodes(nodes: readonly GraphNode[], pattern: string): string[] {
  const match = globMatcher(pattern);
  return nodes.filter((n) => match(n.name ?? '') || match(n.id)).map((n) => n.id);
}

/** A new backdrop: "bd_<n>" one above the highest number in use, round the selected cards (24
 * units of margin at the sides and below, 40 above) or at the point at 340 by 220. */
export function backdropFor(existing: readonly Backdrop[], cards: readonly GraphNode[], at: Pt, colours: number): Backdrop {
  const top = existing.reduce((m, b) => Math.max(m, /^bd_(\d+)$/.exec(b.id) ? Number(/^bd_(\d+)$/.exec(b.id)![1]) : 0), 0);
  const n = top + 1;
  const base = { id: `bd_${n}`, name: `Backdrop ${n}`, color: existing.length % colours };
  if (cards.length === 0) return { ...base, x: Math.round(at.x), y: Math.round(at.y), w: 340, h: 220 };
  const x0 = Math.min(...cards.map((c) => c.x ?? 0)) - 24;
  const y0 = Math.min(...cards.map((c) => c.y ?? 0)) - 40;
  const x1 = Math.max(...cards.map((c) => (c.x ?? 0) + CARD_W)) + 24;
  const y1 = Math.max(...cards.map((c) => (c.y ?? 0) + CARD_H)) + 24;
  return { ...base, x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/** The context menu's heading. */
export const menuHeading = (count: number) => `${count === 0 ? 'NO' : String(count)}${count === 1 ? ' NODE' : ' NODES'} SELECTED`;

/** Positions of the selected cards moved by a delta, rounded to whole units. */
export function movedCards(start: ReadonlyMap<string, Pt>, dx: number, dy: number): Array<{ id: string; x: number; y: number }> {
  return [...start].map(([id, p]) => ({ id, x: Math.round(p.x + dx), y: Math.round(p.y + dy) }));
}

/** The source a wire drawn backwards from an empty seat is dropped on: the nearest output within
 * 14 units that can feed the seat, else the main output of the card under the point when it can. */
export function dropSource(level: Level, to: GraphNode, seat: string, p: Pt): DragWire | null {
  let best: { drag: DragWire; d: number } | null = null;
  for (const n of level.nodes)
    for (const port of outputPorts(n)) {
      const at = outputSeat(n, port);
      const fromPort = wirePortOf(port);
      const drag: DragWire = fromPort === undefined ? { from: n.id } : { from: n.id, fromPort };
      if (!at || !canTake(level, drag, to, seat)) continue;
      const d = dist(at, p);
      if (d <= SEAT_SNAP && (!best || d < best.d)) best = { drag, d };
    }
  if (best) return best.drag;
  const card = cardAt(level.nodes, p);
  return card && canTake(level, { from: card.id }, to, seat) ? { from: card.id } : null;
}
