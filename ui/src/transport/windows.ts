// Opening and closing the pop-out windows: their labels, titles and sizes, the focus handed back
// to the control that opened them, and the reports of failures.
import { errorText } from '../backend/command';
import { shellPort } from '../port/shellPort';
import { logMsg } from '../log/log';

export const GRAPH_LABEL = 'graph';
export const SPECTRUM_LABEL = 'spectrum';
export const TAKES_LABEL = 'takes';
export const BEND_LABEL = 'bend';
export const CONSOLE_LABEL = 'console';

export const SPECTRUM_ASPECT = 16 / 9;
export const TAKES_WIDTH = 820;
export const TAKES_HEIGHT = 620;
export const POPUP_BLOCKED = 'Allow pop-ups for Tervix, then try again';
/** Actions from a pop-out that also bring the main window to the front. */
export const RAISING_COMMANDS: ReadonlySet<string> = new Set(['open_docs', 'open_prefs']);

export type ToolKind = 'wheels' | 'curves' | 'toneeq' | 'recolor' | 'colorconsole';

export interface WindowSize {
  title: string;
  width: number;
  height: number;
}

export const TOOL_WINDOWS: Readonly<Record<ToolKind, WindowSize>> = {
  wheels: { title: 'Tervix Color Wheels', width: 900, height: 460 },
  curves: { title: 'Tervix Curves', width: 760, height: 560 },
  toneeq: { title: 'Tervix Tone Equalizer', width: 860, height: 540 },
  recolor: { title: 'Tervix Recolor', width: 880, height: 600 },
  colorconsole: { title: 'Tervix Color Tune', width: 920, height: 520 },
};

/** Every pop-out but the graph window (whose title and size inside the shell are the back end's). */
export const POPOUT_WINDOWS: Readonly<Record<string, WindowSize>> = {
  [SPECTRUM_LABEL]: { title: 'Tervix Spectrums', width: 960, height: Math.round(960 / SPECTRUM_ASPECT) },
  [TAKES_LABEL]: { title: 'Tervix Takes', width: TAKES_WIDTH, height: TAKES_HEIGHT },
  [BEND_LABEL]: { title: 'Tervix Color Bend', width: 720, height: 720 },
  [CONSOLE_LABEL]: { title: 'Tervix Console', width: 820, height: 480 },
  ...TOOL_WINDOWS,
};

const GRAPH_BROWSER_SIZE = { width: 1100, height: 760 };

export function isToolKind(label: string): label is ToolKind {
  return Object.prototype.hasOwnProperty.call(TOOL_WINDOWS, label);
}

/** The name of a window in messages: "Graph", "Spectrums", ..., a tool's title without "Tervix ". */
export function windowMessageName(label: string): string {
  if (label === GRAPH_LABEL) return 'Graph';
  const size = POPOUT_WINDOWS[label];
  return size ? size.title.replace(/^Tervix /, '') : label;
}

/** The window label a dock message names, or null for a message no window answers to. */
export function dockLabel(payload: unknown): string | null {
  if (payload === true || payload === GRAPH_LABEL) return GRAPH_LABEL;
  if (typeof payload === 'string' && Object.prototype.hasOwnProperty.call(POPOUT_WINDOWS, payload)) return payload;
  return null;
}

// --- Status flashes ----------------------------------------------------------------------

export type StatusFlash = (text: string, seconds: number) => void;
let flash: StatusFlash = () => {};

/** Installs the status line's flash (the status bar does this when it mounts). */
export function installStatusFlash(fn: StatusFlash): void {
  flash = fn;
}

// --- Focus memory ------------------------------------------------------------------------

interface Opener {
  element: HTMLElement;
  testId: string | null;
}

const openers = new Map<string, Opener>();

function activeElement(): Element | null {
  return typeof document === 'undefined' ? null : document.activeElement;
}

/** Remembers the control that opened a window, once per window key. */
export function rememberPopoutOpener(key: string, element: Element | null = activeElement()): void {
  if (openers.has(key)) return;
  if (typeof HTMLElement === 'undefined' || !(element instanceof HTMLElement)) return;
  openers.set(key, { element, testId: element.getAttribute('data-testid') });
}

/** Forgets the key's opener and gives it the focus back on the next frame. */
export function restorePopoutFocus(key: string): void {
  const opener = openers.get(key);
  openers.delete(key);
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (fn: () => void) => setTimeout(fn, 0);
  frame(() => {
    if (opener && typeof document !== 'undefined') {
      const target = document.contains(opener.element)
        ? opener.element
        : opener.testId
          ? document.querySelector<HTMLElement>(`[data-testid="${CSS.escape(opener.testId)}"]`)
          : null;
      target?.focus();
    }
    if (shellPort().isDesktopShell()) raiseThisWindow();
  });
}

/** Gives this window the focus; failures are ignored. */
export function raiseThisWindow(): void {
  if (shellPort().isDesktopShell()) {
    shellPort()
      .focusWindow()
      .catch(() => {});
    return;
  }
  try {
    globalThis.focus?.();
  } catch {
    // the browser may refuse
  }
}

// --- Opening and closing -----------------------------------------------------------------

export interface OpenAnswer {
  existed?: boolean;
  note?: string | null;
}

/** Logs and flashes a note that came with an open answer. */
export function reportPresentation(name: string, answer: unknown): void {
  const note = typeof answer === 'object' && answer !== null ? (answer as OpenAnswer).note : null;
  if (!note) return;
  const text = `${name} window is open but ${note}`;
  logMsg('warn', text);
  flash(text, 6);
}

const browserWindows = new Map<string, Window>();

function browserName(label: string): string {
  return `tervix-${label}`;
}

function openInBrowser(label: string, width: number, height: number, x?: number | null, y?: number | null): void {
  const name = browserName(label);
  const existing = browserWindows.get(name);
  if (existing && !existing.closed) {
    existing.focus();
    return;
  }
  let features = `width=${width},height=${height}`;
  if (typeof x === 'number' && typeof y === 'number') features += `,left=${Math.max(0, x)},top=${Math.max(0, y)}`;
  const opened = window.open(`?view=${label}`, name, features);
  if (!opened) throw new Error(POPUP_BLOCKED);
  browserWindows.set(name, opened);
}

function closeInBrowser(label: string): void {
  const name = browserName(label);
  browserWindows.get(name)?.close();
  browserWindows.delete(name);
}

async function openPopout(label: string, x?: number | null, y?: number | null): Promise<OpenAnswer | undefined> {
  rememberPopoutOpener(label);
  const size = POPOUT_WINDOWS[label];
  if (shellPort().isDesktopShell()) {
    const args: Record<string, unknown> = { label, title: size.title, width: size.width, height: size.height };
    if (label === CONSOLE_LABEL) {
      args.x = x ?? null;
      args.y = y ?? null;
    }
    const answer = await shellPort().invoke<OpenAnswer>('open_popout', args);
    reportPresentation(windowMessageName(label), answer);
    return answer;
  }
  openInBrowser(label, size.width, size.height, x, y);
  return undefined;
}

async function closePopout(label: string): Promise<void> {
  restorePopoutFocus(label);
  if (shellPort().isDesktopShell()) {
    await shellPort().invoke('close_popout', { label });
    return;
  }
  closeInBrowser(label);
}

export async function openGraphWindow(): Promise<OpenAnswer | undefined> {
  rememberPopoutOpener(GRAPH_LABEL);
  if (shellPort().isDesktopShell()) {
    const answer = await shellPort().invoke<OpenAnswer>('open_graph_window');
    reportPresentation(windowMessageName(GRAPH_LABEL), answer);
    return answer;
  }
  openInBrowser(GRAPH_LABEL, GRAPH_BROWSER_SIZE.width, GRAPH_BROWSER_SIZE.height);
  return undefined;
}

export async function closeGraphWindow(): Promise<void> {
  restorePopoutFocus(GRAPH_LABEL);
  if (shellPort().isDesktopShell()) {
    await shellPort().invoke('close_graph_window');
    return;
  }
  closeInBrowser(GRAPH_LABEL);
}

export const openSpectrumWindow = () => openPopout(SPECTRUM_LABEL);
export const openTakesWindow = () => openPopout(TAKES_LABEL);
export const openBendWindow = () => openPopout(BEND_LABEL);
export const openConsoleWindow = (x?: number | null, y?: number | null) => openPopout(CONSOLE_LABEL, x, y);
export const openToolWindow = (kind: ToolKind) => openPopout(kind);
export const closeSpectrumWindow = () => closePopout(SPECTRUM_LABEL);
export const closeTakesWindow = () => closePopout(TAKES_LABEL);
export const closeBendWindow = () => closePopout(BEND_LABEL);
export const closeConsoleWindow = () => closePopout(CONSOLE_LABEL);
export const closeToolWindow = (kind: ToolKind) => closePopout(kind);

/** Makes the window follow its popped-out flag. A failure is logged and flashed, never thrown;
 * after a failed open `onFailure` runs (the main window clears its flag there). Answers a
 * function that silences the report of a failure that comes later. */
export function followPopout(
  open: boolean,
  name: string,
  openFn: () => Promise<unknown>,
  closeFn: () => Promise<unknown>,
  onFailure?: () => void,
): () => void {
  let silenced = false;
  Promise.resolve()
    .then(() => (open ? openFn() : closeFn()))
    .catch((error: unknown) => {
      if (silenced) return;
      const text = `${name} window could not ${open ? 'open' : 'close'}: ${errorText(error)}`;
      logMsg('error', text);
      flash(text, 8);
      if (open) onFailure?.();
    });
  return () => {
    silenced = true;
  };
}
