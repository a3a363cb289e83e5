// Which nodes do depth work, and the canonical Depth Map that feeds them: creating it in its
// place, moving it back there, and wiring its depth output to every node that uses depth.
import { insertCanonical, healAround, newNode, pictureOutputWires, type Doc } from './edit';
import { chainIndex, DEVELOP_CHAIN, MAIN_SEAT, seatOf, type GraphNode, type GraphWire } from './model';
import { depthModel, snapDepthSize } from './params';
import { DEPTH_READER_TYPES } from './ports';

export const DEPTH_MAP_ID = 'depthmap';
export const DEPTH_MAP_TYPE = 'tervix.depth_map';

/** Types that read depth whenever they are on: the depth tools themselves. */
const ALWAYS_DEPTH = new Set(['tervix.fog', 'tervix.key_light', 'tervix.dof', 'tervix.flare']);

function recolorReadsDepth(node: GraphNode): boolean {
  const text = node.textParams?.curves;
  if (!text) return false;
  try {
    const curves: unknown = JSON.parse(text);
    return typeof curves === 'object' && curves !== null && Object.keys(curves).some((k) => k.startsWith('depth_'));
  } catch {
    return false;
  }
}

/** True when an enabled depth-reading node does depth work: the depth tools when on, Halation
 * with a depth weighting, Recolor with a depth curve, a mask with its depth switch on. */
export function usesDepth(node: GraphNode): boolean {
  if (node.enabled === false || !DEPTH_READER_TYPES.has(node.type)) return false;
  if (ALWAYS_DEPTH.has(node.type)) return true;
  if (node.type === 'tervix.halation') return (node.params?.by_depth ?? 0) !== 0;
  if (node.type === 'tervix.recolor') return recolorReadsDepth(node);
  return (node.params?.depth_on ?? 0) !== 0;
}

export interface DepthPreferences {
  depthModel?: unknown;
  depthEdges?: unknown;
  depthFlatten?: unknown;
  depthSize?: unknown;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A new canonical Depth Map with the preferred model, edges, flatten and size. */
export function newDepthMap(prefs: DepthPreferences): GraphNode {
  const model = depthModel(typeof prefs.depthModel === 'string' ? prefs.depthModel : undefined).id;
  const node = newNode(DEPTH_MAP_TYPE, DEPTH_MAP_ID);
  const params = { ...node.params };
  if (finite(prefs.depthEdges)) params.edges = prefs.depthEdges;
  if (finite(prefs.depthFlatten)) params.flatten = prefs.depthFlatten;
  params.size = snapDepthSize(model, finite(prefs.depthSize) ? prefs.depthSize : params.size ?? 518);
  return { ...node, params, textParams: { ...node.textParams, model } };
}

/** The graph with a mask wire from the Depth Map's depth output into every node in `readers`
 * whose depth seat is still empty. */
export function wireDepthReaders(doc: Doc, mapId: string, readers: readonly GraphNode[]): Doc {
  let wires = doc.wires;
  for (const reader of readers) {
    if (reader.id === mapId || wires.some((w) => w.to === reader.id && seatOf(w) === 'depth')) continue;
    wires = [...wires, { from: mapId, fromPort: 'depth', to: reader.id, toPort: 'depth', kind: 'mask' }];
  }
  return wires === doc.wires ? doc : { nodes: doc.nodes, wires };
}

/** The graph with a canonical Depth Map (created in its place when missing) wired to the given
 * readers. */
export function ensureDepthFor(doc: Doc, readers: readonly GraphNode[], prefs: DepthPreferences): Doc {
  if (readers.length === 0) return doc;
  let next = doc;
  const existing = doc.nodes.find((n) => n.id === DEPTH_MAP_ID) ?? doc.nodes.find((n) => n.type === DEPTH_MAP_TYPE);
  const mapId = existing?.id ?? DEPTH_MAP_ID;
  if (!existing) next = insertCanonical(next, newDepthMap(prefs));
  return wireDepthReaders(next, mapId, readers);
}

/** The graph with a canonical Depth Map that sits out of its place moved back there (its
 * picture chain healed; its depth wires kept). */
export function moveDepthMapToPlace(doc: Doc): Doc {
  const map = doc.nodes.find((n) => n.id === DEPTH_MAP_ID);
  if (!map) return doc;
  const at = chainIndex(DEPTH_MAP_ID);
  const laterId = DEVELOP_CHAIN.slice(at + 1).find((id) => doc.nodes.some((n) => n.id === id) && doc.wires.some((w) => w.to === id && seatOf(w) === MAIN_SEAT && w.kind !== 'mask'));
  if (laterId === undefined) return doc;
  const feed = doc.wires.find((w) => w.to === laterId && seatOf(w) === MAIN_SEAT && w.kind !== 'mask');
  if (feed?.from === DEPTH_MAP_ID) return doc;
  const healed = healAround(doc, DEPTH_MAP_ID);
  const picture = pictureOutputWires(healed, DEPTH_MAP_ID);
  const others = healed.wires.filter((w) => !picture.includes(w) && !(w.to === DEPTH_MAP_ID && seatOf(w) === MAIN_SEAT));
  const target = others.find((w) => w.to === laterId && seatOf(w) === MAIN_SEAT && w.kind !== 'mask');
  if (!target) return doc;
  const wires: GraphWire[] = [];
  for (const w of others) {
    if (w !== target) {
      wires.push(w);
      continue;
    }
    wires.push({ ...w, to: DEPTH_MAP_ID, toPort: MAIN_SEAT });
    wires.push({ from: DEPTH_MAP_ID, to: laterId, toPort: MAIN_SEAT, kind: 'image' });
  }
  return { nodes: healed.nodes, wires };
}
