import { describe, expect, it } from 'vitest';
import { DOCUMENT_SELECTION } from '../store/branches/selections';
import { initialState } from '../store/initial';
import { antsNodes } from '../tools/SelectionAnts';
import { AppStore, keepItems } from './store';

describe('a list read from the store', () => {
  it("stays the same array while a drag moves another node's parameter, and follows its own nodes", () => {
    const store = new AppStore(initialState());
    store.dispatch({ type: 'arm_document_selection' });
    store.dispatch({ type: 'ensure_document_selection' });
    const kept = keepItems<ReturnType<typeof antsNodes>[number]>();
    const read = () => kept(antsNodes(store.getState()));
    const first = read();
    expect(first.map((n) => n.id)).toEqual([DOCUMENT_SELECTION]);
    store.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
    for (const value of [0.5, 1, 1.5]) {
      store.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value });
      expect(read()).toBe(first);
    }
    store.dispatch({ type: 'end_gesture' });
    expect(read()).toBe(first);
    // The selection's own change is a new list, with the changed node.
    store.dispatch({ type: 'set_param', id: DOCUMENT_SELECTION, param: 'antialias', value: 0 });
    const after = read();
    expect(after).not.toBe(first);
    expect(after[0]).toBe(store.getState().nodes.find((n) => n.id === DOCUMENT_SELECTION));
  });

  it('is a new array when an item comes, goes or changes places', () => {
    const a = { id: 'a' };
    const b = { id: 'b' };
    const kept = keepItems<{ id: string }>();
    const first = kept([a, b]);
    expect(kept([a, b])).toBe(first);
    for (const next of [[a], [a, b, b], [b, a], []]) expect(kept(next)).toBe(next);
    expect(kept([])).not.toBe(first);
  });
});
