// What the Finish stack's tests share: the Finish slots installed around a test file, actions run
// in turn through the real store, and the stack read back from the Finish group.
import { afterAll, beforeAll } from 'vitest';
import type { GraphNode } from '../../graph/model';
import { reduce } from '../pipeline';
import type { Action, AppState } from '../state';
import { installFinish } from './actions';
import { FINISH_IN, innerOf, readStack, type Layer } from './stack';

/** Installs the Finish slots (mask surfacing and the layer-mask rule) for the test file. */
export function useFinishSlots(): void {
  let uninstall: () => void;
  beforeAll(() => {
    uninstall = installFinish();
  });
  afterAll(() => uninstall());
}

export const run = (state: AppState, ...actions: Action[]): AppState => actions.reduce(reduce, state);
export const art = (s: AppState): GraphNode => s.nodes.find((n) => n.id === 'art')!;
export const layers = (s: AppState): Layer[] => readStack(innerOf(art(s)), FINISH_IN);
