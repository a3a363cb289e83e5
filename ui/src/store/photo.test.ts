import { describe, expect, it } from 'vitest';
import type { EditorState } from '../backend/call';
import { askDeleteTake } from './branches/takes';
import { initialState, SAMPLE_OPEN_ID } from './initial';
import { shownImages } from './library';
import { reduce } from './pipeline';
import type { Action, AppState } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const setExposure = (value: number): Action => ({ type: 'set_param', id: 'exposure', param: 'exposure', value });
const exposureOf = (s: { nodes: AppState['nodes'] }) => s.nodes.find((n) => n.id === 'exposure')?.params?.exposure;
const image = (s: AppState, id: string) => s.images.find((i) => i.id === id)!;

describe('initial state', () => {
  it('is the sample session: thirteen photographs with "4871" open', () => {
    const s = initialState();
    expect(s.images.map((i) => i.id)).toEqual(Array.from({ length: 13 }, (_, i) => String(4866 + i)));
    expect(s.images.map((i) => i.stars)).toEqual([2, 1, 3, 0, 2, 4, 2, 1, 0, 3, 1, 2, 0]);
    expect(s.images.map((i) => i.flag)).toEqual(['pick', '', '', 'reject', 'pick', '', '', '', 'pick', '', 'reject', '', 'pick']);
    expect(image(s, '4866').name).toBe('DSC_04866.NEF');
    expect([s.activeImage, s.libraryLabel, s.presets.length]).toEqual([SAMPLE_OPEN_ID, 'Sample session', 4]);
    expect(s.nodes.map((n) => n.id)).toEqual(['src', 'stdcolor', 'exposure', 'profile', 'output']);
    expect(s.nodes.find((n) => n.id === 'src')?.textParams?.sharpening).toBe('standard');
  });

  it('starts with Exposure and Color open and every other section closed', () => {
    const s = initialState();
    expect(s.sectionsClosed).not.toContain('Exposure');
    expect(s.sectionsClosed).not.toContain('Color');
    expect(s.sectionsClosed).toContain('Curves');
    expect(s.sectionsClosed).toHaveLength(28);
  });

  it('starts the preferences at their defaults', () => {
    const { prefs } = initialState();
    expect(prefs).toMatchObject({ previewEdge: 2048, depthModel: 'v2_small', depthSize: 518, autosaveDelayMs: 400, confirmDeleteTake: true, cropStayInside: true });
  });
});

describe('graph bank', () => {
  it('does nothing when the photograph is already active', () => {
    const s = initialState();
    expect(reduce(s, { type: 'select_image', id: SAMPLE_OPEN_ID })).toBe(s);
  });

  it('stashes the active photograph and builds a fresh graph, marking the target loading', () => {
    const s = run(initialState(), setExposure(2), { type: 'select_nodes', ids: ['exposure'] }, { type: 'select_image', id: '4866' });
    expect(s.graphs[SAMPLE_OPEN_ID]).toMatchObject({ preRead: false });
    expect(exposureOf(s.graphs[SAMPLE_OPEN_ID])).toBe(2);
    expect([exposureOf(s), s.undoStack.length, s.selection, s.imageSelection, s.graphLoading]).toEqual([0, 0, [], ['4866'], '4866']);
  });

  it('takes an authoritative entry back without loading again; a pre-read one loads', () => {
    let s = run(initialState(), { type: 'select_image', id: '4866' }, { type: 'graph_settled', id: '4866' }, { type: 'select_image', id: '4867' });
    expect(s.graphs['4866'].preRead).toBe(false);
    expect(reduce(s, { type: 'select_image', id: '4866' }).graphLoading).toBeNull();
    s = run(initialState(), { type: 'select_image', id: '4866' }, { type: 'select_image', id: '4867' });
    expect(s.graphs['4866'].preRead).toBe(true);
    expect(reduce(s, { type: 'select_image', id: '4866' }).graphLoading).toBe('4866');
  });

  it('installs a stored graph upgraded, with no history, at the default positions when unedited', () => {
    const s = run(initialState(), { type: 'select_image', id: '4869' }, setExposure(1));
    const stored = s.nodes.map((n) => ({ ...n, x: 999, y: 999 }));
    const t = reduce(s, { type: 'replace_graph', nodes: stored, wires: s.wires });
    expect(t.undoStack).toEqual([]);
    expect(t.graphLoading).toBeNull();
    expect(t.nodes.map((n) => n.x)).toEqual([999, 999, 999, 999, 999]);
    const unedited = run(initialState(), { type: 'select_image', id: '4869' });
    const placed = reduce(unedited, { type: 'replace_graph', nodes: stored, wires: s.wires });
    expect(placed.nodes.map((n) => n.x)).toEqual([24, 224, 424, 624, 824]);
  });

  it('loads a stored Blend named "Overlay" at 0.5 as "Blend Mode" at 50', () => {
    const s = initialState();
    const t = reduce(s, { type: 'replace_graph', nodes: [...s.nodes, { id: 'b', type: 'tervix.blend', name: 'Overlay', params: { opacity: 0.5 } }], wires: s.wires });
    expect(t.nodes.find((n) => n.id === 'b')).toMatchObject({ name: 'Blend Mode', params: { opacity: 50 } });
  });
});

describe('session load and start-up', () => {
  const rows = [
    { id: 'a1', name: 'A.NEF', stars: 0, flag: '', edited: false, missing: false, linkGroup: null, filter: 'none', src: '' },
    { id: 'a2', name: 'B.jpg', stars: 3, flag: '', edited: true, missing: false, linkGroup: null, filter: 'none', src: '' },
  ];

  it('empties the session, then activates the first loaded photograph', () => {
    const empty = run(initialState(), setExposure(1), { type: 'begin_session_load' });
    expect([empty.images, empty.activeImage, empty.libraryLabel, empty.undoStack, empty.graphs]).toEqual([[], '', 'Loading…', [], {}]);
    const loaded = reduce(empty, { type: 'load_images', images: rows });
    expect([loaded.activeImage, loaded.graphLoading, loaded.imageSelection]).toEqual(['a1', 'a1', ['a1']]);
    const more = reduce(loaded, { type: 'append_images', images: [rows[1], { ...rows[0], id: 'a3' }] });
    expect(more.images.map((i) => i.id)).toEqual(['a1', 'a2', 'a3']);
  });

  it('keeps the photographs in the order the strip shows and opens the first of them', () => {
    // Byte order puts capitals and "img10" first; people read "a" before "B" and 9 before 10.
    const names = ['B.jpg', 'a.jpg', 'img10.jpg', 'IMG9.jpg', 'C.png', 'b2.jpg'];
    const listed = names.map((name, i) => ({ ...rows[0], id: `n${i}`, name }));
    const loaded = run(initialState(), { type: 'begin_session_load' }, { type: 'load_images', images: listed });
    const order = ['a.jpg', 'B.jpg', 'b2.jpg', 'C.png', 'IMG9.jpg', 'img10.jpg'];
    expect(loaded.images.map((i) => i.name)).toEqual(order);
    expect(shownImages(loaded).map((i) => i.name)).toEqual(order);
    expect(image(loaded, loaded.activeImage).name).toBe('a.jpg');
    const down = reduce(loaded, { type: 'step_image', delta: 1 });
    expect(image(down, down.activeImage).name).toBe('B.jpg');
  });

  it('switches the Tone Profile off in the fresh graph of an ordinary image file', () => {
    const s = run(initialState(), { type: 'begin_session_load' }, { type: 'load_images', images: [rows[1]] });
    expect(s.nodes.find((n) => n.id === 'profile')?.enabled).toBe(false);
  });

  it('advances the splash steps forward only, and not after it was dismissed', () => {
    let s = run(initialState(), { type: 'boot_step', step: 'catalog' }, { type: 'boot_step', step: 'photos', detail: '12' });
    expect(s.boot).toEqual({ step: 'photos', detail: '12' });
    expect(reduce(s, { type: 'boot_step', step: 'folders' })).toBe(s);
    s = run(s, { type: 'dismiss_splash' });
    expect(reduce(s, { type: 'boot_step', step: 'ready' })).toBe(s);
  });
});

describe('takes', () => {
  it('creates a take from the live graph without touching history, and switching empties it', () => {
    const s = run(initialState(), setExposure(1), { type: 'new_take', name: '  Warm  ', note: ' ' });
    expect(s.takes[SAMPLE_OPEN_ID].map((t) => [t.id, t.name, t.note])).toEqual([
      ['take_1', 'Take 1', undefined],
      ['take_2', 'Warm', undefined],
    ]);
    expect(s.undoStack).toHaveLength(1);
    const edited = reduce(s, setExposure(3));
    const switched = reduce(edited, { type: 'switch_take', takeId: 'take_1' });
    expect([exposureOf(switched), switched.undoStack, switched.redoStack]).toEqual([1, [], []]);
    const back = reduce(switched, { type: 'switch_take', takeId: 'take_2' });
    expect(exposureOf(back)).toBe(3);
  });

  it('does nothing when deleting the only take; deleting the active one activates its predecessor', () => {
    const s = initialState();
    expect(reduce(s, { type: 'delete_take', takeId: 'take_1' })).toBe(s);
    const three = run(s, { type: 'new_take' }, setExposure(2), { type: 'new_take' }, setExposure(4), { type: 'switch_take', takeId: 'take_2' });
    const t = reduce(three, { type: 'delete_take', takeId: 'take_2' });
    expect(t.activeTakes[SAMPLE_OPEN_ID]).toBe('take_1');
    expect(exposureOf(t)).toBe(0);
    expect(t.takes[SAMPLE_OPEN_ID].map((x) => x.id)).toEqual(['take_1', 'take_3']);
  });

  it('deletes at once from ask_confirm only when the preference says so', () => {
    const s = run(initialState(), { type: 'new_take' });
    const asked = reduce(s, { type: 'ask_confirm', action: { type: 'delete_take', takeId: 'take_1' } });
    expect(asked.confirm).toEqual({ action: { type: 'delete_take', takeId: 'take_1' }, step: 1 });
    const quick = { ...s, prefs: { ...s.prefs, confirmDeleteTake: false } };
    expect(reduce(quick, { type: 'ask_confirm', action: { type: 'delete_take', takeId: 'take_1' } }).takes[SAMPLE_OPEN_ID]).toHaveLength(1);
  });

  it("the takes menu's and the Takes window's delete both ask through the confirmation, which the top-level form never reached", () => {
    const s = run(initialState(), { type: 'new_take' });
    const take = s.takes[SAMPLE_OPEN_ID][0];
    const asked = reduce(s, askDeleteTake(take));
    expect(asked.confirm).toEqual({ action: { type: 'delete_take', kind: 'delete_take', takeId: 'take_1', name: 'Take 1' }, step: 1 });
    const quick = { ...s, prefs: { ...s.prefs, confirmDeleteTake: false } };
    expect(reduce(quick, askDeleteTake(take)).takes[SAMPLE_OPEN_ID].map((t) => t.id)).toEqual(['take_2']);
    expect(reduce(s, { type: 'ask_confirm', kind: 'delete_take', takeId: 'take_1', name: 'Take 1' })).toBe(s);
  });

  it('rates, renames and notes takes', () => {
    let s = run(initialState(), { type: 'new_take' }, { type: 'set_take_rating', takeId: 'take_2', rating: 7.6 });
    expect(s.takes[SAMPLE_OPEN_ID][1].rating).toBe(5);
    s = run(s, { type: 'set_take_rating', takeId: 'take_2', rating: 0 }, { type: 'update_take', takeId: 'take_2', name: ' ', note: 'dusk' });
    expect(s.takes[SAMPLE_OPEN_ID][1]).toMatchObject({ name: 'Take 2', note: 'dusk' });
    expect('rating' in s.takes[SAMPLE_OPEN_ID][1]).toBe(false);
  });

  it('shows at most four takes side by side and empties the set below two', () => {
    let s = run(initialState(), { type: 'new_take' }, { type: 'new_take' }, { type: 'new_take' }, { type: 'new_take' });
    s = run(s, { type: 'toggle_multi_take', takeId: 'take_1' });
    expect(s.multiTakes).toEqual(['take_5', 'take_1']);
    s = run(s, { type: 'toggle_multi_take', takeId: 'take_2' }, { type: 'toggle_multi_take', takeId: 'take_3' });
    expect(reduce(s, { type: 'toggle_multi_take', takeId: 'take_4' })).toBe(s);
    s = run(s, { type: 'set_compare_take', id: 'take_3' }, { type: 'delete_take', takeId: 'take_3' });
    expect([s.multiTakes, s.compareTake]).toEqual([['take_5', 'take_1', 'take_2'], null]);
    expect(run(s, { type: 'toggle_multi_take', takeId: 'take_1' }, { type: 'toggle_multi_take', takeId: 'take_2' }).multiTakes).toEqual([]);
  });

  it('restores stored takes with their graphs upgraded', () => {
    const s = initialState();
    const t = reduce(s, {
      type: 'restore_takes',
      imageId: '4866',
      activeVersion: 'take_9',
      versions: [{ id: 'take_9', name: 'Nine', rating: 0, nodes: [{ id: 'b', type: 'tervix.blend', name: 'Blend', params: { opacity: 1 } }], wires: [] }],
    });
    expect(t.activeTakes['4866']).toBe('take_9');
    expect(t.takes['4866'][0].nodes[0]).toMatchObject({ name: 'Blend Mode', params: { opacity: 100 } });
    expect(reduce(s, { type: 'restore_takes', imageId: '4866', versions: [] })).toBe(s);
  });
});

describe('Reset Edits', () => {
  it('resets the active photograph in one undoable step', () => {
    const s = run(initialState(), setExposure(2));
    const t = reduce(s, { type: 'reset_image_edits', id: SAMPLE_OPEN_ID });
    expect([exposureOf(t), image(t, SAMPLE_OPEN_ID).edited, t.resetPending, t.undoStack.at(-1)?.label]).toEqual([0, false, [SAMPLE_OPEN_ID], 'Reset Edits']);
    expect(t.sectionsClosed).toContain('Exposure');
    const undone = reduce(t, { type: 'undo' });
    expect([exposureOf(undone), image(undone, SAMPLE_OPEN_ID).edited, undone.resetPending, undone.restorePending]).toEqual([2, true, [], []]);
    const redone = reduce(undone, { type: 'redo' });
    expect([exposureOf(redone), redone.resetPending, redone.redoStack]).toEqual([0, [SAMPLE_OPEN_ID], []]);
  });

  it('asks for a restore when the reset was already archived before the undo', () => {
    const t = run(initialState(), setExposure(2), { type: 'reset_image_edits', id: SAMPLE_OPEN_ID }, { type: 'reset_settled', id: SAMPLE_OPEN_ID }, { type: 'undo' });
    expect([t.resetPending, t.restorePending]).toEqual([[], [SAMPLE_OPEN_ID]]);
  });

  it('resets other photographs too, and puts their stash back on undo', () => {
    const s = run(initialState(), { type: 'select_image', id: '4866' }, setExposure(-1), { type: 'select_image', id: SAMPLE_OPEN_ID });
    const t = reduce(s, { type: 'reset_image_edits', ids: ['4866', SAMPLE_OPEN_ID, 'unknown'] });
    expect(t.undoStack.at(-1)?.label).toBe('Reset Edits (2 photos)');
    expect(t.graphs['4866']).toBeUndefined();
    const undone = reduce(t, { type: 'undo' });
    expect(exposureOf(undone.graphs['4866'])).toBe(-1);
    expect(image(undone, '4866').edited).toBe(true);
  });

  it('records nothing when nothing changed', () => {
    const s = run(initialState(), { type: 'select_image', id: '4867' }, { type: 'reset_image_edits', id: '4867' });
    expect(reduce(s, { type: 'reset_image_edits', id: '4867' })).toBe(s);
  });
});

describe('copy and paste of edits', () => {
  it('pastes the copied graph into another photograph as one step and marks it edited', () => {
    const s = run(initialState(), setExposure(1.25), { type: 'copy_edits' }, { type: 'select_image', id: '4869' });
    expect(s.editClipboard).toMatchObject({ sourceId: SAMPLE_OPEN_ID, sourceName: 'DSC_04871.NEF' });
    const t = reduce(s, { type: 'paste_edits' });
    expect(exposureOf(t)).toBe(1.25);
    expect([t.undoStack.map((e) => e.label), image(t, '4869').edited]).toEqual([['Paste Edits'], true]);
    expect(reduce(initialState(), { type: 'paste_edits' })).toEqual(initialState());
  });

  it('takes a clipboard from another window only when it is well formed', () => {
    const s = initialState();
    expect(reduce(s, { type: 'set_edit_clipboard', clipboard: { nodes: 'x' } })).toBe(s);
    expect(reduce(s, { type: 'set_edit_clipboard', clipboard: { nodes: [], wires: [], sourceId: 'z' } }).editClipboard?.sourceId).toBe('z');
  });
});

describe('the wrappers read the store', () => {
  it('is an editor state as the wrappers read it', () => {
    const editor: EditorState = initialState();
    expect(editor.activeImage).toBe(SAMPLE_OPEN_ID);
  });
});
