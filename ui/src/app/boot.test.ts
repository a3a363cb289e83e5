import { describe, expect, it, vi } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { afterPaint, runBootTask, STEP_PAINT_LIMIT_MS, type BootDeps } from './boot';
import { cadenceWarning, settingsActions, settingsRecord } from './settings';

function deps(over: Partial<BootDeps> = {}) {
  let state: AppState = initialState();
  const dispatched: Action[] = [];
  const logs: Array<[string, string]> = [];
  const calls: string[] = [];
  const d: BootDeps = {
    state: () => state,
    dispatch: (a) => {
      dispatched.push(a);
      state = reduce(state, a);
    },
    debugAtLaunch: async () => false,
    setDebugLogging: () => calls.push('debug'),
    catalogUpgradeCheck: async () => null,
    catalogUpgradeAlwaysBackup: async () => false,
    catalogUpgradeApprove: async () => null,
    askUpgrade: async () => true,
    loadUiSettings: async () => null,
    recipeList: async () => [],
    loadNodeRecipes: async () => null,
    runScheduledBackup: async () => null,
    startUpdateCheck: () => calls.push('update'),
    log: (level, text) => logs.push([level, text]),
    flash: () => {},
    now: () => 0,
    ...over,
  };
  return { d, dispatched, logs, calls, get state() { return state; } };
}

const types = (actions: Action[]) => actions.map((a) => a.type);
const upgrade = { path: '/home/a/catalog.sqlite', from: 17, to: 18, appVersion: '26.7.0' };

describe('boot task', () => {
  it('opens the catalog chooser with the reason when the catalog does not open, and not otherwise', async () => {
    const reason = "'/home/a/places.sqlite' is not a Tervix catalog, so Tervix did not open it and wrote nothing into it";
    const refused = deps({ catalogProblem: async () => reason });
    expect(await runBootTask(refused.d)).toEqual({ settingsLoaded: true });
    expect(refused.state.catalogsOpen).toBe(true);
    expect(refused.state.catalogsReason).toBe(reason);
    expect(refused.logs).toContainEqual(['error', reason]);
    const fine = deps({ catalogProblem: async () => null });
    await runBootTask(fine.d);
    expect(fine.state.catalogsOpen).toBe(false);
    expect(types(fine.dispatched)).not.toContain('open_catalogs');
    // Closing the dialog forgets the reason.
    refused.d.dispatch({ type: 'close_catalogs' });
    expect(refused.state.catalogsReason).toBeNull();
  });

  it('reads the settings into the store and then allows saving them', async () => {
    const saved = JSON.stringify({ prefs: { loupeRadius: 120 }, apiEnabled: true, layout: { mode: 'advanced' }, rawProfile: 'film' });
    const h = deps({ loadUiSettings: async () => saved });
    expect(await runBootTask(h.d)).toEqual({ settingsLoaded: true });
    expect(h.state.prefs.loupeRadius).toBe(120);
    expect([h.state.apiEnabled, h.state.mode, h.state.rawProfile]).toEqual([true, 'advanced', 'film']);
    expect(h.calls).toEqual(['update']);
  });

  it('never saves over settings it could not read', async () => {
    const h = deps({ loadUiSettings: async () => Promise.reject('load_ui_settings is not built yet') });
    expect(await runBootTask(h.d)).toEqual({ settingsLoaded: false });
    expect(types(h.dispatched)).not.toContain('set_prefs');
    expect(h.logs.some(([l, t]) => l === 'warn' && t.includes('load_ui_settings is not built yet'))).toBe(true);
  });

  it('leaves the splash dismissed and the settings unread when the catalog update is refused', async () => {
    let read = false;
    const h = deps({
      catalogUpgradeCheck: async () => upgrade,
      askUpgrade: async () => false,
      loadUiSettings: async () => {
        read = true;
        return null;
      },
    });
    expect(await runBootTask(h.d)).toEqual({ settingsLoaded: false });
    expect(read).toBe(false);
    expect(h.state.splashDismissed).toBe(true);
    expect(h.logs.map(([, t]) => t)).toContain('boot: catalog update check pending v17 to v18 after 0 ms');
  });

  it('backs up and updates by policy, showing the written copy through the prompt', async () => {
    const asked: unknown[] = [];
    const approved: unknown[] = [];
    const h = deps({
      catalogUpgradeCheck: async () => upgrade,
      catalogUpgradeAlwaysBackup: async () => true,
      catalogUpgradeApprove: async (path, backup) => {
        approved.push([path, backup]);
        return { path: '/b/copy.sqlite', folders: 2, images: 30 };
      },
      askUpgrade: async (_p, done) => {
        asked.push(done);
        return true;
      },
    });
    expect(await runBootTask(h.d)).toEqual({ settingsLoaded: true });
    expect(approved).toEqual([[upgrade.path, true]]);
    expect(asked).toEqual([{ path: '/b/copy.sqlite', folders: 2, images: 30 }]);
  });

  it('counts a failed update check as no update, and failed recipe reads as none', async () => {
    const h = deps({
      catalogUpgradeCheck: async () => Promise.reject('nope'),
      recipeList: async () => Promise.reject('nope'),
      loadNodeRecipes: async () => '[{"name":"stored"}]',
    });
    await runBootTask(h.d);
    expect(h.dispatched.find((a) => a.type === 'set_user_recipes')?.recipes).toEqual([{ name: 'stored' }]);
  });

  it('puts the recipe files before the stored recipes; unreadable stored text counts as none', async () => {
    const file = { path: '/r/Personal/bad.tervixrecipe', category: 'Personal', file: 'bad.tervixrecipe', parsed: null, error: 'line 1: no' };
    const h = deps({ recipeList: async () => [file], loadNodeRecipes: async () => 'not json' });
    await runBootTask(h.d);
    const recipes = h.dispatched.find((a) => a.type === 'set_user_recipes')?.recipes as Array<{ id: string; error?: string }>;
    expect(recipes.map((r) => [r.id, r.error])).toEqual([['user:Personal/bad.tervixrecipe', 'line 1: no']]);
  });

  it('moves the settings recipes into files with the text it read, and lists the files again only when any moved', async () => {
    for (const moved of [true, false]) {
      const given: Array<string | null> = [];
      let refreshed = 0;
      const h = deps({
        loadNodeRecipes: async () => '[{"id":"old"}]',
        moveSettingsRecipes: async (stored: string | null) => (given.push(stored), moved),
        refreshRecipes: async () => void (refreshed += 1),
      });
      await runBootTask(h.d);
      expect(given).toEqual(['[{"id":"old"}]']);
      expect(refreshed).toBe(moved ? 1 : 0);
    }
  });

  it('starts no update check when the settings say so', async () => {
    const h = deps({ loadUiSettings: async () => JSON.stringify({ prefs: { checkUpdatesOnLaunch: false } }) });
    await runBootTask(h.d);
    expect(h.calls).toEqual([]);
  });

  it('reports a failed scheduled backup and asks to open the preferences', async () => {
    const flashes: string[] = [];
    const h = deps({
      loadUiSettings: async () => JSON.stringify({ prefs: { backupFolder: '/backups', backupEveryDays: 7 } }),
      runScheduledBackup: async () => Promise.reject('disk full'),
      flash: (t) => flashes.push(t),
    });
    await runBootTask(h.d);
    await Promise.resolve();
    await Promise.resolve();
    const message = 'Scheduled catalog backup failed: disk full Tervix will try again at the next launch.';
    expect(flashes).toEqual([message]);
    expect(h.state.confirm?.action).toMatchObject({ kind: 'backup_failed', message });
  });
});

describe('saved settings', () => {
  it('warns of a backup cadence Tervix does not offer and still applies the preferences', () => {
    const { actions, warnings } = settingsActions(JSON.stringify({ prefs: { backupEveryDays: 3 } }));
    expect(types(actions)).toEqual(['set_prefs']);
    expect(warnings).toEqual([cadenceWarning(3)]);
    expect(warnings[0]).toBe(
      'Catalog backup cadence 3 in the saved settings is not one Tervix offers; automatic backups are set to Never. Choose a cadence in Preferences > Backup.',
    );
  });

  it.each([
    ['not json', []],
    ['[1,2]', []],
    [JSON.stringify({ shapeMode: 'spiral', dodgeMode: 'burn', blurMode: 3, apiEnabled: 'yes', deleteHeals: false }), ['set_dodge_mode', 'set_ui_setting']],
    [JSON.stringify({ rawSharpening: 'high', rawProfile: 'vivid', selectMethod: 'pen', layout: 'x', exportQueue: { groups: [] } }), ['set_select_method', 'set_ui_setting', 'export_queue_load']],
  ])('%s gives %j', (text, want) => {
    expect(types(settingsActions(text).actions)).toEqual(want);
  });

  it('reads back what it writes', () => {
    let s = initialState();
    s = reduce(s, { type: 'set_mode', mode: 'canvas' });
    s = reduce(s, { type: 'set_prefs', prefs: { loupeMagnification: 6 } });
    const text = JSON.stringify(settingsRecord(s));
    let t = initialState();
    for (const a of settingsActions(text).actions) t = reduce(t, a);
    expect(settingsRecord(t)).toEqual(settingsRecord(s));
  });
});

describe('splash steps', () => {
  it('go on in the task after the next animation frame, or after the limit when frames do not run', async () => {
    vi.useFakeTimers();
    try {
      const frames: Array<() => void> = [];
      let done = false;
      void afterPaint((run) => frames.push(run), setTimeout).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(10);
      expect(done).toBe(false);
      frames[0]();
      await vi.advanceTimersByTimeAsync(0);
      expect(done).toBe(true);

      let hidden = false;
      void afterPaint(() => {}, setTimeout).then(() => (hidden = true));
      await vi.advanceTimersByTimeAsync(STEP_PAINT_LIMIT_MS - 1);
      expect(hidden).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(hidden).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
