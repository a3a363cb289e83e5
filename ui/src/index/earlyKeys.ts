// Keys pressed before the window's own keyboard listens: the page shows (a splash, a first
// paint) while its main view still loads, and a hotkey pressed then would be lost. The boot
// module holds them from its first line; the main view's keyboard takes and routes them once it
// listens, in the order they were pressed.
import type { KeyEventLike, KeyTarget } from './hotkeys';

/** A held key press: what the keyboard routing reads of an event. */
export type HeldKey = KeyEventLike;

/** Presses held at most: a key held down repeats, and only the first few can matter. */
export const HELD_KEYS_LIMIT = 16;

interface Holding {
  keys: HeldKey[];
  stop(): void;
}

let holding: Holding | null = null;

/** Starts holding the window's key presses (again from none when already holding). */
export function holdEarlyKeys(win: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): void {
  holding?.stop();
  const keys: HeldKey[] = [];
  const held = (e: KeyboardEvent) => {
    if (e.repeat || keys.length >= HELD_KEYS_LIMIT) return;
    keys.push({ key: e.key, code: e.code, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, shiftKey: e.shiftKey, defaultPrevented: e.defaultPrevented, target: e.target as KeyTarget | null });
  };
  win.addEventListener('keydown', held as EventListener);
  holding = { keys, stop: () => win.removeEventListener('keydown', held as EventListener) };
}

/** The presses held so far, and holding stops; none when nothing was held. */
export function takeEarlyKeys(): HeldKey[] {
  const h = holding;
  holding = null;
  if (!h) return [];
  h.stop();
  return h.keys;
}
