import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getEntries, setLogLevel } from '../log/log';
import {
  SaveTracker,
  argSummary,
  callBackend,
  flushSavesForRecovery,
  installSaveFlushers,
  installUpgradeAsk,
  invokeLogged,
  invokeRender,
  parseUpgradePending,
  renderTimedOut,
  renderTimeoutMessage,
  safeUnlisten,
  saveKey,
  saveTracker,
  type UpgradePending,
} from './command';
import { FakeShellPort } from '../port/fakeShellPort';
import { setShellPort, type ShellPort } from '../port/shellPort';

let port: FakeShellPort;
let previous: ShellPort;

beforeEach(() => {
  port = new FakeShellPort();
  previous = setShellPort(port);
  setLogLevel('debug');
});

afterEach(() => {
  setShellPort(previous);
  installUpgradeAsk(null);
  installSaveFlushers(null, null);
  vi.useRealTimers();
});

function linesSince(n: number): string[] {
  return getEntries()
    .slice(n)
    .map((e) => e.message);
}

describe('saveKey', () => {
  const cases: Array<[string, Record<string, unknown> | undefined, string]> = [
    ['save_ui_graph', { imageId: 'img_1', data: '{}' }, 'save_ui_graph:img_1'],
    ['preset_import', { path: '/p/a.preset' }, 'preset_import:/p/a.preset'],
    ['preset_save', { category: 'look', name: 'Warm', json: '{}' }, 'preset_save:look/Warm'],
    ['save_ui_settings', { json: '{}' }, 'save_ui_settings:/'],
    ['set_image_link_group', { imageIds: ['a', 'b'], group: 'g' }, 'set_image_link_group:/'],
    ['set_image_rating', { imageId: 'x', path: '/ignored', stars: 3 }, 'set_image_rating:x'],
    ['preset_trash', { imageId: null, path: '/p' }, 'preset_trash:/p'],
    ['save_ui_session', undefined, 'save_ui_session:/'],
  ];
  it.each(cases)('%s %j -> %s', (command, args, key) => {
    expect(saveKey(command, args)).toBe(key);
  });
});

describe('argSummary', () => {
  const long = 'x'.repeat(65);
  const cases: Array<[Record<string, unknown> | undefined, string]> = [
    [undefined, ''],
    [{}, ''],
    [{ imageId: 'img_1', stars: 4, graph: { nodes: [] } }, ' {imageId=img_1 stars=4 graph={..}}'],
    [{ a: null, b: undefined, c: true, d: [1, 2, 3] }, ' {a b c=true d=[3]}'],
    [{ t: 'x'.repeat(64) }, ` {t=${'x'.repeat(64)}}`],
    [{ t: long }, ' {t=str(65)}'],
  ];
  it.each(cases)('%j -> %j', (args, summary) => {
    expect(argSummary(args)).toBe(summary);
  });
});

describe('parseUpgradePending', () => {
  const cases: Array<[unknown, UpgradePending | null]> = [
    ['upgrade-pending:{"path":"/c/catalog.sqlite","from":17,"to":18}', { path: '/c/catalog.sqlite', from: 17, to: 18, appVersion: '' }],
    ['upgrade-pending:{"path":"/c","from":1,"to":2,"app_version":"1.4"}', { path: '/c', from: 1, to: 2, appVersion: '1.4' }],
    [new Error('upgrade-pending:{"path":"/c","from":1,"to":2,"app_version":7}'), { path: '/c', from: 1, to: 2, appVersion: '' }],
    ['upgrade-pending:not json', null],
    ['upgrade-pending:{"path":"/c","from":"17","to":18}', null],
    ['upgrade-pending:[1,2]', null],
    ['upgrade-pending:null', null],
    ['Error: upgrade-pending:{"path":"/c","from":1,"to":2}', null],
    ['the catalog is locked', null],
  ];
  it.each(cases)('%s', (error, expected) => {
    expect(parseUpgradePending(error)).toEqual(expected);
  });
});

describe('invokeLogged', () => {
  it('logs a success with its summary and duration', async () => {
    port.on('build_info', () => 'dev build');
    const n = getEntries().length;
    await expect(invokeLogged('build_info', { a: 1 })).resolves.toBe('dev build');
    expect(linesSince(n)).toEqual([expect.stringMatching(/^build_info \{a=1\} ok in \d+ms$/)]);
  });

  it('logs no success of a quiet command but logs its failure', async () => {
    let fail = false;
    port.on('tether_poll', () => {
      if (fail) throw 'no session';
      return { images: [] };
    });
    const n = getEntries().length;
    await invokeLogged('tether_poll', {});
    expect(linesSince(n)).toEqual([]);
    fail = true;
    await expect(invokeLogged('tether_poll', {})).rejects.toBe('no session');
    expect(linesSince(n)).toEqual([expect.stringMatching(/^tether_poll FAILED in \d+ms: no session$/)]);
  });

  it('hands direct commands to the shell with no line', async () => {
    port.on('assistant_chat', () => {
      throw 'upgrade-pending:{"path":"/c","from":1,"to":2}';
    });
    const ask = vi.fn(async () => true);
    installUpgradeAsk(ask);
    const n = getEntries().length;
    await expect(invokeLogged('assistant_chat', {})).rejects.toMatch(/^upgrade-pending/);
    expect(ask).not.toHaveBeenCalled();
    expect(linesSince(n)).toEqual([]);
  });

  it('waits at the update gate and retries once', async () => {
    let calls = 0;
    port.on('open_folder', () => {
      calls += 1;
      if (calls <= 2) throw 'upgrade-pending:{"path":"/c/catalog.sqlite","from":17,"to":18}';
      return { path: '/p' };
    });
    const ask = vi.fn(async (_p: UpgradePending) => true);
    installUpgradeAsk(ask);
    const n = getEntries().length;
    await expect(invokeLogged('open_folder', { path: '/p' })).rejects.toMatch(/^upgrade-pending/);
    expect(calls).toBe(2);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask).toHaveBeenCalledWith({ path: '/c/catalog.sqlite', from: 17, to: 18, appVersion: '' });
    expect(linesSince(n)).toEqual([
      'open_folder waits at the catalog update gate',
      expect.stringMatching(/^open_folder \{path=\/p\} FAILED in \d+ms: upgrade-pending:/),
    ]);
  });

  it('answers the retry when the catalog was brought up to date', async () => {
    let calls = 0;
    port.on('catalog_images', () => {
      calls += 1;
      if (calls === 1) throw 'upgrade-pending:{"path":"/c","from":17,"to":18}';
      return [{ id: 'a' }];
    });
    installUpgradeAsk(async () => true);
    await expect(invokeLogged('catalog_images', { folderId: 1 })).resolves.toEqual([{ id: 'a' }]);
    expect(calls).toBe(2);
  });

  it('a gate answering false passes the first error on', async () => {
    port.on('open_folder', () => {
      throw 'upgrade-pending:{"path":"/c","from":17,"to":18}';
    });
    installUpgradeAsk(async () => false);
    await expect(invokeLogged('open_folder', {})).rejects.toMatch(/^upgrade-pending/);
    expect(port.calls.length).toBe(1);
  });

  it('passes a malformed upgrade error on as an ordinary error', async () => {
    port.on('open_folder', () => {
      throw 'upgrade-pending:{"path":"/c","from":"x","to":18}';
    });
    const ask = vi.fn(async () => true);
    installUpgradeAsk(ask);
    await expect(invokeLogged('open_folder', {})).rejects.toMatch(/^upgrade-pending/);
    expect(ask).not.toHaveBeenCalled();
  });
});

describe('SaveTracker', () => {
  function deferred<T>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }

  it('raises the generation per call and lets only the newest call decide the failure', async () => {
    const t = new SaveTracker();
    const first = deferred<string>();
    const second = deferred<string>();
    const a = t.start('save_ui_graph:img_1', () => first.promise);
    const b = t.start('save_ui_graph:img_1', () => second.promise);
    expect(t.generation('save_ui_graph:img_1')).toBe(2);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.runningCount()).toBe(2);
    second.resolve('ok');
    await b;
    first.reject('disk full');
    await expect(a).rejects.toBe('disk full');
    await t.settleRunning();
    expect(t.failureTexts()).toEqual([]);
    expect(t.runningCount()).toBe(0);
  });

  it('records the failure of the newest call and clears it on a later success', async () => {
    const t = new SaveTracker();
    await expect(t.start('k', () => Promise.reject('disk full'))).rejects.toBe('disk full');
    await t.settleRunning();
    expect(t.failureTexts()).toEqual(['k: disk full']);
    await t.start('other', () => Promise.resolve(1));
    await t.settleRunning();
    expect(t.failureTexts()).toEqual(['k: disk full']);
    await t.start('k', () => Promise.resolve(1));
    await t.settleRunning();
    expect(t.failureTexts()).toEqual([]);
  });

  it('starts the call in a later turn, not at once', async () => {
    const t = new SaveTracker();
    const run = vi.fn(async () => 1);
    const p = t.start('k', run);
    expect(run).not.toHaveBeenCalled();
    await p;
    expect(run).toHaveBeenCalledTimes(1);
  });
});

describe('callBackend', () => {
  it('tracks save commands under their key', async () => {
    port.on('save_ui_graph', () => {
      throw 'disk full';
    });
    await expect(callBackend('save_ui_graph', { imageId: 'img_9', data: '{}' })).rejects.toBe('disk full');
    await saveTracker.settleRunning();
    expect(saveTracker.failureTexts()).toContain('save_ui_graph:img_9: disk full');
    port.on('save_ui_graph', () => null);
    await callBackend('save_ui_graph', { imageId: 'img_9', data: '{}' });
    await saveTracker.settleRunning();
    expect(saveTracker.failureTexts()).not.toContain('save_ui_graph:img_9: disk full');
  });
});

describe('flushSavesForRecovery', () => {
  it('waits for running saves and flushes both schedulers', async () => {
    const t = new SaveTracker();
    const order: string[] = [];
    installSaveFlushers(
      { flush: async () => void order.push('graph'), hasPending: () => false },
      { flush: async () => void order.push('settings'), hasPending: () => false },
    );
    let finished = false;
    void t.start('k', async () => {
      await new Promise((r) => setTimeout(r, 5));
      finished = true;
    });
    await flushSavesForRecovery(t);
    expect(finished).toBe(true);
    expect(order.slice(0, 2)).toEqual(['graph', 'settings']);
  });

  it('refuses while a save has failed', async () => {
    const t = new SaveTracker();
    await t.start('save_ui_graph:a', () => Promise.reject('disk full')).catch(() => {});
    await t.settleRunning();
    await expect(flushSavesForRecovery(t)).rejects.toThrow(
      'Recovery cannot start while saves have failed. save_ui_graph:a: disk full',
    );
  });

  it('gives up after pass 100 when saves keep arriving', async () => {
    const t = new SaveTracker();
    let flushes = 0;
    installSaveFlushers({ flush: async () => void (flushes += 1), hasPending: () => true }, null);
    await expect(flushSavesForRecovery(t)).rejects.toThrow(
      /^Recovery cannot start\. Edits keep arriving faster than they can be saved\. Wait for the status bar to go quiet, then try again\.$/,
    );
    expect(flushes).toBe(101);
  });

  it('adds failed saves to a scheduler that reports saves keep arriving', async () => {
    const t = new SaveTracker();
    await t.start('save_ui_settings:/', () => Promise.reject('read-only')).catch(() => {});
    await t.settleRunning();
    installSaveFlushers(
      {
        flush: async () => {
          throw new Error('Edits keep arriving faster than they can be saved. Wait for the status bar to go quiet, then try again.');
        },
        hasPending: () => true,
      },
      null,
    );
    await expect(flushSavesForRecovery(t)).rejects.toThrow(
      'Error: Edits keep arriving faster than they can be saved. Wait for the status bar to go quiet, then try again. Saves have also failed: save_ui_settings:/: read-only',
    );
  });

  it('passes any other flush failure on unchanged', async () => {
    const failure = new Error('scheduler broke');
    installSaveFlushers({ flush: async () => Promise.reject(failure), hasPending: () => false }, null);
    await expect(flushSavesForRecovery(new SaveTracker())).rejects.toBe(failure);
  });
});

describe('invokeRender', () => {
  it('rejects after 30 s with its own message while the back end keeps working', async () => {
    vi.useFakeTimers();
    port.on('render_preview', () => new Promise(() => {}));
    const n = getEntries().length;
    const call = invokeRender('render_preview', { imageId: 'a' });
    const seen = call.then(() => "answered", (e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(29_999);
    await vi.advanceTimersByTimeAsync(1);
    const message = await seen;
    expect(message).toBe('render_preview did not answer within 30s');
    expect(renderTimedOut('render_preview', message)).toBe(true);
    expect(renderTimeoutMessage('render_preview')).toBe(message);
    expect(linesSince(n)).toEqual(['render_preview TIMED OUT after 30s']);
  });

  it('waits as many times longer as the test patience says, with the same message', async () => {
    vi.useFakeTimers();
    const scope = globalThis as { __tervixTestPatience?: unknown };
    scope.__tervixTestPatience = 4;
    try {
      port.on('render_preview', () => new Promise(() => {}));
      let outcome = 'pending';
      void invokeRender('render_preview', { imageId: 'a' }).then(
        () => (outcome = 'answered'),
        (e: Error) => (outcome = e.message),
      );
      await vi.advanceTimersByTimeAsync(119_999);
      expect(outcome).toBe('pending');
      await vi.advanceTimersByTimeAsync(1);
      expect(outcome).toBe('render_preview did not answer within 30s');
    } finally {
      delete scope.__tervixTestPatience;
    }
  });

  it('answers when the back end answers in time and clears its timer', async () => {
    vi.useFakeTimers();
    port.on('render_preview', () => new Uint8Array([1]));
    await expect(invokeRender('render_preview', {})).resolves.toEqual(new Uint8Array([1]));
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('safeUnlisten', () => {
  it('swallows thrown and rejected teardown failures and logs them', async () => {
    const n = getEntries().length;
    safeUnlisten(() => {
      throw new Error('gone');
    });
    safeUnlisten(() => Promise.reject('socket closed'));
    safeUnlisten(null);
    await new Promise((r) => setTimeout(r, 0));
    expect(linesSince(n)).toEqual([
      'safeUnlisten: swallowed a teardown failure: gone',
      'safeUnlisten: swallowed an async teardown failure: socket closed',
    ]);
  });
});
