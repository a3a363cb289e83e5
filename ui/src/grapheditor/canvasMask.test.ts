// The canvas MASK button's hint against the real store: disabled without an active layer, its
// plain line, and the view that covers the mask named while the mask view is on.
import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { canvasMaskHint, MASK_DISABLED } from './CanvasWorkspace';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const PLAIN = 'Show the active layer’s mask; Alt-click switches between black and white and the red overlay';

describe('the canvas MASK button', () => {
  const layered = { ...initialState(), activeLayer: 'layer_1_adj' };
  it.each([
    ['no active layer', initialState(), [], MASK_DISABLED],
    ['the mask view off', layered, [], PLAIN],
    ['the mask view on', layered, [{ type: 'toggle_mask_view' }], PLAIN],
    ['the mask view off, a node probed', layered, [{ type: 'probe_node', id: 'exposure' }], PLAIN],
    ['the mask view on under a node probe', layered, [{ type: 'toggle_mask_view' }, { type: 'probe_node', id: 'exposure' }], `Show mask is on, but the node probe is showing instead. Turn it off to see the mask. ${PLAIN}`],
    ['the mask view on under the gamut view', layered, [{ type: 'toggle_mask_view' }, { type: 'toggle_gamut_view' }], `Show mask is on, but the gamut view is showing instead. Turn it off to see the mask. ${PLAIN}`],
  ] as Array<[string, AppState, Action[], string]>)('with %s', (_name, state, actions, hint) => {
    expect(canvasMaskHint(run(state, ...actions))).toBe(hint);
  });
});
