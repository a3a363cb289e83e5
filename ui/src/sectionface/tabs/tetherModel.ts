// The Tether tab's rules as plain functions: the poll interval, the USB device and exposure
// value labels, the answers of the folder and card polls read into catalog rows, and the status
// lines. The tab (Tether.tsx) holds the timers and the calls.
import type { LibraryEntry, LibraryRow } from '../../backend/call';

export const POLL_MIN_MS = 500;
export const POLL_MAX_MS = 10000;
export const LIVEVIEW_RETRY_MS = 40;
export const LIVEVIEW_MAX_FAILURES = 3;
const UNSET = 4294967295;
const TOP_BIT = 0x80000000;

/** The poll interval of the preference tetherPollMs: rounded, clamped to 500 … 10,000 ms. */
export function pollInterval(ms: unknown): number {
  const n = typeof ms === 'number' && Number.isFinite(ms) ? Math.round(ms) : 2000;
  return Math.min(POLL_MAX_MS, Math.max(POLL_MIN_MS, n));
}

const hex = (n: number) => `0x${(n >>> 0).toString(16)}`;
const oneDecimal = (n: number) => (Number.isInteger(n) ? String(n) : n.toFixed(1));

const WHITE_BALANCE: Readonly<Record<number, string>> = {
  2: 'Auto',
  4: 'Daylight',
  5: 'Fluorescent',
  6: 'Tungsten',
  7: 'Flash',
  32776: 'Cloudy',
  32777: 'White set',
  32778: 'Black white',
};

/** An exposure value as the body's menu shows it. `key` is the control's key (iso, shutter,
 * aperture, white_balance or another). */
export function exposureLabel(key: string, value: number): string {
  const v = value >>> 0;
  switch (key) {
    case 'iso':
      return v === UNSET ? 'Auto' : String(v);
    case 'shutter': {
      if (v === UNSET) return 'Bulb';
      if (v & TOP_BIT) return `${oneDecimal((v & ~TOP_BIT) / 1000)} s`;
      return `1/${oneDecimal(v / 1000)}`;
    }
    case 'aperture':
      return `f/${(v / 10).toFixed(1)}`;
    case 'white_balance':
    case 'wb':
      if (WHITE_BALANCE[v]) return WHITE_BALANCE[v];
      if (v >= 32779 && v <= 32789) return `Preset ${v - 32778}`;
      return hex(v);
    default:
      return hex(v);
  }
}

// ---- USB devices ----

export interface UsbDeviceView {
  key: string;
  ids: string;
  name: string;
  verdict: string;
  label: string;
  ptp: boolean;
}

const VERDICT_LABEL: Readonly<Record<string, string>> = { PtpCapable: 'PTP', MassStorageOnly: 'card reader', KnownCameraNoImaging: 'check USB mode' };
const hex4 = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? (n & 0xffff).toString(16).padStart(4, '0') : '0000');
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The device list of a scan answer, each with its ids as "vvvv:pppp" and its verdict label. */
export function readScan(answer: unknown): { devices: UsbDeviceView[]; report: string } {
  if (!isRecord(answer)) return { devices: [], report: '' };
  const rows = Array.isArray(answer.devices) ? answer.devices.filter(isRecord) : [];
  const devices = rows.map((d) => {
    const verdict = text(d.verdict);
    return { key: text(d.key), ids: `${hex4(d.vendor_id)}:${hex4(d.product_id)}`, name: text(d.name) || 'USB device', verdict, label: VERDICT_LABEL[verdict] ?? '', ptp: verdict === 'PtpCapable' };
  });
  return { devices, report: text(answer.report) };
}

// ---- Camera status and exposure ----

export interface CameraView {
  connected: boolean;
  name: string;
  canCapture: boolean;
  report: string[];
}

export function readCameraStatus(answer: unknown): CameraView | null {
  if (!isRecord(answer) || answer.connected !== true) return null;
  const report = Array.isArray(answer.report_lines) ? answer.report_lines.filter((l): l is string => typeof l === 'string') : [];
  return { connected: true, name: text(answer.name) || text(answer.model) || 'Camera', canCapture: answer.can_capture === true, report };
}

export interface ExposureControlView {
  key: string;
  label: string;
  code: number;
  current: number;
  allowed: number[];
}

export interface ExposureView {
  controls: ExposureControlView[];
  failed: string[];
  battery: number | null;
}

const u32 = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= UNSET ? v : null);

export function readExposure(answer: unknown): ExposureView {
  if (!isRecord(answer)) return { controls: [], failed: [], battery: null };
  const controls: ExposureControlView[] = [];
  for (const c of Array.isArray(answer.controls) ? answer.controls : []) {
    if (!isRecord(c) || u32(c.code) === null || u32(c.current) === null) continue;
    const allowed = (Array.isArray(c.allowed) ? c.allowed : []).map(u32).filter((n): n is number => n !== null);
    controls.push({ key: text(c.key), label: text(c.label) || text(c.key), code: c.code as number, current: c.current as number, allowed });
  }
  const failed = Array.isArray(answer.failed) ? answer.failed.filter((f): f is string => typeof f === 'string') : [];
  const battery = typeof answer.battery === 'number' && Number.isFinite(answer.battery) ? answer.battery : null;
  return { controls, failed, battery };
}

/** The choices of one exposure menu: the body's allowed values, the current one marked; a current
 * value the body does not list is offered first. */
export function exposureChoices(control: ExposureControlView): Array<{ value: number; label: string }> {
  const values = control.allowed.includes(control.current) ? control.allowed : [control.current, ...control.allowed];
  return values.map((v) => ({ value: v, label: exposureLabel(control.key, v) + (v === control.current ? ' (current)' : '') }));
}

// ---- Arrivals ----

export interface CaptureRowView extends LibraryRow {
  folder: string;
}

export interface Arrivals {
  rows: CaptureRowView[];
  sessionCount: number;
}

/** The rows and the session count of a poll or capture answer. */
export function readArrivals(answer: unknown): Arrivals {
  if (!isRecord(answer)) return { rows: [], sessionCount: 0 };
  const rows: CaptureRowView[] = [];
  for (const r of Array.isArray(answer.images) ? answer.images : []) {
    if (!isRecord(r) || typeof r.id !== 'string' || r.id === '' || typeof r.name !== 'string') continue;
    rows.push({ ...(r as unknown as LibraryRow), stars: typeof r.stars === 'number' ? r.stars : 0, folder: text(r.folder) });
  }
  const raw = answer.session_count ?? answer.sessionCount;
  const sessionCount = typeof raw === 'number' && Number.isFinite(raw) && raw >= 0 ? Math.floor(raw) : 0;
  return { rows, sessionCount };
}

const folderKey = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');

/** Whether an arrival belongs to the folder the library shows (every arrival does when no folder
 * is shown). */
export function inFolderView(row: CaptureRowView, activeFolder: string | null): boolean {
  if (activeFolder === null || activeFolder === '') return true;
  return folderKey(row.folder) === folderKey(activeFolder);
}

export interface SessionCounts {
  count: number;
  last: string | null;
}

/** The counters after an answer: the count never goes down, the last name follows the newest
 * arrival. */
export function countArrivals(prev: SessionCounts, arrivals: Arrivals): SessionCounts {
  const last = arrivals.rows.length > 0 ? arrivals.rows[arrivals.rows.length - 1].name : prev.last;
  return { count: Math.max(prev.count, arrivals.sessionCount), last };
}

/** What bringing arrivals into the strip needs of the store, the back end and the log. */
export interface ImportDeps {
  listCollections(): Promise<unknown[]>;
  loadThumbnail(id: string, edge: number): Promise<string | null>;
  entryFromRow(row: LibraryRow): LibraryEntry;
  dispatch(action: { type: string; [field: string]: unknown }): void;
  state(): { activeFolderPath: string | null; thumbnailEdge: number };
  log(level: 'error' | 'warn' | 'info', line: string): void;
}

/** Brings the arrivals of one poll or capture answer into the strip: the collections list is
 * refreshed when a collection is chosen, the rows in the folder view are appended and their
 * thumbnails fetched, and with advance on the last of them becomes active. A failed refresh or
 * thumbnail is logged and the rest goes on. Answers the new counters. */
export async function importArrivals(answer: unknown, counts: SessionCounts, collection: number | null, advance: boolean, deps: ImportDeps): Promise<SessionCounts> {
  const arrivals = readArrivals(answer);
  const next = countArrivals(counts, arrivals);
  if (arrivals.rows.length === 0) return next;
  if (collection !== null) {
    try {
      deps.dispatch({ type: 'set_collections', collections: await deps.listCollections() });
    } catch (e) {
      deps.log('error', `Collections: ${errorText(e)}`);
    }
  }
  const state = deps.state();
  const shown = arrivals.rows.filter((r) => inFolderView(r, state.activeFolderPath));
  if (shown.length === 0) return next;
  deps.dispatch({ type: 'append_images', images: shown.map((r) => deps.entryFromRow(r)) });
  for (const r of shown) {
    deps.loadThumbnail(r.id, state.thumbnailEdge).then(
      (src) => src && deps.dispatch({ type: 'set_thumb', id: r.id, src }),
      (e: unknown) => deps.log('error', `Thumbnail of ${r.name}: ${errorText(e)}`),
    );
  }
  if (advance) deps.dispatch({ type: 'select_image', id: shown[shown.length - 1].id });
  return next;
}

/** The camera session already open when the panel opens, or null; a failed question is logged. */
export async function openSession(status: () => Promise<unknown>, log: ImportDeps['log']): Promise<CameraView | null> {
  try {
    return readCameraStatus(await status());
  } catch (e) {
    log('error', `Camera status: ${errorText(e)}`);
    return null;
  }
}

// ---- Status lines ----

export function folderStatus(running: boolean, watchFolder: string, counts: SessionCounts): string {
  if (running) return `Watching · ${counts.count} in${counts.last !== null ? ` · last ${counts.last}` : ''}`;
  return watchFolder !== '' ? 'Ready' : '';
}

export function cameraStatusLine(hasTarget: boolean): string {
  return `Watching the card: frames you shoot on the camera land here${hasTarget ? '' : ' once you choose a Destination or a Watch folder'}`;
}

/** Why CAPTURE is off, or null when it may fire. */
export function captureRefusal(hasTarget: boolean, canCapture: boolean): string | null {
  if (!hasTarget) return 'Choose a Destination or a Watch folder first: the frame needs somewhere to land';
  if (!canCapture) return 'This body offers no remote capture in its current USB mode; on Lumix, pick PC tether / PC Remote on the camera';
  return null;
}

/** The measured live-view rate over the frames seen in the last window, "measuring…" before the
 * first full second. */
export function fpsText(frames: number, elapsedMs: number): string {
  if (elapsedMs < 1000) return 'measuring…';
  return `${((frames * 1000) / elapsedMs).toFixed(1)} fps measured`;
}

/** A wrapper failure's text without a leading "Error: ". */
export function errorText(e: unknown): string {
  const m = e instanceof Error ? e.message : String(e);
  return m.replace(/^Error: /, '');
}
