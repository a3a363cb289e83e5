// The model denoiser's page-wide record: the run under way (which photograph, full size or
// preview, checking its cache or counting tiles), what is ready for each denoise key (preview,
// full size, read from disk or computed by the model), the key of the last failure, and the key
// the automatic preview pass last asked about. Every Noise Reduction face of the page reads this
// one record, so two faces never disagree; the automatic pass and the faces' FULL SIZE both write
// it. The runs themselves take their back-end calls as arguments, so they run without a page.
import { modelsEpoch, onDenoiseCacheChanged, onDenoiseProgress, onModelsChanged, type DenoiseProgressPayload } from '../events/backendEvents';
import { denoiseTileCount } from '../backend/wrappers';
import type { AppState } from '../store';
import { denoiseMinutes } from './opticsMath';

export type DenoiseWork = 'cached' | 'model';

export interface DenoiseRun {
  full: boolean;
  done: number;
  total: number;
  imageId: string;
  phase: 'checking' | 'tiles';
}

export interface DenoiseReady {
  preview: boolean;
  full: boolean;
  work: DenoiseWork;
  tiles: number;
  /** The full size's tile count, from the size the cache check reported; null when unknown. */
  fullTiles: number | null;
}

export interface DenoiseState {
  running: DenoiseRun | null;
  ready: Readonly<Record<string, DenoiseReady>>;
  /** The key of the last failure. */
  failed: string | null;
  /** The key whose full-size cache could not be checked. */
  unchecked: string | null;
  /** The key the automatic preview pass last asked about. */
  asked: string | null;
}

/** The busy line while the automatic pass asks for the preview. */
export const DENOISE_CHECKING = 'DENOISE · checking the preview cache';

/** The most keys remembered; past it the record starts again from the newest. */
export const DENOISE_READY_MAX = 64;

const EMPTY: DenoiseState = { running: null, ready: {}, failed: null, unchecked: null, asked: null };

let record: DenoiseState = EMPTY;
const listeners = new Set<() => void>();
let connected = false;

function patch(changes: Partial<DenoiseState>): void {
  record = { ...record, ...changes };
  for (const l of [...listeners]) l();
}

/** Follows the page's model and cache changes and the model's tile progress, once per page. */
function connect(): void {
  if (connected) return;
  connected = true;
  onModelsChanged(() => patch({ asked: null }));
  onDenoiseCacheChanged((sourcesChanged) => sourcesChanged && forgetDenoiseResults());
  onDenoiseProgress(applyDenoiseProgress);
}

export const denoiseState = (): DenoiseState => record;

export function subscribeDenoiseState(listener: () => void): () => void {
  connect();
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** Back to nothing known. */
export function resetDenoiseState(): void {
  patch(EMPTY);
}

/** Sources or caches changed: nothing ready is known any more, and the pass asks again. */
export function forgetDenoiseResults(): void {
  patch({ ready: {}, asked: null, unchecked: null });
}

const text = (v: unknown, fallback: string): string => (typeof v === 'string' ? v : fallback);
const numOr = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** What a model-denoise result is keyed by: the photograph, its source settings (as-shot white
 * balance, camera matrix, highlights and sharpening), the rest of the source node, the model store
 * folder and the installed models' epoch. */
export function denoiseKey(s: AppState, epoch = modelsEpoch()): string {
  const src = s.nodes.find((n) => n.id === 'src');
  const params = { ...(src?.params ?? {}) };
  const texts = { ...(src?.textParams ?? {}) };
  const settings = [numOr(params.camera_wb, 1), numOr(params.camera_matrix, 1), text(texts.highlights, 'blend'), text(texts.sharpening, 'standard')];
  delete params.camera_wb;
  delete params.camera_matrix;
  delete texts.highlights;
  delete texts.sharpening;
  const sourceKey = src ? `${src.type}:${JSON.stringify(params)}:${JSON.stringify(texts)}` : '';
  return [s.activeImage, ...settings, sourceKey, text(s.prefs?.modelStoreDir, ''), epoch].join('|');
}

/** A tile finished: counted only while a run for that photograph is under way. */
export function applyDenoiseProgress(p: DenoiseProgressPayload | null | undefined): void {
  const run = record.running;
  if (!run || !p || p.image_id !== run.imageId) return;
  patch({ running: { ...run, full: p.full === true, done: numOr(p.done, 0), total: numOr(p.total, 0), phase: 'tiles' } });
}

function markReady(key: string, full: boolean, work: DenoiseWork, tiles: number, fullTiles: number | null = null): void {
  const was = record.ready[key];
  const kept = Object.keys(record.ready).length >= DENOISE_READY_MAX && !was ? {} : record.ready;
  const entry: DenoiseReady = { preview: true, full: full || was?.full === true, work, tiles, fullTiles: fullTiles ?? was?.fullTiles ?? null };
  patch({ running: null, ready: { ...kept, [key]: entry } });
}

/** RETRY: forgets the failure, so the pass asks again. */
export function retryDenoise(): void {
  patch({ failed: null, unchecked: null, asked: null });
}

/** The status line the Noise Reduction face shows for the photograph and key; `tiles` is the
 * full-size tile count for the photograph's size, null when its size is not known. */
export function denoiseStatusLine(st: DenoiseState, image: string, key: string, tiles: number | null): string {
  const run = st.running;
  if (run && run.imageId === image) {
    if (run.phase === 'checking') return `Model · checking ${run.full ? 'full-size' : 'preview'} cache`;
    return `Model · ${run.full ? 'full size' : 'preview'} · tile ${run.done} of ${run.total > 0 ? run.total : '?'}`;
  }
  if (st.failed === key) return 'Model could not finish. Retry when ready.';
  if (st.unchecked === key) return 'Model · full-size cache could not be checked';
  const ready = st.ready[key];
  if (ready?.full) return 'Model · full size ready on disk';
  if (ready?.preview) {
    const how = ready.work === 'cached' ? 'loaded from disk' : 'ready';
    tiles ??= ready.fullTiles;
    return tiles === null ? `Model · preview ${how}` : `Model · preview ${how} · full size not yet: ${tiles} tiles, about ${denoiseMinutes(tiles)} min, run at export or now`;
  }
  return 'Model · waiting for the preview answer';
}

/** The back-end calls and page services a run needs. */
export interface DenoiseDeps {
  state: () => AppState;
  fullStatus: (s: AppState) => Promise<unknown>;
  map: (s: AppState, edge: number) => Promise<unknown>;
  dispatch: (a: { type: 'poke_render' }) => void;
  report: (tool: string, error: string) => void;
  log: (text: string) => void;
  /** The text an error shows. */
  shown: (e: unknown) => string;
  /** The busy line of the status bar. */
  busy: (text: string | null) => void;
}

const workOf = (answer: unknown): DenoiseWork => ((answer as { work?: unknown } | null)?.work === 'cached' ? 'cached' : 'model');
const tilesOf = (answer: unknown, fallback: number): number => numOr((answer as { tiles?: unknown } | null)?.tiles, fallback);
const isFull = (answer: unknown): boolean => (answer as { full?: unknown } | null)?.full === true;
/** The full size's tile count from a cache check's {width, height}. */
function fullTilesOf(answer: unknown): number | null {
  const a = answer as { width?: unknown; height?: unknown } | null;
  const w = numOr(a?.width, 0);
  const h = numOr(a?.height, 0);
  return w >= 1 && h >= 1 ? denoiseTileCount(w, h) : null;
}

function logDone(deps: DenoiseDeps, full: boolean, work: DenoiseWork, tiles: number): void {
  const size = full ? 'full size' : 'preview';
  deps.log(work === 'cached' ? `Noise Reduction: ${size} loaded from disk, no model tiles` : `Noise Reduction model: ${size} done, ${tiles} tiles`);
}

/** FULL SIZE: unless a run is going, checks the full-size cache and, when it is not there, runs
 * the model over the whole frame; either way the key is marked ready and the render poked.
 * `tiles` is the photograph's full-size tile count when its size is known. */
export async function runFullDenoise(deps: DenoiseDeps, tiles: number | null): Promise<void> {
  if (record.running) return;
  const s = deps.state();
  const key = denoiseKey(s);
  patch({ running: { full: true, done: 0, total: 0, imageId: s.activeImage, phase: 'checking' }, failed: null, unchecked: null });
  let known: unknown;
  try {
    known = await deps.fullStatus(s);
  } catch {
    patch({ running: null, unchecked: key });
    return;
  }
  try {
    if (isFull(known)) {
      markReady(key, true, 'cached', 0);
      logDone(deps, true, 'cached', 0);
    } else {
      patch({ running: { full: true, done: 0, total: tiles ?? 0, imageId: s.activeImage, phase: 'tiles' } });
      const answer = await deps.map(s, 0);
      const work = workOf(answer);
      const count = tilesOf(answer, tiles ?? 0);
      markReady(key, true, work, count);
      logDone(deps, true, work, count);
    }
    deps.dispatch({ type: 'poke_render' });
  } catch (e) {
    patch({ running: null, failed: key });
    deps.report('Noise Reduction', deps.shown(e));
  } finally {
    deps.busy(null);
  }
}

/** Whether the automatic pass has anything to ask for the key. */
export const denoisePassDue = (st: DenoiseState, key: string): boolean => st.running === null && st.asked !== key && st.failed !== key && st.ready[key] === undefined;

/** The automatic pass for the photograph: a full-size result already on disk is applied at once;
 * otherwise the model is asked at the preview edge. It answers the error text of a failure it
 * left to the caller (a missing model), else null. */
export async function runPreviewDenoise(deps: DenoiseDeps, edge: number, missing: (text: string) => boolean): Promise<string | null> {
  const s = deps.state();
  const key = denoiseKey(s);
  if (!denoisePassDue(record, key)) return null;
  patch({ asked: key, running: { full: false, done: 0, total: 0, imageId: s.activeImage, phase: 'checking' } });
  try {
    const known = await deps.fullStatus(s);
    if (isFull(known)) {
      markReady(key, true, 'cached', 0);
    } else {
      deps.busy(DENOISE_CHECKING);
      const answer = await deps.map(s, edge);
      const work = workOf(answer);
      const count = tilesOf(answer, 0);
      markReady(key, false, work, count, fullTilesOf(known));
      logDone(deps, false, work, count);
    }
    if (denoiseKey(deps.state()) === key) deps.dispatch({ type: 'poke_render' });
    return null;
  } catch (e) {
    const error = deps.shown(e);
    if (missing(error)) {
      patch({ running: null });
      return error;
    }
    patch({ running: null, failed: key });
    deps.report('Noise Reduction', error);
    return null;
  } finally {
    deps.busy(null);
  }
}

/** The busy line while the model counts tiles, or null. */
export function denoiseBusyLine(st: DenoiseState): string | null {
  const run = st.running;
  return run?.phase === 'tiles' ? `DENOISE · running the model ${run.full ? 'at full size' : 'on the preview'}` : null;
}
