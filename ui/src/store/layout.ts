// The main window's panel layout as data and rules: the panel tabs, the panel size bounds, and the
// fit that decides, for the window's width and chrome zoom, which side panels fit and folds or
// shrinks the others so the centre keeps its minimum width.
import { DEFAULT_PANEL_SIZES } from './initial';
import type { AppState, PanelSizes } from './state';

export { DEFAULT_PANEL_SIZES };

export interface PanelTab {
  id: string;
  label: string;
  hint: string;
}

/** Every panel tab, in table order. */
export const PANEL_TABS: readonly PanelTab[] = [
  { id: 'adjust', label: 'Adjustments', hint: 'The develop controls for this photograph' },
  { id: 'layers', label: 'Finish', hint: 'Finishing over the developed photograph: paint, retouch, fills and their layers' },
  { id: 'history', label: 'History', hint: 'Every edit made, in order, with a way back' },
  { id: 'presets', label: 'Presets', hint: 'Looks you have saved, ready to apply' },
  { id: 'metadata', label: 'Metadata', hint: 'What the camera recorded, and what this workspace knows' },
  { id: 'tether', label: 'Tether', hint: "A shoot straight into Tervix: a watched folder now, the camera's own controls when one is connected" },
];

/** Tabs offered only while the preference experimentalFeatures is on. */
const GATED_TABS: ReadonlySet<string> = new Set(['tether']);

/** The tabs the panels offer, in table order; the gated ones only with experimental features. */
export function offeredTabs(experimental = false): string[] {
  return PANEL_TABS.filter((t) => experimental || !GATED_TABS.has(t.id)).map((t) => t.id);
}

export const MODES: readonly string[] = ['simple', 'advanced', 'canvas'];
export const SECTION_FILTERS: readonly string[] = ['all', 'pinned', 'on'];
export const INSPECT_SIDES: readonly string[] = ['left', 'right'];
export const RIBBON_VIEWS: readonly string[] = ['thumbs', 'list'];
export const TOOL_WINDOWS: readonly string[] = ['wheels', 'curves', 'toneeq', 'recolor', 'colorconsole'];

const FIXED_BOUNDS: Readonly<Record<Exclude<keyof PanelSizes, 'ribbon'>, readonly [number, number]>> = {
  library: [180, 420],
  right: [260, 540],
  graphViewer: [220, 720],
  rightSplit: [120, 900],
  selectionSplit: [120, 700],
  inspect: [240, 560],
  libraryTree: [66, 900],
};

/** Splits whose size 0 means "not set" and stays 0. */
export const SPLIT_PANELS: ReadonlySet<string> = new Set(['rightSplit', 'selectionSplit']);

export function isPanel(name: unknown): name is keyof PanelSizes {
  return typeof name === 'string' && Object.prototype.hasOwnProperty.call(DEFAULT_PANEL_SIZES, name);
}

/** The bounds of a panel's size; the ribbon's are the preferences'. */
export function panelBounds(panel: keyof PanelSizes, prefs: { ribbonMinWidth: number; ribbonMaxWidth: number }): readonly [number, number] {
  return panel === 'ribbon' ? [prefs.ribbonMinWidth, prefs.ribbonMaxWidth] : FIXED_BOUNDS[panel];
}

export function clampPanel(panel: keyof PanelSizes, size: number, prefs: { ribbonMinWidth: number; ribbonMaxWidth: number }): number {
  const [lo, hi] = panelBounds(panel, prefs);
  return Math.min(hi, Math.max(lo, Math.round(size)));
}

// ---- The fit ----

/** The panels the fit may fold, in folding order. */
export const FOLDABLE: readonly string[] = ['library', 'export', 'ribbon'];
const MARGIN = 24;
const GUTTER = 5;
const STRIP = 26;
const CENTER_MIN = 320;

export interface LayoutFit {
  /** Which of the foldable panels stay open. */
  library: boolean;
  ribbon: boolean;
  export: boolean;
  sizes: { library: number; ribbon: number; right: number };
  centerWidth: number;
  centerMin: number;
  folded: string[];
}

type FitState = Pick<
  AppState,
  | 'layoutRoom'
  | 'browserOpen'
  | 'ribbonOpen'
  | 'ribbonExpanded'
  | 'exportOpen'
  | 'inspectPoint'
  | 'mode'
  | 'inspectorHome'
  | 'canvasInspectorOpen'
  | 'panelSizes'
  | 'layoutPinned'
  | 'prefs'
>;

const hundredths = (v: number) => Math.round(v * 100) / 100;

/** The right panel is docked: in simple mode unless the ribbon is expanded, in advanced mode
 * while the inspector is at home, in canvas mode while the canvas inspector is open at home. */
function rightDocked(s: FitState): boolean {
  if (s.mode === 'simple') return !s.ribbonExpanded;
  if (s.mode === 'advanced') return s.inspectorHome === 'main';
  return s.mode === 'canvas' && s.canvasInspectorOpen && s.inspectorHome === 'main';
}

/** Which panels fit beside a centre of at least 320 × zoom, folding the unpinned ones in the
 * order library, export, ribbon, then shrinking library, ribbon and right to their bounds. Before
 * the window's width is known nothing is folded. */
export function fitLayout(s: FitState, pins: readonly string[] = s.layoutPinned): LayoutFit {
  const sizes = { library: s.panelSizes.library, ribbon: s.panelSizes.ribbon, right: s.panelSizes.right };
  const open: Record<string, boolean> = { library: s.browserOpen, ribbon: s.ribbonOpen, export: s.exportOpen };
  if (s.layoutRoom === null) return { library: open.library, ribbon: open.ribbon, export: open.export, sizes, centerWidth: 0, centerMin: 0, folded: [] };
  const { width, zoom: z } = s.layoutRoom;
  const ribbonShown = !s.ribbonExpanded;
  const docked = rightDocked(s);
  const rightStrip = !docked && (s.mode === 'advanced' || s.mode === 'canvas');
  const used = () =>
    2 * MARGIN * z +
    (open.library ? sizes.library * z + GUTTER : 0) +
    (ribbonShown ? (open.ribbon ? sizes.ribbon * z + GUTTER : STRIP) : 0) +
    (docked ? sizes.right * z + (s.mode === 'canvas' ? 0 : GUTTER) : rightStrip ? STRIP : 0) +
    (open.export ? sizes.right * z : 0) +
    (s.inspectPoint !== null ? s.panelSizes.inspect * z + GUTTER : 0);
  const centerMin = CENTER_MIN * z;
  const folded: string[] = [];
  for (const panel of FOLDABLE) {
    if (width - used() >= centerMin) break;
    if (!open[panel] || pins.includes(panel) || (panel === 'ribbon' && !ribbonShown)) continue;
    open[panel] = false;
    folded.push(panel);
  }
  const shrinkable: Array<['library' | 'ribbon' | 'right', number, number]> = [
    ['library', open.library ? z : 0, panelBounds('library', s.prefs)[0]],
    ['ribbon', open.ribbon && ribbonShown ? z : 0, panelBounds('ribbon', s.prefs)[0]],
    ['right', ((docked ? 1 : 0) + (open.export ? 1 : 0)) * z, panelBounds('right', s.prefs)[0]],
  ];
  for (const [panel, perUnit, low] of shrinkable) {
    const missing = centerMin - (width - used());
    if (missing <= 0) break;
    if (perUnit <= 0 || sizes[panel] <= low) continue;
    sizes[panel] = hundredths(Math.max(low, sizes[panel] - missing / perUnit));
  }
  return { library: open.library, ribbon: open.ribbon, export: open.export, sizes, centerWidth: width - used(), centerMin, folded };
}
