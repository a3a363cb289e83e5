// The File menu's recent catalogs: read again on every opening of the menu, first without and
// then with the availability check (a newer opening wins over an older answer); rows to switch to a
// catalog, a small menu per row to drop it from the list, and "Clear list".
import type { RecentCatalog } from '../../backend/wrappers/catalogFiles';
import { actRow, sep, type MenuItem } from '../../chrome/menus/model';

export const RECENT_SHOWN = 10;
export const READING_RECENT = 'Reading recent catalogs…';
export const NO_RECENT = 'No recent catalogs';
export const LIST_CHANGE_RUNNING = 'Wait for the current list change to finish.';

export interface RecentEntry {
  path: string;
  name: string;
  /** null while not checked. */
  exists: boolean | null;
  active: boolean;
}

export interface RecentDeps {
  list(checkAvailability: boolean, all: boolean): Promise<RecentCatalog[]>;
  forget(path: string): Promise<RecentCatalog[]>;
  clear(): Promise<RecentCatalog[]>;
  /** Switches to the catalog; answers a message to flash, or null. */
  switchTo(path: string): Promise<string | null>;
  flash(text: string, seconds: number): void;
  /** Told after every change of the rows. */
  changed(): void;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function entryOf(row: RecentCatalog, known?: RecentEntry): RecentEntry {
  const exists = typeof row.exists === 'boolean' ? row.exists : (known?.exists ?? null);
  const name = text(row.name) || (row.path.split(/[\\/]/).pop() ?? row.path);
  return { path: row.path, name, exists, active: row.active === true };
}

/** The parent folder's name of a path. */
export function parentName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts.length >= 2 ? parts[parts.length - 2] : '';
}

/** A row's label: "✓ " for the catalog in use, the name and, after two blanks, the folder. */
export function recentLabel(e: RecentEntry): string {
  const folder = parentName(e.path);
  return `${e.active ? '✓ ' : ''}${e.name}${folder ? `  (${folder})` : ''}`;
}

export class RecentCatalogs {
  entries: RecentEntry[] = [];
  loading = false;
  changing = false;
  private generation = 0;

  constructor(private readonly deps: RecentDeps) {}

  /** Reads the list again, as the File menu opens. */
  async load(): Promise<void> {
    const gen = (this.generation += 1);
    this.entries = this.entries.map((e) => ({ ...e, exists: null, active: false }));
    this.loading = true;
    this.deps.changed();
    try {
      const quick = await this.deps.list(false, false);
      if (gen !== this.generation) return;
      this.entries = quick.slice(0, RECENT_SHOWN).map((r) => entryOf(r));
      this.deps.changed();
      const checked = await this.deps.list(true, false);
      if (gen !== this.generation) return;
      this.entries = checked.slice(0, RECENT_SHOWN).map((r) => entryOf(r));
    } catch {
      // The list stays as it was read last.
    } finally {
      if (gen === this.generation) {
        this.loading = false;
        this.deps.changed();
      }
    }
  }

  private async change(task: () => Promise<RecentCatalog[]>): Promise<void> {
    if (this.changing) return;
    this.changing = true;
    this.deps.changed();
    try {
      const rows = await task();
      const known = new Map(this.entries.map((e) => [e.path, e]));
      this.entries = rows.slice(0, RECENT_SHOWN).map((r) => entryOf(r, known.get(r.path)));
    } catch (e) {
      this.deps.flash(String(e instanceof Error ? e.message : e).replace(/^Error: /, ''), 8);
    } finally {
      this.changing = false;
      this.deps.changed();
    }
    await this.load();
  }

  forget(path: string): Promise<void> {
    return this.change(() => this.deps.forget(path));
  }

  clear(): Promise<void> {
    return this.change(() => this.deps.clear());
  }

  async open(path: string): Promise<void> {
    try {
      const message = await this.deps.switchTo(path);
      if (message) this.deps.flash(message, 8);
    } catch (e) {
      this.deps.flash(String(e instanceof Error ? e.message : e).replace(/^Error: /, ''), 8);
    }
  }

  /** The submenu's rows. */
  rows(): MenuItem[] {
    if (this.entries.length === 0) return [actRow(this.loading ? READING_RECENT : NO_RECENT, 'menu-recent-none', undefined, { why: '' })];
    const rows = this.entries.map((e, i) => {
      const why = e.exists === false ? `${e.path} is not there right now; plug the drive in or put the file back.` : e.active ? 'This is the catalog in use.' : null;
      const row = actRow(recentLabel(e), `menu-recent-${i}`, () => void this.open(e.path), { hint: e.path, why });
      row.context = { title: e.name.toUpperCase(), items: [actRow('Remove from this list', `menu-recent-forget-${i}`, () => void this.forget(e.path))] };
      return row;
    });
    return [...rows, sep(), actRow('Clear list', 'menu-recent-clear', () => void this.clear(), { hint: 'Forget every catalog of this list; the files stay.', why: this.changing ? LIST_CHANGE_RUNNING : null })];
  }
}
