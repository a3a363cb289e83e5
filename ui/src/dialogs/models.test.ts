import { describe, expect, it } from 'vitest';
import { readAddressCheck, readAssistantRecords, TESTED_ASSISTANT_MODELS } from './assistantSetup';
import { ModelShelf, megabytes, readModelStatus, readModelUpdates, readModelsLocation, type ModelShelfDeps } from './modelShelf';

const STATUS = {
  sam: { id: 'sam2_1_hiera_tiny', installed: true, label: 'SAM 2.1 Tiny', bytes: 157286400, license: 'Apache-2.0', url: '', version: '2.1' },
  depth: { id: 'depth_anything_v2_small', installed: false, label: 'Depth Anything V2 Small', bytes: 0, license: '', url: '', version: '' },
};

/** A model store on stubs: what each call answers, and the calls made. */
function stubStore(over: Partial<ModelShelfDeps> = {}) {
  const calls: string[] = [];
  const logs: string[] = [];
  let status: Record<string, unknown> = structuredClone(STATUS);
  const deps: ModelShelfDeps = {
    status: async () => status,
    download: async (id) => {
      calls.push(`download ${id}`);
      status = { ...status, depth: { ...(status.depth as object), installed: true, bytes: 104857600 } };
    },
    remove: async (id) => void calls.push(`remove ${id}`),
    updates: async () => ({ updates: [{ id: 'sam2_1_hiera_tiny', version: '2.2' }] }),
    apply: async (id) => void calls.push(`apply ${id}`),
    location: async () => ({ current: '/data/vision/models', currentBase: '/data/vision', custom: false, default: '/data/vision/models', defaultBase: '/data/vision' }),
    move: async (target) => void calls.push(`move ${target}`),
    setFolder: async (base) => void calls.push(`folder ${base}`),
    log: (level, text) => logs.push(`${level}: ${text}`),
    ...over,
  };
  return { shelf: new ModelShelf(deps), calls, logs };
}

describe('model inventory', () => {
  it('reads the store, the folder and the listed updates', async () => {
    const { shelf } = stubStore();
    await shelf.load();
    const v = shelf.view();
    expect(v.rows.map((r) => [r.role, r.id, r.installed, megabytes(r.bytes)])).toEqual([
      ['sam', 'sam2_1_hiera_tiny', true, '150.0 MB'],
      ['depth', 'depth_anything_v2_small', false, '0.0 MB'],
    ]);
    expect(v.updates).toEqual(['sam2_1_hiera_tiny']);
    expect(v.location).toEqual({ current: '/data/vision/models', defaultBase: '/data/vision', custom: false });
    expect(v.readError).toBeNull();
  });

  it('installs with its download percentage shown for that model only, then reads the store again', async () => {
    const { shelf, calls, logs } = stubStore();
    await shelf.load();
    let release!: () => void;
    const { shelf: slow } = stubStore({ download: () => new Promise<void>((r) => (release = r)) });
    await slow.load();
    const running = slow.install('depth_anything_v2_small');
    expect(slow.view().busy).toEqual({ id: 'depth_anything_v2_small', step: 'install' });
    slow.progress({ model: 'sam2_1_hiera_tiny', done: 5, total: 10 });
    expect(slow.view().percent).toBeNull();
    slow.progress({ model: 'depth_anything_v2_small', done: 0, total: 0 });
    expect(slow.view().percent).toBeNull();
    slow.progress({ model: 'depth_anything_v2_small', done: 2, total: 3 });
    expect(slow.view().percent).toBe(66);
    // One step at a time: a second ask while the first runs is refused.
    expect(await slow.remove('sam2_1_hiera_tiny')).toBe(false);
    release();
    expect(await running).toBe(true);
    expect(slow.view().busy).toBeNull();

    expect(await shelf.install('depth_anything_v2_small')).toBe(true);
    expect(calls).toEqual(['download depth_anything_v2_small']);
    expect(logs).toEqual(['info: Installed Depth Anything V2 Small']);
    expect(shelf.view().rows.find((r) => r.role === 'depth')?.installed).toBe(true);
  });

  it('a failing step logs the back end\'s text and leaves the list as the store reports it', async () => {
    const { shelf, logs } = stubStore({ remove: () => Promise.reject(new Error('Error: the model is in use by a running selection')) });
    await shelf.load();
    expect(await shelf.remove('sam2_1_hiera_tiny')).toBe(false);
    expect(logs).toEqual(['error: Could not remove SAM 2.1 Tiny: the model is in use by a running selection']);
    expect(shelf.view().rows.find((r) => r.role === 'sam')?.installed).toBe(true);
    expect(shelf.view().busy).toBeNull();
  });

  it('an unreadable list or update check says why; the folder moves and an empty target is not sent', async () => {
    const { shelf, calls, logs } = stubStore({ status: () => Promise.reject(new Error('the model store is locked')), updates: () => Promise.reject(new Error('could not reach the model list: no network')) });
    await shelf.load();
    expect(shelf.view().readError).toBe('the model store is locked');
    expect(shelf.view().updateError).toBe('could not reach the model list: no network');
    expect(await shelf.move('   ')).toBe(false);
    expect(await shelf.move(' /mnt/big ')).toBe(true);
    expect(calls).toEqual(['move /mnt/big', 'folder /mnt/big']);
    expect(logs).toEqual(['info: Moved the models to /mnt/big']);
  });

  it.each([
    ['MOVE MODELS to another folder moves, then stores it', 'move', '/mnt/big', {}, ['move /mnt/big', 'folder /mnt/big'], 'info: Moved the models to /mnt/big'],
    ['USE DEFAULT moves back and stores the empty folder', 'move', '/data/vision/', {}, ['move /data/vision/', 'folder '], 'info: Moved the models to /data/vision/'],
    ['SWITCH ONLY stores the folder and moves nothing', 'switchTo', ' /mnt/models ', {}, ['folder /mnt/models'], 'info: The models are now read from /mnt/models'],
    ['SWITCH ONLY to the program folder stores the empty folder', 'switchTo', '/data/vision', {}, ['folder '], 'info: The models are now read from /data/vision'],
    [
      'a failed move keeps the store where it was',
      'move',
      '/mnt/full',
      { move: () => Promise.reject(new Error('Error: the copy stopped partway; the old copies are intact')) },
      [],
      'error: Could not move the models to /mnt/full: the copy stopped partway; the old copies are intact',
    ],
    ['a setting that cannot be saved says so', 'switchTo', '/mnt/models', { setFolder: () => Promise.reject(new Error('the catalog is read-only')) }, [], 'error: Could not switch the model folder to /mnt/models: the catalog is read-only'],
  ] as const)('%s', async (_what, step, target, over, wantCalls, wantLog) => {
    const { shelf, calls, logs } = stubStore(over as Partial<ModelShelfDeps>);
    await shelf.load();
    expect(await shelf[step](target)).toBe(wantLog.startsWith('info'));
    expect(calls).toEqual(wantCalls);
    expect(logs).toEqual([wantLog]);
    expect(shelf.view().busy).toBeNull();
  });

  it('an older reading that ends after a newer one is dropped', async () => {
    const answers: Array<(v: unknown) => void> = [];
    const { shelf } = stubStore({ status: () => new Promise((r) => answers.push(r)) });
    const first = shelf.load();
    const second = shelf.load();
    answers[1]({ sam: STATUS.sam });
    await second;
    answers[0]({ sam: STATUS.sam, depth: STATUS.depth });
    await first;
    expect(shelf.view().rows.map((r) => r.role)).toEqual(['sam']);
  });

  it.each([
    [null, []],
    [[STATUS.sam], []],
    [{ sam: 'x', depth: { id: 7, installed: 'yes', bytes: -4 } }, [{ role: 'depth', id: 'depth', label: 'depth', installed: false, bytes: 0, version: '' }]],
  ])('status answer %j reads as %j', (answer, rows) => {
    expect(readModelStatus(answer)).toEqual(rows);
  });

  it.each([
    [{ updates: [{ id: 'a' }, { id: 3 }, null, 'b'] }, ['a']],
    [{ updates: 'a' }, []],
    [null, []],
  ])('update answer %j lists %j', (answer, ids) => {
    expect(readModelUpdates(answer)).toEqual(ids);
  });

  it.each([
    ['/m', { current: '/m', defaultBase: null, custom: false }],
    ['', null],
    [{ current: 3 }, null],
    [{ current: '/x/models', defaultBase: '/d', custom: true }, { current: '/x/models', defaultBase: '/d', custom: true }],
  ])('location answer %j reads as %j', (answer, want) => {
    expect(readModelsLocation(answer)).toEqual(want);
  });
});

describe('assistant server check', () => {
  it.each([
    [{ kind: 'connected', address: '127.0.0.1:1234', models: [{ id: TESTED_ASSISTANT_MODELS[0].model, tested: true }, { id: 'other' }, { id: 5 }] }, true, 'Connected to 127.0.0.1:1234: 2 models', 2],
    [{ kind: 'connected', address: '127.0.0.1:1234', models: [{ id: 'one' }] }, true, 'Connected to 127.0.0.1:1234: 1 model', 1],
    [{ kind: 'badAddress', reason: 'The address has no host.' }, false, 'The address has no host.', 0],
    [{ kind: 'notFound', host: 'studio.lan', reason: 'no such host' }, false, 'studio.lan could not be found. Check the name, or use http://127.0.0.1:1234 when the server runs on this computer. A server on another computer at home is reached by its name, such as http://studio.local:1234 or its address.', 0],
    [{ kind: 'notLocal', host: 'example.org', address: '93.184.216.34' }, false, 'example.org is at 93.184.216.34, which is neither this computer nor the home network, so the assistant will not talk to it.', 0],
    [{ kind: 'nothingAnswering', address: '127.0.0.1:1234' }, false, 'Nothing answers at 127.0.0.1:1234. Is LM Studio running with its server started?', 0],
    [{ kind: 'notAModelServer', address: '127.0.0.1:80', status: 404 }, false, 'Something answers at 127.0.0.1:80, but not as a model server (HTTP 404 for its model list). Check the port.', 0],
    [{ kind: 'noModels', address: '127.0.0.1:1234' }, false, 'The server at 127.0.0.1:1234 answers, but has no model loaded. Load one, then Validate again.', 0],
    ['junk', false, 'The server at http://a:1 gave an answer Tervix cannot read.', 0],
  ])('%j', (answer, connected, text, count) => {
    const c = readAddressCheck(answer, 'http://a:1');
    expect([c.connected, c.text, c.models.length]).toEqual([connected, text, count]);
  });
});

describe('answers of any shape', () => {
  it('read to well-typed rows, ids, folders and statuses, never a throw', () => {
    let seed = 0x2545f491;
    const rand = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const leaves = [null, true, 0, -1, 1e308, Number.NaN, '', 'x', '__proto__', [], {}];
    const keys = ['id', 'installed', 'label', 'bytes', 'version', 'updates', 'current', 'defaultBase', 'custom', 'kind', 'models', 'tested', 'address', '__proto__', 'constructor', 'sam'];
    const value = (depth: number): unknown => {
      const r = rand();
      if (depth > 3 || r < 0.4) return leaves[Math.floor(rand() * leaves.length)];
      if (r < 0.6) return Array.from({ length: Math.floor(rand() * 4) }, () => value(depth + 1));
      return Object.fromEntries(Array.from({ length: Math.floor(rand() * 5) }, () => [keys[Math.floor(rand() * keys.length)], value(depth + 1)]));
    };
    for (let i = 0; i < 500; i += 1) {
      const answer = value(0);
      for (const row of readModelStatus(answer)) {
        expect([typeof row.id, typeof row.label, typeof row.installed, typeof row.version]).toEqual(['string', 'string', 'boolean', 'string']);
        expect(Number.isFinite(row.bytes) && row.bytes >= 0).toBe(true);
      }
      for (const id of readModelUpdates(answer)) expect(typeof id).toBe('string');
      const where = readModelsLocation(answer);
      if (where !== null) expect(typeof where.current).toBe('string');
      const check = readAddressCheck(answer, 'http://a:1');
      expect(typeof check.text).toBe('string');
      for (const m of check.models) expect([typeof m.id, typeof m.tested]).toEqual(['string', 'boolean']);
    }
    // A list longer than any store holds is cut.
    const many = Object.fromEntries(Array.from({ length: 1000 }, (_, i) => [`m${i}`, { id: `m${i}` }]));
    expect(readModelStatus(many).length).toBe(64);
  });
});

describe('assistant records', () => {
  const accepted = { document: 'Tervix assistant notice', version: '1', unixTime: 5, fingerprint: 'f' };
  it.each([
    ['accepted at the current version', { disclaimer: accepted, acknowledged: [], disclaimerVersion: '1' }, true],
    ['accepted at an older version', { disclaimer: accepted, acknowledged: [], disclaimerVersion: '2' }, false],
    ['never accepted', { disclaimer: null, acknowledged: [], disclaimerVersion: '1' }, false],
    ['no version to compare', { disclaimer: accepted, acknowledged: [] }, false],
    ['not a record', 'accepted', false],
  ])('the notice counts as accepted only when %s', (_name, answer, expected) => {
    expect(readAssistantRecords(answer).noticeAccepted).toBe(expected);
  });

  it('lists acknowledged models and skips entries without a model name', () => {
    const answer = { disclaimer: null, acknowledged: [{ model: 'mystery-7b', unixTime: 1 }, { unixTime: 2 }, 'x', null, { model: 3 }], disclaimerVersion: '1' };
    expect(readAssistantRecords(answer).acknowledged).toEqual(['mystery-7b']);
  });
});
