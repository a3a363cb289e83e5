// Ids and times for the reducer. The reducer is pure: React may reduce one action twice, and both
// runs must give equal states. So the clock and the random digits are read once, when an action
// is dispatched (`stampAction`, through an injectable source), and carried in the action; the
// reducer derives every id from that stamp and the state.
import type { Action, AppState } from './state';

/** Where stamps come from: the clock and a seed of random digits. */
export interface IdSource {
  now(): number;
  seed(): string;
}

export const systemIdSource: IdSource = {
  now: () => Date.now(),
  seed: () => Math.floor(Math.random() * 0x7fffffff).toString(36),
};

/** The action with `at` (milliseconds since the epoch) and `seed` added when absent. */
export function stampAction(action: Action, source: IdSource = systemIdSource): Action {
  if (typeof action.at === 'number' && typeof action.seed === 'string') return action;
  return { ...action, at: typeof action.at === 'number' ? action.at : source.now(), seed: typeof action.seed === 'string' ? action.seed : source.seed() };
}

function hash32(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

/** A small deterministic generator (mulberry32). */
function generator(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Ids and the time of one reduction, derived only from the action and the state. */
export interface IdMaker {
  /** The action's time, or 0 for an unstamped action. */
  now(): number;
  /** `count` base-36 digits. */
  digits(count: number): string;
}

export function idMaker(state: AppState, action: Action): IdMaker {
  const seed = typeof action.seed === 'string' ? action.seed : `${action.type}:${state.renderVersion}:${state.undoStack.length}:${state.nodes.length}`;
  const next = generator(hash32(`${seed}|${action.type}`));
  return {
    now: () => (typeof action.at === 'number' && Number.isFinite(action.at) ? action.at : 0),
    digits: (count) => {
      let out = '';
      for (let i = 0; i < count; i += 1) out += Math.floor(next() * 36).toString(36);
      return out;
    },
  };
}

/** A fresh node id "<op>_<five base-36 digits>" not in `taken`. */
export function freshNodeId(ids: IdMaker, type: string, taken: ReadonlySet<string>): string {
  const op = type.startsWith('tervix.') ? type.slice('tervix.'.length) : type;
  for (;;) {
    const id = `${op}_${ids.digits(5)}`;
    if (!taken.has(id)) return id;
  }
}
