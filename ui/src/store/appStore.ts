// The main window's one store: the reducer's state held outside React, so every asynchronous road
// (the render pump, the edit loading, the library flows) reads the newest state the moment an
// action is dispatched. Views read it through selectors and re-render only when what they read
// changes. A part of the page that reads the settings of only a few nodes listens through a gate,
// so that a drag of another node's parameter does not run its selectors at every move.
import { createContext, useContext, useRef, useSyncExternalStore } from 'react';
import { reduce, stampAction } from './index';
import type { Action, AppState } from './index';
import type { GraphNode } from '../graph/model';

export type Dispatch = (action: Action) => void;

/** A node's settings: what an edit of its parameters, texts and curves changes. */
const SETTINGS: ReadonlySet<string> = new Set(['params', 'textParams', 'curves', 'curveInterp', 'curveTangents', 'curveHandles']);
/** What every edit also moves: its undo step and the render counter. */
const EDIT_BOOKKEEPING: ReadonlySet<string> = new Set(['nodes', 'undoStack', 'redoStack', 'renderVersion']);
const NO_IDS: ReadonlySet<string> = new Set();

function onlySettingsDiffer(a: GraphNode, b: GraphNode): boolean {
  if (a.id !== b.id) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  for (const k of kb) if (!SETTINGS.has(k) && !Object.is((a as unknown as Record<string, unknown>)[k], (b as unknown as Record<string, unknown>)[k])) return false;
  // A field dropped from the record is a change too.
  for (const k of ka) if (!SETTINGS.has(k) && !(k in b)) return false;
  return true;
}

/** The ids of the nodes whose settings alone changed from `prev` to `next`, when nothing else
 * changed beside the edit's undo step and the render counter; null when anything else did (the
 * graph's shape, a node's switch or place, any other part of the state). */
export function settingsEditOf(prev: AppState, next: AppState): ReadonlySet<string> | null {
  const p = prev as unknown as Record<string, unknown>;
  const n = next as unknown as Record<string, unknown>;
  for (const k in n) if (!Object.is(n[k], p[k]) && !EDIT_BOOKKEEPING.has(k)) return null;
  for (const k in p) if (!(k in n)) return null;
  if (prev.nodes === next.nodes) return NO_IDS;
  if (prev.nodes.length !== next.nodes.length) return null;
  const ids = new Set<string>();
  for (let i = 0; i < next.nodes.length; i += 1) {
    const a = prev.nodes[i];
    const b = next.nodes[i];
    if (a === b) continue;
    if (!onlySettingsDiffer(a, b)) return null;
    ids.add(b.id);
  }
  return ids;
}

/** The listeners of a part of the page that reads the settings of only the nodes `reads` names
 * (and nothing of the undo steps or the render counter): an edit of other nodes' settings alone
 * does not wake them. Anything else wakes them as the store's own listeners. */
export class StoreGate {
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly attach: (gate: StoreGate) => () => void,
    public reads: (s: AppState) => Iterable<string>,
  ) {}

  private detach: (() => void) | null = null;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    this.detach ??= this.attach(this);
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0 && this.detach !== null) {
        this.detach();
        this.detach = null;
      }
    };
  };

  /** Tells the listeners unless the change was an edit of settings this part does not read. */
  tell(edited: ReadonlySet<string> | null, s: AppState): void {
    if (edited !== null && !this.readsAny(edited, s)) return;
    for (const listener of [...this.listeners]) listener();
  }

  private readsAny(edited: ReadonlySet<string>, s: AppState): boolean {
    if (edited.size === 0) return false;
    for (const id of this.reads(s)) if (edited.has(id)) return true;
    return false;
  }
}

export class AppStore {
  private state: AppState;
  private readonly listeners = new Set<() => void>();
  private readonly gates = new Set<StoreGate>();
  private echo: ((action: Action) => void) | null = null;

  constructor(initial: AppState) {
    this.state = initial;
  }

  getState = (): AppState => this.state;

  /** Stamps the action once (clock and random digits), reduces it and tells the subscribers. */
  dispatch: Dispatch = (action) => {
    const stamped = stampAction(action);
    const next = reduce(this.state, stamped);
    this.echo?.(stamped);
    if (next === this.state) return;
    this.tell(next);
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** A gate for the listeners of a part of the page that reads the settings of only the nodes
   * `reads` names. */
  gate(reads: (s: AppState) => Iterable<string>): StoreGate {
    return new StoreGate((g) => {
      this.gates.add(g);
      return () => void this.gates.delete(g);
    }, reads);
  }

  /** Takes a whole new state (a pop-out's snapshot of the main window) and tells the subscribers. */
  replace(next: AppState): void {
    if (next === this.state) return;
    this.tell(next);
  }

  private tell(next: AppState): void {
    const prev = this.state;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
    if (this.gates.size === 0) return;
    const edited = settingsEditOf(prev, next);
    for (const gate of [...this.gates]) gate.tell(edited, next);
  }

  /** Hands every dispatched action to the console echo while it is on. */
  setEcho(echo: ((action: Action) => void) | null): void {
    this.echo = echo;
  }
}

export const StoreContext = createContext<AppStore | null>(null);

export function useAppStore(): AppStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error('the main window store is not mounted');
  return store;
}

/** A value read from the state; the view re-renders when it changes (by identity). Through a
 * gate, the selector runs only at the changes the gate lets through. */
export function useSelect<T>(select: (s: AppState) => T, gate?: StoreGate): T {
  const store = useAppStore();
  return useSyncExternalStore(gate?.subscribe ?? store.subscribe, () => select(store.getState()));
}

/** The component's own gate on the store (see `StoreGate`); `reads` is taken anew at each render. */
export function useGate(reads: (s: AppState) => Iterable<string>): StoreGate {
  const store = useAppStore();
  const gate = useRef<StoreGate | null>(null);
  gate.current ??= store.gate(reads);
  gate.current.reads = reads;
  return gate.current;
}

/** Keeps a list as the very array it last was while its items are the same (by identity). */
export function keepItems<T>(): (next: readonly T[]) => readonly T[] {
  let last: readonly T[] | null = null;
  return (next) => {
    if (last !== null && last.length === next.length && last.every((x, i) => Object.is(x, next[i]))) return last;
    last = next;
    return next;
  };
}

/** A list read from the state, the same array while its items are: a selector that gathers a few
 * records anew does not re-render its view at every change of the state. */
export function useSelectItems<T>(select: (s: AppState) => readonly T[]): readonly T[] {
  const store = useAppStore();
  const keep = useRef<((next: readonly T[]) => readonly T[]) | null>(null);
  keep.current ??= keepItems<T>();
  const kept = keep.current;
  return useSyncExternalStore(store.subscribe, () => kept(select(store.getState())));
}

export function useDispatch(): Dispatch {
  return useAppStore().dispatch;
}
