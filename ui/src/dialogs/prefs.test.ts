import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { HOTKEY_TABLE } from '../index/hotkeys';
import { defaultPrefs } from '../store/prefs';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { HOTKEY_FILE_LIMIT, captureChord, conflictWarning, filterHotkeys, nothingMatches, readHotkeyImport, withBinding, withoutOverride } from './hotkeyEdit';
import { NO_PREFS_MATCH, PREFS_CATEGORIES, PREFS_ROWS, STORAGE_CACHES, numberHint, numberShown, numberWrite, prefsRow, searchPrefs, storageSizeText, type NumberSpec } from './prefsRows';

const none = { experimental: false, tether: false };

describe('preference rows', () => {
  it('fifty rows with unique ids, each in a known category, every number field a key of the preferences', () => {
    expect(PREFS_ROWS.length).toBe(50);
    expect(new Set(PREFS_ROWS.map((r) => r.id)).size).toBe(50);
    const cats = new Set(PREFS_CATEGORIES.map(([c]) => c));
    const keys = new Set(Object.keys(defaultPrefs()));
    for (const row of PREFS_ROWS) {
      expect(cats, row.id).toContain(row.category);
      if (row.control.kind === 'numbers' || row.control.kind === 'panel') for (const f of row.control.fields ?? []) expect(keys, `${row.id}.${f.key}`).toContain(f.key);
    }
  });

  const spec = (over: Partial<NumberSpec>): NumberSpec => ({ key: 'k', label: 'K', lo: 100, hi: 3000, ...over });
  it.each([
    [spec({}), 2999.6, 3000],
    [spec({}), 5000, 3000],
    [spec({}), 12, 100],
    [spec({ step: 50 }), 1234, 1250],
    [spec({}), Number.NaN, null],
    [spec({ lo: 33, hi: 267, scale: 100 / 0.0015 }), 200, 0.003],
  ])('a number field %j typed %d writes %s', (s, typed, want) => {
    const v = numberWrite(s, typed);
    if (want === null) expect(v).toBeNull();
    else expect(v).toBeCloseTo(want, 9);
  });

  it.each(PREFS_ROWS.flatMap((row) => (row.control.kind === 'numbers' || row.control.kind === 'panel' ? (row.control.fields ?? []).map((f) => [row.id, f] as const) : [])))(
    'the %s field keeps a typed whole value inside its range as typed',
    (_id, field) => {
      const typed = field.lo + 1;
      expect(numberWrite(field, typed)).toBeCloseTo(field.scale ? typed / field.scale : typed, 9);
    },
  );

  it('the zoom speed shows the stored rate as percent, and the hint gives the current value', () => {
    const row = prefsRow('viewer-zoom-speed')!;
    const field = row.control.kind === 'numbers' ? row.control.fields[0] : null;
    expect(numberShown(field!, 0.0015)).toBe(100);
    expect(numberHint(prefsRow('autosave-delay')!, { autosaveDelayMs: 400 })).toBe('How long the edits rest before they are saved. Current value 400 ms');
  });

  it('setting the live edge above the settled edge writes the settled edge', () => {
    const row = prefsRow('preview-quality')!;
    const [settled, live] = row.control.kind === 'numbers' ? row.control.fields : [];
    let s = reduce(initialState(), { type: 'set_prefs', prefs: { [settled.key]: numberWrite(settled, 1500) } });
    s = reduce(s, { type: 'set_prefs', prefs: { [live.key]: numberWrite(live, 2048) } });
    expect(s.prefs.previewEdge).toBe(1500);
    expect(s.prefs.gesturePreviewEdge).toBe(1500);
  });

  it.each([
    ['autosave', ['autosave-delay']],
    ['BACKUP', ['catalog-backup', 'baked-backups', 'catalog-upgrade-backup']],
    ['experimental', []],
    ['   ', []],
  ])('a search for "%s" finds %j', (q, ids) => {
    expect(searchPrefs(q, none).map((r) => r.id)).toEqual(ids);
  });

  it('the experimental row is found only while the features are there', () => {
    expect(searchPrefs('experimental', { experimental: true, tether: false }).map((r) => r.id)).toEqual(['experimental-features']);
    expect(NO_PREFS_MATCH).toMatch(/^No preferences match/);
  });
});

describe('hotkey editor', () => {
  it.each([
    [{ key: 'Shift', shiftKey: true }, { kind: 'wait' }],
    [{ key: 'Control', ctrlKey: true }, { kind: 'wait' }],
    [{ key: 'Escape' }, { kind: 'cancel' }],
    [{ key: 'K', shiftKey: true }, { kind: 'bind', chord: 'Shift+K' }],
    [{ key: 'Escape', shiftKey: true }, { kind: 'bind', chord: 'Shift+Escape' }],
    [{ key: ',', ctrlKey: true }, { kind: 'bind', chord: 'Ctrl+,' }],
  ])('capturing %j gives %j', (press, want) => {
    expect(captureChord(press)).toEqual(want);
  });

  it('the filter finds a command by its description as well as by name, group or current shortcut', () => {
    expect(filterHotkeys('hidden sections stay', {}).map((h) => h.id)).toEqual(['view.sections.expand', 'view.sections.collapse']);
    expect(filterHotkeys('ctrl+shift+o', {}).map((h) => h.id)).toEqual(['file.open']);
    expect(filterHotkeys('  ', {})).toHaveLength(HOTKEY_TABLE.length);
  });

  it('a chord used by another command of the same scope shows the conflict warning; another scope does not', () => {
    expect(conflictWarning({})).toBeNull();
    expect(conflictWarning(withBinding({}, 'tool.crop', 'Shift+S'))).toBe('1 key(s) bound to more than one command that can fire at the same time: Shift+S');
    // F is the graph's frame key and the viewer's fit key: different workspaces, no conflict.
    expect(conflictWarning({ 'graph.frame': 'F' })).toBeNull();
    expect(withoutOverride(withBinding({}, 'tool.crop', 'Shift+K'), 'tool.crop')).toEqual({});
  });

  it('an imported map with an unknown id imports the rest and names the id in its log line', () => {
    const text = JSON.stringify({ version: 1, hotkeys: { 'tool.crop': 'Shift+K', 'no.such': 'Q', 'view.loupe': 7 } });
    const read = readHotkeyImport(text);
    expect(read.hotkeys).toEqual({ 'tool.crop': 'Shift+K' });
    expect(read.message).toBe('Imported hotkeys; ignored 1 unknown command(s): no.such');
    expect(readHotkeyImport(JSON.stringify({ hotkeys: { 'tool.crop': 'C' } })).message).toBe('Imported hotkeys');
  });

  it.each([
    ['{not json', /^That is not a hotkey map: the text is not a hotkey map/],
    [`{"hotkeys":{"a":"${'x'.repeat(HOTKEY_FILE_LIMIT)}"}}`, /larger than 64 KiB/],
  ])('"%s" is refused', (text, why) => {
    expect(() => readHotkeyImport(text)).toThrow(why);
  });

  it('random and hostile texts give a known map or a clear refusal, never anything else', () => {
    let seed = 0x9e3779b9;
    const rand = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const pieces = ['{', '}', '[', ']', '"hotkeys"', ':', ',', '"tool.crop"', '"Shift+K"', 'null', '1e999', '"__proto__"', '"constructor"', ' ', '"\\u0000"', 'true'];
    const seeds = ['{"hotkeys":{"__proto__":"X"}}', '{"hotkeys":[]}', '[[[[[[[[[[]]]]]]]]]]', '"text"', '{"hotkeys":{"constructor":"C","tool.crop":null}}', '['.repeat(5000) + ']'.repeat(5000)];
    const texts = [...seeds];
    for (let i = 0; i < 400; i += 1) texts.push(Array.from({ length: 1 + Math.floor(rand() * 30) }, () => pieces[Math.floor(rand() * pieces.length)]).join(''));
    const known = new Set(HOTKEY_TABLE.map((h) => h.id));
    for (const text of texts) {
      try {
        const read = readHotkeyImport(text);
        for (const [id, binding] of Object.entries(read.hotkeys)) {
          expect(known.has(id), id).toBe(true);
          expect(typeof binding).toBe('string');
        }
        expect(Object.getPrototypeOf(read.hotkeys)).toBe(Object.prototype);
      } catch (e) {
        expect(String((e as Error).message)).toMatch(/^That is not a hotkey map: /);
      }
    }
    expect(nothingMatches('zz')).toBe('Nothing matches "zz". Try a command, group, or key.');
  });
});

describe('the storage panel', () => {
  // The back end's storage_info record as its writer lays it out (kept current by the records test).
  const golden = JSON.parse(readFileSync(fileURLToPath(new URL('../../../tests/data/records/storage-info.golden', import.meta.url)), 'utf8')) as Record<string, unknown>;

  it('reads each cache size from a member the back end writes', () => {
    for (const cache of STORAGE_CACHES) expect(Object.keys(golden), cache.id).toContain(cache.bytes);
  });

  it('shows megabytes with one decimal and a dash for what is not a number', () => {
    const info = { thumbnail_bytes: 3 * 1024 * 1024 + 104858, proxy_bytes: 0, raster_bytes: 'x' };
    expect(storageSizeText(info, 'thumbnail_bytes')).toBe('3.1 MB');
    expect(storageSizeText(info, 'proxy_bytes')).toBe('0.0 MB');
    expect(storageSizeText(info, 'raster_bytes')).toBe('—');
    expect(storageSizeText(null, 'proxy_bytes')).toBe('—');
  });
});
