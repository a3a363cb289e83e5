// The View, Window and Help menus.
import { CHROME_ZOOM_STEPS } from '../../index/zoom';
import { TOOL_WINDOWS, type ToolKind } from '../../transport/windows';
import { actRow, sep, submenu, type Menu, type MenuItem } from '../../chrome/menus/model';
import { cmdRow, dispatchRow, type MenuEnv } from './env';

export const GRAPH_WINDOW_DEVELOP = 'Switch to Graph or Canvas first.';
export const DESKTOP_ONLY = 'Available in the desktop app.';
export const UPDATE_HINT = 'See whether a newer Tervix is out. Download hands the installer to your browser. Nothing is installed until you open it.';

const CORNERS: ReadonlyArray<[id: string, label: string]> = [
  ['tl', 'Top Left'],
  ['tr', 'Top Right'],
  ['bl', 'Bottom Left'],
  ['br', 'Bottom Right'],
];

export function viewMenu(env: MenuEnv): Menu {
  const p = env.state.prefs;
  const items: MenuItem[] = [
    cmdRow(env, 'view.sections.expand', 'Expand All Sections'),
    cmdRow(env, 'view.sections.collapse', 'Collapse All Sections'),
    sep(),
    cmdRow(env, 'view.navigator', 'Navigator', { hint: 'A small overview of the whole photograph while zoomed in.', checked: p.navigatorOn === true }),
    submenu(
      'Navigator Position',
      'menu-navigator-position',
      CORNERS.map(([id, label]) => dispatchRow(env, label, `menu-navigator-${id}`, { type: 'set_prefs', prefs: { navigatorCorner: id } }, { checked: p.navigatorCorner === id })),
    ),
    cmdRow(env, 'view.loupe', 'Loupe', { checked: p.loupeOn === true }),
  ];
  return { id: 'view', label: 'View', items };
}

/** A tool window's menu title: its window title without the product's name. */
export const toolWindowTitle = (kind: ToolKind) => TOOL_WINDOWS[kind].title.replace(/^Tervix\s+/, '');

export function windowMenu(env: MenuEnv): Menu {
  const s = env.state;
  const zoom = s.layoutRoom?.zoom ?? 1;
  const tools = (Object.keys(TOOL_WINDOWS) as ToolKind[]).map((tool) =>
    dispatchRow(env, toolWindowTitle(tool), `menu-tool-window-${tool}`, { type: 'set_tool_popped_out', tool, out: s.toolPopouts[tool] !== true }, { checked: s.toolPopouts[tool] === true }),
  );
  const mode = (cmd: string, label: string, m: string) => cmdRow(env, cmd, label, { checked: s.mode === m });
  const items: MenuItem[] = [
    cmdRow(env, 'window.graph', 'Graph in its own window', { checked: s.graphPoppedOut, why: s.mode === 'simple' && !s.graphPoppedOut ? GRAPH_WINDOW_DEVELOP : null }),
    cmdRow(env, 'window.spectrums', 'Spectrums window', { hint: 'Scopes of the photograph in a window of their own.', checked: s.spectrumsPoppedOut }),
    cmdRow(env, 'window.takes', 'Takes window', { checked: s.takesPoppedOut }),
    cmdRow(env, 'window.bend', 'Color Bend window', { checked: s.bendPoppedOut }),
    submenu('Tool windows', 'menu-tool-windows', tools, 'Pop a tool out into a window of its own.'),
    cmdRow(env, 'view.console', 'Console', { checked: s.consoleWindowOpen }),
    cmdRow(env, 'window.dock_all', 'Bring all windows back'),
    cmdRow(env, 'view.layout_reset', 'Reset layout'),
    sep(),
    cmdRow(env, 'view.browser', 'Library', { checked: s.browserOpen }),
    cmdRow(env, 'view.ribbon', 'Thumbnails', { checked: s.ribbonOpen }),
    submenu('Thumbnail strip as', 'menu-ribbon-view', [
      dispatchRow(env, 'Thumbnails', 'menu-ribbon-thumbs', { type: 'set_ribbon_view', view: 'thumbs' }, { checked: s.ribbonView === 'thumbs' }),
      dispatchRow(env, 'List', 'menu-ribbon-list', { type: 'set_ribbon_view', view: 'list' }, { checked: s.ribbonView === 'list' }),
    ]),
    submenu(
      'Adjustments filter',
      'menu-section-filter',
      (['all', 'pinned', 'on'] as const).map((f) => dispatchRow(env, f === 'all' ? 'All' : f === 'pinned' ? 'Pinned' : 'On', `menu-section-filter-${f}`, { type: 'set_section_filter', filter: f }, { checked: s.sectionFilter === f })),
    ),
    sep(),
    mode('view.mode.develop', 'Develop', 'simple'),
    mode('view.mode.graph', 'Graph', 'advanced'),
    mode('view.mode.canvas', 'Canvas', 'canvas'),
    sep(),
    submenu(
      'App zoom',
      'menu-app-zoom',
      CHROME_ZOOM_STEPS.map((z) => actRow(`${Math.round(z * 100)} percent`, `menu-app-zoom-${Math.round(z * 100)}`, env.flows.setChromeZoom ? () => env.flows.setChromeZoom!(z) : undefined, { checked: Math.abs(zoom - z) < 0.001 })),
    ),
    cmdRow(env, 'view.fullscreen', 'Full screen'),
    cmdRow(env, 'view.center_window', 'Center main window', { why: env.inShell ? null : DESKTOP_ONLY }),
  ];
  return { id: 'window', label: 'Window', items };
}

export function helpMenu(env: MenuEnv): Menu {
  const items: MenuItem[] = [
    dispatchRow(env, 'Find a Control…', 'menu-help-find', { type: 'toggle_find_control' }, { hint: 'Find a control of the Develop panel by name.' }),
    dispatchRow(env, 'User Documentation', 'menu-help-docs', { type: 'open_docs' }, { hint: 'The user guide, with contents and search.' }),
    dispatchRow(env, 'Legal Documents', 'menu-help-legal', { type: 'open_docs', file: 'legal/README.md' }, { hint: 'Licences and open source notices.' }),
    sep(),
    actRow('About Tervix', 'menu-help-about', env.flows.about, { hint: 'The build number and where the notices are.' }),
    actRow('Check for Updates…', 'menu-help-updates', env.flows.checkUpdates, { hint: UPDATE_HINT, why: env.flows.checkUpdates ? null : 'The update check is not in this build yet.' }),
  ];
  return { id: 'help', label: 'Help', items };
}
