// The folder menu (right-click on a shortlist or tree row): expand and collapse, new folder and
// rename through the name box, copy path, refresh, reveal, hide, flush, forget missing photos,
// the trash (its view, with Put Back, and the folder in the system browser) and hidden
// photographs.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createFolder, renameFolder, revealFolder, revealTrash } from '../backend/wrappers';
import { errorText } from '../backend/command';
import { MenuList } from '../chrome/MenuList';
import { actRow, sep, type MenuItem } from '../chrome/menus/model';
import { flashStatus } from '../hints/hints';
import { useAppStore } from '../store/appStore';
import { logMsg } from '../log/log';
import { openTrashView, useLibrary } from './context';
import { menuPlace } from './menu';

/** What a folder rename says: the new name, and how many trash folders could not follow it. */
export function renamedText(name: string, trashProblems: number): string {
  return trashProblems === 0 ? `Renamed to ${name}.` : `Renamed to ${name}, but ${trashProblems} trash folder could not be updated; see the Console.`;
}

export interface FolderMenuRequest {
  path: string;
  name: string;
  inTree: boolean;
  x: number;
  y: number;
}

const cut = (e: unknown) => errorText(e).replace(/^Error: /, '');
const flash = (text: string, seconds = 6) => flashStatus(text, seconds * 1000);
const parentOf = (path: string) => path.replace(/[\\/][^\\/]+[\\/]?$/, '') || path;

/** The name box of a new folder or a rename: Enter submits (once at a time), Escape or a click
 * outside closes, an error shows under the field and keeps it open. */
function NameBox({ title, initial, submit, close }: { title: string; initial: string; submit(name: string): Promise<string | null>; close(): void }) {
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) close();
    };
    document.addEventListener('mousedown', down, true);
    return () => document.removeEventListener('mousedown', down, true);
  }, [close]);
  const keys = async (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Escape') close();
    if (e.key !== 'Enter' || busy.current) return;
    busy.current = true;
    const problem = await submit(text.trim());
    busy.current = false;
    if (problem) setError(problem);
    else close();
  };
  return (
    <div className="scrim">
      <div ref={box} className="modal" data-testid="folder-name" role="dialog">
        <h2>{title}</h2>
        <input autoFocus value={text} onFocus={(e) => e.currentTarget.select()} onChange={(e) => setText(e.target.value)} onKeyDown={(e) => void keys(e)} data-testid="folder-name-input" />
        {error && <div className="error" data-testid="folder-name-error">{error}</div>}
      </div>
    </div>
  );
}

export const FolderMenu = memo(function FolderMenu({ request, close }: { request: FolderMenuRequest | null; close(): void }) {
  const store = useAppStore();
  const { flows, actions } = useLibrary();
  const [nameBox, setNameBox] = useState<{ kind: 'new' | 'rename'; path: string; name: string } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!request) return undefined;
    const down = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) close();
    };
    document.addEventListener('mousedown', down, true);
    return () => document.removeEventListener('mousedown', down, true);
  }, [request, close]);

  const nameBoxView = nameBox && (
    <NameBox
      title={nameBox.kind === 'new' ? 'New folder' : 'Rename folder'}
      initial={nameBox.kind === 'new' ? '' : nameBox.name}
      close={() => setNameBox(null)}
      submit={async (name) => {
        try {
          if (nameBox.kind === 'new') {
            await createFolder(nameBox.path, name);
            await flows.listIntoTree(nameBox.path, true);
            flash(`Made ${name}.`);
          } else {
            // The back end answers {path, problems}; the demonstration answers the path alone.
            const answer: unknown = await renameFolder(nameBox.path, name);
            const record = typeof answer === 'object' && answer !== null ? (answer as { path?: unknown; problems?: unknown }) : null;
            const target = typeof answer === 'string' ? answer : typeof record?.path === 'string' ? record.path : `${parentOf(nameBox.path)}/${name}`;
            const problems = Array.isArray(record?.problems) ? record.problems.map(String) : [];
            for (const p of problems) logMsg('warn', `Renamed, but this trash could not be updated: ${p}`);
            store.dispatch({ type: 'rename_tree_node', from: nameBox.path, to: target, name });
            const s = store.getState();
            if (s.activeCollection === null && s.activeFolderPath !== null && (s.activeFolderPath === nameBox.path || s.activeFolderPath.startsWith(`${nameBox.path}/`)))
              await flows.openFolderInTree(target + s.activeFolderPath.slice(nameBox.path.length));
            flash(renamedText(name, problems.length));
            await flows.refreshCatalogLists();
          }
          return null;
        } catch (error) {
          return cut(error);
        }
      }}
    />
  );
  if (!request) return nameBoxView;
  const s = store.getState();
  const { path } = request;
  const missing = s.foldersMissing[path];
  const missingIds = Array.isArray(missing) ? (missing as unknown[]).filter((x): x is string => typeof x === 'string') : [];
  const items: MenuItem[] = [];
  if (request.inTree) {
    items.push(
      actRow('Expand all children', 'folder-menu-expand-all', () => void flows.expandAll(path)),
      actRow('Collapse all children', 'folder-menu-collapse-all', () => {
        flows.cancelExpandAll();
        store.dispatch({ type: 'collapse_tree_below', path });
      }),
      sep(),
    );
  }
  items.push(
    actRow('New folder…', 'folder-menu-new', () => setNameBox({ kind: 'new', path, name: '' })),
    actRow('Rename…', 'folder-menu-rename', () => setNameBox({ kind: 'rename', path, name: request.name })),
    actRow('Copy path', 'folder-menu-copy-path', () =>
      void navigator.clipboard
        ?.writeText(path)
        .then(() => flash('Path copied.'))
        .catch(() => flash('Could not copy the path.')),
    ),
    actRow('Refresh', 'folder-menu-refresh', () => {
      const st = store.getState();
      if (st.activeFolderPath === path && st.activeCollection === null) void flows.openFolderInTree(path);
      else void flows.listIntoTree(path, false).then(() => flows.refreshCatalogLists());
    }),
    actRow('Show in system browser', 'folder-menu-reveal', () => void revealFolder(path).catch((e: unknown) => flash(cut(e)))),
    sep(),
    actRow('Hide folder', 'folder-menu-hide', () => void actions.askHide(path)),
    actRow('Flush folder…', 'folder-menu-flush', () => void actions.askFlush(path, false)),
    actRow('Flush this folder only…', 'folder-menu-flush-only', () => void actions.askFlush(path, true)),
  );
  if (missingIds.length > 0)
    items.push(actRow('Forget missing photos…', 'folder-menu-forget-missing', () => store.dispatch({ type: 'ask_confirm', action: { type: 'forget_missing_folder', kind: 'forget_missing_folder', path, ids: missingIds } })));
  if (s.foldersWithTrash.includes(path))
    items.push(
      actRow('Trash…', 'folder-menu-trash-view', () => openTrashView(path), { hint: 'List the photographs in this folder\'s trash and put them back.' }),
      actRow('Show Trash in system browser', 'folder-menu-trash', () => void revealTrash(path).catch((e: unknown) => logMsg('error', `Could not open the trash: ${cut(e)}`))),
    );
  if (s.foldersWithHidden.includes(path)) items.push(actRow('Recover Hidden…', 'folder-menu-recover', () => void actions.askRecoverHidden(path)));
  const place = menuPlace(request.x, request.y, 40 + items.length * 22, window.innerWidth, window.innerHeight);
  const runRow = (item: MenuItem) => {
    close();
    item.act?.();
  };
  return (
    <>
      <div ref={box} style={{ position: 'fixed', left: place.left, top: place.top, zIndex: 80 }}>
        <div style={{ position: 'relative' }}>
          <MenuList items={items} overrides={{}} mac={false} testid="folder-menu" runRow={runRow} close={close} closeAll={close} />
        </div>
      </div>
      {nameBoxView}
    </>
  );
});
