// Branches of the preferences, the panel layout, the windows and the dialogs: "set_prefs" through
// the sanitiser, sections, modes, panels with their pins and the fit, pop-out windows, the saved
// layout, and the dialogs and confirmations of the main window.
import { clampPanel, DEFAULT_PANEL_SIZES, fitLayout, INSPECT_SIDES, isPanel, MODES, offeredTabs, RIBBON_VIEWS, SECTION_FILTERS, SPLIT_PANELS, TOOL_WINDOWS } from '../layout';
import { finite, isRecord, stringList, text, withFields, type Branch, type BranchContext } from '../helpers';
import { sanitizePrefs } from '../sanitizePrefs';
import type { Prefs } from '../prefs';
import type { Action, AppState, PanelSizes } from '../state';

// ---- Preferences ----

/** Offered tabs only: hidden tabs leave the bottom panel, the shown ones fall back. */
function tabsOffered(fields: Pick<AppState, 'panelTab' | 'panelBottom' | 'panelTabBottom'>, experimental: boolean): Pick<AppState, 'panelTab' | 'panelBottom' | 'panelTabBottom'> {
  const offered = offeredTabs(experimental);
  const panelBottom = fields.panelBottom.filter((t) => offered.includes(t));
  return {
    panelBottom: panelBottom.length === fields.panelBottom.length ? fields.panelBottom : panelBottom,
    panelTab: offered.includes(fields.panelTab) ? fields.panelTab : 'adjust',
    panelTabBottom: offered.includes(fields.panelTabBottom) ? fields.panelTabBottom : 'history',
  };
}

const setPrefs: Branch = (state, action) => {
  if (!isRecord(action.prefs)) return state;
  const patch = action.prefs;
  const prefs = sanitizePrefs(state.prefs, patch);
  const fields: Partial<AppState> = { prefs, ...tabsOffered(state, prefs.experimentalFeatures) };
  if ('maskOverlayOpacity' in patch) fields.brushOverlayStrength = prefs.maskOverlayOpacity / 100;
  if ('lineColor' in patch || 'lineColorAuto' in patch) fields.lineColor = { color: null };
  fields.panelSizes = { ...state.panelSizes, ribbon: clampPanel('ribbon', state.panelSizes.ribbon, prefs) };
  return withFields(state, fields);
};

/** UI settings kept beside the preferences, each with the values it takes. */
const UI_SETTINGS: Readonly<Record<string, (v: unknown) => boolean>> = {
  apiEnabled: (v) => typeof v === 'boolean',
  selectFromCenter: (v) => typeof v === 'boolean',
  selectAntialias: (v) => typeof v === 'boolean',
  selectAutoClear: (v) => typeof v === 'boolean',
  selectShowClicks: (v) => typeof v === 'boolean',
  deleteHeals: (v) => typeof v === 'boolean',
  layerExpandOnSelect: (v) => typeof v === 'boolean',
  rawProfile: (v) => v === 'linear' || v === 'standard' || v === 'film',
  rawSharpening: (v) => v === 'off' || v === 'low' || v === 'standard' || v === 'high',
};

const setUiSetting: Branch = (state, action) => {
  const key = text(action.key);
  if (key === null || !Object.prototype.hasOwnProperty.call(UI_SETTINGS, key) || !UI_SETTINGS[key](action.value)) return state;
  return withFields(state, { [key]: action.value } as Partial<AppState>);
};

// ---- Sections ----

const sectionTitles = (action: Action) => stringList(action.titles);

function closedWith(state: AppState, titles: readonly string[], closed: boolean): AppState {
  const rest = state.sectionsClosed.filter((t) => !titles.includes(t));
  return withFields(state, { sectionsClosed: closed ? [...rest, ...titles.filter((t, i) => titles.indexOf(t) === i)] : rest });
}

function toggled(list: readonly string[], item: string): string[] {
  return list.includes(item) ? list.filter((x) => x !== item) : [...list, item];
}

function withPrefsList(state: AppState, key: 'pinnedSections' | 'hiddenSections', next: string[]): AppState {
  return withFields(state, { prefs: { ...state.prefs, [key]: next } });
}

const SECTION_BRANCHES: Record<string, Branch> = {
  open_sections: (state, action) => closedWith(state, sectionTitles(action), false),
  close_sections: (state, action) => closedWith(state, sectionTitles(action), true),
  open_section: (state, action) => (typeof action.title === 'string' ? closedWith(state, [action.title], false) : state),
  toggle_section: (state, action) => (typeof action.title === 'string' ? closedWith(state, [action.title], !state.sectionsClosed.includes(action.title)) : state),
  toggle_pinned_section: (state, action) => (typeof action.title === 'string' ? withPrefsList(state, 'pinnedSections', toggled(state.prefs.pinnedSections, action.title)) : state),
  toggle_hidden_section: (state, action) => (typeof action.title === 'string' ? withPrefsList(state, 'hiddenSections', toggled(state.prefs.hiddenSections, action.title)) : state),
  show_all_sections: (state) => withPrefsList(state, 'hiddenSections', []),
  set_section_filter: (state, action) => (SECTION_FILTERS.includes(action.filter as string) ? withFields(state, { sectionFilter: action.filter as string }) : state),
  seed_preset_folds: (state, action) => {
    if (state.presetFolds !== null) return state;
    return { ...state, presetFolds: Object.fromEntries(stringList(action.keys).map((k) => [k, true])) };
  },
  toggle_preset_fold: (state, action) => {
    const key = text(action.key);
    if (key === null) return state;
    const folds = state.presetFolds ?? {};
    return { ...state, presetFolds: { ...folds, [key]: !folds[key] } };
  },
  set_keynav: (state, action) => {
    const nav = action.nav ?? null;
    const section = isRecord(nav) && typeof nav.section === 'string' ? nav.section : null;
    const s = withFields(state, { keynav: nav });
    return section === null ? s : closedWith(s, [section], false);
  },
  toggle_find_control: (state) => ({ ...state, findControlOpen: !state.findControlOpen }),
  flash_control: (state, action) =>
    typeof action.section === 'string' && typeof action.param === 'string' ? withFields(state, { controlFlash: { section: action.section, param: action.param } }) : state,
  clear_control_flash: (state) => withFields(state, { controlFlash: null }),
};

// ---- Mode and panels ----

function setMode(state: AppState, mode: string, ctx: BranchContext): AppState {
  if (!MODES.includes(mode) || mode === state.mode) return state;
  const s = state.mode === 'simple' && state.quadEdit !== null ? ctx.reduce(state, { type: 'close_quad_edit' }) : state;
  return { ...s, mode };
}

type PinnedPanel = 'library' | 'ribbon' | 'export';
const PANEL_FLAGS: Readonly<Record<PinnedPanel, 'browserOpen' | 'ribbonOpen' | 'exportOpen'>> = { library: 'browserOpen', ribbon: 'ribbonOpen', export: 'exportOpen' };

/** A panel that is shown closes and loses its pin; a hidden one (closed or folded) opens, pinned
 * when the fit would still fold it so that the others fold instead. */
export function togglePinnedPanel(state: AppState, panel: PinnedPanel): AppState {
  const flag = PANEL_FLAGS[panel];
  const shown = state[flag] && !fitLayout(state).folded.includes(panel);
  const pins = state.layoutPinned.filter((p) => p !== panel);
  if (shown) return { ...state, [flag]: false, layoutPinned: pins };
  const opened: AppState = { ...state, [flag]: true, layoutPinned: pins };
  return fitLayout(opened).folded.includes(panel) ? { ...opened, layoutPinned: [...pins, panel] } : opened;
}

/** Moves a tab into the bottom panel (or, when none would stay on top, shows it on top with an
 * empty bottom panel). */
function moveTabDown(state: AppState, tab: string): AppState {
  const offered = offeredTabs(state.prefs.experimentalFeatures);
  if (!offered.includes(tab) || state.panelBottom.includes(tab)) return state;
  const bottom = offered.filter((t) => t === tab || state.panelBottom.includes(t));
  const top = offered.filter((t) => !bottom.includes(t));
  if (top.length === 0) return withFields(state, { panelBottom: [], panelTab: tab });
  return withFields(state, { panelBottom: bottom, panelTabBottom: tab, panelTab: top.includes(state.panelTab) ? state.panelTab : top[0] });
}

function moveTabUp(state: AppState, tab: string): AppState {
  if (!state.panelBottom.includes(tab)) return state;
  const bottom = state.panelBottom.filter((t) => t !== tab);
  const fields: Partial<AppState> = { panelBottom: bottom, panelTab: tab };
  if (bottom.length > 0) fields.panelTabBottom = bottom.includes(state.panelTabBottom) ? state.panelTabBottom : bottom[0];
  return withFields(state, fields);
}

const setLayoutRoom: Branch = (state, action) => {
  const { width, zoom } = action;
  if (!finite(width) || !finite(zoom) || width <= 0 || zoom <= 0) return state;
  const s = withFields(state, { layoutRoom: { width, zoom } });
  if (s.layoutPinned.length > 0 && fitLayout(s, []).folded.length === 0) return { ...s, layoutPinned: [] };
  return s;
};

const setPanelSize: Branch = (state, action) => {
  if (!isPanel(action.panel) || !finite(action.size)) return state;
  return withFields(state, { panelSizes: { ...state.panelSizes, [action.panel]: clampPanel(action.panel, action.size, state.prefs) } });
};

const PANEL_BRANCHES: Record<string, Branch> = {
  set_mode: (state, action, ctx) => (typeof action.mode === 'string' ? setMode(state, action.mode, ctx) : state),
  cycle_mode: (state, action, ctx) => {
    if (!finite(action.delta) || Math.round(action.delta) === 0) return state;
    const at = Math.max(0, MODES.indexOf(state.mode));
    const n = MODES.length;
    return setMode(state, MODES[(((at + Math.round(action.delta)) % n) + n) % n], ctx);
  },
  toggle_browser: (state) => togglePinnedPanel(state, 'library'),
  toggle_ribbon: (state) => togglePinnedPanel(state, 'ribbon'),
  toggle_export: (state) => togglePinnedPanel(state, 'export'),
  set_panel_size: setPanelSize,
  set_panel_tab: (state, action) => (offeredTabs(state.prefs.experimentalFeatures).includes(action.tab as string) ? withFields(state, { panelTab: action.tab as string }) : state),
  set_panel_tab_bottom: (state, action) => (offeredTabs(state.prefs.experimentalFeatures).includes(action.tab as string) ? withFields(state, { panelTabBottom: action.tab as string }) : state),
  move_tab_down: (state, action) => (typeof action.tab === 'string' ? moveTabDown(state, action.tab) : state),
  move_tab_up: (state, action) => (typeof action.tab === 'string' ? moveTabUp(state, action.tab) : state),
  set_inspect_side: (state, action) => (INSPECT_SIDES.includes(action.side as string) ? withFields(state, { inspectSide: action.side as string }) : state),
  set_layout_room: setLayoutRoom,
  set_canvas_inspector: (state, action) => (typeof action.open === 'boolean' ? withFields(state, { canvasInspectorOpen: action.open }) : state),
  toggle_canvas_nodes: (state) => ({ ...state, canvasNodesHidden: !state.canvasNodesHidden }),
  toggle_console: (state) => ({ ...state, consoleOpen: !state.consoleOpen }),
  set_inspector_home: (state, action) => (typeof action.home === 'string' ? withFields(state, { inspectorHome: action.home }) : state),
};

// ---- Windows ----

/** The hover readout a docked tool window stops showing. */
const TOOL_HOVERS: Readonly<Record<string, keyof AppState>> = { curves: 'curveHoverX', toneeq: 'toneEqHoverX', recolor: 'recolorHoverX', colorconsole: 'consolePickBand' };

const flagBranch =
  (field: keyof AppState, key: string): Branch =>
  (state, action) =>
    typeof action[key] === 'boolean' ? withFields(state, { [field]: action[key] } as Partial<AppState>) : state;

const WINDOW_BRANCHES: Record<string, Branch> = {
  set_graph_popped_out: (state, action) => (typeof action.out === 'boolean' ? withFields(state, { graphPoppedOut: action.out, inspectorHome: action.out ? 'graph' : 'main' }) : state),
  set_spectrums_popped_out: flagBranch('spectrumsPoppedOut', 'out'),
  set_takes_popped_out: flagBranch('takesPoppedOut', 'out'),
  set_bend_popped_out: flagBranch('bendPoppedOut', 'out'),
  set_console_window: flagBranch('consoleWindowOpen', 'open'),
  set_tool_popped_out: (state, action) => {
    const tool = text(action.tool);
    if (tool === null || !TOOL_WINDOWS.includes(tool) || typeof action.out !== 'boolean') return state;
    const fields: Partial<AppState> = { toolPopouts: { ...state.toolPopouts, [tool]: action.out } };
    const hover = TOOL_HOVERS[tool];
    if (!action.out && hover !== undefined) (fields as Record<string, unknown>)[hover] = null;
    return withFields(state, fields);
  },
  dock_all_windows: (state) =>
    withFields(state, {
      graphPoppedOut: false,
      spectrumsPoppedOut: false,
      takesPoppedOut: false,
      bendPoppedOut: false,
      consoleWindowOpen: false,
      toolPopouts: Object.fromEntries(TOOL_WINDOWS.map((t) => [t, false])),
      inspectorHome: 'main',
    }),
};

// ---- The saved layout ----

const boolOr = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);

function restoredSizes(state: AppState, sizes: unknown): PanelSizes {
  if (!isRecord(sizes)) return state.panelSizes;
  const out: PanelSizes = { ...state.panelSizes };
  for (const [panel, size] of Object.entries(sizes)) {
    if (!isPanel(panel) || !finite(size)) continue;
    out[panel] = SPLIT_PANELS.has(panel) && size === 0 ? 0 : clampPanel(panel, size, state.prefs);
  }
  return out;
}

const restoreLayout: Branch = (state, action, ctx) => {
  const layout = action.layout;
  if (!isRecord(layout)) return state;
  const offered = offeredTabs(state.prefs.experimentalFeatures);
  const popouts = isRecord(layout.popouts) ? layout.popouts : {};
  const tools = isRecord(popouts.tools) ? popouts.tools : {};
  const bottom = Array.isArray(layout.panelBottom) ? offered.filter((t) => (layout.panelBottom as unknown[]).includes(t)) : state.panelBottom;
  let s = withFields(state, {
    browserOpen: boolOr(layout.browserOpen, state.browserOpen),
    ribbonOpen: boolOr(layout.ribbonOpen, state.ribbonOpen),
    ribbonView: RIBBON_VIEWS.includes(layout.ribbonView as string) ? (layout.ribbonView as string) : state.ribbonView,
    panelSizes: restoredSizes(state, layout.panelSizes),
    panelTab: offered.includes(layout.panelTab as string) ? (layout.panelTab as string) : state.panelTab,
    panelBottom: bottom,
    panelTabBottom: offered.includes(layout.panelTabBottom as string) ? (layout.panelTabBottom as string) : state.panelTabBottom,
    selectionSplitMin: boolOr(layout.selectionSplitMin, state.selectionSplitMin),
    sectionFilter: SECTION_FILTERS.includes(layout.sectionFilter as string) ? (layout.sectionFilter as string) : state.sectionFilter,
    inspectSide: INSPECT_SIDES.includes(layout.inspectSide as string) ? (layout.inspectSide as string) : state.inspectSide,
    graphPoppedOut: boolOr(popouts.graph, state.graphPoppedOut),
    spectrumsPoppedOut: boolOr(popouts.spectrums, state.spectrumsPoppedOut),
    takesPoppedOut: boolOr(popouts.takes, state.takesPoppedOut),
    bendPoppedOut: boolOr(popouts.bend, state.bendPoppedOut),
    consoleWindowOpen: boolOr(popouts.console, state.consoleWindowOpen),
    toolPopouts: Object.fromEntries(TOOL_WINDOWS.map((t) => [t, boolOr(tools[t], state.toolPopouts[t] ?? false)])),
  });
  if (s.graphPoppedOut && typeof layout.inspectorHome === 'string') s = withFields(s, { inspectorHome: layout.inspectorHome });
  if (typeof layout.mode === 'string') s = setMode(s, layout.mode, ctx);
  return s;
};

const resetLayout: Branch = (state) =>
  withFields(state, {
    browserOpen: true,
    ribbonOpen: true,
    ribbonExpanded: false,
    ribbonView: 'thumbs',
    panelSizes: { ...DEFAULT_PANEL_SIZES, ribbon: clampPanel('ribbon', DEFAULT_PANEL_SIZES.ribbon, state.prefs) },
    panelTab: 'adjust',
    panelBottom: [],
    panelTabBottom: 'history',
    selectionSplitMin: false,
    selectionSplitClosed: false,
    sectionFilter: 'all',
    canvasNodesHidden: false,
    layoutPinned: [],
  });

// ---- Dialogs ----

/** Steps a confirmation needs before its action runs. */
const CONFIRM_STEPS: Readonly<Record<string, number>> = { flush_folder: 2 };

const advanceConfirm: Branch = (state, _action, ctx) => {
  const confirm = state.confirm;
  if (confirm === null) return state;
  if (confirm.step < (CONFIRM_STEPS[confirm.action.type] ?? 1)) return { ...state, confirm: { ...confirm, step: confirm.step + 1 } };
  return ctx.reduce({ ...state, confirm: null }, confirm.action);
};

export const EXR_LAYERS_NOTE = 'Single channels and Cryptomattes come in as masks through an Object layer, not as image layers.';
export const PRIVATE_TIFF_NOTE = 'This TIFF carries a private layer stack, which Tervix cannot read; the composite page is offered.';

export interface FileLayerChoice {
  name: string;
  layer: string;
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;
const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The layers an image file offers, from its passes as the back end describes them. */
export function fileLayerOffer(path: string, passes: unknown): { path: string; choices: FileLayerChoice[]; note: string } {
  const name = fileName(path);
  const p = isRecord(passes) ? passes : {};
  const itself = [{ name, layer: '' }];
  if (/\.exr$/i.test(path)) {
    const layers = listOf(p.layers).filter((l): l is string => typeof l === 'string');
    const note = listOf(p.channels).length > 0 || listOf(p.mattes).length > 0 ? EXR_LAYERS_NOTE : '';
    return { path, choices: layers.length > 0 ? layers.map((l) => ({ name: l === '' ? name : l, layer: l })) : itself, note };
  }
  if (/\.tiff?$/i.test(path)) {
    if (p.layered === true) return { path, choices: itself, note: PRIVATE_TIFF_NOTE };
    const pages = listOf(p.pages).filter((l): l is string => typeof l === 'string');
    return { path, choices: [...itself, ...pages.map((page) => ({ name: page.replace(/^page /, 'Page '), layer: page }))], note: '' };
  }
  return { path, choices: itself, note: '' };
}

const DIALOG_BRANCHES: Record<string, Branch> = {
  set_prefs: setPrefs,
  set_ui_setting: setUiSetting,
  open_prefs: (state, action) => withFields(state, { prefsOpen: true, prefsLanding: text(action.landing) }),
  close_prefs: (state) => withFields(state, { prefsOpen: false, prefsLanding: null }),
  open_palette: (state, action) =>
    withFields(state, { palette: { x: finite(action.x) ? action.x : null, y: finite(action.y) ? action.y : null, cat: text(action.cat) } }),
  close_palette: (state) => withFields(state, { palette: null }),
  open_docs: (state, action) => withFields(state, { docsOpen: true, docsFile: text(action.file) }),
  close_docs: (state) => withFields(state, { docsOpen: false, docsFile: null }),
  toggle_graph_search: (state, action) => (typeof action.open === 'boolean' ? withFields(state, { graphSearchOpen: action.open }) : state),
  advance_confirm: advanceConfirm,
  close_confirm: (state) => withFields(state, { confirm: null }),
  open_file_layers: (state, action) => (typeof action.path === 'string' && action.path !== '' ? { ...state, fileLayersOffer: fileLayerOffer(action.path, action.passes) } : state),
  close_file_layers: (state) => withFields(state, { fileLayersOffer: null }),
  open_catalog_layer_pick: (state) => withFields(state, { catalogLayerPick: true }),
  close_catalog_layer_pick: (state) => withFields(state, { catalogLayerPick: false }),
};

export const LAYOUT_BRANCHES: Readonly<Record<string, Branch>> = {
  ...SECTION_BRANCHES,
  ...PANEL_BRANCHES,
  ...WINDOW_BRANCHES,
  restore_layout: restoreLayout,
  reset_layout: resetLayout,
  ...DIALOG_BRANCHES,
};

