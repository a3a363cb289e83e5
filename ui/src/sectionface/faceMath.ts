// The decisions behind the colour wheel and the dropdown field, free of any view: where a wheel's
// marker sits, what a press or key sets, where a list opens and where typing moves the focus.

// ---- Colour wheel ----

/** The marker's reach as a share of the wheel's size (radius 42 % of the box). */
export const WHEEL_REACH = 0.42;
export const WHEEL_SIZE = 86;
const wrap180 = (deg: number) => ((((deg + 180) % 360) + 360) % 360) - 180;

/** The marker's place in percent of the wheel: a negative saturation points the other way; the
 * strength is capped at 100. Screen y grows downward, so hue turns clockwise from the right. */
export function wheelMarker(hue: number, sat: number): { x: number; y: number; hue: number; strength: number } {
  const strength = Math.min(100, Math.abs(sat));
  const h = Math.round(wrap180(sat < 0 ? hue + 180 : hue));
  const r = (strength / 100) * WHEEL_REACH * 100;
  const rad = (h * Math.PI) / 180;
  return { x: 50 + r * Math.cos(rad), y: 50 + r * Math.sin(rad), hue: h, strength };
}

/** The hue and saturation a press at (dx, dy) from the wheel's centre sets. */
export function wheelPick(dx: number, dy: number, size: number): { hue: number; sat: number } {
  const hue = Math.round((Math.atan2(dy, dx) * 180) / Math.PI);
  const sat = Math.round(Math.min(1, Math.hypot(dx, dy) / (WHEEL_REACH * size)) * 100);
  return { hue: hue === -0 ? 0 : hue, sat };
}

/** What an arrow key on the wheel sets: Right / Left turn the hue by 5°, Up / Down change the
 * strength by 5 (held to 0..100); null for other keys. The keys start from the hue the marker
 * shows: a negative saturation sits opposite its hue, and its value is written back positive. */
export function wheelKey(key: string, stored: number, sat: number): { hue: number; sat: number } | null {
  const strength = Math.min(100, Math.abs(sat));
  const hue = sat < 0 ? wrap180(stored + 180) : stored;
  switch (key) {
    case 'ArrowRight':
      return { hue: wrap180(hue + 5), sat: strength };
    case 'ArrowLeft':
      return { hue: wrap180(hue - 5), sat: strength };
    case 'ArrowUp':
      return { hue, sat: Math.min(100, strength + 5) };
    case 'ArrowDown':
      return { hue, sat: Math.max(0, strength - 5) };
    default:
      return null;
  }
}

/** What a key on a wheel's luminance bar sets: arrows step by 2, Home and End jump to the ends. */
export function lumKey(key: string, lum: number): number | null {
  const clamp = (v: number) => Math.min(100, Math.max(-100, v));
  if (key === 'ArrowRight' || key === 'ArrowUp') return clamp(lum + 2);
  if (key === 'ArrowLeft' || key === 'ArrowDown') return clamp(lum - 2);
  if (key === 'Home') return -100;
  if (key === 'End') return 100;
  return null;
}

/** The luminance a pointer at a fraction across the bar sets. */
export const lumAt = (fraction: number): number => Math.round(Math.min(1, Math.max(0, fraction)) * 200 - 100);

/** A signed read-out: "+" or "−". */
export const signedText = (v: number): string => `${v < 0 ? '\u2212' : '+'}${Math.abs(Math.round(v))}`;

// ---- Dropdown ----

export interface MenuOption {
  id: string;
  label: string;
  hint?: string;
  disabled?: boolean;
  icon?: string;
  swatch?: string;
  ruleAbove?: boolean;
}

export const OPTION_HEIGHT = 21;
export const LIST_PADDING = 8;
export const LIST_MIN_WIDTH = 108;
export const TYPEAHEAD_MS = 600;

/** Whether the list opens upward: when the room below is less than its height and there is more
 * room above. */
export function opensUpward(roomBelow: number, roomAbove: number, optionCount: number, measured?: number): boolean {
  const height = measured !== undefined ? measured + 4 : optionCount * OPTION_HEIGHT + LIST_PADDING;
  return roomBelow < height && roomAbove > roomBelow;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The visible area: the window cut by every clipping ancestor's box. */
export function visibleArea(win: { width: number; height: number }, clips: readonly Box[]): Box {
  return clips.reduce((a, c) => ({ left: Math.max(a.left, c.left), top: Math.max(a.top, c.top), right: Math.min(a.right, c.right), bottom: Math.min(a.bottom, c.bottom) }), { left: 0, top: 0, right: win.width, bottom: win.height } as Box);
}

/** Where the list opens for a button inside the visible area: upward when the room below is
 * short and there is more above; aligned to the button's right edge when it would pass the
 * visible area's right edge. */
export function listPlacement(button: Box, area: Box, optionCount: number, listWidth: number, measured?: number): { up: boolean; alignRight: boolean } {
  const up = opensUpward(area.bottom - button.bottom, button.top - area.top, optionCount, measured);
  return { up, alignRight: button.left + listWidth > area.right && button.right - listWidth >= area.left - 1 };
}

/** The list's minimum width: the given minimum and 108, or the button's width when labels are
 * reserved. */
export const listMinWidth = (minWidth: number | undefined, buttonWidth: number | null): number => buttonWidth ?? Math.max(minWidth ?? 64, LIST_MIN_WIDTH);

export interface Typeahead {
  prefix: string;
  at: number;
}

/** A typed character added to the search: within 600 ms of the last it extends the prefix, else
 * starts a new one. */
export function typed(state: Typeahead | null, char: string, now: number): Typeahead {
  const c = char.toLowerCase();
  if (state === null || now - state.at > TYPEAHEAD_MS) return { prefix: c, at: now };
  return { prefix: state.prefix + c, at: now };
}

/** The option the focus moves to for a prefix: the next enabled option after the focused one
 * whose label starts with it, wrapping; a prefix of one repeated letter acts as that letter. */
export function typeaheadTarget(options: readonly MenuOption[], focused: number, prefix: string): number {
  const p = prefix.length > 1 && [...prefix].every((ch) => ch === prefix[0]) ? prefix[0] : prefix;
  const n = options.length;
  for (let k = 1; k <= n; k += 1) {
    const i = (((focused + k) % n) + n) % n;
    const o = options[i];
    if (!o.disabled && o.label.toLowerCase().startsWith(p)) return i;
  }
  return focused;
}

/** The focus after a list key: arrows move (held to the ends), Home and End jump; null for other
 * keys. */
export function listKey(key: string, focused: number, count: number): number | null {
  if (key === 'ArrowDown') return Math.min(count - 1, focused + 1);
  if (key === 'ArrowUp') return Math.max(0, focused - 1);
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}
