// The title bar every window draws itself (the windows have no system frame): a drag region,
// the title, and the minimise, maximise and close buttons.
import { useEffect, useRef } from 'react';
import { invoke, isDesktopShell } from '../../shell/core';
import { getCurrentWindow } from '../../shell/window';

/** `onBrowserClose` is what the close button does outside the shell, where a page has no window
 * of its own to close (by default nothing). */
export function TitleBar({ title, onBrowserClose }: { title: string; onBrowserClose?: () => void }) {
  const inShell = isDesktopShell();
  const maximizeRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!inShell || !maximizeRef.current) return;
    const report = () => {
      const r = maximizeRef.current!.getBoundingClientRect();
      const scale = window.devicePixelRatio || 1;
      invoke('set_maximize_button_rect', {
        x: Math.round(r.left * scale),
        y: Math.round(r.top * scale),
        w: Math.round(r.width * scale),
        h: Math.round(r.height * scale),
      }).catch(() => {});
    };
    report();
    window.addEventListener('resize', report);
    return () => window.removeEventListener('resize', report);
  }, [inShell]);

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
      <button ref={maximizeRef} data-testid="window-maximize" data-hint="Maximise or restore the window." onClick={act('toggleMaximize')}>
        □
      </button>
      <button data-testid="window-close" data-hint="Close the window." onClick={act('close')}>
        ×
      </button>
    </div>
  );
}
