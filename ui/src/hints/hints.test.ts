import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getEntries } from '../log/log';
import { HintBoard, hintOf, installHintSource, type HintElement } from './hints';

/** An element with attributes and a parent. */
function el(attrs: Record<string, string> = {}, parent: HintElement | null = null): HintElement & { isConnected: boolean } {
  return { getAttribute: (name) => attrs[name] ?? null, parentElement: parent, isConnected: true };
}

const BACK = 'Put the graph back in the main window';

describe('the hint of an element', () => {
  it.each([
    ['text alone', { 'data-hint': BACK }, {}, BACK],
    ['text and a command', { 'data-hint': BACK, 'data-hint-cmd': 'file.open' }, {}, `${BACK} (Ctrl+Shift+O)`],
    ['a command id with a stray line break', { 'data-hint': BACK, 'data-hint-cmd': 'file.open\n' }, {}, `${BACK} (Ctrl+Shift+O)`],
    ['a rebound command', { 'data-hint': BACK, 'data-hint-cmd': 'file.open' }, { 'file.open': 'Ctrl+O' }, `${BACK} (Ctrl+O)`],
    ['an unbound command with a fixed key', { 'data-hint': 'Zoom', 'data-hint-cmd': 'view.split', 'data-hint-key': 'Alt+Wheel' }, {}, 'Zoom (Alt+Wheel)'],
    ['a fixed key alone', { 'data-hint-key': 'Shift+Drag' }, {}, 'Shift+Drag'],
    ['nothing declared', { 'data-hint': '  ' }, {}, null],
  ] as const)('%s', (_name, attrs, overrides, shown) => {
    expect(hintOf(el(attrs), overrides, false)).toBe(shown);
  });

  it('shows the key with Mac glyphs on a Mac', () => {
    expect(hintOf(el({ 'data-hint': 'Redo', 'data-hint-cmd': 'edit.redo' }), {}, true)).toBe('Redo (⇧⌘Z)');
  });
});

describe('the hint board', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a flash during hovering shows for its whole time, then the hint under the pointer', () => {
    const board = new HintBoard();
    const heard = vi.fn();
    board.subscribe(heard);
    board.setHint('Close the window.');
    board.flashStatus('The graph window could not open.', 6000);
    board.setHint('Minimise the window.');
    board.setHint('Maximise or restore the window.');
    vi.advanceTimersByTime(5999);
    expect(board.shown()).toBe('The graph window could not open.');
    vi.advanceTimersByTime(1);
    expect(board.shown()).toBe('Maximise or restore the window.');
    // The hint changes under the flash were not announced.
    expect(heard).toHaveBeenCalledTimes(3);
  });

  it('a new flash replaces the old one and restarts the timer', () => {
    const board = new HintBoard();
    board.flashStatus('one');
    vi.advanceTimersByTime(4000);
    board.flashStatus('two');
    vi.advanceTimersByTime(4000);
    expect(board.shown()).toBe('two');
    vi.advanceTimersByTime(1000);
    expect(board.shown()).toBeNull();
  });

  it('releasing a readout after another view set its own hint leaves that hint', () => {
    const board = new HintBoard();
    board.setHint('Hue 120°, saturation 40');
    board.setHint('Close the window.');
    board.releaseHint('Hue 120°, saturation 40');
    expect(board.shown()).toBe('Close the window.');
    board.releaseHint('Close the window.');
    expect(board.shown()).toBeNull();
  });

  it('a tool failure flashes for 8 seconds and is logged as an error', () => {
    const board = new HintBoard();
    board.reportToolError('Smart Select', 'no model installed');
    expect(board.shown()).toBe('Smart Select failed: no model installed');
    const last = getEntries()[getEntries().length - 1];
    expect([last.level, last.message]).toEqual(['error', 'Smart Select failed: no model installed']);
    vi.advanceTimersByTime(7999);
    expect(board.shown()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(board.shown()).toBeNull();
  });
});

describe('the hint source', () => {
  /** A document and window that record their listeners; frames run when asked. */
  function host() {
    const listeners = new Map<string, Set<(e: unknown) => void>>();
    const target = {
      addEventListener: (type: string, fn: (e: unknown) => void) => void (listeners.get(type) ?? listeners.set(type, new Set()).get(type)!).add(fn),
      removeEventListener: (type: string, fn: (e: unknown) => void) => void listeners.get(type)?.delete(fn),
    };
    const frames: Array<() => void> = [];
    const fire = (type: string, e: Record<string, unknown>) => listeners.get(type)?.forEach((fn) => fn(e));
    const count = () => [...listeners.values()].reduce((n, s) => n + s.size, 0);
    return { h: { doc: target as unknown as Document, win: target as unknown as Window, nextFrame: (run: () => void) => void frames.push(run) }, fire, frames, count };
  }

  it('follows the pointer and focus to the nearest element declaring a hint, and clears when it leaves', () => {
    const board = new HintBoard();
    const { h, fire } = host();
    installHintSource(board, h);
    const button = el({ 'data-hint': 'Close the window.' });
    const icon = el({}, button);
    fire('mouseover', { target: icon });
    expect(board.shown()).toBe('Close the window.');
    fire('mouseover', { target: el() });
    expect(board.shown()).toBeNull();
    fire('focusin', { target: button });
    expect(board.shown()).toBe('Close the window.');
    fire('mouseout', { target: button, relatedTarget: el() });
    expect(board.shown()).toBe('Close the window.');
    fire('mouseout', { target: button, relatedTarget: null });
    expect(board.shown()).toBeNull();
    fire('mouseover', { target: button });
    fire('blur', {});
    expect(board.shown()).toBeNull();
  });

  it('reads a clicked control\'s hint again on the next frame; a control that left the page clears it', () => {
    const board = new HintBoard();
    const { h, fire, frames } = host();
    installHintSource(board, h);
    const attrs: Record<string, string> = { 'data-hint': 'Show the histogram.' };
    const toggle = el(attrs);
    fire('mouseover', { target: toggle });
    attrs['data-hint'] = 'Hide the histogram.';
    fire('click', { target: toggle });
    expect(board.shown()).toBe('Show the histogram.');
    frames.shift()!();
    expect(board.shown()).toBe('Hide the histogram.');
    toggle.isConnected = false;
    fire('keyup', { target: toggle });
    frames.shift()!();
    expect(board.shown()).toBeNull();
  });

  it('uninstalling removes every listener and clears the hint', () => {
    const board = new HintBoard();
    const { h, fire, count } = host();
    const uninstall = installHintSource(board, h);
    fire('mouseover', { target: el({ 'data-hint': 'x' }) });
    expect(count()).toBe(6);
    uninstall();
    expect([count(), board.shown()]).toEqual([0, null]);
  });
});
