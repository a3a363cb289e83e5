// The two ends of the pop-out protocol, free of any view: the main window answers state and
// frame requests, takes actions and hotkeys and docks windows; a pop-out asks for the state until
// the main window answers and docks itself.
import { shellPort } from '../port/shellPort';
import {
  CMD_CHANNEL,
  DOCK_CHANNEL,
  FRAME_CHANNEL,
  FRAME_REQUEST,
  GRAPH_KEY_CHANNEL,
  STATE_CHANNEL,
  STATE_REQUEST,
  type Transport,
} from './transport';
import { GRAPH_LABEL, RAISING_COMMANDS, dockLabel, raiseThisWindow } from './windows';

/** How often a pop-out asks for the state until the first snapshot arrives. */
export const STATE_REQUEST_MS = 400;
/** After the set of open pop-outs changes, the main window re-sends its snapshot this often... */
export const SNAPSHOT_BURST_MS = 500;
/** ...this many times, for a window that missed the first one. */
export const SNAPSHOT_BURST_COUNT = 10;

export interface StoreAction {
  type: string;
  [field: string]: unknown;
}

export interface FrameMessage {
  /** The address of the picture on screen, or null. */
  frame: string | null;
  /** Whether it is a back-end render. */
  engine: boolean;
}

export interface MainWindowSide {
  dispatch(action: StoreAction): void;
  /** Runs a hotkey a pop-out could not run itself (the main window checks it is allowed). */
  runGraphKey(id: string): void;
  /** A window is going back: clear its flag (and close it, for the ones that do not close themselves). */
  dock(label: string): void;
  snapshot(): unknown;
  frame(): FrameMessage;
}

function isAction(value: unknown): value is StoreAction {
  return typeof value === 'object' && value !== null && typeof (value as { type?: unknown }).type === 'string';
}

/** Subscribes the main window to the pop-outs' channels; answers the function that ends it. */
export function connectMainWindow(t: Transport, side: MainWindowSide): () => void {
  const ends = [
    t.subscribe(CMD_CHANNEL, (payload) => {
      if (!isAction(payload)) return;
      side.dispatch(payload);
      if (RAISING_COMMANDS.has(payload.type)) raiseThisWindow();
    }),
    t.subscribe(GRAPH_KEY_CHANNEL, (payload) => {
      if (typeof payload === 'string') side.runGraphKey(payload);
    }),
    t.subscribe(DOCK_CHANNEL, (payload) => {
      const label = dockLabel(payload);
      if (label) side.dock(label);
    }),
    t.subscribe(STATE_REQUEST, () => t.send(STATE_CHANNEL, side.snapshot())),
    t.subscribe(FRAME_REQUEST, () => t.send(FRAME_CHANNEL, side.frame())),
  ];
  return () => {
    for (const end of ends) end();
  };
}

/** Sends the snapshot every 500 ms, ten times in all (the first after 500 ms: a change of state
 * has sent one already); answers a stop function. */
export function startSnapshotBurst(send: () => void, timers: Timers = realTimers): () => void {
  let sent = 0;
  const handle = timers.every(() => {
    send();
    sent += 1;
    if (sent >= SNAPSHOT_BURST_COUNT) timers.stop(handle);
  }, SNAPSHOT_BURST_MS);
  return () => timers.stop(handle);
}

export interface Timers {
  every(fn: () => void, ms: number): unknown;
  stop(handle: unknown): void;
}

const realTimers: Timers = {
  every: (fn, ms) => setInterval(fn, ms),
  stop: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/** A pop-out's wait for the main window: asks at once and every 400 ms until the first snapshot,
 * then hands every snapshot to `onSnapshot`. Answers the function that ends it. */
export function followMainState(t: Transport, onSnapshot: (snapshot: unknown) => void, timers: Timers = realTimers): () => void {
  let asking: unknown = null;
  const stopAsking = () => {
    if (asking !== null) timers.stop(asking);
    asking = null;
  };
  const end = t.subscribe(STATE_CHANNEL, (snapshot) => {
    stopAsking();
    onSnapshot(snapshot);
  });
  t.send(STATE_REQUEST, true);
  asking = timers.every(() => t.send(STATE_REQUEST, true), STATE_REQUEST_MS);
  return () => {
    stopAsking();
    end();
  };
}

/** The dock button of a pop-out: tells the main window and closes this window. */
export async function dockThisWindow(t: Transport, label: string): Promise<void> {
  t.send(DOCK_CHANNEL, label === GRAPH_LABEL ? true : label);
  if (shellPort().isDesktopShell()) {
    await shellPort().closeWindow();
    return;
  }
  globalThis.close?.();
}
