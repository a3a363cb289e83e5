// A store for the command runner's tests: the sample session with fields replaced, reduced for
// real, keeping every action it was sent.
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';

export function recordingStore(over: Partial<AppState> = {}) {
  let state: AppState = { ...initialState(), ...over };
  const sent: Action[] = [];
  const dispatch = (a: Action) => {
    sent.push(a);
    state = reduce(state, a);
  };
  return {
    dispatch,
    sent,
    get state() {
      return state;
    },
    /** Replaces fields without an action (a state the test starts from). */
    set(next: Partial<AppState>) {
      state = { ...state, ...next };
    },
  };
}
