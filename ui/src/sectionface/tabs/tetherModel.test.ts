import { describe, expect, it, vi } from 'vitest';
import type { LibraryEntry, LibraryRow } from '../../backend/call';
import {
  captureRefusal,
  countArrivals,
  exposureChoices,
  exposureLabel,
  folderStatus,
  fpsText,
  importArrivals,
  inFolderView,
  openSession,
  pollInterval,
  readArrivals,
  readCameraStatus,
  readExposure,
  readScan,
} from './tetherModel';

describe('poll interval', () => {
  it.each([
    [100, 500],
    [60000, 10000],
    [2000, 2000],
    [1234.6, 1235],
    [Number.NaN, 2000],
    ['3000', 2000],
  ])('%s ms polls every %s ms', (pref, ms) => {
    expect(pollInterval(pref)).toBe(ms);
  });
});

describe('exposure values', () => {
  it.each([
    ['shutter', 0x80000000 + 2500, '2.5 s'],
    ['shutter', 0x80000000 + 30000, '30 s'],
    ['shutter', 8000, '1/8'],
    ['shutter', 250000, '1/250'],
    ['shutter', 2500, '1/2.5'],
    ['shutter', 4294967295, 'Bulb'],
    ['iso', 4294967295, 'Auto'],
    ['iso', 800, '800'],
    ['aperture', 28, 'f/2.8'],
    ['aperture', 80, 'f/8.0'],
    ['white_balance', 2, 'Auto'],
    ['white_balance', 32776, 'Cloudy'],
    ['white_balance', 32781, 'Preset 3'],
    ['white_balance', 32779, 'Preset 1'],
    ['white_balance', 32789, 'Preset 11'],
    ['white_balance', 32790, '0x8016'],
    ['drive_mode', 255, '0xff'],
  ])('%s %s shows %s', (key, value, label) => {
    expect(exposureLabel(key, value)).toBe(label);
  });

  it('marks the current value and offers one the body does not list', () => {
    const control = { key: 'iso', label: 'ISO', code: 1, current: 640, allowed: [200, 400] };
    expect(exposureChoices(control).map((c) => c.label)).toEqual(['640 (current)', '200', '400']);
    expect(exposureChoices({ ...control, current: 400 }).map((c) => c.label)).toEqual(['200', '400 (current)']);
  });

  it('reads the controls, the unreadable properties and the battery; drops malformed controls', () => {
    const view = readExposure({
      controls: [{ key: 'iso', label: 'ISO', code: 33554464, current: 200, allowed: [100, 200, -1, 'x'] }, { key: 'bad', code: 'x' }],
      failed: ['Aperture'],
      battery: 80,
    });
    expect(view).toEqual({ controls: [{ key: 'iso', label: 'ISO', code: 33554464, current: 200, allowed: [100, 200] }], failed: ['Aperture'], battery: 80 });
    expect(readExposure(null)).toEqual({ controls: [], failed: [], battery: null });
  });
});

describe('USB devices and the camera', () => {
  it('shows ids as four lower-case hex digits and the verdict labels', () => {
    const { devices, report } = readScan({
      devices: [
        { key: 'a', vendor_id: 0x4da, product_id: 0x2382, name: 'Body', verdict: 'PtpCapable' },
        { key: 'b', vendor_id: 0x5ac, product_id: 0x12, name: 'Reader', verdict: 'MassStorageOnly' },
        { key: 'c', vendor_id: 1, product_id: 2, name: 'Phone', verdict: 'KnownCameraNoImaging' },
        'junk',
      ],
      report: 'scan lines',
    });
    expect(devices.map((d) => [d.ids, d.label, d.ptp])).toEqual([
      ['04da:2382', 'PTP', true],
      ['05ac:0012', 'card reader', false],
      ['0001:0002', 'check USB mode', false],
    ]);
    expect(report).toBe('scan lines');
    expect(readScan('nonsense').devices).toEqual([]);
  });

  it('a status that is not connected is no camera', () => {
    expect(readCameraStatus(null)).toBeNull();
    expect(readCameraStatus({ connected: false })).toBeNull();
    expect(readCameraStatus({ connected: true, name: 'Sim Body', can_capture: true, report_lines: ['a', 3] })).toEqual({ connected: true, name: 'Sim Body', canCapture: true, report: ['a'] });
  });

  it.each([
    [false, true, 'Choose a Destination or a Watch folder first: the frame needs somewhere to land'],
    [true, false, 'This body offers no remote capture in its current USB mode; on Lumix, pick PC tether / PC Remote on the camera'],
    [true, true, null],
  ])('capture with a target %s and remote capture %s', (target, capture, reason) => {
    expect(captureRefusal(target, capture)).toBe(reason);
  });
});

describe('arrivals', () => {
  const row = (id: string, name: string, folder = '/shoot') => ({ id, name, stars: 0, folder });

  it('reads rows and the count; rows without an id or name are dropped', () => {
    const a = readArrivals({ images: [row('1', 'a.jpg'), { id: '', name: 'x' }, { id: '2' }, row('3', 'b.jpg')], session_count: 4 });
    expect(a.rows.map((r) => r.id)).toEqual(['1', '3']);
    expect(a.sessionCount).toBe(4);
    expect(readArrivals(undefined)).toEqual({ rows: [], sessionCount: 0 });
  });

  it('the session count never goes down and the last name follows the newest arrival', () => {
    let c = { count: 0, last: null as string | null };
    c = countArrivals(c, { rows: [row('1', 'a.jpg'), row('2', 'b.jpg')], sessionCount: 2 });
    expect(c).toEqual({ count: 2, last: 'b.jpg' });
    c = countArrivals(c, { rows: [], sessionCount: 0 });
    expect(c).toEqual({ count: 2, last: 'b.jpg' });
    expect(folderStatus(true, '/w', c)).toBe('Watching · 2 in · last b.jpg');
    expect(folderStatus(true, '/w', { count: 0, last: null })).toBe('Watching · 0 in');
    expect(folderStatus(false, '/w', c)).toBe('Ready');
    expect(folderStatus(false, '', c)).toBe('');
  });

  it.each([
    ['/shoot', '/shoot', true],
    ['/shoot/', '/shoot', true],
    ['/other', '/shoot', false],
    ['/shoot/sub', '/shoot', false],
    ['/anything', null, true],
  ])('an arrival in %s with the folder view %s is appended: %s', (folder, view, shown) => {
    expect(inFolderView(row('1', 'a', folder), view)).toBe(shown);
  });

  it('the live-view rate is measured over whole seconds', () => {
    expect(fpsText(3, 500)).toBe('measuring…');
    expect(fpsText(25, 1000)).toBe('25.0 fps measured');
    expect(fpsText(7, 2000)).toBe('3.5 fps measured');
  });
});

describe('bringing arrivals in', () => {
  const row = (id: string, folder: string) => ({ id, name: `${id}.raf`, folder, stars: 0 });
  function deps(over: { collections?: () => Promise<unknown[]>; thumb?: (id: string) => Promise<string | null>; folder?: string | null } = {}) {
    const actions: Array<{ type: string; [k: string]: unknown }> = [];
    const logs: string[] = [];
    return {
      actions,
      logs,
      deps: {
        listCollections: over.collections ?? (async () => [{ id: 4, name: 'Shoot' }]),
        loadThumbnail: (id: string) => (over.thumb ?? (async (i: string) => `data:image/jpeg;base64,${i}`))(id),
        entryFromRow: (r: LibraryRow) => ({ id: r.id, name: r.name }) as unknown as LibraryEntry,
        dispatch: (a: { type: string; [k: string]: unknown }) => actions.push(a),
        state: () => ({ activeFolderPath: over.folder === undefined ? '/shots' : over.folder, thumbnailEdge: 480 }),
        log: (level: string, line: string) => logs.push(`${level} ${line}`),
      },
    };
  }
  const answer = { images: [row('a', '/shots'), row('b', '/elsewhere'), row('c', '/shots/')], session_count: 7 };

  it('appends the rows in the folder view, fetches their thumbnails and makes the last one active', async () => {
    const d = deps();
    const next = await importArrivals(answer, { count: 9, last: null }, 4, true, d.deps);
    expect(next).toEqual({ count: 9, last: 'c.raf' });
    await vi.waitFor(() => expect(d.actions.filter((a) => a.type === 'set_thumb')).toHaveLength(2));
    expect(d.actions.map((a) => a.type)).toEqual(['set_collections', 'append_images', 'select_image', 'set_thumb', 'set_thumb']);
    expect(d.actions[1].images).toEqual([
      { id: 'a', name: 'a.raf' },
      { id: 'c', name: 'c.raf' },
    ]);
    expect(d.actions[2]).toEqual({ type: 'select_image', id: 'c' });
    expect(d.logs).toEqual([]);
  });

  it('logs a failed collections refresh and a failed thumbnail, and still brings the rows in', async () => {
    const d = deps({ collections: async () => Promise.reject(new Error('catalog busy')), thumb: async (id) => (id === 'a' ? Promise.reject(new Error('decode failed')) : 'data:image/jpeg;base64,c') });
    await importArrivals(answer, { count: 0, last: null }, 4, false, d.deps);
    await vi.waitFor(() => expect(d.logs).toContain('error Thumbnail of a.raf: decode failed'));
    expect(d.logs).toContain('error Collections: catalog busy');
    expect(d.actions.map((a) => a.type)).toEqual(['append_images', 'set_thumb']);
  });

  it('asks for no collections without a chosen collection, and appends nothing outside the view', async () => {
    const d = deps({ folder: '/other', collections: async () => Promise.reject(new Error('not asked')) });
    const next = await importArrivals(answer, { count: 0, last: 'x.raf' }, null, true, d.deps);
    expect(next).toEqual({ count: 7, last: 'c.raf' });
    expect(d.actions).toEqual([]);
    expect(d.logs).toEqual([]);
  });

  it('logs a failed question for the open camera session and shows none', async () => {
    const logs: string[] = [];
    const log = (level: string, line: string) => logs.push(`${level} ${line}`);
    expect(await openSession(async () => Promise.reject(new Error('USB bus unavailable')), log)).toBeNull();
    expect(logs).toEqual(['error Camera status: USB bus unavailable']);
    expect(await openSession(async () => ({ connected: true, name: 'Body', can_capture: true }), log)).toMatchObject({ connected: true, name: 'Body' });
    expect(logs).toHaveLength(1);
  });
});
