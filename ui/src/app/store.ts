// The main window's one store: the reducer's state held outside React, so every asynchronous road
// (the render pump, the edit loading, the library flows) reads the newest state the moment an
// action is dispatched. Views read it through selectors and re-render only when what they read
// changes.
import { createContext, useContext, useRef, useSyncExternalStore } from 'react';
import { reduce, stampAction } from '../store';
import type { Action, AppState } from '../store';

export type Dispatch = (action: Action) => void;

export class AppStore {
  private state: AppState;
  private readonly listeners = new Set<() => void>();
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
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** Takes a whole new state (a pop-out's snapshot of the main window) and tells the subscribers. */
  replace(next: AppState): void {
    if (next === this.state) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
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

/** A value read from the state; the view re-renders when it changes (by identity). */
export function useSelect<T>(select: (s: AppState) => T): T {
  const store = useAppStore();
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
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
