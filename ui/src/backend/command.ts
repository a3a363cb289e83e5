// The one road from the pages to the back end's named commands: a debug line per call with its
// duration, tracking of the calls that save the user's work, the catalog update gate with one
// retry, and the time limit of preview renders.
import { logDebug } from '../log/log';
import { patientMs } from './patience';
import { shellPort } from '../port/shellPort';
export { CommandFailure, failureKind } from '../../shell/transport';

export type CommandArgs = Record<string, unknown>;

/** Handed to the shell as they are: no timing, no log line, no update gate. */
export const DIRECT_COMMANDS: ReadonlySet<string> = new Set(['usb_camera_liveview_frame', 'assistant_chat', 'florence_describe']);

/** Run many times a second: their successful calls write no log line. */
export const QUIET_COMMANDS: ReadonlySet<string> = new Set(['tether_poll', 'usb_camera_poll', 'set_maximize_button_rect']);

/** Tracked besides every command whose name begins with "save_". */
const TRACKED_EXTRA: ReadonlySet<string> = new Set([
  'preset_save',
  'preset_import',
  'preset_trash',
  'reset_image_edits',
  'set_image_keywords',
  'set_image_rating',
  'set_image_flag',
  'set_image_link_group',
]);

export const RENDER_TIMEOUT_MS = 30000;

const SUMMARY_TEXT_LIMIT = 64;
/** Passes of `flushSavesForRecovery` before it gives up on saves that keep arriving. */
const FLUSH_PASS_LIMIT = 100;
export const SAVES_KEEP_ARRIVING =
  'Edits keep arriving faster than they can be saved. Wait for the status bar to go quiet, then try again.';

/** A catalog that needs a schema update before the command can run. */
export interface UpgradePending {
  path: string;
  from: number;
  to: number;
  appVersion: string;
}

export type UpgradeAsk = (pending: UpgradePending) => Promise<boolean>;

/** The text of a failure: an error object's message, anything else as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** A failure's text as the pages show it, without a leading "Error: ". */
export const shownError = (error: unknown): string => errorText(error).replace(/^Error: /, '');

export function isTrackedCommand(command: string): boolean {
  return command.startsWith('save_') || TRACKED_EXTRA.has(command);
}

function argText(args: CommandArgs | undefined, key: string): string {
  const value = args?.[key];
  return value === undefined || value === null ? '' : String(value);
}

function hasArg(args: CommandArgs | undefined, key: string): boolean {
  return args !== undefined && args[key] !== undefined && args[key] !== null;
}

/** The key under which the tracker keeps a save: the command and what it saves. */
export function saveKey(command: string, args?: CommandArgs): string {
  if (hasArg(args, 'imageId')) return `${command}:${argText(args, 'imageId')}`;
  if (hasArg(args, 'path')) return `${command}:${argText(args, 'path')}`;
  return `${command}:${argText(args, 'category')}/${argText(args, 'name')}`;
}

function summaryEntry(key: string, value: unknown): string {
  if (value === null || value === undefined) return key;
  if (typeof value === 'number' || typeof value === 'boolean') return `${key}=${value}`;
  if (typeof value === 'string') return value.length <= SUMMARY_TEXT_LIMIT ? `${key}=${value}` : `${key}=str(${value.length})`;
  if (Array.isArray(value)) return `${key}=[${value.length}]`;
  return `${key}={..}`;
}

/** The argument summary of a log line: "" without arguments, else " {k=v ...}". */
export function argSummary(args?: CommandArgs): string {
  if (!args) return '';
  const keys = Object.keys(args);
  if (keys.length === 0) return '';
  return ` {${keys.map((k) => summaryEntry(k, args[k])).join(' ')}}`;
}

/** Reads an "upgrade-pending:" failure; null for any other failure. */
export function parseUpgradePending(error: unknown): UpgradePending | null {
  const text = errorText(error);
  const prefix = 'upgrade-pending:';
  if (!text.startsWith(prefix)) return null;
  let value: unknown;
  try {
    value = JSON.parse(text.slice(prefix.length));
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const o = value as Record<string, unknown>;
  if (typeof o.path !== 'string' || typeof o.from !== 'number' || typeof o.to !== 'number') return null;
  return { path: o.path, from: o.from, to: o.to, appVersion: typeof o.app_version === 'string' ? o.app_version : '' };
}

let upgradeAsk: UpgradeAsk | null = null;

/** Fills the catalog update gate (a later call replaces the function). */
export function installUpgradeAsk(ask: UpgradeAsk | null): void {
  upgradeAsk = ask;
}

function elapsedMs(start: number): number {
  return Math.round(performance.now() - start);
}

/** Invokes a command with its log line and the update gate; `retry` marks the one gated retry. */
export async function invokeLogged<T = unknown>(command: string, args?: CommandArgs, retry = false): Promise<T> {
  const port = shellPort();
  if (DIRECT_COMMANDS.has(command)) return port.invoke<T>(command, args);
  const start = performance.now();
  try {
    const result = await port.invoke<T>(command, args);
    if (!QUIET_COMMANDS.has(command)) logDebug(() => `${command}${argSummary(args)} ok in ${elapsedMs(start)}ms`);
    return result;
  } catch (error) {
    const pending = retry ? null : parseUpgradePending(error);
    const ask = upgradeAsk;
    if (pending && ask) {
      logDebug(`${command} waits at the catalog update gate`);
      if (await ask(pending)) return invokeLogged<T>(command, args, true);
    }
    logDebug(() => `${command}${argSummary(args)} FAILED in ${elapsedMs(start)}ms: ${errorText(error)}`);
    throw error;
  }
}

/** The page's record of the calls that save the user's work. */
export class SaveTracker {
  private generations = new Map<string, number>();
  private failures = new Map<string, string>();
  private running = new Set<Promise<unknown>>();

  /** Starts `run` under `key` in the next turn of the task queue; answers its own outcome.
   * Only the newest call of a key decides that key's failure text. */
  start<T>(key: string, run: () => Promise<T>): Promise<T> {
    const generation = (this.generations.get(key) ?? 0) + 1;
    this.generations.set(key, generation);
    const call = new Promise<void>((resolve) => setTimeout(resolve, 0)).then(run);
    const settled = call.then(
      () => {
        if (this.generations.get(key) === generation) this.failures.delete(key);
      },
      (error: unknown) => {
        if (this.generations.get(key) === generation) this.failures.set(key, `${key}: ${errorText(error)}`);
      },
    );
    this.running.add(settled);
    void settled.then(() => this.running.delete(settled));
    return call;
  }

  generation(key: string): number {
    return this.generations.get(key) ?? 0;
  }

  failureTexts(): string[] {
    return [...this.failures.values()];
  }

  runningCount(): number {
    return this.running.size;
  }

  /** Resolves when every call running now has settled. */
  async settleRunning(): Promise<void> {
    await Promise.all([...this.running]);
  }
}

export const saveTracker = new SaveTracker();

/** The calling side of one instance of the keyed save scheduler. */
export interface SaveFlusher {
  /** Starts every waiting save at once and waits for it (what it answers is not used). */
  flush(): Promise<unknown>;
  /** True while any key has a save waiting or running. */
  hasPending(): boolean;
}

const flushers: { graph: SaveFlusher | null; settings: SaveFlusher | null } = { graph: null, settings: null };

/** Registers the graph-save and the settings-and-session save schedulers. */
export function installSaveFlushers(graph: SaveFlusher | null, settings: SaveFlusher | null): void {
  flushers.graph = graph;
  flushers.settings = settings;
}

function withSaveFailures(message: string, failures: string[]): string {
  return failures.length > 0 ? `${message} Saves have also failed: ${failures.join('; ')}` : message;
}

/** Waits until no save is pending or running anywhere in the page; fails when saves have
 * failed or keep arriving. Run before every recovery bundle. */
export async function flushSavesForRecovery(tracker: SaveTracker = saveTracker): Promise<void> {
  for (let pass = 0; ; pass += 1) {
    for (const flusher of [flushers.graph, flushers.settings]) {
      if (!flusher) continue;
      try {
        await flusher.flush();
      } catch (error) {
        const failures = tracker.failureTexts();
        const text = errorText(error);
        if (failures.length > 0 && text.includes(SAVES_KEEP_ARRIVING)) {
          const shown = error instanceof Error ? `Error: ${error.message}` : text;
          throw new Error(withSaveFailures(shown, failures));
        }
        throw error;
      }
    }
    await tracker.settleRunning();
    const pending = (flushers.graph?.hasPending() ?? false) || (flushers.settings?.hasPending() ?? false);
    if (tracker.runningCount() === 0 && !pending) break;
    if (pass >= FLUSH_PASS_LIMIT) {
      throw new Error(withSaveFailures(`Recovery cannot start. ${SAVES_KEEP_ARRIVING}`, tracker.failureTexts()));
    }
  }
  const failures = tracker.failureTexts();
  if (failures.length > 0) throw new Error(`Recovery cannot start while saves have failed. ${failures.join('; ')}`);
}

/** The call every wrapper uses. */
export function callBackend<T = unknown>(command: string, args?: CommandArgs): Promise<T> {
  if (isTrackedCommand(command)) return saveTracker.start(saveKey(command, args), () => invokeLogged<T>(command, args));
  return invokeLogged<T>(command, args);
}

export function renderTimeoutMessage(command: string): string {
  return `${command} did not answer within ${RENDER_TIMEOUT_MS / 1000}s`;
}

export function renderTimedOut(command: string, message: string): boolean {
  return message === renderTimeoutMessage(command);
}

/** `callBackend` with the render time limit; a late answer is dropped, the back end is not told. */
export function invokeRender<T = unknown>(command: string, args?: CommandArgs): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      logDebug(`${command} TIMED OUT after ${RENDER_TIMEOUT_MS / 1000}s`);
      reject(new Error(renderTimeoutMessage(command)));
    }, patientMs(RENDER_TIMEOUT_MS));
  });
  return Promise.race([callBackend<T>(command, args), limit]).finally(() => clearTimeout(timer));
}

/** Calls an event-unlisten function and swallows any failure, thrown or rejected. */
export function safeUnlisten(unlisten: (() => unknown) | null | undefined): void {
  if (!unlisten) return;
  try {
    const result = unlisten();
    if (result instanceof Promise) {
      result.catch((error: unknown) => logDebug(`safeUnlisten: swallowed an async teardown failure: ${errorText(error)}`));
    }
  } catch (error) {
    logDebug(`safeUnlisten: swallowed a teardown failure: ${errorText(error)}`);
  }
}
