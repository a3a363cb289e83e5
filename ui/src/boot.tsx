// The page boot: page-wide services, the window's role, and that role's one top-level view.
import { StrictMode, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, isDesktopShell } from '../shell/core';
import { suppressContextMenu } from './index/contextmenu';
import { installConsoleTap, logDebug, logMsg } from './log/log';
import { setTransportDebug, shareLogWithWindows } from './transport/transport';
import { isToolKind, resolveWindowRole, type WindowRole } from './index/roles';
import { applyChromeZoom } from './index/zoom';
import { holdEarlyKeys, takeEarlyKeys } from './index/earlyKeys';
import './chrome/style.css';

type ViewLoader = () => Promise<ComponentType<Record<string, unknown>>>;

const VIEWS: Record<Exclude<WindowRole, 'wheels' | 'curves' | 'toneeq' | 'recolor' | 'colorconsole'>, ViewLoader> = {
  main: () => import('./app/App').then((m) => m.App),
  graph: () => import('./graphwindow/GraphWindow').then((m) => m.GraphWindow),
  spectrum: () => import('./spectrumwindow/SpectrumWindow').then((m) => m.SpectrumWindow),
  takes: () => import('./takeswindow/TakesWindow').then((m) => m.TakesWindow),
  bend: () => import('./bendwindow/BendWindow').then((m) => m.BendWindow),
  console: () => import('./consolewindow/ConsoleWindow').then((m) => m.ConsoleWindow),
};

async function boot(): Promise<void> {
  // Keys pressed while the main view loads are routed once its keyboard listens.
  holdEarlyKeys();
  installConsoleTap();
  suppressContextMenu(document);
  applyChromeZoom();
  setTransportDebug(logDebug);
  shareLogWithWindows();
  const root = createRoot(document.getElementById('root')!);
  // Every window may send graphs to the back end: the compile step and the save schedulers are
  // installed before any view runs.
  const seams = import('./store/seams').then((m) => m.installStoreSeams());
  const role = await resolveWindowRole().catch(() => 'main' as const);
  await seams;
  document.documentElement.dataset.role = role;
  if (role !== 'main') takeEarlyKeys();
  if (role === 'main' && isDesktopShell()) {
    invoke<string | null>('console_log_file')
      .then((path) => {
        if (path) logMsg('info', `Console log file: ${path}`);
      })
      .catch(() => {});
  }
  if (isToolKind(role)) {
    const { ToolWindow } = await import('./toolwindow/ToolWindow');
    root.render(
      <StrictMode>
        <ToolWindow kind={role} />
      </StrictMode>,
    );
    return;
  }
  const View = await VIEWS[role]();
  root.render(
    <StrictMode>
      <View />
    </StrictMode>,
  );
}

void boot();
