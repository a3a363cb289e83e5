// Paced calls: one call in flight and at least `interval` ms between the starts of two calls;
// while one is out only the newest waiting item is kept, and it goes once the call lands (so a
// pause still sends the last one).
export class PacedLatest<P> {
  private busy = false;
  private last = -Infinity;
  private waiting: { item: P } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(
    private readonly work: (item: P) => Promise<unknown>,
    private readonly interval: number,
    private readonly now: () => number,
  ) {}

  push(item: P): void {
    if (this.stopped) return;
    this.waiting = { item };
    this.pump();
  }

  /** Drops the waiting item and its timer; later pushes go on as before. */
  clear(): void {
    this.waiting = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Drops the waiting item and refuses every later push. */
  stop(): void {
    this.stopped = true;
    this.clear();
  }

  private pump(): void {
    if (this.busy || this.waiting === null || this.timer !== null) return;
    const wait = this.last + this.interval - this.now();
    if (wait > 0) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.pump();
      }, wait);
      return;
    }
    const { item } = this.waiting;
    this.waiting = null;
    this.busy = true;
    this.last = this.now();
    void this.work(item)
      .catch(() => undefined)
      .finally(() => {
        this.busy = false;
        this.pump();
      });
  }
}

/** The animation frames a LatestPerFrame asks for. */
export interface FrameClock {
  request: (draw: () => void) => number;
  cancel: (id: number) => void;
}

export const animationFrames: FrameClock = {
  request: (draw) => requestAnimationFrame(draw),
  cancel: (id) => cancelAnimationFrame(id),
};

/** One draw per animation frame, of the newest value pushed before it: the first push after a
 * frame asks for the next one, later pushes only replace the value it will draw. */
export class LatestPerFrame<T> {
  private frame: number | null = null;
  private wanted: { value: T } | null = null;

  constructor(
    private readonly draw: (value: T) => void,
    private readonly clock: FrameClock = animationFrames,
  ) {}

  push(value: T): void {
    this.wanted = { value };
    if (this.frame !== null) return;
    this.frame = this.clock.request(() => {
      this.frame = null;
      const next = this.wanted;
      this.wanted = null;
      if (next) this.draw(next.value);
    });
  }

  /** Drops the waiting value and its frame. */
  stop(): void {
    if (this.frame !== null) this.clock.cancel(this.frame);
    this.frame = null;
    this.wanted = null;
  }
}
