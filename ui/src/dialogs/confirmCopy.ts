// The texts of the confirmation dialog that every destructive library action goes through: the
// title, the body, the buttons and whether the action is a dangerous one, by the action's kind
// and step. Singular and plural are chosen by count.

export interface ConfirmAction {
  type: string;
  [field: string]: unknown;
}

export interface ConfirmCopy {
  title: string;
  body: string;
  confirm: string;
  cancel: string;
  danger: boolean;
  /** Paths listed under the body. */
  listed?: string[];
}

/** Steps a kind takes: flushing asks twice. */
export const CONFIRM_STEPS: Readonly<Record<string, number>> = { flush_folder: 2 };

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.round(v)) : 0);
const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
const photos = (n: number) => `${n} ${plural(n, 'photograph', 'photographs')}`;
const folders = (n: number) => `${n} ${plural(n, 'folder', 'folders')}`;
const baseName = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || path;

/** One name, "<a> and <b>", or "<a> and <n> others". */
export function names(all: readonly string[]): string {
  if (all.length === 0) return '';
  if (all.length === 1) return all[0];
  if (all.length === 2) return `${all[0]} and ${all[1]}`;
  return `${all[0]} and ${all.length - 1} others`;
}

function trashCopy(a: ConfirmAction): ConfirmCopy {
  const ids = list(a.ids);
  const n = ids.length;
  const missing = list(a.missing).filter((id) => ids.includes(id));
  const named = list(a.names);
  if (n > 0 && missing.length === n) {
    const who = named.length === n && n <= 3 ? names(named) : `These ${photos(n)}`;
    return {
      title: 'Remove from catalog',
      confirm: 'Remove from catalog',
      cancel: 'Cancel',
      danger: true,
      body: `${who} ${plural(n, 'is', 'are')} not where the catalog says, so there is nothing to move to the trash. ${plural(n, 'Its catalog record', 'Their catalog records')} will be removed instead: ratings, flags, keywords and collections are forgotten, the edits are kept, and nothing on disk is touched. If the file moved, Relink finds it instead.`,
    };
  }
  const who = named.length === n && n <= 3 ? names(named) : photos(n);
  let body = `${who} will be moved into a .trash folder beside them. The files are not deleted and nothing is lost: ratings, flags and edits are kept, and Put Back returns them. Tervix never empties the trash, so delete that folder yourself when you are sure.`;
  const m = missing.length;
  if (m > 0) body += ` ${m} of them ${plural(m, 'is', 'are')} not where the catalog says, so there is nothing to move: ${plural(m, 'its record is', 'their records are')} removed from the catalog instead.`;
  return { title: 'Move to trash', confirm: 'Move to trash', cancel: 'Cancel', danger: true, body };
}

function flushCopy(a: ConfirmAction, step: number): ConfirmCopy {
  const images = count(a.images);
  if (step >= 2) {
    return {
      title: 'Flush folder: there is no undo',
      confirm: `Flush ${photos(images)}`,
      cancel: 'Cancel',
      danger: true,
      body: `The ratings, flags, keywords and collection membership of ${photos(images)} cannot be brought back once flushed; they would have to be set again by hand. The photographs and their edits are not affected.`,
    };
  }
  const inside = Math.max(0, count(a.folders) - 1);
  const scope = a.only === true ? ' (its own photographs only; the folders inside it keep their records)' : inside > 0 ? ` and the ${folders(inside)} inside it` : '';
  let body = `${baseName(str(a.path))}${scope} will be forgotten by the catalog, with the ratings, flags, keywords and collection membership of ${photos(images)}. The files stay where they are, and their edits are kept outside the catalog and return if the folder is added again. To keep the records and only clear the list, use Hide folder instead.`;
  const t = count(a.trashed);
  if (t > 0)
    body += ` The ${photos(t)} in its .trash ${plural(t, 'is', 'are')} forgotten too; the ${plural(t, 'file stays', 'files stay')} in .trash, and opening the folder again finds ${plural(t, 'it', 'them')} there.`;
  return { title: 'Flush folder', confirm: 'Flush folder…', cancel: 'Cancel', danger: true, body };
}

function deleteCollectionCopy(a: ConfirmAction): ConfirmCopy {
  const n = count(a.count);
  const held =
    n === 0
      ? 'It holds no photographs.'
      : n === 1
        ? 'The photograph in it stays in the catalog and on disk, with its rating, flag and edits.'
        : `The ${n} photographs in it stay in the catalog and on disk, with their ratings, flags and edits.`;
  return { title: 'Delete collection', confirm: 'Delete collection', cancel: 'Cancel', danger: true, body: `"${str(a.name)}" will be deleted. ${held} Undo brings the collection back.` };
}

/** The dialog's texts for an action at a step; an error for a kind without copy. */
export function confirmCopy(a: ConfirmAction, step = 1): ConfirmCopy {
  switch (a.type) {
    case 'backup_failed':
      return { title: 'Catalog backup failed', body: str(a.message), confirm: 'Open Preferences', cancel: 'Later', danger: false };
    case 'trash_images':
      return trashCopy(a);
    case 'delete_take':
      return {
        title: 'Delete take',
        confirm: 'Delete take',
        cancel: 'Cancel',
        danger: true,
        body: `"${str(a.name)}" and the edits in it will be deleted. The photograph and your other takes are untouched. This one cannot be undone: history belongs to the take it was made in.`,
      };
    case 'hide_folder': {
      const inside = Math.max(0, count(a.folders) - 1);
      const n = count(a.images);
      return {
        title: 'Hide folder',
        confirm: 'Hide folder',
        cancel: 'Cancel',
        danger: false,
        body: `${baseName(str(a.path))}${inside > 0 ? ` and the ${folders(inside)} inside it` : ''} will leave the Folders list. Nothing is deleted or forgotten: the ${photos(n)} ${plural(n, 'keeps its', 'keep their')} ratings, flags, keywords, collections and edits, and opening the folder again brings it back.`,
      };
    }
    case 'flush_folder':
      return flushCopy(a, step);
    case 'forget_missing_folder': {
      const n = list(a.ids).length;
      return {
        title: 'Forget missing photos',
        confirm: `Forget ${photos(n)}`,
        cancel: 'Cancel',
        danger: true,
        body: `${photos(n)} in ${baseName(str(a.path))} ${plural(n, 'is', 'are')} not where the catalog says. ${plural(n, 'Its record is', 'Their records are')} removed: ratings, flags, keywords and collections are forgotten, the edits are kept, and nothing on disk is touched. The rest of the folder is left as it is. If ${plural(n, 'it', 'they')} moved, Relink finds ${plural(n, 'it', 'them')} instead.`,
      };
    }
    case 'forget_missing_trashed': {
      const n = list(a.ids).length;
      let body = `Removes ${n} trashed ${plural(n, 'photograph', 'photographs')} and ${plural(n, 'its', 'their')} edits from the catalog. ${plural(n, 'Its file is', 'Their files are')} no longer in .trash, removed outside Tervix. No file on disk is touched, and recovery bundles made earlier still hold ${plural(n, 'its', 'their')} edits. There is no undo.`;
      const skipped = count(a.skipped);
      if (skipped > 0) body += ` ${skipped} on a drive that is not connected (${list(a.skippedVolumes).join(', ')}) ${plural(skipped, 'is', 'are')} not checked and ${plural(skipped, 'stays', 'stay')}.`;
      return { title: 'Forget missing trashed photos', confirm: `Forget ${photos(n)}`, cancel: 'Cancel', danger: true, body, listed: list(a.paths) };
    }
    case 'delete_collection':
      return deleteCollectionCopy(a);
    case 'recover_hidden': {
      const n = count(a.count);
      return {
        title: 'Recover hidden',
        confirm: 'Recover',
        cancel: 'Cancel',
        danger: false,
        body:
          n === 1
            ? '1 hidden photograph will reappear in this folder, with the rating and edits it had.'
            : `${n} hidden photographs will reappear in this folder, with the ratings and edits they had.`,
      };
    }
    default:
      throw new Error(`no confirmation copy for ${JSON.stringify(a)}`);
  }
}
