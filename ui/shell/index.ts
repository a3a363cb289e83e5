// The shell's page interface: commands, events, the current window and the application folders.
export { invoke, isDesktopShell } from './core';
export { listen, emit, emitTo, type UnlistenFn, type ShellEvent } from './event';
export { getCurrentWindow, type ShellWindow } from './window';
export { getCurrentWebviewWindow } from './webviewWindow';
export { appDataDir, appCacheDir, homeDir } from './path';
