// The batch export loop used by Quick Export and the Export panel: each photograph in order, its
// name from the template made unique within the run, its graph the live one, its saved one or a
// fresh default; a cancel ends the run before the next photograph, a failure is collected and the
// run goes on.
import { errorText } from '../backend/command';
import { exportedPath } from '../chrome/quickExport';
import { exportPath, type NamedImage, type NamingSettings } from './naming';
import { EXPORT_CANCELED, EXPORT_OP, type OpTracker } from './tracker';

export interface BatchImage extends NamedImage {
  id: string;
}

export type GraphSource = 'saved' | 'live' | 'fresh';

export interface BatchDeps<G> {
  tracker: OpTracker;
  /** The graph the photograph exports with. */
  graphFor(image: BatchImage): Promise<{ graph: G; source: GraphSource }>;
  exportTo(graph: G, imageId: string, path: string, settings: NamingSettings): Promise<unknown>;
  log(level: 'debug' | 'info' | 'warn' | 'error', text: string): void;
  now(): number;
}

export interface BatchProgress {
  done: number;
  total: number;
  current: string;
}

export interface BatchResult {
  written: string[];
  failed: Array<{ name: string; error: string }>;
  /** Photographs the run reached (written, failed or cancelled inside). */
  handled: number;
  stopped: boolean;
}

const fileOf = (path: string) => path.split(/[\\/]/).pop() ?? path;
const cut = (text: string) => text.replace(/^Error: /, '');

export async function exportBatch<G>(
  deps: BatchDeps<G>,
  images: readonly BatchImage[],
  folder: string,
  settings: NamingSettings,
  onProgress: (p: BatchProgress) => void,
  stop: () => boolean = () => false,
): Promise<BatchResult> {
  const n = images.length;
  const t0 = deps.now();
  deps.log('debug', `export batch: ${n} images to ${folder}`);
  const taken = new Set<string>();
  const out: BatchResult = { written: [], failed: [], handled: 0, stopped: false };
  for (let i = 0; i < n; i += 1) {
    if (stop() || deps.tracker.opCanceled(EXPORT_OP)) {
      deps.log('debug', `export batch: stopped early at ${i}/${n}`);
      out.stopped = true;
      break;
    }
    const image = images[i];
    const path = exportPath(folder, settings, image, i, n, taken);
    const file = fileOf(path);
    onProgress({ done: i, total: n, current: file });
    deps.tracker.retitleOp(EXPORT_OP, n === 1 ? `Exporting ${file}` : `Exporting ${file}, ${i + 1} of ${n}`);
    try {
      const { graph, source } = await deps.graphFor(image);
      deps.log('debug', `export: ${image.name} using ${source} graph -> ${path}`);
      const answer = await deps.exportTo(graph, image.id, path, settings);
      out.handled = i + 1;
      // A file the back end answered for is written, even when a cancel came meanwhile.
      out.written.push(exportedPath(answer) ?? path);
      if (deps.tracker.opCanceled(EXPORT_OP)) {
        out.stopped = true;
        break;
      }
    } catch (error) {
      const text = cut(errorText(error));
      if (text.includes(EXPORT_CANCELED) || deps.tracker.opCanceled(EXPORT_OP)) {
        out.stopped = true;
        break;
      }
      out.handled = i + 1;
      out.failed.push({ name: image.name, error: text });
    }
  }
  onProgress({ done: out.handled, total: n, current: '' });
  deps.log('debug', `export batch: ${out.written.length} written, ${out.failed.length} failed in ${Math.round(deps.now() - t0)}ms`);
  return out;
}

const images = (n: number) => `${n} image${n === 1 ? '' : 's'}`;

/** The line a finished run reports. */
export function exportReport(result: BatchResult, total: number, folder: string): string {
  if (result.stopped) return `Export canceled: exported ${images(result.written.length)} of ${total} to ${folder}`;
  if (result.failed.length === 0) return `Exported ${images(result.written.length)} to ${folder}`;
  return `Exported ${result.written.length}, ${result.failed.length} failed: ${result.failed.map((f) => f.name).join(', ')}`;
}
