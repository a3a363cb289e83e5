// The back-end events the pages listen to, their payloads, and the page-local notifications
// that the wrappers raise.
import { shellPort } from '../port/shellPort';
import { listenBackend, type EventHandler } from './hub';

export const PROGRESS_EVENT = 'tervix:progress';
export const LOG_EVENT = 'tervix:log';
export const MODEL_DOWNLOAD_CHANNEL = 'model-download-progress';
export const DENOISE_CHANNEL = 'denoise-progress';
export const MAXIMIZE_HOVER_EVENT = 'tervix:maximize-hover';
export const API_EVENT = 'tervix-api';
export const DOCK_EVENT = 'tervix:dock';

/** The progress message that marks a cancelled panorama. */
export const PANO_CANCELED = 'Stitch canceled';
/** The progress message that marks a stack merge put aside. */
export const STACK_SET_ASIDE = 'Stack merge set aside';
/** The maximize button's background while the pointer is over it. */
export const MAXIMIZE_HOVER_COLOR = '#1f2426';

export interface ProgressPayload<D = unknown> {
  op: string;
  id: string;
  done: number;
  /** 0 when not known. */
  total: number;
  message: string;
  detail: D | null;
}

export interface StitchDetail {
  image_id: string;
  done: boolean;
  error: string | null;
  canceled: boolean;
  fraction: number;
  stage: string;
}

export interface StackDetail {
  job_id: string;
  image_id: string;
  full: boolean;
  finished: boolean;
  canceled: boolean;
  [field: string]: unknown;
}

export interface LogEventPayload {
  level: 'debug' | 'info' | 'warn' | 'error';
  message: string;
}

export interface ModelDownloadPayload {
  model: string;
  done: number;
  total: number;
}

export interface DenoiseProgressPayload {
  image_id: string;
  full: boolean;
  done: number;
  total: number;
}

export interface ApiRequestPayload {
  id: string;
  method: string;
  params: Record<string, unknown> | null;
}

const nothing = (): void => {};

function inShellOnly<T>(event: string, handler: EventHandler<T>): () => void {
  if (!shellPort().isDesktopShell()) return nothing;
  return listenBackend<T>(event, handler);
}

/** Every progress event of long operations. */
export function onOpProgress(handler: EventHandler<ProgressPayload>): () => void {
  return inShellOnly(PROGRESS_EVENT, handler);
}

function onDetailOf<D>(op: string, handler: EventHandler<D>): () => void {
  return inShellOnly<ProgressPayload<D>>(PROGRESS_EVENT, (payload) => {
    if (payload && payload.op === op && payload.detail !== null && payload.detail !== undefined) handler(payload.detail);
  });
}

/** The detail records of panorama progress events. */
export function onStitchProgress(handler: EventHandler<StitchDetail>): () => void {
  return onDetailOf('stitch', handler);
}

/** The detail records of stack merge progress events. */
export function onStackProgress(handler: EventHandler<StackDetail>): () => void {
  return onDetailOf('stack', handler);
}

export function onModelDownloadProgress(handler: EventHandler<ModelDownloadPayload>): () => void {
  return inShellOnly(MODEL_DOWNLOAD_CHANNEL, handler);
}

export function onDenoiseProgress(handler: EventHandler<DenoiseProgressPayload>): () => void {
  return inShellOnly(DENOISE_CHANNEL, handler);
}

/** True when a finished stitch was cancelled rather than failed. */
export function stitchWasCanceled(detail: Pick<StitchDetail, 'error' | 'canceled'>): boolean {
  return detail.canceled === true || detail.error === PANO_CANCELED;
}

/** The download percentage a model panel shows, or null when the event says nothing for it. */
export function modelDownloadPercent(payload: ModelDownloadPayload, model: string): number | null {
  if (payload.model !== model || !(payload.total > 0)) return null;
  return Math.min(100, Math.floor((payload.done * 100) / payload.total));
}

/** The denoise status line for a running denoise. */
export function denoiseStatusText(full: boolean): string {
  return `DENOISE · running the model ${full ? 'at full size' : 'on the preview'}`;
}

export interface PixelRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The maximize button's rectangle in physical pixels. */
export function maximizeButtonRect(
  box: { left: number; top: number; right: number; bottom: number },
  ratio: number | undefined,
): PixelRect {
  const r = ratio && ratio > 0 ? ratio : 1;
  const x = Math.floor(box.left * r);
  const y = Math.floor(box.top * r);
  return { x, y, w: Math.ceil(box.right * r) - x, h: Math.ceil(box.bottom * r) - y };
}

/** Page-local notifications: not back-end events. */
class Notifier<T> {
  private listeners = new Set<(value: T) => void>();
  on(listener: (value: T) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
  tell(value: T): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(value);
      } catch {
        // a failing listener must not stop the others
      }
    }
  }
}

const modelsNotifier = new Notifier<number>();
const denoiseCacheNotifier = new Notifier<boolean>();
let epoch = 0;

/** Raised by one each time models are installed, removed or moved. */
export function modelsEpoch(): number {
  return epoch;
}

export function onModelsChanged(listener: (epoch: number) => void): () => void {
  return modelsNotifier.on(listener);
}

/** Raises the models epoch and tells the listeners. */
export function bumpModelsEpoch(): void {
  epoch += 1;
  modelsNotifier.tell(epoch);
}

/** `sourcesChanged` true: sources or caches changed; false: a denoise map was computed. */
export function onDenoiseCacheChanged(listener: (sourcesChanged: boolean) => void): () => void {
  return denoiseCacheNotifier.on(listener);
}

export function tellDenoiseCacheChanged(sourcesChanged: boolean): void {
  denoiseCacheNotifier.tell(sourcesChanged);
}
