// The lookups that find which picture a tool on a node sees. Pure functions of the nodes and
// wires; the graph records and the develop chain live in the graph model.
import { DEVELOP_CHAIN, findNode, MAIN_SEAT, mainInputSource, mainInputWire, type GraphDoc, type GraphNode } from './model';

export { DEVELOP_CHAIN, findNode, mainInputSource, mainInputWire };
export type { GraphDoc, GraphNode, GraphWire } from './model';

export const BLACK_WHITE = 'tervix.black_white';
export const CROP_ROTATE = 'tervix.crop_rotate';
export const TONE_PROFILE = 'tervix.tone_profile';

/** Node types whose hue selection reads the colours from above a black-and-white conversion. */
const HUE_FED_TYPES: ReadonlySet<string> = new Set(['tervix.hue_range_mask', 'tervix.color_range_mask', 'tervix.recolor']);

/** A black-and-white conversion that converts: switched on with an amount above 0. */
export function isActiveConversion(node: GraphNode | undefined): boolean {
  return !!node && node.type === BLACK_WHITE && node.enabled !== false && (node.params?.amount ?? 0) > 0;
}

/** The nearest active black-and-white conversion up the picture chain from a node, or null. */
export function conversionAbove(graph: GraphDoc, nodeId: string): string | null {
  const seen = new Set<string>([nodeId]);
  let current = mainInputSource(graph, nodeId);
  while (current !== null && !seen.has(current)) {
    if (isActiveConversion(findNode(graph, current))) return current;
    seen.add(current);
    current = mainInputSource(graph, current);
  }
  return null;
}

/** A node that turns the picture it reads into a mask (it ends a picture chain). */
function makesMask(node: GraphNode | undefined): boolean {
  return !!node && (node.maskOut === true || node.type.endsWith('_mask'));
}

/** The first Tone Profile down the picture chain from a node (following each node's first
 * picture output into a main seat, past the masks that read the picture), or null. */
export function profileBelow(graph: GraphDoc, nodeId: string): string | null {
  const seen = new Set<string>([nodeId]);
  let current = nodeId;
  for (;;) {
    const next = graph.wires.find(
      (w) => w.from === current && (w.toPort ?? MAIN_SEAT) === MAIN_SEAT && w.kind !== 'mask' && !makesMask(findNode(graph, w.to)),
    )?.to;
    if (next === undefined || seen.has(next)) return null;
    if (findNode(graph, next)?.type === TONE_PROFILE) return next;
    seen.add(next);
    current = next;
  }
}

/** For a hue or colour range mask or a Recolor below an active conversion: the conversion's own
 * input, so the tool selects on the colours before they were converted. Null otherwise. */
export function hueMaskFeedBelowConversion(graph: GraphDoc, nodeId: string): string | null {
  const node = findNode(graph, nodeId);
  if (!node || !HUE_FED_TYPES.has(node.type)) return null;
  const conversion = conversionAbove(graph, nodeId);
  return conversion === null ? null : mainInputSource(graph, conversion);
}

/** The graph's black-and-white conversion: the first one, preferring one that is not the
 * develop chain's own section node. */
export function graphConversion(graph: GraphDoc): GraphNode | undefined {
  const all = graph.nodes.filter((n) => n.type === BLACK_WHITE);
  return all.find((n) => !DEVELOP_CHAIN.includes(n.id)) ?? all[0];
}

/** The node whose colours a hue tool on `nodeId` samples: its hue feed, else its main input,
 * else (a chain node after "bw" while the conversion is active) the conversion's input, else the
 * main input of the first later chain node present in the wires. Null when there is none. */
export function hueSourceNodeFor(graph: GraphDoc, nodeId: string): string | null {
  const feed = hueMaskFeedBelowConversion(graph, nodeId);
  if (feed !== null) return feed;
  const input = mainInputSource(graph, nodeId);
  if (input !== null) return input;
  const position = DEVELOP_CHAIN.indexOf(nodeId);
  if (position < 0) return null;
  const conversion = graphConversion(graph);
  if (isActiveConversion(conversion) && position > DEVELOP_CHAIN.indexOf('bw')) {
    const before = mainInputSource(graph, conversion!.id);
    if (before !== null) return before;
  }
  for (const later of DEVELOP_CHAIN.slice(position + 1)) {
    const source = mainInputSource(graph, later);
    if (source !== null) return source;
  }
  return null;
}

/** The nodes along a node's main-input chain, upstream first, ending at the node itself. */
export function chainInto(graph: GraphDoc, nodeId: string): GraphNode[] {
  const chain: GraphNode[] = [];
  const seen = new Set<string>();
  let current: string | null = nodeId;
  while (current !== null && !seen.has(current)) {
    seen.add(current);
    const node = findNode(graph, current);
    if (node) chain.push(node);
    current = mainInputSource(graph, current);
  }
  return chain.reverse();
}

/** The nodes with one node switched off, looked for inside groups too. */
export function withNodeDisabled(nodes: readonly GraphNode[], nodeId: string): GraphNode[] {
  return nodes.map((n) => {
    let next = n.id === nodeId ? { ...n, enabled: false } : n;
    if (Array.isArray(n.groupNodes)) next = { ...next, groupNodes: withNodeDisabled(n.groupNodes, nodeId) };
    return next;
  });
}

/** The before view's graph: the default graph with a copy of the current crop-and-rotate node
 * under the id "crop", spliced into the chain when the default wires do not use it yet. */
export function beforeGraph(defaults: GraphDoc, current: GraphDoc): GraphDoc {
  const crop = findNode(current, 'crop') ?? current.nodes.find((n) => n.type === CROP_ROTATE);
  if (!crop) return { nodes: [...defaults.nodes], wires: [...defaults.wires] };
  const copy: GraphNode = structuredClone({ ...crop, id: 'crop' });
  const nodes = [...defaults.nodes.filter((n) => n.id !== 'crop'), copy];
  let wires = [...defaults.wires];
  if (!wires.some((w) => w.from === 'crop' || w.to === 'crop')) {
    const later = DEVELOP_CHAIN.slice(DEVELOP_CHAIN.indexOf('crop') + 1).find(
      (id) => nodes.some((n) => n.id === id) && mainInputWire({ nodes, wires }, id) !== undefined,
    );
    if (later !== undefined) {
      const taken = mainInputWire({ nodes, wires }, later)!;
      wires = wires.map((w) => (w === taken ? { ...w, to: 'crop', toPort: MAIN_SEAT } : w));
      wires.push({ from: 'crop', to: later, toPort: MAIN_SEAT, kind: taken.kind ?? 'image' });
    }
  }
  return { nodes, wires };
}
