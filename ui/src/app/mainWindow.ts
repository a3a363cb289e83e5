// The main window's services, made once per window: the store (the sample session in a plain
// browser; emptied for the session load inside the desktop shell), the render pump, the edit
// loading and autosave, the library flows and thumbnail queue, the catalog update prompt and the
// snapshot sender of the pop-outs, all wired to the back-end wrappers.
import { recipeShelf } from '../grapheditor/Palette';
import { getCurrentWindow } from '../../shell/window';
import type { LibraryEntry } from '../backend/call';
import { isDesktopShell } from '../port/shellPort';
import {
  addToCollection,
  cancelRender,
  createCollection,
  deleteCollection,
  loadCollection,
  removeFromCollection,
  renameCollection,
  restoreCollection,
  catalogInfo,
  catalogUpgradeAlwaysBackup,
  catalogUpgradeApprove,
  catalogUpgradeCheck,
  debugAtLaunch,
  discardSettleFrame,
  editedFolders,
  foldersWithHidden,
  foldersWithTrash,
  hiddenFolderPaths,
  lastSessionFolder,
  lensProfileFor,
  listCollections,
  listFolders,
  listSubfolders,
  loadFolderSession,
  loadGraphResult,
  loadLastGoodGraph,
  loadNodeRecipes,
  loadSession,
  loadThumbnail,
  loadUiSettings,
  missingTrashedPhotos,
  openFolder,
  persistFlag,
  persistRating,
  previewEdgeOf,
  previewMaskNode,
  previewMaskOverlay,
  quitApp,
  recipeList,
  releaseSettleFrames,
  renderedBypassApplies,
  mergedDefaultsApply,
  clearThumbnail,
  renderPreview,
  renderThumbnail,
  renderThumbnailOf,
  resetImageEdits,
  runScheduledBackup,
  saveGraph,
  serializeGraph,
  serializeThumbnailGraph,
  settleFrameIsLive,
  settleWanted,
  updateCheck,
  setImageLinkGroup,
} from '../backend/wrappers';
import { errorText, failureKind } from '../backend/command';
import { clearFlash, flashStatus } from '../hints/hints';
import { rememberedExpanded } from '../index/uiPrefs';
import { logMsg, setLogLevel } from '../log/log';
import { initialState, reduce } from '../store';
import type { AppState } from '../store';
import { autosaveDelayMs, graphSaves } from '../store/seams';
import type { GraphNode } from '../graph/model';
import { LibraryFlows } from '../library/flows';
import { ThumbQueue } from '../library/thumbQueue';
import { CollectionSteps } from '../library/collections';
import { PersistQueue } from '../library/persistQueue';
import { editTogether, whenOpened } from '../library/editTogether';
import { LinkSync } from '../library/links';
import { tracker } from '../export/tracker';
import type { LibraryActions } from '../library/actions';
import { createLibraryActions } from '../library/services';
import { UpdateCheck } from '../dialogs/updates';
import { EditSync } from './editSync';
import { refusedKind, RenderPump, unsupportedLine, type PumpView } from './pump';
import { AppStore } from '../store/appStore';
import { heldFrame, liveFrame, type Feed, type ShownFrame } from '../store/shownFrame';
import { UpgradeQueue } from './upgrade';
import type { BootDeps } from './boot';
import { flagTargets, rateTargets, type CommandCallbacks } from './commands';
import { flowDeps } from '../sectionface/finish/flowDeps';
import { panoCropOnLoad } from '../sectionface/tabs/panoCrop';
import { centerMainWindow } from './centerWindow';
import { demoPicture } from '../store/demo/pictures';

/** The picture a browser-mode library entry shows, by its place in a listing. */
export const samplePicture = demoPicture;

/** Change notices of the services that views follow (edit notices, the pump's view). */
export class Signal<T> {
  private readonly listeners = new Set<() => void>();
  constructor(private value: T) {}
  get = (): T => this.value;
  set(value: T): void {
    this.value = value;
    for (const l of [...this.listeners]) l();
  }
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
}

const uuid = () => (globalThis.crypto?.randomUUID ? globalThis.crypto.randomUUID() : `${Date.now()}-${Math.random()}`);

/** Decodes a picture, waiting at most `limitMs`; false when it failed or took too long. */
export function decodePicture(url: string, limitMs: number): Promise<boolean> {
  const img = new Image();
  img.src = url;
  const limit = new Promise<boolean>((resolve) => setTimeout(() => resolve(false), limitMs));
  return Promise.race([
    img.decode().then(
      () => true,
      () => false,
    ),
    limit,
  ]);
}

/** The render pump's wait for a landed frame's picture. A frame kept as an inline address (a
 * drag's small live frame) is not decoded here: the viewer decodes it as its picture loads,
 * holding the frame on screen until then, and a decode here first would only put one more turn
 * of the page's queue between the answer and its paint. Other pictures are decoded first, so
 * that a large one is swapped in whole. */
export function pumpDecode(url: string, limitMs: number): Promise<boolean> {
  return url.startsWith('data:') ? Promise.resolve(true) : decodePicture(url, limitMs);
}

const nextFrame = (run: () => void) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 16);
};

export interface MainWindow {
  inShell: boolean;
  store: AppStore;
  pump: RenderPump;
  pumpView: Signal<{ view: PumpView; lowPriority: boolean }>;
  /** The shown picture as each frame lands, and the panels' copy that stands still during a
   * gesture. */
  frames: { live: Feed<ShownFrame>; held: Feed<ShownFrame> };
  edits: EditSync;
  /** Reads and saves the linked photographs the open one's edits reach. */
  links: LinkSync;
  editsChanged: Signal<number>;
  thumbs: ThumbQueue;
  flows: LibraryFlows;
  collections: CollectionSteps;
  actions: LibraryActions;
  updates: UpdateCheck;
  upgrades: UpgradeQueue;
  bootDeps: BootDeps;
  /** Set once per window: the effects that must run once (StrictMode mounts effects twice). */
  once: Set<string>;
  /** The settings text last handed to the save scheduler. */
  lastSettings: string | null;
  rate(ids: string[], stars: number): void;
  flag(ids: string[], flag: string): void;
  /** Opens two to four photographs side by side in Develop (Edit Together). */
  editTogether(ids: string[]): void;
  /** What the command runner is given: the folder picker, the persisting of ratings and flags,
   * the console window and full screen. */
  commandCallbacks: CommandCallbacks;
  openFolder(path?: string | null): Promise<boolean>;
  destroyWindow(): Promise<void>;
}

/** The test hook: outside the shell always; inside only when a script asked before boot. */
export function exposesTestHook(inShell: boolean, win: { __tervixTestHooks?: unknown }): boolean {
  return !inShell || win.__tervixTestHooks === true;
}

/** The store's first state: inside the shell emptied for the session load, at the first step. */
export function firstState(inShell: boolean): AppState {
  const s = initialState();
  if (!inShell) return s;
  return { ...reduce(s, { type: 'begin_session_load' }), boot: { step: 'catalog', detail: '' } };
}

export function createMainWindow(inShell: boolean = isDesktopShell()): MainWindow {
  const store = new AppStore(firstState(inShell));
  const state = store.getState;
  const dispatch = store.dispatch;
  const log = (level: 'debug' | 'info' | 'warn' | 'error', text: string) => logMsg(level, text);
  const pumpView = new Signal<{ view: PumpView; lowPriority: boolean }>({
    view: { frame: null, previewError: null, previewMs: null, previewBackend: null, renderSeq: 0, heldLook: false },
    lowPriority: false,
  });
  const pump = new RenderPump({
    state,
    renderPreview: (s, options) => renderPreview(s, options),
    decode: pumpDecode,
    cancelRender: (token) => void cancelRender(token),
    settleIsLive: settleFrameIsLive,
    discardSettle: discardSettleFrame,
    releaseSettles: releaseSettleFrames,
    maskNode: previewMaskNode,
    maskOverlay: previewMaskOverlay,
    previewEdge: previewEdgeOf,
    settleWanted: (s) => settleWanted({ ...s, viewerZoom: String(s.viewerZoom) }),
    serializeGraph: (s) => serializeGraph(s),
    uuid,
    now: () => performance.now(),
    publish: (view, lowPriority) => pumpView.set({ view, lowPriority }),
    flash: (text, seconds) => flashStatus(text, seconds * 1000),
    unflash: clearFlash,
    refused: (id, line) => dispatch({ type: 'set_unreadable', id, message: line }),
    log,
  });
  const editsChanged = new Signal(0);
  const destroyWindow = async () => {
    if (inShell) await getCurrentWindow().destroy();
    else window.close();
  };
  const thumbs = new ThumbQueue({
    load: (id, edge, graph) => loadThumbnail(id, edge, graph),
    land: (batch, progress) => {
      if (batch.length > 0) dispatch({ type: 'set_thumb', thumbs: batch });
      dispatch({ type: 'set_thumb_progress', progress });
    },
    nextFrame,
    debug: (line) => log('debug', line),
    failed: (id, error) => {
      if (refusedKind(failureKind(error))) dispatch({ type: 'set_unreadable', id, message: unsupportedLine(errorText(error)) });
    },
  });
  thumbs.setGraphProvider((id) => {
    const s = state();
    const entry = s.images.find((i) => i.id === id);
    return entry ? (serializeThumbnailGraph(s, id, entry.name, entry) ?? undefined) : undefined;
  });
  const flows = new LibraryFlows({
    state,
    dispatch,
    inShell,
    openFolder: (path) => openFolder(path),
    loadCollection,
    listSubfolders,
    loadSession,
    loadFolderSession,
    lastSessionFolder,
    listFolders,
    listCollections,
    editedFolders,
    foldersWithHidden,
    foldersWithTrash,
    missingTrashedPhotos,
    hiddenFolderPaths,
    rememberedExpanded: (root) => rememberedExpanded(root),
    beginThumbnails: (edge) => thumbs.begin(edge),
    samplePicture,
    log,
    flash: (text, seconds) => flashStatus(text, seconds * 1000),
  });
  const collections = new CollectionSteps({
    state,
    dispatch,
    createCollection,
    renameCollection,
    deleteCollection,
    restoreCollection,
    addToCollection,
    removeFromCollection,
    listCollections,
    loadCollection,
    openCollection: async (id, name) => void (await flows.openCollection(id, name)),
    leaveCollection: (back) => flows.leaveCollection(back),
    refresh: () => flows.refreshCatalogLists(),
    log,
  });
  const actions = createLibraryActions({ state, dispatch, flows, collections, thumbs, log, flash: (text, seconds) => flashStatus(text, seconds * 1000) });
  const edits = new EditSync({
    state,
    dispatch,
    scheduler: graphSaves,
    loadGraphResult,
    saveGraph: (id, record, edited, revision, resolve, entry) => saveGraph(id, record, edited, revision, resolve, entry),
    loadLastGoodGraph,
    resetImageEdits,
    renderThumbnail: (s, id) => renderThumbnail(s, id),
    renderThumbnailOf: (s, id, record) => renderThumbnailOf(s, id, record, s.images.find((i) => i.id === id) ?? null),
    refreshLibrary: () => void flows.refreshCatalogLists(),
    lensProfileFor,
    panoAutoCrop: (id, unedited) => void panoCropOnLoad({ state, dispatch }, id, unedited),
    renderedBypass: (entry: LibraryEntry | null, graph) => renderedBypassApplies(entry, graph.nodes as unknown as GraphNode[]),
    mergedDefaults: (entry, nodes) => mergedDefaultsApply(entry, nodes as GraphNode[]),
    renewThumbnail: async (id) => {
      await clearThumbnail(id);
      thumbs.refresh(id);
    },
    destroyWindow,
    log,
    changed: () => editsChanged.set(editsChanged.get() + 1),
  });
  const links = new LinkSync({
    state,
    dispatch,
    scheduler: graphSaves,
    loadGraphResult,
    saveGraph: (id, record, edited) => saveGraph(id, record, edited),
    setImageLinkGroup: (ids, group) => setImageLinkGroup(ids, group),
    refreshThumbnail: (id) => thumbs.refresh(id),
    log,
    now: () => Date.now(),
    delayMs: () => autosaveDelayMs(state().prefs),
  });
  const upgrades = new UpgradeQueue({ approve: (path, backup) => catalogUpgradeApprove(path, backup), quit: () => void quitApp().catch(() => {}) });
  const updates = new UpdateCheck(() => updateCheck(), typeof localStorage === 'undefined' ? null : localStorage);
  const bootDeps: BootDeps = {
    state,
    dispatch,
    debugAtLaunch,
    setDebugLogging: () => setLogLevel('debug'),
    catalogUpgradeCheck,
    catalogUpgradeAlwaysBackup,
    catalogUpgradeApprove: (path, backup) => catalogUpgradeApprove(path, backup),
    catalogProblem: () => catalogInfo().then(
      () => null,
      (error: unknown) => errorText(error).replace(/^Error: /, ''),
    ),
    askUpgrade: (pending, done) => upgrades.ask(pending, done),
    loadUiSettings,
    recipeList,
    loadNodeRecipes,
    moveSettingsRecipes: (stored) => recipeShelf(store).moveSettingsRecipesToFiles(stored),
    refreshRecipes: () => recipeShelf(store).refresh(),
    runScheduledBackup: (folder, days) => runScheduledBackup(folder, days),
    startUpdateCheck: (trigger) => void updates.lookFor(trigger),
    log,
    flash: (text, seconds) => flashStatus(text, seconds * 1000),
    now: () => performance.now(),
  };
  // Ratings and flags persist with a few calls in flight, a long burst shown in the operation list.
  const persists = new PersistQueue(tracker);
  const persistRatingOf = (id: string, n: number) =>
    persists.push(() => persistRating(id, n).catch((e: unknown) => log('warn', `Could not save the rating of ${id}: ${String(e)}`)));
  const persistFlagOf = (id: string, f: string) =>
    persists.push(() => persistFlag(id, f).catch((e: unknown) => log('warn', `Could not save the flag of ${id}: ${String(e)}`)));
  const commandCallbacks: CommandCallbacks = {
    openFolder: () => void flows.openFolderFlow(null),
    rate: persistRatingOf,
    flag: persistFlagOf,
    toggleConsole: () => dispatch({ type: 'set_console_window', open: !state().consoleWindowOpen }),
    toggleFullscreen: () => {
      if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
      else void document.documentElement.requestFullscreen?.().catch(() => {});
    },
    centerWindow: () => centerMainWindow(inShell),
    refuse: (text) => flashStatus(text, 6000),
    libraryUndo: (direction) => collections.undoRedo(direction),
    stitch: () => void actions.createPano(state().imageSelection),
    merge: (mode) => void actions.createStack(state().imageSelection, mode),
    graphViewport: graphSurfaceSize,
    finish: flowDeps(store),
  };
  const frameSources = { pump: pumpView, state: { get: store.getState, subscribe: store.subscribe } };
  return {
    inShell,
    store,
    pump,
    pumpView,
    frames: { live: liveFrame(frameSources), held: heldFrame(frameSources) },
    edits,
    links,
    editsChanged,
    thumbs,
    flows,
    collections,
    actions,
    updates,
    upgrades,
    bootDeps,
    once: new Set(),
    lastSettings: null,
    rate: (ids, stars) => rateTargets(state(), dispatch, stars, persistRatingOf, ids),
    flag: (ids, value) => flagTargets(state(), dispatch, value, persistFlagOf, ids),
    editTogether: (ids) => void editTogether({ state, dispatch, loadGraphResult, opened: (id) => whenOpened(store, id), log }, ids),
    commandCallbacks,
    openFolder: (path = null) => flows.openFolderFlow(path),
    destroyWindow,
  };
}

/** The size of the graph surface on screen: the node editor, else the Canvas workspace's graph
 * layer; null when neither is shown. */
export function graphSurfaceSize(): { w: number; h: number } | null {
  for (const id of ['graph-editor', 'canvas-graph-layer']) {
    const el = document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
    if (el && el.clientWidth > 0 && el.clientHeight > 0) return { w: el.clientWidth, h: el.clientHeight };
  }
  return null;
}
