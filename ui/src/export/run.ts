// Running exports from the window: the Export panel's active group (its queue, else the
// selection, else the open photograph) and Quick Export of the selection, both through the batch
// loop under the tracker's "export" operation, with the panel's progress and report published.
import { exportTo, pickExportFolder } from '../backend/wrappers';
import { graphFor } from './graphChoice';
import { logMsg } from '../log/log';
import type { Action, AppState } from '../store';
import type { ExportGroup } from '../store/state';
import { exportBatch, exportReport, type BatchImage, type BatchProgress, type BatchResult } from './batch';
import { duplicateNames } from './naming';
import { EXPORT_OP, tracker } from './tracker';

export interface ExportRunView {
  running: boolean;
  progress: BatchProgress | null;
  report: string | null;
}

let view: ExportRunView = { running: false, progress: null, report: null };
const viewers = new Set<() => void>();
let stopAsked = false;

export const exportRunView = (): ExportRunView => view;
export function subscribeExportRun(fn: () => void): () => void {
  viewers.add(fn);
  return () => void viewers.delete(fn);
}
function publish(next: Partial<ExportRunView>): void {
  view = { ...view, ...next };
  for (const v of [...viewers]) v();
}

/** "STOP": the run ends before its next photograph. */
export function stopExport(): void {
  stopAsked = true;
  tracker.cancelOp(EXPORT_OP);
}

type Targets = { images: BatchImage[]; from: 'queue' | 'selection' | 'active' | 'none' };
let lastTargetInputs: readonly unknown[] = [];
let lastTargets: Targets | null = null;

/** What a run of the active group exports, and where it comes from; the same record while its
 * inputs are the same (the panel asks on every store change). */
export function exportTargets(s: AppState): Targets {
  const inputs = [s.exportQueue, s.imageSelection, s.activeImage, s.images];
  if (lastTargets !== null && inputs.every((v, i) => v === lastTargetInputs[i])) return lastTargets;
  lastTargetInputs = inputs;
  lastTargets = findTargets(s);
  return lastTargets;
}

function findTargets(s: AppState): Targets {
  const group = s.exportQueue.groups[s.exportQueue.active];
  if (group && group.queued.length > 0) return { images: group.queued.map((q) => ({ ...q })), from: 'queue' };
  const byId = new Map(s.images.map((i) => [i.id, i]));
  const pick = (ids: readonly string[]) =>
    ids.map((id) => byId.get(id)).filter((i): i is NonNullable<typeof i> => i !== undefined).map((i) => ({ id: i.id, name: i.name, stars: i.stars, flag: i.flag }));
  if (s.imageSelection.length > 1) return { images: pick(s.imageSelection), from: 'selection' };
  if (s.activeImage !== '' && byId.has(s.activeImage)) return { images: pick([s.activeImage]), from: 'active' };
  return { images: [], from: 'none' };
}

/** The panel's header line. */
export function exportCountText(s: AppState): string {
  const t = exportTargets(s);
  if (t.from === 'none') return 'Nothing selected';
  const n = `${t.images.length} image${t.images.length === 1 ? '' : 's'}`;
  const group = s.exportQueue.groups[s.exportQueue.active];
  return t.from === 'queue' ? `${n} · queued in ${group?.name ?? ''}` : `${n} · from the selection`;
}

/** The collision note shown before a run, or null. */
export function collisionNote(settings: ExportGroup['settings'], images: readonly BatchImage[]): string | null {
  const n = duplicateNames(settings, images).length;
  if (n === 0) return null;
  return `${n} name${n === 1 ? ' repeats' : 's repeat'} under this pattern. The run suffixes the extras -2, -3 rather than overwrite anything; add {n} to name them yourself.`;
}

const log = (level: 'debug' | 'info' | 'warn' | 'error', text: string) => logMsg(level, text);

async function runBatch(state: () => AppState, images: BatchImage[], folder: string, settings: ExportGroup['settings'], title: string) {
  stopAsked = false;
  let result: BatchResult | null = null;
  // A cancelled watch answers null; the run's own record still says what was written.
  await tracker.watchExport(title, async () => {
    result = await exportBatch(
      {
        tracker,
        graphFor: (img) => graphFor(state(), img.id),
        exportTo: (graph, id, path) => exportTo(graph, id, path, settings),
        log,
        now: () => performance.now(),
      },
      images,
      folder,
      settings,
      (p) => publish({ progress: p }),
      () => stopAsked,
    );
    return result;
  });
  return result ?? ({ written: [], failed: [], handled: 0, stopped: true } as BatchResult);
}

/** Runs the active group of the Export panel. */
export async function runExportGroup(state: () => AppState, dispatch: (a: Action) => void): Promise<string | null> {
  if (view.running) return null;
  const s = state();
  const group = s.exportQueue.groups[s.exportQueue.active];
  const { images } = exportTargets(s);
  if (!group || images.length === 0) return null;
  let folder = group.folder;
  if (!folder) {
    folder = await pickExportFolder().catch(() => null);
    if (!folder) return null;
    dispatch({ type: 'export_group_folder', folder });
  }
  publish({ running: true, report: null, progress: { done: 0, total: images.length, current: '' } });
  try {
    const r = await runBatch(state, images, folder, group.settings, `Exporting ${images.length} photograph${images.length === 1 ? '' : 's'}`);
    for (const f of r.failed) log('warn', `Export failed: ${f.name}: ${f.error}`);
    const report = exportReport(r, images.length, folder);
    log(r.failed.length > 0 ? 'warn' : 'info', report);
    publish({ report });
    return report;
  } finally {
    publish({ running: false, progress: null });
  }
}

/** Quick Export of the selection (more than one) or the open photograph. */
export async function quickExportSelection(s: AppState, ids?: readonly string[]): Promise<void> {
  const chosen = ids && ids.length > 0 ? [...ids] : s.imageSelection.length > 1 ? s.imageSelection : s.activeImage ? [s.activeImage] : [];
  const byId = new Map(s.images.map((i) => [i.id, i]));
  const images = chosen.map((id) => byId.get(id)).filter((i): i is NonNullable<typeof i> => i !== undefined).map((i) => ({ id: i.id, name: i.name, stars: i.stars, flag: i.flag }));
  if (images.length === 0) {
    log('warn', 'Quick Export: nothing selected');
    return;
  }
  const folder = await pickExportFolder().catch(() => null);
  if (!folder) return;
  const settings = s.exportQueue.groups[s.exportQueue.active]?.settings ?? { format: 'jpeg', quality: 92, maxEdge: null, template: '{name}', keepMetadata: true, dpi: 300, matte: false, exportLayers: true };
  const r = await runBatch(() => s, images, folder, settings, `Exporting ${images.length} photograph${images.length === 1 ? '' : 's'}`);
  for (const f of r.failed) log('warn', `Export failed: ${f.name}: ${f.error}`);
  const summary = quickExportSummary(r, folder);
  log(summary.level, summary.text);
}

/** Quick Export's summary: the panel's report lines (a stopped run is not told apart), info when
 * nothing failed, else a warning. */
export function quickExportSummary(r: BatchResult, folder: string): { level: 'info' | 'warn'; text: string } {
  return { level: r.failed.length === 0 ? 'info' : 'warn', text: exportReport({ ...r, stopped: false }, r.written.length, folder) };
}
