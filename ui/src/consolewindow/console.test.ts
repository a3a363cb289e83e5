import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Action } from '../store';
import { Echo, echoLine, literal } from '../console/echo';
import {
  announceConsoleWindow,
  applyPySync,
  closeTab,
  codeToRun,
  consoleState,
  enterAt,
  highlightPython,
  newScratchName,
  readScratch,
  restoreScratch,
  setEcho,
  setTabs,
  DEBUG_STILL_ON,
  PY_COLOURS,
  SCRATCH_KEY,
  type ScratchTab,
} from '../console/state';

const a = (type: string, fields: Record<string, unknown> = {}): Action => ({ type, at: 1, seed: 'x', ...fields });

describe('echo lines', () => {
  test.each<[string, Action, string | null]>([
    ['a slider value', a('set_param', { id: 'exposure', param: 'exposure', value: 0.123456 }), 'tervix.set_param("exposure", "exposure", 0.1235)'],
    ['a switch off', a('set_enabled', { id: 'tone', enabled: false }), 'tervix.enable("tone", False)'],
    ['a switch on', a('set_enabled', { id: 'tone', enabled: true }), 'tervix.enable("tone")'],
    ['a rename', a('rename_node', { id: 'e', name: 'Lift "it"' }), 'tervix.rename("e", "Lift \\"it\\"")'],
    ['an image wire into in', a('connect', { wire: { from: 'a', to: 'b', toPort: 'in', kind: 'image' } }), 'tervix.connect_nodes("a", "b")'],
    ['a mask wire', a('connect', { wire: { from: 'm', to: 'b', toPort: 'mask', kind: 'mask' } }), 'tervix.connect_nodes("m", "b", port="mask", kind="mask")'],
    ['a disconnect', a('disconnect', { to: 'b', toPort: 'mask' }), 'tervix.disconnect("b", port="mask")'],
    ['a disconnect of in', a('disconnect', { to: 'b', toPort: 'in' }), 'tervix.disconnect("b")'],
    ['one rating', a('set_rating', { ids: ['p1'], stars: 4 }), 'tervix.rate("p1", 4)'],
    ['several ratings', a('set_rating', { ids: ['p1', 'p2'], stars: 2 }), 'tervix.rate(["p1", "p2"], 2)'],
    ['a flag', a('set_flag', { ids: ['p1'], flag: 'pick' }), 'tervix.flag("p1", "pick")'],
    ['opening a photo', a('select_image', { id: 'p9' }), 'tervix.open_image("p9")'],
    ['a range selection', a('select_image_range', { id: 'p9', range: true }), null],
    ['a plain range selection', a('select_image_range', { id: 'p9' }), 'tervix.open_image("p9")'],
    ['an additive node selection', a('select_nodes', { ids: ['a'], additive: true }), null],
    ['another scriptable command', a('splice_node_into_wire', { id: 'l', from: 'e', to: 't', toPort: 'in' }), 'tervix.command("splice_node_into_wire", id="l", from="e", to="t", toPort="in")'],
    ['a node selection', a('select_nodes', { ids: ['a'] }), 'tervix.command("select_nodes", ids="a")'],
    ['nested values', a('set_params', { id: 'e', values: { a: 1, b: NaN }, extra: [true, null] }), 'tervix.command("set_params", id="e", values={"a": 1, "b": None}, extra=[True, None])'],
    ['an action no script has', a('pan_graph', { dx: 1, dy: 2 }), null],
  ])('%s', (_label, action, line) => {
    expect(echoLine(action)).toBe(line);
  });

  test('a line over 600 characters becomes the note', () => {
    expect(echoLine(a('set_regions', { id: 'sel', regions: ['x'.repeat(700)] }))).toBe('# set_regions: payload too large to echo (tervix.graph() has the result)');
  });

  test('literals stop at a fixed depth', () => {
    let deep: unknown = 1;
    for (let i = 0; i < 50; i++) deep = [deep];
    expect(literal(deep)).toBe('[[[[[[None]]]]]]');
  });
});

describe('echo timing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('a one-second slider drag echoes one line 350 ms after it ends', () => {
    const lines: string[] = [];
    const echo = new Echo((l) => lines.push(l));
    for (let t = 0; t <= 1000; t += 20) {
      echo.feed(a('set_param', { id: 'exposure', param: 'exposure', value: t / 1000 }));
      vi.advanceTimersByTime(20);
    }
    expect(lines).toEqual([]);
    vi.advanceTimersByTime(300);
    expect(lines).toEqual([]);
    vi.advanceTimersByTime(40);
    expect(lines).toEqual(['tervix.set_param("exposure", "exposure", 1)']);
  });

  test('two parameters coalesce apart; other lines go at once', () => {
    const lines: string[] = [];
    const echo = new Echo((l) => lines.push(l));
    echo.feed(a('set_param', { id: 'e', param: 'exposure', value: 1 }));
    echo.feed(a('set_param', { id: 'e', param: 'contrast', value: 2 }));
    echo.feed(a('set_enabled', { id: 'e', enabled: false }));
    expect(lines).toEqual(['tervix.enable("e", False)']);
    vi.advanceTimersByTime(350);
    expect(lines.slice(1).sort()).toEqual(['tervix.set_param("e", "contrast", 2)', 'tervix.set_param("e", "exposure", 1)']);
  });
});

describe('console state', () => {
  const tab = (name: string, extra: Partial<ScratchTab> = {}): ScratchTab => ({ name, text: '', path: null, saved: null, ...extra });

  test('a new tab after Scratch 1 and Scratch 4 is Scratch 5', () => {
    expect(newScratchName([tab('Scratch 1'), tab('Scratch 4'), tab('notes.py')])).toBe('Scratch 5');
    expect(newScratchName([tab('notes.py')])).toBe('Scratch 1');
  });

  test.each<[string, number, number, number, string[], number]>([
    ['the only tab stays', 1, 0, 0, ['T0'], 0],
    ['closing one of two leaves the other active', 2, 1, 1, ['T0'], 0],
    ['closing the first of two', 2, 0, 0, ['T1'], 0],
    ['closing one before the active', 3, 2, 0, ['T1', 'T2'], 1],
    ['closing one after the active', 3, 0, 2, ['T0', 'T1'], 0],
  ])('%s', (_l, count, active, index, names, nextActive) => {
    const tabs = Array.from({ length: count }, (_, i) => tab(`T${i}`));
    const r = closeTab(tabs, active, index);
    expect(r.tabs.map((t) => t.name)).toEqual(names);
    expect(r.active).toBe(nextActive);
  });

  test.each<[string, string, number, string]>([
    ['keeps the leading blanks', '  x = 1', 7, '  x = 1\n  '],
    ['adds four after a colon', '  if x:', 7, '  if x:\n      '],
    ['breaks in the middle of a line', 'ab', 1, 'a\nb'],
  ])('Enter %s', (_l, text, caret, want) => {
    expect(enterAt(text, caret).text).toBe(want);
  });

  test.each<[string, string, number, number, string | null]>([
    ['the selection', 'a = 1\nb = 2', 0, 5, 'a = 1'],
    ["the caret's line", 'a = 1\nb = 2', 8, 8, 'b = 2'],
    ['nothing on an empty line', 'a = 1\n\nb', 6, 6, null],
    ['nothing for blank text', '   ', 1, 1, null],
  ])('Ctrl+Enter runs %s', (_l, text, s, e, want) => {
    expect(codeToRun(text, s, e)).toBe(want);
  });

  test.each<[string, string | null, number | null]>([
    ['not JSON', '{oops', null],
    ['not a record', '[1,2]', null],
    ['no tabs', '{"tabs":[]}', null],
    ['fields turned to text and the index clamped', '{"tabs":[{"name":7,"text":null,"path":3}],"active":9}', 0],
    ['a good value', '{"tabs":[{"name":"A","text":"x"},{"name":"B","text":"y"}],"active":1}', 1],
  ])('stored tabs: %s', (_l, raw, active) => {
    const r = readScratch(raw);
    if (active === null) expect(r).toBeNull();
    else expect(r?.active).toBe(active);
  });

  test('tabs are stored under the scratch key and read back; a broken value is ignored', () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    setTabs([tab('Scratch 1', { text: 'print(1)' }), tab('Scratch 2')], 1, storage);
    expect(JSON.parse(store.get(SCRATCH_KEY)!)).toMatchObject({ active: 1, tabs: [{ name: 'Scratch 1', text: 'print(1)' }, { name: 'Scratch 2' }] });
    consoleState.tabs = [tab('other')];
    restoreScratch(storage);
    expect(consoleState.tabs.map((t) => t.text)).toEqual(['print(1)', '']);
    store.set(SCRATCH_KEY, 'garbage');
    restoreScratch(storage);
    expect(consoleState.tabs.map((t) => t.text)).toEqual(['print(1)', '']);
  });

  test('echo switch lines and sync messages from other windows', () => {
    consoleState.pyEntries = [];
    setEcho(true);
    setEcho(true);
    expect(consoleState.pyEntries).toEqual([{ kind: 'echo', text: '# echo on: your clicks, as runnable Python' }]);
    applyPySync({ entry: { kind: 'out', text: '2' } });
    applyPySync({ entry: { kind: 'bogus', text: 'x' } });
    applyPySync({ echo: false });
    expect(consoleState.echoOn).toBe(false);
    expect(consoleState.pyEntries.map((e) => e.kind)).toEqual(['echo', 'out']);
    const flashes: string[] = [];
    consoleState.hooks = { logLevel: () => 'debug', flash: (t) => flashes.push(t) };
    applyPySync({ window: true });
    applyPySync({ window: false });
    expect(flashes).toEqual([DEBUG_STILL_ON]);
    // The main window learns of a docked console first, then of the page going: one flash only.
    applyPySync({ window: true });
    announceConsoleWindow(false);
    applyPySync({ window: false });
    expect(flashes).toEqual([DEBUG_STILL_ON, DEBUG_STILL_ON]);
    consoleState.hooks = {};
    applyPySync({ clear: true });
    expect(consoleState.pyEntries).toEqual([]);
  });
});

describe('python highlighting', () => {
  test('pieces join back to the text and carry their colours', () => {
    const text = 'def f(x):  # note\n    return len("a#b") + 1.5e3 if x else None\ns = """open';
    const pieces = highlightPython(text);
    expect(pieces.map((p) => p.text).join('')).toBe(text);
    const colour = (t: string) => pieces.find((p) => p.text === t)?.colour;
    expect(colour('def')).toBe(PY_COLOURS.keyword);
    expect(colour('# note')).toBe(PY_COLOURS.comment);
    expect(colour('len')).toBe(PY_COLOURS.builtin);
    expect(colour('"a#b"')).toBe(PY_COLOURS.string);
    expect(colour('1.5e3')).toBe(PY_COLOURS.number);
    expect(colour('"""open')).toBe(PY_COLOURS.string);
    expect(colour('f')).toBeNull();
  });
});
