// The File and Edit menus.
import { NOTHING_TO_REDO, NOTHING_TO_UNDO } from '../commands';
import { actRow, sep, submenu, type Menu, type MenuItem } from '../../chrome/menus/model';
import { cmdRow, type MenuEnv } from './env';

export { NOTHING_TO_REDO, NOTHING_TO_UNDO } from '../commands';
export const NO_TARGET = 'Select a photograph in the thumbnails first.';
export const DUPLICATE_WORKSPACE = 'Works in the Graph and Canvas workspaces, on the nodes selected there.';
export const DUPLICATE_NOTHING = 'Select one or more nodes in the graph first.';
export const DUPLICATE_NONE_COPYABLE = 'Output, the photograph, layer cards and Finish cannot be copied.';

/** Whether a node may be copied: not the photograph, the output, the Finish stack, the document
 * selection, a layer card or a Finish or inpaint part. */
export function copyableNode(id: string): boolean {
  if (id === 'src' || id === 'output' || id === 'art' || id === 'sel_doc') return false;
  if (/^layer_\d+_/.test(id)) return false;
  return !id.startsWith('art_') && !id.startsWith('inpaint_');
}

export function fileMenu(env: MenuEnv): Menu {
  const recent = env.flows.recent?.rows() ?? [actRow('No recent catalogs', 'menu-recent-none', undefined, { why: '' })];
  const items: MenuItem[] = [
    cmdRow(env, 'file.open', 'Open folder…', { hint: 'Pick a folder of photographs and open it in the library.' }),
    cmdRow(env, 'catalog.manage', 'Catalogs and recovery…', { hint: 'Make, open, back up or restore a catalog, or make a recovery bundle.' }),
    submenu('Recent Catalogs', 'menu-recent-catalogs', recent, 'Switch to a catalog used before.'),
    sep(),
    cmdRow(env, 'app.preferences', 'Preferences…', { hint: 'Settings of the whole program.' }),
    sep(),
    actRow('Exit', 'menu-exit', env.flows.exit ?? (() => {}), { hint: 'Close Tervix; edits still being saved land first.' }),
  ];
  return { id: 'file', label: 'File', items };
}

export function undoReason(env: MenuEnv): string | null {
  const s = env.state;
  return s.undoStack.length === 0 && s.libraryUndo.length === 0 ? NOTHING_TO_UNDO : null;
}

export function redoReason(env: MenuEnv): string | null {
  const s = env.state;
  return s.redoStack.length === 0 && s.libraryRedo.length === 0 ? NOTHING_TO_REDO : null;
}

export function duplicateReason(env: MenuEnv): string | null {
  const s = env.state;
  if (s.mode !== 'advanced' && s.mode !== 'canvas') return DUPLICATE_WORKSPACE;
  if (s.selection.length === 0) return DUPLICATE_NOTHING;
  if (!s.selection.some(copyableNode)) return DUPLICATE_NONE_COPYABLE;
  return null;
}

export function hasTarget(env: MenuEnv): boolean {
  return env.state.imageSelection.length > 1 || env.state.activeImage !== '';
}

export function forgetReason(env: MenuEnv): string | null {
  const { count, skipped } = env.state.missingTrashed;
  if (count > 0) return null;
  return skipped > 0 ? `None to forget; ${skipped} on unplugged drives were not checked.` : 'None to forget: each trashed photo still has its file.';
}

export function editMenu(env: MenuEnv): Menu {
  const items: MenuItem[] = [
    cmdRow(env, 'edit.undo', 'Undo', { hint: 'Take back the last change.', why: undoReason(env) }),
    cmdRow(env, 'edit.redo', 'Redo', { hint: 'Do again what was taken back.', why: redoReason(env) }),
    sep(),
    cmdRow(env, 'edit.duplicate', 'Duplicate Nodes', { hint: 'Copy the selected nodes beside themselves.', why: duplicateReason(env) }),
    sep(),
    cmdRow(env, 'edit.reset', 'Reset all edits', { hint: 'Put the photograph back as it was shot; Undo brings the edits back.' }),
    cmdRow(env, 'image.trash', 'Move to Trash…', { testid: 'menu-edit-trash', hint: 'Move the photograph to the catalog trash, after asking.', why: hasTarget(env) ? null : NO_TARGET }),
    actRow('Trash…', 'menu-trash-view', env.flows.showTrash, {
      hint: 'List the photographs in the trash and put them back where they came from.',
      why: env.flows.showTrash ? null : 'Not available in this window.',
    }),
    actRow('Forget Missing Trashed Photos…', 'menu-forget-missing', env.flows.forgetMissingTrashed, {
      hint: 'Drop trashed photographs whose files are gone from the catalog.',
      why: forgetReason(env) ?? (env.flows.forgetMissingTrashed ? null : 'Not available in this window.'),
    }),
  ];
  return { id: 'edit', label: 'Edit', items };
}
