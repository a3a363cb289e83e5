// The main window's one store: the reducer's state held outside React, so every asynchronous road
// (the render pump, the edit loading, the library flows) reads the newest state the moment an
// action is dispatched. Views read it through selectors and re-render only when what they read
// changes.
import { createContext, useContext, useSyncExternalStore } from 'react';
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

export function useDispatch(): Dispatch {
  return useAppStore().dispatch;
}
