// Ratings and flags persist through one queue with a few calls in flight, so a change on a
// thousand selected photographs neither floods the back end nor blocks the page; a long burst
// shows its progress in the operation list.
import type { OpTracker } from '../export/tracker';

export const PERSIST_IN_FLIGHT = 8;
/** Bursts longer than this show in the operation list. */
export const PERSIST_SHOWN_FROM = 24;
export const PERSIST_OP = 'library-save';

export class PersistQueue {
  private waiting: Array<() => Promise<unknown>> = [];
  private inFlight = 0;
  private done = 0;
  private total = 0;
  private shown = false;
  /** Most calls in flight at once, for the tests. */
  peak = 0;

  constructor(
    private readonly tracker: OpTracker | null,
    private readonly limit = PERSIST_IN_FLIGHT,
  ) {}

  push(job: () => Promise<unknown>): void {
    this.waiting.push(job);
    this.total += 1;
    if (!this.shown && this.tracker && this.total - this.done > PERSIST_SHOWN_FROM) {
      this.shown = true;
      this.tracker.beginOp(PERSIST_OP, 'Saving ratings and flags');
    }
    this.pump();
  }

  /** Calls not yet finished. */
  pending(): number {
    return this.total - this.done;
  }

  private report(): void {
    if (!this.shown || !this.tracker) return;
    if (this.done >= this.total) {
      this.tracker.clearOp(PERSIST_OP);
      this.shown = false;
      this.done = 0;
      this.total = 0;
      return;
    }
    this.tracker.heard({ op: PERSIST_OP, id: PERSIST_OP, done: this.done, total: this.total, message: `Saving ratings and flags ${this.done}/${this.total}` });
  }

  private pump(): void {
    while (this.inFlight < this.limit && this.waiting.length > 0) {
      const job = this.waiting.shift()!;
      this.inFlight += 1;
      this.peak = Math.max(this.peak, this.inFlight);
      void Promise.resolve()
        .then(job)
        .catch(() => {})
        .finally(() => {
          this.inFlight -= 1;
          this.done += 1;
          if (this.done % 16 === 0 || this.done >= this.total) this.report();
          if (!this.shown && this.done >= this.total) {
            this.done = 0;
            this.total = 0;
          }
          this.pump();
        });
    }
  }
}
