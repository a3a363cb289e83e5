// Sharing a collection view-only on the local network and writing it as a static web gallery:
// each photograph rendered with its live, saved or fresh graph (a failure skips it and is
// logged), then the share server started or the gallery's page written.
import type { GraphRecord, LibraryRow } from '../backend/call';
import { errorText } from '../backend/command';
import { serveFileName, type ExportOptions } from '../backend/wrappers/jobs';

export interface ShareStatus {
  name: string;
  url: string;
  count: number;
}

export interface ShareDeps {
  loadCollection(id: number): Promise<LibraryRow[]>;
  serveCacheDir(): Promise<string | null>;
  graphFor(id: string): Promise<GraphRecord>;
  exportTo(graph: GraphRecord, id: string, dest: string, options: ExportOptions): Promise<unknown>;
  serveStart(name: string, items: Array<{ id: string; name: string }>, dir: string, simple: boolean): Promise<unknown>;
  pickExportFolder(): Promise<string | null>;
  writeGallery(dir: string, name: string, items: Array<{ id: string; name: string }>): Promise<unknown>;
  revealFolder(path: string): Promise<unknown>;
  simpleLink(): boolean;
  progress(p: { done: number; total: number } | null): void;
  log(level: 'info' | 'warn', text: string): void;
}

const SHARE_OPTIONS: ExportOptions = { format: 'webp', quality: 85, maxEdge: 2048, keepMetadata: true };
const THUMB_OPTIONS: ExportOptions = { format: 'webp', quality: 78, maxEdge: 480, keepMetadata: false };
const cut = (e: unknown) => errorText(e).replace(/^Error: /, '');

export function shareStatusOf(v: unknown): ShareStatus | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  return typeof r.url === 'string' && r.url !== '' ? { name: String(r.name ?? ''), url: r.url, count: typeof r.count === 'number' ? r.count : 0 } : null;
}

async function renderAll(d: ShareDeps, rows: LibraryRow[], into: Array<[dir: string, options: ExportOptions]>, what: string): Promise<void> {
  d.progress({ done: 0, total: rows.length });
  for (const [i, row] of rows.entries()) {
    try {
      const graph = await d.graphFor(row.id);
      for (const [dir, options] of into) await d.exportTo(graph, row.id, `${dir}/${serveFileName(row.id)}`, options);
    } catch (error) {
      d.log('warn', `${what}: could not render ${row.name}: ${cut(error)}`);
    }
    d.progress({ done: i + 1, total: rows.length });
  }
}

/** Renders the collection into the share's cache and starts the share; the status, or null. */
export async function shareCollection(d: ShareDeps, id: number, name: string): Promise<ShareStatus | null> {
  const rows = await d.loadCollection(id);
  const dir = await d.serveCacheDir();
  if (!dir || rows.length === 0) return null;
  try {
    await renderAll(d, rows, [[dir, SHARE_OPTIONS]], 'Serve');
    const status = shareStatusOf(await d.serveStart(name, rows.map((r) => ({ id: r.id, name: r.name })), dir, d.simpleLink()));
    if (status) d.log('info', `Serving "${name}" at ${status.url}`);
    return status;
  } finally {
    d.progress(null);
  }
}

/** Writes the collection as a static web gallery into a folder the user picks. */
export async function writeWebGallery(d: ShareDeps, id: number, name: string): Promise<boolean> {
  const folder = await d.pickExportFolder();
  if (!folder) return false;
  const rows = await d.loadCollection(id);
  if (rows.length === 0) return false;
  try {
    await renderAll(d, rows, [[`${folder}/img`, SHARE_OPTIONS], [`${folder}/thumbs`, THUMB_OPTIONS]], 'Gallery');
    await d.writeGallery(folder, name, rows.map((r) => ({ id: r.id, name: r.name })));
  } finally {
    d.progress(null);
  }
  d.log('info', `Web gallery "${name}" written to ${folder}: upload the folder as-is.`);
  void d.revealFolder(folder).catch(() => {});
  return true;
}
