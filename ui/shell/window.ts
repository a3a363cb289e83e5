// The window that holds this page.
import { findBridge, requireConnection } from './transport';

export interface ShellWindow {
  readonly label: string;
  close(): Promise<void>;
  destroy(): Promise<void>;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  startDragging(): Promise<void>;
}

/** The current window; throws outside the shell. */
export function getCurrentWindow(): ShellWindow {
  const bridge = findBridge();
  if (!bridge) throw new Error('not running inside the Tervix shell');
  const op = <T>(name: string) => () => requireConnection().windowOp<T>(name);
  return {
    label: bridge.label,
    close: op<void>('close'),
    destroy: op<void>('destroy'),
    minimize: op<void>('minimize'),
    maximize: op<void>('maximize'),
    unmaximize: op<void>('unmaximize'),
    toggleMaximize: op<void>('toggleMaximize'),
    isMaximized: op<boolean>('isMaximized'),
    show: op<void>('show'),
    setFocus: op<void>('setFocus'),
    startDragging: op<void>('startDragging'),
  };
}
