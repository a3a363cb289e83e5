// The missing-file marks of the side lists: the known folder paths (the shortlist and every open
// branch of the tree) are checked 250 ms after they or the number of loaded photographs change; a
// newer change cancels the wait.
import { useEffect } from 'react';
import { foldersMissing, type FolderMissingRow } from '../backend/wrappers';
import type { AppStore } from '../store/appStore';
import type { AppState } from '../store';
import type { TreeNode } from '../store/branches/library';

export const MISSING_CHECK_DELAY_MS = 250;
const TREE_WALK_LIMIT = 10000;

/** The shortlist's paths and those of the tree's open branches, sorted, each once. */
export function knownFolderPaths(s: Pick<AppState, 'folders' | 'folderTree'>): string[] {
  const out = new Set<string>();
  for (const f of s.folders as Array<{ path?: unknown }>) if (typeof f.path === 'string') out.add(f.path);
  const stack: TreeNode[] = s.folderTree ? [s.folderTree as unknown as TreeNode] : [];
  while (stack.length > 0 && out.size < TREE_WALK_LIMIT) {
    const n = stack.pop()!;
    out.add(n.path);
    if (n.expanded && Array.isArray(n.children)) stack.push(...n.children);
  }
  return [...out].sort();
}

/** Folder path -> ids of its photographs whose file is gone, from a "folders_missing" answer. */
export function missingByFolder(rows: readonly FolderMissingRow[] | null | undefined): Record<string, string[]> {
  return Object.fromEntries((rows ?? []).filter((r) => typeof r?.path === 'string' && Array.isArray(r.missing)).map((r) => [r.path, r.missing]));
}

export function useMissingMarks(store: AppStore, inShell: boolean): void {
  useEffect(() => {
    if (!inShell) return undefined;
    let key = '';
    let timer: ReturnType<typeof setTimeout> | null = null;
    let asked = 0;
    let seen: readonly unknown[] = [];
    const check = () => {
      const s = store.getState();
      const inputs = [s.folders, s.folderTree, s.images.length];
      if (inputs.every((v, i) => v === seen[i])) return;
      seen = inputs;
      const paths = knownFolderPaths(s);
      const next = `${paths.join('\n')}|${s.images.length}`;
      if (next === key) return;
      key = next;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        asked += 1;
        const mine = asked;
        void foldersMissing(paths)
          .then((rows) => {
            if (mine === asked) store.dispatch({ type: 'set_folders_missing', folders: missingByFolder(rows) });
          })
          .catch(() => {});
      }, MISSING_CHECK_DELAY_MS);
    };
    const unsub = store.subscribe(check);
    check();
    return () => {
      unsub();
      if (timer !== null) clearTimeout(timer);
    };
  }, [store, inShell]);
}
