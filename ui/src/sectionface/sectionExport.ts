// Where a Develop section's export tick taps the graph: the Depth Map's own node (its depth
// output) once anything is wired to it; for the other sections the most downstream of the
// section's nodes that still reaches the output through picture wires.
import { seatOf, type GraphNode, type GraphWire } from '../graph/model';
import { layerTick } from './groupFace';
import { sectionNodes, type SectionSpec, type SectionState } from './sections';

const OUTPUT = 'tervix.output';
const EXPORT_LAYER = 'tervix.export_layer';
const LAYER_NODE = /^layer_\d+_/;
const NOT_PICTURE_PORTS: ReadonlySet<string> = new Set(['mask', 'depth']);

export interface SectionTap {
  tap: string;
  depth: boolean;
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
    return map && state.wires.some((w) => w.from === map.id || w.to === map.id) ? { tap: map.id, depth: true } : null;
  }
  const outputs = new Set(state.nodes.filter((n) => n.type === OUTPUT).map((n) => n.id));
  const candidates = own.filter((n: GraphNode) => n.type !== EXPORT_LAYER && !LAYER_NODE.test(n.id));
  const reach = new Map(candidates.map((n) => [n.id, downstream(n.id, state.wires)]));
  const live = candidates.filter((n) => [...reach.get(n.id)!].some((id) => outputs.has(id)));
  // The most downstream: the one no other live node of the section lies below.
  const last = live.find((n) => !live.some((m) => m !== n && reach.get(n.id)!.has(m.id)));
  return last ? { tap: last.id, depth: false } : null;
}

const DEPTH_CONVENTION = 'Written near black, far white (the EXR depth convention)';

/** The hint of a section's export tick: the depth map's own words, else the picture as the
 * section leaves it. */
export function sectionTickHint(title: string, depth: boolean, on: boolean): string {
  if (depth)
    return `${on ? 'The depth map writes into the export as its own layer; click to stop.' : 'Write the depth map into the export as its own layer, in the EXR or as a sibling TIFF.'} ${DEPTH_CONVENTION}`;
  return layerTick(`the picture as ${title} leaves it`, on).hint;
}
