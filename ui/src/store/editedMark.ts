// Whether a photograph's graph still does what its fresh graph does: the same nodes (by id and
// type, switched the same way, with the same settings once values equal to a parameter's
// starting value are set aside) and the same wires, wherever the cards sit. Undoing back to the
// photograph as it came takes its edited mark off again.
import { initialValue, numericDefault, TEXT_DEFAULTS } from '../graph/params';
import type { GraphNode, GraphWire } from '../graph/model';
import { freshGraphFor, withEdited } from './helpers';
import type { AppState } from './state';

const startOf = (type: string, param: string) => initialValue(type, param) ?? numericDefault(type, param);

/** A node's settings that differ from where its type starts, in key order, at every depth. */
function settingsOf(n: GraphNode): unknown {
  const params = Object.entries(n.params ?? {})
    .filter(([k, v]) => v !== startOf(n.type, k))
    .sort(([a], [b]) => (a < b ? -1 : 1));
  const texts = Object.entries(n.textParams ?? {})
    .filter(([k, v]) => v !== '' && v !== TEXT_DEFAULTS[n.type]?.[k])
    .sort(([a], [b]) => (a < b ? -1 : 1));
  return [n.id, n.type, n.enabled !== false, params, texts, (n.groupNodes ?? []).map(settingsOf), wiresOf(n.groupWires ?? [])];
}

const wiresOf = (wires: readonly GraphWire[]): string[] => wires.map((w) => `${w.from}.${w.fromPort ?? ''}>${w.to}.${w.toPort ?? ''}:${w.kind ?? ''}`).sort();

/** The graph's picture-making content, as one text. */
export function editSignature(graph: { nodes: readonly GraphNode[]; wires: readonly GraphWire[] }): string {
  return JSON.stringify([[...graph.nodes].sort((a, b) => (a.id < b.id ? -1 : 1)).map(settingsOf), wiresOf(graph.wires)]);
}

/** After an undo, a redo or a jump in the history: the open photograph's edited mark follows
 * whether its graph is back at its fresh one. */
export function markFollowsHistory(s: AppState): AppState {
  const id = s.activeImage;
  if (id === '') return s;
  const fresh = editSignature(freshGraphFor(s, id)) === editSignature(s);
  return withEdited(s, id, !fresh);
}
