// The tour runner as plain records: where a running tour stands, what its card shows, and how a
// store change, a click, NEXT, BACK and STOP move it. Steps already done on arrival are skipped;
// a step reached again by going back that is already done waits until it has been undone and
// done again. The view that draws the card and the host that dispatches are elsewhere.
import type { TourStepView } from '../dialogs/TourOverlay';
import type { Action, AppState } from '../store/state';
import type { TourStop } from './stops';
import type { TourStep } from './tours';

export interface FollowUp {
  label: string;
  kind: 'help' | 'ask';
  file?: string;
  question?: string;
}

export interface Tour {
  id: string;
  question: string;
  steps: TourStep[];
  followUps: FollowUp[];
}

export type TourStatus = 'running' | 'finished' | 'stopped';

export interface Run {
  tour: Tour;
  /** The index of the current step (steps.length once finished). */
  at: number;
  /** The state when the current step was reached. */
  arrival: AppState;
  /** The steps shown so far, in the order they were shown. */
  shown: number[];
  skipped: number[];
  /** False while a step found done on arrival waits to be undone. */
  armed: boolean;
  status: TourStatus;
}

/** What the tour card shows of the current step. */
export type StepCard = TourStepView;

export type Stops = ReadonlyMap<string, TourStop>;

/** The view actions a tour may dispatch. */
export const TOUR_ACTIONS: ReadonlySet<string> = new Set(['set_mode', 'set_panel_tab', 'open_section', 'toggle_browser', 'toggle_export', 'open_prefs', 'open_palette', 'toggle_graph_search']);

/** Whether a stop counts as done now, with no change since arrival to look at. */
function doneNow(stop: TourStop | undefined, step: TourStep, state: AppState, doc: Document | null): boolean {
  if (!stop) return false;
  const d = stop.done;
  if (d.kind === 'state') return d.test(state, state, step);
  if (d.kind === 'dom') return doc !== null && d.test(doc);
  return false;
}

function arrive(run: Run, index: number, state: AppState, stops: Stops, doc: Document | null): Run {
  let at = index;
  const skipped = [...run.skipped];
  while (at < run.tour.steps.length && doneNow(stops.get(run.tour.steps[at].stop), run.tour.steps[at], state, doc)) {
    if (!run.shown.includes(at)) skipped.push(at);
    at += 1;
  }
  if (at >= run.tour.steps.length) return { ...run, at, skipped, arrival: state, status: 'finished' };
  return { ...run, at, skipped, arrival: state, armed: true, shown: run.shown.includes(at) ? run.shown : [...run.shown, at] };
}

/** A tour starting on the state given. */
export const startRun = (tour: Tour, state: AppState, stops: Stops, doc: Document | null = null): Run =>
  arrive({ tour, at: 0, arrival: state, shown: [], skipped: [], armed: true, status: 'running' }, 0, state, stops, doc);

/** The first stop on the way to the current step that is not done yet. */
function pendingWay(run: Run, state: AppState, stops: Stops, doc: Document | null): TourStop | null {
  const step = run.tour.steps[run.at];
  const stop = step && stops.get(step.stop);
  if (!stop) return null;
  for (const id of stop.via) {
    const way = stops.get(id);
    if (way && !doneNow(way, step, state, doc)) return way;
  }
  return null;
}

/** The card of the current step, or null once the tour is over. */
export function stepCard(run: Run, state: AppState, stops: Stops, doc: Document | null): StepCard | null {
  if (run.status !== 'running') return null;
  const step = run.tour.steps[run.at];
  const stop = stops.get(step.stop);
  if (!stop) return null;
  const before = run.shown.indexOf(run.at);
  const index = (before < 0 ? run.shown.length : before) + 1;
  const ahead = run.tour.steps.slice(run.at + 1).filter((s) => !doneNow(stops.get(s.stop), s, state, doc)).length;
  const total = index + ahead;
  const way = pendingWay(run, state, stops, doc);
  if (way) {
    return { index: null, total, stop: way.name, what: way.way?.(state) ?? `First, open ${way.name}.`, how: '', opens: (way.open?.(state).length ?? 0) > 0, targets: way.target(state, step), pair: false };
  }
  const refs = [step.from, step.to].filter((r): r is string => r !== undefined).map((r) => stops.get(r)?.name ?? r);
  const how = [stop.how?.(state) ?? '', refs.length > 0 ? `(${refs.join(' to ')})` : ''].filter((x) => x !== '').join(' ');
  return { index, total, stop: stop.name, what: step.say, how, opens: false, targets: stop.target(state, step), pair: step.stop === 'graph.connect' };
}

/** A store change: the current step is tested against its arrival and advances when done. */
export function onStateChange(run: Run, state: AppState, stops: Stops, doc: Document | null = null): Run {
  if (run.status !== 'running') return run;
  const step = run.tour.steps[run.at];
  const stop = stops.get(step.stop);
  if (!stop || stop.done.kind === 'click' || stop.done.kind === 'next') return run;
  const done = stop.done.kind === 'state' ? stop.done.test(state, run.arrival, step) : doc !== null && stop.done.test(doc);
  if (!run.armed) return done ? run : { ...run, armed: true, arrival: state };
  return done ? arrive(run, run.at + 1, state, stops, doc) : run;
}

/** A click inside the document: a "click" stop advances when it lands inside one of its targets. */
export function onClick(run: Run, target: Element, state: AppState, stops: Stops, doc: Document | null = null): Run {
  if (run.status !== 'running') return run;
  const step = run.tour.steps[run.at];
  const stop = stops.get(step.stop);
  if (!stop || stop.done.kind !== 'click' || pendingWay(run, state, stops, doc)) return run;
  const inside = stop.target(state, step).some((sel) => {
    try {
      return target.closest(sel) !== null;
    } catch {
      return false;
    }
  });
  return inside ? arrive(run, run.at + 1, state, stops, doc) : run;
}

/** NEXT: on the way to a step, the actions that open the way (when it has any); else the next step. */
export function next(run: Run, state: AppState, stops: Stops, doc: Document | null = null): { run: Run; actions: Action[] } {
  if (run.status !== 'running') return { run, actions: [] };
  const way = pendingWay(run, state, stops, doc);
  const actions = (way?.open?.(state) ?? []).filter((a) => TOUR_ACTIONS.has(a.type));
  if (way && actions.length > 0) return { run, actions };
  return { run: arrive(run, run.at + 1, state, stops, doc), actions: [] };
}

/** BACK: the step shown before this one; it waits to be undone when it is done already. */
export function back(run: Run, state: AppState, stops: Stops, doc: Document | null = null): Run {
  if (run.status !== 'running') return run;
  const pos = run.shown.indexOf(run.at);
  const prev = pos > 0 ? run.shown[pos - 1] : null;
  if (prev === null) return run;
  const step = run.tour.steps[prev];
  return { ...run, at: prev, arrival: state, armed: !doneNow(stops.get(step.stop), step, state, doc) };
}

export const stopRun = (run: Run): Run => (run.status === 'running' ? { ...run, status: 'stopped' } : run);
