import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import type { AppState } from '../store/state';
import { loupeRadiusStep, loupeStep, runCommand, targetsOf } from './commands';
import { routeKey, scopeFits, type KeyPressEvent } from './keyboard';
import { GROUP_NEEDS_TWO, LOUPE_IS_DOWN, NO_GRAPH_SURFACE, RENAME_NEEDS_ONE, UNGROUP_NEEDS_ONE, commandRefusal } from './refusals';
import { BAKE_NEEDS_PRESENT } from './menus/photo';
import { DUPLICATE_NOTHING, NO_TARGET } from './menus/fileEdit';
import { recordingStore } from './runner.testkit';

const store = recordingStore;

const withPrefs = (prefs: Partial<AppState['prefs']>) => ({ prefs: { ...initialState().prefs, ...prefs } });

describe('command runner', () => {
  it('rates the selection when it holds more than one photograph, else the open one, and persists each', () => {
    const s = store();
    const persisted: Array<[string, number]> = [];
    expect(runCommand('rate.4', s.state, s.dispatch, { rate: (id, stars) => persisted.push([id, stars]) })).toBe(true);
    expect(persisted).toEqual([['4871', 4]]);
    s.dispatch({ type: 'select_image_range', id: '4873', range: true });
    expect(targetsOf(s.state)).toEqual(['4871', '4872', '4873']);
    runCommand('flag.reject', s.state, s.dispatch);
    expect(s.state.images.filter((i) => i.flag === 'reject').map((i) => i.id)).toEqual(['4869', '4871', '4872', '4873', '4876']);
  });

  it('"rate.up" on 5 stars stays 5, "rate.down" on 0 stays 0', () => {
    const s = store();
    runCommand('rate.5', s.state, s.dispatch);
    runCommand('rate.up', s.state, s.dispatch);
    expect(s.state.images.find((i) => i.id === '4871')?.stars).toBe(5);
    runCommand('rate.0', s.state, s.dispatch);
    runCommand('rate.down', s.state, s.dispatch);
    expect(s.state.images.find((i) => i.id === '4871')?.stars).toBe(0);
  });

  it('"view.loupe.bigger" needs the loupe up; at 90 pixels it makes 113', () => {
    const off = store();
    expect(runCommand('view.loupe.bigger', off.state, off.dispatch)).toBe(false);
    expect(off.sent).toEqual([]);
    const on = store(withPrefs({ loupeOn: true }));
    expect(runCommand('view.loupe.bigger', on.state, on.dispatch)).toBe(true);
    expect(on.state.prefs.loupeRadius).toBe(113);
    expect([loupeRadiusStep(300, 1), loupeRadiusStep(40, -1), loupeRadiusStep('x', 1)]).toEqual([300, 40, 113]);
  });

  it('the zoom keys step the loupe while it is up: 5× to 6×, 16× stays; else the viewer zoom', () => {
    expect([loupeStep(5, 1), loupeStep(16, 1), loupeStep(1.5, -1), loupeStep(3, -1)]).toEqual([6, 16, 1.5, 2]);
    const on = store(withPrefs({ loupeOn: true, loupeMagnification: 16 }));
    expect(runCommand('view.zoom.in', on.state, on.dispatch)).toBe(true);
    expect(on.sent).toEqual([]);
    const off = store();
    runCommand('view.zoom.in', off.state, off.dispatch);
    expect(off.state.view.zoomScale).toBe(1.5);
  });

  it('"tool.cancel" disarms a picker, then puts the loupe down, then cancels the tool, then answers false', () => {
    const picker = store({ ...withPrefs({ loupeOn: true }), inspectPick: true, tool: 'crop' });
    expect(runCommand('tool.cancel', picker.state, picker.dispatch)).toBe(true);
    expect(picker.sent).toEqual([{ type: 'disarm_pickers' }]);
    const loupe = store({ ...withPrefs({ loupeOn: true }), tool: 'crop' });
    expect(runCommand('tool.cancel', loupe.state, loupe.dispatch)).toBe(true);
    expect(loupe.state.prefs.loupeOn).toBe(false);
    expect(runCommand('tool.cancel', loupe.state, loupe.dispatch)).toBe(true);
    expect(loupe.sent.at(-1)).toEqual({ type: 'cancel_tool' });
    const idle = store();
    expect(runCommand('tool.cancel', idle.state, idle.dispatch)).toBe(false);
  });

  it('goes to the library undo first, then the edit history', () => {
    const s = store();
    expect(runCommand('edit.undo', s.state, s.dispatch, { libraryUndo: () => true })).toBe(true);
    expect(s.sent).toEqual([]);
    runCommand('edit.undo', s.state, s.dispatch, { libraryUndo: () => false });
    expect(s.sent).toEqual([{ type: 'undo' }]);
  });

  it('answers false for "file.open" without a folder picker and for ids it does not run', () => {
    const s = store();
    expect(runCommand('file.open', s.state, s.dispatch)).toBe(false);
    expect(runCommand('no.such.command', s.state, s.dispatch)).toBe(false);
    expect(runCommand('constructor', s.state, s.dispatch)).toBe(false);
  });
});

/** A key press with a target that is (or is not) inside an element of `inside`. */
function press(key: string, mods: Partial<KeyPressEvent> = {}, inside: string[] = []): KeyPressEvent & { prevented: boolean } {
  const e = {
    key,
    prevented: false,
    defaultPrevented: false,
    target: { tagName: 'DIV', closest: (sel: string) => (inside.some((i) => sel.includes(i)) ? {} : null), getAttribute: () => null },
    preventDefault() {
      this.prevented = true;
    },
    ...mods,
  };
  return e as KeyPressEvent & { prevented: boolean };
}

describe('refusal reasons', () => {
  const missing = { ...initialState().images[0], missing: true };
  it.each([
    ['image.trash', { activeImage: '', imageSelection: [] }, NO_TARGET],
    ['image.trash', {}, null],
    ['photo.rotate_right', { activeImage: '' }, 'Open a photograph to rotate it.'],
    ['photo.flip_v', { activeImage: '' }, 'Open a photograph to flip it.'],
    ['photo.bake', { activeImage: missing.id, images: [missing], imageSelection: [] }, BAKE_NEEDS_PRESENT],
    ['photo.bake', {}, null],
    ['view.loupe.smaller', withPrefs({ loupeOn: true }), null],
    ['rate.3', { activeImage: '' }, null],
    ['constructor', {}, null],
  ] as const)('%s on %j: %s', (id, over, want) => {
    const s = store(over as Partial<AppState>);
    expect(commandRefusal(id, s.state)).toBe(want);
    // A command with a reason is one the runner refuses on that state.
    if (want !== null) expect(runCommand(id, s.state, s.dispatch)).toBe(false);
  });
});

describe('keyboard routing', () => {
  it.each([
    ['global', 'canvas', true],
    ['develop', 'simple', true],
    ['develop', 'advanced', false],
    ['graph', 'canvas', true],
    ['graph', 'simple', false],
    ['canvas', 'advanced', false],
  ])('scope %s fits %s: %s', (scope, mode, fits) => {
    expect(scopeFits(scope, mode)).toBe(fits);
  });

  it('runs the first command the chord binds whose scope fits and that applies', () => {
    const s = store();
    const r = { state: () => s.state, dispatch: s.dispatch, callbacks: {}, inShell: false };
    // X is the brush's swap (no painting tool up) before the global Reject.
    const e = press('x');
    expect(routeKey(e, r)).toBe('flag.reject');
    expect(e.prevented).toBe(true);
    expect(routeKey(press('ArrowDown'), r)).toBe('nav.next_image');
    expect(s.state.activeImage).toBe('4872');
    expect(routeKey(press('1', { ctrlKey: true }), r)).toBe('view.zoom.100');
    expect(routeKey(press('Tab', { ctrlKey: true }), r)).toBe('view.mode.next');
    expect(s.state.mode).toBe('advanced');
    // A web view that names Shift+Tab "ISO_Left_Tab" still reaches the binding by the key's code.
    expect(routeKey(press('ISO_Left_Tab', { ctrlKey: true, shiftKey: true, code: 'Tab' }), r)).toBe('view.mode.prev');
    expect(routeKey(press('Tab', { ctrlKey: true }), r)).toBe('view.mode.next');
    // In Graph, F frames the nodes instead of fitting the photograph; with no node editor on
    // screen it does nothing and falls through.
    expect(routeKey(press('f'), r)).toBeNull();
  });

  it('F in Graph frames the nodes in the graph surface on screen', () => {
    const s = store({ mode: 'advanced' });
    const r = { state: () => s.state, dispatch: s.dispatch, callbacks: { graphViewport: () => ({ w: 800, h: 500 }) }, inShell: false };
    const before = s.state.graphView;
    const e = press('f');
    expect(routeKey(e, r)).toBe('graph.frame');
    expect(e.prevented).toBe(true);
    expect(s.sent).toEqual([{ type: 'frame_graph', w: 800, h: 500 }]);
    expect(s.state.graphView).not.toEqual(before);
  });

  const group = { id: 'g1', type: 'tervix.group', enabled: false, groupNodes: [{ id: 'x', type: 'tervix.exposure', enabled: true, params: {} }], params: {} };
  it.each([
    ['Delete, nothing selected', 'advanced', {}, press('Delete'), DUPLICATE_NOTHING],
    ['Ctrl+D, nothing selected', 'canvas', {}, press('d', { ctrlKey: true }), DUPLICATE_NOTHING],
    ['Ctrl+U, nothing selected', 'advanced', {}, press('u', { ctrlKey: true }), DUPLICATE_NOTHING],
    ['Ctrl+G, one node selected', 'advanced', { selection: ['exposure'] }, press('g', { ctrlKey: true }), GROUP_NEEDS_TWO],
    ['Ctrl+Shift+G, two selected', 'advanced', { selection: ['a', 'b'] }, press('G', { ctrlKey: true, shiftKey: true }), UNGROUP_NEEDS_ONE],
    ['Ctrl+Shift+G on a plain node', 'advanced', { selection: ['exposure'] }, press('G', { ctrlKey: true, shiftKey: true }), 'Select a group to ungroup it.'],
    ['Ctrl+Shift+G on a bypassed group', 'advanced', { selection: ['g1'], nodes: [group] }, press('G', { ctrlKey: true, shiftKey: true }), 'The group is bypassed; switch it on, then ungroup it.'],
    ['F2, nothing selected', 'advanced', {}, press('F2'), RENAME_NEEDS_ONE],
    ['F with no node editor', 'advanced', {}, press('f'), NO_GRAPH_SURFACE],
    ['Ctrl+Shift+= with the loupe down', 'simple', {}, press('+', { ctrlKey: true, shiftKey: true }), LOUPE_IS_DOWN],
    ['Escape with nothing to cancel', 'simple', {}, press('Escape'), null],
    ['Enter with no tool up', 'simple', {}, press('Enter'), null],
  ] as const)('%s: the status line says why and the key goes on to the page', (_name, mode, over, e, why) => {
    const s = store({ mode, ...(over as Partial<AppState>) });
    const refused: string[] = [];
    const r = { state: () => s.state, dispatch: s.dispatch, callbacks: { refuse: (text: string) => refused.push(text) }, inShell: false };
    expect(routeKey(e, r)).toBeNull();
    expect(e.prevented).toBe(false);
    expect(s.sent).toEqual([]);
    expect(refused).toEqual(why === null ? [] : [why]);
  });

  it('follows the user overrides', () => {
    const s = store(withPrefs({ hotkeys: { 'flag.pick': 'K', 'rate.3': '' } }));
    const r = { state: () => s.state, dispatch: s.dispatch, callbacks: {}, inShell: false };
    expect(routeKey(press('k'), r)).toBe('flag.pick');
    expect(routeKey(press('3'), r)).toBeNull();
  });

  it('leaves keys of text fields and dialogs alone, and arrows of sliders', () => {
    const s = store();
    const r = { state: () => s.state, dispatch: s.dispatch, callbacks: {}, inShell: false };
    const typing = press('3', { target: { tagName: 'INPUT', type: 'text' } as never });
    expect(routeKey(typing, r)).toBeNull();
    expect(routeKey(press('ArrowDown', {}, ['[role="slider"]']), r)).toBeNull();
    expect(routeKey(press('p', {}, ['[role="dialog"]']), r)).toBeNull();
    expect(s.sent).toEqual([]);
  });

  it('inside the shell keeps the web view from reloading or opening its inspector', () => {
    const s = store();
    const shell = { state: () => s.state, dispatch: s.dispatch, callbacks: {}, inShell: true };
    const reload = press('r', { ctrlKey: true });
    routeKey(reload, shell);
    expect(reload.prevented).toBe(true);
    const inspector = press('I', { ctrlKey: true, shiftKey: true });
    routeKey(inspector, shell);
    expect(inspector.prevented).toBe(true);
    const browser = press('r', { ctrlKey: true });
    routeKey(browser, { ...shell, inShell: false });
    expect(browser.prevented).toBe(false);
  });
});
