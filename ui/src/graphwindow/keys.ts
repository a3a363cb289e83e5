// Keys in a pop-out graph window: a press that is not typed into a field and that the user's
// bindings give to undo, redo or a graph command; the main window runs it (the window frames its
// own editor).
import { bindingMap, hotkeyEntry, hotkeyFromEvent, isModifierKey, isTypingTarget, type HotkeyOverrides, type KeyEventLike } from '../index/hotkeys';

/** The command a key press runs from a pop-out, or null when the window leaves the key alone. */
export function popoutKeyCommand(e: KeyEventLike, overrides: HotkeyOverrides = {}): string | null {
  if (isModifierKey(e.key) || isTypingTarget(e)) return null;
  const chord = hotkeyFromEvent({ key: e.key, code: e.code, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, shiftKey: e.shiftKey });
  const ids = [...(bindingMap(overrides).get(chord) ?? [])];
  // Commands bound to a workspace come before global ones on the same chord.
  ids.sort((a, b) => Number(hotkeyEntry(a)?.scope === 'global') - Number(hotkeyEntry(b)?.scope === 'global'));
  return ids.find((id) => id === 'edit.undo' || id === 'edit.redo' || hotkeyEntry(id)?.scope === 'graph') ?? null;
}
