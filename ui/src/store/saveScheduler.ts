// The keyed save scheduler: debounced saves per key, run one after the other per key, each with a
// revision from the one revision clock, so an older save never lands over a newer one; failures
// kept until overtaken; a flush that starts every waiting save and waits for all of them. The
// main window has two: one for graph saves (per photograph id) and one for the settings and the
// browsing session. It knows nothing of the store.
import { errorText, SAVES_KEEP_ARRIVING, type SaveFlusher } from '../backend/command';
import { nextRevision } from '../backend/wrappers/graphs';

/** A save: given its revision, resolves when the back end has stored it. */
export type SaveRun = (revision: number) => Promise<unknown>;

interface Save {
  revision: number;
  perform: SaveRun;
}

interface Entry {
  /** The debounce delay has passed (once, for the entry's life). */
  ready: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  /** When the debounce delay ends (on the page's monotonic clock), and when the timer is set to
   * fire: a later ask only moves `due` on, and the timer, when it fires early, waits the rest. */
  due: number;
  timerAt: number;
  /** The newest save asked for and not yet started. */
  pending: Save | null;
  running: Promise<void> | null;
  /** The highest revision the back end confirmed. */
  saved: number;
  failed: Save | null;
  error: string | null;
}

export interface SchedulerClock {
  /** The next revision of a key. */
  next(key: string): number;
}

/** Passes of a flush before it gives up on saves that keep arriving. */
export const FLUSH_PASS_LIMIT = 100;
export const STILL_UNSAVED = 'Edits are still unsaved.';

const REVISION_CLOCK: SchedulerClock = { next: (key) => nextRevision(key) };

export class SaveScheduler implements SaveFlusher {
  private readonly entries = new Map<string, Entry>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly clock: SchedulerClock = REVISION_CLOCK) {}

  /** Asks for a save of `key` after `delayMs`; replaces a save still waiting. Answers the
   * revision the save will carry. */
  arm(key: string, delayMs: number, run: SaveRun): number {
    let entry = this.entries.get(key);
    if (!entry) {
      entry = { ready: false, timer: null, due: 0, timerAt: 0, pending: null, running: null, saved: 0, failed: null, error: null };
      this.entries.set(key, entry);
    }
    const revision = this.clock.next(key);
    entry.pending = { revision, perform: run };
    entry.failed = null;
    entry.error = null;
    // A drag asks at every move: the timer stays and the save waits out the delay from the last ask.
    entry.due = performance.now() + Math.max(0, delayMs);
    if (entry.timer === null || entry.timerAt > entry.due) this.setTimer(key, entry);
    this.changed();
    return revision;
  }

  private setTimer(key: string, entry: Entry): void {
    if (entry.timer !== null) clearTimeout(entry.timer);
    entry.timerAt = entry.due;
    entry.timer = setTimeout(() => {
      entry.timer = null;
      if (entry.due > performance.now()) return this.setTimer(key, entry);
      entry.ready = true;
      this.start(key);
    }, Math.max(0, entry.due - performance.now()));
  }

  /** The back end holds `revision` (or a later one) of `key`. */
  acknowledge(key: string, revision: number): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    entry.saved = Math.max(entry.saved, revision);
    if (entry.failed && entry.failed.revision <= revision) {
      entry.failed = null;
      entry.error = null;
    }
    if (entry.pending && entry.pending.revision <= revision) this.dropPending(entry);
    this.removeWhenIdle(key, entry);
    this.changed();
  }

  /** Drops the save waiting for `key`. */
  cancelPending(key: string): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    this.dropPending(entry);
    this.removeWhenIdle(key, entry);
    this.changed();
  }

  /** "<key>: <error>" for every key whose save failed. */
  errors(): string[] {
    const out: string[] = [];
    for (const [key, entry] of this.entries) if (entry.failed) out.push(`${key}: ${entry.error ?? ''}`);
    return out;
  }

  /** The first key with a save waiting, running or failed, or null. */
  pendingImage(): string | null {
    for (const key of this.entries.keys()) return key;
    return null;
  }

  hasPending(): boolean {
    return this.entries.size > 0;
  }

  /** The revision the back end last confirmed for `key` while it had an entry (0 when none). */
  savedRevision(key: string): number {
    return this.entries.get(key)?.saved ?? 0;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  /** Starts every waiting save (failed ones again) and waits until none runs. Resolves whether
   * anything was waiting; fails while saves keep failing or keep arriving. */
  async flush(): Promise<boolean> {
    const existed = this.entries.size > 0;
    for (const entry of this.entries.values()) {
      if (entry.failed && !entry.pending) {
        entry.pending = entry.failed;
        entry.failed = null;
      }
    }
    for (let pass = 1; ; pass += 1) {
      for (const [key, entry] of [...this.entries]) {
        entry.ready = true;
        this.start(key);
      }
      const running = [...this.entries.values()].flatMap((e) => (e.running ? [e.running] : []));
      if (running.length === 0) break;
      if (pass >= FLUSH_PASS_LIMIT) {
        const failures = this.errors();
        throw new Error(failures.length > 0 ? `${SAVES_KEEP_ARRIVING} ${STILL_UNSAVED} ${failures.join('; ')}` : SAVES_KEEP_ARRIVING);
      }
      await Promise.all(running);
    }
    const failures = this.errors();
    if (failures.length > 0) throw new Error(`${STILL_UNSAVED} ${failures.join('; ')}`);
    return existed;
  }

  private dropPending(entry: Entry): void {
    if (entry.timer !== null) clearTimeout(entry.timer);
    entry.timer = null;
    entry.pending = null;
  }

  private removeWhenIdle(key: string, entry: Entry): void {
    if (!entry.running && !entry.pending && !entry.failed && this.entries.get(key) === entry) this.entries.delete(key);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  /** Runs the waiting save of `key` when the entry is ready and nothing of it runs. */
  private start(key: string): void {
    const entry = this.entries.get(key);
    if (!entry || entry.running || !entry.pending || !entry.ready) return;
    const save = entry.pending;
    this.dropPending(entry);
    let call: Promise<unknown>;
    try {
      call = Promise.resolve(save.perform(save.revision));
    } catch (error) {
      call = Promise.reject(error);
    }
    entry.running = call.then(
      () => {
        entry.error = null;
        if (entry.failed && entry.failed.revision <= save.revision) entry.failed = null;
      },
      (error: unknown) => {
        if (!entry.pending && save.revision > entry.saved) {
          entry.failed = save;
          entry.error = errorText(error);
        }
      },
    ).then(() => {
      entry.running = null;
      this.removeWhenIdle(key, entry);
      if (this.entries.get(key) === entry) this.start(key);
      this.changed();
    });
    this.changed();
  }
}

/** A click handler that saves, then goes on, one click at a time; a failure goes to `onError` as
 * its text. */
export function guardedClick(save: () => Promise<unknown>, then: () => void, onError: (text: string) => void): (event?: { preventDefault(): void }) => void {
  let busy = false;
  return (event) => {
    event?.preventDefault();
    if (busy) return;
    busy = true;
    save()
      .then(() => then())
      .catch((error: unknown) => onError(errorText(error)))
      .finally(() => {
        busy = false;
      });
  };
}
