import { describe, expect, it, vi } from 'vitest';
import { LOG_CAPACITY, PageLog, clockText, entryLine, redact, withLoopStack, type LogSyncMessage } from './log';

function makeLog(inShell = true) {
  const invokes: Array<{ command: string; args: Record<string, unknown> }> = [];
  const timers: Array<() => void> = [];
  const log = new PageLog({
    inShell: () => inShell,
    invoke: async (command, args) => {
      invokes.push({ command, args });
    },
    now: () => new Date(2026, 11, 17, 9, 5, 7),
    setTimer: (fn) => {
      timers.push(fn);
    },
  });
  return { log, invokes, timers };
}

/** Two windows wired to each other, as the transport would. */
function pair() {
  const a = makeLog();
  const b = makeLog();
  const toA: Array<(m: unknown) => void> = [];
  const toB: Array<(m: unknown) => void> = [];
  a.log.connectLogSync(
    (m: LogSyncMessage) => toB.forEach((h) => h(m)),
    (h) => {
      toA.push(h);
      return () => {};
    },
  );
  b.log.connectLogSync(
    (m: LogSyncMessage) => toA.forEach((h) => h(m)),
    (h) => {
      toB.push(h);
      return () => {};
    },
  );
  return { a, b };
}

describe('line format', () => {
  it('stamps local time and writes "[time] LEVEL message"', () => {
    expect(clockText(new Date(2026, 0, 1, 7, 3, 9))).toBe('07:03:09');
    expect(entryLine({ time: '07:03:09', level: 'warn', message: 'disk low' })).toBe('[07:03:09] WARN disk low');
    const { log } = makeLog();
    log.logMsg('info', 'one');
    log.logMsg('error', 'two');
    expect(log.logAsText()).toBe('[09:05:07] INFO one\n[09:05:07] ERROR two');
  });
});

describe('levels', () => {
  it('a debug message at level info changes nothing and its text is never built', async () => {
    const { log, timers } = makeLog();
    const version = log.logVersion();
    const build = vi.fn(() => 'costly');
    log.logMsg('debug', 'quiet');
    log.logDebug(build);
    expect(build).not.toHaveBeenCalled();
    expect(log.getEntries()).toEqual([]);
    expect(log.logVersion()).toBe(version);
    expect(timers).toEqual([]);
    log.setLogLevel('debug');
    log.logDebug(build);
    expect(build).toHaveBeenCalledTimes(1);
    expect(log.getEntries().map((e) => e.message)).toEqual(['costly']);
  });

  it('tells the back end of a level change once, and not again for the same level', () => {
    const { log, invokes } = makeLog();
    log.setLogLevel('debug');
    log.setLogLevel('debug');
    log.setLogLevel('info');
    expect(invokes).toEqual([
      { command: 'set_log_level', args: { debug: true } },
      { command: 'set_log_level', args: { debug: false } },
    ]);
  });
});

describe('buffer', () => {
  it('keeps exactly the newest 3000 entries', () => {
    const { log } = makeLog(false);
    for (let i = 1; i <= LOG_CAPACITY + 1; i += 1) log.logMsg('info', `m${i}`);
    const entries = log.getEntries();
    expect(entries.length).toBe(LOG_CAPACITY);
    expect(entries[0].message).toBe('m2');
    expect(entries[entries.length - 1].message).toBe(`m${LOG_CAPACITY + 1}`);
  });

  it('notifies each subscriber once per turn', async () => {
    const { log } = makeLog(false);
    const seen = vi.fn();
    const stop = log.subscribeLog(seen);
    log.logMsg('info', 'a');
    log.logMsg('info', 'b');
    log.clearLog();
    expect(seen).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(1);
    stop();
    log.logMsg('info', 'c');
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe('redaction', () => {
  const cases: Array<[string, 'debug' | 'info', string]> = [
    ['open D:/Photos/a.jpg', 'info', 'open D:/Photos/a.jpg'],
    ['open C:/Users/me/x', 'info', 'open ~/x'],
    ['open D:/Photos/a.jpg', 'debug', 'open [catalog]/a.jpg'],
    ['open C:/Users/me/x', 'debug', 'open ~/x'],
    ['D:/Photos and D:/Photos/b', 'debug', '[catalog] and [catalog]/b'],
  ];
  it.each(cases)('%s at %s -> %s', (message, level, expected) => {
    const { log } = makeLog(false);
    log.setLogHome('C:/Users/me/');
    log.addLogCatalogRoot('D:/Photos//');
    log.setLogLevel('debug');
    log.logMsg(level, message);
    expect(log.getEntries()[0].message).toBe(expected);
  });

  it('keeps a trailing backslash of a root', () => {
    expect(redact('D:\\Photos\\a', 'debug', null, ['D:\\Photos\\'])).toBe('[catalog]a');
  });
});

describe('file feed', () => {
  it('sends every waiting line at once a second after the first', () => {
    const { log, invokes, timers } = makeLog(true);
    log.logMsg('info', 'one');
    log.logMsg('warn', 'two');
    expect(timers.length).toBe(1);
    timers[0]();
    expect(invokes).toEqual([{ command: 'append_console_log', args: { lines: ['[09:05:07] INFO one', '[09:05:07] WARN two'] } }]);
    log.logMsg('info', 'three');
    expect(timers.length).toBe(2);
  });

  it('collects nothing outside the shell', () => {
    const { log, timers } = makeLog(false);
    log.logMsg('info', 'one');
    expect(timers).toEqual([]);
  });
});

describe('sync between windows', () => {
  it('a window that opens late receives the replay; one with entries ignores it', () => {
    const a = makeLog();
    a.log.logMsg('info', 'from main');
    const b = makeLog();
    const toA: Array<(m: unknown) => void> = [];
    const toB: Array<(m: unknown) => void> = [];
    a.log.connectLogSync((m) => toB.forEach((h) => h(m)), (h) => (toA.push(h), () => {}));
    b.log.connectLogSync((m) => toA.forEach((h) => h(m)), (h) => (toB.push(h), () => {}));
    expect(b.log.getEntries().map((e) => e.message)).toEqual(['from main']);
    toA.forEach((h) => h({ replay: [{ time: '00:00:00', level: 'info', message: 'other' }] }));
    expect(a.log.getEntries().map((e) => e.message)).toEqual(['from main']);
  });

  it('entries, clears and level changes travel without echo or a second back-end call', () => {
    const { a, b } = pair();
    a.log.logMsg('info', 'hello');
    expect(b.log.getEntries().map((e) => e.message)).toEqual(['hello']);
    expect(b.timers).toEqual([]);
    a.log.setLogLevel('debug');
    expect(b.log.getLogLevel()).toBe('debug');
    expect(a.invokes.filter((c) => c.command === 'set_log_level').length).toBe(1);
    expect(b.invokes).toEqual([]);
    b.log.clearLog();
    expect(a.log.getEntries()).toEqual([]);
  });

  it('ignores malformed sync messages', () => {
    const { log } = makeLog();
    let deliver: (m: unknown) => void = () => {};
    log.connectLogSync(() => {}, (h) => ((deliver = h), () => {}));
    for (const m of [null, 5, { entry: { message: 1 } }, { replay: 'x' }, { level: 'loud' }]) deliver(m);
    expect(log.getEntries()).toEqual([]);
    expect(log.getLogLevel()).toBe('info');
  });
});

describe('console tap', () => {
  it('passes console warnings, errors, uncaught errors and rejections to the log once', () => {
    const { log } = makeLog(false);
    const listeners = new Map<string, (e: Event) => void>();
    const printed: unknown[][] = [];
    const fakeConsole = { warn: (...a: unknown[]) => printed.push(a), error: (...a: unknown[]) => printed.push(a) } as unknown as Console;
    const target = { console: fakeConsole, addEventListener: (type: string, l: (e: Event) => void) => listeners.set(type, l) };
    log.installConsoleTap(target);
    log.installConsoleTap(target);
    fakeConsole.warn('low', 3);
    fakeConsole.error(new Error('broke'), 'here');
    listeners.get('error')!({ message: 'Uncaught x' } as ErrorEvent);
    listeners.get('unhandledrejection')!({ reason: 'nope' } as unknown as PromiseRejectionEvent);
    expect(printed).toEqual([['low', 3], [expect.any(Error), 'here']]);
    expect(log.getEntries().map((e) => [e.level, e.message])).toEqual([
      ['warn', 'low 3'],
      ['error', 'broke here'],
      ['error', 'Uncaught x'],
      ['error', 'Unhandled rejection: nope'],
    ]);
  });
});

describe('withLoopStack', () => {
  const stack = [
    'Error',
    '    at warn (http://x/assets/log.ts:10:1)',
    '    at renderWithHooks (http://x/node_modules/react-dom/cjs/react-dom.development.js:1:1)',
    ...[1, 2, 3, 4, 5, 6, 7].map((i) => `    at View${i} (http://x/src/app/View${i}.tsx:${i}:1)`),
    'not a frame',
  ].join('\n');

  it('adds at most six foreign frames to a render-loop warning', () => {
    const out = withLoopStack('Warning: Maximum update depth exceeded.', stack);
    expect(out).toBe(
      'Warning: Maximum update depth exceeded. Raised from: ' +
        [1, 2, 3, 4, 5, 6].map((i) => `at View${i} (http://x/src/app/View${i}.tsx:${i}:1)`).join(' < '),
    );
  });

  it('leaves other messages and messages without a stack unchanged', () => {
    expect(withLoopStack('other', stack)).toBe('other');
    expect(withLoopStack('Maximum update depth exceeded', undefined)).toBe('Maximum update depth exceeded');
    expect(withLoopStack('Maximum update depth exceeded', 'Error\n at react-dom.js')).toBe('Maximum update depth exceeded');
  });
});
