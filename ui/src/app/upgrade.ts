// The catalog update prompt: every command that meets an older catalog waits here. One prompt
// is shown at a time and the others queue behind it; a path approved in this run is not asked
// again, and asks for a path whose prompt is pending share its answer.
import { errorText, type UpgradePending } from '../backend/command';

export interface BackupDone {
  path: string;
  folders: number;
  images: number;
}

export interface UpgradePrompt {
  pending: UpgradePending;
  done: BackupDone | null;
  error: string | null;
  busy: boolean;
}

export interface UpgradeQueueDeps {
  approve(path: string, backup: boolean): Promise<unknown>;
  quit(): void;
}

interface Waiting {
  prompt: UpgradePrompt;
  answer: Promise<boolean>;
  resolve: (yes: boolean) => void;
}

const isDone = (v: unknown): v is BackupDone =>
  typeof v === 'object' && v !== null && typeof (v as BackupDone).path === 'string';

export function upgradeText(p: UpgradePending): string {
  return `${p.path} was written by an older Tervix (catalog format v${p.from}). Tervix ${p.appVersion} reads v${p.to}, and updates the file the first time it opens. The update cannot be undone, so a copy first is the safe road. Quitting opens nothing and changes nothing.`;
}

export function backupDoneText(d: BackupDone): string {
  return `A copy of the catalog as it was before the update is at ${d.path}: ${d.folders} folders and ${d.images} photographs, verified against the catalog, thumbnails left out since they rebuild. The catalog itself is now current. To go back to the copy later, use Restore catalog from copy in Catalogs and recovery, or open the copy with Open catalog. Do not copy the file over the catalog by hand: the catalog's journal file beside it would be applied to the copy.`;
}

export class UpgradeQueue {
  private approved = new Set<string>();
  private queue: Waiting[] = [];
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: UpgradeQueueDeps) {}

  /** The prompt on screen, or null. */
  shown = (): UpgradePrompt | null => this.queue[0]?.prompt ?? null;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** The gate of the command layer: resolves whether the command may go on. `done` shows an
   * update already made with a backup. */
  ask = (pending: UpgradePending, done?: unknown): Promise<boolean> => {
    if (this.approved.has(pending.path)) return Promise.resolve(true);
    const same = this.queue.find((w) => w.prompt.pending.path === pending.path);
    if (same) return same.answer;
    let resolve!: (yes: boolean) => void;
    const answer = new Promise<boolean>((r) => (resolve = r));
    this.queue.push({ prompt: { pending, done: isDone(done) ? done : null, error: null, busy: false }, answer, resolve });
    this.changed();
    return answer;
  };

  /** Forgets an approval (a restored catalog is asked about again). */
  forget(path: string): void {
    this.approved.delete(path);
  }

  async approve(backup: boolean): Promise<void> {
    const head = this.queue[0];
    if (!head || head.prompt.busy) return;
    this.patch(head, { busy: true, error: null });
    try {
      const result = await this.deps.approve(head.prompt.pending.path, backup);
      this.approved.add(head.prompt.pending.path);
      if (isDone(result)) this.patch(head, { busy: false, done: result });
      else this.finish(head, true);
    } catch (error) {
      this.patch(head, { busy: false, error: `The backup could not be written, so nothing was updated: ${errorText(error)}` });
    }
  }

  /** "OK" after a written backup. */
  acknowledge(): void {
    const head = this.queue[0];
    if (head) {
      this.approved.add(head.prompt.pending.path);
      this.finish(head, true);
    }
  }

  quit(): void {
    const head = this.queue[0];
    if (!head) return;
    this.finish(head, false);
    this.deps.quit();
  }

  private patch(w: Waiting, fields: Partial<UpgradePrompt>): void {
    w.prompt = { ...w.prompt, ...fields };
    this.changed();
  }

  private finish(w: Waiting, yes: boolean): void {
    this.queue = this.queue.filter((x) => x !== w);
    w.resolve(yes);
    this.changed();
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }
}
