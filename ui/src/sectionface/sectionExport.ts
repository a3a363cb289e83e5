// Where a Develop section's export tick taps the graph: the Depth Map's own node (its depth
// output) once anything is wired to it; for the other sections the most downstream of the
// section's nodes that still reaches the output through picture wires.
import { seatOf, type GraphNode, type GraphWire } from '../graph/model';
import { layerTick } from './groupFace';
import { sectionNodes, type SectionSpec, type SectionState } from './sections';

const OUTPUT = 'tervix.output';
const EXPORT_LAYER = 'tervix.export_layer';
const LAYER_NODE = /^(layer_\d+)_/;
const NOT_PICTURE_PORTS: ReadonlySet<string> = new Set(['mask', 'depth']);

export interface SectionTap {
  tap: string;
  depth: boolean;
  /** The layer whose node is tapped (a layer tool while that layer is active), else null. */
  layer: string | null;
}

/** A wire that carries the picture: not a mask wire, and neither from nor into a mask or depth port. */
const pictureWire = (w: GraphWire): boolean => w.kind !== 'mask' && !NOT_PICTURE_PORTS.has(seatOf(w)) && !NOT_PICTURE_PORTS.has(w.fromPort ?? 'out');

/** The nodes reached downstream of `from` along picture wires (not `from` itself). */
function downstream(from: string, wires: readonly GraphWire[]): Set<string> {
  const out = new Set<string>();
  const work = [from];
  while (work.length > 0) {
    const id = work.pop()!;
    for (const w of wires) {
      if (w.from !== id || !pictureWire(w) || out.has(w.to)) continue;
      out.add(w.to);
      work.push(w.to);
    }
  }
  return out;
}

/** The tap of a section's export tick, or null when the section has nothing to export. */
export function sectionExportTap(spec: SectionSpec, state: Pick<SectionState, 'nodes' | 'activeLayer'> & { wires: readonly GraphWire[] }): SectionTap | null {
  const own = sectionNodes(spec, state);
  if (spec.title === 'Depth Map') {
    const map = own.find((n) => n.type === 'tervix.depth_map');
    return map && state.wires.some((w) => w.from === map.id || w.to === map.id) ? { tap: map.id, depth: true, layer: null } : null;
  }
  const outputs = new Set(state.nodes.filter((n) => n.type === OUTPUT).map((n) => n.id));
  // A layer tool edits the active layer: that layer's nodes may be tapped, never another layer's.
  const active = spec.tool !== null && state.activeLayer !== null ? (LAYER_NODE.exec(`${state.activeLayer}_`)?.[1] ?? null) : null;
  const layerOfNode = (id: string): string | null => LAYER_NODE.exec(id)?.[1] ?? null;
  const candidates = own.filter((n: GraphNode) => n.type !== EXPORT_LAYER && (layerOfNode(n.id) === null || layerOfNode(n.id) === active));
  const reach = new Map(candidates.map((n) => [n.id, downstream(n.id, state.wires)]));
  const live = candidates.filter((n) => [...reach.get(n.id)!].some((id) => outputs.has(id)));
  // The most downstream: the one no other live node of the section lies below.
  const last = live.find((n) => !live.some((m) => m !== n && reach.get(n.id)!.has(m.id)));
  return last ? { tap: last.id, depth: false, layer: layerOfNode(last.id) } : null;
}

const DEPTH_CONVENTION = 'Written near black, far white (the EXR depth convention)';

/** The hint of a section's export tick: the depth map's own words, else the picture as the
 * section leaves it (on the named layer when the tick taps a layer's node). */
export function sectionTickHint(title: string, depth: boolean, on: boolean, layerName: string | null = null): string {
  if (depth)
    return `${on ? 'The depth map writes into the export as its own layer; click to stop.' : 'Write the depth map into the export as its own layer, in the EXR or as a sibling TIFF.'} ${DEPTH_CONVENTION}`;
  return layerTick(`the picture as ${title} leaves it${layerName === null ? '' : ` on ${layerName}`}`, on).hint;
}

/** The name the export tick gives a layer: its adjustment node's name, else its id. */
export const tapLayerName = (nodes: readonly GraphNode[], layer: string): string => nodes.find((n) => n.id === `${layer}_adj`)?.name ?? layer;
