// Keeping the Develop workspace's export taps in step with the graph after every change: a
// section tap whose tapped node is gone, or that nothing feeds, is removed; a layer-mask tap whose
// layer is gone is removed, and its name follows the layer's name; the wires into taps stay at the
// end of the wire list.
import { seatOf, type GraphNode, type GraphWire } from '../../graph/model';
import type { AppState } from '../state';

const EXPORT_LAYER = 'tervix.export_layer';
const MASK_TAP = /^dev_xm_(layer_\d+)$/;
const SECTION_TAP = /^dev_x_/;

export function exportTapCleanup(before: AppState, after: AppState): AppState {
  if (after.nodes === before.nodes && after.wires === before.wires) return after;
  const ids = new Set(after.nodes.map((n) => n.id));
  const drop = new Set<string>();
  const renamed = new Map<string, string>();
  for (const n of after.nodes) {
    if (n.type !== EXPORT_LAYER) continue;
    const mask = MASK_TAP.exec(n.id);
    if (mask) {
      const adj = after.nodes.find((x) => x.id === `${mask[1]}_adj`);
      if (!adj) drop.add(n.id);
      else if (adj.name !== undefined && n.name !== `${adj.name} Mask Export Layer`) renamed.set(n.id, `${adj.name} Mask Export Layer`);
    } else if (SECTION_TAP.test(n.id)) {
      const tapped = typeof n.tap === 'string' ? n.tap : null;
      const fed = after.wires.some((w) => w.to === n.id && (seatOf(w) === 'in' || seatOf(w) === 'mask'));
      if ((tapped !== null && !ids.has(tapped)) || !fed) drop.add(n.id);
    }
  }
  let nodes: GraphNode[] = after.nodes;
  let wires: GraphWire[] = after.wires;
  if (drop.size > 0 || renamed.size > 0) {
    nodes = nodes.filter((n) => !drop.has(n.id)).map((n) => (renamed.has(n.id) ? { ...n, name: renamed.get(n.id) } : n));
    wires = wires.filter((w) => !drop.has(w.from) && !drop.has(w.to));
  }
  const taps = new Set(nodes.filter((n) => n.type === EXPORT_LAYER).map((n) => n.id));
  const intoTap = (w: GraphWire) => taps.has(w.to);
  const firstTapWire = wires.findIndex(intoTap);
  if (firstTapWire >= 0 && wires.slice(firstTapWire).some((w) => !intoTap(w))) wires = [...wires.filter((w) => !intoTap(w)), ...wires.filter(intoTap)];
  return nodes === after.nodes && wires === after.wires ? after : { ...after, nodes, wires };
}
