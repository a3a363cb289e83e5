import { describe, expect, test } from 'vitest';
import { filterLog, labelTipPlace, logStatus } from '../consolewindow/ConsoleWindow';
import { popoutKeyCommand } from '../graphwindow/keys';
import type { LogEntry } from '../log/log';
import { histogramOf, histogramPath } from '../spectrumwindow/SpectrumWindow';
import { initialState } from '../store/initial';
import { compareRefused, shownTakes } from '../takeswindow/TakesWindow';
import { faceShows } from '../toolwindow/ToolWindow';
import { settledSize } from '../toolwindow/sizes';
import { newNode } from '../graph/edit';
import { readFrameMessage } from './frame';
import { PopoutStore } from './popoutStore';

const target = (tagName: string, type?: string) => ({ tagName, type, closest: () => null, getAttribute: () => null });
const key = (k: string, mods: { ctrl?: boolean; shift?: boolean } = {}, t = target('DIV')) => ({ key: k, code: `Key${k.toUpperCase()}`, ctrlKey: mods.ctrl === true, shiftKey: mods.shift === true, metaKey: false, altKey: false, target: t });

describe('keys in a pop-out graph window', () => {
  test.each<[string, ReturnType<typeof key>, string | null]>([
    ['Ctrl+Z reaches undo', key('z', { ctrl: true }), 'edit.undo'],
    ['Ctrl+G groups', key('g', { ctrl: true }), 'graph.group'],
    ['a letter typed in the search field stays there', key('z', { ctrl: true }, target('INPUT', 'text')), null],
    ['a letter in a text area too', key('a', {}, target('TEXTAREA')), null],
    ['a modifier alone', { ...key('Shift'), key: 'Shift' }, null],
  ])('%s', (_l, e, want) => {
    expect(popoutKeyCommand(e)).toBe(want);
  });

  test('the user’s own bindings apply', () => {
    expect(popoutKeyCommand({ ...key('F9'), key: 'F9', code: 'F9' }, { 'edit.undo': 'F9' })).toBe('edit.undo');
    // A chord a graph command holds goes to that command before a global one.
    expect(popoutKeyCommand(key('u', { ctrl: true }), { 'edit.undo': 'Ctrl+U' })).toBe('node.upstream');
  });
});

describe('the pop-out store', () => {
  test('a snapshot lays over a fresh state with no history, and actions go to the main window', () => {
    const sent: unknown[] = [];
    const store = new PopoutStore((a) => sent.push(a));
    const main = initialState();
    const snapshot = { ...main, activeImage: 'p1', nodes: [newNode('tervix.exposure', 'exposure')], undoStack: [{ label: 'x' }], redoStack: [{ label: 'y' }] };
    let told = 0;
    store.subscribe(() => (told += 1));
    store.take(snapshot);
    expect(store.getState().activeImage).toBe('p1');
    expect(store.getState().undoStack).toEqual([]);
    expect(store.getState().redoStack).toEqual([]);
    expect(told).toBe(1);
    store.dispatch({ type: 'move_node', id: 'exposure', x: 1, y: 2 });
    expect(sent).toEqual([{ type: 'move_node', id: 'exposure', x: 1, y: 2 }]);
    expect(store.getState().nodes[0].x).toBe(0);
    store.take(null);
    store.take('junk');
    expect(store.getState().activeImage).toBe('p1');
  });

  test.each<[string, unknown, unknown]>([
    ['a frame', { frame: 'blob:x', engine: true }, { frame: 'blob:x', engine: true }],
    ['an approximate frame', { frame: 'blob:x', engine: false }, { frame: 'blob:x', engine: false }],
    ['no frame', { frame: null }, { frame: null, engine: true }],
    ['junk', { frame: 3 }, null],
    ['nothing', null, null],
  ])('frame message: %s', (_l, m, want) => {
    expect(readFrameMessage(m)).toEqual(want);
  });
});

describe('the takes window', () => {
  test('a photograph without takes shows Take 1', () => {
    expect(shownTakes(undefined)).toEqual([{ id: 'take_1', name: 'Take 1' }]);
    expect(shownTakes([])).toEqual([{ id: 'take_1', name: 'Take 1' }]);
  });
  test('a fifth compared take is refused; the compared ones can still be toggled off', () => {
    const four = ['a', 'b', 'c', 'd'];
    expect(compareRefused(four, 'e')).toBe(true);
    expect(compareRefused(four, 'a')).toBe(false);
    expect(compareRefused(['a'], 'e')).toBe(false);
  });
});

describe('tool windows', () => {
  test('the stage size is taken only past 6 pixels', () => {
    const a = { w: 600, h: 400 };
    expect(settledSize(a, { w: 605, h: 394 })).toBe(a);
    expect(settledSize(a, { w: 607, h: 400 })).toEqual({ w: 607, h: 400 });
  });

  test.each<[string, Array<[string, string, boolean]>, string | null, boolean]>([
    ['Curves off shows the card', [], null, false],
    ['Curves on shows the face', [['tervix.curves', 'curves', true]], null, true],
    ['Curves disabled shows the card', [['tervix.curves', 'curves', false]], null, false],
  ])('%s', (_l, made, layer, shows) => {
    const nodes = made.map(([type, id, on]) => newNode(type, id, { enabled: on }));
    expect(faceShows('curves', { nodes, activeLayer: layer })).toBe(shows);
  });
});

describe('the console log and spectrums', () => {
  const e = (level: LogEntry['level'], message: string): LogEntry => ({ time: '10:00:00', level, message });
  test('filters by level and text, case-blind', () => {
    const log = [e('debug', 'd'), e('info', 'Loaded photo'), e('warn', 'slow render'), e('error', 'Render failed')];
    expect(filterLog(log, 'warn', '').map((x) => x.message)).toEqual(['slow render', 'Render failed']);
    expect(filterLog(log, 'all', 'RENDER').map((x) => x.message)).toEqual(['slow render', 'Render failed']);
    expect(logStatus(1, 1)).toBe('1 message');
    expect(logStatus(4, 4)).toBe('4 messages');
    expect(logStatus(2, 4)).toBe('2 of 4 messages shown');
  });

  test.each([
    // pointer x, label, panel width -> tip left (estimated width of "Copy the whole log": 115.2)
    [100, 'Copy the whole log', 800, 112],
    [673, 'Copy the whole log', 800, 673 - 12 - 115.2],
    [672, 'Copy the whole log', 800, 684],
  ])('a button label tip at x %d ("%s", panel %d) sits at %d, 16 below', (x, label, width, left) => {
    const place = labelTipPlace(x, 40, label, width);
    expect(place.left).toBeCloseTo(left, 6);
    expect(place.top).toBe(56);
  });

  test('a histogram counts each channel and the luma', () => {
    const px = new Uint8ClampedArray([255, 0, 0, 255, 0, 255, 0, 255, 10, 10, 10, 255]);
    const h = histogramOf(px);
    expect([h.r[255], h.r[0], h.r[10], h.g[255], h.b[10]]).toEqual([1, 1, 1, 1, 1]);
    expect(h.l[54] + h.l[182] + h.l[10]).toBe(3);
    expect(histogramPath(h.l, 100, 50).startsWith('M0 50 L0.0')).toBe(true);
  });
});
