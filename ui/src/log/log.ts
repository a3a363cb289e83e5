// The pages' log: one bounded in-memory list per window, a level switch shared with the back end
// and the other windows, redaction of private paths, and a feed into the back end's console log
// file. Every module of the pages logs through `logMsg` or `logDebug`.
import { shellPort } from '../port/shellPort';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogEntry {
  /** Local time "HH:MM:SS". */
  time: string;
  level: LogLevel;
  /** Already redacted. */
  message: string;
}

/** What the windows' logs tell each other. */
export type LogSyncMessage =
  | { hello: true }
  | { replay: LogEntry[] }
  | { level: LogLevel }
  | { clear: true }
  | { entry: LogEntry };

export type LogSend = (message: LogSyncMessage) => void;
export type LogSubscribe = (handler: (message: unknown) => void) => () => void;

/** Most entries kept; a push beyond it drops the oldest. */
export const LOG_CAPACITY = 3000;
/** Lines for the console log file are sent this long after the first one waiting. */
export const FILE_FLUSH_MS = 1000;

const LEVELS: readonly LogLevel[] = ['debug', 'info', 'warn', 'error'];
const FOREIGN_FRAME = /react-dom|react\.development|scheduler|chunk-|\/log\.ts|withLoopStack/;
const LOOP_MESSAGE = 'Maximum update depth exceeded';
const MAX_LOOP_FRAMES = 6;

/** What a log needs from its surroundings. */
export interface LogDeps {
  inShell(): boolean;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  now(): Date;
  setTimer(fn: () => void, ms: number): unknown;
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** "HH:MM:SS" of a local time. */
export function clockText(d: Date): string {
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** The file and text form of one entry: "[time] LEVEL message". */
export function entryLine(entry: LogEntry): string {
  return `[${entry.time}] ${entry.level.toUpperCase()} ${entry.message}`;
}

function stripTrailingSlashes(path: string): string {
  return path.replace(/\/+$/, '');
}

function replaceEvery(text: string, what: string, by: string): string {
  if (what.length === 0) return text;
  // Repeated until none is left: a replacement may join two halves into a new occurrence.
  let out = text;
  for (let guard = 0; guard < 64 && out.includes(what); guard += 1) out = out.split(what).join(by);
  return out;
}

/** The message with the user's paths hidden. */
export function redact(message: string, level: LogLevel, home: string | null, roots: readonly string[]): string {
  let out = message;
  if (level === 'debug') for (const root of roots) out = replaceEvery(out, root, '[catalog]');
  if (home) out = replaceEvery(out, home, '~');
  return out;
}

/** The message followed by the first foreign stack frames when it reports a render loop. */
export function withLoopStack(message: string, stack?: string | null): string {
  if (!stack || !message.includes(LOOP_MESSAGE)) return message;
  const frames = stack
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => (line.startsWith('at ') || line.includes('@')) && !FOREIGN_FRAME.test(line))
    .slice(0, MAX_LOOP_FRAMES);
  return frames.length > 0 ? `${message} Raised from: ${frames.join(' < ')}` : message;
}

function isEntry(value: unknown): value is LogEntry {
  if (typeof value !== 'object' || value === null) return false;
  const e = value as Record<string, unknown>;
  return typeof e.time === 'string' && typeof e.message === 'string' && LEVELS.includes(e.level as LogLevel);
}

function consoleArgText(arg: unknown): string {
  if (arg instanceof Error) return arg.message;
  if (typeof arg === 'string') return arg;
  try {
    return String(arg);
  } catch {
    return Object.prototype.toString.call(arg);
  }
}

/** Where the console tap reads from: the page's global object. */
export interface ConsoleTapTarget {
  console: Console;
  addEventListener?: (type: string, listener: (e: Event) => void) => void;
}

/** One window's log. The module's exported functions work on the page's one instance. */
export class PageLog {
  private entries: LogEntry[] = [];
  private version = 0;
  private level: LogLevel = 'info';
  private home: string | null = null;
  private roots: string[] = [];
  private peer: LogSend | null = null;
  private fileLines: string[] = [];
  private flushArmed = false;
  private notifyQueued = false;
  private subscribers = new Set<() => void>();
  private tapped = false;

  constructor(private deps: LogDeps) {}

  logMsg(level: LogLevel, message: string): void {
    if (level === 'debug' && this.level !== 'debug') return;
    const entry: LogEntry = { time: clockText(this.deps.now()), level, message: redact(message, level, this.home, this.roots) };
    this.push([entry]);
    this.queueFileLine(entryLine(entry));
    this.peer?.({ entry });
  }

  logDebug(message: string | (() => string)): void {
    if (this.level !== 'debug') return;
    this.logMsg('debug', typeof message === 'function' ? message() : message);
  }

  getLogLevel(): LogLevel {
    return this.level;
  }

  setLogLevel(level: LogLevel, fromPeer = false): void {
    if (!LEVELS.includes(level) || level === this.level) return;
    this.level = level;
    this.changed();
    if (fromPeer) return;
    this.peer?.({ level });
    if (this.deps.inShell()) this.deps.invoke('set_log_level', { debug: level === 'debug' }).catch(() => {});
  }

  setLogHome(path: string | null): void {
    this.home = path ? stripTrailingSlashes(path) || null : null;
  }

  addLogCatalogRoot(path: string): void {
    const root = stripTrailingSlashes(path ?? '');
    if (root.length === 0 || this.roots.includes(root)) return;
    this.roots.push(root);
  }

  getEntries(): readonly LogEntry[] {
    return this.entries;
  }

  logVersion(): number {
    return this.version;
  }

  logAsText(): string {
    return this.entries.map(entryLine).join('\n');
  }

  clearLog(): void {
    this.clearLocal();
    this.peer?.({ clear: true });
  }

  subscribeLog(callback: () => void): () => void {
    this.subscribers.add(callback);
    return () => {
      this.subscribers.delete(callback);
    };
  }

  connectLogSync(send: LogSend, subscribe: LogSubscribe): void {
    this.peer = send;
    subscribe((message) => this.onPeer(message));
    send({ hello: true });
  }

  /** Feeds the page's console warnings and errors, uncaught errors and unhandled rejections
   * into the log. Runs once per window. */
  installConsoleTap(target: ConsoleTapTarget = globalThis as unknown as ConsoleTapTarget): void {
    if (this.tapped) return;
    this.tapped = true;
    const con = target.console;
    for (const level of ['warn', 'error'] as const) {
      const previous = con[level].bind(con);
      con[level] = (...args: unknown[]) => {
        previous(...args);
        this.logMsg(level, withLoopStack(args.map(consoleArgText).join(' '), new Error().stack));
      };
    }
    target.addEventListener?.('error', (e: Event) => {
      this.logMsg('error', (e as ErrorEvent).message ?? String(e));
    });
    target.addEventListener?.('unhandledrejection', (e: Event) => {
      this.logMsg('error', `Unhandled rejection: ${consoleArgText((e as PromiseRejectionEvent).reason)}`);
    });
  }

  private onPeer(raw: unknown): void {
    if (typeof raw !== 'object' || raw === null) return;
    const message = raw as Record<string, unknown>;
    if (message.hello) {
      if (this.entries.length > 0) this.peer?.({ replay: [...this.entries] });
    } else if (Array.isArray(message.replay)) {
      const replay = message.replay.filter(isEntry);
      if (this.entries.length === 0 && replay.length > 0) this.push(replay);
    } else if (typeof message.level === 'string') {
      this.setLogLevel(message.level as LogLevel, true);
    } else if (message.clear) {
      this.clearLocal();
    } else if (isEntry(message.entry)) {
      this.push([message.entry]);
    }
  }

  private push(entries: LogEntry[]): void {
    this.entries.push(...entries);
    if (this.entries.length > LOG_CAPACITY) this.entries.splice(0, this.entries.length - LOG_CAPACITY);
    this.changed();
  }

  private clearLocal(): void {
    this.entries = [];
    this.changed();
  }

  private changed(): void {
    this.version += 1;
    if (this.notifyQueued) return;
    this.notifyQueued = true;
    queueMicrotask(() => {
      this.notifyQueued = false;
      for (const callback of [...this.subscribers]) {
        try {
          callback();
        } catch {
          // a failing view must not stop the others from redrawing
        }
      }
    });
  }

  private queueFileLine(line: string): void {
    if (!this.deps.inShell()) return;
    this.fileLines.push(line);
    if (this.flushArmed) return;
    this.flushArmed = true;
    this.deps.setTimer(() => {
      this.flushArmed = false;
      const lines = this.fileLines;
      this.fileLines = [];
      if (lines.length > 0) this.deps.invoke('append_console_log', { lines }).catch(() => {});
    }, FILE_FLUSH_MS);
  }
}

const pageLog = new PageLog({
  inShell: () => shellPort().isDesktopShell(),
  invoke: (command, args) => shellPort().invoke(command, args),
  now: () => new Date(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
});

export const logMsg = (level: LogLevel, message: string): void => pageLog.logMsg(level, message);
export const logDebug = (message: string | (() => string)): void => pageLog.logDebug(message);
export const getLogLevel = (): LogLevel => pageLog.getLogLevel();
export const setLogLevel = (level: LogLevel, fromPeer = false): void => pageLog.setLogLevel(level, fromPeer);
export const setLogHome = (path: string | null): void => pageLog.setLogHome(path);
export const addLogCatalogRoot = (path: string): void => pageLog.addLogCatalogRoot(path);
export const getEntries = (): readonly LogEntry[] => pageLog.getEntries();
export const logVersion = (): number => pageLog.logVersion();
export const logAsText = (): string => pageLog.logAsText();
export const clearLog = (): void => pageLog.clearLog();
export const subscribeLog = (callback: () => void): (() => void) => pageLog.subscribeLog(callback);
export const installConsoleTap = (): void => pageLog.installConsoleTap();

/** Shares this window's log with the other windows over the given channel. */
export function connectLogSync(send: LogSend, subscribe: LogSubscribe): void {
  pageLog.connectLogSync(send, subscribe);
}
