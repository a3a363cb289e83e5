// The title bar every window draws itself (the windows have no system frame): a drag region,
// the title, and the minimise, maximise and close buttons.
import { isDesktopShell } from '../../shell/core';
import { getCurrentWindow } from '../../shell/window';

/** `onBrowserClose` is what the close button does outside the shell, where a page has no window
 * of its own to close (by default nothing). */
export function TitleBar({ title, onBrowserClose }: { title: string; onBrowserClose?: () => void }) {
  // The snap-layout button's rectangle is the main window's alone (its top bar reports it): a
  // pop-out's maximise button is a plain button.
  const inShell = isDesktopShell();

  const act = (op: 'minimize' | 'toggleMaximize' | 'close') => () => {
    if (!inShell) {
      if (op === 'close') onBrowserClose?.();
      return;
    }
    void getCurrentWindow()[op]().catch(() => {});
  };
  const drag = (e: React.MouseEvent) => {
    if (inShell && e.button === 0 && e.target === e.currentTarget) void getCurrentWindow().startDragging().catch(() => {});
  };

  return (
    <div className="titlebar" data-testid="titlebar">
      <div className="drag" onMouseDown={drag} data-testid="titlebar-drag">
        {title}
      </div>
      <button data-testid="window-minimize" data-hint="Minimise the window." onClick={act('minimize')}>
        _
      </button>
      <button data-testid="window-maximize" data-hint="Maximise or restore the window." onClick={act('toggleMaximize')}>
        □
      </button>
      <button data-testid="window-close" data-hint="Close the window." onClick={act('close')}>
        ×
      </button>
    </div>
  );
}
