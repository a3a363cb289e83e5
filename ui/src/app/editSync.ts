// Keeps the active photograph's edit graph and its saved edit file in step: reads the saved edit
// when a photograph becomes active (and only then lets autosave run), saves every change after
// the autosave delay with a rising revision, flushes a photograph's pending save when another
// becomes active, puts edits away on a reset and back on its undo, stops saving a photograph whose
// file cannot be read and offers the recovery choices, and holds a close until all is saved.
import type { LibraryEntry } from '../backend/call';
import { errorText } from '../backend/command';
import { nextRevision, type GraphLoadResult, type SavedGraph } from '../backend/wrappers/graphs';
import { isPanoName } from '../store/library';
import { autosaveDelayMs } from '../store/seams';
import type { SaveScheduler } from '../store/saveScheduler';
import type { Action, AppState } from '../store/state';

export const EDIT_CHANGED_WHILE_READING = 'The edit changed while saved edits were being read. Choose which edit to keep.';
export const EDIT_CHANGED_DURING_RECOVERY = 'The edit changed during recovery. Choose which edit to keep again.';
export const STILL_READING = 'Saved edits are still being read. Try closing again when reading finishes.';

/** A photograph whose saved edits need the user's choice. */
export interface RecoveryNotice {
  imageId: string;
  path: string;
  error: string;
  broken: string | null;
  lastGood: boolean;
}

export interface EditSyncDeps {
  state(): AppState;
  dispatch(action: Action): void;
  scheduler: SaveScheduler;
  loadGraphResult(imageId: string): Promise<GraphLoadResult>;
  saveGraph(imageId: string, record: SavedGraph, edited: boolean, revision: number, resolve: boolean, entry: LibraryEntry | null): Promise<unknown>;
  loadLastGoodGraph(imageId: string): Promise<SavedGraph>;
  resetImageEdits(imageId: string): Promise<string | null>;
  /** A thumbnail of the state's graph for the photograph, or null. */
  renderThumbnail(state: AppState, imageId: string): Promise<string | null>;
  /** A thumbnail of a photograph's saved record, or of its default graph when the record is null. */
  renderThumbnailOf(state: AppState, imageId: string, record: SavedGraph | null): Promise<string | null>;
  refreshLibrary(): void;
  lensProfileFor(imageId: string): Promise<unknown>;
  /** A panorama's automatic crop, applied when it has been read; told whether it was unedited. */
  panoAutoCrop(imageId: string, unedited: boolean): void;
  /** Whether a stored graph is upgraded on the way in (the store's upgrade rules). */
  renderedBypass(entry: LibraryEntry | null, graph: SavedGraph): boolean;
  /** Whether an unedited stack's graph takes the merged result's Tone Profile defaults. */
  mergedDefaults(entry: LibraryEntry | null, nodes: readonly unknown[]): boolean;
  /** The photograph's thumbnail made again from its graph (after the rendered bypass). */
  renewThumbnail(imageId: string): Promise<void>;
  destroyWindow(): Promise<void>;
  log(level: 'debug' | 'info' | 'warn' | 'error', text: string): void;
  /** The notices changed. */
  changed(): void;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The saved record of the active photograph, as the store holds it: the active take's entry
 * carries the current nodes and wires. */
export function savedRecord(s: AppState): SavedGraph {
  const id = s.activeImage;
  const active = s.activeTakes[id] ?? 'take_1';
  const takes = s.takes[id] ?? [];
  const record: SavedGraph = {
    nodes: s.nodes as SavedGraph['nodes'],
    wires: s.wires as SavedGraph['wires'],
    backdrops: s.backdrops,
    versions: takes.map((t) => (t.id === active ? { ...t, nodes: s.nodes, wires: s.wires } : t)) as unknown as SavedGraph['versions'],
    activeVersion: active,
    linkOverrides: s.linkOverrides,
  };
  const width = s.photoLineWidth[id];
  if (typeof width === 'number' && width > 0) record.lineWidth = width;
  return record;
}

/** The parts of the edit whose change is a new save, by identity. */
function editIdentity(s: AppState): unknown[] {
  const id = s.activeImage;
  return [id, s.nodes, s.wires, s.backdrops, s.takes[id], s.activeTakes[id], s.linkOverrides, s.photoLineWidth[id], autosaveDelayMs(s.prefs)];
}

/** What must be unchanged while saved edits are read: the edit and its takes. */
function readGuard(s: AppState): string {
  const id = s.activeImage;
  return JSON.stringify([s.nodes, s.wires, s.backdrops, s.takes[id] ?? null, s.activeTakes[id] ?? null]);
}

/** What must be unchanged between pressing a recovery button and writing: the edit, its takes
 * and the photograph's line width. */
function recoveryGuard(s: AppState): string {
  return JSON.stringify([readGuard(s), s.photoLineWidth[s.activeImage] ?? null]);
}

const sameList = (a: unknown[], b: unknown[] | null) => b !== null && a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

export class EditSync {
  private loaded: string | null = null;
  private reading: { imageId: string; attempt: number } | null = null;
  private attempt = 0;
  private notice: RecoveryNotice | null = null;
  private bannerErrors: string[] = [];
  private baseline: unknown[] | null = null;
  private lastActive: string | null = null;
  private putAway = new Map<string, Promise<string | null>>();
  private resetsSeen = new Set<string>();
  private restoresSeen = new Set<string>();
  private closing = false;
  private unsubscribe: () => void;

  constructor(private readonly deps: EditSyncDeps) {
    this.unsubscribe = deps.scheduler.subscribe(() => this.collectErrors());
  }

  dispose(): void {
    this.unsubscribe();
  }

  recoveryNotice(): RecoveryNotice | null {
    const n = this.notice;
    return n && n.imageId === this.deps.state().activeImage ? n : null;
  }

  saveErrors(): string[] {
    return this.bannerErrors;
  }

  isLoaded(imageId: string): boolean {
    return this.loaded === imageId;
  }

  private collectErrors(): void {
    const errors = this.deps.scheduler.errors();
    if (errors.join('\n') === this.bannerErrors.join('\n')) return;
    this.bannerErrors = errors;
    this.deps.changed();
  }

  private showError(text: string): void {
    this.bannerErrors = [...this.deps.scheduler.errors(), text];
    this.deps.changed();
  }

  /** Called on every store change. */
  onState(): void {
    const s = this.deps.state();
    if (s.activeImage !== this.lastActive) {
      const leaving = this.lastActive;
      this.lastActive = s.activeImage;
      if (leaving !== null) void this.deps.scheduler.flush().catch((e: unknown) => this.showError(errorText(e)));
      this.startReading();
    } else if (s.graphLoading === s.activeImage && this.loaded === s.activeImage && this.reading === null) {
      // A reload of the same photograph was asked (a session load, a reset): read again.
      this.startReading();
    }
    this.autosave(s);
    this.followResets(s);
  }

  /** "Try reading again" and recovery saves read the file again. */
  retryReading(): void {
    this.attempt += 1;
    this.startReading();
  }

  private startReading(): void {
    const s = this.deps.state();
    const id = s.activeImage;
    if (id === '') {
      this.loaded = null;
      return;
    }
    if (this.reading && this.reading.imageId === id && this.reading.attempt === this.attempt) return;
    const read = { imageId: id, attempt: this.attempt };
    this.reading = read;
    this.loaded = null;
    this.baseline = null;
    if (this.notice?.imageId === id) this.notice = null;
    this.deps.changed();
    void this.read(read).finally(() => {
      if (this.reading === read) this.reading = null;
    });
  }

  private current(read: { imageId: string; attempt: number }): boolean {
    return this.reading === read && this.deps.state().activeImage === read.imageId;
  }

  private async read(read: { imageId: string; attempt: number }): Promise<void> {
    const id = read.imageId;
    const { dispatch, log } = this.deps;
    try {
      if (this.deps.state().quadEdit !== null) {
        this.markLoaded(id);
        dispatch({ type: 'graph_settled', id });
        return;
      }
      try {
        await this.deps.scheduler.flush();
      } catch (error) {
        this.showError(errorText(error));
        this.raise({ imageId: id, path: id, error: errorText(error), broken: null, lastGood: false });
        return;
      }
      if (!this.current(read)) return;
      const before = readGuard(this.deps.state());
      const widthBefore = this.deps.state().photoLineWidth[id];
      const result = await this.deps.loadGraphResult(id);
      if (!this.current(read)) return;
      if (result.status === 'blocked') {
        const b = result as { path: string; error: string; broken: unknown; last_good: boolean };
        this.raise({ imageId: id, path: b.path, error: b.error, broken: typeof b.broken === 'string' ? b.broken : null, lastGood: b.last_good === true });
        return;
      }
      if (readGuard(this.deps.state()) !== before) {
        this.raise({ imageId: id, path: id, error: EDIT_CHANGED_WHILE_READING, broken: null, lastGood: false });
        return;
      }
      let graph = result.status === 'ready' ? (result as { graph: SavedGraph }).graph : null;
      // Linked edits that reached this photograph while it was closed win over its file.
      const s = this.deps.state();
      const stash = s.graphs[id];
      if (stash && s.linkDirty.includes(id) && stash.preRead !== true) {
        graph = { ...(graph ?? {}), nodes: stash.nodes as SavedGraph['nodes'], wires: stash.wires as SavedGraph['wires'], backdrops: stash.backdrops, linkOverrides: stash.overrides } as SavedGraph;
        dispatch({ type: 'mark_edited', id });
      }
      const entry = this.deps.state().images.find((i) => i.id === id) ?? null;
      const merged = this.deps.mergedDefaults(entry, graph ? graph.nodes : this.deps.state().nodes);
      const upgrade = merged ? ', merged-defaults upgrade' : '';
      log('debug', graph ? `graph load: ${id} file with ${graph.nodes.length} nodes / ${graph.wires.length} wires${upgrade}` : `graph load: ${id} no file, fresh graph${upgrade}`);
      // A line width the user set while the file was read is kept over the file's.
      const width = graph ? graph.lineWidth : (result as { lineWidth?: unknown }).lineWidth;
      const widthKept = this.deps.state().photoLineWidth[id] === widthBefore;
      if (widthKept && (graph !== null || width !== undefined)) dispatch({ type: 'set_photo_line_width', id, width: typeof width === 'number' ? width : 0 });
      if (entry !== null && isPanoName(entry.name)) this.deps.panoAutoCrop(id, entry.edited !== true);
      if (graph === null) {
        if (merged) dispatch({ type: 'apply_merged_defaults', id });
        dispatch({ type: 'settle_link_edits', id });
        const profile = await this.deps.lensProfileFor(id).catch(() => null);
        if (this.current(read) && isRecord(profile) && profile.file_warp !== undefined) dispatch({ type: 'apply_file_lens_warp', imageId: id, warp: profile.file_warp });
      } else {
        dispatch({ type: 'replace_graph', imageId: id, nodes: graph.nodes, wires: graph.wires, backdrops: graph.backdrops ?? [], overrides: Array.isArray(graph.linkOverrides) ? graph.linkOverrides : [] });
        if (this.deps.renderedBypass(entry, graph)) {
          dispatch({ type: 'apply_rendered_bypass', id });
          void this.deps.renewThumbnail(id).catch(() => {});
        } else dispatch({ type: 'apply_profile_defaults', id });
        if (merged) dispatch({ type: 'apply_merged_defaults', id });
        for (const type of ['convert_legacy_fits', 'move_curves_late', 'move_levels_late', 'split_curve_faces']) dispatch({ type, id });
        if (Array.isArray(graph.versions) && graph.versions.length > 0) {
          const active = typeof graph.activeVersion === 'string' ? graph.activeVersion : graph.versions[0].id;
          dispatch({ type: 'restore_takes', imageId: id, versions: graph.versions, activeVersion: active });
        }
        dispatch({ type: 'settle_link_edits', id });
      }
    } catch (error) {
      log('error', `graph load failed unexpectedly: ${errorText(error)}`);
    } finally {
      if (this.reading === read) {
        dispatch({ type: 'graph_settled', id });
        if (this.notice?.imageId !== id && this.deps.state().activeImage === id) this.markLoaded(id);
      }
    }
  }

  private markLoaded(id: string): void {
    this.loaded = id;
    this.baseline = editIdentity(this.deps.state());
    this.deps.changed();
  }

  private raise(notice: RecoveryNotice): void {
    this.notice = notice;
    this.loaded = null;
    this.deps.changed();
  }

  private autosave(s: AppState): void {
    const id = s.activeImage;
    if (id === '' || this.loaded !== id || this.notice?.imageId === id || s.graphLoading === id) return;
    const identity = editIdentity(s);
    if (sameList(identity, this.baseline)) return;
    this.baseline = identity;
    const record = savedRecord(s);
    const entry = s.images.find((i) => i.id === id) ?? null;
    const edited = entry?.edited === true;
    const name = entry?.name ?? id;
    this.deps.scheduler.arm(id, autosaveDelayMs(s.prefs), async (revision) => {
      try {
        await this.deps.saveGraph(id, record, edited, revision, false, entry);
      } catch (error) {
        throw new Error(`${name}: ${errorText(error)}`);
      }
      this.afterSave(id, record, edited);
    });
  }

  private afterSave(id: string, record: SavedGraph, edited: boolean): void {
    const s = this.deps.state();
    if (!edited || s.activeImage !== id || s.nodes !== record.nodes || s.wires !== record.wires || s.resetPending.includes(id)) return;
    void this.deps
      .renderThumbnail(s, id)
      .then((src) => {
        const now = this.deps.state();
        if (src && now.nodes === record.nodes && now.wires === record.wires) this.deps.dispatch({ type: 'set_thumb', id, src });
      })
      .catch(() => {});
  }

  // ---- Reset and its undo ----

  private followResets(s: AppState): void {
    for (const id of s.resetPending) {
      if (this.resetsSeen.has(id)) continue;
      this.resetsSeen.add(id);
      void this.reset(id);
    }
    for (const id of [...this.resetsSeen]) if (!s.resetPending.includes(id)) this.resetsSeen.delete(id);
    for (const id of s.restorePending) {
      if (this.restoresSeen.has(id)) continue;
      this.restoresSeen.add(id);
      void this.restore(id);
    }
    for (const id of [...this.restoresSeen]) if (!s.restorePending.includes(id)) this.restoresSeen.delete(id);
  }

  private async reset(id: string): Promise<void> {
    const { dispatch } = this.deps;
    dispatch({ type: 'reset_settled', id });
    this.deps.scheduler.cancelPending(id);
    const previous = this.putAway.get(id) ?? Promise.resolve(null);
    const text = this.deps.resetImageEdits(id).then(
      (t) => t ?? previous,
      () => previous,
    );
    this.putAway.set(id, text);
    await text;
    this.deps.refreshLibrary();
    // The strip shows the photograph as it now develops, unless it was edited again meanwhile.
    await this.setThumbnail(id, null, (s) => s.images.find((i) => i.id === id)?.edited !== true);
  }

  /** Renders a thumbnail of the record (the default graph for null) and sets it while `still`
   * holds for the store as it is when the picture comes back. */
  private async setThumbnail(id: string, record: SavedGraph | null, still: (s: AppState) => boolean): Promise<void> {
    const src = await this.deps.renderThumbnailOf(this.deps.state(), id, record).catch(() => null);
    if (src && still(this.deps.state())) this.deps.dispatch({ type: 'set_thumb', id, src });
  }

  private async restore(id: string): Promise<void> {
    const { dispatch, log } = this.deps;
    dispatch({ type: 'restore_settled', id });
    const promise = this.putAway.get(id);
    if (!promise) return;
    const text = await promise;
    const s = this.deps.state();
    const entry = s.images.find((i) => i.id === id) ?? null;
    if (this.putAway.get(id) !== promise || s.resetPending.includes(id) || entry?.edited !== true || text === null) return;
    let record: SavedGraph;
    try {
      record = JSON.parse(text) as SavedGraph;
    } catch (error) {
      log('warn', `Could not read the edits a reset put away: ${errorText(error)}`);
      return;
    }
    const stash = s.graphs[id];
    if (stash) {
      // The edit the photograph holds now wins, in its active take too.
      const active = typeof record.activeVersion === 'string' ? record.activeVersion : 'take_1';
      const versions = Array.isArray(record.versions) ? record.versions.map((v) => (v.id === active ? { ...v, nodes: stash.nodes, wires: stash.wires } : v)) : record.versions;
      record = { ...record, nodes: stash.nodes as SavedGraph['nodes'], wires: stash.wires as SavedGraph['wires'], backdrops: stash.backdrops, linkOverrides: stash.overrides, versions: versions as SavedGraph['versions'] };
    }
    if (!Array.isArray(record.nodes) || !Array.isArray(record.wires)) return;
    try {
      await this.deps.saveGraph(id, record, true, nextRevision(id), false, entry);
      this.putAway.delete(id);
      this.deps.refreshLibrary();
    } catch (error) {
      log('error', `Could not put back the edits of ${id}: ${errorText(error)}`);
      return;
    }
    await this.setThumbnail(id, record, (now) => now.images.find((i) => i.id === id)?.edited === true && !now.resetPending.includes(id));
  }

  // ---- Recovery buttons ----

  async useLastGood(): Promise<void> {
    const notice = this.recoveryNotice();
    if (!notice) return;
    const guard = recoveryGuard(this.deps.state());
    try {
      const record = await this.deps.loadLastGoodGraph(notice.imageId);
      await this.writeRecovery(notice.imageId, record, guard);
    } catch (error) {
      this.showError(errorText(error));
    }
  }

  async saveCurrent(): Promise<void> {
    const notice = this.recoveryNotice();
    if (!notice) return;
    const s = this.deps.state();
    await this.writeRecovery(notice.imageId, savedRecord(s), recoveryGuard(s)).catch((e: unknown) => this.showError(errorText(e)));
  }

  private async writeRecovery(id: string, record: SavedGraph, guard: string): Promise<void> {
    const s = this.deps.state();
    if (s.activeImage !== id || recoveryGuard(s) !== guard) {
      this.showError(EDIT_CHANGED_DURING_RECOVERY);
      return;
    }
    const entry = s.images.find((i) => i.id === id) ?? null;
    await this.deps.saveGraph(id, record, true, nextRevision(id), true, entry);
    this.notice = null;
    this.retryReading();
  }

  /** Retry save: flushes the scheduler; failures stay in the banner. */
  retrySaves(): void {
    void this.deps.scheduler.flush().then(
      () => this.collectErrors(),
      (e: unknown) => this.showError(errorText(e)),
    );
  }

  // ---- Closing ----

  /** Holds the close until every save landed; refuses while edits need attention or are still
   * being read. A second request while one runs is ignored. */
  async requestClose(): Promise<boolean> {
    if (this.closing) return false;
    this.closing = true;
    try {
      try {
        await this.deps.scheduler.flush();
      } catch (error) {
        this.showError(errorText(error));
        return false;
      }
      const s = this.deps.state();
      const waiting = s.linkDirty.filter((id) => id !== s.activeImage && s.graphs[id]?.preRead === true);
      if (waiting.length > 0) {
        const names = waiting.map((id) => s.images.find((i) => i.id === id)?.name ?? id).join(', ');
        this.deps.log('warn', `Linked edits for ${names} were still waiting for those photographs' saved edits to load, and were not applied.`);
      }
      if (this.notice) {
        this.showError(`${this.notice.path}: resolve the saved edits before closing.`);
        return false;
      }
      if (this.reading !== null) {
        this.showError(STILL_READING);
        return false;
      }
      await this.deps.destroyWindow();
      return true;
    } finally {
      this.closing = false;
    }
  }
}
