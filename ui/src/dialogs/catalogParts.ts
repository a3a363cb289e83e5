// The catalog dialog's helpers: byte sizes, the recovery bundle's note, the line of a backup or
// bundle found for a catalog that does not open, opening a catalog with its update handled, and
// switching catalogs so that saves land first and the library session comes back after, whatever
// failed.
import { errorText, parseUpgradePending, type UpgradePending } from '../backend/command';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const cut = (e: unknown) => errorText(e).replace(/^Error: /, '');

/** A remembered catalog as the dialog lists it: `exists` is absent until a check answers. */
export interface KnownCatalogRow {
  path: string;
  exists?: unknown;
}

/** A new list of remembered catalogs that keeps the existence answers already known. */
export function mergeKnown<T extends KnownCatalogRow>(old: readonly T[] | null, list: readonly T[]): T[] {
  return list.map((c) => (typeof c.exists === 'boolean' ? c : { ...c, exists: old?.find((o) => o.path === c.path)?.exists }));
}

/** What a remembered catalog's name is followed by: nothing when it is there, else why not or
 * that the check is still running or answered nothing. */
export function availabilityText(exists: unknown, checking: boolean): string {
  if (exists === true) return '';
  if (exists === false) return ' (not there right now)';
  return ` (${checking ? 'still checking' : 'availability unknown'})`;
}

/** "<n> B" under 1,024, "<n> KB" with no decimals, "<n> MB" with one, "<n> GB" with two. */
export function humanBytes(bytes: number): string {
  const n = Math.max(0, Number.isFinite(bytes) ? bytes : 0);
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1024 ** 2) return `${Math.round(n / 1024)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

/** The note of a recovery bundle made or verified. */
export function recoveryNote(r: Record<string, unknown>): string {
  const problems = strs(r.problems);
  const notes = strs(r.notes);
  const missing = strs(r.missing_originals);
  let out = `${r.complete === true ? 'Complete' : 'Incomplete'}: ${num(r.images)} photographs, ${num(r.graphs)} graphs, ${num(r.takes)} takes, ${num(r.presets)} presets, ${num(r.assets)} referenced assets, ${num(r.required_inputs)} baked inputs. Tervix ${String(r.app_version ?? '')}. ${String(r.path ?? '')}`;
  if (problems.length === 0) out += '. Original files match their checksums.';
  else out += `\n${problems.length === 1 ? 'Problem:' : `${problems.length} problems:`}\n${problems.map((p) => `- ${p}`).join('\n')}`;
  for (const n of notes) out += `\n${n.endsWith('.') ? n : `${n}.`}`;
  if (missing.length > 0) out += `\nMissing originals (${missing.length}):\n${missing.join('\n')}`;
  return out;
}

/** The line under a copy found for a catalog that does not open: what it is, when it was written
 * (in the page's own locale unless one is given) and where it lies. */
export function recoveryCopyLine(copy: { kind: string; folder: string; modified: number }, locale?: string): string {
  const what = copy.kind === 'bundle' ? 'Recovery bundle' : 'Backup';
  const when = new Date(num(copy.modified) * 1000).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  return `${what} · ${when} · ${copy.folder}`;
}

export interface CatalogSwitchDeps {
  openCatalog(path: string): Promise<unknown>;
  askUpgrade(pending: UpgradePending): Promise<boolean>;
  flushSaves(): Promise<void>;
  beginSessionLoad(): void;
  restoreSession(): Promise<void>;
  refreshLibrary(): Promise<void>;
}

/** Opens a catalog; an older one is updated only after the user says yes (null after a no). */
export async function openCatalogHandlingUpgrade(d: Pick<CatalogSwitchDeps, 'openCatalog' | 'askUpgrade'>, path: string): Promise<unknown> {
  try {
    return await d.openCatalog(path);
  } catch (error) {
    const pending = parseUpgradePending(error);
    if (!pending) throw error;
    if (!(await d.askUpgrade(pending))) return null;
    return d.openCatalog(path);
  }
}

/** Runs a catalog-changing step between a flush with a session load and the session's return;
 * the note names what failed on the way back. */
export async function aroundCatalogChange(d: CatalogSwitchDeps, step: () => Promise<string>): Promise<string> {
  await d.flushSaves();
  d.beginSessionLoad();
  let text: string;
  try {
    text = await step();
  } catch (error) {
    text = cut(error);
  }
  try {
    await d.restoreSession();
  } catch (error) {
    text += ` Could not restore the catalog session: ${cut(error)}`;
  }
  try {
    await d.refreshLibrary();
  } catch (error) {
    text += ` Could not refresh the library: ${cut(error)}`;
  }
  return text;
}

/** Switches to the catalog at `path`. */
export function switchCatalog(d: CatalogSwitchDeps, path: string): Promise<string> {
  return aroundCatalogChange(d, async () => {
    const info = (await openCatalogHandlingUpgrade(d, path)) as Record<string, unknown> | null;
    if (info === null) return `Stayed with the current catalog: ${path} was not updated.`;
    return `Opened ${path}: ${num(info?.images)} photographs.`;
  });
}
