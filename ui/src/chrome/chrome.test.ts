import { describe, expect, it } from 'vitest';
import { loupeLabel } from '../viewer/Loupe';
import { visibleTreeRows } from '../library/LibraryPanel';
import { tipPlace } from './CursorTip';
import { FIND_LIMIT, findEntries, findHits, NOTHING_FOUND } from '../sectionface/find';
import { previewSourceText } from './StatusBar';

describe('status bar', () => {
  const source = { compare: false, engine: true, error: null, ms: 42.4, backend: 'cpu', renderSeq: 3 };
  it.each([
    [{}, 'ENGINE · 42ms'],
    [{ backend: 'gpu-vulkan' }, 'ENGINE·GPU · 42ms'],
    [{ error: 'boom' }, 'ENGINE · STALE'],
    [{ engine: false }, 'APPROX'],
    [{ compare: true }, 'ORIGINAL'],
    [{ ms: null }, 'ENGINE'],
  ])('with %j the preview source reads "%s"', (over, want) => {
    expect(previewSourceText({ ...source, ...over })).toBe(want);
  });

  it('an engine frame after an error clears "ENGINE · STALE"', () => {
    expect(previewSourceText({ ...source, error: 'x' })).toBe('ENGINE · STALE');
    expect(previewSourceText({ ...source, error: null, renderSeq: 4 })).toBe('ENGINE · 42ms');
  });
});

describe('cursor tip', () => {
  it('sits right of and below the pointer, kept 6 pixels inside the window', () => {
    expect(tipPlace(100, 100, 120, 30, 1000, 800, false)).toEqual({ left: 108, top: 113 });
    expect(tipPlace(990, 100, 120, 30, 1000, 800, false)).toEqual({ left: 874, top: 113 });
  });

  it('opens above the pointer near the bottom edge, unless it prefers below', () => {
    expect(tipPlace(100, 790, 120, 30, 1000, 800, false)).toEqual({ left: 108, top: 750 });
    expect(tipPlace(100, 790, 120, 30, 1000, 800, true)).toEqual({ left: 108, top: 764 });
  });
});

describe('find control', () => {
  it('lists matching sections in table order, at most twelve', () => {
    const entries = findEntries();
    expect(findHits(entries, 'sky').map((e) => e.name)).toEqual(['Sky Rescue']);
    expect(findHits(entries, 'e').length).toBe(FIND_LIMIT);
    expect(findHits(entries, 'DEPTH').map((e) => `${e.name} @ ${e.place}`)).toEqual([
      'Depth Map @ Adjustments',
      'Depth Lighting @ Adjustments',
      'Depth of Field @ Adjustments',
      'Veil by depth @ Adjustments · Lens Flare',
      'By depth @ Adjustments · Halation',
      'View depth @ Fog',
      'Invert depth @ Depth Lighting',
    ]);
    expect(findHits(entries, '   ')).toEqual([]);
  });

  it("lists each section's rows after it, placed under the section, and a row hit flashes its parameter", () => {
    const rows = findHits(findEntries(), 'feather').filter((e) => e.place === 'Adjustments · Sky Rescue');
    expect(rows).toEqual([{ kind: 'section', name: 'Feather', tip: '', place: 'Adjustments · Sky Rescue', section: 'Sky Rescue', param: 'softness' }]);
    expect(findHits(findEntries(['Sky Rescue']), 'feather').some((e) => e.place === 'Adjustments · Sky Rescue')).toBe(false);
  });

  it('leaves out sections hidden for the photograph, and says what to try when nothing matches', () => {
    expect(findHits(findEntries(['Fog']), 'view depth')).toEqual([]);
    expect(findHits(findEntries(), 'xyzzy')).toEqual([]);
    expect(NOTHING_FOUND).toBe('Nothing by that name. Try what the control does: "blur", "warm", "sky".');
  });
});

describe('viewer labels and the folder tree', () => {
  it('writes the loupe magnification with one decimal below 10', () => {
    expect([loupeLabel(3, null), loupeLabel(12, null), loupeLabel(1.5, 50)]).toEqual(['3.0×', '12×', '1.5× · 75%']);
  });

  it('lists the open branches of the tree, hidden folders left out', () => {
    const tree = {
      name: 'p',
      path: '/p',
      expanded: true,
      children: [
        { name: 'a', path: '/p/a', expanded: true, children: [{ name: 'x', path: '/p/a/x', expanded: false, children: null }] },
        { name: 'h', path: '/p/h', expanded: false, children: null },
        { name: 'b', path: '/p/b', expanded: false, children: [{ name: 'y', path: '/p/b/y', expanded: false, children: null }] },
      ],
    };
    expect(visibleTreeRows(tree, ['/p/h']).map((r) => [r.node.path, r.depth])).toEqual([
      ['/p', 0],
      ['/p/a', 1],
      ['/p/a/x', 2],
      ['/p/b', 1],
    ]);
  });
});
