import { describe, expect, it } from 'vitest';
import { ACTION_TYPES } from './actionTypes';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { AppState } from './state';

/** Field values of the wrong shape that a foreign window or a stale view might send. */
const JUNK: unknown[] = [null, 7, 'text', [], [null, 3, 'x'], { id: 5, type: null, nodes: 'x', wires: {}, params: 4, groupNodes: 'x' }, { nodes: [null, 1], wires: [null] }];
/** Records that pass the outer checks with junk inside. */
const HALF_GOOD: Record<string, unknown> = {
  node: { id: 'q', type: 'tervix.blur', params: 4, textParams: 'x', groupNodes: 'x', published: 3, x: 'left' },
  wire: { from: 'src', to: 'profile', toPort: 5, fromPort: 7, kind: 3 },
  recipe: { schema: 1, id: 'r', name: 'n', blurb: 'b', group: { type: 'tervix.group', groupNodes: [null, 5, { id: 'x' }], groupWires: [null, { from: 1 }] } },
  versions: [{ id: 't', nodes: [null, { id: 'a' }], wires: 'x' }, null],
  clipboard: { nodes: [null, { id: 'a', type: 'tervix.blur', params: 'x' }], wires: [{ from: 'a', to: 'b' }], backdrops: [null, { id: 1 }] },
  nodes: [{ id: 'src', type: 'tervix.image_source', params: 'x', textParams: 5, groupNodes: 'x', curves: 3 }, { id: 'bad' }],
  wires: [{ from: 'src', to: 'nope', toPort: 3 }],
  values: { exposure: '3', contrast: {} },
  moves: [{ id: 'src', x: '3', y: null }, 5],
  images: [{ id: 'a' }, null, { id: 3 }],
  stroke: { erase: 'yes' },
  curve: [[0, 'x'], 5],
  action: { type: 'delete_take', takeId: 5 },
  then: { type: 'set_param', id: 5 },
};

const FIELDS = ['id', 'ids', 'node', 'wire', 'param', 'value', 'values', 'text', 'takeId', 'images', 'nodes', 'wires', 'backdrops', 'recipe', 'recipes', 'moves', 'backdrop', 'clipboard', 'versions', 'curve', 'stroke', 'action', 'then', 'range', 'choice', 'label'];

function withGroupOpen(): AppState {
  const s = reduce(reduce(initialState(), { type: 'select_nodes', ids: ['stdcolor', 'exposure'] }), { type: 'group_selection', name: 'G', at: 9 });
  return reduce(s, { type: 'open_group', id: s.selection[0] });
}

describe('the reducer never throws for bad input', () => {
  const states = [initialState(), withGroupOpen()];
  it.each(ACTION_TYPES)('%s with fields of every wrong shape', (type) => {
    for (const state of states) {
      for (const junk of JUNK) {
        const action = Object.fromEntries(FIELDS.map((f) => [f, junk]));
        expect(() => reduce(state, { ...action, type })).not.toThrow();
      }
      expect(() => reduce(state, { ...HALF_GOOD, id: 'exposure', type })).not.toThrow();
    }
  });
});
