// Reading a picture's pixels off the page's thread: each read goes to the pixel worker, made once
// per page; when the worker cannot be made, or fails (which sends every waiting read to the page
// too), or answers a read with an error, the read runs on the page instead. Reads are matched to
// their answers by number. A read may also ask for the pixels' level histogram, counted where the
// pixels are read, so that counting them never takes the page's thread while the worker is there;
// and a read of the histogram alone hands the page no pixels (the page keeps no copy of a frame
// it only counts).
import type { Histogram } from './histogram';

export interface PicturePixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
  /** The level histogram over every `step`-th pixel, when the read asked for it. A read of the
   * histogram alone has no pixels: `data` is empty, `width` and `height` are the picture's. */
  histogram?: { step: number; counts: Histogram };
}

/** The widest pixel step a histogram may be asked over. */
export const HISTOGRAM_STEP_MAX = 64;

/** What the worker is asked: the picture's address, the longer side to scale it to, the pixel
 * step of the histogram wanted with it (0: none) and whether the histogram alone is wanted. */
export interface PixelAsk {
  id: number;
  address: string;
  edge: number;
  histogram: number;
  histogramOnly: boolean;
}

/** What the worker answers: the pixels (with the histogram asked), or the failure's text. */
export type PixelAnswer = ({ id: number } & PicturePixels) | { id: number; error: string };

/** The least a worker offers the reader. */
export interface PixelWorkerLike {
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  postMessage(message: unknown): void;
}

type ReadHere = (address: string, edge: number, histogram: number, histogramOnly: boolean) => Promise<PicturePixels>;

interface Waiting {
  address: string;
  edge: number;
  histogram: number;
  histogramOnly: boolean;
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
  const { id, address, edge, histogram, histogramOnly } = m as Record<string, unknown>;
  if (typeof id !== 'number' || typeof address !== 'string' || typeof edge !== 'number' || !(edge >= 1 && edge <= 16384)) return null;
  const step = histogramStep(histogram);
  return { id, address, edge: Math.round(edge), histogram: step, histogramOnly: step > 0 && histogramOnly === true };
}

/** A histogram's asked pixel step: a whole number 1..HISTOGRAM_STEP_MAX, else 0 (none). */
const histogramStep = (v: unknown): number => (typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= HISTOGRAM_STEP_MAX ? v : 0);

export class PixelReader {
  private worker: PixelWorkerLike | null | undefined;
  private readonly waiting = new Map<number, Waiting>();
  private nextId = 1;

  constructor(
    private readonly here: ReadHere,
    private readonly makeWorker: () => PixelWorkerLike | null = defaultWorker,
  ) {}

  /** The picture's pixels at most `edge` on its longer side; with `histogram` a pixel step, also
   * their level histogram over every that-many-th pixel, and with `histogramOnly` that alone. */
  read(address: string, edge: number, histogram = 0, histogramOnly = false): Promise<PicturePixels> {
    const step = histogramStep(histogram);
    const only = step > 0 && histogramOnly;
    const w = this.ensureWorker();
    if (w === null) return this.here(address, edge, step, only);
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      this.waiting.set(id, { address, edge, histogram: step, histogramOnly: only, resolve, reject });
      w.postMessage({ id, address, edge, histogram: step, histogramOnly: only } satisfies PixelAsk);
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
    this.here(job.address, job.edge, job.histogram, job.histogramOnly).then(job.resolve, job.reject);
  }

  private answered(a: PixelAnswer): void {
    const job = this.waiting.get(a?.id);
    if (!job) return;
    this.waiting.delete(a.id);
    if ('error' in a) this.onPage(job);
    else job.resolve(a.histogram ? { data: a.data, width: a.width, height: a.height, histogram: a.histogram } : { data: a.data, width: a.width, height: a.height });
  }

  /** The worker is gone: every read waiting and every later read runs on the page. */
  private failed(): void {
    this.worker = null;
    const jobs = [...this.waiting.values()];
    this.waiting.clear();
    for (const job of jobs) this.onPage(job);
  }
}
