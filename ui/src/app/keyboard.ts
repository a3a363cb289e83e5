// The main window's keyboard: one keydown listener on the window. Keys of text fields, dialogs and
// menus are left to them; arrows go to the slider or list in focus; any other chord is looked up
// in the hotkey map (the user's overrides first) and the first command whose scope fits the
// workspace and that applies now takes the key; when none applies, the status line says why the
// first of them did nothing and the key goes on to the page. Inside the desktop shell the web view's own
// chords (reload, inspector, page zoom, print) never reach it, taken by a command or not.
import { bindingMap, hotkeyEntry, hotkeyFromEvent, isModifierKey, isTypingTarget, type HotkeyOverrides, type KeyEventLike } from '../index/hotkeys';
import type { AppState } from '../store';
import { runCommand, type CommandCallbacks, type Dispatch } from './commands';
import { commandRefusal } from './refusals';

/** Chords a web view would act on by itself. */
export const WEB_VIEW_CHORDS: ReadonlySet<string> = new Set([
  'Ctrl+R', 'Ctrl+Shift+R', 'F5', 'Ctrl+F5', 'Ctrl+Shift+I', 'Ctrl+Shift+J', 'Ctrl+Shift+C', 'F12', 'Ctrl+=', 'Ctrl+-', 'Ctrl+0',
  'Ctrl+P', 'Ctrl+S', 'Ctrl+F', 'Ctrl+U', 'Ctrl+W', 'Ctrl+N', 'Ctrl+T', 'Ctrl+Tab', 'Ctrl+Shift+Tab',
]);

/** Whether a command's scope applies in a workspace. */
export function scopeFits(scope: string, mode: string): boolean {
  switch (scope) {
    case 'global':
    case 'library':
      return true;
    case 'develop':
    case 'brush':
      return mode === 'simple';
    case 'graph':
      return mode === 'advanced' || mode === 'canvas';
    case 'canvas':
      return mode === 'canvas';
    default:
      return false;
  }
}

const ARROW_TARGET = '[role="slider"], [role="listbox"], [contenteditable="true"], select, input[type="range"]';

interface TargetLike {
  closest?(selector: string): unknown;
}

export interface KeyPressEvent extends KeyEventLike {
  preventDefault(): void;
}

export interface KeyRouting {
  state(): AppState;
  dispatch: Dispatch;
  callbacks: CommandCallbacks;
  inShell: boolean;
  /** Told of every chord and the command that took it (null: none). */
  observe?(chord: string, command: string | null): void;
}

/** The key of a press as the bindings name it: some web views name Shift+Tab by the toolkit's
 * "left tab" key rather than Tab; the physical key says what it is. */
export function boundKey(e: { key: string; code?: string }): string {
  return e.code === 'Tab' && e.key !== 'Tab' ? 'Tab' : e.key;
}

/** Routes one key press; answers the command id that took it, or null. */
export function routeKey(e: KeyPressEvent, r: KeyRouting): string | null {
  if (isModifierKey(e.key) || isTypingTarget(e)) return null;
  // Read field by field: a browser event's fields are not its own properties.
  const chord = hotkeyFromEvent({ key: boundKey(e), code: e.code, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, shiftKey: e.shiftKey });
  const plainArrow = (e.key === 'ArrowUp' || e.key === 'ArrowDown') && !e.ctrlKey && !e.metaKey;
  if (plainArrow && (e.target as TargetLike | null)?.closest?.(ARROW_TARGET)) return null;
  const s = r.state();
  const overrides = (s.prefs.hotkeys ?? {}) as HotkeyOverrides;
  let taken: string | null = null;
  let refusal: string | null = null;
  for (const id of bindingMap(overrides).get(chord) ?? []) {
    const entry = hotkeyEntry(id);
    if (!entry || !scopeFits(entry.scope, s.mode)) continue;
    if (runCommand(id, s, r.dispatch, r.callbacks)) {
      taken = id;
      break;
    }
    refusal ??= commandRefusal(id, s, r.callbacks);
  }
  if (taken === null && refusal !== null) r.callbacks.refuse?.(refusal);
  if (taken !== null || (r.inShell && WEB_VIEW_CHORDS.has(chord))) e.preventDefault();
  r.observe?.(chord, taken);
  return taken;
}
