// The Library panel: the catalog header with the open-folder chip, the shortlist of folders opened
// before, the folder tree of the open root and the list of collections.
import { memo, useState, type KeyboardEvent } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import { dividerDrag } from '../chrome/navigation';
import type { TreeNode } from '../store/branches/library';
import { Collections } from './Collections';
import { useLibrary } from './context';
import { FolderMenu, type FolderMenuRequest } from './FolderMenu';
import { TrashIcon } from '../chrome/icons';

interface FolderRow {
  id: number;
  name: string;
  path: string;
  count: number;
}

const TREE_DEPTH_SHOWN = 64;

/** The rows of the tree that are on screen: open branches only, hidden folders left out. */
export function visibleTreeRows(root: TreeNode | null, hidden: readonly string[]): Array<{ node: TreeNode; depth: number }> {
  const out: Array<{ node: TreeNode; depth: number }> = [];
  if (!root) return out;
  const stack: Array<{ node: TreeNode; depth: number }> = [{ node: root, depth: 0 }];
  while (stack.length > 0) {
    const { node, depth } = stack.pop()!;
    out.push({ node, depth });
    if (!node.expanded || !Array.isArray(node.children) || depth >= TREE_DEPTH_SHOWN) continue;
    const children = node.children.filter((c) => !hidden.includes(c.path));
    for (let i = children.length - 1; i >= 0; i -= 1) stack.push({ node: children[i], depth: depth + 1 });
  }
  return out;
}

/** The row of a row's parent (itself for the root). */
function parentRow(rows: ReadonlyArray<{ depth: number }>, i: number): number {
  for (let j = i - 1; j >= 0; j -= 1) if (rows[j].depth < rows[i].depth) return j;
  return i;
}

/** Focuses the j-th sibling row of the key's row (held to the list's ends). */
const rowFocus = (e: KeyboardEvent<HTMLDivElement>, count: number) => (j: number) =>
  (e.currentTarget.parentElement?.children[Math.max(0, Math.min(count - 1, j))] as HTMLElement | undefined)?.focus();

/** The keys of a flat list of rows (the folder shortlist): Arrow Down and Up move between the
 * rows, Home and End to the ends, Enter and Space open the row. */
function listKeys(e: KeyboardEvent<HTMLDivElement>, i: number, count: number, open: () => void): void {
  const focus = rowFocus(e, count);
  if (e.key === 'ArrowDown') focus(i + 1);
  else if (e.key === 'ArrowUp') focus(i - 1);
  else if (e.key === 'Home') focus(0);
  else if (e.key === 'End') focus(count - 1);
  else if (e.key === 'Enter' || e.key === ' ') open();
  else return;
  e.preventDefault();
  e.stopPropagation();
}

/** The line under the folder's counts when it holds pictures the library does not list. */
export function unlistedText(n: number): string {
  return `${n} picture${n === 1 ? '' : 's'} not listed: WebP, GIF and JPEG XL files do not open as photographs`;
}

function Section({ title, testid, children }: { title: string; testid: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <div className="browser-section" data-testid={testid}>
      <button className="fold" onClick={() => setOpen(!open)} aria-expanded={open}>
        {open ? '▾' : '▸'} {title.toUpperCase()}
      </button>
      {open && children}
    </div>
  );
}

export const LibraryPanel = memo(function LibraryPanel({ width, onOpenFolder }: { width: number; onOpenFolder(): void }) {
  const dispatch = useDispatch();
  const { flows } = useLibrary();
  const label = useSelect((s) => s.libraryLabel);
  const count = useSelect((s) => s.images.length);
  const folders = useSelect((s) => s.folders) as unknown as FolderRow[];
  const collectionCount = useSelect((s) => s.collections.length);
  const unlisted = useSelect((s) => s.libraryUnlisted);
  const treeHeight = useSelect((s) => s.panelSizes.libraryTree);
  const withTrash = useSelect((s) => s.foldersWithTrash);
  const missing = useSelect((s) => s.foldersMissing);
  const edited = useSelect((s) => s.editedFolders);
  const openEdited = useSelect((s) => s.images.some((i) => i.edited));
  // A folder is marked edited when it or a folder under it is in the edited list, and the open
  // folder also when one of its loaded photographs is edited.
  const editedUnder = (path: string) =>
    edited.some((p) => p === path || p.startsWith(`${path}/`) || p.startsWith(`${path}\\`)) || (openEdited && path === activePath && collection === null);
  const [menu, setMenu] = useState<FolderMenuRequest | null>(null);
  const menuAt = (path: string, name: string, inTree: boolean) => (e: React.MouseEvent) => {
    e.preventDefault();
    setMenu({ path, name, inTree, x: e.clientX, y: e.clientY });
  };
  const missingIn = (path: string) => {
    const m = missing[path];
    return Array.isArray(m) ? m.length : 0;
  };
  const tree = useSelect((s) => s.folderTree) as TreeNode | null;
  const hidden = useSelect((s) => s.hiddenFolders);
  const activePath = useSelect((s) => s.activeFolderPath);
  const collection = useSelect((s) => s.activeCollection);
  const rows = visibleTreeRows(tree, hidden);

  const toggle = (node: TreeNode) => {
    if (node.children === null) void flows.listIntoTree(node.path, true);
    else if (node.expanded) dispatch({ type: 'set_tree_node', path: node.path, expanded: false });
    else void flows.listIntoTree(node.path, true);
  };
  // The shortlist's keyboard tab stop: the open folder's row, else the first.
  const folderStop = Math.max(0, collection === null ? folders.findIndex((f) => f.path === activePath) : -1);
  const treeKeys = (e: KeyboardEvent<HTMLDivElement>, i: number) => {
    const focus = rowFocus(e, rows.length);
    const { node } = rows[i];
    if (e.key === 'ArrowDown') focus(i + 1);
    else if (e.key === 'ArrowUp') focus(i - 1);
    else if (e.key === 'Home') focus(0);
    else if (e.key === 'End') focus(rows.length - 1);
    else if (e.key === 'ArrowRight') node.expanded ? focus(i + 1) : toggle(node);
    else if (e.key === 'ArrowLeft') node.expanded ? toggle(node) : focus(parentRow(rows, i));
    else if (e.key === 'Enter' || e.key === ' ') void flows.openFolderInTree(node.path);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div className="browser-panel ui-zoom" data-testid="browser-panel" style={{ width }}>
      <div className="browser-head">
        <div className="row" style={{ justifyContent: 'space-between' }}>
          <span className="kicker">Catalog</span>
          <button className="btn chip" data-testid="open-folder" data-hint="Open a folder of images" data-hint-cmd="file.open" onClick={onOpenFolder}>
            + Folder
          </button>
        </div>
        <div className="label" data-testid="library-label">
          {label}
        </div>
        <div className="kicker" style={{ textTransform: 'none', letterSpacing: 0 }}>
          {count} images · {collectionCount} collection{collectionCount === 1 ? '' : 's'}
        </div>
        {unlisted > 0 && collection === null && (
          <div className="kicker" data-testid="library-unlisted" style={{ textTransform: 'none', letterSpacing: 0 }}>
            {unlistedText(unlisted)}
          </div>
        )}
      </div>
      <Section title="Folders" testid="folders-section">
        {folders.length === 0 ? (
          <div className="panel-note">Folders you open with the folder button appear here.</div>
        ) : (
          <div style={{ maxHeight: 132, overflowY: 'auto' }} role="listbox" aria-label="Folders opened before" data-testid="folder-list">
            {folders.map((f, i) => (
              <div
                key={f.path}
                className={`folder-row${activePath === f.path && collection === null ? ' on' : ''}`}
                role="option"
                aria-selected={activePath === f.path && collection === null}
                tabIndex={i === folderStop ? 0 : -1}
                data-testid="folder-row"
                data-hint={f.path}
                onKeyDown={(e) => listKeys(e, i, folders.length, () => void flows.openFolderInTree(f.path))}
                onClick={() => void flows.openFolderInTree(f.path)}
                onContextMenu={menuAt(f.path, f.name, false)}
              >
                <span>{f.name}</span>
                {editedUnder(f.path) && <span className="mark edited" data-testid="folder-edited" data-hint="Holds edited photographs">●</span>}
                {withTrash.includes(f.path) && <span className="mark" data-hint="This folder has a .trash"><TrashIcon /></span>}
                {missingIn(f.path) > 0 && <span className="mark missing" data-testid="folder-missing" data-hint="Photographs whose file has moved">{missingIn(f.path)}</span>}
                <span className="count">{Math.max(0, f.count - missingIn(f.path))}</span>
              </div>
            ))}
          </div>
        )}
        {rows.length > 0 && (
          <>
            <div className="kicker">Tree</div>
            <div style={{ height: treeHeight, overflowY: 'auto' }} role="tree" data-testid="folder-tree">
              {rows.map(({ node, depth }, i) => {
                const on = node.path === activePath && collection === null;
                const hasChildren = node.children === null || node.children.some((c) => !hidden.includes(c.path));
                return (
                  <div
                    key={node.path}
                    className={`tree-row${on ? ' on' : ''}`}
                    style={{ paddingLeft: 10 + depth * 12 }}
                    role="treeitem"
                    aria-expanded={hasChildren ? node.expanded : undefined}
                    tabIndex={on || (i === 0 && activePath === null) ? 0 : -1}
                    data-testid="tree-row"
                    data-path={node.path}
                    onKeyDown={(e) => treeKeys(e, i)}
                    onClick={() => void flows.openFolderInTree(node.path)}
                    onContextMenu={menuAt(node.path, node.name, true)}
                  >
                    <span
                      className="toggle"
                      onClick={(e) => {
                        e.stopPropagation();
                        toggle(node);
                      }}
                    >
                      {hasChildren ? (node.expanded ? '▾' : '▸') : ''}
                    </span>
                    <span>{node.name}</span>
                    {editedUnder(node.path) && <span className="mark edited" data-hint="Holds edited photographs">●</span>}
                    {withTrash.includes(node.path) && <span className="mark" data-hint="This folder has a .trash"><TrashIcon /></span>}
                    {missingIn(node.path) > 0 && <span className="mark missing" data-testid="tree-missing">{missingIn(node.path)}</span>}
                  </div>
                );
              })}
            </div>
            <div
              className="divider row"
              data-testid="divider-library-tree"
              data-hint="Drag to make the folder tree taller or shorter"
              onMouseDown={(e) => {
                let size = treeHeight;
                dividerDrag(e, 'y', (delta) => {
                  size += delta;
                  dispatch({ type: 'set_panel_size', panel: 'libraryTree', size });
                });
              }}
            />
          </>
        )}
      </Section>
      <Section title="Collections" testid="collections-section">
        <Collections />
      </Section>
      <FolderMenu request={menu} close={() => setMenu(null)} />
    </div>
  );
});
