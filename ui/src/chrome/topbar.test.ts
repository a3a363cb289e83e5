import { describe, expect, it } from 'vitest';
import { aboutLines, NO_PHOTO_TO_EXPORT, quickExport } from '../app/menuWiring';
import { initialState } from '../store/initial';
import type { RecentCatalog } from '../backend/wrappers/catalogFiles';
import { hintLine } from './menus/model';
import { LIST_CHANGE_RUNNING, NO_RECENT, READING_RECENT, RecentCatalogs, recentLabel, type RecentDeps } from '../app/menus/recent';
import { exportedPath, quickExportOptions } from './quickExport';
import { barZoom, neededWidth, titleHidden } from './topFit';

describe('top bar fitting', () => {
  it.each([
    [1000, 800, 1.15, null],
    [800, 1000, 1, 0.8],
    [700, 1000, 1.15, 0.805],
    [999, 1000, 1.3, 1.298],
    [0, 1000, 1, null],
    [500, 0, 1, null],
  ])('room %d for %d needed at app zoom %d gives the bar zoom %s', (room, needed, app, want) => {
    expect(barZoom(room, needed, app)).toBe(want);
  });

  it('the needed width adds the gaps between the children and both paddings', () => {
    expect(neededWidth([100, 200, 50], 10, 8)).toBe(100 + 200 + 50 + 20 + 16);
    expect(neededWidth([], 10, 8)).toBe(16);
  });

  it.each([
    [1000, 200, 300, 700, false],
    [1000, 200, 396, 700, true],
    [1000, 200, 300, 604, true],
    [1000, 200, 394, 606, false],
  ])('bar %d, title %d, menus end %d, right from %d: hidden %s', (bar, title, menusEnd, right, want) => {
    expect(titleHidden(bar, title, menusEnd, right, 10)).toBe(want);
  });
});

describe('Quick Export', () => {
  const prefs = initialState().prefs;
  it.each([
    [{ quickResize: 'full' }, { maxEdge: null, scalePercent: null }],
    [{ quickResize: 'edge', quickEdge: 1600.4 }, { maxEdge: 1600, scalePercent: null }],
    [{ quickResize: 'percent', quickPercent: 150 }, { maxEdge: null, scalePercent: 99 }],
    [{ quickDpi: Number.NaN }, { dpi: 300 }],
    [{ quickDpi: 0 }, { dpi: 1 }],
    [{ quickQuality: 250 }, { quality: 100 }],
    [{ exportKeepMetadata: false }, { keepMetadata: false }],
  ])('settings %j export with %j', (over, want) => {
    expect(quickExportOptions({ ...prefs, ...over }, 'jpeg')).toMatchObject({ format: 'jpeg', ...want });
  });

  it('logs where the file went, the failure, or that nothing is open', async () => {
    const logged: string[] = [];
    const log = (level: string, text: string) => void logged.push(`${level}: ${text}`);
    const s = initialState();
    await quickExport(s, 'png', log, async (_s, o) => (o.format === 'png' ? '/out/a.png' : null));
    await quickExport(s, 'jpeg', log, async () => {
      throw new Error('Error: the disk is full');
    });
    await quickExport({ ...s, activeImage: '' }, 'jpeg', log, async () => '/never');
    expect(logged).toEqual(['info: Exported /out/a.png', 'error: Quick Export failed: the disk is full', `warn: ${NO_PHOTO_TO_EXPORT}`]);
    // The export runs under the export watch titled with the photograph's name; a cancelled
    // watch logs nothing.
    const titles: string[] = [];
    logged.length = 0;
    const name = s.images.find((i) => i.id === s.activeImage)!.name;
    await quickExport(s, 'jpeg', log, async () => '/out/b.jpg', async (title, work) => (titles.push(title), work()));
    await quickExport(s, 'jpeg', log, async () => '/out/c.jpg', async (title) => (titles.push(title), null));
    expect(titles).toEqual([`Exporting ${name}`, `Exporting ${name}`]);
    expect(logged).toEqual(['info: Exported /out/b.jpg']);
    expect(exportedPath({ path: '/x.jpg' })).toBe('/x.jpg');
    expect(exportedPath(null)).toBeNull();
  });

  it('the About lines name the product, the build and where the notices are', () => {
    const [first, second] = aboutLines('4242');
    expect(first).toContain('Tervix');
    expect(first).toContain('4242');
    expect(first).toContain('node-based RAW developer');
    expect(second).toBe('Open source notices and warranty terms: Help > Legal Documents > Open source notices');
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('recent catalogs', () => {
  const row = (path: string, extra: Partial<RecentCatalog> = {}): RecentCatalog => ({ path, name: path.split('/').pop()!, ...extra });

  function deps(over: Partial<RecentDeps> = {}) {
    const flashed: string[] = [];
    const d: RecentDeps = {
      list: async () => [],
      forget: async () => [],
      clear: async () => [],
      switchTo: async () => null,
      flash: (t) => void flashed.push(t),
      changed: () => {},
      ...over,
    };
    return { d, flashed };
  }

  it('an older answer that arrives after a newer opening is dropped', async () => {
    const answers: Array<ReturnType<typeof deferred<RecentCatalog[]>>> = [];
    const { d } = deps({ list: () => (answers.push(deferred()), answers[answers.length - 1].promise) });
    const r = new RecentCatalogs(d);
    const first = r.load();
    expect(r.rows()[0].label).toBe(READING_RECENT);
    const second = r.load();
    answers[1].resolve([row('/cats/new.tervix')]);
    await Promise.resolve();
    await Promise.resolve();
    answers[0].resolve([row('/cats/old.tervix')]);
    await first;
    answers[2].resolve([row('/cats/new.tervix', { exists: true })]);
    await second;
    expect(r.entries.map((e) => e.path)).toEqual(['/cats/new.tervix']);
    expect(r.entries[0].exists).toBe(true);
  });

  it('rows mark the catalog in use, name the folder and give the reason of a missing file', async () => {
    const { d } = deps({ list: async () => [row('/a/b/Main.tervix', { active: true, exists: true }), row('/mnt/usb/Trip.tervix', { exists: false }), ...Array.from({ length: 12 }, (_, i) => row(`/x/c${i}.tervix`))] });
    const r = new RecentCatalogs(d);
    await r.load();
    expect(r.entries.length).toBe(10);
    const rows = r.rows();
    expect(rows[0].label).toBe('✓ Main.tervix  (b)');
    expect(rows[0].disabled).toBe(true);
    expect(hintLine(rows[1])).toContain('/mnt/usb/Trip.tervix is not there right now; plug the drive in or put the file back.');
    expect(rows[1].context?.title).toBe('TRIP.TERVIX');
    expect(recentLabel({ path: 'solo.tervix', name: 'solo', exists: true, active: false })).toBe('solo');
  });

  it('"Clear list" is disabled while a change runs, keeps known availability and reloads after', async () => {
    const gate = deferred<RecentCatalog[]>();
    let lists = 0;
    const { d } = deps({
      list: async () => (lists++, [row('/a/x.tervix', { exists: false })]),
      forget: () => gate.promise,
    });
    const r = new RecentCatalogs(d);
    await r.load();
    const forgetting = r.forget('/a/y.tervix');
    const clear = r.rows().find((i) => i.testid === 'menu-recent-clear')!;
    expect(clear.why).toBe(LIST_CHANGE_RUNNING);
    gate.resolve([row('/a/x.tervix')]);
    await forgetting;
    expect(lists).toBe(4);
    expect(r.entries[0].exists).toBe(false);
  });

  it('a failing change flashes its error for 8 s; an empty list reads "No recent catalogs"', async () => {
    const { d, flashed } = deps({
      clear: async () => {
        throw new Error('Error: the list is locked');
      },
    });
    const r = new RecentCatalogs(d);
    await r.clear();
    expect(flashed).toEqual(['the list is locked']);
    expect(r.rows().map((i) => i.label)).toEqual([NO_RECENT]);
  });
});
