// Bringing the main window back to the middle of the screen: out of full screen and unmaximized
// (the shell places a restored window itself). Outside the desktop program it does nothing.
import { getCurrentWindow } from '../../shell/window';

export function centerMainWindow(inShell: boolean): void {
  if (!inShell) return;
  if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
  void getCurrentWindow()
    .unmaximize()
    .catch(() => {});
}
