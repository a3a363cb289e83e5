// Small helpers the reducer branches share: reading action fields safely, notices, marks, and the
// fresh graph of a photograph.
import { freshGraph } from '../graph/defaultGraph';
import { updateNode, type GraphNode } from '../graph/model';
import type { IdMaker } from './ids';
import type { InnerReduce } from './slots';
import type { Action, AppState, GraphState } from './state';

/** What a branch gets besides the state and the action. */
export interface BranchContext {
  ids: IdMaker;
  /** The reducer's inner steps, for branches that reduce further actions. */
  reduce: InnerReduce;
  /** The whole pipeline without logging, for branches that run actions "through the top
   * reducer". */
  top: InnerReduce;
}

export type Branch = (state: AppState, action: Action, ctx: BranchContext) => AppState;

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
export const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
export const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const stringList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The state with a notice for the status bar; the time comes from the action's stamp. */
export function withNotice(state: AppState, message: string, ids: IdMaker): AppState {
  return { ...state, notice: { text: message, at: ids.now() } };
}

/** The state with a photograph's edited mark set (or cleared); the same record when unchanged. */
export function withEdited(state: AppState, imageId: string, edited = true): AppState {
  const at = state.images.findIndex((i) => i.id === imageId);
  if (at < 0 || state.images[at].edited === edited) return state;
  const images = state.images.slice();
  images[at] = { ...images[at], edited };
  return { ...state, images };
}

/** A fresh default graph for a photograph, adapted to it. */
export function freshGraphFor(state: AppState, imageId: string): GraphState {
  const entry = state.images.find((i) => i.id === imageId);
  return freshGraph(state.defaultGraph, entry, {
    rawSharpening: state.rawSharpening,
    rawProfile: state.rawProfile,
    depthModel: state.prefs.depthModel,
    depthSize: state.prefs.depthSize,
  });
}

/** The state with a top-level node replaced through `update`; the same record when the node is
 * missing or unchanged. */
export function updateTopNode(state: AppState, id: string, update: (n: GraphNode) => GraphNode): AppState {
  const nodes = updateNode(state.nodes, id, update);
  return nodes === state.nodes ? state : { ...state, nodes };
}

/** The list without the item; the same list when it was not there. */
export function without<T>(list: readonly T[], item: T): T[] {
  return list.includes(item) ? list.filter((x) => x !== item) : (list as T[]);
}

/** The list with the item appended when missing; the same list otherwise. */
export function withItem<T>(list: readonly T[], item: T): T[] {
  return list.includes(item) ? (list as T[]) : [...list, item];
}

/** A copy of the record without one key; the same record when the key is absent. */
export function withoutKey<T>(record: Readonly<Record<string, T>>, key: string): Record<string, T> {
  if (!(key in record)) return record as Record<string, T>;
  const { [key]: _dropped, ...rest } = record;
  return rest;
}

/** Shallow equality of two plain records of numbers or texts. */
export function sameValues(a: Readonly<Record<string, unknown>> | undefined, b: Readonly<Record<string, unknown>> | undefined): boolean {
  const ka = Object.keys(a ?? {});
  if (ka.length !== Object.keys(b ?? {}).length) return false;
  return ka.every((k) => (a ?? {})[k] === (b ?? {})[k]);
}

/** How deep `samePlain` looks; deeper values count as different. */
const SAME_PLAIN_DEPTH = 16;

/** Equal plain values: the same value, or lists and records of equal plain values (looked at
 * down to a fixed depth). */
export function samePlain(a: unknown, b: unknown, depth = 0): boolean {
  if (Object.is(a, b)) return true;
  if (depth >= SAME_PLAIN_DEPTH) return false;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k, i) => k === kb[i] && samePlain((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k], depth + 1));
}

/** The state with some fields set; the very same record when every field already held an
 * equal value. */
export function withFields(state: AppState, fields: Partial<AppState>): AppState {
  const changed = (Object.keys(fields) as Array<keyof AppState>).filter((k) => !samePlain(state[k], fields[k]));
  if (changed.length === 0) return state;
  const out: AppState = { ...state };
  for (const k of changed) (out as Record<string, unknown>)[k] = fields[k];
  return out;
}
