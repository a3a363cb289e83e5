import { describe, expect, it } from 'vitest';
import { SECTION_NODES } from './branches/develop';
import { DOCUMENT_SELECTION } from './branches/selections';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { Action, AppState } from './state';
import { sectionOverrideKeys } from '../sectionface/panelNav';
import { nodeListed, rowNodesOf, sectionNode, sectionOn, sectionReads, SECTIONS } from '../sectionface/sections';
import { antsNodes } from '../tools/SelectionAnts';
import { AppStore, keepItems, settingsEditOf } from './appStore';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
/** Every switchable section on, so that every section's block has its nodes. */
const everything = () => run(initialState(), ...Object.keys(SECTION_NODES).map((title) => ({ type: 'set_category', title, on: true }) as Action));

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

describe('what a change of the state was', () => {
  const s = everything();
  const levels = s.nodes.find((n) => n.id === 'levels')!;
  const CASES: ReadonlyArray<readonly [string, Action[], string[] | null]> = [
    ['a parameter', [{ type: 'set_param', id: 'levels', param: 'black', value: 0.2 }], ['levels']],
    ['a text parameter', [{ type: 'set_text_param', id: 'toneeq', param: 'points', value: '[{"x":-2,"y":1}]' }], ['toneeq']],
    ['two nodes', [{ type: 'set_param', id: 'levels', param: 'black', value: 0.1 }, { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }], ['levels', 'exposure']],
    ['the first move of a gesture', [{ type: 'begin_gesture', key: 'g' }, { type: 'set_param', id: 'levels', param: 'black', value: 0.1 }], null],
    ['a switch', [{ type: 'set_enabled', id: 'levels', enabled: false }], null],
    ["a node's place", [{ type: 'move_node', id: 'levels', x: (levels.x ?? 0) + 40, y: 3 }], null],
    ['a section folded', [{ type: 'toggle_section', title: 'Levels' }], null],
    ['a section switched off', [{ type: 'set_category', title: 'Vignette', on: false }], null],
  ];
  it.each(CASES)('%s', (_, actions, ids) => {
    const next = run(s, ...actions);
    expect(next).not.toBe(s);
    const edited = settingsEditOf(s, next);
    expect(edited === null ? null : [...edited].sort()).toEqual(ids === null ? null : [...ids].sort());
  });

  it('names no node when only the render counter moved', () => {
    expect(settingsEditOf(s, { ...s, renderVersion: s.renderVersion + 1 })).toEqual(new Set());
  });
});

describe('a gate on the store', () => {
  it("lets an edit of another node's settings pass by, and everything else through", () => {
    const store = new AppStore(everything());
    let woken = 0;
    const gate = store.gate(() => ['levels']);
    const stop = gate.subscribe(() => (woken += 1));
    // The gesture's start and its first step (its undo entry) are changes of their own.
    store.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
    store.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 0.1 });
    expect(woken).toBe(2);
    for (let i = 1; i <= 20; i += 1) store.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 0.1 + i / 10 });
    expect(woken).toBe(2);
    store.dispatch({ type: 'end_gesture' });
    expect(woken).toBe(3);
    store.dispatch({ type: 'set_param', id: 'levels', param: 'black', value: 0.1 });
    expect(woken).toBe(4);
    store.dispatch({ type: 'set_enabled', id: 'exposure', enabled: false });
    expect(woken).toBe(5);
    store.replace(initialState());
    expect(woken).toBe(6);
    stop();
    store.dispatch({ type: 'set_param', id: 'levels', param: 'black', value: 0.2 });
    expect(woken).toBe(6);
  });

  it("wakes at a drag of one section's parameter only the sections that read it, and the others read nothing new", () => {
    let s = everything();
    const view = (spec: (typeof SECTIONS)[number], st: AppState) => {
      const node = sectionNode(spec, st);
      return [node, node !== undefined && nodeListed(st.nodes, node), sectionOn(spec, st), sectionOverrideKeys(spec, st).join(' '), ...Object.values(rowNodesOf(spec, st.nodes))];
    };
    const DRAGS: ReadonlyArray<readonly [Action, string]> = [
      [{ type: 'set_param', id: 'levels', param: 'black', value: 0.2 }, 'Levels'],
      [{ type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }, 'Exposure'],
      [{ type: 'set_text_param', id: 'toneeq', param: 'points', value: '[{"x":-2,"y":1}]' }, 'Tone Equalizer'],
    ];
    for (const [edit, title] of DRAGS) {
      const next = reduce(s, edit);
      const edited = settingsEditOf(s, next)!;
      const woken = SECTIONS.filter((spec) => sectionReads(spec, next).some((id) => edited.has(id)));
      expect(woken.map((spec) => spec.title)).toContain(title);
      expect(woken.length).toBeLessThan(4);
      for (const spec of SECTIONS) {
        if (woken.includes(spec)) continue;
        const [a, b] = [view(spec, s), view(spec, next)];
        a.forEach((v, i) => expect(Object.is(v, b[i]), `${spec.title} after ${title}`).toBe(true));
      }
      s = next;
    }
  });
});
