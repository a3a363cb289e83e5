// The pop-out windows follow their flags in the store: a flag that turns on opens its window, one
// that turns off closes it (unless the window is already gone), a failed open clears the flag;
// after the set of open windows changes the snapshot is sent again in a burst for a window that
// missed the first one.
import type { AppState } from '../store';
import { startSnapshotBurst } from '../transport/popout';
import {
  BEND_LABEL,
  CONSOLE_LABEL,
  GRAPH_LABEL,
  SPECTRUM_LABEL,
  TAKES_LABEL,
  closeBendWindow,
  closeConsoleWindow,
  closeGraphWindow,
  closeSpectrumWindow,
  closeTakesWindow,
  closeToolWindow,
  followPopout,
  isToolKind,
  openBendWindow,
  openConsoleWindow,
  openGraphWindow,
  openSpectrumWindow,
  openTakesWindow,
  openToolWindow,
  restorePopoutFocus,
  windowMessageName,
  TOOL_WINDOWS,
  type ToolKind,
} from '../transport/windows';
import { announceConsoleWindow } from '../console/state';
import type { AppStore } from '../store/appStore';
import type { SnapshotSender } from './popouts';

interface FlagWindow {
  label: string;
  flag(s: AppState): boolean;
  open(): Promise<unknown>;
  close(): Promise<unknown>;
  clear: { type: string; [field: string]: unknown };
}

const WINDOWS: readonly FlagWindow[] = [
  { label: GRAPH_LABEL, flag: (s) => s.graphPoppedOut, open: openGraphWindow, close: closeGraphWindow, clear: { type: 'set_graph_popped_out', out: false } },
  { label: SPECTRUM_LABEL, flag: (s) => s.spectrumsPoppedOut, open: openSpectrumWindow, close: closeSpectrumWindow, clear: { type: 'set_spectrums_popped_out', out: false } },
  { label: TAKES_LABEL, flag: (s) => s.takesPoppedOut, open: openTakesWindow, close: closeTakesWindow, clear: { type: 'set_takes_popped_out', out: false } },
  { label: BEND_LABEL, flag: (s) => s.bendPoppedOut, open: openBendWindow, close: closeBendWindow, clear: { type: 'set_bend_popped_out', out: false } },
  { label: CONSOLE_LABEL, flag: (s) => s.consoleWindowOpen, open: () => openConsoleWindow(), close: closeConsoleWindow, clear: { type: 'set_console_window', open: false } },
  ...(Object.keys(TOOL_WINDOWS) as ToolKind[]).map((kind) => ({
    label: kind,
    flag: (s: AppState) => s.toolPopouts[kind] === true,
    open: () => openToolWindow(kind),
    close: () => closeToolWindow(kind),
    clear: { type: 'set_tool_popped_out', tool: kind, out: false },
  })),
];

/** Windows that went away by themselves: their flag turning off must not close them again. */
const gone = new Set<string>();
let stopBurst: (() => void) | null = null;

export function followPopoutFlags(before: AppState, after: AppState, store: AppStore, sender: SnapshotSender): void {
  for (const w of WINDOWS) {
    const was = w.flag(before);
    const is = w.flag(after);
    if (was === is) continue;
    if (!is && gone.delete(w.label)) continue;
    followPopout(is, windowMessageName(w.label), w.open, w.close, () => store.dispatch(w.clear));
  }
  stopBurst?.();
  stopBurst = WINDOWS.some((w) => w.flag(after)) ? startSnapshotBurst(() => sender.now()) : null;
}

/** A window is going back (its dock button, or the user closed it): the flag clears, and a
 * window that does not close itself is closed here, quietly (it may be gone already). */
export function dockWindow(label: string, store: AppStore): void {
  const w = WINDOWS.find((x) => x.label === label);
  if (!w || !w.flag(store.getState())) return;
  gone.add(label);
  store.dispatch(w.clear);
  if (label === CONSOLE_LABEL) announceConsoleWindow(false);
  // The graph and console windows close themselves; the focus goes back to what opened them.
  if (label === GRAPH_LABEL || label === CONSOLE_LABEL) restorePopoutFocus(label);
  else void w.close().catch(() => {});
}

export const isPopoutLabel = (label: string): boolean => WINDOWS.some((w) => w.label === label) || isToolKind(label);
