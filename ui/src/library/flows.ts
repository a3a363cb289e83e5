// The library's roads into the store: opening a folder (from the picker, the tree or a session),
// restoring the last browsing session at start, and keeping the catalog's side lists fresh. One
// request generation orders every load: an answer that arrives after a newer open began is
// dropped, so two quick opens land only the second.
import { entryFromRow, type LibraryEntry, type LibraryRow } from '../backend/call';
import { errorText } from '../backend/command';
import type { BrowsingSession } from '../backend/wrappers/graphs';
import type { CollectionRecord, FolderListing, FolderRecord, MissingTrashedAnswer } from '../backend/wrappers/library';
import { readMissingTrashed } from './missingTrashed';
import type { Action, AppState } from '../store';
import type { TreeNode } from '../store/branches/library';

export type RestoreResult = 'photo' | 'folder' | 'none';
/** Told each restore step; the restore goes on once an answered promise settles (the splash
 * answers one after the step was shown, so no step passes unseen). */
export type RestoreReport = (phase: 'folders' | 'photos' | 'image', detail: string) => void | Promise<void>;

export interface LibraryDeps {
  state(): AppState;
  dispatch(action: Action): void;
  inShell: boolean;
  openFolder(path: string | null): Promise<FolderListing | null>;
  loadCollection(id: number): Promise<LibraryRow[]>;
  listSubfolders(path: string): Promise<Array<{ name: string; path: string }>>;
  loadSession(): Promise<BrowsingSession | null>;
  loadFolderSession(root: string): Promise<BrowsingSession | null>;
  lastSessionFolder(): Promise<FolderRecord | null>;
  listFolders(): Promise<FolderRecord[]>;
  listCollections(): Promise<CollectionRecord[]>;
  editedFolders(): Promise<string[]>;
  foldersWithHidden(): Promise<string[]>;
  foldersWithTrash(): Promise<string[]>;
  missingTrashedPhotos(): Promise<MissingTrashedAnswer | null>;
  hiddenFolderPaths(): Promise<string[]>;
  rememberedExpanded(root: string): string[];
  /** A new thumbnail session at the preference's edge. */
  beginThumbnails(edge: number): void;
  /** The picture a browser-mode entry shows, by its place in the listing. */
  samplePicture(index: number): string;
  log(level: 'debug' | 'info' | 'warn' | 'error', text: string): void;
  flash(text: string, seconds: number): void;
}

const baseName = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;
const under = (path: string, root: string) => path.startsWith(`${root}/`) || path.startsWith(`${root}\\`);
const cutError = (text: string) => text.replace(/^Error: /, '');
/** The folder a path lies in, or null for a root. */
const parentPath = (path: string): string | null => {
  const cut = path.replace(/[\\/]+$/, '');
  const at = Math.max(cut.lastIndexOf('/'), cut.lastIndexOf('\\'));
  return at > 0 ? cut.slice(0, at) : null;
};

function treeHas(node: TreeNode | null, path: string, depth = 0): boolean {
  if (!node || depth > 256) return false;
  if (node.path === path) return true;
  return Array.isArray(node.children) && node.children.some((c) => treeHas(c, path, depth + 1));
}

/** The folders from the root down to (and with) `path`, the root left out. */
function pathsBelow(root: string, path: string): string[] {
  const rest = path.slice(root.length).split(/[\\/]/).filter((p) => p !== '');
  const sep = path.includes('\\') && !path.includes('/') ? '\\' : '/';
  const out: string[] = [];
  let at = root;
  for (const part of rest) {
    at = `${at.replace(/[\\/]+$/, '')}${sep}${part}`;
    out.push(at);
  }
  return out;
}

/** Folders an expand-all lists at most. */
export const EXPAND_ALL_LIMIT = 200;

export class LibraryFlows {
  private generation = 0;
  /** The folder a left collection goes back to. */
  lastFolder: string | null = null;

  constructor(private readonly deps: LibraryDeps) {}

  private tree(): TreeNode | null {
    return this.deps.state().folderTree as TreeNode | null;
  }

  private newGeneration(): number {
    this.generation += 1;
    return this.generation;
  }

  private overtaken(gen: number): boolean {
    return gen !== this.generation;
  }

  /** The listing's photographs into the store, and a new thumbnail session. */
  loadImages(rows: readonly LibraryRow[]): void {
    const images: LibraryEntry[] = rows.map((row, i) => entryFromRow(row, this.deps.inShell ? '' : this.deps.samplePicture(i)));
    this.deps.dispatch({ type: 'load_images', images });
    this.deps.beginThumbnails(this.deps.state().prefs.thumbnailEdge);
  }

  /** A listing placed in the tree (a node of it, or a new root) and named in the library. */
  private place(listing: FolderListing): void {
    const tree = this.tree();
    const { dispatch } = this.deps;
    if (tree && (treeHas(tree, listing.path) || under(listing.path, tree.path))) {
      dispatch({ type: 'set_tree_node', path: listing.path, children: listing.subfolders, expanded: true });
    } else {
      const root: TreeNode = {
        name: listing.name || baseName(listing.path),
        path: listing.path,
        expanded: true,
        children: listing.subfolders.map((f) => ({ name: f.name, path: f.path, expanded: false, children: null })),
      };
      dispatch({ type: 'set_folder_tree', root });
      this.cancelExpandAll();
    }
    dispatch({ type: 'set_library', label: listing.name || baseName(listing.path), collection: null, path: listing.path, unlisted: listing.unlisted ?? 0 });
  }

  private couldNotOpen(path: string, error: unknown): void {
    const text = cutError(errorText(error));
    this.deps.log('warn', `Could not open ${path}: ${text}`);
    this.deps.flash(`Could not open ${baseName(path)}: ${text}`, 6);
    // The folder may have gone or changed: its parent's row in the tree is read again.
    const tree = this.tree();
    const parent = parentPath(path);
    if (tree && parent !== null && (parent === tree.path || treeHas(tree, parent))) void this.listIntoTree(parent, false);
  }

  /** Lists a folder's subfolders into the tree; false when it could not be read. */
  async listIntoTree(path: string, open: boolean): Promise<boolean> {
    try {
      const children = await this.deps.listSubfolders(path);
      this.deps.dispatch({ type: 'set_tree_node', path, children, ...(open ? { expanded: true } : {}) });
      return true;
    } catch {
      return false;
    }
  }

  private async openRemembered(root: string, gen: number): Promise<void> {
    const paths = this.deps.rememberedExpanded(root).filter((p) => under(p, root));
    paths.sort((a, b) => a.split(/[\\/]/).length - b.split(/[\\/]/).length);
    for (const p of paths) {
      if (this.overtaken(gen)) return;
      await this.listIntoTree(p, true);
    }
  }

  /** Opens a folder (the picker when no path is given). */
  async openFolderFlow(path: string | null = null, withSession = true): Promise<boolean> {
    const gen = this.newGeneration();
    let listing: FolderListing | null;
    try {
      listing = await this.deps.openFolder(path);
    } catch (error) {
      if (path !== null) this.couldNotOpen(path, error);
      else {
        // The path typed or picked is in the back end's answer: it is shown as it came.
        const text = `Could not open the folder: ${cutError(errorText(error))}`;
        this.deps.log('error', text);
        this.deps.flash(text, 10);
      }
      return false;
    }
    if (listing === null || this.overtaken(gen)) return false;
    const oldTree = this.tree();
    const newRoot = !oldTree || !(treeHas(oldTree, listing.path) || under(listing.path, oldTree.path));
    // The folder's session (where its tree was left) comes back when the folder becomes the
    // tree's root; a folder of the tree already open is opened as it is named.
    const session = withSession && newRoot ? await this.deps.loadFolderSession(listing.path).catch(() => null) : null;
    if (this.overtaken(gen)) return false;
    if (oldTree && !newRoot && !treeHas(oldTree, listing.path)) {
      for (const p of pathsBelow(oldTree.path, listing.path).slice(0, -1)) {
        if (this.overtaken(gen) || !(await this.listIntoTree(p, true))) break;
      }
    }
    if (this.overtaken(gen)) return false;
    this.loadImages(listing.images);
    this.place(listing);
    if (newRoot) {
      if (oldTree && under(oldTree.path, listing.path)) this.deps.dispatch({ type: 'graft_tree_node', node: oldTree });
      await this.openRemembered(listing.path, gen);
    }
    void this.refreshCatalogLists();
    if (session && !this.overtaken(gen)) {
      if (session.activeFolder !== listing.path && under(session.activeFolder, listing.path)) {
        for (const p of pathsBelow(listing.path, session.activeFolder).slice(0, -1)) {
          if (this.overtaken(gen)) return false;
          if (!(await this.listIntoTree(p, true))) this.deps.dispatch({ type: 'set_tree_node', path: p, expanded: true });
        }
        const inner = await this.deps.openFolder(session.activeFolder).catch(() => null);
        if (inner && !this.overtaken(gen)) {
          this.loadImages(inner.images);
          this.place(inner);
        }
      }
      const s = this.deps.state();
      if (session.activeImage && s.images.some((i) => i.id === session.activeImage)) this.deps.dispatch({ type: 'select_image', id: session.activeImage });
    }
    return !this.overtaken(gen);
  }

  private expandRun = 0;

  /** Stops a running expand-all. */
  cancelExpandAll(): void {
    this.expandRun += 1;
  }

  /** Lists and opens every folder below `path`, breadth first, at most 200. */
  async expandAll(path: string): Promise<number> {
    this.expandRun += 1;
    const run = this.expandRun;
    const waiting = [path];
    let listed = 0;
    while (waiting.length > 0) {
      if (run !== this.expandRun) return listed;
      if (listed >= EXPAND_ALL_LIMIT) {
        this.deps.flash(`Expanded the first ${EXPAND_ALL_LIMIT} folders. Expand the rest one branch at a time.`, 8);
        return listed;
      }
      const at = waiting.shift()!;
      let children: Array<{ name: string; path: string }>;
      try {
        children = await this.deps.listSubfolders(at);
      } catch {
        continue;
      }
      if (run !== this.expandRun) return listed;
      listed += 1;
      this.deps.dispatch({ type: 'set_tree_node', path: at, children, expanded: true });
      for (const c of children) waiting.push(c.path);
    }
    return listed;
  }

  /** Opens a folder of the tree (tree and shortlist rows, a relink's refresh): no folder session. */
  openFolderInTree(path: string): Promise<boolean> {
    return this.openFolderFlow(path, false);
  }

  /** A restored folder's photographs into the store, told to the splash. */
  private async landRestored(listing: FolderListing, report: RestoreReport, gen: number): Promise<boolean> {
    await report('photos', `${listing.images.length} in ${listing.name || baseName(listing.path)}`);
    if (this.overtaken(gen)) return false;
    this.loadImages(listing.images);
    this.place(listing);
    return true;
  }

  /** Restores the last browsing session at start. */
  async restoreSession(report: RestoreReport): Promise<RestoreResult> {
    const gen = this.newGeneration();
    const session = await this.deps.loadSession().catch(() => null);
    if (this.overtaken(gen)) return 'none';
    if (session) {
      await report('folders', session.treeRoot);
      if (this.overtaken(gen)) return 'none';
      const root = await this.deps.openFolder(session.treeRoot).catch(() => null);
      if (this.overtaken(gen)) return 'none';
      if (root) {
        this.deps.dispatch({ type: 'set_folder_tree', root: null });
        let listing = root;
        this.place(root);
        await this.openRemembered(root.path, gen);
        if (session.activeFolder && session.activeFolder !== root.path) {
          for (const p of pathsBelow(root.path, session.activeFolder).slice(0, -1)) {
            if (this.overtaken(gen)) return 'none';
            await this.listIntoTree(p, true);
          }
          const inner = await this.deps.openFolder(session.activeFolder).catch(() => null);
          if (this.overtaken(gen)) return 'none';
          if (inner) listing = inner;
        }
        if (!(await this.landRestored(listing, report, gen))) return 'none';
        const photo = session.activeImage ? listing.images.find((i) => i.id === session.activeImage) : undefined;
        if (photo) {
          await report('image', photo.name);
          if (this.overtaken(gen)) return 'none';
          this.deps.dispatch({ type: 'select_image', id: photo.id });
          return 'photo';
        }
        return 'folder';
      }
    }
    const last = await this.deps.lastSessionFolder().catch(() => null);
    if (this.overtaken(gen)) return 'none';
    if (last) {
      await report('folders', last.path);
      if (this.overtaken(gen)) return 'none';
      const listing = await this.deps.openFolder(last.path).catch(() => null);
      if (this.overtaken(gen)) return 'none';
      if (listing) {
        this.deps.dispatch({ type: 'set_folder_tree', root: null });
        return (await this.landRestored(listing, report, gen)) ? 'folder' : 'none';
      }
    }
    this.deps.dispatch({ type: 'set_library', label: 'No folder open', collection: null, path: null });
    return 'none';
  }

  /** Opens a collection into the strip (the tree stays as it is). */
  async openCollection(id: number, name: string): Promise<boolean> {
    const gen = this.newGeneration();
    const folder = this.deps.state().activeFolderPath;
    if (folder !== null) this.lastFolder = folder;
    let rows: LibraryRow[];
    try {
      rows = await this.deps.loadCollection(id);
    } catch (error) {
      this.deps.log('error', `Could not open the collection "${name}": ${cutError(errorText(error))}`);
      return false;
    }
    if (this.overtaken(gen)) return false;
    this.loadImages(rows);
    this.deps.dispatch({ type: 'set_library', label: name, collection: id, path: null });
    return true;
  }

  /** Leaves the open collection for `back` (else the last open folder), or for nothing. */
  async leaveCollection(back: string | null = this.lastFolder): Promise<void> {
    if (back !== null) {
      if (await this.openFolderInTree(back)) return;
    }
    this.newGeneration();
    this.loadImages([]);
    this.deps.dispatch({ type: 'set_library', label: 'No folder open', collection: null, path: null });
  }

  /** A folder (and maybe its subfolders) went away: the remembered folder under it is forgotten. */
  folderGone(path: string, withSubfolders: boolean): void {
    if (this.lastFolder !== null && (this.lastFolder === path || (withSubfolders && under(this.lastFolder, path)))) this.lastFolder = null;
  }

  /** Reloads the seven side lists together, then lands them in order. */
  async refreshCatalogLists(): Promise<void> {
    const d = this.deps;
    const none = <T>(fallback: T) => () => fallback;
    const [folders, collections, edited, withHidden, withTrash, missing, hidden] = await Promise.all([
      d.listFolders().catch(none<FolderRecord[]>([])),
      d.listCollections().catch(none<CollectionRecord[]>([])),
      d.editedFolders().catch(none<string[]>([])),
      d.foldersWithHidden().catch(none<string[]>([])),
      d.foldersWithTrash().catch(none<string[]>([])),
      d.missingTrashedPhotos().then(readMissingTrashed, none(readMissingTrashed(null))),
      d.hiddenFolderPaths().catch(none<string[]>([])),
    ]);
    d.dispatch({ type: 'set_folders', folders });
    d.dispatch({ type: 'set_collections', collections });
    d.dispatch({ type: 'set_edited_folders', paths: edited });
    d.dispatch({ type: 'set_folders_with_hidden', paths: withHidden });
    d.dispatch({ type: 'set_folders_with_trash', paths: withTrash });
    d.dispatch({ type: 'set_hidden_folders', paths: hidden });
    d.dispatch({ type: 'set_missing_trashed', count: missing.count, skipped: missing.skipped });
  }
}
