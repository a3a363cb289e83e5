// The web view of the current window (one per window here).
import { getCurrentWindow, type ShellWindow } from './window';

export function getCurrentWebviewWindow(): ShellWindow {
  return getCurrentWindow();
}
