// The guided tour's stops: every thing on screen a tour may point at, how to find it (selectors
// tried in order), how to open the way to it, and how to tell that the user has done it. Built
// once from the panel tabs, the Develop section table, the node catalogue and fixed lists.
import { CATALOGUE } from '../graph/catalogue';
import { portFlags } from '../graph/ports';
import { PREFS_CATEGORIES } from '../dialogs/prefsRows';
import { CROP_MENU_RATIOS } from '../tools/cropRatio';
import { SECTIONS, sectionNode, sectionOn, sectionSlug, type SectionSpec } from '../sectionface/sections';
import { PANEL_TABS } from '../store/layout';
import { LAYER_KINDS } from '../store/finish/stack';
import { stackLayers } from '../sectionface/finish/layerMenu';
import { EXPORT_SIZES } from '../export/sizes';
import { allNodes, isGroupNode } from '../graph/model';
import type { Action, AppState } from '../store/state';
import { seatOfRef, typeOfRef } from './stepRefs';
import type { Stop, TourStep } from './tours';

export type StopArea = 'workspace' | 'develop' | 'finish' | 'graph' | 'menus' | 'export' | 'viewer' | 'library' | 'preferences';

/** How a stop is recognised as done: against the state at the step's arrival, by the document,
 * by a click inside one of its targets, or only by NEXT. */
export type DoneTest =
  | { kind: 'state'; test(now: AppState, arrival: AppState, step: TourStep): boolean }
  | { kind: 'dom'; test(doc: Document): boolean }
  | { kind: 'click' }
  | { kind: 'next' };

export interface TourStop extends Stop {
  area: StopArea;
  kind: 'place' | 'control' | 'look';
  /** The stops that lead to this one, outermost first. */
  via: readonly string[];
  /** The CSS selectors of the element to point at, tried in order. */
  target(state: AppState, step: TourStep): string[];
  /** The view actions that open the way to it. */
  open?(state: AppState): Action[];
  done: DoneTest;
  /** Its chapter of the guide. */
  chapter: string;
  nodeType?: string;
  /** The text that tells how to get there. */
  way?(state: AppState): string;
  /** Extra guidance shown with the step. */
  how?(state: AppState): string;
}

const GUIDE = 'editing.md';
const RECIPES = 'node-recipes.md';
const tid = (id: string) => `[data-testid="${id}"]`;
const has = (sel: string) => (doc: Document) => doc.querySelector(sel) !== null;
const changed = (pick: (s: AppState) => unknown): DoneTest => ({ kind: 'state', test: (now, at) => JSON.stringify(pick(now)) !== JSON.stringify(pick(at)) });
const holds = (test: (s: AppState) => boolean): DoneTest => ({ kind: 'state', test: (now) => test(now) });

/** The workspaces by stop id: the store's mode and its label. */
export const WORKSPACE_STOPS: ReadonlyArray<[id: string, mode: string, label: string]> = [
  ['mode.develop', 'simple', 'Develop'],
  ['mode.graph', 'advanced', 'Graph'],
  ['mode.canvas', 'canvas', 'Canvas'],
];

function workspaceStops(): TourStop[] {
  return WORKSPACE_STOPS.map(([id, mode, label]) => ({
    id,
    name: `${label} workspace`,
    about: `The ${label} workspace, chosen at the top of the window.`,
    area: 'workspace',
    kind: 'place',
    via: [],
    target: () => [tid(`mode-${mode}`)],
    open: () => [{ type: 'set_mode', mode }],
    // The canvas with its nodes showing is a graph too.
    done: holds((s) => s.mode === mode || (mode === 'advanced' && s.mode === 'canvas' && !s.canvasNodesHidden)),
    chapter: GUIDE,
  }));
}

function tabStops(): TourStop[] {
  return PANEL_TABS.filter((t) => t.id !== 'tether').map((t) => ({
    id: `tab.${t.id}`,
    name: `${t.label} tab`,
    about: `The ${t.label} tab of the right panel: ${t.hint.charAt(0).toLowerCase()}${t.hint.slice(1)}.`,
    area: 'develop',
    kind: 'place',
    via: ['mode.develop'],
    target: () => [tid(`panel-tab-top-${t.id}`), tid(`panel-tab-bottom-${t.id}`)],
    open: () => [{ type: 'set_panel_tab', tab: t.id }],
    done: holds((s) => s.panelTab === t.id || (s.panelBottom.includes(t.id) && s.panelTabBottom === t.id)),
    chapter: GUIDE,
  }));
}

const paramOf = (spec: SectionSpec, param: string) => (s: AppState) => sectionNode(spec, s)?.params?.[param];

function sectionStops(): TourStop[] {
  const out: TourStop[] = [];
  for (const spec of SECTIONS) {
    const slug = sectionSlug(spec.title);
    const id = `section.${slug}`;
    out.push({
      id,
      name: `${spec.title} section`,
      about: `The ${spec.title} section of the Adjustments tab.`,
      area: 'develop',
      kind: 'place',
      via: ['mode.develop', 'tab.adjust'],
      target: () => [tid(`section-title-${slug}`), tid(`section-${slug}`)],
      open: () => [{ type: 'open_section', title: spec.title }],
      done: holds((s) => !s.sectionsClosed.includes(spec.title)),
      chapter: GUIDE,
    });
    if (spec.hideToggle !== true) {
      out.push({
        id: `${id}.on`,
        name: `${spec.title} switch`,
        about: `The switch that turns the ${spec.title} section on.`,
        area: 'develop',
        kind: 'control',
        via: ['mode.develop', 'tab.adjust'],
        target: () => [tid(`section-switch-${slug}`)],
        done: holds((s) => sectionOn(spec, s)),
        chapter: GUIDE,
      });
    }
    const seen = new Set<string>();
    for (const row of spec.rows) {
      const repeated = seen.has(row.param);
      seen.add(row.param);
      const key = repeated ? `${row.param}.${sectionSlug(row.label)}` : row.param;
      out.push({
        id: `control.${slug}.${key}`,
        name: `${row.label} slider`,
        about: `The ${row.label} slider of the ${spec.title} section.`,
        area: 'develop',
        kind: 'control',
        via: ['mode.develop', 'tab.adjust', id],
        target: () => [`${tid(`section-${slug}`)} [data-param="${row.param}"]`, tid(`section-${slug}`)],
        done: changed(paramOf(spec, row.param)),
        chapter: GUIDE,
      });
    }
  }
  return out;
}

/** The section a stop family lives in, by its title. */
const sectionByTitle = (title: string): SectionSpec => SECTIONS.find((x) => x.title === title)!;

function editorStops(): TourStop[] {
  const curves = sectionByTitle('Curves');
  const wheels = sectionByTitle('Color Wheels');
  const via = (spec: SectionSpec) => ['mode.develop', 'tab.adjust', `section.${sectionSlug(spec.title)}`];
  return [
    { id: 'curves.editor', name: 'Curves editor', about: 'The curve editor of the Curves section: drag a point to bend the tones.', area: 'develop', kind: 'control', via: via(curves), target: () => [tid('curve-editor'), tid('curve-canvas')], done: changed((s) => sectionNode(curves, s)?.curves ?? null), chapter: GUIDE },
    { id: 'wheels.editor', name: 'Color wheels', about: 'The wheels of the Color Wheels section: drag a wheel to tint shadows, midtones or highlights.', area: 'develop', kind: 'control', via: via(wheels), target: () => ['[data-testid^="wheel-"]', tid(`section-${sectionSlug(wheels.title)}`)], done: changed((s) => sectionNode(wheels, s)?.params ?? null), chapter: GUIDE },
  ];
}

/** The Develop conversion's node (the Black & White of the Color section). */
const bwNode = (s: AppState) => s.nodes.find((n) => n.id === 'bw');
const BW_CHANNELS: ReadonlyArray<[channel: string, label: string]> = [
  ['red', 'Red'],
  ['green', 'Green'],
  ['blue', 'Blue'],
];
const BW_INFRARED: ReadonlyArray<[key: string, label: string]> = [
  ['foliage', 'Foliage'],
  ['sky', 'Sky'],
  ['water', 'Water'],
  ['skin', 'Skin'],
];

function bwStops(): TourStop[] {
  const via = ['mode.develop', 'tab.adjust', `section.${sectionSlug(sectionByTitle('Color').title)}`];
  const param = (name: string) => changed((s) => bwNode(s)?.params?.[name] ?? null);
  const text = (name: string) => changed((s) => bwNode(s)?.textParams?.[name] ?? null);
  const row = (id: string, name: string, about: string, target: string[], done: DoneTest, kind: TourStop['kind'] = 'control', extra: string[] = []): TourStop => ({ id, name, about, area: 'develop', kind, via: [...via, ...extra], target: () => target, done, chapter: GUIDE });
  const mix = '[data-testid="bw-mix"]';
  return [
    row('bw.treatment', 'Treatment', 'Color or black and white: the treatment of the Color section.', [tid('bw-treatment')], param('amount'), 'place'),
    row('bw.color', 'Black and white', 'Turns the photograph black and white: the channel mixer decides the tones.', [tid('bw-treatment-bw'), tid('bw-treatment')], param('amount')),
    row('bw.strength', 'Strength', 'How far the conversion goes, from the colour photograph to full black and white.', [`${mix} [data-param="amount"]`, tid('bw-mix')], param('amount'), 'control', ['bw.color']),
    ...BW_CHANNELS.map(([c, label]) => row(`bw.mix.${c}`, `${label} mix`, `How bright the ${c} colours of the photograph turn in black and white.`, [`${mix} [data-param="${c}"]`, tid('bw-weights')], param(c), 'control', ['bw.color'])),
    row('bw.hue-curve', 'Hue curve', 'The curve over hue that lightens or darkens each colour in the conversion.', [tid('bw-hue-curve'), tid('bw-hue')], text('hue_curve'), 'control', ['bw.color']),
    row('bw.film', 'Film', 'The film stock the conversion develops like.', [tid('bw-film-menu'), tid('bw-film')], changed((s) => s.nodes.find((n) => n.type === 'tervix.tone_profile')?.textParams?.film ?? null), 'control', ['bw.color']),
    row('bw.filter', 'Filter', 'The colour filter the conversion is shot through.', [tid('bw-filter-menu'), tid('bw-film')], text('filter'), 'control', ['bw.color']),
    row('bw.infrared', 'Infrared', 'The infrared guess of the conversion: how foliage, sky, water and skin turn.', [tid('bw-infrared'), tid('bw-film')], changed((s) => BW_INFRARED.map(([k]) => bwNode(s)?.params?.[`ir_${k}`] ?? null)), 'place', ['bw.color']),
    ...BW_INFRARED.map(([k, label]) => row(`bw.infrared.${k}`, `Infrared ${label}`, `How bright ${k} turns in the infrared guess.`, [`${tid('bw-infrared-dials')} [data-param="ir_${k}"]`, tid('bw-infrared')], param(`ir_${k}`), 'control', ['bw.color', 'bw.infrared'])),
  ];
}

function viewerStops(): TourStop[] {
  const crop = (s: AppState) => s.tool === 'crop';
  return [
    { id: 'viewer.crop', name: 'Crop tool', about: 'The crop tool, armed from the Photo menu or with its key.', area: 'viewer', kind: 'control', via: [], target: () => [tid('crop-bar'), tid('crop-overlay')], done: holds(crop), chapter: GUIDE },
    { id: 'viewer.crop.ratio', name: 'Crop ratio', about: 'The ratio the crop frame keeps.', area: 'viewer', kind: 'control', via: ['viewer.crop'], target: () => [tid('crop-aspect')], done: changed((s) => s.cropAspect), chapter: GUIDE },
    { id: 'viewer.crop.frame', name: 'Crop frame', about: 'The crop frame on the picture: drag its edges or corners.', area: 'viewer', kind: 'control', via: ['viewer.crop'], target: () => [tid('crop-rect'), tid('crop-overlay')], done: { kind: 'next' }, chapter: GUIDE },
    { id: 'viewer.straighten', name: 'Straighten tool', about: 'The straighten line: draw along something that should be level.', area: 'viewer', kind: 'control', via: [], target: () => [tid('straighten-overlay'), tid('crop-angle-readout')], done: holds((s) => s.tool === 'straighten'), chapter: GUIDE },
    { id: 'viewer.photograph', name: 'Photograph', about: 'The photograph in the viewer.', area: 'viewer', kind: 'look', via: [], target: () => [tid('viewer-image')], done: { kind: 'next' }, chapter: GUIDE },
  ];
}

/** A menu of the menu bar: its title, and the list that shows while it is open. */
const MENU_TITLES: ReadonlyArray<[id: string, label: string]> = [
  ['file', 'File'],
  ['photo', 'Photo'],
  ['select', 'Select'],
  ['help', 'Help'],
];

/** Menu rows: [stop id, name, the menu it is in, the row's test id, the submenu it is in]. */
const MENU_ROWS: ReadonlyArray<[id: string, name: string, menu: string, testid: string, via?: string]> = [
  ['menu.file.open', 'Open folder', 'file', 'menu-file-open'],
  ['menu.file.prefs', 'Preferences', 'file', 'menu-app-preferences'],
  ['menu.photo.crop', 'Crop / Straighten', 'photo', 'menu-photo-crop'],
  ['menu.photo.ratio', 'Crop to Aspect Ratio', 'photo', 'menu-crop-ratio', 'menu.photo.crop'],
  ['menu.photo.copy-edits', 'Copy Edits', 'photo', 'menu-copy-edits'],
  ['menu.photo.paste-edits', 'Paste Edits', 'photo', 'menu-paste-edits'],
  ['menu.select.smart', 'Smart Selection', 'select', 'menu-select-smart'],
  ['menu.help.docs', 'Documentation', 'help', 'menu-help-docs'],
  ['menu.help.find', 'Find a Command', 'help', 'menu-help-find'],
];

const SUBMENUS: ReadonlySet<string> = new Set(['menu-photo-crop', 'menu-crop-ratio']);

function menuStops(): TourStop[] {
  const out: TourStop[] = MENU_TITLES.map(([m, label]) => ({
    id: `menu.${m}`,
    name: `${label} menu`,
    about: `The ${label} menu of the menu bar.`,
    area: 'menus' as const,
    kind: 'place' as const,
    via: [],
    target: () => [tid(`menu-title-${m}`)],
    done: { kind: 'dom' as const, test: has(tid(`menu-${m}`)) },
    chapter: GUIDE,
  }));
  for (const [id, name, menu, testid, sub] of MENU_ROWS) {
    const via = [`menu.${menu}`, ...(sub ? [sub] : [])];
    const open = SUBMENUS.has(testid);
    out.push({
      id,
      name,
      about: `${name}, in the ${menu.charAt(0).toUpperCase()}${menu.slice(1)} menu.`,
      area: 'menus',
      kind: open ? 'place' : 'control',
      via,
      target: () => [tid(testid)],
      done: open ? { kind: 'dom', test: has(tid(`${testid}-list`)) } : { kind: 'click' },
      chapter: GUIDE,
    });
  }
  for (const r of CROP_MENU_RATIOS) {
    const [w, h] = r.split(':').map(Number);
    out.push({
      id: `menu.photo.ratio.${r.replace(':', '-')}`,
      name: r,
      about: `Crops at ${r}.`,
      area: 'menus',
      kind: 'control',
      via: ['menu.photo', 'menu.photo.crop', 'menu.photo.ratio'],
      target: () => [tid(`menu-crop-${r.replace(':', 'x')}`)],
      done: holds((s) => s.tool === 'crop' && typeof s.cropAspect === 'number' && Math.abs(s.cropAspect - w / h) < 1e-9),
      chapter: GUIDE,
    });
  }
  return out;
}

function exportStops(): TourStop[] {
  const panel = (s: AppState) => s.exportOpen;
  const setting = (key: 'format' | 'quality' | 'maxEdge') => changed((s) => s.exportQueue.groups[s.exportQueue.active]?.settings[key]);
  const row = (id: string, name: string, about: string, testid: string, done: DoneTest): TourStop => ({ id, name, about, area: 'export', kind: 'control', via: ['export.open'], target: () => [tid(testid)], done, chapter: GUIDE });
  return [
    { id: 'export.open', name: 'Export panel', about: 'The export panel, where photographs are written out as new files.', area: 'export', kind: 'place', via: [], target: () => [tid('export-panel'), tid('export-bar')], open: (s) => (s.exportOpen ? [] : [{ type: 'toggle_export' }]), done: holds(panel), chapter: GUIDE },
    row('export.format', 'File format', 'The format of the exported files.', 'export-format', setting('format')),
    row('export.quality', 'Quality', 'The quality of compressed exports.', 'export-quality', setting('quality')),
    row('export.folder', 'Export folder', 'The folder the exports go to.', 'export-folder', changed((s) => s.exportQueue.groups[s.exportQueue.active]?.folder)),
    row('export.run', 'Export', 'Starts the export.', 'export-run', { kind: 'click' }),
    { id: 'export.quick', name: 'Quick export', about: 'Exports the open photograph at once, without the panel.', area: 'export', kind: 'control', via: [], target: () => [tid('quick-export')], done: { kind: 'click' }, chapter: GUIDE },
    ...EXPORT_SIZES.map(([key, edge]) =>
      row(`export.size.${key}`, edge === null ? 'Full size' : `${edge} size`, edge === null ? 'Exports at the full size.' : `Exports with the longest edge at most ${edge} pixels.`, `export-size-${key}`, holds((s) => (s.exportQueue.groups[s.exportQueue.active]?.settings.maxEdge ?? null) === edge)),
    ),
  ];
}

/** The Finish tool bar's tools: [id, name, test id, the tools that count as armed]. */
const FINISH_TOOLS: ReadonlyArray<[id: string, name: string, testid: string, tools: readonly string[]]> = [
  ['select', 'Select', 'art-tool-select', ['select']],
  ['paint', 'Paint', 'art-tool-paint', ['paint']],
  ['dodgeburn', 'Dodge and burn', 'art-tool-dodgeburn', ['dodge', 'burn']],
  ['erase', 'Erase', 'art-tool-erase', ['erase']],
  ['repair', 'Heal and clone', 'art-tool-repair', ['heal', 'clone']],
  ['blur', 'Blur and blend', 'art-tool-blur', ['blur', 'blend']],
  ['fill', 'Fill', 'art-tool-fill', ['fill']],
  ['shape', 'Transform', 'art-tool-shape', ['transform', 'warp']],
];

/** The layer kinds the Finish panel adds: its content, adjustment and utility layers. */
const FINISH_ADD_KINDS: readonly string[] = ['paint', 'gradient', 'fill', ...Object.keys(LAYER_KINDS).filter((k) => LAYER_KINDS[k].adjustment === true), 'smart', 'warp'];

function finishStops(): TourStop[] {
  const via = ['mode.develop', 'tab.layers'];
  const layers = (s: AppState) => stackLayers(s);
  const ofKind = (s: AppState, kind: string) => layers(s).filter((l) => l.content.artKind === kind).length;
  const more = (count: (s: AppState) => number): DoneTest => ({ kind: 'state', test: (now, at) => count(now) > count(at) });
  const label = (kind: string) => (kind === 'smart' ? 'Smart' : kind === 'paint' ? 'Pixel' : (LAYER_KINDS[kind]?.label ?? kind));
  const out: TourStop[] = [
    { id: 'finish.layers', name: 'Finish layers', about: 'The stack of Finish layers over the developed photograph.', area: 'finish', kind: 'place', via, target: () => [tid('finish-panel')], done: { kind: 'next' }, chapter: GUIDE },
    { id: 'finish.retouch-layer', name: 'Retouch layer', about: 'A Pixel layer to paint, clone and heal on.', area: 'finish', kind: 'control', via, target: () => [tid('finish-new-content'), tid('finish-new-bar')], done: more((s) => layers(s).filter((l) => l.content.type === 'tervix.paint' || l.content.type === 'tervix.clone').length), chapter: GUIDE },
  ];
  for (const kind of FINISH_ADD_KINDS) {
    const count = kind === 'smart' ? (s: AppState) => layers(s).length : (s: AppState) => ofKind(s, kind);
    out.push({ id: `finish.add.${kind}`, name: `${label(kind)} layer`, about: `Adds a ${label(kind)} layer to the Finish stack.`, area: 'finish', kind: 'control', via, target: () => [tid(`finish-kind-${kind}`), tid('finish-new-bar')], done: more(count), chapter: GUIDE });
  }
  for (const [id, name, testid, tools] of FINISH_TOOLS) {
    out.push({ id: `finish.tool.${id}`, name: `${name} tool`, about: `The ${name.toLowerCase()} tool of the Finish tool bar.`, area: 'finish', kind: 'control', via, target: () => [tid(testid), tid('art-toolbar')], done: holds((s) => tools.includes(s.tool)), chapter: GUIDE });
  }
  return out;
}

function libraryStops(): TourStop[] {
  return [
    { id: 'library.open', name: 'Library panel', about: 'The library panel with the folders and collections.', area: 'library', kind: 'place', via: [], target: () => [tid('browser-panel')], open: (s) => (s.browserOpen ? [] : [{ type: 'toggle_browser' }]), done: holds((s) => s.browserOpen), chapter: GUIDE },
    { id: 'library.open-folder', name: 'Open folder', about: 'Opens a folder of photographs in the library.', area: 'library', kind: 'control', via: ['library.open'], target: () => [tid('library-open-folder'), tid('browser-panel')], done: changed((s) => s.activeFolderPath), chapter: GUIDE },
    { id: 'library.new-collection', name: 'New collection', about: 'Makes a new collection of photographs.', area: 'library', kind: 'control', via: ['library.open'], target: () => [tid('collection-new'), tid('collections-list')], done: changed((s) => s.collections.length), chapter: GUIDE },
    { id: 'library.filter', name: 'Filter', about: 'Filters the photographs shown by stars, flags, edits, names and dates.', area: 'library', kind: 'control', via: [], target: () => [tid('filter-open')], done: changed((s) => [s.filterStars, s.filterPicksOnly, s.filterHideRejected, s.filterFlagInverted, s.filterStacksOnly, s.filterEdited, s.filterTakesMin, s.filterTakesMax, s.filterName, s.filterDateFrom, s.filterDateTo, s.tagFilter]), chapter: GUIDE },
    { id: 'library.thumbnails', name: 'Thumbnail strip', about: 'The strip of thumbnails along the bottom of the window.', area: 'library', kind: 'place', via: [], target: () => [tid('ribbon'), tid('ribbon-open')], done: changed((s) => [s.ribbonOpen, s.ribbonView, s.ribbonExpanded, s.ribbonSort]), chapter: GUIDE },
  ];
}

function prefsStops(): TourStop[] {
  const out: TourStop[] = [
    { id: 'prefs.open', name: 'Preferences', about: 'The preferences of the whole program.', area: 'preferences', kind: 'place', via: [], target: () => [tid('prefs-dialog'), tid('menu-title-file')], open: () => [{ type: 'open_prefs' }], done: holds((s) => s.prefsOpen), chapter: GUIDE },
  ];
  for (const [id, label] of PREFS_CATEGORIES) {
    out.push({ id: `prefs.${id}`, name: `${label} preferences`, about: `The ${label} page of the preferences.`, area: 'preferences', kind: 'place', via: ['prefs.open'], target: () => [tid(`prefs-tab-${id}`)], done: { kind: 'dom', test: has(`${tid(`prefs-tab-${id}`)}[aria-selected="true"]`) }, chapter: GUIDE });
  }
  return out;
}

/** The node picked by a step's reference ("node.<type>"), in the graph of the state. */
const nodesOf = (s: AppState, type: string | null) => s.nodes.filter((n) => n.type === type);
const wireKey = (w: { from: string; to: string; toPort?: string }) => `${w.from}>${w.to}:${w.toPort ?? 'in'}`;
const seatName = (seat: string) => (seat === 'depth-in' ? 'depth' : seat === 'mask-out' ? 'mask' : seat === 'depth-out' ? 'depth' : seat === 'file-mask' ? 'fileMask' : seat);

function graphStops(): TourStop[] {
  const graph: TourStop['area'] = 'graph';
  const wires = (s: AppState) => new Set(s.wires.map(wireKey));
  const card = (ref: string | undefined, s: AppState) => nodesOf(s, typeOfRef(ref)).map((n) => tid(`node-card-${n.id}`));
  const seat = (ref: string | undefined, s: AppState) => nodesOf(s, typeOfRef(ref)).map((n) => tid(`seat-${n.id}-${seatName(seatOfRef(ref))}`));
  return [
    { id: 'graph.canvas', name: 'Graph surface', about: 'The surface where the nodes and their wires are.', area: graph, kind: 'look', via: ['mode.graph'], target: () => [tid('graph-surface'), tid('graph-editor')], done: { kind: 'next' }, chapter: RECIPES },
    { id: 'graph.add', name: 'Node palette', about: 'The palette that adds a node: press Tab over the graph.', area: graph, kind: 'place', via: ['mode.graph'], target: () => [tid('node-palette'), tid('graph-surface')], open: () => [{ type: 'open_palette' }], done: holds((s) => s.palette !== null), chapter: RECIPES },
    { id: 'graph.find', name: 'Find a node', about: 'Finds a node of the graph by its name.', area: graph, kind: 'control', via: ['mode.graph'], target: () => [tid('graph-search')], open: () => [{ type: 'toggle_graph_search', open: true }], done: holds((s) => s.graphSearchOpen), chapter: RECIPES },
    {
      id: 'graph.connect', name: 'Connect', about: "Drag from one node's output to another node's input.", area: graph, kind: 'control', via: ['mode.graph'], needs: ['from', 'to'],
      target: (s, step) => [...seat(step.from, s), ...seat(step.to, s)],
      done: { kind: 'state', test: (now, at, step) => {
        const before = wires(at);
        const from = new Set(nodesOf(now, typeOfRef(step.from)).map((n) => n.id));
        const to = new Set(nodesOf(now, typeOfRef(step.to)).map((n) => n.id));
        const toSeat = seatName(seatOfRef(step.to));
        return now.wires.some((w) => !before.has(wireKey(w)) && from.has(w.from) && to.has(w.to) && (w.toPort ?? 'in') === toSeat);
      } },
      chapter: RECIPES,
    },
    {
      id: 'graph.disconnect', name: 'Disconnect', about: 'Drag a wire off its input to take it away.', area: graph, kind: 'control', via: ['mode.graph'], needs: ['to'],
      target: (s, step) => seat(step.to, s),
      done: { kind: 'state', test: (now, at, step) => {
        const to = new Set(nodesOf(at, typeOfRef(step.to)).map((n) => n.id));
        const toSeat = seatName(seatOfRef(step.to));
        const fed = (s: AppState) => s.wires.filter((w) => to.has(w.to) && (w.toPort ?? 'in') === toSeat).length;
        return fed(now) < fed(at);
      } },
      chapter: RECIPES,
    },
    {
      id: 'graph.splice', name: 'Splice', about: 'Drop a node onto a wire to put it in between.', area: graph, kind: 'control', via: ['mode.graph'], needs: ['from'],
      target: (s, step) => card(step.from, s),
      done: { kind: 'state', test: (now, at, step) => {
        const ids = new Set(nodesOf(now, typeOfRef(step.from)).map((n) => n.id));
        const before = wires(at);
        const fresh = now.wires.filter((w) => !before.has(wireKey(w)));
        return fresh.some((w) => ids.has(w.to)) && fresh.some((w) => ids.has(w.from));
      } },
      chapter: RECIPES,
    },
    { id: 'graph.menu', name: 'Graph menu', about: 'The menu of the graph: right-click the graph or a node.', area: graph, kind: 'place', via: ['mode.graph'], target: () => [tid('graph-context-menu'), tid('graph-surface')], done: { kind: 'dom', test: has(tid('graph-context-menu')) }, chapter: RECIPES },
    { id: 'graph.group', name: 'Group', about: 'Groups the selected nodes into one card.', area: graph, kind: 'control', via: ['mode.graph', 'graph.menu'], target: () => [tid('ctx-group')], done: { kind: 'state', test: (now, at) => now.nodes.filter(isGroupNode).length > at.nodes.filter(isGroupNode).length }, chapter: RECIPES },
    { id: 'graph.group.open', name: 'Open a group', about: "Shows a group's inside in the graph.", area: graph, kind: 'control', via: ['mode.graph'], target: () => [tid('open-group'), tid('graph-surface')], done: holds((s) => s.openedGroup !== null), chapter: RECIPES },
    { id: 'graph.group.leave', name: 'Leave the group', about: 'Goes back from a group\'s inside to the main graph.', area: graph, kind: 'control', via: ['mode.graph'], target: () => [tid('graph-level')], done: holds((s) => s.openedGroup === null), chapter: RECIPES },
    { id: 'graph.backdrop', name: 'Backdrop', about: 'Adds a backdrop behind the nodes to keep them together.', area: graph, kind: 'control', via: ['mode.graph', 'graph.menu'], target: () => [tid('ctx-backdrop')], done: { kind: 'state', test: (now, at) => now.backdrops.length > at.backdrops.length }, chapter: RECIPES },
    { id: 'graph.arrange', name: 'Arrange', about: 'Lays the nodes out by stage, left to right.', area: graph, kind: 'control', via: ['mode.graph', 'graph.menu'], target: () => [tid('ctx-arrange')], done: { kind: 'click' }, chapter: RECIPES },
    { id: 'graph.inspector', name: 'Inspector', about: 'The inspector of the selected node, beside the graph.', area: graph, kind: 'place', via: ['mode.graph'], target: () => [tid('inspector-panel'), tid('inspector')], done: holds((s) => s.selection.length > 0), chapter: RECIPES },
    { id: 'graph.inspector.controls', name: 'Node controls', about: "The selected node's controls in the inspector.", area: graph, kind: 'look', via: ['mode.graph', 'graph.inspector'], target: () => [tid('inspector'), tid('inspector-panel')], done: { kind: 'next' }, chapter: RECIPES },
    {
      id: 'graph.inspector.enable', name: 'Enable or bypass', about: 'Switches the selected node on or off.', area: graph, kind: 'control', via: ['mode.graph', 'graph.inspector'],
      target: () => [tid('inspector-enable'), tid('inspector-disable'), tid('inspector')],
      done: changed((s) => allNodes(s.nodes).filter((n) => s.selection.includes(n.id)).map((n) => n.enabled !== false)),
      chapter: RECIPES,
    },
    { id: 'graph.popout', name: 'Pop out the graph', about: 'Shows the graph in its own window.', area: graph, kind: 'control', via: ['mode.graph'], target: () => [tid('graph-popout')], done: holds((s) => s.graphPoppedOut), chapter: RECIPES },
  ];
}

/** The ports of a node type as stop seats. */
export function portSeats(type: string): Array<{ seat: string; dir: 'in' | 'out'; kind: 'image' | 'mask' }> {
  const f = portFlags(type);
  const maskOut = f.maskOut === true;
  const seats: Array<{ seat: string; dir: 'in' | 'out'; kind: 'image' | 'mask' }> = [];
  if (f.hasIn) seats.push({ seat: 'in', dir: 'in', kind: 'image' });
  if (f.hasIn2) seats.push({ seat: 'in2', dir: 'in', kind: 'image' });
  if (f.hasIn3) seats.push({ seat: 'in3', dir: 'in', kind: 'image' });
  if (f.maskIn) seats.push({ seat: 'mask', dir: 'in', kind: 'mask' });
  if (f.alphaIn) seats.push({ seat: 'alpha', dir: 'in', kind: 'mask' });
  if (f.depthIn) seats.push({ seat: 'depth-in', dir: 'in', kind: 'mask' });
  if (f.hasOut) seats.push({ seat: maskOut ? 'mask-out' : 'out', dir: 'out', kind: maskOut ? 'mask' : 'image' });
  if (f.depthOut) seats.push({ seat: 'depth-out', dir: 'out', kind: 'mask' });
  if (f.fileMaskOut) seats.push({ seat: 'file-mask', dir: 'out', kind: 'mask' });
  return seats;
}

function nodeStops(): TourStop[] {
  const out: TourStop[] = [];
  for (const e of CATALOGUE) {
    const short = e.type.replace(/^tervix\./, '');
    const fixed = short === 'image_source' || short === 'output';
    const count = (s: AppState) => s.nodes.filter((n) => n.type === e.type).length;
    if (!fixed && e.section !== undefined) {
      out.push({ id: `graph.add.${short}`, name: `Add ${e.name}`, about: `Adds a ${e.name} node: ${e.blurb}.`, area: 'graph', kind: 'control', via: ['mode.graph', 'graph.add'], target: () => [tid(`palette-item-${e.type}`), tid('node-palette')], done: { kind: 'state', test: (now, at) => count(now) > count(at) }, chapter: RECIPES, nodeType: e.type });
    }
    out.push({
      id: `node.${short}`, name: `${e.name} node`, about: `The ${e.name} node: ${e.blurb}.`, area: 'graph', kind: 'control', via: ['mode.graph'],
      target: (s) => nodesOf(s, e.type).map((n) => tid(`node-card-${n.id}`)),
      done: holds((s) => s.selection.some((id) => s.nodes.find((n) => n.id === id)?.type === e.type)),
      chapter: RECIPES, nodeType: e.type,
    });
    // Seats shown as "mask-out" and "depth-out" are the card's main and depth outputs.
    for (const p of portSeats(e.type)) {
      const dom = p.seat === 'mask-out' ? 'out' : seatName(p.seat);
      out.push({
        id: `port.${short}.${p.seat}`, name: `${e.name} ${p.dir === 'in' ? 'input' : 'output'} (${p.seat})`, about: `The ${p.seat} ${p.dir === 'in' ? 'input' : 'output'} of the ${e.name} node.`,
        area: 'graph', kind: 'look', via: ['mode.graph'], port: p,
        target: (s) => nodesOf(s, e.type).map((n) => tid(`seat-${n.id}-${dom}`)),
        done: { kind: 'next' }, chapter: RECIPES, nodeType: e.type,
      });
    }
  }
  return out;
}

let built: ReadonlyMap<string, TourStop> | null = null;

/** Every stop by id, built once. */
export function stopCatalogue(): ReadonlyMap<string, TourStop> {
  built ??= new Map([...workspaceStops(), ...tabStops(), ...sectionStops(), ...editorStops(), ...bwStops(), ...viewerStops(), ...menuStops(), ...exportStops(), ...finishStops(), ...libraryStops(), ...prefsStops(), ...graphStops(), ...nodeStops()].map((s) => [s.id, s]));
  return built;
}
