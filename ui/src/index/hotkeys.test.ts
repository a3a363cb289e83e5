import { describe, expect, it } from 'vitest';
import {
  bindingFor,
  bindingMap,
  displayBinding,
  exportHotkeys,
  HOTKEY_GROUPS,
  HOTKEY_IMPORT_INVALID,
  HOTKEY_TABLE,
  hotkeyConflicts,
  hotkeyFromEvent,
  importHotkeys,
  isGraphHotkey,
  isModifierKey,
  isTypingTarget,
  searchHotkeys,
  type KeyTarget,
} from './hotkeys';
import { adjustKeyNav, keyNavHint, navLetters, nudgedValue, nudgedWheel, nudgeStep, roundToStep, type KeyNavSection, type KeyNavTarget } from './keynav';

describe('the hotkey table', () => {
  it('holds 138 commands, 89 with a default binding, each in a known group, ids unique', () => {
    expect(HOTKEY_TABLE).toHaveLength(138);
    expect(HOTKEY_TABLE.filter((h) => h.binding !== '')).toHaveLength(89);
    expect(new Set(HOTKEY_TABLE.map((h) => h.id)).size).toBe(138);
    expect(HOTKEY_TABLE.every((h) => HOTKEY_GROUPS.includes(h.group))).toBe(true);
  });

  it('has no conflict with its defaults', () => {
    expect(hotkeyConflicts()).toEqual([]);
  });
});

describe('key presses', () => {
  const cases: Array<[string, Parameters<typeof hotkeyFromEvent>[0], string]> = [
    ['Shift and the question mark', { key: '?', shiftKey: true }, 'Shift+/'],
    ['Command and "="', { key: '=', metaKey: true }, 'Ctrl+='],
    ['Ctrl, Shift and Alt with a letter', { key: 'a', ctrlKey: true, altKey: true, shiftKey: true }, 'Ctrl+Shift+Alt+A'],
    ['the space bar by key', { key: ' ' }, 'Space'],
    ['the space bar by code', { key: 'Unidentified', code: 'Space', shiftKey: true }, 'Shift+Space'],
    ['a named key', { key: 'ArrowDown' }, 'ArrowDown'],
    ['F2', { key: 'F2' }, 'F2'],
    ['a shifted brace', { key: '{', shiftKey: true, altKey: true }, 'Shift+Alt+['],
    ['the tilde', { key: '~', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+`'],
    ['a digit', { key: '1' }, '1'],
    ['an underscore', { key: '_', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+-'],
  ];
  it.each(cases)('%s -> %s', (_name, press, binding) => {
    expect(hotkeyFromEvent(press)).toBe(binding);
  });

  it('knows the modifier keys', () => {
    expect(['Control', 'Meta', 'Alt', 'Shift', 'CapsLock', 'a', 'Tab'].map(isModifierKey)).toEqual([true, true, true, true, true, false, false]);
  });
});

describe('bindings and conflicts', () => {
  it('an override wins, even the empty text; a missing one keeps the default', () => {
    expect(bindingFor('file.open')).toBe('Ctrl+Shift+O');
    expect(bindingFor('file.open', { 'file.open': 'Ctrl+O' })).toBe('Ctrl+O');
    expect(bindingFor('file.open', { 'file.open': '' })).toBe('');
    expect(bindingFor('file.open', { 'file.open': 7 })).toBe('Ctrl+Shift+O');
  });

  it('maps a binding to its ids, scoped ones before global ones', () => {
    const map = bindingMap({ 'flag.pick': 'D' });
    expect(map.get('D')).toEqual(['develop.nudge.up', 'node.disable', 'flag.pick']);
    expect(map.get('Ctrl+D')).toEqual(['edit.duplicate', 'select.none']);
    expect(map.has('')).toBe(false);
  });

  it('"Ctrl+D" in two scopes is no conflict; a global command on "D" conflicts with "node.disable"', () => {
    expect(hotkeyConflicts()).not.toContain('Ctrl+D');
    expect(hotkeyConflicts({ 'flag.pick': 'D' })).toEqual(['D']);
    // Two of one scope conflict; the nudge and brush keys never count.
    expect(hotkeyConflicts({ 'graph.search': 'F2' })).toEqual(['F2']);
    expect(hotkeyConflicts({ 'develop.nudge.y_up': 'K' })).toEqual([]);
    expect(hotkeyConflicts({ 'brush.swap': 'P' })).toEqual([]);
  });

  it('searches labels, groups, ids and current bindings', () => {
    expect(searchHotkeys('  ')).toHaveLength(138);
    expect(searchHotkeys('ctrl+shift+o').map((h) => h.id)).toEqual(['file.open']);
    expect(searchHotkeys('LOUPE').map((h) => h.id)).toEqual(['view.loupe', 'view.loupe.bigger', 'view.loupe.smaller']);
    expect(searchHotkeys('F9', { 'view.split': 'F9' }).map((h) => h.id)).toEqual(['view.split']);
  });

  it('graph hotkeys are undo, redo and the graph scope', () => {
    expect(['edit.undo', 'edit.redo', 'edit.delete', 'node.palette', 'file.open', 'view.fit'].map(isGraphHotkey)).toEqual([true, true, true, true, false, false]);
  });
});

describe('export and import of the overrides', () => {
  it('exports only what differs from the defaults', () => {
    expect(JSON.parse(exportHotkeys())).toEqual({ version: 1, hotkeys: {} });
    const text = exportHotkeys({ 'file.open': 'Ctrl+O', 'edit.undo': 'Ctrl+Z', 'rate.1': '' });
    expect(text).toBe('{\n  "version": 1,\n  "hotkeys": {\n    "file.open": "Ctrl+O",\n    "rate.1": ""\n  }\n}');
  });

  it('imports what it can and names the rest as dropped', () => {
    const text = JSON.stringify({ version: 1, hotkeys: { 'file.open': 'Ctrl+O', nope: 'X', 'rate.1': 1 } });
    expect(importHotkeys(text)).toEqual({ hotkeys: { 'file.open': 'Ctrl+O' }, dropped: ['nope', 'rate.1'] });
    expect(importHotkeys('{"version":1}')).toEqual({ hotkeys: {}, dropped: [] });
    expect(() => importHotkeys('{hotkeys')).toThrow(HOTKEY_IMPORT_INVALID);
  });
});

describe('where keys belong', () => {
  /** An element: tag, type, role, and the dialog or menu box around it. */
  function el(tagName: string, opts: { type?: string; role?: string; editable?: boolean; box?: KeyTarget | null; tour?: boolean } = {}): KeyTarget {
    const self: KeyTarget = {
      tagName,
      type: opts.type,
      isContentEditable: opts.editable ?? false,
      getAttribute: (name) => (name === 'role' ? (opts.role ?? null) : null),
      closest: (selector) => {
        if (selector.includes('tour-card')) return opts.tour ? self : null;
        return opts.box ?? null;
      },
    };
    return self;
  }
  const dialog = el('DIV', { role: 'dialog' });
  const tour = el('DIV', { role: 'dialog', tour: true });
  const cases: Array<[string, KeyTarget, Partial<Parameters<typeof isTypingTarget>[0]>, boolean]> = [
    ['a text input', el('INPUT', { type: 'text' }), { key: 'a' }, true],
    ['an input without a type', el('INPUT'), { key: 'a' }, true],
    ['a range input', el('INPUT', { type: 'range' }), { key: 'ArrowUp' }, false],
    ['a check box', el('INPUT', { type: 'checkbox' }), { key: 'p' }, false],
    ['a text area', el('TEXTAREA'), { key: 'p' }, true],
    ['an editable element', el('DIV', { editable: true }), { key: 'p' }, true],
    ['a button inside a dialog', el('BUTTON', { box: dialog }), { key: 'p' }, true],
    ['Escape inside a dialog', el('BUTTON', { box: dialog }), { key: 'Escape' }, false],
    ['a tour card', el('BUTTON', { box: tour }), { key: 'p' }, false],
    ['Space on a button', el('BUTTON'), { key: ' ' }, true],
    ['Ctrl+Enter on a button', el('BUTTON'), { key: 'Enter', ctrlKey: true }, false],
    ['Enter on a switch', el('DIV', { role: 'switch' }), { key: 'Enter' }, true],
    ['a letter on a button', el('BUTTON'), { key: 'p' }, false],
    ['an event already handled', el('DIV'), { key: 'p', defaultPrevented: true }, true],
  ];
  it.each(cases)('%s -> %s', (_name, target, event, typing) => {
    expect(isTypingTarget({ key: 'x', ...event, target })).toBe(typing);
  });
});

describe('bindings on a Mac', () => {
  it.each([
    ['Ctrl+Shift+Z', '⇧⌘Z'],
    ['Ctrl+Tab', '⌃Tab'],
    ['Ctrl+Shift+Tab', '⌃⇧Tab'],
    ['Shift+Alt+A', '⌥⇧A'],
    ['Ctrl+=', '⌘='],
    ['F2', 'F2'],
  ])('%s is shown as %s', (binding, shown) => {
    expect(displayBinding(binding, true)).toBe(shown);
    expect(displayBinding(binding, false)).toBe(binding);
  });
});

describe('adjust by key', () => {
  const slider = (section: string, param: string, label: string, range: [number, number] = [-100, 100]): KeyNavTarget => ({ section, param, label, kind: 'slider', range });
  const wheel: KeyNavTarget = { section: 'Color', param: 'shadows', label: 'Shadows', kind: 'wheel', range: [0, 100] };
  const sections: KeyNavSection[] = [
    { title: 'Exposure', targets: [slider('Exposure', 'exposure', 'Exposure', [-5, 5]), slider('Exposure', 'contrast', 'Contrast')] },
    { title: 'Color', targets: [wheel, slider('Color', 'saturation', 'Saturation'), slider('Color', 'sat2', 'Sat Two')] },
    { title: 'Curves', targets: [slider('Curves', 'amount', 'Amount')] },
    { title: 'Empty', targets: [] },
  ];
  const start = { mode: 'sections' as const, section: null, target: null };

  it('sections "Exposure", "Color", "Curves" get E, C, U; J, K and F are never given', () => {
    expect(navLetters(['Exposure', 'Color', 'Curves'])).toEqual(['E', 'C', 'U']);
    expect(navLetters(['Fog', 'Fog', 'Fog'])).toEqual(['O', 'G', '1']);
    expect(navLetters(['JKF', 'Keylight'])).toEqual(['1', 'E']);
  });

  it('picks a section, a control, then nudges; a section of one control goes straight to it', () => {
    expect(adjustKeyNav(start, sections, 'c')).toEqual({ kind: 'state', nav: { mode: 'controls', section: 'Color', target: null } });
    expect(adjustKeyNav(start, sections, 'u')).toEqual({ kind: 'state', nav: { mode: 'adjust', section: 'Curves', target: sections[2].targets[0] } });
    expect(adjustKeyNav(start, sections, 'e', true)).toEqual({ kind: 'fold', section: 'Exposure' });
    expect(adjustKeyNav(start, sections, 'q')).toBeNull();
    const controls = { mode: 'controls' as const, section: 'Color', target: null };
    // Shadows S, Saturation A, Sat Two T.
    expect(adjustKeyNav(controls, sections, 't')).toEqual({ kind: 'state', nav: { mode: 'adjust', section: 'Color', target: sections[1].targets[2] } });
    const onWheel = { mode: 'adjust' as const, section: 'Color', target: wheel };
    expect(adjustKeyNav(onWheel, sections, 'w')).toEqual({ kind: 'nudge', nav: onWheel, target: wheel, axis: 'y', delta: 1 });
    expect(adjustKeyNav(onWheel, sections, 'A')).toEqual({ kind: 'nudge', nav: onWheel, target: wheel, axis: 'x', delta: -1 });
    const onSlider = { mode: 'adjust' as const, section: 'Curves', target: sections[2].targets[0] };
    expect(adjustKeyNav(onSlider, sections, 's')).toBeNull();
    expect(adjustKeyNav(onSlider, sections, 'Backspace')).toEqual({ kind: 'state', nav: start });
    expect(adjustKeyNav(onSlider, sections, 'Escape')).toEqual({ kind: 'state', nav: null });
  });

  it('j and k step over all sections without wrapping', () => {
    const all = sections.flatMap((s) => s.targets);
    const at = (t: KeyNavTarget | null) => ({ mode: 'adjust' as const, section: t?.section ?? null, target: t });
    const next = (t: KeyNavTarget | null, key: string) => (adjustKeyNav(at(t), sections, key) as { nav: { target: KeyNavTarget } }).nav.target;
    expect(next(null, 'j')).toBe(all[0]);
    expect(next(null, 'k')).toBe(all[all.length - 1]);
    expect(next(all[1], 'j')).toBe(all[2]);
    expect(next(all[all.length - 1], 'j')).toBe(all[all.length - 1]);
    expect(next(all[0], 'k')).toBe(all[0]);
    expect(next(slider('Gone', 'x', 'X'), 'k')).toBe(all[0]);
  });

  it('nudges by a twentieth of the range, a two-hundredth fine, rounded to the step', () => {
    expect([nudgeStep([-100, 100], false), nudgeStep([-100, 100], true), nudgeStep([0, 0], false), nudgeStep([0, 0], true)]).toEqual([10, 1, 0.1, 0.01]);
    expect(nudgeStep([-5, 5], true)).toBe(0.05);
    expect(roundToStep(0.123456, 0.05)).toBe(0.123);
    expect(roundToStep(0.123456, 0.0005)).toBe(0.1235);
    expect(nudgedValue(0.3, slider('E', 'exposure', 'Exposure', [-5, 5]), 1, false)).toBe(0.8);
    expect(nudgedValue(98, slider('E', 'c', 'C'), 1, false)).toBe(100);
  });

  it('nudges a wheel in Cartesian terms', () => {
    expect(nudgedWheel(0, 50, 'x', 1, 5)).toEqual({ hue: 0, sat: 55 });
    expect(nudgedWheel(90, 0, 'y', 1, 5)).toEqual({ hue: 90, sat: 5 });
    expect(nudgedWheel(0, 0, 'y', -1, 5)).toEqual({ hue: 270, sat: 5 });
    expect(nudgedWheel(45, 3, 'x', -1, 3)).toMatchObject({ sat: 2 });
    expect(nudgedWheel(10, 100, 'x', 1, 5).sat).toBe(100);
    expect(nudgedWheel(180, 5, 'x', 1, 5)).toEqual({ hue: 180, sat: 0 });
  });

  it('says what the keys do', () => {
    expect(keyNavHint(start)).toBe('Focus a section · letter to choose · alt+letter folds · esc cancels');
    expect(keyNavHint({ mode: 'controls', section: 'Color', target: null })).toBe('Color · letter to choose a control · esc cancels');
    const sw: KeyNavTarget = { section: 'Grain', param: 'color_grain', label: 'Color', kind: 'switch', range: [0, 1] };
    expect(keyNavHint({ mode: 'adjust', section: 'Grain', target: sw })).toBe('Grain is off · d turns it on · j k next · backspace sections · esc done');
    expect(keyNavHint({ mode: 'adjust', section: 'Color', target: wheel })).toBe('Color · Shadows · a d left right · s w down up · shift for fine · j k next · backspace sections · esc done');
    expect(keyNavHint({ mode: 'adjust', section: 'Curves', target: sections[2].targets[0] })).toBe('Curves · Amount · a d adjust · shift for fine · j k next · backspace sections · esc done');
  });
});
