import { describe, expect, it } from 'vitest';
import type { DeletedCollection } from '../backend/wrappers/library';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { CollectionSteps, type CollectionDeps } from './collections';

const settle = () => new Promise((r) => setTimeout(r, 0));

function setup(over: Partial<CollectionDeps> = {}) {
  let state: AppState = initialState();
  const logs: string[] = [];
  const calls: string[] = [];
  const catalog = new Map<number, DeletedCollection>([[7, { id: 7, name: 'Keep', graphId: null, members: ['a', 'b', 'c'] }]]);
  let nextId = 8;
  const deps: CollectionDeps = {
    state: () => state,
    dispatch: (a: Action) => (state = reduce(state, a)),
    createCollection: async (name) => calls.push(`create ${name}`),
    renameCollection: async () => {},
    deleteCollection: async (id) => {
      calls.push(`delete ${id}`);
      const r = catalog.get(id) ?? null;
      catalog.delete(id);
      return r;
    },
    restoreCollection: async (record) => {
      calls.push(`restore ${record.members.join(',')}`);
      const id = nextId++;
      catalog.set(id, { ...record, id });
      return id;
    },
    addToCollection: async (id, img) => calls.push(`add ${id} ${img}`),
    removeFromCollection: async (id, img) => calls.push(`remove ${id} ${img}`),
    listCollections: async () => [...catalog.values()].map((c) => ({ id: c.id, name: c.name, count: c.members.length, hasLook: false })),
    loadCollection: async () => [],
    openCollection: async (id) => void calls.push(`open ${id}`),
    leaveCollection: async () => void calls.push('leave'),
    refresh: async () => {},
    log: (_l, t) => logs.push(t),
    ...over,
  };
  return { steps: new CollectionSteps(deps), logs, calls, catalog, get state() { return state; }, set state(s: AppState) { state = s; } };
}

describe('collections and the library undo', () => {
  it('brings a deleted collection back with its photographs, and deletes it again on redo', async () => {
    const t = setup();
    await t.steps.deleteStep({ id: 7, name: 'Keep', open: true, back: '/p' });
    expect(t.state.libraryUndo).toHaveLength(1);
    expect(t.logs.pop()).toBe('Deleted the collection "Keep". Its photographs are untouched, and Undo brings it back.');
    expect(t.steps.undoRedo('undo')).toBe(true);
    expect(t.steps.undoRedo('undo')).toBe(true);
    await settle();
    expect(t.calls).toEqual(['delete 7', 'leave', 'restore a,b,c', 'open 8']);
    expect(t.logs.pop()).toBe('Brought back the collection "Keep".');
    expect(t.state.libraryRedo).toHaveLength(1);
    expect(t.steps.undoRedo('redo')).toBe(true);
    await settle();
    expect(t.calls.slice(-1)).toEqual(['delete 8']);
    expect(t.logs.pop()).toBe('Deleted the collection "Keep" again.');
  });

  it('undoes an edit made after the delete first, then the delete', async () => {
    const t = setup();
    await t.steps.deleteStep({ id: 7, name: 'Keep' });
    const edit = { label: 'Exposure', nodes: [], wires: [], backdrops: [] };
    t.state = { ...t.state, undoStack: [...t.state.undoStack, edit as never] };
    expect(t.steps.undoRedo('undo')).toBe(false);
    t.state = { ...t.state, undoStack: t.state.undoStack.slice(0, -1) };
    expect(t.steps.undoRedo('undo')).toBe(true);
    await settle();
    expect(t.calls).toContain('restore a,b,c');
  });

  it('drops a step whose restore fails, and says so', async () => {
    const t = setup({ restoreCollection: () => Promise.reject(new Error('Error: catalog is read-only')) });
    await t.steps.deleteStep({ id: 7, name: 'Keep' });
    t.steps.undoRedo('undo');
    await settle();
    expect(t.logs.pop()).toBe('Could not bring back the collection "Keep": catalog is read-only');
    expect(t.state.libraryUndo).toEqual([]);
    expect(t.steps.undoRedo('undo')).toBe(false);
  });

  it('adds photographs to the open collection and counts them in the log', async () => {
    const t = setup();
    t.state = { ...t.state, activeCollection: 7, libraryLabel: 'Keep', collections: [{ id: 7, name: 'Keep', count: 3, hasLook: false }] as never };
    await t.steps.changeMembership(['x', 'y'], 'add');
    expect(t.calls).toEqual(['add 7 x', 'add 7 y']);
    expect(t.logs.pop()).toBe('Added 2 photos to "Keep"');
    await t.steps.changeMembership(['x'], 'remove-all');
    expect(t.logs.pop()).toBe('Removed 1 photo from all collections');
  });
});

describe('forgetting trashed photographs whose file is gone', () => {
  it('asks with the ids, paths and unplugged drives, and says so when there are none', async () => {
    const { LibraryActions } = await import('./actions');
    const { OpTracker } = await import('../export/tracker');
    let state: AppState = initialState();
    const logs: string[] = [];
    const forgotten: string[][] = [];
    let report: unknown = { ids: ['a', 'b'], paths: ['/p/.trash/a.jpg', '/p/.trash/b.jpg'], skipped: 1, skipped_volumes: ['USB'] };
    const a = new LibraryActions({
      state: () => state,
      dispatch: (x: Action) => (state = reduce(state, x)),
      tracker: new OpTracker(),
      missingTrashedPhotos: async () => report,
      forgetMissingTrashedPhotos: async (ids: string[]) => void forgotten.push(ids),
      refresh: async () => {},
      log: (_l: string, t: string) => logs.push(t),
    } as never);
    await a.askForgetMissingTrashed();
    expect(state.confirm?.action).toMatchObject({ type: 'forget_missing_trashed', ids: ['a', 'b'], paths: ['/p/.trash/a.jpg', '/p/.trash/b.jpg'], skipped: 1, skippedVolumes: ['USB'] });
    expect(state.missingTrashed).toEqual({ count: 2, skipped: 1 });
    await a.runConfirmed(state.confirm!.action);
    expect(forgotten).toEqual([['a', 'b']]);
    expect(logs.pop()).toBe('The catalog forgot 2 trashed photographs whose file was no longer in .trash. No file was touched.');
    report = null;
    await a.askForgetMissingTrashed();
    expect(logs.pop()).toBe('Every trashed photograph still has its file in .trash: nothing to forget.');
  });
});

describe('relink reports', () => {
  it.each([
    [{ relinked: 1, stillMissing: 0, taken: 0 }, 1, 'Relinked a.jpg.'],
    [{ relinked: 3, stillMissing: 2, taken: 1 }, 1, 'Relinked a.jpg and 2 more that moved with it. 2 in that folder are still missing. 1 was left as it was: the file found for it is already in the catalog as another photograph with work of its own (ratings, flags, keywords, collections, a link or edits, or it is hidden or in the trash).'],
    [{ relinked: 2, stillMissing: 1, taken: 0, ambiguous: 2 }, 5, 'Relinked 2 of 5 selected. 1 of them was not under that folder. 2 were left as they were: more than one file under that folder has each of their names.'],
  ])('%o of %i', async (r, n, want) => {
    const { relinkReport } = await import('./actions');
    expect(relinkReport(r, n, 'a.jpg')).toBe(want);
  });
});

describe('leaving a folder', () => {
  const setup = async (activeFolder: string | null, collection: number | null) => {
    const { LibraryActions } = await import('./actions');
    const { OpTracker } = await import('../export/tracker');
    let state: AppState = { ...initialState(), activeFolderPath: activeFolder, activeCollection: collection };
    const calls: string[] = [];
    const logs: string[] = [];
    const a = new LibraryActions({
      state: () => state,
      dispatch: (x: Action) => (state = reduce(state, x)),
      tracker: new OpTracker(),
      hideFolder: async (p: string) => void calls.push(`hide ${p}`),
      flushSaves: async () => void calls.push('flush'),
      restoreSession: async () => void calls.push('restore'),
      showCollectionAgain: async () => {
        calls.push('collection');
        throw new Error('gone');
      },
      refresh: async () => void calls.push('refresh'),
      log: (_l: string, t: string) => logs.push(t),
    } as never);
    return { a, calls, logs };
  };

  it('the open folder inside it: saves land first and the session comes back', async () => {
    const t = await setup('/p/shoot/day1', null);
    await t.a.leaveFolder('hide', '/p/shoot');
    expect(t.calls).toEqual(['flush', 'hide /p/shoot', 'restore', 'refresh']);
  });

  it('a collection on show: the collection is shown again, its failure logged', async () => {
    const t = await setup(null, 7);
    await t.a.leaveFolder('hide', '/p/shoot');
    expect(t.calls).toEqual(['hide /p/shoot', 'collection', 'refresh']);
    expect(t.logs).toContain('Could not show the collection again: gone');
  });
});
