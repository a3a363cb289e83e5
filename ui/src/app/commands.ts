// The command runner of the main window: a command id of the hotkey table becomes store actions
// or a flow. It answers false when the command does not apply now, so a key press falls through
// to the focused control. The rating and flag helpers are shared with the menus and the strip.
import type { Action, AppState } from '../store';
import { compareActive } from '../store/branches/library';
import { COMMAND_ROWS } from './commandRows';
import { pickerArmed, TOOL_COMMANDS } from '../tools/toolCommands';
import { SELECT_COMMANDS } from './selectCommands';
import type { CommandCallbacks, CommandRule, Dispatch } from './commandTypes';

export type { CommandCallbacks, Dispatch } from './commandTypes';

/** Rating and flag targets: in an open compare the active pane's photograph; else the library
 * selection when it holds more than one photograph, else the open photograph (none when nothing
 * is open). */
export function targetsOf(s: AppState): string[] {
  const pane = compareActive(s);
  if (pane !== null) return [pane];
  if (s.imageSelection.length > 1) return s.imageSelection;
  return s.activeImage === '' ? [] : [s.activeImage];
}

export function rateTargets(s: AppState, dispatch: Dispatch, stars: number, persist?: (id: string, stars: number) => void, ids = targetsOf(s)): void {
  if (ids.length === 0) return;
  dispatch({ type: 'set_rating', ids, stars });
  for (const id of ids) persist?.(id, stars);
}

export function flagTargets(s: AppState, dispatch: Dispatch, flag: string, persist?: (id: string, flag: string) => void, ids = targetsOf(s)): void {
  if (ids.length === 0) return;
  dispatch({ type: 'set_flag', ids, flag });
  for (const id of ids) persist?.(id, flag);
}

export const LOUPE_STEPS: readonly number[] = [1.5, 2, 3, 4, 6, 8, 12, 16];
const LOUPE_RADIUS: readonly [number, number] = [40, 300];
const LOUPE_RADIUS_DEFAULT = 90;
const LOUPE_RADIUS_FACTOR = 1.25;

/** The loupe magnification one zoom step up or down the ladder. */
export function loupeStep(current: number, dir: 1 | -1): number {
  if (dir > 0) return LOUPE_STEPS.find((m) => m > current * 1.001) ?? LOUPE_STEPS[LOUPE_STEPS.length - 1];
  for (let i = LOUPE_STEPS.length - 1; i >= 0; i -= 1) if (LOUPE_STEPS[i] < current * 0.999) return LOUPE_STEPS[i];
  return LOUPE_STEPS[0];
}

/** The loupe radius one step bigger or smaller, rounded and held to 40..300. */
export function loupeRadiusStep(current: unknown, dir: 1 | -1): number {
  const r = typeof current === 'number' && Number.isFinite(current) ? current : LOUPE_RADIUS_DEFAULT;
  const next = Math.round(dir > 0 ? r * LOUPE_RADIUS_FACTOR : r / LOUPE_RADIUS_FACTOR);
  return Math.min(LOUPE_RADIUS[1], Math.max(LOUPE_RADIUS[0], next));
}

type Rule = CommandRule;

const act =
  (action: Action): Rule =>
  (_s, dispatch) => {
    dispatch(action);
    return true;
  };

export const NOTHING_TO_UNDO = 'Nothing to undo: this photograph is as you found it.';
export const NOTHING_TO_REDO = 'Nothing to redo: undo something first.';

function undoRedo(direction: 'undo' | 'redo'): Rule {
  return (s, dispatch, cb) => {
    if (cb.libraryUndo?.(direction)) return true;
    // With nothing to take back the store stays as it is; the status line says why.
    if ((direction === 'undo' ? s.undoStack : s.redoStack).length === 0) cb.refuse?.(direction === 'undo' ? NOTHING_TO_UNDO : NOTHING_TO_REDO);
    dispatch({ type: direction });
    return true;
  };
}

function loupeZoom(dir: 1 | -1): Rule {
  return (s, dispatch) => {
    if (s.prefs.loupeOn) {
      const next = loupeStep(s.prefs.loupeMagnification, dir);
      if (next !== s.prefs.loupeMagnification) dispatch({ type: 'set_prefs', prefs: { loupeMagnification: next } });
      return true;
    }
    dispatch({ type: 'zoom_step', dir });
    return true;
  };
}

function loupeRadius(dir: 1 | -1): Rule {
  return (s, dispatch) => {
    if (!s.prefs.loupeOn) return false;
    const next = loupeRadiusStep(s.prefs.loupeRadius, dir);
    if (next !== s.prefs.loupeRadius) dispatch({ type: 'set_prefs', prefs: { loupeRadius: next } });
    return true;
  };
}

function rate(stars: number | 'up' | 'down'): Rule {
  return (s, dispatch, cb) => {
    // Up and down start from the open photograph's rating, or the compare pane's.
    const targets = targetsOf(s);
    const from = targets.includes(s.activeImage) ? s.activeImage : (targets[0] ?? s.activeImage);
    const open = s.images.find((i) => i.id === from)?.stars ?? 0;
    const value = stars === 'up' ? Math.min(5, open + 1) : stars === 'down' ? Math.max(0, open - 1) : stars;
    rateTargets(s, dispatch, value, cb.rate);
    return true;
  };
}

const flag =
  (value: string): Rule =>
  (s, dispatch, cb) => {
    flagTargets(s, dispatch, value, cb.flag);
    return true;
  };

const togglePref =
  (key: 'navigatorOn' | 'loupeOn'): Rule =>
  (s, dispatch) => {
    dispatch({ type: 'set_prefs', prefs: { [key]: !s.prefs[key] } });
    return true;
  };

const cancelTool: Rule = (s, dispatch) => {
  const armed = pickerArmed(s);
  if (armed) {
    dispatch({ type: 'disarm_pickers' });
    return true;
  }
  if (s.prefs.loupeOn) {
    dispatch({ type: 'set_prefs', prefs: { loupeOn: false } });
    return true;
  }
  if (s.tool !== 'none') {
    dispatch({ type: 'cancel_tool' });
    return true;
  }
  return false;
};

const popout =
  (type: string, field: 'graphPoppedOut' | 'spectrumsPoppedOut' | 'takesPoppedOut' | 'bendPoppedOut'): Rule =>
  (s, dispatch) => {
    dispatch({ type, out: !s[field] });
    return true;
  };

/** Every command this window runs, by id (one table). */
export const COMMANDS: Readonly<Record<string, Rule>> = {
  ...COMMAND_ROWS,
  ...TOOL_COMMANDS,
  ...SELECT_COMMANDS,
  'file.open': (_s, _d, cb) => {
    if (!cb.openFolder) return false;
    cb.openFolder();
    return true;
  },
  'file.export': act({ type: 'toggle_export' }),
  'app.preferences': act({ type: 'open_prefs' }),
  'catalog.manage': act({ type: 'open_catalogs' }),
  'edit.undo': undoRedo('undo'),
  'edit.redo': undoRedo('redo'),
  'layer.range': act({ type: 'add_layer', maskType: 'range' }),
  'layer.radial': act({ type: 'add_layer', maskType: 'radial' }),
  'layer.linear': act({ type: 'add_layer', maskType: 'linear' }),
  'layer.selection': act({ type: 'add_layer', maskType: 'selection' }),
  'layer.brush': act({ type: 'add_layer', maskType: 'brush' }),
  'layer.smart': act({ type: 'add_layer', maskType: 'smart' }),
  'view.mode.next': act({ type: 'cycle_mode', delta: 1 }),
  'view.mode.prev': act({ type: 'cycle_mode', delta: -1 }),
  'view.mode.toggle': (s, dispatch) => {
    dispatch({ type: 'set_mode', mode: s.mode === 'simple' ? 'advanced' : 'simple' });
    return true;
  },
  'develop.keynav': (s, dispatch) => {
    if (s.mode !== 'simple') return false;
    dispatch({ type: 'set_keynav', nav: { mode: 'sections', section: null, target: null } });
    return true;
  },
  'view.mode.develop': act({ type: 'set_mode', mode: 'simple' }),
  'view.mode.graph': act({ type: 'set_mode', mode: 'advanced' }),
  'view.mode.canvas': act({ type: 'set_mode', mode: 'canvas' }),
  'view.browser': act({ type: 'toggle_browser' }),
  'view.ribbon': act({ type: 'toggle_ribbon' }),
  'view.console': (_s, _d, cb) => {
    cb.toggleConsole?.();
    return true;
  },
  'view.fullscreen': (_s, _d, cb) => {
    cb.toggleFullscreen?.();
    return true;
  },
  'window.graph': popout('set_graph_popped_out', 'graphPoppedOut'),
  'window.spectrums': popout('set_spectrums_popped_out', 'spectrumsPoppedOut'),
  'window.takes': popout('set_takes_popped_out', 'takesPoppedOut'),
  'window.bend': popout('set_bend_popped_out', 'bendPoppedOut'),
  'window.dock_all': act({ type: 'dock_all_windows' }),
  'view.layout_reset': act({ type: 'reset_layout' }),
  'view.canvas_nodes': act({ type: 'toggle_canvas_nodes' }),
  'panel.adjustments': act({ type: 'set_panel_tab', tab: 'adjust' }),
  'panel.history': act({ type: 'set_panel_tab', tab: 'history' }),
  'panel.presets': act({ type: 'set_panel_tab', tab: 'presets' }),
  'view.zoom.in': loupeZoom(1),
  'view.zoom.out': loupeZoom(-1),
  'view.navigator': togglePref('navigatorOn'),
  'view.loupe': togglePref('loupeOn'),
  'view.loupe.bigger': loupeRadius(1),
  'view.loupe.smaller': loupeRadius(-1),
  'view.zoom.fit': act({ type: 'set_zoom', zoom: 'fit' }),
  'view.fit': act({ type: 'set_zoom', zoom: 'fit' }),
  'view.zoom.100': act({ type: 'set_zoom', zoom: '100' }),
  'view.before_after': act({ type: 'toggle_compare' }),
  'view.split': act({ type: 'toggle_split' }),
  'nav.next_image': act({ type: 'step_image', delta: 1 }),
  'nav.prev_image': act({ type: 'step_image', delta: -1 }),
  'flag.pick': flag('pick'),
  'flag.reject': flag('reject'),
  'flag.none': flag(''),
  'rate.0': rate(0),
  'rate.1': rate(1),
  'rate.2': rate(2),
  'rate.3': rate(3),
  'rate.4': rate(4),
  'rate.5': rate(5),
  'rate.up': rate('up'),
  'rate.down': rate('down'),
  'tool.crop': act({ type: 'set_tool', tool: 'crop' }),
  'tool.straighten': act({ type: 'set_tool', tool: 'straighten' }),
  'view.inspect': act({ type: 'toggle_inspect_pick' }),
  'tool.cancel': cancelTool,
};

/** Runs a command; false when it does not apply now or is not this window's. */
export function runCommand(id: string, s: AppState, dispatch: Dispatch, callbacks: CommandCallbacks = {}): boolean {
  const rule = Object.prototype.hasOwnProperty.call(COMMANDS, id) ? COMMANDS[id] : undefined;
  return rule ? rule(s, dispatch, callbacks) : false;
}
