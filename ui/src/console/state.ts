// What the console window and the main window share: the Python scrollback, the scratch tabs, the
// busy flag, the echo switch and whether a console window is open; kept in step between windows
// on the console channel. Also the Python highlighter and the scratchboard's key helpers.

export type PyKind = 'in' | 'out' | 'err' | 'val' | 'echo';

export interface PyEntry {
  kind: PyKind;
  text: string;
}

export interface ScratchTab {
  name: string;
  text: string;
  path: string | null;
  saved: string | null;
}

export const SCRATCH_KEY = 'tervix.py.scratch';
/** Scrollback kept per page; older entries drop off. */
export const PY_ENTRY_LIMIT = 2000;
const SCRATCH_TEXT_LIMIT = 1_000_000;
const SCRATCH_TAB_LIMIT = 64;

export type PySyncMessage = { clear: true } | { entry: PyEntry } | { echo: boolean } | { window: boolean };

interface ConsoleState {
  pyEntries: PyEntry[];
  tabs: ScratchTab[];
  activeTab: number;
  echoOn: boolean;
  pyBusy: boolean;
  windowLive: boolean;
  pyVer: number;
  pyListeners: Set<() => void>;
  windowListeners: Set<(open: boolean) => void>;
  broadcast: ((m: PySyncMessage) => void) | null;
  hooks: PySyncHooks;
  connected: boolean;
}

export const consoleState: ConsoleState = {
  pyEntries: [],
  tabs: [{ name: 'Scratch 1', text: '', path: null, saved: null }],
  activeTab: 0,
  echoOn: false,
  pyBusy: false,
  windowLive: false,
  pyVer: 0,
  pyListeners: new Set(),
  windowListeners: new Set(),
  broadcast: null,
  hooks: {},
  connected: false,
};

function notify(): void {
  consoleState.pyVer += 1;
  for (const l of [...consoleState.pyListeners]) l();
}

export function onPyChange(listener: () => void): () => void {
  consoleState.pyListeners.add(listener);
  return () => void consoleState.pyListeners.delete(listener);
}

function append(entry: PyEntry): void {
  consoleState.pyEntries = [...consoleState.pyEntries, entry].slice(-PY_ENTRY_LIMIT);
}

export function pushPy(kind: PyKind, text: string): void {
  const entry = { kind, text };
  append(entry);
  notify();
  consoleState.broadcast?.({ entry });
}

export const pushEcho = (text: string): void => pushPy('echo', text);

export function setEcho(on: boolean): void {
  if (consoleState.echoOn === on) return;
  consoleState.echoOn = on;
  append({ kind: 'echo', text: on ? '# echo on: your clicks, as runnable Python' : '# echo off' });
  notify();
  consoleState.broadcast?.({ echo: on });
}

export function clearPy(): void {
  consoleState.pyEntries = [];
  notify();
  consoleState.broadcast?.({ clear: true });
}

export function setPyBusy(busy: boolean): void {
  if (consoleState.pyBusy === busy) return;
  consoleState.pyBusy = busy;
  notify();
}

/** Whether a console window is open, as this page now knows it; a console that closes while the
 * log level is debug is flashed about once, by the window that learns it first. */
function windowChanged(open: boolean): void {
  const was = consoleState.windowLive;
  consoleState.windowLive = open;
  for (const l of [...consoleState.windowListeners]) l(open);
  const hooks = consoleState.hooks;
  if (was && !open && hooks.logLevel?.() === 'debug') hooks.flash?.(DEBUG_STILL_ON, 8);
}

export function announceConsoleWindow(open: boolean): void {
  consoleState.broadcast?.({ window: open });
  windowChanged(open);
}

export function onConsoleWindow(listener: (open: boolean) => void): () => void {
  consoleState.windowListeners.add(listener);
  return () => void consoleState.windowListeners.delete(listener);
}

export const consoleWindowLive = (): boolean => consoleState.windowLive;

export const DEBUG_STILL_ON = 'DEBUG logging is still on and can slow the app down. Reopen the Console to set it back to INFO, or relaunch (it resets itself).';

export interface PySyncHooks {
  /** The page's log level, to warn when a console closes while it is debug. */
  logLevel?: () => string;
  flash?: (text: string, seconds: number) => void;
}

/** Joins this page to the console channel once: remembers the broadcaster and applies what other
 * windows send. */
export function connectPySync(broadcast: (m: PySyncMessage) => void, subscribe: (handler: (m: unknown) => void) => () => void, hooks: PySyncHooks = {}): void {
  if (consoleState.connected) return;
  consoleState.connected = true;
  consoleState.broadcast = broadcast;
  consoleState.hooks = hooks;
  subscribe((m) => applyPySync(m));
}

/** Applies one message from another window. */
export function applyPySync(m: unknown): void {
  if (typeof m !== 'object' || m === null) return;
  const msg = m as Record<string, unknown>;
  if (msg.clear === true) {
    consoleState.pyEntries = [];
    notify();
  } else if (typeof msg.entry === 'object' && msg.entry !== null) {
    const e = msg.entry as Record<string, unknown>;
    if (typeof e.text === 'string' && ['in', 'out', 'err', 'val', 'echo'].includes(e.kind as string)) {
      append({ kind: e.kind as PyKind, text: e.text });
      notify();
    }
  } else if (typeof msg.echo === 'boolean') {
    if (consoleState.echoOn !== msg.echo) {
      consoleState.echoOn = msg.echo;
      notify();
    }
  } else if (typeof msg.window === 'boolean') {
    windowChanged(msg.window);
  }
}

// ---- scratch tabs ----

/** The stored tabs read back: every field as text, the index clamped; a broken value gives none. */
export function readScratch(raw: string | null): { tabs: ScratchTab[]; active: number } | null {
  if (raw === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null || !Array.isArray((v as { tabs?: unknown }).tabs)) return null;
  const str = (x: unknown) => (typeof x === 'string' ? x : x === null || x === undefined ? '' : String(x)).slice(0, SCRATCH_TEXT_LIMIT);
  const tabs = ((v as { tabs: unknown[] }).tabs)
    .slice(0, SCRATCH_TAB_LIMIT)
    .filter((t): t is Record<string, unknown> => typeof t === 'object' && t !== null)
    .map((t) => ({ name: str(t.name) || 'Scratch', text: str(t.text), path: t.path === null || t.path === undefined ? null : str(t.path), saved: t.saved === null || t.saved === undefined ? null : str(t.saved) }));
  if (tabs.length === 0) return null;
  const a = (v as { active?: unknown }).active;
  const active = typeof a === 'number' && Number.isFinite(a) ? Math.max(0, Math.min(tabs.length - 1, Math.floor(a))) : 0;
  return { tabs, active };
}

export function restoreScratch(storage: Pick<Storage, 'getItem'> | null = globalThis.localStorage ?? null): void {
  let raw: string | null = null;
  try {
    raw = storage?.getItem(SCRATCH_KEY) ?? null;
  } catch {
    raw = null;
  }
  const read = readScratch(raw);
  if (!read) return;
  consoleState.tabs = read.tabs;
  consoleState.activeTab = read.active;
  notify();
}

export function setTabs(tabs: ScratchTab[], active: number, storage: Pick<Storage, 'setItem'> | null = globalThis.localStorage ?? null): void {
  consoleState.tabs = tabs;
  consoleState.activeTab = Math.max(0, Math.min(tabs.length - 1, active));
  try {
    storage?.setItem(SCRATCH_KEY, JSON.stringify({ tabs, active: consoleState.activeTab }));
  } catch {
    // Storage full or refused: the tabs live on for this page.
  }
  notify();
}

/** "Scratch <n>", one above the highest scratch number in use. */
export function newScratchName(tabs: readonly ScratchTab[]): string {
  const top = tabs.reduce((m, t) => {
    const n = /^Scratch (\d+)$/.exec(t.name);
    return n ? Math.max(m, Number(n[1])) : m;
  }, 0);
  return `Scratch ${top + 1}`;
}

/** The tabs without one; the only tab cannot be closed. */
export function closeTab(tabs: readonly ScratchTab[], active: number, index: number): { tabs: ScratchTab[]; active: number } {
  if (tabs.length <= 1 || index < 0 || index >= tabs.length) return { tabs: [...tabs], active };
  const next = tabs.filter((_, i) => i !== index);
  const nextActive = active > index ? active - 1 : active === index ? Math.min(index, next.length - 1) : active;
  return { tabs: next, active: nextActive };
}

// ---- scratchboard keys ----

/** Enter in the scratchboard: a line break with the line's leading blanks, four more after a
 * line that ends with ":". Answers the new text and caret. */
export function enterAt(text: string, caret: number): { text: string; caret: number } {
  const lineStart = text.lastIndexOf('\n', caret - 1) + 1;
  const line = text.slice(lineStart, caret);
  const lead = /^[ \t]*/.exec(line)![0];
  const indent = lead + (/:\s*$/.test(line) ? '    ' : '');
  const insert = `\n${indent}`;
  return { text: text.slice(0, caret) + insert + text.slice(caret), caret: caret + insert.length };
}

/** What Ctrl+Enter runs: the selection, else the caret's line; blank gives null. */
export function codeToRun(text: string, start: number, end: number): string | null {
  let code: string;
  if (end > start) code = text.slice(start, end);
  else {
    const a = text.lastIndexOf('\n', start - 1) + 1;
    const b = text.indexOf('\n', start);
    code = text.slice(a, b < 0 ? text.length : b);
  }
  return code.trim() === '' ? null : code;
}

/** The run key as shown. */
export function runKeyName(mac: boolean): string {
  return mac ? '⌘Enter' : 'CTRL+Enter';
}

// ---- Python highlighting ----

export const PY_COLOURS = { keyword: '#c792ea', builtin: '#82aaff', string: '#c3e88d', number: '#e0a247', comment: '#6b7076' } as const;

const KEYWORDS = new Set(
  'False None True and as assert async await break class continue def del elif else except finally for from global if import in is lambda nonlocal not or pass raise return try while with yield'.split(' '),
);
const BUILTINS = new Set(
  'print len range repr str int float bool dict list set tuple open enumerate zip min max sum abs round sorted reversed type isinstance getattr setattr hasattr dir help tervix h'.split(' '),
);

export interface Piece {
  text: string;
  colour: string | null;
}

const TOKEN = /(#[^\n]*)|("""[\s\S]*?(?:"""|$)|'''[\s\S]*?(?:'''|$)|"(?:\\.|[^"\\\n])*"?|'(?:\\.|[^'\\\n])*'?)|(\b\d[\d_]*(?:\.\d*)?(?:[eE][+-]?\d+)?\b)|([A-Za-z_][A-Za-z0-9_]*)/g;

/** The text cut into coloured pieces; the pieces join back to the text. */
export function highlightPython(text: string): Piece[] {
  const out: Piece[] = [];
  let last = 0;
  for (const m of text.matchAll(TOKEN)) {
    const at = m.index ?? 0;
    if (m[0] === '') continue;
    if (at > last) out.push({ text: text.slice(last, at), colour: null });
    let colour: string | null = null;
    if (m[1]) colour = PY_COLOURS.comment;
    else if (m[2]) colour = PY_COLOURS.string;
    else if (m[3]) colour = PY_COLOURS.number;
    else if (m[4]) colour = KEYWORDS.has(m[4]) ? PY_COLOURS.keyword : BUILTINS.has(m[4]) ? PY_COLOURS.builtin : null;
    out.push({ text: m[0], colour });
    last = at + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), colour: null });
  return out;
}
