import { describe, expect, it } from 'vitest';
import { storeImage } from './branches/library';
import { initialState, reduce } from './index';
import { captureDay, dateBound, nameMatcher, parseDateField, shownImages, unknownDateCount } from './library';
import type { Action, AppState, StoreImage } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);

const image = (id: string, name: string, extra: Partial<StoreImage> = {}): StoreImage => storeImage({ id, name, ...extra })!;

/** A library of the given photographs, the first active. */
function library(images: StoreImage[]): AppState {
  return reduce(initialState(), { type: 'load_images', images });
}

const shownIds = (s: AppState) => shownImages(s).map((i) => i.id);

describe('the name filter', () => {
  const cases: Array<[string, string, boolean]> = [
    ['ab*.nef', 'ABc_01.NEF', true],
    ['ab*.nef', 'xab.nef', false],
    ['ab*.nef', 'ab.nef.jpg', false],
    ['ab', 'grab_this.jpg', true],
    ['ab', 'a_b.jpg', false],
    ['a+b(1).jpg', 'a+b(1).jpg', true],
    ['a+b(1).jpg', 'aab1.jpg', false],
    ['x.jp?', 'x.jpg', true],
    ['x.jp?', 'xajpg', false],
    ['x.jp?', 'x.jpeg', false],
    ['[a]*', '[a]1.png', true],
    ['[a]*', 'a1.png', false],
    ['*^$|{}\\*', 'p^$|{}\\q', true],
    ['', 'anything', true],
  ];
  it.each(cases)('"%s" against "%s" -> %s', (filter, name, passes) => {
    expect(nameMatcher(filter)(name)).toBe(passes);
  });
});

describe('date fields', () => {
  const cases: Array<[string, unknown]> = [
    ['2024', { text: '2024', precision: 'year' }],
    ['202402', { text: '2024-02', precision: 'month' }],
    ['20240229', { text: '2024-02-29', precision: 'day' }],
    ['2024-2-3', { text: '2024-02-03', precision: 'day' }],
    ['2024/02', { text: '2024-02', precision: 'month' }],
    ['2024.12.31', { text: '2024-12-31', precision: 'day' }],
    ['2024:06:01', { text: '2024-06-01', precision: 'day' }],
    ['2024 06 01', { text: '2024-06-01', precision: 'day' }],
    ['2/29/2024', { text: '2024-02-29', precision: 'day' }],
    ['  2023  ', { text: '2023', precision: 'year' }],
    ['2024-02-30', { error: 'That month has 29 days' }],
    ['1900-02-29', { error: 'That month has 28 days' }],
    ['2000-02-29', { text: '2000-02-29', precision: 'day' }],
    ['2024-04-31', { error: 'That month has 30 days' }],
    ['2024-13', { error: 'The month is 1 to 12' }],
    ['2024-00-10', { error: 'The month is 1 to 12' }],
    ['-2024', { error: 'Use an unsigned four-digit year: YYYY-MM-DD' }],
    ['+2024-01', { error: 'Use an unsigned four-digit year: YYYY-MM-DD' }],
    ['24', { error: 'A year has four digits' }],
    ['2024011', { error: 'A year has four digits' }],
    ['24-02-03', { error: 'A year has four digits: YYYY-MM-DD' }],
    ['May 2024', { error: 'Type a date as YYYY-MM-DD, or just a year or a month' }],
    ['2024-01-02-03', { error: 'Type a date as YYYY-MM-DD, or just a year or a month' }],
    ['2024-', { error: 'Type a date as YYYY-MM-DD, or just a year or a month' }],
    ['2024-123', { error: 'Type a date as YYYY-MM-DD, or just a year or a month' }],
  ];
  it.each(cases)('"%s" -> %j', (text, read) => {
    expect(parseDateField(text)).toEqual(read);
  });

  it('an empty field is no filter; bounds run from the first to the last day', () => {
    expect(parseDateField('   ')).toBeNull();
    expect([dateBound('2024', 'from'), dateBound('2024', 'to'), dateBound('2023-02', 'to'), dateBound('2024-02-10', 'to')]).toEqual(['2024-01-01', '2024-12-31', '2023-02-28', '2024-02-10']);
    expect([captureDay('2024:02:10 11:22:33'), captureDay('2024-02-10T11:22'), captureDay('10.02.2024'), captureDay(null)]).toEqual(['2024-02-10', '2024-02-10', null, null]);
  });
});

describe('the shown photographs', () => {
  it('are sorted by name, numerically and without regard to case, descending when asked', () => {
    const s = library([image('a', 'dsc_10.nef'), image('b', 'DSC_9.nef'), image('c', 'dsc_100.nef'), image('d', 'Alpha.jpg')]);
    expect(shownIds(s)).toEqual(['d', 'b', 'a', 'c']);
    expect(shownIds(reduce(s, { type: 'set_ribbon_sort', column: 'name' }))).toEqual(['c', 'a', 'b', 'd']);
  });

  it('compare names without regard to accents: names that differ only by one keep their listing order', () => {
    const s = library([image('a', 'été_2.jpg'), image('b', 'ete_10.jpg'), image('c', 'Ete_1.jpg'), image('d', 'ete_2.jpg')]);
    expect(shownIds(s)).toEqual(['c', 'a', 'd', 'b']);
    expect(shownIds(reduce(s, { type: 'set_ribbon_sort', column: 'name' }))).toEqual(['b', 'a', 'd', 'c']);
  });

  it('pass the take filter by their number of takes, 10 meaning "or more"', () => {
    let s = library([image('a', 'a.nef'), image('b', 'b.nef')]);
    const takes = Array.from({ length: 12 }, (_, i) => ({ id: `take_${i + 1}`, name: `Take ${i + 1}`, nodes: [], wires: [] }));
    s = { ...s, takes: { b: takes } };
    s = reduce(s, { type: 'set_filter_takes', min: 2 });
    expect([s.filterTakesMin, s.filterTakesMax, shownIds(s)]).toEqual([2, 10, ['b']]);
    s = reduce(s, { type: 'set_filter_takes', max: 9 });
    expect(shownIds(s)).toEqual([]);
    s = reduce(s, { type: 'set_filter_takes', max: 1 });
    expect([s.filterTakesMin, s.filterTakesMax, shownIds(s)]).toEqual([1, 1, ['a']]);
  });

  it('pass the flag filters, inverted or not', () => {
    const s = library([image('p', 'p.nef', { flag: 'pick' }), image('r', 'r.nef', { flag: 'reject' }), image('n', 'n.nef')]);
    const picks = reduce(s, { type: 'cycle_filter_flag' });
    expect(shownIds(picks)).toEqual(['p']);
    expect(shownIds(reduce(picks, { type: 'invert_filter_flag' }))).toEqual(['n', 'r']);
    const noRejects = reduce(picks, { type: 'cycle_filter_flag' });
    expect([noRejects.filterPicksOnly, noRejects.filterHideRejected, shownIds(noRejects)]).toEqual([false, true, ['n', 'p']]);
    expect(shownIds(reduce(noRejects, { type: 'invert_filter_flag' }))).toEqual(['r']);
    const off = reduce(noRejects, { type: 'cycle_filter_flag' });
    expect(shownIds(off)).toEqual(['n', 'p', 'r']);
  });

  it('pass the stars, stacks, edited and tag filters', () => {
    const s = library([image('a', 'a.nef', { stars: 3, edited: true }), image('b', 'b.tervixstack', { stars: 1 }), image('c', 'c.PANO', { stars: 4 })]);
    expect(shownIds(reduce(s, { type: 'set_filter_stars', stars: 3 }))).toEqual(['a', 'c']);
    expect(reduce(reduce(s, { type: 'set_filter_stars', stars: 3 }), { type: 'set_filter_stars', stars: 3 }).filterStars).toBe(0);
    expect(shownIds(reduce(s, { type: 'toggle_filter_stacks' }))).toEqual(['b', 'c']);
    expect(shownIds(run(s, { type: 'cycle_filter_edited' }))).toEqual(['a']);
    expect(shownIds(run(s, { type: 'cycle_filter_edited' }, { type: 'cycle_filter_edited' }))).toEqual(['b', 'c']);
    expect(shownIds(reduce(s, { type: 'set_tag_filter', filter: { ids: ['c', 'zz'], tag: 'sky' } }))).toEqual(['c']);
    expect(shownIds(run(s, { type: 'set_filter_stars', stars: 5 }, { type: 'clear_filters' }))).toEqual(['a', 'b', 'c']);
  });

  it('pass a date filter by their capture day; unknown dates are hidden and counted', () => {
    let s = library([image('a', 'a.nef'), image('b', 'b.nef'), image('c', 'c.nef'), image('d', 'd.nef')]);
    s = reduce(s, { type: 'set_shot_dates', dates: { a: '2024:02:29 10:00:00', b: '2024:03:01 09:00:00', c: null } });
    s = reduce(s, { type: 'set_filter_dates', from: '2024-02', to: '2024-02' });
    expect([s.filterDateFrom, s.filterDateTo]).toEqual(['2024-02', '2024-02']);
    expect(shownIds(s)).toEqual(['a']);
    expect(unknownDateCount(s)).toBe(1);
    expect(reduce(s, { type: 'set_filter_dates', from: '2024-02-30' }).filterDateFrom).toBe('2024-02');
    expect(shownIds(reduce(s, { type: 'set_filter_dates', from: '', to: '' }))).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('selection and stepping', () => {
  const five = () => library(['a', 'b', 'c', 'd', 'e'].map((id) => image(id, `${id}.nef`)));

  it('removing the active last photograph selects the new last one', () => {
    let s = reduce(five(), { type: 'select_image', id: 'e' });
    s = run(s, { type: 'set_shot_dates', dates: { e: '2024:01:01' } }, { type: 'remove_images', ids: ['e'] });
    expect([s.activeImage, s.imageSelection, 'e' in s.shotDates]).toEqual(['d', ['d'], false]);
    s = reduce(s, { type: 'select_image', id: 'b' });
    s = reduce(s, { type: 'remove_images', ids: ['b'] });
    expect(s.activeImage).toBe('c');
    s = reduce(s, { type: 'remove_images', ids: ['a', 'c', 'd'] });
    expect([s.activeImage, s.images]).toEqual(['', []]);
  });

  it('stepping moves through the shown photographs and stays at the ends', () => {
    let s = reduce(five(), { type: 'select_image', id: 'e' });
    expect(reduce(s, { type: 'step_image', delta: 1 })).toBe(s);
    s = reduce(s, { type: 'step_image', delta: -3 });
    expect(s.activeImage).toBe('b');
    // From a photograph that is not shown: forward starts at the first, backward at the last.
    s = reduce(s, { type: 'set_filter_name', text: 'd' });
    expect(reduce(s, { type: 'step_image', delta: 1 }).activeImage).toBe('d');
  });

  it('selects ranges in shown order, toggles additively, never to an empty selection', () => {
    let s = five();
    s = reduce(s, { type: 'select_image_range', id: 'd', range: true });
    expect([s.imageSelection, s.activeImage]).toEqual([['a', 'b', 'c', 'd'], 'd']);
    s = reduce(s, { type: 'select_image_range', id: 'b', additive: true });
    expect([s.imageSelection, s.activeImage]).toEqual([['a', 'c', 'd'], 'd']);
    s = run(s, { type: 'select_image_range', id: 'e' }, { type: 'select_image_range', id: 'e', additive: true });
    expect(s.imageSelection).toEqual(['e']);
    s = reduce(s, { type: 'select_images', ids: ['zz', 'c', 'a', 'c'] });
    expect([s.activeImage, s.imageSelection]).toEqual(['c', ['c', 'a']]);
    expect(reduce(s, { type: 'select_images', ids: ['zz'] })).toBe(s);
  });

  it('a new stack photograph goes in name order and is selected', () => {
    const s = reduce(five(), { type: 'add_stack_image', image: { id: 'st', name: 'c.stack' } });
    expect(s.images.map((i) => i.id)).toEqual(['a', 'b', 'c', 'st', 'd', 'e']);
    expect(s.activeImage).toBe('st');
  });

  it('ratings are whole numbers from 0 to 5 (anything else changes nothing), flags are pick, reject or none', () => {
    let s = run(five(), { type: 'set_rating', ids: ['a', 'b'], stars: 4 }, { type: 'set_flag', ids: ['a'], flag: 'reject' }, { type: 'set_flag', ids: ['b'], flag: 'maybe' });
    for (const stars of [9, -1, 2.5, 2 ** 64, NaN, '3']) s = run(s, { type: 'set_rating', ids: ['a', 'b'], stars });
    expect(s.images.slice(0, 2).map((i) => [i.stars, i.flag])).toEqual([
      [4, 'reject'],
      [4, ''],
    ]);
  });
});

describe('the folder tree', () => {
  const root = {
    name: 'Photos',
    path: '/p',
    expanded: true,
    children: [
      { name: 'A', path: '/p/A', expanded: true, children: [{ name: 'x', path: '/p/A/x', expanded: true, children: null }] },
      { name: 'AB', path: '/p/AB', expanded: false, children: null },
    ],
  };

  it('new children keep what the nodes they replace knew; unknown ones start collapsed and unread', () => {
    let s = reduce(initialState(), { type: 'set_folder_tree', root });
    s = reduce(s, { type: 'set_tree_node', path: '/p', children: [{ name: 'A', path: '/p/A' }, { name: 'C', path: '/p/C', expanded: true, children: [] }] });
    const tree = s.folderTree as typeof root;
    expect(tree.children).toEqual([root.children[0], { name: 'C', path: '/p/C', expanded: false, children: null }]);
  });

  it('renames every path under the renamed folder, and collapses below a folder', () => {
    let s = reduce(initialState(), { type: 'set_folder_tree', root });
    s = reduce(s, { type: 'rename_tree_node', from: '/p/A', to: '/p/Z', name: 'Z' });
    const paths = (n: { path: string; children: unknown[] | null }): string[] => [n.path, ...((n.children ?? []) as Array<{ path: string; children: unknown[] | null }>).flatMap(paths)];
    expect(paths(s.folderTree as typeof root)).toEqual(['/p', '/p/Z', '/p/Z/x', '/p/AB']);
    s = reduce(s, { type: 'collapse_tree_below', path: '/p' });
    const t = s.folderTree as typeof root;
    expect([t.expanded, t.children[0].expanded, t.children[0].children![0].expanded]).toEqual([true, false, false]);
  });
});

describe('the export queue', () => {
  it('removing the only export group leaves one new empty group "Batch 1"', () => {
    const s = reduce(initialState(), { type: 'export_group_remove', index: 0 });
    expect(s.exportQueue.groups.map((g) => [g.name, g.queued.length])).toEqual([['Batch 1', 0]]);
    expect(s.exportQueue.active).toBe(0);
  });

  it('names new groups after the largest batch number, with settings from the preferences', () => {
    let s = reduce(initialState(), { type: 'set_prefs', prefs: { quickQuality: 120.6, quickResize: 'edge', quickEdge: 100000, exportTemplate: '  ', quickDpi: 0 } });
    s = run(s, { type: 'export_group_rename', index: 0, name: 'Batch 7' }, { type: 'export_group_new' });
    const added = s.exportQueue.groups[1];
    expect([added.name, s.exportQueue.active]).toEqual(['Batch 8', 1]);
    expect(added.settings).toEqual({ format: 'jpeg', quality: 100, maxEdge: 65536, template: '{name}', keepMetadata: true, dpi: 1, matte: false, exportLayers: true });
    expect(added.id).not.toBe(s.exportQueue.groups[0].id);
  });

  it('adds photographs once, moves and removes them within the active group', () => {
    let s = run(initialState(), { type: 'export_queue_add', ids: ['4866', '4867', '4866', 'nope'] }, { type: 'export_queue_add', ids: ['4867', '4868'] });
    expect(s.exportQueue.groups[0].queued.map((q) => q.id)).toEqual(['4866', '4867', '4868']);
    s = reduce(s, { type: 'export_queue_move', from: 2, to: 0 });
    expect(s.exportQueue.groups[0].queued.map((q) => q.id)).toEqual(['4868', '4866', '4867']);
    expect(reduce(s, { type: 'export_queue_move', from: 0, to: 3 })).toBe(s);
    s = reduce(s, { type: 'export_queue_remove', id: '4866' });
    expect(s.exportQueue.groups[0].queued.map((q) => q.id)).toEqual(['4868', '4867']);
  });

  it('loads a stored queue leniently', () => {
    const s = reduce(initialState(), {
      type: 'export_queue_load',
      queue: {
        active: 7,
        groups: [{ queued: ['x1', { id: 'x2', name: 'two.nef', stars: 2, flag: 'maybe' }, 5], settings: { quality: 80, format: 3 } }, { id: 'g2', name: 'Web', folder: '/out' }],
      },
    });
    expect(s.exportQueue.active).toBe(1);
    const [first, second] = s.exportQueue.groups;
    expect(first).toEqual({
      id: 'bg_load_0',
      name: 'Batch',
      queued: [
        { id: 'x1', name: 'x1', stars: 0, flag: '' },
        { id: 'x2', name: 'two.nef', stars: 2, flag: '' },
      ],
      settings: { format: 'jpeg', quality: 80, maxEdge: null, template: '{name}', keepMetadata: true, dpi: 300, matte: false, exportLayers: true },
      folder: null,
    });
    expect([second.id, second.name, second.folder]).toEqual(['g2', 'Web', '/out']);
    expect(reduce(s, { type: 'export_queue_load', queue: { groups: [] } })).toBe(s);
  });

  it('loads an older queue kept as a plain list of ids, named by their ids', () => {
    const s = reduce(initialState(), { type: 'export_queue_load', queue: { groups: [{ name: 'Old', imageIds: ['4866', 7, '4867'] }] } });
    expect(s.exportQueue.groups[0].queued).toEqual([
      { id: '4866', name: '4866', stars: 0, flag: '' },
      { id: '4867', name: '4867', stars: 0, flag: '' },
    ]);
  });
});

describe('library undo and jobs', () => {
  it('keeps the newest 100 library steps and empties the redo list on a new one', () => {
    let s = initialState();
    for (let seq = 1; seq <= 102; seq += 1) s = reduce(s, { type: 'library_step_done', step: { seq, what: 'rate' } });
    expect(s.libraryUndo).toHaveLength(100);
    expect((s.libraryUndo[0] as { seq: number }).seq).toBe(3);
    s = reduce(s, { type: 'library_step_undone', seq: 102 });
    expect([s.libraryUndo.length, s.libraryRedo.length]).toEqual([99, 1]);
    s = reduce(s, { type: 'library_step_redone', seq: 102 });
    expect([s.libraryUndo.length, s.libraryRedo.length]).toEqual([100, 0]);
    s = run(s, { type: 'library_step_undone', seq: 50 }, { type: 'library_step_done', step: { seq: 103 } });
    expect(s.libraryRedo).toEqual([]);
    s = reduce(s, { type: 'library_step_dropped', seq: 103 });
    expect(s.libraryUndo.some((x) => (x as { seq: number }).seq === 103)).toBe(false);
  });

  it('opens a bake only for photographs that are not missing', () => {
    let s = library([image('a', 'a.nef', { missing: true }), image('b', 'b.nef')]);
    expect(reduce(s, { type: 'open_bake', ids: ['a'] })).toBe(s);
    s = run(s, { type: 'open_bake', ids: ['a', 'b'] }, { type: 'start_bake' });
    expect(s.bake).toEqual({ ids: ['b'], running: true });
  });

  it('a stitch that goes on clears its cancelled mark; resuming raises the preview nonce', () => {
    let s = run(initialState(), { type: 'set_stitch_canceled', image: 'p1', on: true }, { type: 'set_stitch_progress', progress: { image: 'p1', error: 'stopped' } });
    expect(s.stitchCanceled).toEqual({ p1: true });
    s = reduce(s, { type: 'set_stitch_progress', progress: { image: 'p1', step: 2 } });
    expect(s.stitchCanceled).toEqual({});
    const nonce = s.previewNonce;
    s = run(s, { type: 'set_stack_canceled', image: 's1', on: true }, { type: 'resume_stack_merge', image: 's1' });
    expect([s.stackCanceled, s.previewNonce]).toEqual([{}, nonce + 1]);
    s = run(s, { type: 'set_stack_progress', image: 's1', progress: { done: 1 } }, { type: 'set_stack_progress', image: 's1', progress: null });
    expect(s.stackMerges).toEqual({});
  });

  it('thumbnail progress ticks until its total, then clears', () => {
    let s = reduce(initialState(), { type: 'set_thumb_progress', progress: { done: 0, total: 2 } });
    s = reduce(s, { type: 'tick_thumb_progress' });
    expect(s.thumbProgress).toEqual({ done: 1, total: 2 });
    expect(reduce(s, { type: 'tick_thumb_progress' }).thumbProgress).toBeNull();
  });

  it('expanding the strip puts the tool away; collapsing ends a catalog compare', () => {
    let s = { ...initialState(), tool: 'brush' };
    s = reduce(s, { type: 'toggle_ribbon_expanded' });
    expect([s.ribbonExpanded, s.tool]).toEqual([true, 'none']);
    s = run(s, { type: 'open_compare', ids: ['a', 'b', 'c', 'd', 'e', 'f'] }, { type: 'compare_step', by: 5 });
    expect(s.catalogCompare).toEqual({ ids: ['a', 'b', 'c', 'd', 'e', 'f'], start: 2, active: 'c' });
    s = reduce(s, { type: 'toggle_ribbon_expanded' });
    expect(s.catalogCompare).toBeNull();
  });
});

describe('files the decoders refuse', () => {
  it('marks a photograph with its file message and takes the mark off again', () => {
    const s = initialState();
    const id = s.images[2].id;
    const marked = reduce(s, { type: 'set_unreadable', id, message: 'x.jpg: unsupported or unrecognized image format' });
    expect(marked.images.find((i) => i.id === id)?.unreadable).toBe('x.jpg: unsupported or unrecognized image format');
    expect(marked.images.filter((i) => i.unreadable !== undefined)).toHaveLength(1);
    expect(reduce(marked, { type: 'set_unreadable', id, message: 'x.jpg: unsupported or unrecognized image format' })).toBe(marked);
    const cleared = reduce(marked, { type: 'set_unreadable', id, message: null });
    expect('unreadable' in cleared.images.find((i) => i.id === id)!).toBe(false);
    expect(reduce(cleared, { type: 'set_unreadable', id, message: 42 })).toBe(cleared);
  });
});
