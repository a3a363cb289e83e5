// The start-up of the main window inside the desktop shell: the catalog update check (and the
// prompt when the catalog is older), the saved settings, the node recipes, the scheduled backup,
// then the library's session restore with the splash steps. Every start-up call may fail; each
// failure is caught and counted as the harmless answer, except that settings that could not be
// read are never saved over in this run.
import { recipesFromList } from '../graph/recipeDoc';
import { errorText, type UpgradePending } from '../backend/command';
import type { Action, AppState } from '../store';
import { cadenceWarning, checksUpdatesOnLaunch, settingsActions } from './settings';

export const RESTORE_LIMIT_MS = 30000;
export const FRAME_WAIT_MS = 20000;
export const SPLASH_FADE_MS = 420;
export const SPLASH_LINE_MS = 2400;
export const BACKUP_FAILED_FLASH_S = 12;

/** The splash's rotating lines. */
export const LOADING_LINES: readonly string[] = [
  'Counting the grains of silver…',
  'Warming up the darkroom lamp…',
  'Sorting the keepers from the blinks…',
  'Dusting off the lens caps…',
  'Mixing a fresh batch of developer…',
  'Straightening the horizon…',
  'Polishing the highlights…',
  'Coaxing detail out of the shadows…',
  'Lining up the contact sheets…',
  'Checking the white balance twice…',
  'Hanging the prints to dry…',
  'Finding the golden hour…',
  'Teaching the histogram manners…',
  'Asking the pixels to hold still…',
  'Loading film, carefully, in the dark…',
];

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface BootDeps {
  state(): AppState;
  dispatch(action: Action): void;
  debugAtLaunch(): Promise<boolean>;
  setDebugLogging(): void;
  catalogUpgradeCheck(): Promise<UpgradePending | null>;
  catalogUpgradeAlwaysBackup(): Promise<boolean>;
  catalogUpgradeApprove(path: string, backup: boolean): Promise<unknown>;
  /** Why the active catalog does not open (another program's file, a catalog cut short, a
   * restore that did not finish), or null when it opens. */
  catalogProblem?(): Promise<string | null>;
  /** The upgrade prompt; `done` shows the written backup at once. Answers whether to go on. */
  askUpgrade(pending: UpgradePending, done?: unknown): Promise<boolean>;
  loadUiSettings(): Promise<string | null>;
  recipeList(): Promise<unknown[]>;
  loadNodeRecipes(): Promise<string | null>;
  /** Moves the recipes of the older settings store (its text given) into files; true when any moved. */
  moveSettingsRecipes?(stored: string | null): Promise<boolean>;
  /** Lists the recipe files again. */
  refreshRecipes?(): Promise<void>;
  runScheduledBackup(folder: string, everyDays: number): Promise<unknown>;
  startUpdateCheck(trigger: 'launch'): void;
  log(level: LogLevel, text: string): void;
  flash(text: string, seconds: number): void;
  now(): number;
}

export interface BootOutcome {
  /** The settings were read (or found absent): from now on they may be saved. */
  settingsLoaded: boolean;
}

async function upgradeAnswered(deps: BootDeps, pending: UpgradePending): Promise<boolean> {
  deps.dispatch({ type: 'dismiss_splash' });
  const always = await deps.catalogUpgradeAlwaysBackup().catch(() => false);
  if (!always) return deps.askUpgrade(pending);
  try {
    const done = await deps.catalogUpgradeApprove(pending.path, true);
    void deps.askUpgrade(pending, done ?? undefined);
    return true;
  } catch {
    return deps.askUpgrade(pending);
  }
}

function recipesOf(text: string | null): unknown[] {
  if (text === null) return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

/** The boot task, run once per window. */
export async function runBootTask(deps: BootDeps): Promise<BootOutcome> {
  if (await deps.debugAtLaunch().catch(() => false)) deps.setDebugLogging();
  const started = deps.now();
  const pending = await deps.catalogUpgradeCheck().catch(() => null);
  const ms = () => Math.round(deps.now() - started);
  deps.log('debug', `boot: catalog update check ${pending ? `pending v${pending.from} to v${pending.to}` : 'clear'} after ${ms()} ms`);
  if (pending) {
    if (!(await upgradeAnswered(deps, pending))) return { settingsLoaded: false };
    deps.log('debug', `boot: catalog update answered after ${ms()} ms`);
  } else {
    // A catalog that does not open: the catalog chooser, with the reason, instead of a library
    // whose every step fails.
    const problem = await deps.catalogProblem?.().catch(() => null);
    if (problem) {
      deps.log('error', problem);
      deps.dispatch({ type: 'dismiss_splash' });
      deps.dispatch({ type: 'open_catalogs', reason: problem });
    }
  }
  let settingsText: string | null = null;
  let settingsLoaded = true;
  try {
    settingsText = await deps.loadUiSettings();
  } catch (error) {
    settingsLoaded = false;
    deps.log('warn', `The saved settings could not be read, so this run will not save settings over them: ${errorText(error)}`);
  }
  if (settingsLoaded) {
    const { actions, warnings } = settingsActions(settingsText);
    for (const w of warnings) deps.log('warn', w);
    for (const a of actions) deps.dispatch(a);
  }
  const [files, stored] = await Promise.all([deps.recipeList().catch(() => []), deps.loadNodeRecipes().catch(() => null)]);
  deps.dispatch({ type: 'set_user_recipes', recipes: [...recipesFromList(files), ...recipesOf(stored)] });
  if (deps.moveSettingsRecipes && (await deps.moveSettingsRecipes(stored).catch(() => false))) await deps.refreshRecipes?.().catch(() => undefined);
  void scheduledBackup(deps);
  if (checksUpdatesOnLaunch(settingsLoaded ? settingsText : null)) deps.startUpdateCheck('launch');
  return { settingsLoaded };
}

/** The once-per-run backup, when a folder and a cadence are set. */
async function scheduledBackup(deps: BootDeps): Promise<void> {
  const { backupFolder, backupEveryDays } = deps.state().prefs;
  if (!backupFolder || !(backupEveryDays > 0)) return;
  try {
    const result = (await deps.runScheduledBackup(backupFolder, backupEveryDays)) as { path?: string; images?: number } | null;
    if (result && typeof result.path === 'string') deps.log('info', `Catalog backed up to ${result.path} (${result.images ?? 0} photographs)`);
  } catch (error) {
    const message = `Scheduled catalog backup failed: ${errorText(error)} Tervix will try again at the next launch.`;
    deps.log('error', message);
    deps.flash(message, BACKUP_FAILED_FLASH_S);
    deps.dispatch({ type: 'ask_confirm', action: { type: 'backup_failed', kind: 'backup_failed', message } });
  }
}

export { cadenceWarning };

/** A splash step shows for at least one painted frame before the restore goes on: the steps of
 * a quick restore would otherwise land together and the splash would skip some. The task after an
 * animation frame runs once that frame was painted; a page whose frames do not run (hidden) goes
 * on after `STEP_PAINT_LIMIT_MS`. */
export const STEP_PAINT_LIMIT_MS = 50;

export function afterPaint(frame: (run: () => void) => void, wait: (run: () => void, ms: number) => void): Promise<void> {
  return new Promise((resolve) => {
    frame(() => wait(resolve, 0));
    wait(resolve, STEP_PAINT_LIMIT_MS);
  });
}

/** The step the splash moves to after the session restore. */
export function stepAfterRestore(result: 'photo' | 'folder' | 'none'): 'render' | 'ready' {
  return result === 'photo' ? 'render' : 'ready';
}
