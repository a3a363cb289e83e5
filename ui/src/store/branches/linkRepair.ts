// Carrying one photograph's whole edit onto another (Paste Edits, Match to This Photo): the
// photograph-bound warps stay the target's own, re-inserted in their place and moved with the
// frame change; and a reconciled chain repaired so that it still renders: one picture wire per
// seat, overridden nodes keep their picture wires, nodes starved of their picture dropped, the
// Output fed, and no cycle.
import { insertCanonical, removeNodes, type Doc } from '../../graph/edit';
import { seatOf, type GraphNode, type GraphWire } from '../../graph/model';
import { pipelineSlots } from '../slots';
import type { GraphState } from '../state';
import { followBetween, followWarp, readFrame } from './geometry';

/** The warps that bend one photograph's own picture: never carried to another photograph. */
const BOUND_WARPS: ReadonlySet<string> = new Set(['tervix.grid_warp', 'tervix.shape_warp']);
const OUTPUT = 'tervix.output';

const key = (w: GraphWire) => `${w.from}→${w.to}:${w.toPort ?? ''}:${w.kind ?? ''}`;

/** A wire that carries the picture: an image wire into a seat other than a mask or a clip. */
export const isPictureWire = (w: GraphWire) => (w.kind ?? 'image') === 'image' && seatOf(w) !== 'mask' && seatOf(w) !== 'clip';

/** The graph carried from a source onto a target whose frame was `targetNodes`': the source's
 * own grid and shape warps left out, the target's re-inserted in their place, moved from the
 * target's frame to the new one, their other wires restored, and masks rewired after the
 * geometry. */
export function withOwnWarps(target: GraphState, carried: GraphState, sourceAspect: number): GraphState {
  const theirs = new Set(carried.nodes.filter((n) => BOUND_WARPS.has(n.type)).map((n) => n.id));
  let doc: Doc = theirs.size > 0 ? removeNodes({ nodes: carried.nodes, wires: carried.wires }, theirs, true) : { nodes: carried.nodes, wires: carried.wires };
  const mine = target.nodes.filter((n) => BOUND_WARPS.has(n.type));
  if (mine.length === 0) return theirs.size > 0 ? pipelineSlots().rewireMasks(doc) : carried;
  const follow = followBetween(readFrame(target.nodes), readFrame(doc.nodes), sourceAspect);
  for (const n of mine) {
    if (doc.nodes.some((m) => m.id === n.id)) continue;
    doc = insertCanonical(doc, followWarp(follow, structuredClone(n)));
  }
  const ids = new Set(doc.nodes.map((n) => n.id));
  const have = new Set(doc.wires.map(key));
  const own = new Set(mine.map((n) => n.id));
  const restored = target.wires.filter((w) => (own.has(w.from) || own.has(w.to)) && !isPictureWire(w) && ids.has(w.from) && ids.has(w.to) && !have.has(key(w)));
  return pipelineSlots().rewireMasks({ nodes: doc.nodes, wires: [...doc.wires, ...restored.map((w) => ({ ...w }))] });
}

/** Whether the wires hold a cycle (walked without recursion). */
function hasCycle(nodes: readonly GraphNode[], wires: readonly GraphWire[]): boolean {
  const indegree = new Map(nodes.map((n) => [n.id, 0]));
  const out = new Map<string, string[]>();
  for (const w of wires) {
    if (!indegree.has(w.from) || !indegree.has(w.to)) continue;
    indegree.set(w.to, indegree.get(w.to)! + 1);
    out.set(w.from, [...(out.get(w.from) ?? []), w.to]);
  }
  const ready = [...indegree].filter(([, d]) => d === 0).map(([id]) => id);
  let seen = 0;
  while (ready.length > 0) {
    const id = ready.pop()!;
    seen += 1;
    for (const to of out.get(id) ?? []) {
      const d = indegree.get(to)! - 1;
      indegree.set(to, d);
      if (d === 0) ready.push(to);
    }
  }
  return seen < indegree.size;
}

/** A reconciled graph repaired so that it renders, or null when it cannot be: a cycle, or an
 * Output that nothing can feed. `member` is the graph the member had; `kept` its overridden
 * node ids. */
export function repairedMatch(member: GraphState, result: GraphState, kept: ReadonlySet<string>): GraphState | null {
  let nodes = result.nodes;
  let wires = result.wires.slice();
  const seatKey = (w: GraphWire) => `${w.to}:${seatOf(w)}`;
  // One picture wire per seat: one touching an overridden node wins, else the first.
  const bySeat = new Map<string, GraphWire>();
  for (const w of wires) {
    if (!isPictureWire(w)) continue;
    const had = bySeat.get(seatKey(w));
    if (!had || (!(kept.has(had.from) || kept.has(had.to)) && (kept.has(w.from) || kept.has(w.to)))) bySeat.set(seatKey(w), w);
  }
  wires = wires.filter((w) => !isPictureWire(w) || bySeat.get(seatKey(w)) === w);
  // An overridden node that lost its picture input or output gets its old wire back.
  const ids = () => new Set(nodes.map((n) => n.id));
  for (const id of kept) {
    const present = ids();
    if (!present.has(id)) continue;
    const oldIn = member.wires.filter((w) => w.to === id && isPictureWire(w));
    const oldOut = member.wires.filter((w) => w.from === id && isPictureWire(w));
    const feeds = wires.some((w) => w.to === id && isPictureWire(w));
    const used = wires.some((w) => w.from === id && isPictureWire(w));
    const back = [...(feeds ? [] : oldIn), ...(used ? [] : oldOut)].filter((w) => present.has(w.from) && present.has(w.to));
    for (const w of back) {
      wires = wires.filter((x) => !(isPictureWire(x) && seatKey(x) === seatKey(w)));
      wires.push({ ...w });
    }
  }
  // Nodes that take a picture but get none go, until none is left starving.
  for (;;) {
    const fed = new Set(wires.filter(isPictureWire).map((w) => w.to));
    const starving = nodes.filter((n) => n.hasIn === true && n.type !== OUTPUT && !kept.has(n.id) && !fed.has(n.id)).map((n) => n.id);
    if (starving.length === 0) break;
    const gone = new Set(starving);
    nodes = nodes.filter((n) => !gone.has(n.id));
    wires = wires.filter((w) => !gone.has(w.from) && !gone.has(w.to));
  }
  // The Output takes the last node with an unused picture output.
  const output = nodes.find((n) => n.type === OUTPUT);
  if (!output) return null;
  if (!wires.some((w) => w.to === output.id && isPictureWire(w))) {
    const used = new Set(wires.filter(isPictureWire).map((w) => w.from));
    const last = [...nodes].reverse().find((n) => n.id !== output.id && n.hasOut === true && !n.type.endsWith('_mask') && !used.has(n.id));
    if (!last) return null;
    wires.push({ from: last.id, to: output.id, toPort: 'in', kind: 'image' });
  }
  if (hasCycle(nodes, wires)) return null;
  return { nodes, wires };
}

/** The warning when a member cannot take a match. */
export const matchWarning = (name: string, id: string) => `Match to This Photo left the member's edits untouched: ${name} (${id}) could not be reconciled between the two photographs' chains.`;
