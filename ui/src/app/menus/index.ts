// The menu bar's menus, in order: File, Edit, Select, Photo, then Layer in the Develop workspace
// or Node in the Graph and Canvas workspaces, View, Window and Help. Each list is cleaned of
// stray separators before it is shown.
import { cleanItems, type Menu } from '../../chrome/menus/model';
import { type MenuEnv } from './env';
import { editMenu, fileMenu } from './fileEdit';
import { layerMenu, nodeMenu } from './layerNode';
import { photoMenu } from './photo';
import { selectMenu } from './select';
import { helpMenu, viewMenu, windowMenu } from './viewWindowHelp';

export const WORKSPACE_LABELS: Readonly<Record<string, string>> = { simple: 'Develop', advanced: 'Graph', canvas: 'Canvas' };

/** The titles of the menus for a workspace (cheap: builds no rows). */
export function menuTitles(mode: string): Array<{ id: string; label: string }> {
  const middle = mode === 'simple' ? [{ id: 'layer', label: 'Layer' }] : mode === 'advanced' || mode === 'canvas' ? [{ id: 'node', label: 'Node' }] : [];
  return [
    { id: 'file', label: 'File' },
    { id: 'edit', label: 'Edit' },
    { id: 'select', label: 'Select' },
    { id: 'photo', label: 'Photo' },
    ...middle,
    { id: 'view', label: 'View' },
    { id: 'window', label: 'Window' },
    { id: 'help', label: 'Help' },
  ];
}

const BUILDERS: Readonly<Record<string, (env: MenuEnv) => Menu>> = {
  file: fileMenu,
  edit: editMenu,
  select: selectMenu,
  photo: photoMenu,
  layer: layerMenu,
  node: nodeMenu,
  view: viewMenu,
  window: windowMenu,
  help: helpMenu,
};

/** One menu's rows, built from the state now. */
export function buildMenu(id: string, env: MenuEnv): Menu | null {
  const build = Object.prototype.hasOwnProperty.call(BUILDERS, id) ? BUILDERS[id] : undefined;
  if (!build) return null;
  const menu = build(env);
  return { ...menu, items: cleanItems(menu.items) };
}

/** Every menu of the workspace. */
export function buildMenus(env: MenuEnv): Menu[] {
  return menuTitles(env.state.mode)
    .map((t) => buildMenu(t.id, env))
    .filter((m): m is Menu => m !== null);
}
