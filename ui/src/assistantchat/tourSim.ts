// A tour plan played on a copy of the graph with the store's own actions: each add puts in a
// node, each splice drops the node into the wire that feeds the Output's main input, each connect
// and disconnect wires as the user's drag would. The first wiring step that the plan already made,
// that the graph refuses or that names a node not there yet is reported; otherwise the problems
// of the nodes the plan added, in the order they are repaired.
import { seatOf, type GraphWire } from '../graph/model';
import { FIELD_INPUT_TYPES, portFlags } from '../graph/ports';
import { reduceQuiet } from '../store/pipeline';
import type { AppState } from '../store/state';
import { seatOfRef, typeOfRef } from './stepRefs';
import type { TourStep } from './tours';

export type Dropped = 'redundant' | 'refused' | 'missing';
export type ProblemKind = 'off-path' | 'no-picture-in' | 'mask-unfed' | 'mask-unused';
export const PROBLEM_ORDER: readonly ProblemKind[] = ['off-path', 'no-picture-in', 'mask-unfed', 'mask-unused'];

export interface Problem {
  kind: ProblemKind;
  /** The node type ("tervix.blur") and the index of the step that adds it. */
  type: string;
  add: number;
}

export interface Simulated {
  /** The first wiring step to drop, with why. */
  drop: { index: number; why: Dropped } | null;
  /** The problems of the added nodes, in repair order (empty when a step is dropped). */
  problems: Problem[];
  /** The graph once played. */
  state: AppState;
  /** The nodes the plan added: their type, id in the played graph and the index of their add. */
  added: Array<{ type: string; id: string; add: number }>;
}

/** The wire's seat for an input port stop's seat. */
const wireSeat = (seat: string) => (seat === 'depth-in' ? 'depth' : seat);
/** The wire's source port for an output port stop's seat: the card's main output has none. */
const wireFromPort = (seat: string) => (seat === 'depth-out' ? 'depth' : seat === 'file-mask' ? 'mask' : undefined);

/** Whether a node type makes a mask (its main output is a mask). */
export const makesMask = (type: string) => portFlags(type).maskOut === true;
/** Whether a node type passes a picture through: a picture input and a picture output. */
export const passesPicture = (type: string) => {
  const f = portFlags(type);
  return f.hasIn === true && f.hasOut === true && f.maskOut !== true;
};
/** Whether a node type's main input takes a picture (not a mask or field). */
export const takesPictureIn = (type: string) => portFlags(type).hasIn === true && !FIELD_INPUT_TYPES.has(type);
/** Whether a node type has a mask input that limits where it applies. */
export const takesMask = (type: string) => portFlags(type).maskIn === true;

/** Whether the node reaches the Output through the wires. */
function reachesOutput(wires: readonly GraphWire[], from: string, output: string): boolean {
  const seen = new Set([from]);
  const todo = [from];
  while (todo.length > 0) {
    const at = todo.pop()!;
    if (at === output) return true;
    for (const w of wires) {
      if (w.from === at && !seen.has(w.to)) {
        seen.add(w.to);
        todo.push(w.to);
      }
    }
  }
  return false;
}

/** Plays the steps on the graph of `start` (at its top level). */
export function simulatePlan(start: AppState, steps: readonly TourStep[]): Simulated {
  let s: AppState = { ...start, openedGroup: null };
  const added: Array<{ type: string; id: string; add: number }> = [];
  const nodeOf = (ref: string | undefined): string | null => {
    const type = typeOfRef(ref);
    if (type === null) return null;
    const mine = [...added].reverse().find((a) => a.type === type);
    return mine?.id ?? s.nodes.find((n) => n.type === type)?.id ?? null;
  };
  const taken = new Set(s.nodes.map((n) => n.id));
  for (let i = 0; i < steps.length; i += 1) {
    const x = steps[i];
    if (x.stop.startsWith('graph.add.')) {
      const type = `tervix.${x.stop.slice('graph.add.'.length)}`;
      let n = added.length + 1;
      while (taken.has(`tour_${n}`)) n += 1;
      const id = `tour_${n}`;
      taken.add(id);
      s = reduceQuiet(s, { type: 'add_node', node: { id, type } });
      if (s.nodes.some((m) => m.id === id)) added.push({ type, id, add: i });
    } else if (x.stop === 'graph.splice') {
      const id = nodeOf(x.from);
      if (id === null) return { drop: { index: i, why: 'missing' }, problems: [], state: s, added };
      const fedIn = s.wires.some((w) => w.to === id && seatOf(w) === 'in');
      if (fedIn && s.wires.some((w) => w.from === id)) return { drop: { index: i, why: 'redundant' }, problems: [], state: s, added };
      const output = s.nodes.find((n) => n.type === 'tervix.output')?.id;
      const into = s.wires.find((w) => w.to === output && seatOf(w) === 'in');
      const next = into ? reduceQuiet(s, { type: 'splice_node_into_wire', id, from: into.from, to: into.to, toPort: 'in' }) : s;
      if (next === s || next.wires === s.wires) return { drop: { index: i, why: 'refused' }, problems: [], state: s, added };
      s = next;
    } else if (x.stop === 'graph.connect') {
      const from = nodeOf(x.from);
      const to = nodeOf(x.to);
      if (from === null || to === null) return { drop: { index: i, why: 'missing' }, problems: [], state: s, added };
      const toPort = wireSeat(seatOfRef(x.to));
      const fromPort = wireFromPort(seatOfRef(x.from));
      if (s.wires.some((w) => w.from === from && w.to === to && seatOf(w) === toPort && w.fromPort === fromPort)) return { drop: { index: i, why: 'redundant' }, problems: [], state: s, added };
      const next = reduceQuiet(s, { type: 'connect', wire: { from, to, toPort, ...(fromPort ? { fromPort } : {}) } });
      if (next.wires === s.wires) return { drop: { index: i, why: 'refused' }, problems: [], state: s, added };
      s = next;
    } else if (x.stop === 'graph.disconnect') {
      const to = nodeOf(x.to);
      if (to !== null) s = reduceQuiet(s, { type: 'disconnect', to, toPort: wireSeat(seatOfRef(x.to)) });
    }
  }
  const output = s.nodes.find((n) => n.type === 'tervix.output')?.id ?? '';
  const problems: Problem[] = [];
  for (const a of added) {
    const fed = s.wires.some((w) => w.to === a.id && seatOf(w) === 'in');
    if (passesPicture(a.type)) {
      if (!reachesOutput(s.wires, a.id, output)) problems.push({ kind: 'off-path', type: a.type, add: a.add });
      else if (!fed) problems.push({ kind: 'no-picture-in', type: a.type, add: a.add });
    } else if (makesMask(a.type)) {
      if (portFlags(a.type).hasIn === true && !fed) problems.push({ kind: 'mask-unfed', type: a.type, add: a.add });
      if (!s.wires.some((w) => w.from === a.id)) problems.push({ kind: 'mask-unused', type: a.type, add: a.add });
    }
  }
  problems.sort((p, q) => PROBLEM_ORDER.indexOf(p.kind) - PROBLEM_ORDER.indexOf(q.kind) || p.add - q.add);
  return { drop: null, problems, state: s, added };
}
