// The operation tracker: which long back-end operations the page waits for, their titles and
// notes, the progress heard for them and which the user cancelled. A bake or an export run under
// it turns its failure after a cancel into a quiet "nothing".
import { errorText } from '../backend/command';

export const BAKE_OP = 'bake';
export const EXPORT_OP = 'export';
export const BAKE_CANCELED = 'Bake canceled';
export const EXPORT_CANCELED = 'Export canceled';
export const BAKE_DIALOG_DELAY_MS = 500;

export interface OpProgress {
  op: string;
  id: string;
  done?: number;
  total?: number;
  message?: string;
  detail?: string;
}

export class OpTracker {
  readonly open = new Set<string>();
  readonly started = new Map<string, number>();
  readonly titles = new Map<string, string>();
  readonly notes = new Map<string, string>();
  readonly canceled = new Set<string>();
  readonly firstHeard = new Map<string, number>();
  current: OpProgress[] = [];
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: () => number = () => Date.now()) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private tell(): void {
    for (const l of [...this.listeners]) l();
  }

  beginOp(kind: string, title?: string, note?: string): void {
    this.open.add(kind);
    this.started.set(kind, this.now());
    this.firstHeard.delete(kind);
    this.canceled.delete(kind);
    if (title !== undefined) this.titles.set(kind, title);
    if (note !== undefined) this.notes.set(kind, note);
    else this.notes.delete(kind);
    this.tell();
  }

  clearOp(kind: string): void {
    this.open.delete(kind);
    this.started.delete(kind);
    this.firstHeard.delete(kind);
    this.titles.delete(kind);
    this.notes.delete(kind);
    const kept = this.current.filter((p) => p.op !== kind);
    if (kept.length !== this.current.length) this.current = kept;
    this.tell();
  }

  async watchOp<T>(kind: string, work: () => Promise<T>, title?: string, note?: string): Promise<T> {
    this.beginOp(kind, title, note);
    try {
      return await work();
    } finally {
      this.clearOp(kind);
    }
  }

  private async watchCancelable<T>(kind: string, canceledText: string, title: string, work: () => Promise<T>, note?: string): Promise<T | null> {
    this.beginOp(kind, title, note);
    try {
      const out = await work();
      return this.canceled.has(kind) ? null : out;
    } catch (error) {
      if (this.canceled.has(kind) || errorText(error).includes(canceledText)) return null;
      throw error;
    } finally {
      this.clearOp(kind);
    }
  }

  watchBake<T>(title: string, work: () => Promise<T>, note?: string): Promise<T | null> {
    return this.watchCancelable(BAKE_OP, BAKE_CANCELED, title, work, note);
  }

  watchExport<T>(title: string, work: () => Promise<T>): Promise<T | null> {
    return this.watchCancelable(EXPORT_OP, EXPORT_CANCELED, title, work);
  }

  retitleOp(kind: string, title: string): void {
    if (!this.open.has(kind)) return;
    this.titles.set(kind, title);
    this.tell();
  }

  /** Marks the kind cancelled (its cancel button was pressed). */
  cancelOp(kind: string): void {
    this.canceled.add(kind);
    this.tell();
  }

  opCanceled(kind: string): boolean {
    return this.canceled.has(kind);
  }

  /** A progress report of the back end, kept while its kind is watched. */
  heard(progress: OpProgress): void {
    if (!this.open.has(progress.op)) return;
    if (!this.firstHeard.has(progress.op)) this.firstHeard.set(progress.op, this.now());
    const at = this.current.findIndex((p) => p.id === progress.id);
    this.current = at < 0 ? [...this.current, progress] : this.current.map((p, i) => (i === at ? progress : p));
    this.tell();
  }

  /** The newest bake or export the modal progress shows, once it has run 500 ms. */
  modalOp(now: number = this.now()): string | null {
    let best: string | null = null;
    let bestAt = -Infinity;
    for (const kind of [BAKE_OP, EXPORT_OP]) {
      if (!this.open.has(kind)) continue;
      const since = this.firstHeard.get(kind) ?? this.started.get(kind) ?? now;
      const at = this.started.get(kind) ?? 0;
      if (now - since >= BAKE_DIALOG_DELAY_MS && at > bestAt) {
        best = kind;
        bestAt = at;
      }
    }
    return best;
  }
}

/** The main window's one tracker. */
export const tracker = new OpTracker();
