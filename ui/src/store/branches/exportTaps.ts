// Keeping the Develop workspace's export taps in step with the graph after every change: a
// section tap whose tapped node is gone, or that nothing feeds, is removed; a layer-mask tap whose
// layer is gone is removed, and its name follows the layer's name; the wires into taps stay at the
// end of the wire list. The Finish layers' taps inside the Finish group ("art_x_<layer>" and
// "art_xm_<layer>") go with their layer (the mask tap also with its mask) and follow its name.
import { seatOf, type GraphNode, type GraphWire } from '../../graph/model';
import { FINISH_ID, maskOf } from '../finish/stack';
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
  nodes = finishTapsInStep(nodes, wires);
  const taps = new Set(nodes.filter((n) => n.type === EXPORT_LAYER).map((n) => n.id));
  const intoTap = (w: GraphWire) => taps.has(w.to);
  const firstTapWire = wires.findIndex(intoTap);
  if (firstTapWire >= 0 && wires.slice(firstTapWire).some((w) => !intoTap(w))) wires = [...wires.filter((w) => !intoTap(w)), ...wires.filter(intoTap)];
  return nodes === after.nodes && wires === after.wires ? after : { ...after, nodes, wires };
}

const FINISH_TAP = /^art_(x|xm)_(.+)$/;

/** The top-level nodes with the Finish group's taps in step with its layers (the same list when
 * nothing changed). */
function finishTapsInStep(nodes: GraphNode[], wires: GraphWire[]): GraphNode[] {
  const art = nodes.find((n) => n.id === FINISH_ID && Array.isArray(n.groupNodes));
  if (!art) return nodes;
  const inner = art.groupNodes!;
  const drop = new Set<string>();
  const renamed = new Map<string, string>();
  for (const n of inner) {
    const m = n.type === EXPORT_LAYER ? FINISH_TAP.exec(n.id) : null;
    if (!m) continue;
    const layer = inner.find((x) => x.id === m[2]);
    const mask = m[1] === 'xm';
    if (!layer || (mask && maskOf({ nodes, wires }, layer.id) === null)) drop.add(n.id);
    else {
      const name = `${layer.name ?? layer.id} ${mask ? 'Mask Export Layer' : 'Export Layer'}`;
      if (n.name !== name) renamed.set(n.id, name);
    }
  }
  if (drop.size === 0 && renamed.size === 0) return nodes;
  const group: GraphNode = {
    ...art,
    groupNodes: inner.filter((n) => !drop.has(n.id)).map((n) => (renamed.has(n.id) ? { ...n, name: renamed.get(n.id) } : n)),
    groupWires: (art.groupWires ?? []).filter((w) => !drop.has(w.from) && !drop.has(w.to)),
  };
  return nodes.map((n) => (n === art ? group : n));
}
