import { describe, expect, it } from 'vitest';
import { confirmCopy, names } from './confirmCopy';

describe('the confirmation texts', () => {
  it.each([
    [{ type: 'trash_images', ids: ['1'], names: ['a.jpg'] }, 'Move to trash', 'a.jpg will be moved into a .trash folder beside them.'],
    [{ type: 'trash_images', ids: ['1', '2'], names: ['a.jpg', 'b.jpg'], missing: ['2'] }, 'Move to trash', ' 1 of them is not where the catalog says, so there is nothing to move: its record is removed'],
    [{ type: 'trash_images', ids: ['1', '2'], names: ['a.jpg', 'b.jpg'], missing: ['1', '2'] }, 'Remove from catalog', 'a.jpg and b.jpg are not where the catalog says'],
    [{ type: 'trash_images', ids: ['1', '2', '3', '4'], names: ['a', 'b', 'c', 'd'], missing: ['1', '2', '3', '4'] }, 'Remove from catalog', 'These 4 photographs are not where'],
    [{ type: 'delete_collection', id: 1, name: 'Keep', count: 3 }, 'Delete collection', '"Keep" will be deleted. The 3 photographs in it stay in the catalog and on disk, with their ratings, flags and edits. Undo brings the collection back.'],
    [{ type: 'delete_collection', id: 1, name: 'Keep', count: 1 }, 'Delete collection', 'The photograph in it stays in the catalog'],
    [{ type: 'delete_collection', id: 1, name: 'Keep', count: 0 }, 'Delete collection', 'It holds no photographs.'],
    [{ type: 'hide_folder', path: '/p/shoot', folders: 3, images: 1 }, 'Hide folder', 'shoot and the 2 folders inside it will leave the Folders list. Nothing is deleted or forgotten: the 1 photograph keeps its'],
    [{ type: 'forget_missing_folder', path: '/p/shoot', ids: ['1'] }, 'Forget missing photos', '1 photograph in shoot is not where the catalog says. Its record is removed'],
    [{ type: 'forget_missing_trashed', ids: ['1', '2'], paths: [], skipped: 1, skippedVolumes: ['USB'] }, 'Forget missing trashed photos', ' 1 on a drive that is not connected (USB) is not checked and stays.'],
    [{ type: 'recover_hidden', path: '/p', count: 1 }, 'Recover hidden', '1 hidden photograph will reappear in this folder, with the rating and edits it had.'],
    [{ type: 'backup_failed', message: 'disk full' }, 'Catalog backup failed', 'disk full'],
  ])('%o', (action, title, part) => {
    const copy = confirmCopy(action);
    expect(copy.title).toBe(title);
    expect(copy.body).toContain(part);
  });

  it('asks twice before a flush, the second button naming the count', () => {
    const a = { type: 'flush_folder', path: '/p/shoot', folders: 1, images: 2, trashed: 1, only: false };
    const first = confirmCopy(a, 1);
    expect(first.confirm).toBe('Flush folder…');
    expect(first.body).toContain('The 1 photograph in its .trash is forgotten too; the file stays in .trash, and opening the folder again finds it there.');
    const second = confirmCopy(a, 2);
    expect(second.title).toBe('Flush folder: there is no undo');
    expect(second.confirm).toBe('Flush 2 photographs');
    expect(confirmCopy({ ...a, only: true }).body).toContain('shoot (its own photographs only; the folders inside it keep their records) will be forgotten');
  });

  it('names one, two, or the first and how many others', () => {
    expect([names(['a']), names(['a', 'b']), names(['a', 'b', 'c'])]).toEqual(['a', 'a and b', 'a and 2 others']);
  });

  it('refuses a kind it has no copy for', () => {
    expect(() => confirmCopy({ type: 'wipe_disk' })).toThrow('no confirmation copy for {"type":"wipe_disk"}');
  });
});
