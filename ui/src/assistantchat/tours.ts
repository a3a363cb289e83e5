// Tour plans from the model's reply: each step must name a stop of the catalogue; a port step
// followed by the port it feeds becomes one connect step; steps that need references must name
// known stops of the right kind. A reply that yields no step is refused with its reasons.
import { readReplyJson } from './replyJson';

export interface PortInfo {
  seat: string;
  dir: 'in' | 'out';
  kind: 'image' | 'mask';
}

export interface Stop {
  id: string;
  name: string;
  about: string;
  port?: PortInfo;
  /** The step fields the stop requires ("from", "to"). */
  needs?: ReadonlyArray<'from' | 'to'>;
}

export interface TourStep {
  stop: string;
  say: string;
  from?: string;
  to?: string;
}

export type PlanRead = { ok: true; steps: TourStep[]; dropped: string[] } | { ok: false; reason: string };

export const MAX_TOUR_STEPS = 12;
const SAY_LIMIT = 300;

/** Whether two port stops connect: an output to an input of the same kind. */
export const portsConnect = (from: Stop | undefined, to: Stop | undefined) => !!from?.port && !!to?.port && from.port.dir === 'out' && to.port.dir === 'in' && from.port.kind === to.port.kind;

const isNodeStop = (id: string | undefined) => typeof id === 'string' && id.startsWith('node.');

function sayText(text: string, fix: (t: string) => string): string {
  const t = fix(text.replace(/\s+/g, ' ').replace(/\s*[\u2013\u2014]\s*|\s+-\s+/g, ', ').trim());
  return t.length > SAY_LIMIT ? `${t.slice(0, SAY_LIMIT - 3)}...` : t;
}

/** Reads a tour reply against the stop catalogue; `fixMenus` corrects menu paths in the texts. */
export function readTourPlan(reply: string, stops: ReadonlyMap<string, Stop>, fixMenus: (t: string) => string = (t) => t): PlanRead {
  const read = readReplyJson(reply, true);
  if (!read.ok) return read;
  const v = read.value;
  const list = Array.isArray(v) ? v : typeof v === 'object' && v !== null && 'steps' in v ? (v as { steps: unknown }).steps : undefined;
  if (!Array.isArray(list)) return { ok: false, reason: 'no steps list' };
  if (list.length === 0) return { ok: false, reason: 'no steps' };
  const steps: TourStep[] = [];
  const dropped: string[] = [];
  let lastAdd: string | null = null;
  for (const raw of list.slice(0, MAX_TOUR_STEPS)) {
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return { ok: false, reason: 'a step is not an object' };
    const r = raw as Record<string, unknown>;
    const id = typeof r.stop === 'string' ? r.stop : '';
    const stop = stops.get(id);
    if (!stop) {
      dropped.push(`unknown stop: ${id}`);
      continue;
    }
    const step: TourStep = { stop: id, say: sayText(typeof r.say === 'string' && r.say.trim() !== '' ? r.say : stop.about, fixMenus) };
    if (typeof r.from === 'string') step.from = r.from;
    if (typeof r.to === 'string') step.to = r.to;
    if (id.startsWith('graph.add.')) lastAdd = `node.${id.slice('graph.add.'.length)}`;
    if (id === 'graph.splice' && step.from === undefined && lastAdd !== null) step.from = lastAdd;
    // An input port right after the output port that feeds it is one connect.
    const prev = steps[steps.length - 1];
    if (prev && stop.port?.dir === 'in' && portsConnect(stops.get(prev.stop), stop)) {
      steps[steps.length - 1] = { stop: 'graph.connect', say: prev.say, from: prev.stop, to: id };
      continue;
    }
    const problem = checkStep(step, stop, stops);
    if (problem) {
      dropped.push(problem);
      continue;
    }
    if (prev && prev.stop === step.stop && prev.from === step.from && prev.to === step.to && prev.say === step.say) continue;
    steps.push(step);
  }
  if (steps.length === 0) return { ok: false, reason: `every step failed: ${dropped.join('; ')}` };
  return { ok: true, steps, dropped };
}

function checkStep(step: TourStep, stop: Stop, stops: ReadonlyMap<string, Stop>): string | null {
  for (const field of stop.needs ?? []) {
    const ref = step[field];
    if (ref === undefined || !stops.has(ref)) return `${step.stop} needs a known ${field}: ${ref ?? ''}`;
  }
  if (step.stop === 'graph.connect' && !portsConnect(stops.get(step.from ?? ''), stops.get(step.to ?? ''))) return `the ports do not connect: ${step.from} to ${step.to}`;
  if (step.stop === 'graph.disconnect' && stops.get(step.to ?? '')?.port?.dir !== 'in') return `graph.disconnect needs an input port: ${step.to}`;
  if (step.stop === 'graph.splice' && !isNodeStop(step.from)) return `graph.splice needs a node: ${step.from}`;
  return null;
}

// ---- Offering ----

const STEP_REQUEST = [
  /\bhow\s+(do|can|would|should|could)\s+(i|you|we)\b/i,
  /^\s*how\s+to\b/i,
  /^\s*where\s+(is|are|do|can|does)\b/i,
  /\b(show|teach|walk)\s+me\b/i,
  /^\s*(what|which)\b.*\bdo\s+i\b.*\b(click|press|use)\b/i,
  /^\s*(help me|i want to|i'd like to|i would like to)\b/i,
];
const STEP_VERBS = 'Open|Click|Double-click|Right-click|Drag|Drop|Press|Select|Choose|Pick|Set|Turn|Move|Go to|Add|Connect|Wire|Splice|Raise|Lower|Switch|Type|Enable|Unfold|Paint|Brush|Draw|Hold|Alt-click|Option-click';
const NUMBERED = /^\s*\d+[.)]\s/m;
// A sentence that starts with a step verb, the verb in capitals or, after Then, First, Next or
// Finally, in either case.
const SENTENCE_STEP = new RegExp(`(^|[.!?]\\s+|\\n)\\s*((?:(?:Then|First|Next|Finally),?\\s+(?:${STEP_VERBS.toLowerCase()}|${STEP_VERBS}))|(?:${STEP_VERBS}))\\b`);

/** Whether a question asks for steps or an answer gives them: the ground for offering a tour. */
export const wantsSteps = (question: string, answer: string) => STEP_REQUEST.some((r) => r.test(question)) || NUMBERED.test(answer) || SENTENCE_STEP.test(answer);

export const OFFER = 'Would you like me to show you? Say yes, or press Show me.';

/** The context a question asked right after a tour carries. */
export function afterTourContext(question: string, steps: readonly TourStep[]): string {
  return `(Asked right after the guided tour for "${question}", whose steps were: ${steps.map((s, i) => `${i + 1}. ${s.say}`).join(' ')})`;
}
