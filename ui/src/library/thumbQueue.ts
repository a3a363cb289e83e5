// The thumbnail queue of the library: tiles that come near the view ask for their picture, at
// most three load at once in first-in, first-out order, and the pictures that arrive within one
// animation frame land in the store together (one copy of the photograph list per frame, however
// many arrive). A new folder or collection starts a new session; answers of older sessions are
// dropped.
import type { GraphRecord } from '../backend/call';

export const THUMBS_IN_FLIGHT = 3;
export const DEFAULT_THUMB_EDGE = 480;

export interface ThumbProgress {
  done: number;
  total: number;
}

export interface ThumbQueueDeps {
  load(id: string, edge: number, graph: GraphRecord | undefined): Promise<string | null>;
  /** The batch of pictures that arrived since the last frame, and the progress. */
  land(thumbs: Array<{ id: string; src: string }>, progress: ThumbProgress | null): void;
  nextFrame(run: () => void): void;
  debug?(line: string): void;
  /** A picture that could not be loaded, with the failure. */
  failed?(id: string, error: unknown): void;
}

/** The edit graph a thumbnail is rendered with, or nothing for the stored one. */
export type ThumbGraphProvider = (id: string) => GraphRecord | undefined;

export class ThumbQueue {
  private session = 0;
  private edge = DEFAULT_THUMB_EDGE;
  private waiting: string[] = [];
  private waitingSet = new Set<string>();
  private inFlight = new Set<string>();
  private done = new Set<string>();
  private started = 0;
  private finished = 0;
  private arrived: Array<{ id: string; src: string }> = [];
  private flushAsked = false;
  private progressDirty = false;
  private graphFor: ThumbGraphProvider = () => undefined;

  constructor(private readonly deps: ThumbQueueDeps) {}

  /** Starts a new session at `edge`: everything waiting is forgotten, answers still on their way
   * are dropped when they come. */
  begin(edge: number = DEFAULT_THUMB_EDGE): number {
    this.session += 1;
    this.edge = edge > 0 ? edge : DEFAULT_THUMB_EDGE;
    this.waiting = [];
    this.waitingSet.clear();
    this.inFlight.clear();
    this.done.clear();
    this.started = 0;
    this.finished = 0;
    this.arrived = [];
    this.deps.debug?.(`thumbnails: session ${this.session} begins, on demand at edge ${this.edge}`);
    this.markProgress();
    return this.session;
  }

  setGraphProvider(provider: ThumbGraphProvider | null): void {
    this.graphFor = provider ?? (() => undefined);
  }

  /** Asks for a picture; an id already waiting, loading or done, or a call before any session,
   * does nothing. */
  queue(id: string): void {
    if (this.session === 0 || this.waitingSet.has(id) || this.inFlight.has(id) || this.done.has(id)) return;
    this.waiting.push(id);
    this.waitingSet.add(id);
    this.pump();
  }

  /** A tile left the range before its turn: it is not loaded. */
  drop(id: string): void {
    if (!this.waitingSet.delete(id)) return;
    this.waiting = this.waiting.filter((w) => w !== id);
  }

  /** Loads one picture again, outside the queue. */
  refresh(id: string): void {
    const session = this.session;
    void this.loadOne(id).then((src) => {
      if (session === this.session && src) this.arrive(id, src);
    });
  }

  /** A larger picture of one photograph, rendered with the graph its thumbnail uses, outside the
   * queue and its session (null when none came). */
  picture(id: string, edge: number): Promise<string | null> {
    return this.deps.load(id, edge, this.graphFor(id)).catch((error: unknown) => {
      this.deps.failed?.(id, error);
      return null;
    });
  }

  inFlightCount(): number {
    return this.inFlight.size;
  }

  waitingIds(): readonly string[] {
    return this.waiting;
  }

  private async loadOne(id: string): Promise<string | null> {
    try {
      return await this.deps.load(id, this.edge, this.graphFor(id));
    } catch (error) {
      this.deps.failed?.(id, error);
      return null;
    }
  }

  private pump(): void {
    while (this.inFlight.size < THUMBS_IN_FLIGHT && this.waiting.length > 0) {
      const id = this.waiting.shift()!;
      this.waitingSet.delete(id);
      this.inFlight.add(id);
      this.started += 1;
      this.markProgress();
      const session = this.session;
      void this.loadOne(id).then((src) => {
        if (session !== this.session) return;
        this.inFlight.delete(id);
        this.done.add(id);
        this.finished += 1;
        this.markProgress();
        if (src) this.arrive(id, src);
        this.pump();
      });
    }
  }

  private arrive(id: string, src: string): void {
    this.arrived.push({ id, src });
    this.askFlush();
  }

  private markProgress(): void {
    this.progressDirty = true;
    this.askFlush();
  }

  private progress(): ThumbProgress | null {
    return this.started > this.finished ? { done: this.finished, total: this.started } : null;
  }

  private askFlush(): void {
    if (this.flushAsked) return;
    this.flushAsked = true;
    this.deps.nextFrame(() => this.flush());
  }

  private flush(): void {
    this.flushAsked = false;
    const thumbs = this.arrived;
    this.arrived = [];
    const progressDirty = this.progressDirty;
    this.progressDirty = false;
    if (thumbs.length > 0 || progressDirty) this.deps.land(thumbs, this.progress());
  }
}
