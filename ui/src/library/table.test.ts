import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { parseDateField } from '../store/library';
import type { StoreImage } from '../store/state';
import { keywordSuggestions, menuPlace, menuTargets, selectsAloneOnMenu, stacksToJoin, starClick, tagSuggestions, tagUnion, withTag } from './menu';
import { PersistQueue } from './persistQueue';
import { OpTracker } from '../export/tracker';
import { dateCommit, dateNote, flagLabel } from './filterText';
import type { MenuItem } from '../chrome/menus/model';
import { thumbMenuItems, type ThumbMenuHandlers } from './thumbMenuItems';
import { forgetUnbuilt, noteUnbuilt } from './unbuilt';
import { cellText, fileSizeText, nextMetaChunk, shotText, tableOrder, type TableMeta } from './table';

const img = (name: string, over: Partial<StoreImage> = {}): StoreImage => ({ ...initialState().images[0], id: name, name, stars: 0, flag: '', edited: false, missing: false, src: '', ...over });

function order(column: string, desc: boolean, rows: Array<[string, TableMeta]>): string[] {
  const metas = new Map(rows.map(([n, m]) => [n, m]));
  return tableOrder(rows.map(([n]) => img(n)), metas, {}, { column, desc }).map((i) => i.name);
}

describe('the catalog table', () => {
  it('sorts shutter times as fractions, rows without one last both ways', () => {
    const rows: Array<[string, TableMeta]> = [
      ['a', { shutter: '1/60' }],
      ['b', {}],
      ['c', { shutter: '1/250' }],
      ['d', { shutter: '2' }],
      ['e', { shutter: '' }],
    ];
    expect(order('shutter', false, rows)).toEqual(['c', 'a', 'd', 'b', 'e']);
    expect(order('shutter', true, rows)).toEqual(['d', 'a', 'c', 'b', 'e']);
  });

  it.each([
    ['aperture', [['a', { aperture: 'f/8' }], ['b', { aperture: 'f/2.8' }], ['c', {}]], ['b', 'a', 'c']],
    ['pixels', [['a', { width: 800, height: 600 }], ['b', { width: 100, height: 100 }], ['c', { width: 4000 }]], ['b', 'a', 'c']],
    ['iso', [['a', { iso: 800 }], ['b', { iso: -1 }], ['c', { iso: 100 }]], ['c', 'a', 'b']],
    ['exposure_bias', [['a', { exposure_bias: '+0.7 EV' }], ['b', { exposure_bias: '-999' }], ['c', { exposure_bias: '-1.3 EV' }]], ['c', 'a', 'b']],
    ['camera', [['x', { camera: 'Zeta' }], ['y', { camera: 'alpha' }], ['z', { camera: 'alpha' }]], ['y', 'z', 'x']],
    ['size', [['a', { size: 0 }], ['b', { size: 2048 }], ['c', { size: 10 }]], ['c', 'b', 'a']],
  ] as Array<[string, Array<[string, TableMeta]>, string[]]>)('sorts %s by value, missing last and ties by name', (column, rows, want) => {
    expect(order(column, false, rows)).toEqual(want);
  });

  it('writes its cells', () => {
    const i = img('IMG_1.JPG', { stars: 3, flag: 'reject', edited: true });
    expect(cellText('stars', i, undefined, 1)).toBe('★★★');
    expect(cellText('flag', i, undefined, 1)).toBe('Reject');
    expect(cellText('edited', i, undefined, 1)).toBe('Yes');
    expect(cellText('takes', i, undefined, 3)).toBe('3');
    expect(cellText('pixels', i, { width: 800, height: 600 }, 1)).toBe('800 × 600');
    expect(cellText('iso', i, { iso: null }, 1)).toBe('');
    expect(shotText('2024:05:06 13:14:15')).toBe('2024-05-06 13:14');
    expect(shotText(' yesterday ')).toBe('yesterday');
    expect([0, 512, 2048, 5 * 1024 ** 2, 3 * 1024 ** 3].map(fileSizeText)).toEqual(['', '512 B', '2 KB', '5.0 MB', '3.0 GB']);
  });

  it('reads metadata in chunks of 256, the rows in view first', () => {
    const ids = Array.from({ length: 1000 }, (_, i) => `p${i}`);
    const first = nextMetaChunk(ids, 500, 540, new Set());
    expect(first).toHaveLength(256);
    expect(first.slice(0, 3)).toEqual(['p500', 'p501', 'p502']);
    const known = new Set(ids.slice(300, 1000));
    expect(nextMetaChunk(ids, 500, 540, known)[0]).toBe('p0');
    expect(nextMetaChunk(ids, 0, 10, new Set(ids))).toEqual([]);
  });
});

describe('the photograph menu and the rows', () => {
  it('acts on the selection only when it holds the clicked photograph', () => {
    expect(menuTargets('b', ['a', 'b', 'c'])).toEqual(['a', 'b', 'c']);
    expect(menuTargets('d', ['a', 'b'])).toEqual(['d']);
    expect(selectsAloneOnMenu('d', ['a', 'b'])).toBe(true);
    expect(selectsAloneOnMenu('a', ['a', 'b'])).toBe(false);
  });

  it('clears a rating with its own star', () => {
    expect(starClick(3, 3)).toBe(0);
    expect(starClick(3, 4)).toBe(4);
    expect(starClick(0, 1)).toBe(1);
  });

  it('joins tags case-blind and suggests only those no target carries', () => {
    expect(tagUnion([['Bride', 'cake'], ['bride', 'Party']])).toEqual(['Bride', 'cake', 'Party']);
    const known = ['bride', 'bridge', 'cake', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7'];
    expect(tagSuggestions(known, ['Bride'], 'BRI')).toEqual(['bridge']);
    expect(tagSuggestions(known, [], 'b')).toHaveLength(7);
    expect(keywordSuggestions(['bride', 'brides', 'cake'], 'BRIDE')).toEqual(['brides']);
    expect(withTag(['Bride'], 'bride', true)).toEqual(['Bride']);
    expect(withTag(['Bride', 'x'], 'BRIDE', false)).toEqual(['x']);
  });

  it('keeps the menu 6 pixels inside the window', () => {
    expect(menuPlace(990, 700, 300, 1000, 800)).toEqual({ left: 824, top: 494, maxHeight: 788 });
    expect(menuPlace(2, 2, 2000, 1000, 800)).toEqual({ left: 6, top: 6, maxHeight: 788 });
  });

  it('offers the stacks not selected when the selection holds frames', () => {
    const images = [img('a.jpg'), img('s.stack'), img('t.stack'), img('p.pano')];
    expect(stacksToJoin(images, ['a.jpg', 't.stack']).map((i) => i.name)).toEqual(['s.stack']);
    expect(stacksToJoin(images, ['t.stack'])).toEqual([]);
  });

  it('rewrites typed dates in their canonical form', () => {
    expect(parseDateField('2024-2')).toMatchObject({ text: '2024-02' });
    expect(parseDateField('')).toBeNull();
    expect(parseDateField('2024-13')).toHaveProperty('error');
  });

  it('persists a thousand ratings with at most 8 calls in flight and shows the burst', async () => {
    const tracker = new OpTracker();
    const q = new PersistQueue(tracker);
    const seen: number[] = [];
    tracker.subscribe(() => seen.push(tracker.current[0]?.done ?? -1));
    let finished = 0;
    for (let i = 0; i < 1000; i += 1) q.push(() => new Promise((r) => setTimeout(() => r(finished++), 0)));
    expect(tracker.open.has('library-save')).toBe(true);
    await new Promise<void>((resolve) => {
      const t = setInterval(() => {
        if (q.pending() === 0) {
          clearInterval(t);
          resolve();
        }
      }, 5);
    });
    expect(finished).toBe(1000);
    expect(q.peak).toBe(8);
    expect(seen.some((d) => d > 0 && d < 1000)).toBe(true);
    expect(tracker.open.has('library-save')).toBe(false);
  });
});

describe('the filter fields', () => {
  it.each([
    ['2024-2', { text: '2024-02', limit: '2024-02', error: null }],
    ['  ', { text: '', limit: '', error: null }],
    ['2024-02-30', { text: '2024-02-30', limit: '' }],
  ])('commits %j as %o', (typed, want) => {
    expect(dateCommit(typed)).toMatchObject(want);
    if (want.limit === '' && typed.trim() !== '') expect(dateCommit(typed).error).toBeTruthy();
  });

  it('says when From is after To, else how many have no date', () => {
    expect(dateNote('2025-06', '2025-05', 3)).toBe('From is after To');
    expect(dateNote('2025-05', '2025-05', 1)).toBe('1 has no date');
    expect(dateNote('2025', '', 2)).toBe('2 have no date');
    expect(dateNote('', '', 2)).toBe('');
  });

  it('labels the flag chip', () => {
    expect([flagLabel(true, false, false), flagLabel(true, false, true), flagLabel(false, true, false), flagLabel(false, true, true), flagLabel(false, false, false)]).toEqual([
      'Picks only',
      'Picks hidden',
      'Rejects hidden',
      'Rejects only',
      'Picks and rejects: off',
    ]);
  });
});

describe('the photograph menu rows', () => {
  const handlers = () => {
    const calls: string[] = [];
    const h = new Proxy({} as ThumbMenuHandlers, { get: (_t, key) => (...args: unknown[]) => calls.push(`${String(key)} ${JSON.stringify(args)}`) });
    return { h, calls };
  };
  const find = (items: MenuItem[], testid: string): MenuItem | undefined => {
    for (const it of items) {
      if (it.testid === testid) return it;
      const inner = it.items ? find(it.items, testid) : undefined;
      if (inner) return inner;
    }
    return undefined;
  };
  const base = () => ({ ...initialState(), images: [img('a.jpg'), img('b.jpg', { missing: true }), img('s.stack')], collections: [{ id: 4, name: 'Keep', count: 0, hasLook: false }] as never });

  it('offers each collection by name while none is open, and the open one by its name', () => {
    const { h, calls } = handlers();
    let items = thumbMenuItems({ state: base(), clicked: 'a.jpg', targets: ['a.jpg'], keywords: [], known: [], typed: '' }, h);
    find(items, 'thumb-menu-collection-add-4')!.act!();
    expect(calls).toEqual(['addToCollection [["a.jpg"],{"id":4,"name":"Keep"}]']);
    items = thumbMenuItems({ state: { ...base(), activeCollection: 4 }, clicked: 'a.jpg', targets: ['a.jpg'], keywords: [], known: [], typed: '' }, h);
    expect(find(items, 'thumb-menu-collection-add')!.label).toBe('Add to "Keep"');
  });

  it('relinks a missing target, removes an all-missing selection from the catalog, and offers stacks to join', () => {
    const { h } = handlers();
    const items = thumbMenuItems({ state: base(), clicked: 'b.jpg', targets: ['b.jpg'], keywords: [['Bride'], ['bride', 'cake']], known: ['cake', 'party'], typed: '' }, h);
    expect(find(items, 'thumb-menu-relink')).toBeDefined();
    expect(find(items, 'thumb-menu-bake')).toBeUndefined();
    expect(find(items, 'thumb-menu-trash')!.label).toBe('Remove from Catalog…');
    expect(find(items, 'thumb-menu-add-to-stack-s.stack')).toBeDefined();
    expect(find(items, 'thumb-menu-tag-remove-Bride')).toBeDefined();
    expect(find(items, 'thumb-menu-tag-add-party')).toBeDefined();
    expect(find(items, 'thumb-menu-tag-add-cake')).toBeUndefined();
  });

  it('narrows the tag suggestions to the typed text and reports typing', () => {
    const { h, calls } = handlers();
    const items = thumbMenuItems({ state: base(), clicked: 'a.jpg', targets: ['a.jpg'], keywords: [[]], known: ['cake', 'party', 'partner'], typed: 'PAR' }, h);
    expect(['cake', 'party', 'partner'].map((t) => find(items, `thumb-menu-tag-add-${t}`) !== undefined)).toEqual([false, true, true]);
    find(items, 'thumb-menu-tag-field')!.field!.changed!('pa');
    expect(calls).toEqual(['typed ["pa"]']);
  });

  it('Edit Together opens the selection side by side when the clicked photograph is among two to four selected', () => {
    const { h, calls } = handlers();
    const s = { ...base(), imageSelection: ['a.jpg', 's.stack'] };
    find(thumbMenuItems({ state: s, clicked: 's.stack', targets: ['a.jpg', 's.stack'], keywords: [], known: [], typed: '' }, h), 'thumb-menu-edit-together')!.act!();
    expect(calls).toEqual(['editTogether [["a.jpg","s.stack"]]']);
    const outside = find(thumbMenuItems({ state: s, clicked: 'b.jpg', targets: ['b.jpg'], keywords: [], known: [], typed: '' }, h), 'thumb-menu-edit-together')!;
    expect(outside.disabled).toBe(true);
  });

  it('a linked photograph has the rows of its link; Select Linked keeps it open', () => {
    const { h, calls } = handlers();
    const linked = (pinned: string[]) => ({ ...base(), images: [img('a.jpg', { linkGroup: 'L' }), img('b.jpg'), img('c.jpg', { linkGroup: 'L' })], linkPinned: pinned });
    const plain = thumbMenuItems({ state: linked([]), clicked: 'b.jpg', targets: ['b.jpg'], keywords: [], known: [], typed: '' }, h);
    expect(['thumb-menu-link', 'thumb-menu-select-linked', 'thumb-menu-unlink'].map((id) => find(plain, id) !== undefined)).toEqual([true, false, false]);
    const items = thumbMenuItems({ state: linked([]), clicked: 'c.jpg', targets: ['c.jpg'], keywords: [], known: [], typed: '' }, h);
    for (const id of ['thumb-menu-select-linked', 'thumb-menu-link-match', 'thumb-menu-unlink', 'thumb-menu-link-pin']) find(items, id)!.act!();
    expect(calls).toEqual([
      'dispatch [{"type":"select_images","ids":["c.jpg","a.jpg"]}]',
      'dispatch [{"type":"link_match","id":"c.jpg"}]',
      'unlink [["c.jpg"]]',
      'dispatch [{"type":"toggle_link_pin","id":"c.jpg"}]',
    ]);
    expect(find(items, 'thumb-menu-link-pin')!.label).toBe('Pin out of Link');
    expect(find(thumbMenuItems({ state: linked(['c.jpg']), clicked: 'c.jpg', targets: ['c.jpg'], keywords: [], known: [], typed: '' }, h), 'thumb-menu-link-pin')!.label).toBe('Unpin from Link');
  });

  it.each([
    ['one photograph', ['a'], {}, null, 'Select two or more photographs in the thumbnails.'],
    ['two of one link', ['a', 'b'], { a: 'L', b: 'L' }, null, 'These are already linked together. Select a photograph outside the link to add it.'],
    ['two unlinked', ['a', 'b'], {}, 'Links the selected photographs: an edit to any one lands on the others as relative changes, whichever is open.', null],
    ['one joining', ['a', 'b', 'c'], { a: 'L', b: 'L' }, 'Adds 1 photograph to the link the others are in; each keeps its own edit and moves with the link from here.', null],
    ['two joining', ['a', 'b', 'c'], { a: 'L' }, 'Adds 2 photographs to the link the others are in; each keeps its own edit and moves with the link from here.', null],
    ['two links', ['a', 'b'], { a: 'L', b: 'M' }, 'Merges the 2 links among the selected into one; every member of each comes along.', null],
    ['two links and one joining', ['a', 'b', 'c'], { a: 'L', b: 'M' }, 'Merges the 2 links among the selected into one, with 1 photograph joining; every member of each comes along.', null],
  ])('Link Selected with %s', (_name, picked, groups, hint, why) => {
    const { h, calls } = handlers();
    const g = groups as Record<string, string>;
    const state = { ...base(), images: ['a', 'b', 'c'].map((n) => img(n, { linkGroup: g[n] ?? null })), imageSelection: picked };
    const row = find(thumbMenuItems({ state, clicked: picked[0], targets: picked, keywords: [], known: [], typed: '' }, h), 'thumb-menu-link')!;
    expect([row.hint ?? null, row.why ?? null, row.disabled]).toEqual([hint, why, why !== null]);
    if (!row.disabled) {
      row.act!();
      expect(calls).toEqual([`link ${JSON.stringify([picked])}`]);
    }
  });

  it('keeps a row whose command is not built disabled with that reason', () => {
    noteUnbuilt('bake_composite', 'Error: bake_composite is not built yet');
    const { h } = handlers();
    const bake = find(thumbMenuItems({ state: base(), clicked: 'a.jpg', targets: ['a.jpg'], keywords: [], known: [], typed: '' }, h), 'thumb-menu-bake')!;
    expect(bake.disabled).toBe(true);
    expect(bake.why).toBe('bake_composite is not built yet');
    forgetUnbuilt();
  });
});
