// The store of a pop-out window: no state of its own. It shows the newest snapshot of the main
// window's store, laid over a fresh initial state, and sends every action to the main window,
// which keeps the one store and its history.
import { useEffect, useMemo, useState } from 'react';
import { AppStore } from '../store/appStore';
import { initialState } from '../store/initial';
import type { Action, AppState } from '../store';
import { applySnapshot, type Snapshot } from '../transport/snapshot';
import { followMainState } from '../transport/popout';
import { sendCommand, transport } from '../transport/transport';

/** A store whose dispatch goes to the main window. */
export class PopoutStore extends AppStore {
  constructor(send: (action: Action) => void = sendCommand) {
    super(initialState());
    this.dispatch = (action) => send(action);
  }

  /** The snapshot laid over a fresh state, with empty history: a pop-out never undoes locally. */
  take(snapshot: unknown): void {
    if (typeof snapshot !== 'object' || snapshot === null) return;
    this.replace(applySnapshot(initialState(), snapshot as Snapshot<AppState>));
  }
}

/** The pop-out's store and whether a snapshot has arrived yet; asks every 400 ms until one does. */
export function usePopoutStore(): { store: PopoutStore; ready: boolean } {
  const store = useMemo(() => new PopoutStore(), []);
  const [ready, setReady] = useState(false);
  useEffect(
    () =>
      followMainState(transport(), (snapshot) => {
        // Snapshots arrive at most once per animation frame from the main window.
        store.take(snapshot);
        setReady(true);
      }),
    [store],
  );
  return { store, ready };
}
