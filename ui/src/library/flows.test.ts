import { describe, expect, it, vi } from 'vitest';
import type { LibraryRow } from '../backend/call';
import type { FolderListing } from '../backend/wrappers/library';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { LibraryFlows, type LibraryDeps } from './flows';
import { unlistedText } from './LibraryPanel';

const NOT_BUILT = (name: string) => () => Promise.reject(`${name} is not built yet`);
const rows = (prefix: string, n: number): LibraryRow[] => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, name: `${prefix}_${i}.jpg`, stars: 0 }));
const listing = (path: string, images: LibraryRow[], subfolders: string[] = []): FolderListing => ({
  name: path.split('/').pop()!,
  path,
  images,
  subfolders: subfolders.map((s) => ({ name: s, path: `${path}/${s}` })),
});

function setup(over: Partial<LibraryDeps> = {}) {
  let state: AppState = reduce(initialState(), { type: 'begin_session_load' });
  const sent: Action[] = [];
  const sessions: number[] = [];
  const deps: LibraryDeps = {
    state: () => state,
    dispatch: (a) => {
      sent.push(a);
      state = reduce(state, a);
    },
    inShell: true,
    openFolder: NOT_BUILT('open_folder'),
    loadCollection: NOT_BUILT('load_collection'),
    listSubfolders: NOT_BUILT('list_subfolders'),
    loadSession: NOT_BUILT('load_ui_session'),
    loadFolderSession: NOT_BUILT('folder_session'),
    lastSessionFolder: NOT_BUILT('last_session_folder'),
    listFolders: NOT_BUILT('list_folders'),
    listCollections: NOT_BUILT('list_collections'),
    editedFolders: NOT_BUILT('edited_folders'),
    foldersWithHidden: NOT_BUILT('folders_with_hidden'),
    foldersWithTrash: NOT_BUILT('folders_with_trash'),
    missingTrashedPhotos: NOT_BUILT('missing_trashed_photos'),
    hiddenFolderPaths: NOT_BUILT('hidden_folder_paths'),
    rememberedExpanded: () => [],
    beginThumbnails: (edge) => sessions.push(edge),
    samplePicture: (i) => `/demo/sample-${(i % 9) + 1}.jpg`,
    log: () => {},
    flash: () => {},
    ...over,
  };
  return { flows: new LibraryFlows(deps), sent, sessions, get state() { return state; } };
}

describe('session restore', () => {
  it('with every library command missing answers "none" and names no folder', async () => {
    const h = setup();
    const steps: string[] = [];
    expect(await h.flows.restoreSession((phase) => void steps.push(phase))).toBe('none');
    expect(h.state.libraryLabel).toBe('No folder open');
    expect(steps).toEqual([]);
  });

  it('opens the session root, walks to its active folder and opens its photograph', async () => {
    const folders: Record<string, FolderListing> = {
      '/p': listing('/p', rows('r', 2), ['2024']),
      '/p/2024': listing('/p/2024', rows('y', 3), ['june']),
      '/p/2024/june': listing('/p/2024/june', rows('j', 4)),
    };
    const h = setup({
      loadSession: async () => ({ treeRoot: '/p', activeFolder: '/p/2024/june', activeImage: 'j2' }),
      openFolder: async (path) => folders[path!] ?? null,
      listSubfolders: async (path) => folders[path]?.subfolders ?? [],
    });
    const steps: Array<[string, string]> = [];
    expect(await h.flows.restoreSession((phase, detail) => void steps.push([phase, detail]))).toBe('photo');
    expect(steps).toEqual([
      ['folders', '/p'],
      ['photos', '4 in june'],
      ['image', 'j_2.jpg'],
    ]);
    expect([h.state.activeImage, h.state.activeFolderPath, h.state.libraryLabel]).toEqual(['j2', '/p/2024/june', 'june']);
    expect(h.state.images.map((i) => i.id)).toEqual(['j0', 'j1', 'j2', 'j3']);
    expect((h.state.folderTree as { path: string }).path).toBe('/p');
  });

  it('goes on only once each told step has been shown, so the splash passes every step', async () => {
    const h = setup({
      loadSession: async () => ({ treeRoot: '/p', activeFolder: '/p', activeImage: 'p1' }),
      openFolder: async (path) => (path === '/p' ? listing('/p', rows('p', 3)) : null),
    });
    const shown: Array<() => void> = [];
    const seen: Array<[string, number, string]> = [];
    const restore = h.flows.restoreSession((phase) => {
      seen.push([phase, h.state.images.length, h.state.activeImage]);
      return new Promise<void>((resolve) => shown.push(resolve));
    });
    for (let step = 0; step < 3; step += 1) {
      await vi.waitFor(() => expect(shown.length).toBe(step + 1), { timeout: 60_000 });
      shown[step]();
    }
    expect(await restore).toBe('photo');
    expect(seen).toEqual([
      ['folders', 0, ''],
      ['photos', 0, ''],
      ['image', 3, 'p0'],
    ]);
    expect(h.state.activeImage).toBe('p1');
  });

  it('falls back to the last folder when the session root is gone', async () => {
    const h = setup({
      loadSession: async () => ({ treeRoot: '/gone', activeFolder: '/gone', activeImage: '' }),
      openFolder: async (path) => (path === '/last' ? listing('/last', rows('l', 1)) : Promise.reject('No such file or directory')),
      lastSessionFolder: async () => ({ id: 1, name: 'last', path: '/last', count: 1, lastOpened: null }),
    });
    expect(await h.flows.restoreSession(() => {})).toBe('folder');
    expect(h.state.activeFolderPath).toBe('/last');
  });
});

describe('opening folders', () => {
  it('lands only the second of two quick opens', async () => {
    const answers: Record<string, (l: FolderListing) => void> = {};
    const h = setup({ openFolder: (path) => new Promise((resolve) => (answers[path!] = resolve)) });
    const first = h.flows.openFolderFlow('/a');
    const second = h.flows.openFolderFlow('/b');
    answers['/b'](listing('/b', rows('b', 2)));
    answers['/a'](listing('/a', rows('a', 5)));
    expect(await second).toBe(true);
    expect(await first).toBe(false);
    expect(h.state.images.map((i) => i.id)).toEqual(['b0', 'b1']);
    expect(h.sent.filter((a) => a.type === 'load_images')).toHaveLength(1);
  });

  it('makes a folder above the root the new root and grafts the old tree under it', async () => {
    const h = setup({ openFolder: async (path) => (path === '/p/sub' ? listing('/p/sub', rows('s', 1), ['deep']) : listing('/p', rows('p', 1), ['sub'])) });
    await h.flows.openFolderFlow('/p/sub');
    expect((h.state.folderTree as { path: string }).path).toBe('/p/sub');
    await h.flows.openFolderFlow('/p');
    const tree = h.state.folderTree as { path: string; children: Array<{ path: string; children: unknown }> };
    expect(tree.path).toBe('/p');
    expect(tree.children[0]).toMatchObject({ path: '/p/sub', children: [{ path: '/p/sub/deep' }] });
  });

  it('starts a thumbnail session at the preference and gives browser entries the sample pictures', async () => {
    const h = setup({ inShell: false, openFolder: async () => listing('/x', rows('x', 2)) });
    await h.flows.openFolderFlow('/x');
    expect(h.sessions).toEqual([480]);
    expect(h.state.images.map((i) => i.src)).toEqual(['/demo/sample-1.jpg', '/demo/sample-2.jpg']);
  });

  it('keeps the number of pictures a folder does not list until another folder or a collection is open', async () => {
    const h = setup({
      openFolder: async (path) => (path === '/mixed' ? { ...listing('/mixed', rows('m', 2)), unlisted: 3 } : listing('/plain', rows('p', 1))),
      loadCollection: async () => rows('c', 1),
    });
    await h.flows.openFolderFlow('/mixed');
    expect(h.state.libraryUnlisted).toBe(3);
    await h.flows.openCollection(4, 'Beach');
    expect(h.state.libraryUnlisted).toBe(0);
    await h.flows.openFolderFlow('/mixed');
    await h.flows.openFolderFlow('/plain');
    expect(h.state.libraryUnlisted).toBe(0);
    expect(unlistedText(1)).toBe('1 picture not listed: WebP, GIF and JPEG XL files do not open as photographs');
    expect(unlistedText(3)).toBe('3 pictures not listed: WebP, GIF and JPEG XL files do not open as photographs');
  });

  it('logs and flashes a folder that cannot be opened, and keeps the previous listing', async () => {
    const flashes: string[] = [];
    const h = setup({ openFolder: async (p) => (p === '/ok' ? listing('/ok', rows('o', 1)) : Promise.reject('Error: permission denied')), flash: (t) => flashes.push(t) });
    await h.flows.openFolderFlow('/ok');
    expect(await h.flows.openFolderFlow('/locked/x')).toBe(false);
    expect(flashes).toEqual(['Could not open x: permission denied']);
    expect(h.state.images.map((i) => i.id)).toEqual(['o0']);
  });

  it("reads the parent's row of the tree again when a folder in it cannot be opened", async () => {
    const listed: string[] = [];
    const h = setup({
      openFolder: async (p) => (p === '/ok' ? listing('/ok', rows('o', 1), ['gone']) : Promise.reject('Error: no such folder')),
      listSubfolders: async (p) => (listed.push(p), []),
      loadFolderSession: async () => null,
    });
    await h.flows.openFolderFlow('/ok');
    listed.length = 0;
    expect(await h.flows.openFolderInTree('/ok/gone')).toBe(false);
    await vi.waitFor(() => expect(listed).toEqual(['/ok']));
    expect(h.state.images.map((i) => i.id)).toEqual(['o0']);
  });
});

describe('the folder picker', () => {
  it.each([
    ['a folder that is not there', '/home/me/nowhere is not there'],
    ['a home-relative path', '~/photos is not there'],
    ['a file', '/home/me/a.jpg is not there'],
  ])('shows the back end\'s answer for %s', async (_what, answer) => {
    const flashes: string[] = [];
    const h = setup({ openFolder: async (p) => (p === null ? Promise.reject(answer) : listing('/ok', rows('o', 1))), flash: (t) => flashes.push(t) });
    await h.flows.openFolderFlow('/ok');
    expect(await h.flows.openFolderFlow(null)).toBe(false);
    expect(flashes).toEqual([`Could not open the folder: ${answer}`]);
    expect(h.state.images.map((i) => i.id)).toEqual(['o0']);
  });
});

describe('side lists', () => {
  it('land in their order, failures counting as none', async () => {
    const h = setup({ listFolders: async () => [{ id: 1, name: 'a', path: '/a', count: 2, lastOpened: null }], hiddenFolderPaths: async () => ['/h'] });
    await h.flows.refreshCatalogLists();
    expect(h.sent.map((a) => a.type)).toEqual([
      'set_folders',
      'set_collections',
      'set_edited_folders',
      'set_folders_with_hidden',
      'set_folders_with_trash',
      'set_hidden_folders',
      'set_missing_trashed',
    ]);
    expect(h.state.folders).toHaveLength(1);
    expect(h.state.hiddenFolders).toEqual(['/h']);
  });
});

describe('collections and the tree', () => {
  it('expands at most 200 folders of a tree of 300 and says so', async () => {
    const flashes: string[] = [];
    // A root with 300 children, each with none.
    const kids = Array.from({ length: 300 }, (_, i) => ({ name: `f${i}`, path: `/r/f${i}` }));
    const listed: string[] = [];
    const h = setup({
      listSubfolders: async (path) => {
        listed.push(path);
        return path === '/r' ? kids : [];
      },
      flash: (t) => flashes.push(t),
    });
    h.flows['deps'].dispatch({ type: 'set_folder_tree', root: { name: 'r', path: '/r', expanded: true, children: null } });
    expect(await h.flows.expandAll('/r')).toBe(200);
    expect(listed).toHaveLength(200);
    expect(flashes).toEqual(['Expanded the first 200 folders. Expand the rest one branch at a time.']);
  });

  it('opens a collection without touching the tree, and leaves it for the last folder', async () => {
    const h = setup({
      openFolder: async (path) => listing(path!, rows('f', 5)),
      loadCollection: async () => rows('c', 3),
      loadFolderSession: async () => null,
      listSubfolders: async () => [],
    });
    await h.flows.openFolderFlow('/shoot');
    const tree = h.state.folderTree;
    expect(await h.flows.openCollection(7, 'Keep')).toBe(true);
    expect(h.state.images.map((i) => i.id)).toEqual(['c0', 'c1', 'c2']);
    expect([h.state.libraryLabel, h.state.activeCollection, h.state.activeFolderPath]).toEqual(['Keep', 7, null]);
    expect(h.state.folderTree).toBe(tree);
    await h.flows.leaveCollection();
    expect([h.state.activeFolderPath, h.state.images.length]).toEqual(['/shoot', 5]);
  });
});

describe('opening a folder by name', () => {
  const folders: Record<string, FolderListing> = {
    '/day': listing('/day', rows('d', 2), ['damaged']),
    '/day/damaged': listing('/day/damaged', rows('x', 3)),
    '/other': listing('/other', rows('o', 1)),
  };
  const withSession = () => {
    const asked: string[] = [];
    const h = setup({
      openFolder: async (path) => folders[path!] ?? null,
      listSubfolders: async (path) => folders[path]?.subfolders ?? [],
      loadFolderSession: async (root) => {
        asked.push(root);
        return root === '/day' ? { treeRoot: '/day', activeFolder: '/day/damaged', activeImage: '' } : null;
      },
    });
    return { h, asked };
  };

  it('a folder of the open tree opens as named; its session comes back only when it becomes the root again', async () => {
    const { h, asked } = withSession();
    // The first open makes it the root: its session takes the tree down to where it was left.
    await h.flows.openFolderFlow('/day');
    expect(h.state.activeFolderPath).toBe('/day/damaged');
    // Named again while it is the root (typed, or a shortlist or tree row): that folder.
    await h.flows.openFolderFlow('/day');
    expect(h.state.activeFolderPath).toBe('/day');
    await h.flows.openFolderInTree('/day/damaged');
    await h.flows.openFolderInTree('/day');
    expect(h.state.activeFolderPath).toBe('/day');
    expect(asked).toEqual(['/day']);
    // Another root, then back: the session again.
    await h.flows.openFolderFlow('/other');
    await h.flows.openFolderFlow('/day');
    expect(h.state.activeFolderPath).toBe('/day/damaged');
    expect(asked).toEqual(['/day', '/other', '/day']);
  });
});
