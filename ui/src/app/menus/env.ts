// What the menu bar's menus read and call (the window's state, dispatch, command runner and
// flows), and the rows that run a hotkey command or dispatch one action through it.
import { hotkeyEntry } from '../../index/hotkeys';
import type { FlowDeps } from '../../sectionface/finish/flows';
import type { Action, AppState } from '../../store';
import { actRow, type MenuItem, type RowOptions } from '../../chrome/menus/model';

/** The hint of a row's command from the hotkey table, when the row gives none. */
function tableHint(cmd: string): string | undefined {
  const h = hotkeyEntry(cmd);
  return h?.blurb ? `${h.blurb}.` : undefined;
}

/** What the menus read and call. Flows that are not on hand leave their rows disabled. */
export interface MenuEnv {
  state: AppState;
  dispatch: (action: Action) => void;
  /** The command runner with the window's callbacks; false when the command does not apply. */
  command(id: string): boolean;
  mac: boolean;
  inShell: boolean;
  log(level: 'info' | 'warn' | 'error', text: string): void;
  flows: MenuFlows;
}

export interface MenuFlows {
  exit?(): void;
  quickExport?(format: 'jpeg' | 'png'): void;
  about?(): void;
  checkUpdates?(): void;
  recent?: RecentCatalogMenu;
  /** The user's recipe list is read again when the Node menu opens. */
  reloadRecipes?(): void;
  /** The graph surface's size when it is on screen. */
  graphViewport?(): { w: number; h: number } | null;
  random?(): number;
  /** The recipes that come with the program. */
  builtinRecipes?(): unknown[];
  /** Adds recipe files to the user's recipes, and writes one recipe out as a file. */
  importRecipes?(): void;
  exportRecipe?(recipe: unknown): void;
  /** Collection membership of photographs: the open collection's id, or every collection. */
  collections?: {
    add(collectionId: number, ids: string[]): void;
    remove(collectionId: number, ids: string[]): void;
    removeFromAll(ids: string[]): void;
  };
  /** Opens two to four photographs side by side (Edit Together). */
  editTogether?(ids: string[]): void;
  /** Link Selected and Unlink. */
  links?: { link(ids: string[]): void; unlink(ids: string[]): void };
  /** Looks for trashed photographs whose file is gone and asks to forget them. */
  forgetMissingTrashed?(): void;
  /** Brings the open photograph's tile into view, opening the strip first when asked. */
  revealThumbnail?(opts: { expand?: boolean }): void;
  /** Relinks the missing photographs among the given ones. */
  relink?(ids: string[]): void;
  /** Opens the trash view of the whole catalog. */
  showTrash?(): void;
  /** Stores the app zoom as a UI preference and applies it. */
  setChromeZoom?(zoom: number): void;
  /** The FINISH layer flows' collaborators (image layers and layers from a file). */
  finish?: FlowDeps;
}

export interface RecentCatalogMenu {
  rows(): MenuItem[];
}

/** A row that runs a hotkey command through the runner and shows its binding. */
export function cmdRow(env: MenuEnv, cmd: string, label: string, o: RowOptions = {}): MenuItem {
  const why = o.why ?? null;
  const item: MenuItem = {
    kind: 'item',
    label,
    testid: o.testid ?? `menu-${cmd.replace(/\./g, '-')}`,
    cmd,
    hint: o.hint ?? tableHint(cmd),
    disabled: why !== null,
    act: () => {
      if (!env.command(cmd)) env.log('info', `${label}: nothing to do here right now.`);
    },
  };
  if (why !== null) item.why = why;
  if (o.checked !== undefined) item.checked = o.checked;
  return item;
}

/** A row that dispatches one action. */
export function dispatchRow(env: MenuEnv, label: string, testid: string, action: Action, o: RowOptions = {}): MenuItem {
  return actRow(label, testid, () => env.dispatch(action), o);
}
