import { describe, expect, it } from 'vitest';
import { availabilityText, humanBytes, mergeKnown, recoveryCopyLine, recoveryNote, switchCatalog, type CatalogSwitchDeps } from './catalogParts';
import { readPresets, BUILTIN_PRESETS } from '../export/ExportPanel';
import { exportRunSettings } from '../app/apiLibrary';

describe('the remembered catalogs', () => {
  it('a new list, as Remove or a re-read answers it, keeps the existence answers already known', () => {
    const old = [
      { path: '/a.sqlite', exists: true },
      { path: '/b.sqlite', exists: false },
      { path: '/c.sqlite', exists: true },
    ];
    const after = mergeKnown(old, [{ path: '/a.sqlite' }, { path: '/b.sqlite', exists: null }, { path: '/c.sqlite', exists: false }, { path: '/d.sqlite' }]);
    expect(after.map((c) => c.exists)).toEqual([true, false, false, undefined]);
    expect(mergeKnown(null, [{ path: '/a.sqlite' }])).toEqual([{ path: '/a.sqlite', exists: undefined }]);
  });

  it.each([
    [true, false, ''],
    [false, true, ' (not there right now)'],
    [undefined, true, ' (still checking)'],
    [null, false, ' (availability unknown)'],
  ])('exists %s while checking %s reads %j', (exists, checking, want) => {
    expect(availabilityText(exists, checking)).toBe(want);
  });
});

describe('the catalog dialog', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536 * 1024, '1.5 MB'],
    [3.25 * 1024 ** 3, '3.25 GB'],
  ])('writes %d bytes as %s', (n, want) => expect(humanBytes(n)).toBe(want));

  it('notes a recovery bundle with its problems and missing originals', () => {
    const base = { path: '/b', complete: true, images: 3, graphs: 2, takes: 4, presets: 1, assets: 0, required_inputs: 0, app_version: '26.7.0', problems: [], notes: [], missing_originals: [] };
    expect(recoveryNote(base)).toBe('Complete: 3 photographs, 2 graphs, 4 takes, 1 presets, 0 referenced assets, 0 baked inputs. Tervix 26.7.0. /b. Original files match their checksums.');
    const bad = recoveryNote({ ...base, complete: false, problems: ['a', 'b'], notes: ['kept the old copy'], missing_originals: ['/p/x.jpg'] });
    expect(bad).toContain('Incomplete: ');
    expect(bad).toContain('\n2 problems:\n- a\n- b\nkept the old copy.\nMissing originals (1):\n/p/x.jpg');
  });

  it('says of each copy found what it is, when it was written and where it lies', () => {
    const at = Date.UTC(2027, 0, 1, 9, 30) / 1000;
    const when = new Date(at * 1000).toLocaleString('en-GB', { dateStyle: 'medium', timeStyle: 'short' });
    expect(recoveryCopyLine({ kind: 'backup', folder: '/home/a/Backups', modified: at }, 'en-GB')).toBe(`Backup · ${when} · /home/a/Backups`);
    expect(recoveryCopyLine({ kind: 'bundle', folder: '/home/a', modified: at }, 'en-GB')).toBe(`Recovery bundle · ${when} · /home/a`);
    expect(when).toContain('2027');
  });

  it('restores the session after a switch whatever failed, and says what did', async () => {
    const steps: string[] = [];
    const d: CatalogSwitchDeps = {
      openCatalog: async () => {
        steps.push('open');
        throw new Error('Error: not a catalog');
      },
      askUpgrade: async () => true,
      flushSaves: async () => void steps.push('flush'),
      beginSessionLoad: () => steps.push('begin'),
      restoreSession: async () => {
        steps.push('restore');
        throw new Error('no session');
      },
      refreshLibrary: async () => void steps.push('refresh'),
    };
    const text = await switchCatalog(d, '/c.sqlite');
    expect(steps).toEqual(['flush', 'begin', 'open', 'restore', 'refresh']);
    expect(text).toBe('not a catalog Could not restore the catalog session: no session');
  });

  it('reads stored export presets, falling back to the built-in list on anything unreadable', () => {
    for (const text of [null, '', '{', '[]', '{"a":1}', '[1,2]', 'null', '"x"'.repeat(1000)]) expect(readPresets(text)).toEqual([...BUILTIN_PRESETS]);
    expect(readPresets('[{"id":"p1","name":"Mine","format":"png","quality":100,"maxEdge":null,"template":"{name}","keepMetadata":true}]')[0].name).toBe('Mine');
    // Random bytes never throw.
    let seed = 7;
    for (let i = 0; i < 500; i += 1) {
      const chars = Array.from({ length: 40 }, () => String.fromCharCode((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % 128));
      expect(() => readPresets(`[${chars.join('')}]`)).not.toThrow();
    }
  });
});

describe('the export automation method', () => {
  it.each([
    [{}, { error: 'export.run needs { dir }' }],
    [{ dir: '/o', format: 'gif' }, { error: 'export.run: format must be one of jpeg, webp, png, png16, tiff, tiff32, dng, exr' }],
    [{ dir: '/o', dpi: 1e9, matte: true }, { dir: '/o', settings: { format: 'jpeg', quality: 92, maxEdge: null, template: '{name}', keepMetadata: true, dpi: 65535, matte: true } }],
    [{ dir: '/o', format: 'png', quality: 70, maxEdge: 1024, keepMetadata: false, dpi: 0.2 }, { dir: '/o', settings: { format: 'png', quality: 70, maxEdge: 1024, template: '{name}', keepMetadata: false, dpi: 1 } }],
  ])('reads %o', (params, want) => expect(exportRunSettings(params)).toEqual(want));
});
