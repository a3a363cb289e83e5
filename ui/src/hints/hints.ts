// What a window's one-line status strip shows: the hint of the control under the pointer or in
// focus (its `data-hint` text with its keyboard binding), a readout a tool publishes while it is
// active, and short flashed messages that cover the hint for a few seconds. Controls declare
// their hint in markup; the hint source reads it from the document. Each window has its own board.
import { bindingFor, displayBinding, type HotkeyOverrides } from '../index/hotkeys';
import { logMsg } from '../log/log';

export const HINT_ATTRIBUTES = ['data-hint', 'data-hint-cmd', 'data-hint-key'] as const;
export const FLASH_MS = 5000;
export const TOOL_ERROR_FLASH_MS = 8000;

/** The parts of an element the hints read. */
export interface HintElement {
  getAttribute(name: string): string | null;
  readonly parentElement: HintElement | null;
  readonly isConnected?: boolean;
}

/** The hint an element declares: its text and its key (the current binding of its command, else
 * its fixed key, shown with Mac glyphs on a Mac): "<text> (<key>)", or whichever is present, or
 * null. */
export function hintOf(el: HintElement, overrides: HotkeyOverrides = {}, mac?: boolean): string | null {
  const text = (el.getAttribute('data-hint') ?? '').trim();
  const cmd = (el.getAttribute('data-hint-cmd') ?? '').trim();
  let key = cmd === '' ? '' : bindingFor(cmd, overrides);
  if (key === '') key = (el.getAttribute('data-hint-key') ?? '').trim();
  key = displayBinding(key, mac);
  if (text !== '' && key !== '') return `${text} (${key})`;
  return text !== '' ? text : key !== '' ? key : null;
}

/** The nearest element at or above `el` that declares a hint, or null. */
export function hintHolder(el: HintElement | null): HintElement | null {
  for (let at = el; at !== null; at = at.parentElement) {
    if (typeof at.getAttribute !== 'function') continue;
    if (HINT_ATTRIBUTES.some((a) => at!.getAttribute(a) !== null)) return at;
  }
  return null;
}

export class HintBoard {
  private hint: string | null = null;
  private flash: string | null = null;
  private flashTimer: ReturnType<typeof setTimeout> | null = null;
  private overrides: HotkeyOverrides = {};
  private readonly listeners = new Set<() => void>();

  /** What the strip shows: the flash, else the hint, else nothing. */
  shown = (): string | null => this.flash ?? this.hint;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** The hotkey overrides the keys of hints follow. */
  setOverrides(overrides: HotkeyOverrides): void {
    this.overrides = overrides;
  }

  /** The hint of an element (looked up from it to the nearest one declaring a hint). */
  hintAt(el: HintElement | null): string | null {
    const holder = hintHolder(el);
    return holder === null ? null : hintOf(holder, this.overrides);
  }

  setHint(text: string | null): void {
    if (text === this.hint) return;
    this.hint = text;
    if (this.flash === null) this.changed();
  }

  /** Clears the hint only while it is still `text`. */
  releaseHint(text: string | null): void {
    if (text !== null && this.hint === text) this.setHint(null);
  }

  /** Shows `text` for `ms` in place of the hint; a new flash replaces the old one. */
  flashStatus(text: string, ms = FLASH_MS): void {
    if (this.flashTimer !== null) clearTimeout(this.flashTimer);
    this.flash = text;
    this.flashTimer = setTimeout(() => {
      this.flash = null;
      this.flashTimer = null;
      this.changed();
    }, ms);
    this.changed();
  }

  /** Ends the flash early, only while it is still `text`. */
  clearFlash(text: string): void {
    if (this.flash !== text) return;
    if (this.flashTimer !== null) clearTimeout(this.flashTimer);
    this.flash = null;
    this.flashTimer = null;
    this.changed();
  }

  reportToolError(tool: string, error: string): void {
    const text = `${tool} failed: ${error}`;
    logMsg('error', text);
    this.flashStatus(text, TOOL_ERROR_FLASH_MS);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The events the hint source listens to. */
interface HintEvent {
  target: EventTarget | null;
  relatedTarget?: EventTarget | null;
}

export interface HintSourceHost {
  doc: Pick<Document, 'addEventListener' | 'removeEventListener'>;
  win: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  nextFrame(run: () => void): void;
}

const asElement = (t: EventTarget | null | undefined): HintElement | null => {
  const node = t as (HintElement & { nodeType?: number }) | null | undefined;
  if (!node) return null;
  return node.nodeType === 3 ? node.parentElement : node;
};

/** Follows the pointer and the focus: the hint becomes that of the element under them; leaving
 * the document or the window losing focus clears it; a click or key press reads the last
 * element's hint again on the next frame (it may have changed with the control's state).
 * Answers the function that removes the listeners and clears the hint. */
export function installHintSource(board: HintBoard, host: HintSourceHost): () => void {
  let last: HintElement | null = null;
  const follow = (e: Event) => {
    last = asElement((e as HintEvent).target);
    board.setHint(board.hintAt(last));
  };
  const leave = (e: Event) => {
    if ((e as HintEvent).relatedTarget === null) board.setHint(null);
  };
  const clear = () => board.setHint(null);
  const reread = (e: Event) => {
    const el = asElement((e as HintEvent).target) ?? last;
    last = el;
    host.nextFrame(() => board.setHint(el !== null && el.isConnected !== false ? board.hintAt(el) : null));
  };
  const docEvents: Array<[string, (e: Event) => void]> = [
    ['mouseover', follow],
    ['focusin', follow],
    ['mouseout', leave],
    ['click', reread],
    ['keyup', reread],
  ];
  for (const [type, fn] of docEvents) host.doc.addEventListener(type, fn);
  host.win.addEventListener('blur', clear);
  return () => {
    for (const [type, fn] of docEvents) host.doc.removeEventListener(type, fn);
    host.win.removeEventListener('blur', clear);
    board.setHint(null);
  };
}

/** This window's board. */
export const hints = new HintBoard();

export const setHint = (text: string | null) => hints.setHint(text);
export const releaseHint = (text: string | null) => hints.releaseHint(text);
export const flashStatus = (text: string, ms?: number) => hints.flashStatus(text, ms);
export const clearFlash = (text: string) => hints.clearFlash(text);
export const reportToolError = (tool: string, error: string) => hints.reportToolError(tool, error);
export const setHintOverrides = (overrides: HotkeyOverrides) => hints.setOverrides(overrides);
