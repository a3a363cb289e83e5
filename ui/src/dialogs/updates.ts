// The update check: asks the back end for the release list and publishes the outcome to the
// updates dialog. A menu check shows that it is checking at once and its outcome only while that
// dialog is still up; a launch check shows only a newer release the user has not skipped, and
// only when nothing else is showing. The skipped version lives in local storage.
import { errorText } from '../backend/command';

export const SKIP_KEY = 'tervix.updates.skip';

export type UpdateOutcome =
  | { kind: 'available'; current: string; latest: string; url: string; notes: string }
  | { kind: 'current'; current: string; latest: string }
  | { kind: 'unreachable'; detail: string };

export interface UpdateRecord {
  trigger: 'menu' | 'launch';
  outcome: UpdateOutcome | null;
}

export interface UpdateStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export class UpdateCheck {
  private record: UpdateRecord | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly check: () => Promise<unknown>,
    private readonly storage: UpdateStorage | null,
  ) {}

  current = (): UpdateRecord | null => this.record;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  };

  private publish(r: UpdateRecord | null): void {
    this.record = r;
    for (const l of [...this.listeners]) l();
  }

  dismiss(): void {
    this.publish(null);
  }

  skipVersion(version: string): void {
    try {
      this.storage?.setItem(SKIP_KEY, version);
    } catch {
      // A storage that refuses keeps nothing; the dialog still closes.
    }
    this.publish(null);
  }

  async lookFor(trigger: 'menu' | 'launch'): Promise<UpdateOutcome> {
    const asking: UpdateRecord = { trigger: 'menu', outcome: null };
    if (trigger === 'menu') this.publish(asking);
    let outcome: UpdateOutcome;
    try {
      const a = ((await this.check()) ?? {}) as Record<string, unknown>;
      outcome =
        a.available === true
          ? { kind: 'available', current: str(a.current), latest: str(a.latest), url: str(a.url), notes: str(a.notes) }
          : { kind: 'current', current: str(a.current), latest: str(a.latest) };
    } catch (error) {
      outcome = { kind: 'unreachable', detail: errorText(error).replace(/^Error: /, '') };
    }
    if (trigger === 'menu') {
      if (this.record === asking) this.publish({ trigger: 'menu', outcome });
    } else if (outcome.kind === 'available' && outcome.latest !== this.skipped() && this.record === null) {
      this.publish({ trigger: 'launch', outcome });
    }
    return outcome;
  }

  private skipped(): string | null {
    try {
      return this.storage?.getItem(SKIP_KEY) ?? null;
    } catch {
      return null;
    }
  }
}

/** Release notes as a list when every non-empty line is a bullet, else as text. */
export function releaseNotes(notes: string): { list: string[] } | { text: string } {
  const lines = notes.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
  if (lines.length > 0 && lines.every((l) => /^[-*•]/.test(l))) return { list: lines.map((l) => l.replace(/^[-*•]\s*/, '')) };
  return { text: notes.trim() };
}
