// The one seam between the command, event and transport modules and the shell's page
// interface (`ui/shell`). Tests install a port of their own.

import {
  emit as shellEmit,
  getCurrentWindow,
  invoke as shellInvoke,
  isDesktopShell as shellIsDesktop,
  listen as shellListen,
} from '../../shell/index';

export type Unlisten = () => void;

export interface ShellPort {
  /** True when the page runs inside the desktop shell. */
  isDesktopShell(): boolean;
  /** Invokes a named command; rejects with the back end's error (a text). */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Listens to a shell event; the handler receives the payload only. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  /** Emits a shell event to every window, this one included. */
  emit(event: string, payload: unknown): Promise<void>;
  /** The label of the window that holds this page. */
  windowLabel(): string;
  /** Closes the window that holds this page. */
  closeWindow(): Promise<void>;
  /** Gives the window that holds this page the focus. */
  focusWindow(): Promise<void>;
}

/** The port over `ui/shell`. */
export const realShellPort: ShellPort = {
  isDesktopShell: () => shellIsDesktop(),
  invoke: <T>(command: string, args: Record<string, unknown> = {}) => shellInvoke<T>(command, args),
  async listen<T>(event: string, handler: (payload: T) => void) {
    return shellListen<T>(event, (e) => handler(e.payload));
  },
  emit: (event: string, payload: unknown) => shellEmit(event, payload),
  windowLabel: () => getCurrentWindow().label,
  closeWindow: () => getCurrentWindow().close(),
  focusWindow: () => getCurrentWindow().setFocus(),
};

let current: ShellPort = realShellPort;

/** The port in use. */
export function shellPort(): ShellPort {
  return current;
}

/** Replaces the port (tests); answers the previous one. */
export function setShellPort(port: ShellPort): ShellPort {
  const previous = current;
  current = port;
  return previous;
}

/** True when the page runs inside the desktop shell. */
export function isDesktopShell(): boolean {
  return current.isDesktopShell();
}
