// The main window's side of the console: joins the console channel and, while a console window is
// open with its echo on, writes each hand-made action there as a script line.
import type { AppStore } from '../store/appStore';
import { CONSOLE_PY_CHANNEL, transport } from '../transport/transport';
import { getLogLevel } from '../log/log';
import { Echo } from './echo';
import { connectPySync, consoleState, onConsoleWindow, pushEcho, type PySyncMessage } from './state';

/** Starts the echo; answers the function that stops it. */
export function startConsoleEcho(store: AppStore, flash?: (text: string, seconds: number) => void): () => void {
  const t = transport();
  connectPySync(
    (m: PySyncMessage) => t.send(CONSOLE_PY_CHANNEL, m),
    (handler) => t.subscribe(CONSOLE_PY_CHANNEL, handler),
    { logLevel: getLogLevel, flash },
  );
  const echo = new Echo(pushEcho);
  store.setEcho((action) => {
    if (consoleState.echoOn && consoleState.windowLive) echo.feed(action);
  });
  const off = onConsoleWindow((open) => {
    if (!open) echo.cancel();
  });
  return () => {
    off();
    echo.cancel();
    store.setEcho(null);
  };
}
