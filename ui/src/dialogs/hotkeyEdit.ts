// The hotkey editor's rules: capturing a chord (lone modifiers ignored, Escape cancels), the
// conflict warning, and reading an imported map, which is outside input: at most 64 KiB, text
// bindings of known commands only, the unknown ids named in the log.
import { HOTKEY_TABLE, hotkeyConflicts, hotkeyEntry, hotkeyFromEvent, importHotkeys, isModifierKey, searchHotkeys, type HotkeyEntry, type HotkeyOverrides, type KeyPress } from '../index/hotkeys';

export const HOTKEY_FILE_LIMIT = 64 * 1024;
export const HOTKEY_FILE_NAME = 'tervix-hotkeys.json';

/** What a key press does while a binding button captures: nothing yet (a lone modifier), cancel
 * (Escape), or the chord to bind. */
export function captureChord(e: KeyPress): { kind: 'wait' } | { kind: 'cancel' } | { kind: 'bind'; chord: string } {
  if (isModifierKey(e.key)) return { kind: 'wait' };
  if (e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) return { kind: 'cancel' };
  return { kind: 'bind', chord: hotkeyFromEvent(e) };
}

/** The warning over the list, or null when no key fires two commands at once. */
export function conflictWarning(overrides: HotkeyOverrides): string | null {
  const keys = hotkeyConflicts(overrides);
  if (keys.length === 0) return null;
  return `${keys.length} key(s) bound to more than one command that can fire at the same time: ${keys.join(', ')}`;
}

/** The editor's filter: the commands whose name, group, id or current shortcut holds the query,
 * and those whose description does, in table order. */
export function filterHotkeys(query: string, overrides: HotkeyOverrides): HotkeyEntry[] {
  const q = query.trim().toLowerCase();
  const hits = new Set(searchHotkeys(query, overrides));
  return q === '' ? [...hits] : HOTKEY_TABLE.filter((h) => hits.has(h) || (h.blurb ?? '').toLowerCase().includes(q));
}

export const nothingMatches = (query: string) => `Nothing matches "${query}". Try a command, group, or key.`;

export interface HotkeyImport {
  hotkeys: Record<string, string>;
  /** The log line of the import. */
  message: string;
}

/** Reads an imported map: the bindings to store and the log line; throws with the log line when
 * the text is too big or not a hotkey map. */
export function readHotkeyImport(text: string): HotkeyImport {
  if (text.length > HOTKEY_FILE_LIMIT) throw new Error(`That is not a hotkey map: the file is larger than ${HOTKEY_FILE_LIMIT / 1024} KiB`);
  let read: ReturnType<typeof importHotkeys>;
  try {
    read = importHotkeys(text);
  } catch (e) {
    throw new Error(`That is not a hotkey map: ${e instanceof Error ? e.message : String(e)}`);
  }
  const unknown = read.dropped.filter((id) => !hotkeyEntry(id));
  const message = unknown.length === 0 ? 'Imported hotkeys' : `Imported hotkeys; ignored ${unknown.length} unknown command(s): ${unknown.join(', ')}`;
  return { hotkeys: read.hotkeys, message };
}

/** The overrides after binding a command: the chord, or the empty text (no shortcut). */
export function withBinding(overrides: HotkeyOverrides, id: string, chord: string): Record<string, unknown> {
  return { ...overrides, [id]: chord };
}

/** The overrides after resetting a command to its default. */
export function withoutOverride(overrides: HotkeyOverrides, id: string): Record<string, unknown> {
  const next: Record<string, unknown> = { ...overrides };
  delete next[id];
  return next;
}
