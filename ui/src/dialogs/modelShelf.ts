// The model inventory of the preferences: the models of the model store with their status and
// size, install (with its download progress), remove and update, and the store's folder with its
// move. One step runs at a time; each failure is logged with the back end's text and leaves the
// list as the store reports it afterwards.
import { modelDownloadPercent, type ModelDownloadPayload } from '../events/backendEvents';

export interface ModelRow {
  /** The model store's role ("sam", "depth", ...). */
  role: string;
  /** The id the store downloads, removes and updates it by. */
  id: string;
  label: string;
  installed: boolean;
  bytes: number;
  version: string;
}

export interface ModelsLocation {
  current: string;
  defaultBase: string | null;
  custom: boolean;
}

export type ModelStep = 'install' | 'remove' | 'update' | 'move' | 'switch';

export interface ModelShelfView {
  rows: readonly ModelRow[];
  /** Why the list could not be read (null: it was, or it is still being read). */
  readError: string | null;
  /** Ids with a newer version listed. */
  updates: readonly string[];
  updateError: string | null;
  busy: { id: string; step: ModelStep } | null;
  /** The download percentage of the model being installed, null while nothing is known. */
  percent: number | null;
  location: ModelsLocation | null;
}

export interface ModelShelfDeps {
  status(): Promise<unknown>;
  download(id: string): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  updates(): Promise<unknown>;
  apply(id: string): Promise<unknown>;
  location(): Promise<unknown>;
  move(target: string): Promise<unknown>;
  /** Points the store at a base folder from now on ("" for the program's own folder) and
   * resolves once the setting has been saved where the back end reads it. */
  setFolder(base: string): Promise<unknown>;
  log(level: 'info' | 'error', text: string): void;
}

/** What each model is for, by role. */
export const MODEL_PURPOSES: Readonly<Record<string, string>> = {
  sam: 'Selects what you click: Smart Selection and click masks.',
  samLegacy: 'The earlier click-selection model, kept for selections made with it.',
  matte: 'Hair-fine edges for smart selections.',
  lite: 'A small, quick selection model for slower computers.',
  fill: 'Fills in what Remove Object takes out.',
  refine: 'Refines selection edges for Polish Selection.',
  depth: 'Depth maps for depth masks, depth of field and depth lighting.',
  depthDa3: 'The larger depth model, for finer depth maps.',
  normals: 'Surface directions for depth lighting.',
  denoise: 'Model noise reduction.',
  florence: 'Describes pictures for the assistant and finds things by phrase.',
};

/** The most rows the inventory shows: the store has a dozen models. */
const MODEL_ROWS_LIMIT = 64;

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');
const textOf = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);

/** The inventory rows of a `smart_model_status` answer: role -> {id, installed, label, bytes,
 * version}; entries that are not records are left out. */
export function readModelStatus(answer: unknown): ModelRow[] {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return [];
  const rows: ModelRow[] = [];
  for (const [role, entry] of Object.entries(answer as Record<string, unknown>).slice(0, MODEL_ROWS_LIMIT)) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    const bytes = typeof e.bytes === 'number' && Number.isFinite(e.bytes) && e.bytes > 0 ? e.bytes : 0;
    rows.push({ role, id: textOf(e.id, role), label: textOf(e.label, role), installed: e.installed === true, bytes, version: textOf(e.version) });
  }
  return rows;
}

/** The ids a `model_updates_check` answer lists ({updates: [{id, ...}]}). */
export function readModelUpdates(answer: unknown): string[] {
  const list = (answer as { updates?: unknown } | null)?.updates;
  if (!Array.isArray(list)) return [];
  return list
    .slice(0, MODEL_ROWS_LIMIT)
    .map((u) => (u && typeof u === 'object' ? (u as { id?: unknown }).id : undefined))
    .filter((id): id is string => typeof id === 'string');
}

/** The store's folder from a `models_location` answer: a path, or {current, defaultBase, custom}. */
export function readModelsLocation(answer: unknown): ModelsLocation | null {
  if (typeof answer === 'string') return answer === '' ? null : { current: answer, defaultBase: null, custom: false };
  if (!answer || typeof answer !== 'object') return null;
  const r = answer as Record<string, unknown>;
  if (typeof r.current !== 'string') return null;
  return { current: r.current, defaultBase: typeof r.defaultBase === 'string' ? r.defaultBase : null, custom: r.custom === true };
}

/** A size on disk in megabytes with one decimal; "—" when it is not a size. */
export function megabytes(bytes: unknown): string {
  return typeof bytes === 'number' && Number.isFinite(bytes) && bytes >= 0 ? `${(bytes / (1024 * 1024)).toFixed(1)} MB` : '—';
}

const STEP_WORDS: Readonly<Record<ModelStep, [done: string, failed: string]>> = {
  install: ['Installed', 'install'],
  remove: ['Removed', 'remove'],
  update: ['Updated', 'update'],
  move: ['Moved the models to', 'move the models to'],
  switch: ['The models are now read from', 'switch the model folder to'],
};

/** Two folder texts name one folder, whatever trailing separators they carry. */
const sameFolder = (a: string, b: string): boolean => a.replace(/[\\/]+$/, '') === b.replace(/[\\/]+$/, '');

/** The stored model folder for a base: empty for the program's own folder, so that it follows the
 * program's data folder. */
export function storedModelFolder(base: string, defaultBase: string | null): string {
  const folder = base.trim();
  return defaultBase !== null && sameFolder(folder, defaultBase) ? '' : folder;
}

export class ModelShelf {
  private current: ModelShelfView = { rows: [], readError: null, updates: [], updateError: null, busy: null, percent: null, location: null };
  private readonly listeners = new Set<() => void>();
  private reads = 0;

  constructor(private readonly deps: ModelShelfDeps) {}

  view = (): ModelShelfView => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** Reads the list, the folder and the listed updates; an older reading that ends after a newer
   * one is dropped. */
  async load(): Promise<void> {
    const read = ++this.reads;
    const [status, location, updates] = await Promise.allSettled([this.deps.status(), this.deps.location(), this.deps.updates()]);
    if (read !== this.reads) return;
    this.set({
      rows: status.status === 'fulfilled' ? readModelStatus(status.value) : this.current.rows,
      readError: status.status === 'rejected' ? errorText(status.reason) : null,
      location: location.status === 'fulfilled' ? readModelsLocation(location.value) : this.current.location,
      updates: updates.status === 'fulfilled' ? readModelUpdates(updates.value) : [],
      updateError: updates.status === 'rejected' ? errorText(updates.reason) : null,
    });
  }

  install(id: string): Promise<boolean> {
    return this.step(id, 'install', this.labelOf(id), () => this.deps.download(id));
  }

  remove(id: string): Promise<boolean> {
    return this.step(id, 'remove', this.labelOf(id), () => this.deps.remove(id));
  }

  update(id: string): Promise<boolean> {
    return this.step(id, 'update', this.labelOf(id), () => this.deps.apply(id));
  }

  /** Moves the store's models into `target` (the default folder with USE DEFAULT), then reads
   * them from there: the move itself leaves the store where it was. */
  move(target: string): Promise<boolean> {
    const folder = target.trim();
    if (folder === '') return Promise.resolve(false);
    return this.step('', 'move', folder, async () => {
      await this.deps.move(folder);
      await this.deps.setFolder(storedModelFolder(folder, this.current.location?.defaultBase ?? null));
    });
  }

  /** Reads the models from `target` from now on, moving nothing: for a folder that already holds
   * them. */
  switchTo(target: string): Promise<boolean> {
    const folder = target.trim();
    if (folder === '') return Promise.resolve(false);
    return this.step('', 'switch', folder, () => this.deps.setFolder(storedModelFolder(folder, this.current.location?.defaultBase ?? null)));
  }

  /** A download progress event: shown for the model being installed only. */
  progress(payload: ModelDownloadPayload): void {
    const busy = this.current.busy;
    if (busy === null || (busy.step !== 'install' && busy.step !== 'update')) return;
    const percent = modelDownloadPercent(payload, busy.id);
    if (percent !== null && percent !== this.current.percent) this.set({ percent });
  }

  private labelOf(id: string): string {
    return this.current.rows.find((r) => r.id === id)?.label ?? id;
  }

  private async step(id: string, step: ModelStep, name: string, task: () => Promise<unknown>): Promise<boolean> {
    if (this.current.busy !== null) return false;
    this.set({ busy: { id, step }, percent: null });
    const [done, failed] = STEP_WORDS[step];
    let ok = true;
    try {
      await task();
      this.deps.log('info', `${done} ${name}`);
    } catch (e) {
      ok = false;
      this.deps.log('error', `Could not ${failed} ${name}: ${errorText(e)}`);
    }
    this.set({ busy: null, percent: null });
    await this.load();
    return ok;
  }

  private set(part: Partial<ModelShelfView>): void {
    this.current = { ...this.current, ...part };
    for (const l of [...this.listeners]) l();
  }
}
