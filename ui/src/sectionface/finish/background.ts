// The background model passes that follow brush work: a Fill layer's content-aware fill runs
// 450 ms after the strokes of its mask settle, one job at a time, never while a gesture runs, and
// only for the newest strokes (keyed by photograph, content and the mask's strokes).
import type { GraphNode } from '../../graph/model';
import type { AppState } from '../../store';
import { layerMask, stackLayers } from './layerMenu';

export const FILL_DELAY_MS = 450;
/** The error text of a model that is not installed. */
export const NOT_INSTALLED = 'model not installed';

export interface FillJob {
  key: string;
  /** The layer's blend, content and mask ids. */
  layer: string;
  content: string;
  mask: string;
}

const maskNode = (s: AppState, id: string): GraphNode | undefined => s.nodes.find((n) => n.id === id) ?? s.nodes.find((n) => n.id === 'art')?.groupNodes?.find((n) => n.id === id);

/** The Fill layers whose mask has strokes, each keyed by what its fill depends on. */
export function fillJobs(s: AppState): FillJob[] {
  const out: FillJob[] = [];
  for (const l of stackLayers(s)) {
    if (l.content.type !== 'tervix.inpaint') continue;
    const mask = `art_m_${l.blend.id}`;
    const m = maskNode(s, mask);
    const strokes = m?.strokes ?? [];
    const regions = m?.regions ?? [];
    if (strokes.length === 0 && regions.length === 0) continue;
    out.push({ key: `${s.activeImage}|${l.content.id}|${JSON.stringify([strokes, regions])}`, layer: l.blend.id, content: l.content.id, mask });
  }
  return out;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };

/** Runs each layer's newest fill once its strokes have been still for the delay, one at a time,
 * waiting while a gesture runs. */
export class FillQueue {
  private readonly done = new Map<string, string>();
  private readonly waiting = new Map<string, FillJob>();
  private timer: unknown = null;
  private running: string | null = null;

  constructor(
    private readonly work: (job: FillJob) => Promise<void>,
    private readonly busy: () => boolean,
    private readonly timers: Timers = realTimers,
    private readonly delay = FILL_DELAY_MS,
  ) {}

  /** Told the jobs after every change; a job whose key is new (re)starts the wait. */
  changed(jobs: readonly FillJob[]): void {
    let fresh = false;
    for (const j of jobs) {
      if (this.done.get(j.content) === j.key || this.waiting.get(j.content)?.key === j.key) continue;
      this.waiting.set(j.content, j);
      fresh = true;
    }
    if (fresh) this.arm();
  }

  private arm(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.next();
    }, this.delay);
  }

  private next(): void {
    if (this.running !== null || this.waiting.size === 0) return;
    if (this.busy()) return this.arm();
    const [content, job] = this.waiting.entries().next().value as [string, FillJob];
    this.waiting.delete(content);
    this.running = content;
    void this.work(job).finally(() => {
      this.done.set(content, job.key);
      this.running = null;
      if (this.waiting.size > 0) this.arm();
    });
  }

  /** Whether a fill is in flight (the badge shows "FILLING…"). */
  filling(): boolean {
    return this.running !== null;
  }
}

/** The fill id an inpaint answer carries, or null. */
export function fillIdOf(answer: unknown): string | null {
  if (typeof answer === 'string' && answer !== '') return answer;
  if (typeof answer === 'object' && answer !== null) {
    const r = answer as Record<string, unknown>;
    const id = r.fill_id ?? r.fillId ?? r.id;
    if (typeof id === 'string' && id !== '') return id;
  }
  return null;
}

/** Whether an object removal from the selection `source` is still waiting for its fill: an
 * inpaint node cut from it, or a removal layer of the Finish stack whose mask was made from it. */
export function removalPending(s: Pick<AppState, 'nodes' | 'wires'>, source: string): boolean {
  const unfilled = (n: GraphNode) => n.type === 'tervix.inpaint' && (n.textParams?.fill_id ?? '') === '';
  if (s.nodes.some((n) => unfilled(n) && n.textParams?.source === source)) return true;
  return stackLayers(s).some((l) => unfilled(l.content) && layerMask(s, l.blend.id)?.textParams?.source === source);
}
