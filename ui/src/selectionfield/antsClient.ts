// Tracing mask planes for the marching ants: each plane goes to the ants worker, made once per
// page; when the worker cannot be made, or reports an error (which answers every waiting request
// too), the same tracing runs on the page in slices of at most 8 ms, so drawing never stalls. A
// caller that stops waiting is forgotten.
import { planeSteps, type Traced } from './contours';
import type { AntsAnswer } from './antsProtocol';

/** The longest slice of page work between two yields to the browser. */
export const SLICE_MS = 8;

/** The least a worker offers the tracer. */
export interface AntsWorkerLike {
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
}

export interface TraceJob {
  promise: Promise<Traced>;
  /** The caller no longer waits: its answer is dropped. */
  cancel(): void;
}

interface Waiting {
  plane: Float32Array;
  w: number;
  h: number;
  resolve: (t: Traced) => void;
}

const defaultWorker = (): AntsWorkerLike | null => {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./ants.worker.ts', import.meta.url), { type: 'module' }) as unknown as AntsWorkerLike;
  } catch {
    return null;
  }
};

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const later = (f: () => void) => setTimeout(f, 0);

/** Runs a stepped computation on the page in slices of at most 8 ms, the first one at once;
 * calls back with its result unless stopped. */
export function runInSlices<T>(steps: Generator<void, T>, done: (value: T) => void, alive: () => boolean = () => true): void {
  const slice = () => {
    if (!alive()) return;
    const until = now() + SLICE_MS;
    for (;;) {
      const r = steps.next();
      if (r.done) {
        done(r.value);
        return;
      }
      if (now() >= until) break;
    }
    later(slice);
  };
  slice();
}

/** Runs one plane's tracing on the page in slices; calls back with the result unless stopped. */
export function traceOnPage(plane: ArrayLike<number>, w: number, h: number, done: (t: Traced) => void, alive: () => boolean = () => true): void {
  later(() => runInSlices(planeSteps(plane, w, h), done, alive));
}

export class AntsTracer {
  private worker: AntsWorkerLike | null | undefined;
  private readonly waiting = new Map<number, Waiting>();
  private nextId = 1;

  constructor(private readonly makeWorker: () => AntsWorkerLike | null = defaultWorker) {}

  private ensureWorker(): AntsWorkerLike | null {
    if (this.worker !== undefined) return this.worker;
    const w = this.makeWorker();
    this.worker = w;
    if (w) {
      w.onmessage = (e) => this.answered(e.data as AntsAnswer);
      w.onerror = () => this.failed();
    }
    return w;
  }

  private answered(a: AntsAnswer): void {
    const job = a && typeof a.id === 'number' ? this.waiting.get(a.id) : undefined;
    if (!job) return;
    this.waiting.delete(a.id);
    job.resolve({ traced: Array.isArray(a.traced) ? a.traced : [], shown: Array.isArray(a.shown) ? a.shown : [] });
  }

  /** The worker broke: it is put away and every waiting request is traced on the page. */
  private failed(): void {
    this.worker?.terminate();
    this.worker = null;
    const jobs = [...this.waiting.entries()];
    for (const [id, job] of jobs) traceOnPage(job.plane, job.w, job.h, (t) => this.answered({ id, ...t }), () => this.waiting.has(id));
  }

  /** Traces a plane of w x h values (0 outside, 1 inside). */
  trace(plane: Float32Array, w: number, h: number): TraceJob {
    const id = this.nextId++;
    let resolve!: (t: Traced) => void;
    const promise = new Promise<Traced>((r) => (resolve = r));
    this.waiting.set(id, { plane, w, h, resolve });
    const worker = this.ensureWorker();
    if (worker) {
      try {
        // The worker takes a copy; the caller's plane stays usable.
        worker.postMessage({ id, plane: plane.slice(), w, h });
      } catch {
        this.failed();
      }
    } else {
      traceOnPage(plane, w, h, (t) => this.answered({ id, ...t }), () => this.waiting.has(id));
    }
    return { promise, cancel: () => void this.waiting.delete(id) };
  }

  /** How many callers still wait. */
  get pending(): number {
    return this.waiting.size;
  }
}

let shared: AntsTracer | null = null;

/** The page's one tracer. */
export function antsTracer(): AntsTracer {
  shared ??= new AntsTracer();
  return shared;
}
