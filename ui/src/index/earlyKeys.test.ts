import { describe, expect, it } from 'vitest';
import { HELD_KEYS_LIMIT, holdEarlyKeys, takeEarlyKeys } from './earlyKeys';

/** A window stand-in that delivers key presses to its listeners. */
function fakeWindow() {
  const listeners = new Set<EventListener>();
  return {
    addEventListener: (_type: string, l: EventListener) => void listeners.add(l),
    removeEventListener: (_type: string, l: EventListener) => void listeners.delete(l),
    press: (key: string, more: Partial<KeyboardEvent> = {}) => {
      for (const l of [...listeners]) l({ key, code: `Key${key.toUpperCase()}`, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, repeat: false, defaultPrevented: false, target: null, ...more } as unknown as Event);
    },
    listening: () => listeners.size,
  };
}

describe('keys pressed before the main view listens', () => {
  it('are held in order, handed over once, and no longer held after', () => {
    const win = fakeWindow();
    holdEarlyKeys(win);
    win.press('O', { ctrlKey: true, shiftKey: true });
    win.press('ArrowRight');
    win.press('ArrowRight', { repeat: true });
    expect(takeEarlyKeys().map((k) => [k.key, k.ctrlKey, k.shiftKey])).toEqual([
      ['O', true, true],
      ['ArrowRight', false, false],
    ]);
    expect(win.listening()).toBe(0);
    win.press('x');
    expect(takeEarlyKeys()).toEqual([]);
  });

  it('keeps the first presses of a long run only', () => {
    const win = fakeWindow();
    holdEarlyKeys(win);
    for (let i = 0; i < HELD_KEYS_LIMIT + 5; i += 1) win.press(String(i % 10));
    expect(takeEarlyKeys()).toHaveLength(HELD_KEYS_LIMIT);
  });
});
