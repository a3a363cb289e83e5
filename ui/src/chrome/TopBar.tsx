// The main window's own title bar: the icon and name, the library and photograph in the middle,
// the workspace switch and, inside the desktop shell off the Mac, the window controls. The bar is
// the window's drag region; the maximize button tells the back end where it is, for the system's
// snap layouts.
import { memo, useEffect, useRef, useState } from 'react';
import { getCurrentWindow } from '../../shell/window';
import { setMaximizeButtonRect } from '../backend/wrappers/services';
import { listenBackend } from '../events/hub';
import { MAXIMIZE_HOVER_COLOR, MAXIMIZE_HOVER_EVENT, maximizeButtonRect } from '../events/backendEvents';
import { isMacPlatform } from '../index/hotkeys';
import type { Action } from '../store';

export const WORKSPACES: ReadonlyArray<[mode: string, label: string]> = [
  ['simple', 'Develop'],
  ['advanced', 'Graph'],
  ['canvas', 'Canvas'],
];

export interface TopBarProps {
  libraryLabel: string;
  photoName: string | null;
  mode: string;
  inShell: boolean;
  dispatch: (action: Action) => void;
  onClose(): void;
}

function WindowControls({ onClose }: { onClose(): void }) {
  const maximize = useRef<HTMLButtonElement>(null);
  const [hover, setHover] = useState(false);
  useEffect(() => {
    const el = maximize.current;
    if (!el) return undefined;
    const report = () => {
      const r = el.getBoundingClientRect();
      void setMaximizeButtonRect(maximizeButtonRect(r, window.devicePixelRatio)).catch(() => {});
    };
    report();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(report) : null;
    observer?.observe(el);
    window.addEventListener('resize', report);
    const stop = listenBackend<boolean>(MAXIMIZE_HOVER_EVENT, (on) => setHover(on === true));
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', report);
      stop();
      void setMaximizeButtonRect({ x: 0, y: 0, w: 0, h: 0 }).catch(() => {});
    };
  }, []);
  const op = (name: 'minimize' | 'toggleMaximize') => () => void getCurrentWindow()[name]().catch(() => {});
  return (
    <div className="win-controls">
      <button data-testid="window-minimize" data-hint="Minimise the window." onClick={op('minimize')}>
        ─
      </button>
      <button ref={maximize} data-testid="window-maximize" data-hint="Maximise or restore the window." style={hover ? { background: MAXIMIZE_HOVER_COLOR } : undefined} onClick={op('toggleMaximize')}>
        □
      </button>
      <button className="close" data-testid="window-close" data-hint="Close Tervix; edits still being saved land first." onClick={onClose}>
        ✕
      </button>
    </div>
  );
}

export const TopBar = memo(function TopBar({ libraryLabel, photoName, mode, inShell, dispatch, onClose }: TopBarProps) {
  const drag = (e: React.MouseEvent) => {
    if (inShell && e.button === 0 && e.target === e.currentTarget) void getCurrentWindow().startDragging().catch(() => {});
  };
  return (
    <div className="topbar" data-testid="topbar" onMouseDown={drag}>
      <div className="brand" data-testid="app-name">
        <img src="/tervix-icon.svg" width={18} height={18} alt="" />
        TERVIX
      </div>
      <div className="title" data-testid="topbar-title" onMouseDown={drag}>
        {libraryLabel}
        {photoName ? (
          <>
            {'  ·  '}
            <b>{photoName}</b>
          </>
        ) : null}
      </div>
      <div className="seg" role="group" aria-label="Workspace">
        {WORKSPACES.map(([m, label]) => (
          <button key={m} className={`btn${mode === m ? ' on' : ''}`} data-testid={`mode-${m}`} data-hint={`${label} workspace`} aria-pressed={mode === m} onClick={() => dispatch({ type: 'set_mode', mode: m })}>
            {label}
          </button>
        ))}
      </div>
      {inShell && !isMacPlatform() ? <WindowControls onClose={onClose} /> : <div style={{ width: 8 }} />}
    </div>
  );
});
