// What the top bar's menus and buttons are given by the main window: the menus' view of the
// store and the command runner, the recent catalogs, the quick export, the About lines, the app
// zoom and the exit.
import { useMemo, useState } from 'react';
import { buildInfo, clearRecentCatalogs, exportImage, forgetRecentCatalog, openCatalog, recentCatalogs } from '../backend/wrappers';
import { RecentCatalogs } from './menus/recent';
import type { MenuBarProps } from './MenuBar';
import type { MenuEnv } from './menus/env';
import { exportedPath, quickExportOptions } from '../chrome/quickExport';
import { flashStatus } from '../hints/hints';
import { tracker } from '../export/tracker';
import { isMacPlatform } from '../index/hotkeys';
import { setUiPref } from '../index/uiPrefs';
import { applyChromeZoom } from '../index/zoom';
import { recipeShelf } from '../grapheditor/Palette';
import type { RecipeRecord } from '../graph/recipeDoc';
import { openTrashView } from '../library/context';
import { revealThumbnail } from '../library/reveal';
import { logMsg } from '../log/log';
import type { AppState } from '../store';
import { switchCatalog } from '../dialogs/catalogParts';
import type { CatalogDeps } from '../dialogs/CatalogDialog';
import { graphSaves } from '../store/seams';
import { runCommand } from './commands';
import { graphSurfaceSize, type MainWindow } from './mainWindow';

export const ABOUT_NOTICES = 'Open source notices and warranty terms: Help > Legal Documents > Open source notices';
export const NO_PHOTO_TO_EXPORT = 'Quick Export: no photograph open';

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

/** How an export is watched: the operation tracker's export watch, titled; null when cancelled. */
export type ExportWatch = <T>(title: string, work: () => Promise<T>) => Promise<T | null>;

const trackerWatch: ExportWatch = (title, work) => tracker.watchExport(title, work);

/** Exports the open photograph with the Quick Export settings under the export watch titled
 * "Exporting <name>"; logs where it went. */
export async function quickExport(state: AppState, format: 'jpeg' | 'png', log = logMsg, send = exportImage, watch: ExportWatch = trackerWatch): Promise<string | null> {
  if (state.activeImage === '') {
    log('warn', NO_PHOTO_TO_EXPORT);
    return null;
  }
  const name = state.images.find((i) => i.id === state.activeImage)?.name ?? state.activeImage;
  try {
    const answer = await watch(`Exporting ${name}`, () => send(state, quickExportOptions(state.prefs, format)));
    const path = exportedPath(answer);
    if (path !== null) log('info', `Exported ${path}`);
    return path;
  } catch (e) {
    log('error', `Quick Export failed: ${errorText(e)}`);
    return null;
  }
}

/** The two About lines of the log. */
export function aboutLines(build: string): [string, string] {
  return [`Tervix build ${build}: node-based RAW developer`, ABOUT_NOTICES];
}

/** What a catalog switch needs around the open: pending saves landed first, the session read
 * again and the library refreshed afterwards, an older catalog updated only after asking. */
export function catalogSwitchDeps(main: MainWindow): CatalogDeps {
  return {
    askUpgrade: (pending) => main.upgrades.ask(pending),
    flushSaves: async () => void (await graphSaves.flush()),
    beginSessionLoad: () => main.store.dispatch({ type: 'begin_session_load' }),
    restoreSession: async () => void (await main.flows.restoreSession(() => undefined)),
    refreshLibrary: () => main.flows.refreshCatalogLists(),
    forgetApproval: (path) => main.upgrades.forget(path),
  };
}

export function useMenuWiring(main: MainWindow): { menus: MenuBarProps; exportAs(format: 'jpeg' | 'png'): void; toggleConsole(): void } {
  const { store, inShell } = main;
  const [revision, setRevision] = useState(0);
  const [recent] = useState(
    () =>
      new RecentCatalogs({
      list: recentCatalogs,
      forget: forgetRecentCatalog,
      clear: clearRecentCatalogs,
      switchTo: (path) => switchCatalog({ ...catalogSwitchDeps(main), openCatalog }, path),
      flash: (text, seconds) => flashStatus(text, seconds * 1000),
      changed: () => setRevision((r) => r + 1),
    }),
  );
  const wired = useMemo(() => {
    const exportAs = (format: 'jpeg' | 'png') => void quickExport(store.getState(), format);
    const collectionName = (id: number) => {
      const c = (store.getState().collections as Array<{ id?: unknown; name?: unknown }>).find((r) => r.id === id);
      return typeof c?.name === 'string' ? c.name : store.getState().libraryLabel;
    };
    const toggleConsole = () => main.commandCallbacks.toggleConsole?.();
    const mac = isMacPlatform();
    const envFor = (state: AppState): MenuEnv => ({
      state,
      dispatch: store.dispatch,
      command: (id) => runCommand(id, store.getState(), store.dispatch, main.commandCallbacks),
      mac,
      inShell,
      log: logMsg,
      flows: {
        exit: inShell ? () => void main.edits.requestClose() : undefined,
        quickExport: exportAs,
        about: () =>
          void buildInfo()
            .catch(() => 'unknown')
            .then((build) => {
              for (const line of aboutLines(String(build))) logMsg('info', line);
              if (!store.getState().consoleWindowOpen) store.dispatch({ type: 'set_console_window', open: true });
            }),
        recent,
        checkUpdates: () => void main.updates.lookFor('menu'),
        forgetMissingTrashed: () => void main.actions.askForgetMissingTrashed(),
        showTrash: () => openTrashView(null),
        relink: (ids) => void main.actions.relink(ids),
        revealThumbnail: (opts) => revealThumbnail(store.getState, store.dispatch, opts),
        editTogether: (ids) => main.editTogether(ids),
        links: { link: (ids) => void main.links.link(ids), unlink: (ids) => void main.links.unlink(ids) },
        graphViewport: graphSurfaceSize,
        reloadRecipes: () => void recipeShelf(store).refresh(),
        importRecipes: () => void recipeShelf(store).importFiles(),
        exportRecipe: (recipe) => void recipeShelf(store).exportRecipe(recipe as RecipeRecord),
        finish: main.commandCallbacks.finish,
        collections: {
          add: (id, ids) => void main.collections.changeMembership(ids, 'add', { id, name: collectionName(id) }),
          remove: (id, ids) => void main.collections.changeMembership(ids, 'remove', { id, name: collectionName(id) }),
          removeFromAll: (ids) => void main.collections.changeMembership(ids, 'remove-all'),
        },
        setChromeZoom: (zoom) => {
          setUiPref('chromeZoom', zoom);
          applyChromeZoom(zoom);
        },
      },
    });
    const onOpen = (id: string) => {
      if (id === 'file') void recent.load();
      // The recipe files may have changed on disk since the list was read.
      else if (id === 'node') void recipeShelf(store).refresh();
    };
    return { envFor, onOpen, exportAs, toggleConsole };
  }, [main, store, inShell, recent]);
  const menus = useMemo(() => ({ envFor: wired.envFor, onOpen: wired.onOpen, revision }), [wired, revision]);
  return { menus, exportAs: wired.exportAs, toggleConsole: wired.toggleConsole };
}
