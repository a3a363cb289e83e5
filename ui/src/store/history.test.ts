import { afterEach, describe, expect, it } from 'vitest';
import { getEntries, setLogLevel } from '../log/log';
import { ACTION_TYPES } from './actionTypes';
import { HISTORY_DEPTH, historyLabel, UNDOABLE } from './history';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { Action, AppState, HistoryEntry } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const setExposure = (value: number): Action => ({ type: 'set_param', id: 'exposure', param: 'exposure', value });
const param = (s: AppState, id: string, name: string) => s.nodes.find((n) => n.id === id)?.params?.[name];

function drag(state: AppState, key: string, values: number[]): AppState {
  let s = reduce(state, { type: 'begin_gesture', key });
  for (const v of values) s = reduce(s, setExposure(v));
  return reduce(s, { type: 'end_gesture' });
}

afterEach(() => setLogLevel('info'));

describe('gestures', () => {
  it('makes a drag of 50 set_param one step, and a second drag a second one', () => {
    const values = Array.from({ length: 50 }, (_, i) => (i + 1) / 20);
    const once = drag(initialState(), 'exposure.exposure', values);
    expect(once.undoStack.map((e) => e.label)).toEqual(['Exposure: exposure']);
    expect(param(once, 'exposure', 'exposure')).toBe(2.5);
    expect(once.undoStack[0].nodes.find((n) => n.id === 'exposure')?.params?.exposure).toBe(0);
    const twice = drag(once, 'exposure.exposure', [1, 0.5]);
    expect(twice.undoStack).toHaveLength(2);
    expect(param(run(twice, { type: 'undo' }), 'exposure', 'exposure')).toBe(2.5);
  });

  it('makes one step per change outside a gesture or under another key', () => {
    const s = run(initialState(), { type: 'begin_gesture', key: 'stdcolor.tint' }, setExposure(1), setExposure(2));
    expect(s.undoStack).toHaveLength(2);
  });

  it('ends a gesture begun with an owner when a change with another key is recorded', () => {
    const s = run(initialState(), { type: 'begin_gesture', key: 'exposure.exposure', owner: 'slider' }, setExposure(1));
    expect(s.gesturePushed).toBe(true);
    const other = reduce(s, { type: 'set_param', id: 'exposure', param: 'contrast', value: 5 });
    expect(other.gesture).toBeNull();
    expect('gestureOwner' in other).toBe(false);
  });

  it('ignores an end_gesture naming another owner', () => {
    const s = run(initialState(), { type: 'begin_gesture', key: 'k', owner: 'a' });
    expect(reduce(s, { type: 'end_gesture', owner: 'b' })).toBe(s);
    expect(reduce(s, { type: 'end_gesture', owner: 'a' }).gesture).toBeNull();
  });
});

describe('history', () => {
  it('keeps the newest 100 steps: the 101st drops the oldest', () => {
    let s = initialState();
    for (let i = 1; i <= HISTORY_DEPTH + 1; i += 1) s = reduce(s, setExposure(i / 100));
    expect(s.undoStack).toHaveLength(HISTORY_DEPTH);
    expect(s.undoStack[0].nodes.find((n) => n.id === 'exposure')?.params?.exposure).toBe(0.01);
  });

  it('undoes and redoes, keeping the redo list until a new step', () => {
    const s = run(initialState(), setExposure(1), setExposure(2), { type: 'undo' }, { type: 'undo' });
    expect(param(s, 'exposure', 'exposure')).toBe(0);
    expect(s.redoStack.map((e) => e.label)).toEqual(['Exposure: exposure', 'Exposure: exposure']);
    const again = reduce(s, { type: 'redo' });
    expect(param(again, 'exposure', 'exposure')).toBe(1);
    expect(again.redoStack).toHaveLength(1);
    expect(reduce(again, setExposure(5)).redoStack).toEqual([]);
  });

  it('does nothing to undo or redo with empty lists', () => {
    const s = initialState();
    expect(reduce(s, { type: 'undo' })).toBe(s);
    expect(reduce(s, { type: 'redo' })).toBe(s);
  });

  it('copies node params one level deep in an entry, not the whole graph', () => {
    const before = initialState();
    const s = reduce(before, setExposure(1));
    const entry = s.undoStack[0];
    const exposure = entry.nodes.find((n) => n.id === 'exposure')!;
    const original = before.nodes.find((n) => n.id === 'exposure')!;
    expect(exposure).not.toBe(original);
    expect(exposure.params).not.toBe(original.params);
    expect(exposure.params).toEqual(original.params);
    expect(entry.wires[0]).toBe(before.wires[0]);
  });

  it('jumps back to an index, stopping after 200 steps in any case', () => {
    let s = initialState();
    for (let i = 1; i <= HISTORY_DEPTH; i += 1) s = reduce(s, setExposure(i));
    expect(run(s, { type: 'jump_history', index: 0 }).undoStack).toHaveLength(0);
    expect(param(run(s, { type: 'jump_history', index: 97 }), 'exposure', 'exposure')).toBe(97);
    const entry: HistoryEntry = { ...s.undoStack[0], label: 'old' };
    const deep: AppState = { ...s, undoStack: Array.from({ length: 300 }, () => entry) };
    expect(reduce(deep, { type: 'jump_history', index: 0 }).undoStack).toHaveLength(100);
  });

  it('undoes the earlier edits after switching photographs and back', () => {
    const edited = run(initialState(), setExposure(1.5));
    const away = run(edited, { type: 'select_image', id: '4866' }, setExposure(-1));
    const back = reduce(away, { type: 'select_image', id: '4871' });
    expect(param(back, 'exposure', 'exposure')).toBe(1.5);
    const undone = reduce(back, { type: 'undo' });
    expect(param(undone, 'exposure', 'exposure')).toBe(0);
    const other = reduce(undone, { type: 'select_image', id: '4866' });
    expect(param(other, 'exposure', 'exposure')).toBe(-1);
    expect(other.undoStack).toHaveLength(1);
  });

  it('clears both lists', () => {
    const s = run(initialState(), setExposure(1), setExposure(2), { type: 'undo' }, { type: 'clear_history' });
    expect([s.undoStack, s.redoStack]).toEqual([[], []]);
  });
});

describe('undoable types', () => {
  /** Non-undoable types that manage the history themselves. */
  const HISTORY_OWNERS: Record<string, string> = {
    undo: 'pops a step',
    redo: 'pushes the step back',
    jump_history: 'undoes step by step',
    clear_history: 'empties the lists',
    reset_image_edits: 'records its own Reset Edits step',
    select_image: 'swaps in the target photograph’s history',
    load_images: 'starts the first photograph afresh',
    begin_session_load: 'empties everything',
    replace_graph: 'a stored graph starts with no history',
    switch_take: 'takes keep no history',
    delete_take: 'deleting the active take loads another',
  };

  it('lists only known action types, with Ungroup among the undoable ones', () => {
    expect(ACTION_TYPES).toHaveLength(473);
    expect(new Set(ACTION_TYPES).size).toBe(473);
    expect([...UNDOABLE].filter((t) => !ACTION_TYPES.includes(t))).toEqual([]);
    expect(UNDOABLE.size).toBe(128);
    expect(UNDOABLE.has('ungroup_node')).toBe(true);
  });

  const nonUndoable = ACTION_TYPES.filter((t) => !UNDOABLE.has(t) && !(t in HISTORY_OWNERS));

  it.each(nonUndoable)('%s never touches undoStack', (type) => {
    const s = run(initialState(), setExposure(1), { type: 'select_nodes', ids: ['exposure', 'stdcolor'] });
    const fields = { id: 'exposure', ids: ['exposure'], takeId: 'take_1', key: 'k', value: 1, text: 'x', name: 'N', node: 'exposure', open: true, on: true, enabled: false };
    expect(reduce(s, { type, ...fields }).undoStack).toBe(s.undoStack);
  });
});

describe('set_params guards', () => {
  it('logs a set_params whose values are all NaN as a no-op and changes nothing', () => {
    setLogLevel('debug');
    const s = initialState();
    const action = { type: 'set_params', id: 'exposure', values: { exposure: Number.NaN, contrast: Number.NaN } };
    expect(reduce(s, action)).toBe(s);
    expect(getEntries().some((e) => e.message === 'reduce: set_params was a no-op')).toBe(true);
  });

  it('drops only the non-finite values of set_params', () => {
    const s = reduce(initialState(), { type: 'set_params', id: 'exposure', values: { exposure: 1, contrast: Number.POSITIVE_INFINITY } });
    expect(param(s, 'exposure', 'exposure')).toBe(1);
    expect(param(s, 'exposure', 'contrast')).toBe(0);
    expect(s.undoStack.map((e) => e.label)).toEqual(['Exposure: adjust']);
  });

  it('scans deeply nested and cyclic action records without running out of stack', () => {
    let deep: Record<string, unknown> = { v: Number.NaN };
    for (let i = 0; i < 100_000; i += 1) deep = { next: deep };
    const s = initialState();
    expect(reduce(s, { type: 'set_node_note', id: 'exposure', note: 'x', extra: deep })).toBe(s);
    const cyclic: Record<string, unknown> = { a: 1 };
    cyclic.self = cyclic;
    expect(reduce(s, { type: 'set_node_note', id: 'exposure', note: 'x', extra: cyclic }).nodes).not.toBe(s.nodes);
  });

  it('refuses any other action that carries a non-finite number anywhere', () => {
    const s = initialState();
    expect(reduce(s, { type: 'move_node', id: 'exposure', x: Number.NaN, y: 3 })).toBe(s);
    expect(reduce(s, { type: 'add_node', node: { id: 'q', type: 'tervix.blur', params: { radius: [1, { deep: Number.NEGATIVE_INFINITY }] } } })).toBe(s);
  });
});

describe('labels', () => {
  const s0 = initialState();
  it.each<[Action, string]>([
    [{ type: 'set_param', id: 'stdcolor', param: 'texture_red', value: 120 }, 'Color: texture red'],
    [{ type: 'set_param', id: 'exposure', param: 'mask_off', value: 1 }, 'Disable Layer Mask'],
    [{ type: 'set_text_param', id: 'profile', param: 'rgb_mode', value: 'hue' }, 'Tone Profile: hue stable'],
    [{ type: 'set_curve', id: 'curves', channel: 'rgb', curve: [[0, 0.1], [1, 1]] }, 'curves: RGB curve'],
    [{ type: 'add_stroke', id: 'exposure', stroke: { erase: true } }, 'Erase stroke'],
    [{ type: 'set_enabled', id: 'exposure', enabled: false }, 'Disable Exposure'],
    [{ type: 'delete_nodes', ids: ['exposure'] }, 'Delete 1 node'],
    [{ type: 'add_node', node: { id: 'hp', type: 'tervix.high_pass' } }, 'Add High Pass'],
    [{ type: 'move_nodes', moves: [{ id: 'exposure', x: 1, y: 2 }, { id: 'src', x: 3, y: 4 }] }, 'Move 2 nodes'],
    [{ type: 'add_backdrop', backdrop: { id: 'b', name: 'B', x: 0, y: 0, w: 200, h: 100, color: 0 } }, 'Add backdrop'],
  ])('labels %j as %s', (action, label) => {
    const s = reduce(s0, action);
    expect(s.undoStack.map((e) => e.label)).toContain(label);
  });
});

describe("step labels read as the user's actions", () => {
  it('no undoable type is labelled with its own type text', () => {
    const s = initialState();
    for (const type of UNDOABLE) {
      const label = historyLabel(s, { type, id: 'exposure', title: 'Curves', on: true });
      expect(label, type).not.toBe(type);
      expect(label, type).not.toMatch(/^[a-z]+(_[a-z]+)+$/);
    }
  });

  it.each([
    [{ type: 'art_add_layer', kind: 'paint' }, 'New Pixel layer'],
    [{ type: 'art_add_layer', kind: 'gradient' }, 'New Gradient layer'],
    [{ type: 'set_category', title: 'Curves', on: true }, 'Curves on'],
    [{ type: 'set_recipe', recipe: 'denoise', on: false }, 'Noise Reduction off'],
    [{ type: 'paste_edits' }, 'Paste Edits'],
    [{ type: 'flip_photo', axis: 'h' }, 'Flip horizontal'],
  ] as const)('%j is labelled "%s"', (action, label) => {
    expect(historyLabel(initialState(), action as Action)).toBe(label);
  });

  it('names a brush stroke by what it does, and a Finish layer by its name', () => {
    const s = run(initialState(), { type: 'art_add_layer', kind: 'paint' });
    const stroke = (extra: Record<string, unknown>) => historyLabel(s, { type: 'art_add_stroke', id: 'art_b1', stroke: { points: [[0.1, 0.1]], ...extra } });
    expect(stroke({ src_dx: 0.1, src_dy: 0, heal: true })).toBe('Heal stroke');
    expect(stroke({ src_dx: 0.1, src_dy: 0, heal: false })).toBe('Clone stroke');
    expect(stroke({ erase: true })).toBe('Erase stroke');
    expect(stroke({ color: '#ff0000' })).toBe('Paint stroke');
    const label = historyLabel(s, { type: 'art_layer_set', id: 'art_b1', enabled: false });
    expect(label).toMatch(/^Hide Pixel 1/);
    // As the history records it.
    const healed = run(s, { type: 'art_add_stroke', id: 'art_b1', stroke: { points: [[0.1, 0.1]], src_dx: 0.1, src_dy: 0, heal: true } });
    expect(healed.undoStack.map((e) => e.label)).toEqual(['New Pixel layer', 'Heal stroke']);
  });
});

describe('the edited mark through the history', () => {
  it('comes off when undo takes the photograph back to its fresh graph, and back on with redo', () => {
    const open = run(initialState(), { type: 'select_image', id: '4869' }, { type: 'graph_settled', id: '4869' });
    const edited = (s: AppState) => s.images.find((i) => i.id === '4869')!.edited;
    expect(edited(open)).toBe(false);
    const s = run(open, { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }, { type: 'set_param', id: 'stdcolor', param: 'temperature', value: 5000 });
    expect(edited(s)).toBe(true);
    const once = reduce(s, { type: 'undo' });
    expect(edited(once)).toBe(true);
    const twice = reduce(once, { type: 'undo' });
    expect(edited(twice)).toBe(false);
    expect(edited(reduce(twice, { type: 'redo' }))).toBe(true);
    expect(edited(reduce(s, { type: 'jump_history', index: 0 }))).toBe(false);
    // A card moved is no edit of the picture.
    const moved = run(open, { type: 'move_node', id: 'exposure', x: 900, y: 40 }, { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }, { type: 'undo' });
    expect(edited(moved)).toBe(false);
  });

  it('follows the content after every edit: a value set back, a curve kept while another edit is undone', () => {
    const open = run(initialState(), { type: 'select_image', id: '4869' }, { type: 'graph_settled', id: '4869' });
    const edited = (s: AppState) => s.images.find((i) => i.id === '4869')!.edited;
    const cases: Array<[string, Action[], boolean]> = [
      ['a value typed and typed back', [setExposure(0.5), setExposure(0)], false],
      ['a value typed', [setExposure(0.5)], true],
      ['a card moved', [{ type: 'move_node', id: 'exposure', x: 900, y: 40 }], false],
      ['a curve bent, then an undone edit', [{ type: 'set_curve', id: 'curves', channel: 'master', curve: [[0, 0], [0.5, 0.7], [1, 1]] }, setExposure(1), { type: 'undo' }], true],
    ];
    for (const [what, actions, marked] of cases) expect(edited(run(open, ...actions)), what).toBe(marked);
  });
});
