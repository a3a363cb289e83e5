import { describe, expect, it } from 'vitest';
import { renamedText } from './FolderMenu';
import { OpTracker } from '../export/tracker';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { LibraryActions } from './actions';

interface Trash {
  [folder: string]: Array<{ id: string; name: string }>;
}

function setup(trash: Trash, answer: (ids: string[]) => unknown) {
  let state: AppState = initialState();
  const logs: string[] = [];
  const flashes: string[] = [];
  const calls: string[] = [];
  const actions = new LibraryActions({
    state: () => state,
    dispatch: (a: Action) => (state = reduce(state, a)),
    tracker: new OpTracker(),
    foldersWithTrash: async () => Object.keys(trash),
    trashedImages: async (folder: string) => trash[folder] ?? [],
    restoreImagesFromTrash: async (ids: string[]) => {
      calls.push(`restore ${ids.join(',')}`);
      return answer(ids);
    },
    reopenFolder: async () => void calls.push('reopen'),
    refresh: async () => void calls.push('refresh'),
    log: (_l: string, t: string) => logs.push(t),
    flash: (t: string) => flashes.push(t),
  } as never);
  return {
    actions,
    logs,
    flashes,
    calls,
    open(path: string | null) {
      state = { ...state, activeFolderPath: path, activeCollection: null };
    },
  };
}

describe('the trash view', () => {
  it('lists one folder or every folder that holds trashed photographs, leaving out empty ones', async () => {
    const t = setup({ '/a': [{ id: 'i1', name: 'x.jpg' }], '/b': [], '/c': [{ id: 'i2', name: 'y.jpg' }] }, () => ({}));
    expect(await t.actions.trashListing(null)).toEqual([
      { folder: '/a', rows: [{ id: 'i1', name: 'x.jpg' }] },
      { folder: '/c', rows: [{ id: 'i2', name: 'y.jpg' }] },
    ]);
    expect(await t.actions.trashListing('/c')).toEqual([{ folder: '/c', rows: [{ id: 'i2', name: 'y.jpg' }] }]);
    expect(await t.actions.trashListing('/b')).toEqual([]);
  });

  it('puts photographs back, reads the open folder again when one went into it, and reports', async () => {
    const t = setup({}, (ids) => ({ moved: ids.length, moved_ids: ids, failed: [], index_pending: [] }));
    t.open('/a');
    expect(await t.actions.putBack(['i1', 'i2'], ['/a'])).toEqual(['i1', 'i2']);
    expect(t.calls).toEqual(['restore i1,i2', 'reopen', 'refresh']);
    expect(t.logs.pop()).toBe('Put back 2 photos from the trash.');
    expect(t.flashes.pop()).toBe('Put back 2 photos from the trash.');

    // Into another folder than the open one: the open folder stays as it is.
    t.calls.length = 0;
    await t.actions.putBack(['i3'], ['/b']);
    expect(t.calls).toEqual(['restore i3', 'refresh']);
    expect(t.logs.pop()).toBe('Put back 1 photo from the trash.');
  });

  it('says what could not go back, and what did', async () => {
    const t = setup({}, () => ({ moved: 1, moved_ids: ['i1'], failed: ['/a/y.jpg already exists. Move it aside first, or take the file out of /a/.trash yourself.'] }));
    t.open('/a');
    expect(await t.actions.putBack(['i1', 'i2'], ['/a'])).toEqual(['i1']);
    expect(t.logs).toEqual([
      'Put back 1 photo from the trash.',
      'Could not put back. /a/y.jpg already exists. Move it aside first, or take the file out of /a/.trash yourself.',
    ]);
    expect(t.flashes).toEqual(['Could not put back. /a/y.jpg already exists. Move it aside first, or take the file out of /a/.trash yourself.']);

    const refused = setup({}, () => {
      throw new Error('the catalog changed while this was queued; run it again');
    });
    refused.open('/a');
    expect(await refused.actions.putBack(['i1', 'i2'], ['/a'])).toEqual([]);
    expect(refused.logs).toEqual(['Could not put back 2. the catalog changed while this was queued; run it again']);
    expect(refused.calls).toEqual(['restore i1,i2', 'refresh']);
  });
});

describe('renaming a folder', () => {
  it.each([
    [0, 'Renamed to Day 2.'],
    [1, 'Renamed to Day 2, but 1 trash folder could not be updated; see the Console.'],
    [3, 'Renamed to Day 2, but 3 trash folder could not be updated; see the Console.'],
  ])('with %d trash problems says %s', (problems, text) => {
    expect(renamedText('Day 2', problems)).toBe(text);
  });
});
