// The library's actions on photographs and folders that reach the back end: trash and forget,
// relink, tags, stacks, panoramas and bakes, and the folder menu's hide, flush and recover. Each
// destructive one asks through the confirmation dialog first; `runConfirmed` is what a confirmed
// dialog runs.
import type { LibraryEntry } from '../backend/call';
import { errorText } from '../backend/command';
import type { MissingTrashedAnswer, RelinkResult, SubtreeCounts } from '../backend/wrappers/library';
import { readMissingTrashed } from './missingTrashed';
import { STACK_SET_ASIDE } from '../events/backendEvents';
import { BAKE_CANCELED, type OpTracker } from '../export/tracker';
import type { Action, AppState } from '../store';
import { isMergedName } from '../store/library';
import { withTag } from './menu';
import { noteUnbuilt } from './unbuilt';

export interface TrashOutcome {
  moved?: number;
  moved_ids?: string[];
  failed?: string[];
}

/** One folder's photographs in the trash. */
export interface TrashGroup {
  folder: string;
  rows: Array<{ id: string; name: string }>;
}

export interface ActionDeps {
  state(): AppState;
  dispatch(action: Action): void;
  tracker: OpTracker;
  moveImagesToTrash(ids: string[]): Promise<unknown>;
  forgetMissingPhotos(ids: string[]): Promise<unknown>;
  missingTrashedPhotos(): Promise<MissingTrashedAnswer | null>;
  forgetMissingTrashedPhotos(ids: string[]): Promise<unknown>;
  foldersWithTrash(): Promise<string[]>;
  trashedImages(folder: string): Promise<Array<{ id: string; name: string }>>;
  restoreImagesFromTrash(ids: string[]): Promise<unknown>;
  hideFolder(path: string): Promise<unknown>;
  flushFolder(path: string, only: boolean): Promise<{ folders: number; images: number }>;
  recoverHidden(path: string): Promise<unknown>;
  hiddenInFolder(path: string): Promise<number>;
  folderSubtreeCounts(path: string, only: boolean): Promise<SubtreeCounts>;
  pickRelinkFolder(): Promise<string | null>;
  pickRelinkTarget(id: string): Promise<string | null>;
  relinkImage(id: string, file: string): Promise<RelinkResult>;
  relinkFolder(ids: string[], folder: string): Promise<RelinkResult>;
  imageKeywords(id: string): Promise<string[]>;
  setImageKeywords(id: string, keywords: string[]): Promise<unknown>;
  createStack(ids: string[], mode: string): Promise<LibraryEntry | null>;
  createPano(ids: string[]): Promise<LibraryEntry | null>;
  stackAppend(stackId: string, frameIds: string[]): Promise<unknown>;
  /** Bakes one photograph with the graph the bake flow chose. */
  bake(id: string, format: string): Promise<LibraryEntry | null>;
  refreshThumbnail(id: string): void;
  /** Opens the open folder again (after relink), unless a newer load happened. */
  reopenFolder(): Promise<void>;
  refresh(): Promise<void>;
  restoreSession(): Promise<void>;
  /** Opens the collection on show again (a folder left the library while one was shown). */
  showCollectionAgain?(): Promise<void>;
  flushSaves(): Promise<void>;
  deleteCollection(action: { id: number; name: string; open?: boolean; back?: string | null }): Promise<void>;
  /** Tells the library a folder (and, unless `only`, its subfolders) left it. */
  folderGone?(path: string, withSubfolders: boolean): void;
  log(level: 'debug' | 'info' | 'warn' | 'error', text: string): void;
  flash(text: string, seconds: number): void;
}

const cut = (e: unknown) => errorText(e).replace(/^Error: /, '');
const photos = (n: number, word = 'photo') => `${n} ${word}${n === 1 ? '' : 's'}`;
const baseName = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || path;
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const under = (path: string, root: string) => path === root || path.startsWith(`${root}/`) || path.startsWith(`${root}\\`);

function relinkNotes(r: RelinkResult, n: number): string {
  let out = '';
  const amb = r.ambiguous ?? 0;
  if (amb === 1) out += ' 1 was left as it was: more than one file under that folder has its name.';
  else if (amb > 1) out += ` ${amb} were left as they were: more than one file under that folder has each of their names.`;
  if (r.taken === 1)
    out +=
      ' 1 was left as it was: the file found for it is already in the catalog as another photograph with work of its own (ratings, flags, keywords, collections, a link or edits, or it is hidden or in the trash).';
  else if (r.taken > 1)
    out += ` ${r.taken} were left as they were: the files found for them are already in the catalog as other photographs with work of their own (ratings, flags, keywords, collections, a link or edits, or they are hidden or in the trash).`;
  void n;
  return out;
}

/** The report of a relink of `n` photographs. */
export function relinkReport(r: RelinkResult, n: number, name: string): string {
  if (n > 1) {
    let out = `Relinked ${r.relinked} of ${n} selected.`;
    const still = r.stillMissing;
    if (still > 0) out += ` ${still} of them ${still === 1 ? 'was' : 'were'} not under that folder.`;
    return out + relinkNotes(r, n);
  }
  let out = r.relinked > 1 ? `Relinked ${name} and ${r.relinked - 1} more that moved with it.` : `Relinked ${name}.`;
  if (r.stillMissing > 0) out += ` ${r.stillMissing} in that folder are still missing.`;
  return out + relinkNotes({ ...r, ambiguous: 0 }, n);
}

export class LibraryActions {
  constructor(private readonly d: ActionDeps) {}

  private images(ids: readonly string[]) {
    const byId = new Map(this.d.state().images.map((i) => [i.id, i]));
    return ids.map((id) => byId.get(id)).filter((i): i is NonNullable<typeof i> => i !== undefined);
  }

  /** Asks to move the targets to the trash (or forget the missing ones). */
  askTrash(ids: readonly string[]): void {
    const imgs = this.images(ids);
    if (imgs.length === 0) return;
    const action: Action = { type: 'trash_images', kind: 'trash_images', ids: imgs.map((i) => i.id), names: imgs.map((i) => i.name) };
    const missing = imgs.filter((i) => i.missing).map((i) => i.id);
    if (missing.length > 0) action.missing = missing;
    this.d.dispatch({ type: 'ask_confirm', action });
  }

  private async trash(action: Action): Promise<void> {
    const d = this.d;
    const ids = strs(action.ids);
    const missing = new Set(strs(action.missing));
    const present = ids.filter((id) => !missing.has(id));
    const gone: string[] = [];
    if (present.length > 0) {
      try {
        const r = ((await d.moveImagesToTrash(present)) ?? {}) as TrashOutcome;
        const moved = Array.isArray(r.moved_ids) ? r.moved_ids : present.filter((id) => !(r.failed ?? []).some((f) => f.includes(id)));
        gone.push(...moved);
        const failed = r.failed ?? [];
        if (failed.length > 0) {
          const text = failed.length === 1 ? `Could not move to trash. ${failed[0]}` : `Could not move ${failed.length} to trash. ${failed[0]}`;
          d.log('error', text);
          d.flash(text, 8);
        }
      } catch (error) {
        const text = present.length === 1 ? `Could not move to trash. ${cut(error)}` : `Could not move ${present.length} to trash. ${cut(error)}`;
        d.log('error', text);
        d.flash(text, 8);
      }
    }
    if (missing.size > 0) {
      try {
        await d.forgetMissingPhotos([...missing]);
        gone.push(...missing);
        d.log('info', `Removed ${photos(missing.size, 'photograph')} whose file was missing from the catalog. No file was touched.`);
      } catch (error) {
        const text = `Could not remove the missing photographs from the catalog: ${cut(error)}`;
        d.log('error', text);
        d.flash(text, 8);
      }
    }
    if (gone.length > 0) d.dispatch({ type: 'remove_images', ids: gone });
    await d.refresh();
  }

  /** The photographs in the trash by folder: `folder`'s, or (null) those of every folder that holds
   * trashed ones; folders with none left out. */
  async trashListing(folder: string | null): Promise<TrashGroup[]> {
    const d = this.d;
    const folders = folder === null ? await d.foldersWithTrash() : [folder];
    const groups = await Promise.all(
      folders.map(async (f) => ({ folder: f, rows: (await d.trashedImages(f)).map((r) => ({ id: r.id, name: r.name })) })),
    );
    return groups.filter((g) => g.rows.length > 0);
  }

  /** Puts photographs back where they came from (their folders `folders`): the report logged and
   * flashed, the open folder or collection read again when one went back into it, the side lists
   * refreshed. Answers the ids that went back. */
  async putBack(ids: readonly string[], folders: readonly string[]): Promise<string[]> {
    const d = this.d;
    let back: string[] = [];
    try {
      const r = ((await d.restoreImagesFromTrash([...ids])) ?? {}) as TrashOutcome;
      back = strs(r.moved_ids);
      const failed = r.failed ?? [];
      if (back.length > 0) {
        const text = `Put back ${photos(back.length)} from the trash.`;
        d.log('info', text);
        if (failed.length === 0) d.flash(text, 6);
      }
      if (failed.length > 0) {
        const text = failed.length === 1 ? `Could not put back. ${failed[0]}` : `Could not put back ${failed.length}. ${failed[0]}`;
        d.log('error', text);
        d.flash(text, 8);
      }
    } catch (error) {
      const text = ids.length === 1 ? `Could not put back. ${cut(error)}` : `Could not put back ${ids.length}. ${cut(error)}`;
      d.log('error', text);
      d.flash(text, 8);
    }
    const s = d.state();
    const intoView = s.activeCollection !== null || (s.activeFolderPath !== null && folders.includes(s.activeFolderPath));
    if (back.length > 0 && intoView) await d.reopenFolder();
    await d.refresh();
    return back;
  }

  /** Leaves a folder ("hide" or "flush"): saves land and a session load begins first when the
   * open folder is affected; the session comes back after, whatever failed. */
  async leaveFolder(how: 'hide' | 'flush', path: string, only = false): Promise<void> {
    const d = this.d;
    const active = d.state().activeFolderPath;
    const affected = active !== null && (only ? active === path : under(active, path));
    if (affected) {
      await d.flushSaves();
      d.dispatch({ type: 'begin_session_load' });
    }
    try {
      if (how === 'hide') {
        await d.hideFolder(path);
        d.log('info', `Hid ${path} from the library. Nothing was deleted; open the folder again to bring it back.`);
      } else {
        const r = await d.flushFolder(path, only);
        d.log('info', `Flushed ${path}: the catalog forgot ${photos(r.images, 'photograph')} in ${photos(r.folders, 'folder')}. No file was touched.`);
      }
    } catch (error) {
      d.log('error', how === 'hide' ? `Could not hide the folder: ${cut(error)}` : `Could not flush the folder: ${cut(error)}`);
    } finally {
      d.folderGone?.(path, !only);
      if (affected) await d.restoreSession().catch((e: unknown) => d.log('error', `Could not restore the catalog session: ${cut(e)}`));
      else if (d.state().activeCollection !== null) await d.showCollectionAgain?.().catch((e: unknown) => d.log('error', `Could not show the collection again: ${cut(e)}`));
      await d.refresh();
    }
  }

  /** What a confirmed dialog runs. */
  async runConfirmed(action: Action): Promise<void> {
    const d = this.d;
    switch (action.type) {
      case 'trash_images':
        return this.trash(action);
      case 'hide_folder':
        return this.leaveFolder('hide', String(action.path));
      case 'flush_folder':
        return this.leaveFolder('flush', String(action.path), action.only === true);
      case 'forget_missing_folder': {
        const ids = strs(action.ids);
        try {
          await d.forgetMissingPhotos(ids);
          d.dispatch({ type: 'remove_images', ids });
          d.log('info', `The catalog forgot ${photos(ids.length, 'missing photograph')} in ${String(action.path)}. No file was touched.`);
        } catch (error) {
          d.log('error', `Could not forget the missing photographs: ${cut(error)}`);
        }
        return d.refresh();
      }
      case 'forget_missing_trashed': {
        const ids = strs(action.ids);
        try {
          await d.forgetMissingTrashedPhotos(ids);
          d.dispatch({ type: 'remove_images', ids });
          d.log('info', `The catalog forgot ${photos(ids.length, 'trashed photograph')} whose file was no longer in .trash. No file was touched.`);
        } catch (error) {
          d.log('error', `Could not forget the missing trashed photographs: ${cut(error)}`);
        }
        return d.refresh();
      }
      case 'recover_hidden':
        try {
          await d.recoverHidden(String(action.path));
          if (d.state().activeFolderPath === action.path) await d.reopenFolder();
        } catch (error) {
          d.log('error', `Could not recover the hidden photographs: ${cut(error)}`);
        }
        return d.refresh();
      case 'delete_collection':
        return d.deleteCollection({ id: Number(action.id), name: String(action.name), open: action.open === true, back: typeof action.back === 'string' ? action.back : null });
      case 'backup_failed':
        d.dispatch({ type: 'open_prefs' });
        return undefined;
      default:
        // Kinds the store runs itself (a take's delete).
        d.dispatch(action);
        return undefined;
    }
  }

  /** Looks for trashed photographs whose file is gone, and asks to forget them. */
  async askForgetMissingTrashed(): Promise<void> {
    const d = this.d;
    try {
      const r = readMissingTrashed(await d.missingTrashedPhotos());
      d.dispatch({ type: 'set_missing_trashed', count: r.count, skipped: r.skipped });
      if (r.count === 0) d.log('info', 'Every trashed photograph still has its file in .trash: nothing to forget.');
      else
        d.dispatch({
          type: 'ask_confirm',
          action: { type: 'forget_missing_trashed', kind: 'forget_missing_trashed', ids: r.ids, paths: r.paths, skipped: r.skipped, skippedVolumes: r.skippedVolumes },
        });
    } catch (error) {
      d.log('error', `Could not look for missing trashed photographs: ${cut(error)}`);
    }
  }

  async askHide(path: string): Promise<void> {
    const d = this.d;
    try {
      const c = await d.folderSubtreeCounts(path, false);
      if (c.images === 0) {
        await this.leaveFolder('hide', path);
        d.flash('Folder hidden. Nothing was deleted; open it again to bring it back.', 6);
      } else d.dispatch({ type: 'ask_confirm', action: { type: 'hide_folder', kind: 'hide_folder', path, folders: c.folders, images: c.images } });
    } catch (error) {
      d.flash(`Could not hide the folder: ${cut(error)}`, 8);
    }
  }

  async askFlush(path: string, only: boolean): Promise<void> {
    const d = this.d;
    try {
      const c = await d.folderSubtreeCounts(path, only);
      if (c.folders === 0) d.flash('Nothing to flush: the catalog has no records for this folder yet.', 6);
      else d.dispatch({ type: 'ask_confirm', action: { type: 'flush_folder', kind: 'flush_folder', path, folders: c.folders, images: c.images, trashed: c.trashed, only } });
    } catch (error) {
      d.flash(`Could not read the folder: ${cut(error)}`, 8);
    }
  }

  async askRecoverHidden(path: string): Promise<void> {
    const n = await this.d.hiddenInFolder(path).catch(() => 0);
    if (n > 0) this.d.dispatch({ type: 'ask_confirm', action: { type: 'recover_hidden', kind: 'recover_hidden', path, count: n } });
  }

  /** Relinks the missing photographs among the targets. */
  async relink(ids: readonly string[]): Promise<void> {
    const d = this.d;
    const missing = this.images(ids).filter((i) => i.missing);
    if (missing.length === 0) return;
    const first = missing[0];
    try {
      let report: string;
      if (missing.length > 1) {
        const folder = await d.pickRelinkFolder();
        if (!folder) return;
        const r = await d.tracker.watchOp('relink', () => d.relinkFolder(missing.map((i) => i.id), folder), 'Relinking');
        report = relinkReport(r, missing.length, first.name);
      } else {
        const file = await d.pickRelinkTarget(first.id);
        if (!file) return;
        report = relinkReport(await d.relinkImage(first.id, file), 1, first.name);
      }
      d.log('info', report);
      await d.reopenFolder();
    } catch (error) {
      const text = missing.length > 1 ? `Relinking stopped: ${cut(error)}` : `Could not relink ${first.name}: ${cut(error)}`;
      d.log('error', text);
      d.flash(text, 8);
    }
  }

  /** Adds or removes a tag on every target that lacks or has it. */
  async tag(ids: readonly string[], tag: string, add: boolean): Promise<number> {
    const d = this.d;
    const t = tag.trim();
    if (t === '') return 0;
    let changed = 0;
    for (const id of ids) {
      try {
        const had = await d.imageKeywords(id);
        const next = withTag(had, t, add);
        if (next.length === had.length) continue;
        await d.setImageKeywords(id, next);
        changed += 1;
      } catch (error) {
        d.log('error', `Could not change the tags: ${cut(error)}`);
      }
    }
    d.log('info', add ? `Tagged ${photos(changed)} with "${t}"` : `Removed "${t}" from ${photos(changed)}`);
    const filter = d.state().tagFilter as { term?: unknown } | null;
    if (filter && typeof filter.term === 'string') d.dispatch({ type: 'set_tag_filter', filter: null });
    await d.refresh();
    return changed;
  }

  async createStack(ids: readonly string[], mode: string): Promise<void> {
    const d = this.d;
    if (ids.length < 2) return;
    try {
      const entry = await d.createStack([...ids], mode);
      if (!entry) {
        d.log('warn', 'Stacking needs the desktop app: there are no source files to merge here.');
        return;
      }
      d.dispatch({ type: 'add_stack_image', image: entry });
      d.refreshThumbnail(entry.id);
    } catch (error) {
      noteUnbuilt('create_stack', cut(error));
      d.log('error', `Stack failed: ${cut(error)}`);
    }
  }

  async createPano(ids: readonly string[]): Promise<void> {
    const d = this.d;
    if (ids.length < 2) return;
    try {
      const entry = await d.createPano([...ids]);
      if (!entry) {
        d.log('warn', 'Stitching needs the desktop app: there are no source files here.');
        return;
      }
      d.dispatch({ type: 'add_stack_image', image: entry });
      d.refreshThumbnail(entry.id);
      d.log('info', `Stitching ${ids.length} frames into ${entry.name}. Open it to see the result.`);
    } catch (error) {
      noteUnbuilt('create_pano', cut(error));
      d.log('error', `Panorama failed: ${cut(error)}`);
    }
  }

  async appendToStack(stackId: string, ids: readonly string[]): Promise<void> {
    const d = this.d;
    const frames = this.images(ids).filter((i) => !isMergedName(i.name)).map((i) => i.id);
    try {
      const answer = await d.stackAppend(stackId, frames);
      if (answer === null || answer === undefined) d.log('warn', 'Add to stack did nothing: not in the app?');
      else d.refreshThumbnail(stackId);
    } catch (error) {
      d.log('warn', `Add to stack failed: ${cut(error)}`);
    }
  }

  /** Bakes the photographs one after another; a cancel or a failure stops the run. */
  async bakeAll(ids: readonly string[], format: string): Promise<number> {
    const d = this.d;
    let baked = 0;
    for (const img of this.images(ids)) {
      d.dispatch({ type: 'set_baking', id: img.id });
      try {
        // The watch answers null for a cancel (the user's, or the back end's canceled answer) and
        // passes on the back end's own null, which means there is nothing to bake here.
        let answered = false;
        const entry = await d.tracker.watchBake(`Baking ${img.name || 'the photograph'}`, async () => {
          const out = await d.bake(img.id, format);
          answered = true;
          return out;
        });
        if (entry === null && (!answered || d.tracker.opCanceled('bake'))) {
          d.log('info', BAKE_CANCELED);
          break;
        }
        if (entry === null) {
          d.log('warn', 'Baking needs the desktop app and a photograph on disk.');
          break;
        }
        d.dispatch({ type: 'add_stack_image', image: { ...entry, edited: false } });
        d.log('info', `Baked ${entry.name}`);
        d.refreshThumbnail(entry.id);
        baked += 1;
      } catch (error) {
        const text = cut(error);
        noteUnbuilt('bake_composite', text);
        // A stack merge set aside on the way (its merge was cancelled) cancels the bake too.
        const canceled = text.includes(BAKE_CANCELED) || text.includes(STACK_SET_ASIDE);
        d.log(canceled ? 'info' : 'error', canceled ? BAKE_CANCELED : `Baking failed: ${text}`);
        break;
      } finally {
        d.dispatch({ type: 'set_baking', id: null });
      }
    }
    return baked;
  }
}
