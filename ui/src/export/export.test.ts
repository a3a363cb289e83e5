import { describe, expect, it } from 'vitest';
import { exportBatch, exportReport, type BatchDeps, type BatchImage } from './batch';
import { cleanFileName, duplicateNames, exportFileName, exportPath } from './naming';
import { BAKE_CANCELED, EXPORT_OP, OpTracker } from './tracker';
import { collisionNote, exportCountText, exportTargets, quickExportSummary } from './run';
import { alphaWarning, exportLayerCount, exportLayersLine } from './layersLine';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';

describe('export file names', () => {
  it.each([
    ['{name}-{n}', { name: 'IMG_1.NEF' }, 6, 12, 'IMG_1-07'],
    ['{name}-{n}', { name: 'IMG_1.NEF' }, 0, 9, 'IMG_1-1'],
    ['{name}_{n}', { name: 'x.jpg' }, 99, 100, 'x_100'],
    ['{name}', { name: 'CON' }, 0, 1, '_CON'],
    ['{name}', { name: 'lpt9.tif' }, 0, 1, '_lpt9'],
    ['{name}', { name: 'com10.tif' }, 0, 1, 'com10'],
    ['{name}', { name: '....' }, 0, 1, 'untitled'],
    ['{stars}-{flag}-{name}', { name: 'a.jpg', stars: 3, flag: 'pick' }, 0, 1, '3-pick-a'],
    ['{flag}', { name: 'a.jpg' }, 0, 1, 'none'],
    ['{name} {what}', { name: 'a.jpg' }, 0, 1, 'a {what}'],
    ['{name}', { name: 'a<b>:c"d|e?f*g\\h/i.jpg' }, 0, 1, 'a_b__c_d_e_f_g_h_i'],
    ['{name}. ', { name: 'a.jpg' }, 0, 1, 'a'],
    ['x\u0001y', { name: 'a.jpg' }, 0, 1, 'x_y'],
  ])('%s on %o (%i of %i) gives %s', (template, image, index, count, want) => {
    expect(exportFileName(template, image, index, count)).toBe(want);
  });

  it('cuts a long name to 120 characters, never ending on a dot or blank', () => {
    expect(cleanFileName('a'.repeat(300))).toHaveLength(120);
    expect(cleanFileName(`${'a'.repeat(119)}.b`)).toBe('a'.repeat(119));
  });

  it('suffixes repeats within a run case-blind and adds the extension', () => {
    const taken = new Set<string>();
    const settings = { format: 'jpeg', template: '{name}' };
    const paths = ['a.jpg', 'A.png', 'a.tif'].map((name, i) => exportPath('/out/', settings, { name }, i, 3, taken));
    expect(paths).toEqual(['/out/a.jpg', '/out/A-2.jpg', '/out/a-3.jpg']);
    expect(exportPath('C:\\out\\', { format: 'tiff32', template: '{name}' }, { name: 'b.dng' }, 0, 1)).toBe('C:\\out\\b.tif');
    expect(duplicateNames(settings, [{ name: 'a.jpg' }, { name: 'b.jpg' }, { name: 'A.png' }])).toEqual(['a']);
    expect(duplicateNames({ format: 'jpeg', template: '{name}-{n}' }, [{ name: 'a.jpg' }, { name: 'a.jpg' }])).toEqual([]);
  });
});

describe('the operation tracker', () => {
  it('ignores progress for a kind that is not open, and keeps one entry per id', () => {
    const t = new OpTracker(() => 0);
    t.heard({ op: 'relink', id: 'r1', done: 1, total: 2 });
    expect(t.current).toEqual([]);
    t.beginOp('relink', 'Relinking');
    t.heard({ op: 'relink', id: 'r1', done: 1, total: 2 });
    t.heard({ op: 'relink', id: 'r1', done: 2, total: 2 });
    expect(t.current).toEqual([{ op: 'relink', id: 'r1', done: 2, total: 2 }]);
    t.clearOp('relink');
    expect(t.current).toEqual([]);
    expect(t.titles.has('relink')).toBe(false);
  });

  it('turns a bake failing with the cancel text into null, and passes other failures on', async () => {
    const t = new OpTracker();
    await expect(t.watchBake('Baking a', () => Promise.reject(new Error(`Error: ${BAKE_CANCELED} by the user`)))).resolves.toBeNull();
    await expect(t.watchBake('Baking a', () => Promise.reject(new Error('disk full')))).rejects.toThrow('disk full');
    await expect(
      t.watchBake('Baking a', async () => {
        t.cancelOp('bake');
        return 'written';
      }),
    ).resolves.toBeNull();
    expect(t.open.size).toBe(0);
  });

  it('shows the modal progress only after 500 ms', () => {
    let now = 1000;
    const t = new OpTracker(() => now);
    t.beginOp('bake', 'Baking');
    now = 1400;
    expect(t.modalOp()).toBeNull();
    now = 1500;
    expect(t.modalOp()).toBe('bake');
    t.clearOp('bake');
    expect(t.modalOp()).toBeNull();
  });
});

describe('the batch export', () => {
  const images = (names: string[]): BatchImage[] => names.map((name, i) => ({ id: `id${i}`, name }));

  function deps(fail: (id: string) => string | null = () => null, afterEach?: (i: number, t: OpTracker) => void) {
    const tracker = new OpTracker();
    const calls: string[] = [];
    const logs: string[] = [];
    const d: BatchDeps<string> = {
      tracker,
      graphFor: async (img) => ({ graph: `g-${img.id}`, source: 'saved' }),
      exportTo: async (graph, id, path) => {
        calls.push(path);
        afterEach?.(calls.length, tracker);
        const why = fail(id);
        if (why) throw new Error(`Error: ${why}`);
        return { path };
      },
      log: (_l, text) => logs.push(text),
      now: () => 0,
    };
    return { d, tracker, calls, logs };
  }

  it('writes repeats as -2 and -3 and goes on past a failure', async () => {
    const { d, calls } = deps((id) => (id === 'id1' ? 'cannot write' : null));
    const seen: number[] = [];
    const r = await exportBatch(d, images(['a.jpg', 'a.jpg', 'a.jpg']), '/out', { format: 'jpeg', template: '{name}' }, (p) => seen.push(p.done));
    expect(calls).toEqual(['/out/a.jpg', '/out/a-2.jpg', '/out/a-3.jpg']);
    expect(r.written).toEqual(['/out/a.jpg', '/out/a-3.jpg']);
    expect(r.failed).toEqual([{ name: 'a.jpg', error: 'cannot write' }]);
    expect(seen).toEqual([0, 1, 2, 3]);
    expect(exportReport(r, 3, '/out')).toBe('Exported 2, 1 failed: a.jpg');
  });

  it('stops before the next photograph once stopped, and reports the cancel', async () => {
    let stop = false;
    const { d, calls } = deps(() => null, () => (stop = true));
    const names = Array.from({ length: 20 }, (_, i) => `p${i}.jpg`);
    d.tracker.beginOp(EXPORT_OP);
    const r = await exportBatch(d, images(names), '/out', { format: 'jpeg', template: '{name}' }, () => {}, () => stop);
    expect(calls).toHaveLength(1);
    expect(exportReport(r, 20, '/out')).toBe('Export canceled: exported 1 image of 20 to /out');
  });

  it('ends quietly when the back end reports the export cancelled', async () => {
    const { d, calls } = deps((id) => (id === 'id1' ? 'Export canceled' : null));
    const r = await exportBatch(d, images(['a.jpg', 'b.jpg', 'c.jpg']), '/out', { format: 'png', template: '{name}' }, () => {});
    expect(calls).toEqual(['/out/a.png', '/out/b.png']);
    expect(r.failed).toEqual([]);
    expect(exportReport(r, 3, '/out')).toBe('Export canceled: exported 1 image of 3 to /out');
    expect(exportReport({ written: ['x'], failed: [], handled: 1, stopped: false }, 1, '/o')).toBe('Exported 1 image to /o');
  });
});

describe('what the Export panel runs', () => {
  const base = () => {
    const s = initialState();
    const images = ['a.jpg', 'b.jpg', 'A.png'].map((name, i) => ({ ...s.images[0], id: `i${i}`, name, stars: i, flag: '' }));
    return { ...s, images, activeImage: 'i0', imageSelection: ['i0'] };
  };
  it('takes the queue, else the selection, else the open photograph, and says which', () => {
    let s = base();
    expect(exportCountText(s)).toBe('1 image · from the selection');
    s = { ...s, imageSelection: ['i0', 'i2'] };
    expect(exportTargets(s).images.map((i) => i.name)).toEqual(['a.jpg', 'A.png']);
    expect(exportCountText(s)).toBe('2 images · from the selection');
    expect(collisionNote(s.exportQueue.groups[0].settings, exportTargets(s).images)).toBe(
      '1 name repeats under this pattern. The run suffixes the extras -2, -3 rather than overwrite anything; add {n} to name them yourself.',
    );
    s = reduce(s, { type: 'export_queue_add', ids: ['i1', 'i1'] });
    expect(exportCountText(s)).toBe('1 image · queued in Batch 1');
    s = { ...s, exportQueue: { groups: [{ ...s.exportQueue.groups[0], queued: [] }], active: 0 }, activeImage: '', imageSelection: [] };
    expect(exportCountText(s)).toBe('Nothing selected');
  });
});

describe('the export layers line', () => {
  const nodes = [
    { id: 'a', type: 'tervix.export_layer' },
    { id: 'b', type: 'tervix.export_layer' },
    { id: 'c', type: 'tervix.export_layer', enabled: false },
    { id: 'd', type: 'tervix.export_layer' },
  ];
  const wires = [{ from: 'x', to: 'a' }, { from: 'x', to: 'b' }, { from: 'x', to: 'c' }, { from: 'm', to: 'output', toPort: 'alpha' }];
  it('counts enabled, wired layers and says what each format does with them', () => {
    const n = exportLayerCount(nodes, wires);
    expect(n).toBe(2);
    expect(exportLayersLine(n, 'exr', true)).toBe('2 export layers, one EXR');
    expect(exportLayersLine(1, 'tiff', true)).toBe('1 export layer, 1 sibling TIFF');
    expect(exportLayersLine(n, 'tiff32', false)).toBe('2 export layers left out; the picture alone');
    expect(exportLayersLine(1, 'jpeg', true)).toBe('1 export layer needs TIFF or EXR; JPEG drops them');
    expect(exportLayersLine(0, 'exr', true)).toBeNull();
    expect(alphaWarning(wires, 'jpeg')).toBe('The wired alpha needs PNG, TIFF or EXR; JPEG drops it');
    expect(alphaWarning(wires, 'png')).toBeNull();
  });
});

describe('the Quick Export summary', () => {
  it.each([
    [['/o/a.jpg'], [], 'info', 'Exported 1 image to /o'],
    [['/o/a.jpg', '/o/b.jpg'], [], 'info', 'Exported 2 images to /o'],
    [['/o/a.jpg'], [{ name: 'b.NEF', error: 'disk full' }], 'warn', 'Exported 1, 1 failed: b.NEF'],
  ])('%j written, %j failed: %s %j', (written, failed, level, text) => {
    expect(quickExportSummary({ written, failed, handled: written.length + failed.length, stopped: false }, '/o')).toEqual({ level, text });
  });
});
