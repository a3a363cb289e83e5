// The saved settings record of the main window: what it holds, how it is written from the store,
// and how a saved text turns back into store actions (each field checked on its own).
import type { Action, AppState } from '../store';

/** The backup cadences the preferences offer, in days (0 is "Never"). */
export const BACKUP_CADENCES: readonly number[] = [0, 1, 7, 14, 30];
export const SHAPE_MODES: readonly string[] = ['transform', 'warp'];

const BOOLEAN_SETTINGS = ['apiEnabled', 'selectFromCenter', 'selectAntialias', 'selectAutoClear', 'selectShowClicks', 'deleteHeals', 'layerExpandOnSelect'] as const;

/** Text settings: the field, the values it takes and the action it gives. */
const CHOICES: ReadonlyArray<{ field: string; values: readonly string[] | null; action: (value: string) => Action }> = [
  { field: 'selectMethod', values: null, action: (method) => ({ type: 'set_select_method', method }) },
  { field: 'shapeMode', values: SHAPE_MODES, action: (mode) => ({ type: 'set_shape_mode', mode }) },
  { field: 'dodgeMode', values: ['dodge', 'burn'], action: (mode) => ({ type: 'set_dodge_mode', mode }) },
  { field: 'repairMode', values: ['clone', 'heal'], action: (mode) => ({ type: 'set_repair_mode', mode }) },
  { field: 'blurMode', values: ['blur', 'blend'], action: (mode) => ({ type: 'set_blur_mode', mode }) },
  { field: 'artContentKind', values: ['paint', 'gradient', 'fill'], action: (kind) => ({ type: 'set_art_content_kind', kind }) },
  { field: 'rawProfile', values: ['linear', 'standard', 'film'], action: (value) => ({ type: 'set_ui_setting', key: 'rawProfile', value }) },
  { field: 'rawSharpening', values: ['off', 'low', 'standard', 'high'], action: (value) => ({ type: 'set_ui_setting', key: 'rawSharpening', value }) },
];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function cadenceWarning(value: unknown): string {
  return `Catalog backup cadence ${JSON.stringify(value)} in the saved settings is not one Tervix offers; automatic backups are set to Never. Choose a cadence in Preferences > Backup.`;
}

/** The actions a saved settings text gives, and the warnings to log. Unreadable text gives none. */
export function settingsActions(text: string | null): { actions: Action[]; warnings: string[] } {
  const actions: Action[] = [];
  const warnings: string[] = [];
  if (text === null) return { actions, warnings };
  let saved: unknown;
  try {
    saved = JSON.parse(text);
  } catch {
    return { actions, warnings };
  }
  if (!isRecord(saved)) return { actions, warnings };
  if (isRecord(saved.prefs)) {
    actions.push({ type: 'set_prefs', prefs: saved.prefs });
    const days = saved.prefs.backupEveryDays;
    if (days !== undefined && !(typeof days === 'number' && BACKUP_CADENCES.includes(days))) warnings.push(cadenceWarning(days));
  }
  for (const choice of CHOICES) {
    const value = saved[choice.field];
    if (typeof value === 'string' && (choice.values === null || choice.values.includes(value))) actions.push(choice.action(value));
  }
  for (const key of BOOLEAN_SETTINGS) if (typeof saved[key] === 'boolean') actions.push({ type: 'set_ui_setting', key, value: saved[key] });
  if (saved.exportQueue !== undefined) actions.push({ type: 'export_queue_load', queue: saved.exportQueue });
  if (isRecord(saved.layout)) actions.push({ type: 'restore_layout', layout: saved.layout });
  return { actions, warnings };
}

/** Whether the saved settings ask for the update check at launch (missing or unreadable: yes). */
export function checksUpdatesOnLaunch(text: string | null): boolean {
  try {
    const saved: unknown = text === null ? null : JSON.parse(text);
    return !(isRecord(saved) && isRecord(saved.prefs) && saved.prefs.checkUpdatesOnLaunch === false);
  } catch {
    return true;
  }
}

/** The settings record of the store, in its saved field order. */
export function settingsRecord(s: AppState): Record<string, unknown> {
  return {
    prefs: s.prefs,
    apiEnabled: s.apiEnabled,
    shapeMode: s.shapeMode,
    dodgeMode: s.dodgeMode,
    repairMode: s.repairMode,
    blurMode: s.blurMode,
    artContentKind: s.artContentKind,
    layerExpandOnSelect: s.layerExpandOnSelect,
    selectMethod: s.selectMethod,
    selectFromCenter: s.selectFromCenter,
    selectAntialias: s.selectAntialias,
    selectAutoClear: s.selectAutoClear,
    selectShowClicks: s.selectShowClicks,
    deleteHeals: s.deleteHeals,
    rawProfile: s.rawProfile,
    rawSharpening: s.rawSharpening,
    exportQueue: s.exportQueue,
    layout: {
      inspectorHome: s.inspectorHome,
      browserOpen: s.browserOpen,
      ribbonOpen: s.ribbonOpen,
      ribbonView: s.ribbonView,
      mode: s.mode,
      panelSizes: s.panelSizes,
      panelTab: s.panelTab,
      panelBottom: s.panelBottom,
      panelTabBottom: s.panelTabBottom,
      selectionSplitMin: s.selectionSplitMin,
      sectionFilter: s.sectionFilter,
      inspectSide: s.inspectSide,
      popouts: {
        graph: s.graphPoppedOut,
        spectrums: s.spectrumsPoppedOut,
        takes: s.takesPoppedOut,
        bend: s.bendPoppedOut,
        console: s.consoleWindowOpen,
        tools: s.toolPopouts,
      },
    },
  };
}

/** The fields of the state the settings record reads: a change of any of them may change it. */
export function settingsInputs(s: AppState): unknown[] {
  return [
    s.prefs, s.apiEnabled, s.shapeMode, s.dodgeMode, s.repairMode, s.blurMode, s.artContentKind, s.layerExpandOnSelect, s.selectMethod,
    s.selectFromCenter, s.selectAntialias, s.selectAutoClear, s.selectShowClicks, s.deleteHeals, s.rawProfile, s.rawSharpening,
    s.exportQueue, s.inspectorHome, s.browserOpen, s.ribbonOpen, s.ribbonView, s.mode, s.panelSizes, s.panelTab, s.panelBottom,
    s.panelTabBottom, s.selectionSplitMin, s.sectionFilter, s.inspectSide, s.graphPoppedOut, s.spectrumsPoppedOut, s.takesPoppedOut,
    s.bendPoppedOut, s.consoleWindowOpen, s.toolPopouts,
  ];
}
