// Collections and the library's own undo: making, renaming and deleting collections, changing
// which photographs they hold, and a deleted collection brought back by Undo. Library steps
// interleave with the edit history: whichever of the two came later is undone first.
import { errorText } from '../backend/command';
import type { CollectionRecord, DeletedCollection } from '../backend/wrappers/library';
import type { LibraryRow } from '../backend/call';
import type { Action, AppState } from '../store';

export interface CollectionDeps {
  state(): AppState;
  dispatch(action: Action): void;
  createCollection(name: string): Promise<unknown>;
  renameCollection(id: number, name: string): Promise<unknown>;
  deleteCollection(id: number): Promise<DeletedCollection | null>;
  restoreCollection(record: DeletedCollection): Promise<unknown>;
  addToCollection(id: number, imageId: string): Promise<unknown>;
  removeFromCollection(id: number, imageId: string): Promise<unknown>;
  listCollections(): Promise<CollectionRecord[]>;
  loadCollection(id: number): Promise<LibraryRow[]>;
  /** Opens a collection into the strip. */
  openCollection(id: number, name: string): Promise<void>;
  /** Leaves the open collection for the folder to go back to. */
  leaveCollection(back: string | null): Promise<void>;
  refresh(): Promise<void>;
  log(level: 'debug' | 'info' | 'warn' | 'error', text: string): void;
}

interface StoredStep {
  record: DeletedCollection;
  wasOpen: boolean;
  back: string | null;
  /** The edit-history entries that existed when the step was made (or undone). */
  history: Set<unknown>;
}

const cut = (e: unknown) => errorText(e).replace(/^Error: /, '');
const photos = (n: number) => `${n} photo${n === 1 ? '' : 's'}`;

/** Whether a library step goes before the edit history: the history is empty, or its newest
 * entry existed when the library step was recorded. */
export function libraryStepFirst(stack: readonly unknown[], recorded: ReadonlySet<unknown>): boolean {
  return stack.length === 0 || recorded.has(stack[stack.length - 1]);
}

export class CollectionSteps {
  private seq = 0;
  private readonly stored = new Map<number, StoredStep>();
  private running = false;

  constructor(private readonly deps: CollectionDeps) {}

  async create(name: string): Promise<void> {
    const trimmed = name.trim();
    if (trimmed === '') return;
    try {
      await this.deps.createCollection(trimmed);
    } catch (error) {
      this.deps.log('error', `Could not make the collection "${trimmed}": ${cut(error)}`);
    }
    await this.deps.refresh();
  }

  async rename(id: number, name: string): Promise<void> {
    const trimmed = name.trim();
    if (trimmed === '') return;
    try {
      await this.deps.renameCollection(id, trimmed);
    } catch (error) {
      this.deps.log('error', `Could not rename the collection: ${cut(error)}`);
    }
    await this.deps.refresh();
  }

  private openCollection(): { id: number; name: string } | null {
    const s = this.deps.state();
    const id = s.activeCollection;
    if (typeof id !== 'number') return null;
    const c = (s.collections as unknown as CollectionRecord[]).find((r) => r.id === id);
    return { id, name: c?.name ?? s.libraryLabel };
  }

  /** Adds, removes, or removes from every collection, each photograph in order. */
  async changeMembership(ids: readonly string[], mode: 'add' | 'remove' | 'remove-all', target?: { id: number; name: string }): Promise<void> {
    const d = this.deps;
    const open = target ?? this.openCollection();
    if (mode !== 'remove-all' && !open) return;
    const all = mode === 'remove-all' ? (await d.listCollections().catch(() => [] as CollectionRecord[])) : [];
    let done = 0;
    try {
      for (const id of ids) {
        if (mode === 'add') await d.addToCollection(open!.id, id);
        else if (mode === 'remove') await d.removeFromCollection(open!.id, id);
        else for (const c of all) await d.removeFromCollection(c.id, id);
        done += 1;
      }
    } catch (error) {
      d.log('error', `Could not change the collection: ${cut(error)}`);
    }
    const s = d.state();
    if (mode !== 'add' && typeof s.activeCollection === 'number') await d.openCollection(s.activeCollection, s.libraryLabel);
    await d.refresh();
    if (mode === 'add') d.log('info', `Added ${photos(done)} to "${open!.name}"`);
    else if (mode === 'remove') d.log('info', `Removed ${photos(done)} from "${open!.name}"`);
    else d.log('info', `Removed ${photos(done)} from all collections`);
  }

  /** The confirmed delete: the record is kept under a new library step for Undo. */
  async deleteStep(action: { id: number; name: string; open?: boolean; back?: string | null }): Promise<void> {
    const d = this.deps;
    const name = action.name;
    try {
      const record = await d.deleteCollection(action.id);
      if (!record) throw new Error('the collection is not there');
      this.seq += 1;
      const seq = this.seq;
      this.stored.set(seq, { record, wasOpen: action.open === true, back: action.back ?? null, history: new Set(d.state().undoStack) });
      d.dispatch({ type: 'library_step_done', step: { seq, label: `Delete collection "${name}"` } });
      if (action.open === true) await d.leaveCollection(action.back ?? null);
      await d.refresh();
      d.log('info', `Deleted the collection "${name}". Its photographs are untouched, and Undo brings it back.`);
    } catch (error) {
      d.log('error', `Could not delete the collection "${name}": ${cut(error)}`);
      await d.refresh();
    }
    this.prune();
  }

  private prune(): void {
    const s = this.deps.state();
    const live = new Set([...s.libraryUndo, ...s.libraryRedo].map((step) => (step as { seq?: unknown }).seq));
    for (const seq of [...this.stored.keys()]) if (!live.has(seq)) this.stored.delete(seq);
  }

  /** Runs a library undo or redo when it goes first; false leaves it to the edit history. */
  undoRedo(direction: 'undo' | 'redo'): boolean {
    const s = this.deps.state();
    const steps = direction === 'undo' ? s.libraryUndo : s.libraryRedo;
    const newest = steps[steps.length - 1] as { seq?: unknown } | undefined;
    if (this.running) return newest !== undefined;
    if (newest === undefined || typeof newest.seq !== 'number') return false;
    const stored = this.stored.get(newest.seq);
    if (!stored) return false;
    if (!libraryStepFirst(direction === 'undo' ? s.undoStack : s.redoStack, stored.history)) return false;
    this.running = true;
    const work = direction === 'undo' ? this.undoStep(newest.seq, stored) : this.redoStep(newest.seq, stored);
    void work.finally(() => {
      this.running = false;
      this.prune();
    });
    return true;
  }

  /** Resolves once the running library step (if any) is done. */
  private async undoStep(seq: number, step: StoredStep): Promise<void> {
    const d = this.deps;
    const name = step.record.name;
    try {
      const answer = await d.restoreCollection(step.record);
      if (typeof answer === 'number') step.record = { ...step.record, id: answer };
      else if (answer && typeof answer === 'object' && typeof (answer as { id?: unknown }).id === 'number') step.record = { ...step.record, id: (answer as { id: number }).id };
      step.history = new Set(d.state().redoStack);
      d.dispatch({ type: 'library_step_undone', seq });
      await d.refresh();
      if (step.wasOpen) await d.openCollection(step.record.id, name);
      d.log('info', `Brought back the collection "${name}".`);
    } catch (error) {
      d.log('error', `Could not bring back the collection "${name}": ${cut(error)}`);
      d.dispatch({ type: 'library_step_dropped', seq });
    }
  }

  private async redoStep(seq: number, step: StoredStep): Promise<void> {
    const d = this.deps;
    const name = step.record.name;
    try {
      const record = await d.deleteCollection(step.record.id);
      if (record) step.record = record;
      step.history = new Set(d.state().undoStack);
      d.dispatch({ type: 'library_step_redone', seq });
      const s = d.state();
      if (s.activeCollection === step.record.id) await d.leaveCollection(step.back);
      await d.refresh();
      d.log('info', `Deleted the collection "${name}" again.`);
    } catch (error) {
      d.log('error', `Could not delete the collection "${name}" again: ${cut(error)}`);
      d.dispatch({ type: 'library_step_dropped', seq });
    }
  }
}
