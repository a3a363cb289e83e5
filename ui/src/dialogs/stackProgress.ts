// The main window's keeping of stack-merge progress: each report is keyed by its job (or by
// photograph and resolution without one), a finished one clears its key, and a job silent for
// 90 s is dropped so a lost report never leaves a card up for good.
import type { Action } from '../store';

export const STACK_SILENT_MS = 90_000;
export const STACK_SWEEP_MS = 10_000;
const KEYS_KEPT = 256;

export interface StackReport {
  job_id?: string;
  image_id: string;
  full?: boolean;
  finished?: boolean;
  canceled?: boolean;
  error?: string | null;
  done?: number;
  total?: number;
  pass?: number;
  passes?: number;
  frames?: number;
  missing?: number;
  mode?: string;
  elapsed_ms?: number;
}

export interface StackProgressView {
  jobId: string | null;
  image: string;
  done: number;
  total: number;
  pass: number;
  passes: number;
  frames: number;
  missing: number;
  mode: string;
  full: boolean;
  elapsedMs: number;
}

export interface StackDeps {
  dispatch(action: Action): void;
  activeImage(): string;
  log(level: 'warn' | 'error', text: string): void;
  show(text: string, seconds: number): void;
  setAside: string;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export class StackMerges {
  private readonly jobs = new Map<string, { view: StackProgressView; at: number }>();

  constructor(private readonly d: StackDeps) {}

  private shown(image: string): void {
    const own = [...this.jobs.values()].filter((j) => j.view.image === image);
    const pick = own.find((j) => !j.view.full) ?? own[own.length - 1];
    this.d.dispatch({ type: 'set_stack_progress', image, progress: pick ? (pick.view as unknown as Record<string, unknown>) : null });
  }

  report(r: StackReport, now: number): void {
    if (!r || typeof r.image_id !== 'string') return;
    const key = r.job_id ? r.job_id : `${r.image_id}|${r.full === true}`;
    if (r.finished) {
      this.jobs.delete(key);
      // A set-aside is no failure; the re-render, the failure and the cancel mark are each their
      // own consequence of the report.
      const raw = typeof r.error === 'string' && r.error !== '' ? r.error : null;
      const failure = raw !== null && !raw.includes(this.d.setAside) ? raw : null;
      if (failure) {
        this.d.log('error', `Stack merge failed: ${failure}`);
        this.d.show(`Stack merge failed: ${failure}`, 10);
      }
      if (raw === null && r.image_id === this.d.activeImage()) this.d.dispatch({ type: 'bump_preview' });
      if (r.canceled) this.d.dispatch({ type: 'set_stack_canceled', image: r.image_id, on: true });
    } else {
      if (!this.jobs.has(key) && this.jobs.size >= KEYS_KEPT) return;
      this.jobs.set(key, {
        at: now,
        view: {
          jobId: r.job_id ?? null,
          image: r.image_id,
          done: num(r.done),
          total: num(r.total),
          pass: num(r.pass),
          passes: num(r.passes),
          frames: num(r.frames),
          missing: num(r.missing),
          mode: typeof r.mode === 'string' ? r.mode : '',
          full: r.full === true,
          elapsedMs: num(r.elapsed_ms),
        },
      });
    }
    this.shown(r.image_id);
  }

  /** Drops jobs silent for 90 s; the active photograph renders again when one of its went. */
  sweep(now: number): void {
    const touched = new Set<string>();
    for (const [key, j] of this.jobs) {
      if (now - j.at > STACK_SILENT_MS) {
        this.jobs.delete(key);
        touched.add(j.view.image);
      }
    }
    for (const image of touched) {
      this.shown(image);
      if (image === this.d.activeImage()) this.d.dispatch({ type: 'bump_preview' });
    }
  }
}

/** The merge card's title. */
export function mergeTitle(v: Pick<StackProgressView, 'frames' | 'mode' | 'full'>, label: (mode: string) => string): string {
  return `Merging ${v.frames.toLocaleString('en-US')} frames · ${label(v.mode)}${v.full ? ' · full resolution' : ''}`;
}

const thousands = (n: number) => n.toLocaleString('en-US');

/** The merge card's detail line: the pass and frame, and after 1.5 s of work the rate and the
 * time left; frames left out at the end. */
export function mergeDetail(v: Pick<StackProgressView, 'done' | 'total' | 'frames' | 'pass' | 'passes' | 'missing' | 'elapsedMs'>): string {
  const parts: string[] = [];
  if (v.done === 0) parts.push('Reading the first frame');
  else {
    const within = v.frames > 0 ? ((v.done - 1) % v.frames) + 1 : v.done;
    parts.push(v.passes > 1 ? `Pass ${v.pass} of ${v.passes} · frame ${thousands(within)} of ${thousands(v.frames)}` : `Frame ${thousands(within)} of ${thousands(v.frames)}`);
  }
  if (v.elapsedMs >= 1500 && v.done > 0) {
    const rate = v.done / (v.elapsedMs / 1000);
    parts.push(`${rate >= 10 ? thousands(Math.round(rate)) : rate.toFixed(1)} frames a second`);
    if (v.done < v.total && rate > 0) {
      const left = (v.total - v.done) / rate;
      parts.push(left < 60 ? `about ${Math.max(1, Math.round(left))} s left` : `about ${thousands(Math.round(left / 60))} min left`);
    }
  }
  if (v.missing > 0) parts.push(`${thousands(v.missing)} left out`);
  return parts.join(' · ');
}
