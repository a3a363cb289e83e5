// Menu rows of the menu bar (and of other menus built the same way): the row record, the clean-up
// of separators, the hint line of a row, and the row helpers every menu file builds with. A row
// that runs a hotkey command shows that command's binding (the user's override first) and runs
// through the one command runner, so a menu row and its key never disagree.
import { bindingFor, displayBinding, type HotkeyOverrides } from '../../index/hotkeys';

export interface MenuItem {
  kind: 'item' | 'sep' | 'submenu' | 'heading' | 'field';
  label: string;
  testid: string;
  disabled?: boolean;
  /** One sentence shown in the hint line while the pointer is over the row. */
  hint?: string;
  /** Why the row is disabled, shown after the hint. */
  why?: string;
  /** Text shown at the right in place of a binding. */
  keys?: string;
  /** The hotkey command the row runs and whose binding it shows. */
  cmd?: string;
  /** Check rows carry their state. */
  checked?: boolean;
  act?: () => void;
  items?: MenuItem[];
  /** A text field row (the custom crop ratio). */
  field?: MenuField;
  /** The small menu of right-click, the context-menu key or Shift+F10 on the row. */
  context?: { title: string; items: MenuItem[] };
}

export interface MenuField {
  placeholder: string;
  /** The note beside the field for a text. */
  note(text: string): string;
  /** Applies the text; false when it cannot. */
  apply(text: string): boolean;
  /** Told the text as it is typed (a menu whose rows follow it). */
  changed?(text: string): void;
}

export interface Menu {
  id: string;
  label: string;
  items: MenuItem[];
}

/** The shown binding of a command: the override first, Mac glyphs on a Mac. */
export function shownBinding(cmd: string, overrides: HotkeyOverrides, mac: boolean): string {
  return displayBinding(bindingFor(cmd, overrides), mac);
}

/** Drops a separator at the start, after another separator and at the end (submenus too). */
export function cleanItems(items: readonly MenuItem[]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const it of items) {
    if (it.kind === 'sep' && (out.length === 0 || out[out.length - 1].kind === 'sep')) continue;
    out.push(it.kind === 'submenu' && it.items ? { ...it, items: cleanItems(it.items) } : it);
  }
  while (out.length > 0 && out[out.length - 1].kind === 'sep') out.pop();
  return out;
}

/** The hint line of a row: the hint, and the reason after it while disabled. */
export function hintLine(item: MenuItem): string {
  const hint = item.hint ?? '';
  if (!item.disabled || !item.why) return hint;
  return hint === '' ? item.why : `${hint} ${item.why}`;
}


export const sep = (): MenuItem => ({ kind: 'sep', label: '', testid: 'menu-sep' });

export const slug = (label: string) =>
  label
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '');

export interface RowOptions {
  testid?: string;
  hint?: string;
  /** The reason the row is disabled, or null when it is enabled. */
  why?: string | null;
  checked?: boolean;
}

/** A row that runs its own code. */
export function actRow(label: string, testid: string, act: (() => void) | undefined, o: RowOptions & { keys?: string; cmd?: string } = {}): MenuItem {
  const why = o.why ?? (act ? null : 'Not available in this window.');
  const item: MenuItem = { kind: 'item', label, testid, disabled: why !== null, act };
  if (o.cmd !== undefined) item.cmd = o.cmd;
  if (o.hint !== undefined) item.hint = o.hint;
  if (why !== null) item.why = why;
  if (o.checked !== undefined) item.checked = o.checked;
  if (o.keys !== undefined) item.keys = o.keys;
  return item;
}

export function submenu(label: string, testid: string, items: MenuItem[], hint?: string): MenuItem {
  const item: MenuItem = { kind: 'submenu', label, testid, items };
  if (hint !== undefined) item.hint = hint;
  return item;
}

export const heading = (label: string, testid: string): MenuItem => ({ kind: 'heading', label, testid, disabled: true });

/** The shown binding of a row (empty for none). */
export function rowKeys(item: MenuItem, overrides: HotkeyOverrides, mac: boolean): string {
  if (item.keys !== undefined) return item.keys;
  return item.cmd ? shownBinding(item.cmd, overrides, mac) : '';
}

/** The enabled rows a keyboard walk stops on. */
export function walkable(items: readonly MenuItem[]): number[] {
  const out: number[] = [];
  items.forEach((it, i) => {
    if ((it.kind === 'item' || it.kind === 'submenu' || it.kind === 'field') && !it.disabled) out.push(i);
  });
  return out;
}

/** The next focus index of a keyboard walk, wrapping; -1 when nothing can take the focus. */
export function stepFocus(items: readonly MenuItem[], current: number, key: 'ArrowDown' | 'ArrowUp' | 'Home' | 'End'): number {
  const stops = walkable(items);
  if (stops.length === 0) return -1;
  if (key === 'Home') return stops[0];
  if (key === 'End') return stops[stops.length - 1];
  const at = stops.indexOf(current);
  if (at < 0) return key === 'ArrowDown' ? stops[0] : stops[stops.length - 1];
  const next = key === 'ArrowDown' ? (at + 1) % stops.length : (at - 1 + stops.length) % stops.length;
  return stops[next];
}
