// The pages' edit graph: node cards, wires, backdrops and groups, the develop chain's fixed ids in
// their one order, and small pure lookups over a graph level. Every other module of the pages
// (store, wrappers, views) takes these records from here.

/** One control a group card shows for parameters of its inner nodes. */
export interface PublishedControl {
  label: string;
  node: string;
  param: string;
  range?: [number, number];
  default?: number;
  /** Further inner parameters the same control drives. */
  also?: Array<{ node: string; param: string }>;
  /** A menu: each choice writes numbers (numeric parameters) or texts (text parameters). */
  options?: Array<{ label: string; writes: Array<{ node: string; param: string; value: number | string }> }>;
}

/** A curve point's handles: [dx, dy] offsets to the left and right; `broken` lets them move
 * apart (the editor's flag; the back end reads only the offsets). */
export interface CurveHandle {
  l?: [number, number];
  r?: [number, number];
  broken?: boolean;
}

/** A handle record as stored and sent: offsets only when they are finite pairs; null when it has
 * neither. */
export function readCurveHandle(h: unknown, keepBroken = true): CurveHandle | null {
  if (typeof h !== 'object' || h === null || Array.isArray(h)) return null;
  const pair = (v: unknown): [number, number] | undefined =>
    Array.isArray(v) && v.length === 2 && v.every((x) => typeof x === 'number' && Number.isFinite(x)) ? [v[0] as number, v[1] as number] : undefined;
  const { l, r, broken } = h as { l?: unknown; r?: unknown; broken?: unknown };
  const out: CurveHandle = {};
  const lp = pair(l);
  const rp = pair(r);
  if (lp) out.l = lp;
  if (rp) out.r = rp;
  if (!lp && !rp) return null;
  if (keepBroken && broken === true) out.broken = true;
  return out;
}

/** A node card of the pages' graph. Nodes the store makes carry every listed field; stored and
 * foreign graphs may lack some, so readers treat each as optional. */
export interface GraphNode {
  id: string;
  /** "tervix.<op>", or "tervix.group" for a group card. */
  type: string;
  name?: string;
  /** Colour category: "source", "color", "detail", "masking", "utility" or "group". */
  cat?: string;
  x?: number;
  y?: number;
  enabled?: boolean;
  /** Numeric parameters; switches are 0 or 1. */
  params?: Record<string, number>;
  /** Text parameters; structured values are JSON text. */
  textParams?: Record<string, string>;
  note?: string;
  tint?: string;
  badge?: string;
  curves?: Record<string, ReadonlyArray<readonly [number, number]>>;
  curveInterp?: string;
  curveTangents?: Record<string, number[]>;
  curveHandles?: Record<string, Array<CurveHandle | null>>;
  strokes?: unknown[];
  regions?: unknown[];
  isGroup?: boolean;
  groupNodes?: GraphNode[];
  groupWires?: GraphWire[];
  /** Wires crossing the group's edge; the outside end is the empty text. */
  groupBoundary?: GraphWire[];
  published?: PublishedControl[];
  /** "sharpening" or "skin" for a layer tool group. */
  tool?: string;
  recipe?: string;
  artKind?: string;
  layerOff?: string[];
  bakedFrom?: unknown;
  hasIn?: boolean;
  hasIn2?: boolean;
  hasIn3?: boolean;
  hasOut?: boolean;
  maskIn?: boolean;
  maskOut?: boolean;
  depthIn?: boolean;
  depthOut?: boolean;
  alphaIn?: boolean;
  fileMaskOut?: boolean;
  [field: string]: unknown;
}

/** A wire: `toPort` is the seat ("in", "in2", "mask", ...); `fromPort` is absent for a node's
 * main output. The wire list is ordered and its order is kept. */
export interface GraphWire {
  from: string;
  fromPort?: string;
  to: string;
  toPort?: string;
  /** "image", "mask", or "group" for a wire leaving a group card. */
  kind?: string;
  /** On boundary wires: the group's own seat the wire stands for. */
  groupPort?: string;
  [field: string]: unknown;
}

export interface Backdrop {
  id: string;
  name: string;
  x: number;
  y: number;
  /** At least `BACKDROP_MIN_W`. */
  w: number;
  /** At least `BACKDROP_MIN_H`. */
  h: number;
  /** Index into `BACKDROP_COLORS`. */
  color: number;
}

export interface GraphDoc {
  nodes: readonly GraphNode[];
  wires: readonly GraphWire[];
}

/** Card size in graph-view units. */
export const CARD_W = 140;
export const CARD_H = 78;
export const BACKDROP_MIN_W = 120;
export const BACKDROP_MIN_H = 80;
export const BACKDROP_COLORS: readonly string[] = ['#2b2620', '#20262b', '#26202b', '#202b22', '#2b2020'];

export const GROUP_TYPE = 'tervix.group';
export const TYPE_PREFIX = 'tervix.';
export const MAIN_SEAT = 'in';

/** The develop chain's fixed ids in their one order (the section order). */
export const DEVELOP_CHAIN: readonly string[] = [
  'src',
  'modeldenoise',
  'merge',
  'lens',
  'crop',
  'gridwarp',
  'shapewarp',
  'depthmap',
  'colorchecker',
  'stdcolor',
  'detail',
  'detaileq',
  'cbal',
  'exposure',
  'toneeq',
  'bw',
  'denoise',
  'sharpen',
  'sharpening',
  'skin',
  'vignette',
  'grain',
  'keylight',
  'fog',
  'dof',
  'flare',
  'halation',
  'bend',
  'recolor',
  'colorconsole',
  'profile',
  'levels',
  'curves',
  'paper',
  'art',
  'output',
];

const CHAIN_INDEX: ReadonlyMap<string, number> = new Map(DEVELOP_CHAIN.map((id, i) => [id, i]));

/** Position of a canonical id in the develop chain, or -1. */
export function chainIndex(id: string): number {
  return CHAIN_INDEX.get(id) ?? -1;
}

export function isGroupNode(node: GraphNode | undefined): boolean {
  return !!node && (node.type === GROUP_TYPE || node.isGroup === true);
}

export function findNode(graph: GraphDoc, nodeId: string): GraphNode | undefined {
  return graph.nodes.find((n) => n.id === nodeId);
}

/** The seat a wire enters (the main seat when unnamed). */
export function seatOf(wire: GraphWire): string {
  return wire.toPort ?? MAIN_SEAT;
}

/** The wire into a node's main picture seat, if any. */
export function mainInputWire(graph: GraphDoc, nodeId: string): GraphWire | undefined {
  return graph.wires.find((w) => w.to === nodeId && seatOf(w) === MAIN_SEAT);
}

/** The node that feeds a node's main picture seat, or null. */
export function mainInputSource(graph: GraphDoc, nodeId: string): string | null {
  return mainInputWire(graph, nodeId)?.from ?? null;
}

/** Every node id of a graph level and of the groups inside it. Walks with an explicit stack, so
 * deeply nested stored groups cannot exhaust the call stack. */
export function allNodeIds(nodes: readonly GraphNode[]): Set<string> {
  const ids = new Set<string>();
  const stack: Array<readonly GraphNode[]> = [nodes];
  while (stack.length > 0) {
    for (const n of stack.pop()!) {
      ids.add(n.id);
      if (Array.isArray(n.groupNodes)) stack.push(n.groupNodes);
    }
  }
  return ids;
}

/** The ids that were in `before` and are not in `after` (searched through groups); empty without
 * building any set when both levels hold the same ids in the same places and the same inner
 * lists, which is the common case of a parameter change. */
export function vanishedIds(before: readonly GraphNode[], after: readonly GraphNode[]): Set<string> {
  if (before === after) return new Set();
  if (before.length === after.length && before.every((n, i) => n.id === after[i].id && n.groupNodes === after[i].groupNodes)) return new Set();
  const now = allNodeIds(after);
  const gone = new Set<string>();
  for (const id of allNodeIds(before)) if (!now.has(id)) gone.add(id);
  return gone;
}

/** The first node with the id at this level or inside its groups. */
export function findNodeDeep(nodes: readonly GraphNode[], nodeId: string): GraphNode | undefined {
  const stack: Array<readonly GraphNode[]> = [nodes];
  while (stack.length > 0) {
    for (const n of stack.pop()!) {
      if (n.id === nodeId) return n;
      if (Array.isArray(n.groupNodes)) stack.push(n.groupNodes);
    }
  }
  return undefined;
}

/** The nodes with the node `findNodeDeep` finds replaced through `update`, its groups rebuilt
 * around it; the same list when the node is missing or `update` returns it unchanged. */
export function updateNodeDeep(nodes: readonly GraphNode[], nodeId: string, update: (n: GraphNode) => GraphNode): GraphNode[] {
  const stack: Array<{ level: readonly GraphNode[]; path: readonly number[] }> = [{ level: nodes, path: [] }];
  let path: number[] | null = null;
  while (stack.length > 0 && path === null) {
    const { level, path: at } = stack.pop()!;
    for (let i = 0; i < level.length && path === null; i += 1) {
      if (level[i].id === nodeId) path = [...at, i];
      else if (Array.isArray(level[i].groupNodes)) stack.push({ level: level[i].groupNodes!, path: [...at, i] });
    }
  }
  if (path === null) return nodes as GraphNode[];
  const chain: GraphNode[][] = [nodes as GraphNode[]];
  for (let d = 0; d < path.length - 1; d += 1) chain.push(chain[d][path[d]].groupNodes!);
  let replaced = update(chain[path.length - 1][path[path.length - 1]]);
  for (let d = path.length - 1; d >= 0; d -= 1) {
    const level = chain[d];
    if (replaced === level[path[d]]) return nodes as GraphNode[];
    const out = level.slice();
    out[path[d]] = replaced;
    if (d === 0) return out;
    replaced = { ...chain[d - 1][path[d - 1]], groupNodes: out };
  }
  return nodes as GraphNode[];
}

/** Every node at this level and inside its groups, outer levels first. */
export function allNodes(nodes: readonly GraphNode[]): GraphNode[] {
  const out: GraphNode[] = [];
  const stack: Array<readonly GraphNode[]> = [nodes];
  while (stack.length > 0) {
    for (const n of stack.pop()!) {
      out.push(n);
      if (Array.isArray(n.groupNodes)) stack.push(n.groupNodes);
    }
  }
  return out;
}

/** The list with its first item matching `match` replaced through `update`; the same list when
 * none matches or `update` returns the item unchanged. */
export function replaceFirst<T>(list: readonly T[], match: (item: T) => boolean, update: (item: T) => T): T[] {
  const at = list.findIndex(match);
  if (at < 0) return list as T[];
  const next = update(list[at]);
  if (next === list[at]) return list as T[];
  const out = list.slice();
  out[at] = next;
  return out;
}

/** The nodes with one node replaced through `update` (this level only); the same list when the
 * node is missing or `update` returns it unchanged. */
export function updateNode(nodes: readonly GraphNode[], nodeId: string, update: (n: GraphNode) => GraphNode): GraphNode[] {
  return replaceFirst(nodes, (n) => n.id === nodeId, update);
}

/** The type id without its "tervix." prefix. */
export function opOf(type: string): string {
  return type.startsWith(TYPE_PREFIX) ? type.slice(TYPE_PREFIX.length) : type;
}
