// The main window's own title bar: the icon and name, the menu bar, the library and photograph in
// the middle, the workspace switch, the console button, the Quick Export button and, inside the
// desktop shell off the Mac, the window controls. The bar is the window's drag region; the
// maximize button tells the back end where it is, for the system's snap layouts. When the window
// is too narrow the bar shrinks its own zoom, and the centred title hides before it overlaps.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { getCurrentWindow } from '../../shell/window';
import { setMaximizeButtonRect } from '../backend/wrappers/services';
import { listenBackend } from '../events/hub';
import { MAXIMIZE_HOVER_COLOR, MAXIMIZE_HOVER_EVENT, maximizeButtonRect } from '../events/backendEvents';
import { isMacPlatform } from '../index/hotkeys';
import type { Action } from '../store';
import { MenuBar, type MenuBarProps } from './MenuBar';
import { QuickExport } from '../chrome/QuickExport';
import { barZoom, neededWidth, titleHidden } from '../chrome/topFit';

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
  menus: MenuBarProps;
  consoleOpen: boolean;
  onToggleConsole(): void;
  exportAs(format: 'jpeg' | 'png'): void;
}

const MAC_INSET = 56;

/** Shrinks the bar's own zoom when its children do not fit, and hides the title before it
 * overlaps the menus or the right cluster. */
function useFitting(bar: React.RefObject<HTMLDivElement>, title: React.RefObject<HTMLDivElement>, deps: readonly unknown[]): { zoom: number | null; hideTitle: boolean } {
  const [fit, setFit] = useState<{ zoom: number | null; hideTitle: boolean }>({ zoom: null, hideTitle: false });
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return undefined;
    const measure = () => {
      const style = getComputedStyle(el);
      const gap = parseFloat(style.columnGap) || 0;
      const padding = parseFloat(style.paddingLeft) || 0;
      const kids = [...el.children].filter((c): c is HTMLElement => c instanceof HTMLElement && c !== title.current);
      const needed = neededWidth(kids.map((k) => k.offsetWidth), gap, padding);
      const appZoom = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--chrome-zoom')) || 1;
      const room = window.innerWidth / appZoom;
      const zoom = barZoom(room, needed, appZoom);
      const menus = el.querySelector<HTMLElement>('[data-testid="menubar"]');
      const right = el.querySelector<HTMLElement>('.topbar-right');
      const t = title.current;
      const hide = !!(t && menus && right) && titleHidden(el.clientWidth, t.scrollWidth, menus.offsetLeft + menus.offsetWidth, right.offsetLeft, gap);
      setFit((f) => (f.zoom === zoom && f.hideTitle === hide ? f : { zoom, hideTitle: hide }));
    };
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    for (const c of el.children) observer?.observe(c);
    window.addEventListener('resize', measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
  return fit;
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

export const TopBar = memo(function TopBar({ libraryLabel, photoName, mode, inShell, dispatch, onClose, menus, consoleOpen, onToggleConsole, exportAs }: TopBarProps) {
  const drag = (e: React.MouseEvent) => {
    if (inShell && e.button === 0 && e.target === e.currentTarget) void getCurrentWindow().startDragging().catch(() => {});
  };
  const bar = useRef<HTMLDivElement>(null);
  const title = useRef<HTMLDivElement>(null);
  const mac = isMacPlatform();
  const fit = useFitting(bar, title, [libraryLabel, photoName, mode]);
  return (
    <div ref={bar} className="topbar" data-testid="topbar" onMouseDown={drag} style={fit.zoom !== null ? { zoom: fit.zoom } : undefined}>
      {mac && <div style={{ width: MAC_INSET, flex: 'none' }} />}
      <div className="brand" data-testid="app-name">
        <img src="/tervix-icon.svg" width={18} height={18} alt="" />
        TERVIX
      </div>
      <MenuBar {...menus} />
      <div ref={title} className="title" data-testid="topbar-title" onMouseDown={drag} style={fit.hideTitle ? { visibility: 'hidden' } : undefined}>
        {libraryLabel}
        {photoName ? (
          <>
            {'  ·  '}
            <b>{photoName}</b>
          </>
        ) : null}
      </div>
      <div className="topbar-right">
      <div className="seg" role="group" aria-label="Workspace">
        {WORKSPACES.map(([m, label]) => (
          <button key={m} className={`btn${mode === m ? ' on' : ''}`} data-testid={`mode-${m}`} data-hint={`${label} workspace`} aria-pressed={mode === m} onClick={() => dispatch({ type: 'set_mode', mode: m })}>
            {label}
          </button>
        ))}
      </div>
      <button className={`btn${consoleOpen ? ' on' : ''}`} data-testid="console-button" data-hint="Show or hide the console window" data-hint-cmd="view.console" aria-pressed={consoleOpen} onClick={onToggleConsole}>
        &gt;_
      </button>
      <QuickExport exportAs={exportAs} />
      {inShell && !mac ? <WindowControls onClose={onClose} /> : <div style={{ width: 8 }} />}
      </div>
    </div>
  );
});
