// The main window: its one store and services, the start-up, the three workspaces with the library
// and the strip, the viewer, the status bar, the notices and dialogs; and the wiring to the back
// end's events, the pop-out windows and the keyboard.
import { memo, startTransition, useCallback, useEffect, useMemo, useState } from 'react';
import { homeDir } from '../../shell/path';
import { connection, type ClosedReason } from '../../shell/transport';
import { folderMetadata, persistFlag, persistRating, saveSession, saveUiSettings, serializeGraph, serveUpdate, listSubfolders, warmFullSource, WARM_FULL_AFTER_MS } from '../backend/wrappers';
import { installUpgradeAsk } from '../backend/command';
import { patientMs } from '../backend/patience';
import { CursorTip } from '../chrome/CursorTip';
import { FindControl } from './FindControl';
import { dividerDrag } from '../chrome/navigation';
import { StatusBar } from '../chrome/StatusBar';
import { TopBar } from './TopBar';
import { LOG_EVENT, type LogEventPayload } from '../events/backendEvents';
import { connectApiBridge, followApiSetting } from '../events/automation';
import { listenBackend } from '../events/hub';
import { installHintSource, hints } from '../hints/hints';
import { isGraphHotkey } from '../index/hotkeys';
import { CHROME_ZOOM_EVENT, chromeZoomFactor } from '../index/zoom';
import { uiPref } from '../index/uiPrefs';
import { logMsg, setLogHome } from '../log/log';
import { LibraryContext, type LibraryServices } from '../library/context';
import { CatalogView } from '../library/CatalogView';
import { LibraryPanel } from '../library/LibraryPanel';
import { Strip } from '../library/Strip';
import { fitLayout, type LayoutFit } from '../store/layout';
import { graphSaves, SESSION_SAVE_DELAY_MS, SESSION_SAVE_KEY, SETTINGS_SAVE_DELAY_MS, SETTINGS_SAVE_KEY, settingsSaves } from '../store/seams';
import type { AppState } from '../store';
import type { TreeNode } from '../store/branches/library';
import { connectMainWindow } from '../transport/popout';
import { transport, FRAME_CHANNEL, STATE_CHANNEL } from '../transport/transport';
import { installStatusFlash } from '../transport/windows';
import { LiveViewer } from '../viewer/Viewer';
import { GraphEditor } from '../grapheditor/GraphEditor';
import { CanvasWorkspace, GraphDock } from '../grapheditor/CanvasWorkspace';
import { NodePalette, RecipeRunner } from '../grapheditor/Palette';
import { startConsoleEcho } from '../console/echoHook';
import { consoleState } from '../console/state';
import { publishAssistantSettings, settingsOf } from '../assistantchat/relay';
import { servePictureReports } from '../assistantchat/pictureRelay';
import { createAssistantHost, pictureAnswerHere, serveAssistant } from '../assistantchat/host';
import { runTourHere, TourHost } from '../assistantchat/TourHost';
import { apiMethods } from './apiMethods';
import { apiLibraryMethods } from './apiLibrary';
import { afterPaint, FRAME_WAIT_MS, RESTORE_LIMIT_MS, runBootTask, SPLASH_FADE_MS, stepAfterRestore } from './boot';
import { runCommand } from './commands';
import { catalogSwitchDeps, useMenuWiring } from './menuWiring';
import { routeKey, type KeyPressEvent } from './keyboard';
import { takeEarlyKeys } from '../index/earlyKeys';
import { createMainWindow, decodePicture, exposesTestHook, type MainWindow as Services } from './mainWindow';
import { SaveNotices, UpgradeDialog } from './Notices';
import { frameWindowsOpen, openPopoutsKey, popoutSnapshot, snapshotWindowsOpen, SnapshotSender } from './popouts';
import { followPopoutFlags, dockWindow } from './popoutFlags';
import { settingsInputs, settingsRecord } from './settings';
import { LiveFrameContext, useFeed } from '../store/shownFrame';
import { Splash } from './Splash';
import { StoreContext, useSelect } from '../store/appStore';
import { DevelopPanel } from '../sectionface/DevelopPanel';
import { Inspector } from '../sectionface/Inspector';
import { GroupDialog } from '../sectionface/GroupFace';
import { Preferences } from '../dialogs/Preferences';
import { Docs } from '../dialogs/Docs';
import { ConfirmDialog } from '../dialogs/ConfirmDialog';
import { ThumbMenu } from '../library/ThumbMenu';
import { TrashView } from '../library/TrashView';
import { PasteDialog } from '../library/PasteDialog';
import { ExportPanel } from '../export/ExportPanel';
import { FolderPrompt } from '../library/FolderPrompt';
import { BakeDialog, BakeScrim, FileLayersDialog, MergeCard, OpList, StitchDialog } from '../dialogs/JobDialogs';
import { useJobEvents } from '../dialogs/jobEvents';
import { UpdatesDialog } from '../dialogs/UpdatesDialog';
import { CatalogDialog, type CatalogDeps } from '../dialogs/CatalogDialog';
import { useMissingMarks } from '../library/missingMarks';
import { useShotDates } from '../library/shotDates';
import { transformRoadNow } from '../tools/transformSources';
import { InspectColumn } from '../tools/InspectPanel';
import { DenoiseJobs } from '../sectionface/DenoisePass';

const SUBFOLDER_REFRESH_MS = 15000;
const readShotDates = (s: AppState, ids: string[]) => folderMetadata(s, ids);
const FLASH_CLEAR_MS = 6000;
const FLASH_SCROLL_MS = 60;
const SERVE_UPDATE_MS = 700;

/** The main window's hook for the end-to-end tests: the store, its changes as they happen,
 * whether the render pump is still at work on the frame the viewer is given, the road a layer
 * drag would take (whether its pictures have come), and whether this window echoes its actions
 * to a console window (the console's echo switch reaches it over the console channel). */
interface TestHook {
  dispatch: (action: { type: string; [field: string]: unknown }) => void;
  state: () => AppState;
  subscribe: (listener: () => void) => () => void;
  renderBusy: () => boolean;
  frameUrl: () => string | null;
  transformRoad: () => string;
  consoleEcho: () => boolean;
}

const testHook = (main: Services): TestHook => ({
  dispatch: main.store.dispatch,
  state: main.store.getState,
  subscribe: main.store.subscribe,
  renderBusy: () => main.pump.busy(),
  frameUrl: () => main.pumpView.get().view.frame?.url ?? null,
  transformRoad: () => transformRoadNow(main.store.getState()),
  consoleEcho: () => consoleState.echoOn && consoleState.windowLive,
});

declare global {
  interface Window {
    __tervix?: TestHook;
    __tervixTestHooks?: boolean;
  }
}

export function App() {
  const [main] = useState(() => createMainWindow());
  return <MainWindowRoot main={main} />;
}

/** The main window over services made elsewhere; `beside` renders within its store (test
 * harnesses put their own panels there). */
export function MainWindowRoot({ main, beside }: { main: Services; beside?: React.ReactNode }) {
  if (exposesTestHook(main.inShell, window)) window.__tervix = testHook(main);
  return (
    <StoreContext.Provider value={main.store}>
      <MainWindow main={main} />
      {beside}
    </StoreContext.Provider>
  );
}

/** Calls `follow` on every store change with the state before and after. */
function useStoreChanges(main: Services, follow: (before: AppState, after: AppState) => void): void {
  useEffect(() => {
    let before = main.store.getState();
    return main.store.subscribe(() => {
      const after = main.store.getState();
      const old = before;
      before = after;
      follow(old, after);
    });
  }, [main, follow]);
}

const changedIn = (a: readonly unknown[], b: readonly unknown[]) => a.length !== b.length || a.some((v, i) => !Object.is(v, b[i]));

const fitInputs = (s: AppState): readonly unknown[] => [
  s.layoutRoom, s.browserOpen, s.ribbonOpen, s.ribbonExpanded, s.exportOpen, s.inspectPoint, s.mode, s.inspectorHome, s.canvasInspectorOpen, s.panelSizes, s.layoutPinned, s.prefs,
];
let lastFitInputs: readonly unknown[] | null = null;
let lastFit: LayoutFit | null = null;

/** Which panels fit and their sizes; the same record while none of its inputs changed. */
function selectFit(s: AppState): LayoutFit {
  const inputs = fitInputs(s);
  if (lastFit === null || lastFitInputs === null || changedIn(inputs, lastFitInputs)) {
    lastFitInputs = inputs;
    lastFit = fitLayout(s);
  }
  return lastFit;
}

/** Start-up inside the shell: the boot task, the session restore with the splash steps, the wait
 * for the first frame and the splash's fade. */
function useStartup(main: Services): void {
  const boot = useSelect((s) => s.boot);
  const { store, inShell } = main;
  useEffect(() => {
    if (!inShell || main.once.has('boot')) return;
    main.once.add('boot');
    void runBootTask(main.bootDeps).then((outcome) => {
      if (outcome.settingsLoaded) main.once.add('settings-loaded');
    });
    void main.flows.refreshCatalogLists();
    const limit = setTimeout(() => store.dispatch({ type: 'boot_step', step: 'ready' }), patientMs(RESTORE_LIMIT_MS));
    void main.flows
      .restoreSession((phase, detail) => {
        store.dispatch({ type: 'boot_step', step: phase, detail });
        return afterPaint(requestAnimationFrame, setTimeout);
      })
      .catch(() => 'none' as const)
      .then((result) => {
        clearTimeout(limit);
        store.dispatch({ type: 'boot_step', step: stepAfterRestore(result) });
      });
  }, [main, inShell, store]);

  // While the step is "render": the first frame of the photograph, its load, or 20 s.
  const step = boot?.step ?? null;
  useEffect(() => {
    if (step !== 'render') return undefined;
    const timer = setTimeout(() => store.dispatch({ type: 'boot_step', step: 'ready' }), patientMs(FRAME_WAIT_MS));
    const ready = () => store.dispatch({ type: 'boot_step', step: 'ready' });
    let decoding: string | null = null;
    const follow = () => {
      const url = main.pumpView.get().view.frame?.url ?? null;
      if (url === null || url === decoding) return;
      decoding = url;
      void decodePicture(url, patientMs(FRAME_WAIT_MS)).then(ready);
    };
    follow();
    const stop = main.pumpView.subscribe(follow);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [step, main, store]);

  useEffect(() => {
    if (step !== 'ready') return undefined;
    const timer = setTimeout(() => store.dispatch({ type: 'boot_done' }), SPLASH_FADE_MS);
    return () => clearTimeout(timer);
  }, [step, store]);
}

/** The settings record and the browsing session saved after each change (the settings only once
 * they were read in this run). */
function usePersistence(main: Services): void {
  const { inShell } = main;
  const onChange = useCallback(
    (before: AppState, after: AppState) => {
      const copied = after.editClipboard;
      if (copied !== null && copied !== before.editClipboard) hints.flashStatus(`Copied the edits of ${copied.sourceName}: Paste Edits puts them on other photographs.`, 5000);
      if (!inShell) return;
      if (main.once.has('settings-loaded') && changedIn(settingsInputs(before), settingsInputs(after))) {
        const text = JSON.stringify(settingsRecord(after));
        if (text !== main.lastSettings) {
          main.lastSettings = text;
          settingsSaves.arm(SETTINGS_SAVE_KEY, SETTINGS_SAVE_DELAY_MS, () => saveUiSettings(text));
        }
      }
      const root = (after.folderTree as TreeNode | null)?.path ?? null;
      const beforeRoot = (before.folderTree as TreeNode | null)?.path ?? null;
      // A session is kept only while a tree root and an open folder are both known.
      if (root && after.activeFolderPath && (root !== beforeRoot || after.activeFolderPath !== before.activeFolderPath || after.activeImage !== before.activeImage)) {
        const folder = after.activeFolderPath;
        const image = after.activeImage;
        settingsSaves.arm(SESSION_SAVE_KEY, SESSION_SAVE_DELAY_MS, () => saveSession(root, folder, image));
      }
    },
    [main, inShell],
  );
  useStoreChanges(main, onChange);
  useEffect(() => () => settingsSaves.cancelPending(SETTINGS_SAVE_KEY), []);

  // The open folder's subfolders are read again every 15 s.
  useEffect(() => {
    if (!inShell) return undefined;
    let running = false;
    const timer = setInterval(() => {
      const s = main.store.getState();
      const path = s.activeFolderPath;
      if (running || path === null || s.activeCollection !== null) return;
      running = true;
      listSubfolders(path)
        .then((children) => {
          if (main.store.getState().activeFolderPath === path) main.store.dispatch({ type: 'set_tree_node', path, children });
        })
        .catch(() => {})
        .finally(() => (running = false));
    }, SUBFOLDER_REFRESH_MS);
    return () => clearInterval(timer);
  }, [main, inShell]);
}

/** The pop-out windows: their flags follow the windows, the store's snapshot goes out at most once
 * per animation frame, and the frame goes to the windows that mirror it. */
function usePopouts(main: Services): void {
  const { store } = main;
  const live = main.frames.live;
  const sender = useMemo(
    () => new SnapshotSender({ send: (snap) => transport().send(STATE_CHANNEL, snap), snapshot: () => popoutSnapshot(store.getState()), nextFrame: (f) => requestAnimationFrame(f) }),
    [store],
  );
  useEffect(
    () =>
      connectMainWindow(transport(), {
        dispatch: store.dispatch,
        runGraphKey: (id) => {
          if (isGraphHotkey(id)) runCommand(id, store.getState(), store.dispatch, main.commandCallbacks);
        },
        dock: (label) => dockWindow(label, store),
        snapshot: () => popoutSnapshot(store.getState()),
        frame: () => ({ frame: live.get().url, engine: live.get().engine }),
      }),
    [store, live],
  );
  const onChange = useCallback(
    (before: AppState, after: AppState) => {
      if (snapshotWindowsOpen(after)) sender.changed();
      if (openPopoutsKey(before) !== openPopoutsKey(after)) followPopoutFlags(before, after, store, sender);
    },
    [sender, store],
  );
  useStoreChanges(main, onChange);
  useEffect(() => {
    const send = () => {
      const frame = live.get();
      if (frameWindowsOpen(store.getState())) transport().send(FRAME_CHANNEL, { frame: frame.url, engine: frame.engine });
    };
    send();
    return live.subscribe(send);
  }, [live, store]);
}


/** The keyboard, the layout room, the hint source, focus and the back end's events. */
function useWindowWiring(main: Services): void {
  const { store, inShell } = main;
  useEffect(() => {
    const room = () => store.dispatch({ type: 'set_layout_room', width: window.innerWidth, zoom: chromeZoomFactor() });
    room();
    window.addEventListener('resize', room);
    window.addEventListener(CHROME_ZOOM_EVENT, room);
    const stopHints = installHintSource(hints, { doc: document, win: window, nextFrame: (run) => void requestAnimationFrame(run) });
    installStatusFlash((text, seconds) => hints.flashStatus(text, seconds * 1000));
    if (inShell) void homeDir().then(setLogHome, () => {});
    const tile = uiPref<unknown>('expandedTile', null);
    if (typeof tile === 'number') store.dispatch({ type: 'set_expanded_tile', px: tile });
    return () => {
      window.removeEventListener('resize', room);
      window.removeEventListener(CHROME_ZOOM_EVENT, room);
      stopHints();
    };
  }, [store, inShell]);

  useEffect(() => {
    const routing = { state: store.getState, dispatch: store.dispatch, callbacks: main.commandCallbacks, inShell };
    const key = (e: KeyboardEvent) => void routeKey(e as unknown as KeyPressEvent, routing);
    window.addEventListener('keydown', key);
    // Keys pressed before this listened are acted on now (the press itself is over: nothing to
    // prevent).
    for (const held of takeEarlyKeys()) routeKey({ ...held, preventDefault: () => {} }, routing);
    return () => window.removeEventListener('keydown', key);
  }, [main, store, inShell]);

  // Focus or the page coming back re-renders the preview.
  useEffect(() => {
    const bump = () => {
      if (document.visibilityState === 'visible') store.dispatch({ type: 'bump_preview' });
    };
    window.addEventListener('focus', bump);
    document.addEventListener('visibilitychange', bump);
    return () => {
      window.removeEventListener('focus', bump);
      document.removeEventListener('visibilitychange', bump);
    };
  }, [store]);

  // Back-end events and the automation bridge (inside the shell only).
  const apiEnabled = useSelect((s) => s.apiEnabled);
  useEffect(() => {
    if (inShell) followApiSetting(apiEnabled);
  }, [apiEnabled, inShell]);
  useEffect(() => {
    if (!inShell) return undefined;
    const methods = {
      ...apiMethods({
        state: store.getState,
        dispatch: store.dispatch,
        saveRating: persistRating,
        saveFlag: persistFlag,
        openFolder: async (path) => {
          const opened = await main.openFolder(path);
          const s = store.getState();
          return opened && s.activeFolderPath ? { path: s.activeFolderPath, name: s.libraryLabel, images: s.images.length } : null;
        },
      }),
      ...apiLibraryMethods({ state: store.getState, dispatch: store.dispatch, refreshThumbnail: (id) => main.thumbs.refresh(id) }),
    };
    const stopApi = connectApiBridge(() => methods);
    const stopLog = listenBackend<LogEventPayload>(LOG_EVENT, (e) => {
      if (e && typeof e.message === 'string') logMsg(e.level ?? 'info', e.message);
    });
    return () => {
      stopApi();
      stopLog();
    };
  }, [main, store, inShell]);

  // The control a find or a hotkey flashed: scrolled into view, and the flash cleared after 6 s.
  const flash = useSelect((s) => s.controlFlash) as { section?: string; param?: string } | null;
  useEffect(() => {
    if (!flash) return undefined;
    const scroll = setTimeout(() => {
      const sel = flash.param ? `[data-param="${CSS.escape(flash.param)}"]` : `[data-section="${CSS.escape(flash.section ?? '')}"]`;
      document.querySelector(sel)?.scrollIntoView({ behavior: 'smooth', block: 'center' });
    }, FLASH_SCROLL_MS);
    const clear = setTimeout(() => store.dispatch({ type: 'clear_control_flash' }), FLASH_CLEAR_MS);
    return () => {
      clearTimeout(scroll);
      clearTimeout(clear);
    };
  }, [flash, store]);

  // The shared collection follows the photograph on screen, 700 ms after it or its edit changed.
  // Followed off the window's render: every step of a drag changes the edit.
  const serveTimer = useMemo(() => ({ id: undefined as ReturnType<typeof setTimeout> | undefined }), []);
  const followServe = useCallback(
    (before: AppState, after: AppState) => {
      if (before.serveLive === after.serveLive && before.activeImage === after.activeImage && before.renderVersion === after.renderVersion) return;
      clearTimeout(serveTimer.id);
      if (!inShell || !after.serveLive || after.activeImage === '') return;
      serveTimer.id = setTimeout(() => {
        const s = store.getState();
        void serveUpdate(serializeGraph(s), s.activeImage, true).catch(() => {});
      }, SERVE_UPDATE_MS);
    },
    [inShell, store, serveTimer],
  );
  useStoreChanges(main, followServe);
  useEffect(() => () => clearTimeout(serveTimer.id), [serveTimer]);

  // A new photograph: after 1.5 s of staying on it, the back end reads its full source ahead.
  const active = useSelect((s) => s.activeImage);
  useEffect(() => {
    if (!inShell || active === '') return undefined;
    const timer = setTimeout(() => {
      const s = store.getState();
      if (s.activeImage === active && s.gesture === null) void warmFullSource(s).catch(() => {});
    }, WARM_FULL_AFTER_MS);
    return () => clearTimeout(timer);
  }, [active, inShell, store]);
}

/** The engine and the edit saves follow the store once per window. */
function useEngines(main: Services): void {
  useEffect(() => {
    const { store, pump, edits, links, inShell } = main;
    installUpgradeAsk(main.upgrades.ask);
    const follow = () => {
      edits.onState();
      links.onState();
      if (inShell) pump.wake();
    };
    follow();
    const stop = store.subscribe(follow);
    const unload = (e: BeforeUnloadEvent) => {
      if (main.inShell && (graphSaves.hasPending() || settingsSaves.hasPending())) e.preventDefault();
    };
    window.addEventListener('beforeunload', unload);
    return () => {
      stop();
      window.removeEventListener('beforeunload', unload);
    };
  }, [main]);
}

const PROGRAM_GONE: Record<ClosedReason, string> = {
  closed: 'Tervix has closed, so this page no longer reaches it and nothing done here is kept. Start Tervix again and open the address it prints.',
  refused: 'Tervix did not accept this page. Open the address Tervix printed when it started.',
};

/** Why the page's connection to the program ended; null while it holds (and outside the shell). */
function useProgramGone(inShell: boolean): ClosedReason | null {
  const [gone, setGone] = useState<ClosedReason | null>(null);
  useEffect(() => {
    if (!inShell) return undefined;
    const conn = connection();
    return conn ? conn.onClosed(setGone) : undefined;
  }, [inShell]);
  return gone;
}

/** The status bar with the pump's read-outs: it follows every frame by itself (a gesture's
 * frames at low priority), so the window does not re-render for them. */
const MainStatusBar = memo(function MainStatusBar({ main }: { main: Services }) {
  const dispatch = main.store.dispatch;
  const [pump, setPump] = useState(main.pumpView.get().view);
  useEffect(
    () =>
      main.pumpView.subscribe(() => {
        const { view, lowPriority } = main.pumpView.get();
        if (lowPriority) startTransition(() => setPump(view));
        else setPump(view);
      }),
    [main],
  );
  const active = useSelect((s) => s.activeImage);
  const compare = useSelect((s) => s.compare);
  const viewRotation = useSelect((s) => s.view.viewRotation);
  const notice = useSelect((s) => s.notice?.text ?? null);
  const csetPick = useSelect((s) => (s.csetDropper === null ? null : (s.nodes.find((n) => n.id === `cset${s.csetDropper}_grade`)?.name ?? `Color Set ${s.csetDropper}`)));
  const engine = pump.frame !== null && pump.frame.imageId === active;
  const source = { compare, engine: engine && !compare, error: pump.previewError, ms: pump.previewMs, backend: pump.previewBackend, renderSeq: pump.renderSeq };
  const resetRotation = useCallback(() => dispatch({ type: 'reset_view_rotation' }), [dispatch]);
  return <StatusBar source={source} viewRotation={viewRotation} notice={notice} csetPick={csetPick} onResetRotation={resetRotation} />;
});

/** The panels' faces read the frame that stands still during a gesture: only the panel that
 * shows them follows it, so a frame held at the end of a drag renders the panel and not the
 * window around it. */
function WithHeldFrame({ main, children }: { main: Services; children: (frameUrl: string | null) => React.ReactNode }) {
  return <>{children(useFeed(main.frames.held).url)}</>;
}

function MainWindow({ main }: { main: Services }) {
  const { store, inShell } = main;
  const dispatch = store.dispatch;
  useEngines(main);
  const gone = useProgramGone(inShell);
  useStartup(main);
  usePersistence(main);
  useWindowWiring(main);
  useMissingMarks(main.store, inShell);
  useJobEvents(main.store);
  useShotDates(main.store, readShotDates);

  usePopouts(main);
  useEffect(() => startConsoleEcho(main.store), [main]);
  const assistant = useMemo(() => createAssistantHost(main.store, runTourHere), [main]);
  useEffect(() => serveAssistant(transport(), assistant), [assistant]);
  useEffect(() => publishAssistantSettings(transport(), () => settingsOf(main.store.getState().prefs), (l) => main.store.subscribe(l)), [main]);
  useEffect(
    () =>
      servePictureReports(transport(), (question) => pictureAnswerHere(main.store, question)),
    [main],
  );

  const boot = useSelect((s) => s.boot);
  const mode = useSelect((s) => s.mode);
  const libraryLabel = useSelect((s) => s.libraryLabel);
  const photoName = useSelect((s) => s.images.find((i) => i.id === s.activeImage)?.name ?? null);
  const expanded = useSelect((s) => s.ribbonExpanded);
  const findOpen = useSelect((s) => s.findControlOpen);
  const prefsOpen = useSelect((s) => s.prefsOpen);
  const docsOpen = useSelect((s) => s.docsOpen);
  const hiddenSections = useSelect((s) => s.prefs.hiddenSections);
  const graphViewer = useSelect((s) => s.panelSizes.graphViewer);
  const graphOut = useSelect((s) => s.graphPoppedOut);
  const inspectorHome = useSelect((s) => s.inspectorHome);
  const fit = useSelect(selectFit);
  const zoom = useSelect((s) => s.layoutRoom?.zoom ?? 1);

  const consoleOpen = useSelect((s) => s.consoleWindowOpen);
  const bar = useMenuWiring(main);

  const library: LibraryServices = useMemo(
    () => ({ thumbs: main.thumbs, flows: main.flows, collections: main.collections, actions: main.actions, rate: main.rate, flag: main.flag, links: main.links, editTogether: main.editTogether }),
    [main],
  );
  const close = useCallback(() => void main.edits.requestClose(), [main]);
  const catalogDeps: CatalogDeps = useMemo(() => catalogSwitchDeps(main), [main]);
  const openFolder = useCallback(() => void main.openFolder(null), [main]);
  const popOutGraph = useCallback(() => dispatch({ type: 'set_graph_popped_out', out: true }), [dispatch]);
  const resize = (panel: 'library' | 'ribbon' | 'right' | 'graphViewer', axis: 'x' | 'y', sign: 1 | -1) => (e: React.MouseEvent) => {
    const start = panel === 'graphViewer' ? graphViewer : fit.sizes[panel];
    let size = start;
    dividerDrag(e, axis, (delta) => {
      size += (sign * delta) / zoom;
      dispatch({ type: 'set_panel_size', panel, size });
    });
  };
  const frameFeed = useMemo(() => ({ get: () => main.pumpView.get().view.frame, subscribe: main.pumpView.subscribe }), [main]);

  const viewer = (
    <>
      <LiveViewer feed={frameFeed} inShell={inShell} />
      <MergeCard />
    </>
  );
  let centre: React.ReactNode;
  if (expanded) centre = <CatalogView />;
  else if (mode === 'advanced')
    centre = (
      <>
        <InspectColumn side="left" />
        <div className="center">
          <div style={{ height: graphViewer, display: 'flex', minHeight: 0 }}>{viewer}</div>
          <div className="divider row" data-testid="divider-graph" onMouseDown={resize('graphViewer', 'y', 1)} />
          {graphOut ? (
            <GraphDock />
          ) : (
            <div className="graph-dock" data-testid="graph-editor">
              <GraphEditor onPopOut={popOutGraph} />
            </div>
          )}
        </div>
        <InspectColumn side="right" />
        {inspectorHome === 'main' ? (
          <>
            <div className="divider" data-testid="divider-right" onMouseDown={resize('right', 'x', -1)} />
            <div className="right-panel ui-zoom" style={{ width: fit.sizes.right }} data-testid="inspector-panel">
              <WithHeldFrame main={main}>{(frameUrl) => <Inspector width={fit.sizes.right} frameUrl={frameUrl} />}</WithHeldFrame>
            </div>
          </>
        ) : (
          <div className="tab-rail">
            <button data-testid="inspector-home" data-hint="Bring the inspector back into this window" onClick={() => dispatch({ type: 'set_inspector_home', home: 'main' })}>
              INSPECTOR
            </button>
          </div>
        )}
      </>
    );
  else if (mode === 'canvas')
    centre = (
      <WithHeldFrame main={main}>{(frameUrl) => <CanvasWorkspace viewer={viewer} frameUrl={frameUrl} chromeZoom={zoom} />}</WithHeldFrame>
    );
  else
    centre = (
      <>
        <InspectColumn side="left" />
        <div className="center">{viewer}</div>
        <InspectColumn side="right" />
        <div className="divider" data-testid="divider-right" onMouseDown={resize('right', 'x', -1)} />
        <div className="right-panel ui-zoom" style={{ width: fit.sizes.right }} data-testid="develop-panel">
          <WithHeldFrame main={main}>{(frameUrl) => <DevelopPanel width={fit.sizes.right} frameUrl={frameUrl} />}</WithHeldFrame>
        </div>
      </>
    );

  return (
    <LibraryContext.Provider value={library}>
      <LiveFrameContext.Provider value={main.frames.live}>
      <div className="main-window" data-testid="view-main">
        <TopBar
          libraryLabel={libraryLabel}
          photoName={photoName}
          mode={mode}
          inShell={inShell}
          dispatch={dispatch}
          onClose={close}
          menus={bar.menus}
          consoleOpen={consoleOpen}
          onToggleConsole={bar.toggleConsole}
          exportAs={bar.exportAs}
        />
        <SaveNotices edits={main.edits} changed={main.editsChanged} />
        <div className="workspace">
          <div className="tab-rail">
            <button className={fit.library ? 'on' : undefined} data-testid="tab-library" data-hint="Show or hide the Library" data-hint-cmd="view.browser" onClick={() => dispatch({ type: 'toggle_browser' })}>
              LIBRARY
            </button>
          </div>
          {fit.library && (
            <>
              <LibraryPanel width={fit.sizes.library} onOpenFolder={openFolder} />
              <div className="divider" data-testid="divider-library" onMouseDown={resize('library', 'x', 1)} />
            </>
          )}
          {!expanded && <Strip width={(fit.ribbon ? fit.sizes.ribbon : 26) * zoom} />}
          {!expanded && fit.ribbon && <div className="divider" data-testid="divider-ribbon" onMouseDown={resize('ribbon', 'x', 1)} />}
          {centre}
          {fit.export && <ExportPanel width={fit.sizes.right} />}
          <div className="tab-rail">
            <button className={fit.export ? 'on' : undefined} data-testid="export-bar" data-hint="Show or hide the Export panel" data-hint-cmd="file.export" onClick={() => dispatch({ type: 'toggle_export' })}>
              EXPORT
            </button>
          </div>
        </div>
        <MainStatusBar main={main} />
        {findOpen && <FindControl hiddenSections={hiddenSections} dispatch={dispatch} runCommand={(id) => runCommand(id, store.getState(), dispatch, main.commandCallbacks)} />}
        <CursorTip />
        <UpgradeDialog queue={main.upgrades} />
        <ConfirmDialog onConfirm={(action) => main.actions.runConfirmed(action)} />
        {inShell && <FolderPrompt />}
        <BakeDialog />
        <StitchDialog />
        <FileLayersDialog />
        <UpdatesDialog updates={main.updates} />
        <CatalogDialog deps={catalogDeps} />
        <BakeScrim />
        <DenoiseJobs />
        <OpList />
        <ThumbMenu />
        <TrashView />
        <PasteDialog />
        <GroupDialog />
        <NodePalette />
        <RecipeRunner />
        {prefsOpen && <Preferences />}
        {docsOpen && <Docs />}
        <TourHost onAsk={assistant.ask} onStatus={assistant.tourStatus} />
        {boot && <Splash boot={boot} />}
        {gone && (
          <div className="program-gone" role="alert" data-testid="program-gone">
            <div>{PROGRAM_GONE[gone]}</div>
          </div>
        )}
      </div>
      </LiveFrameContext.Provider>
    </LibraryContext.Provider>
  );
}

