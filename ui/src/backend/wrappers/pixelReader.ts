// Reading a picture's pixels off the page's thread: each read goes to the pixel worker, made once
// per page; when the worker cannot be made, or fails (which sends every waiting read to the page
// too), or answers a read with an error, the read runs on the page instead. Reads are matched to
// their answers by number.

export interface PicturePixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** What the worker is asked: the picture's address and the longer side to scale it to. */
export interface PixelAsk {
  id: number;
  address: string;
  edge: number;
}

/** What the worker answers: the pixels, or the failure's text. */
export type PixelAnswer = { id: number; width: number; height: number; data: Uint8ClampedArray } | { id: number; error: string };

/** The least a worker offers the reader. */
export interface PixelWorkerLike {
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  postMessage(message: unknown): void;
}

type ReadHere = (address: string, edge: number) => Promise<PicturePixels>;

interface Waiting {
  address: string;
  edge: number;
  resolve: (p: PicturePixels) => void;
  reject: (e: unknown) => void;
}

const defaultWorker = (): PixelWorkerLike | null => {
  if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined') return null;
  try {
    return new Worker(new URL('./pixels.worker.ts', import.meta.url), { type: 'module' }) as unknown as PixelWorkerLike;
  } catch {
    return null;
  }
};

/** The ask of a message the worker was sent, or null when it is not one. */
export function readPixelAsk(m: unknown): PixelAsk | null {
  if (typeof m !== 'object' || m === null) return null;
  const { id, address, edge } = m as Record<string, unknown>;
  if (typeof id !== 'number' || typeof address !== 'string' || typeof edge !== 'number' || !(edge >= 1 && edge <= 16384)) return null;
  return { id, address, edge: Math.round(edge) };
}

export class PixelReader {
  private worker: PixelWorkerLike | null | undefined;
  private readonly waiting = new Map<number, Waiting>();
  private nextId = 1;

  constructor(
    private readonly here: ReadHere,
    private readonly makeWorker: () => PixelWorkerLike | null = defaultWorker,
  ) {}

  read(address: string, edge: number): Promise<PicturePixels> {
    const w = this.ensureWorker();
    if (w === null) return this.here(address, edge);
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      this.waiting.set(id, { address, edge, resolve, reject });
      w.postMessage({ id, address, edge } satisfies PixelAsk);
    });
  }

  private ensureWorker(): PixelWorkerLike | null {
    if (this.worker !== undefined) return this.worker;
    const w = this.makeWorker();
    this.worker = w;
    if (w) {
      w.onmessage = (e) => this.answered(e.data as PixelAnswer);
      w.onerror = () => this.failed();
    }
    return w;
  }

  private onPage(job: Waiting): void {
    this.here(job.address, job.edge).then(job.resolve, job.reject);
  }

  private answered(a: PixelAnswer): void {
    const job = this.waiting.get(a?.id);
    if (!job) return;
    this.waiting.delete(a.id);
    if ('error' in a) this.onPage(job);
    else job.resolve({ data: a.data, width: a.width, height: a.height });
  }

  /** The worker is gone: every read waiting and every later read runs on the page. */
  private failed(): void {
    this.worker = null;
    const jobs = [...this.waiting.values()];
    this.waiting.clear();
    for (const job of jobs) this.onPage(job);
  }
}
