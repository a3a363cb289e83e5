// The Develop panel's section table and the decisions behind it, free of any view: which node a
// section edits, whether it is on, which sections the panel lists, and the actions a header's
// Reset and switch send (each click one undo step under the gesture "section:<title>").
import { initialValue, numericDefault, paramRange } from '../graph/params';
import { NUMERIC_DEFAULTS } from '../graph/registryTables';
import { toneEqPreset, TONE_EQ_BANDS } from '../graph/curves';
import { newCanonicalNode } from '../graph/canonical';
import { isGroupNode, type GraphNode } from '../graph/model';
import { SECTION_NODES } from '../store/branches/develop';
import { SECTION_GESTURE } from '../store/history';
import type { Action, AppState } from '../store/state';

/** The kinds of section widget; those without a face yet show as pending wrappers. */
export type WidgetKind =
  | 'recolorGraph'
  | 'guardStrip'
  | 'recolorPairs'
  | 'toneEq'
  | 'colorConsole'
  | 'curveEditor'
  | 'colorWheels'
  | 'bendWheel'
  | 'levels'
  | 'zones'
  | 'detailAdvanced'
  | 'flipPhoto'
  | 'whiteBalance'
  | 'print';

export interface SectionRow {
  label: string;
  param: string;
  centered: boolean;
  range?: readonly [number, number];
  heading?: string;
  /** The other node the row edits, by id. */
  node?: string;
  /** Whether the row shows, given the section's node and the other nodes rows edit. */
  when?: (node: GraphNode | undefined, rowNodes: Readonly<Record<string, GraphNode | undefined>>) => boolean;
  widgets?: { before?: WidgetKind[]; after?: WidgetKind[] };
}

export interface SectionSpec {
  title: string;
  /** The layer tool the section edits ("adj", "color", ...), or null. */
  tool: string | null;
  /** The node found by type (for sections that are not tools), or by fixed id. */
  nodeType?: string;
  nodeId?: string;
  rows: SectionRow[];
  widgets: { before: WidgetKind[]; after: WidgetKind[] };
  hideToggle?: boolean;
  /** Further canonical ids switched with the section. */
  alsoToggles?: string[];
  recipe?: 'denoise' | 'sky';
  bwHost?: boolean;
  /** The pop-out tool id. */
  popout?: string;
  /** A note shown above the section's first row. */
  note?: string;
}

/** The part of the store a section reads. */
export type SectionState = Pick<AppState, 'nodes' | 'activeLayer' | 'prefs' | 'sectionFilter' | 'sectionsClosed'>;

/** The develop node of each layer tool at the top level. */
export const TOOL_NODES: Readonly<Record<string, string>> = {
  adj: 'exposure',
  color: 'stdcolor',
  levels: 'levels',
  curves: 'curves',
  paper: 'paper',
  toneeq: 'toneeq',
  wheels: 'cbal',
  colorconsole: 'colorconsole',
  bend: 'bend',
  recolor: 'recolor',
  detail: 'detail',
  sharpening: 'sharpening',
  skin: 'skin',
  grain: 'grain',
  fog: 'fog',
  keylight: 'keylight',
  dof: 'dof',
  flare: 'flare',
  halation: 'halation',
};

const c = (label: string, param: string, extra: Partial<SectionRow> = {}): SectionRow => ({ label, param, centered: true, ...extra });
const l = (label: string, param: string, extra: Partial<SectionRow> = {}): SectionRow => ({ label, param, centered: false, ...extra });
const under = (heading: string, rows: SectionRow[]): SectionRow[] => rows.map((r, i) => (i === 0 ? { ...r, heading } : r));
const none = { before: [] as WidgetKind[], after: [] as WidgetKind[] };
const flareBright = (n: GraphNode | undefined) => (n?.params?.bright ?? 0) >= 0.5;
const modelDenoise = (_n: GraphNode | undefined, rowNodes: Readonly<Record<string, GraphNode | undefined>>) => (rowNodes.modeldenoise?.params?.method ?? 0) !== 0;

const profileOn = (_n: GraphNode | undefined, r: Readonly<Record<string, GraphNode | undefined>>) => !!r.profile && r.profile.enabled !== false;
const profileMode = (r: Readonly<Record<string, GraphNode | undefined>>) => r.profile?.textParams?.mode || 'standard';

/** Every section in panel order. */
export const SECTIONS: readonly SectionSpec[] = [
  {
    title: 'Source',
    tool: null,
    nodeType: 'tervix.image_source',
    rows: [
      l('Baseline', 'baseline_ev', { node: 'profile', when: profileOn }),
      l('Profile amt', 'contrast', { node: 'profile', when: (n, r) => profileOn(n, r) && profileMode(r) !== 'linear' }),
      l('Toe', 'shadow_toe', { node: 'profile', when: (n, r) => profileOn(n, r) && profileMode(r) !== 'custom' }),
      l('Highlight roll', 'highlight_rolloff', { node: 'profile', when: (n, r) => profileOn(n, r) && profileMode(r) !== 'custom' }),
      l('Colorfulness', 'colorfulness', { node: 'profile', when: profileOn }),
    ],
    widgets: none,
    hideToggle: true,
  },
  {
    title: 'Exposure',
    tool: 'adj',
    rows: [c('Exposure', 'exposure'), ...under('Contrast', [c('Luminance', 'contrast'), c('Chroma', 'color_contrast')]), ...under('Range', [c('Highlights', 'highlights'), c('Shadows', 'shadows'), c('Whites', 'whites'), c('Blacks', 'blacks')])],
    widgets: { before: [], after: ['zones'] },
  },
  {
    title: 'Color',
    tool: 'color',
    rows: [c('Temp', 'temperature'), c('Tint', 'tint'), c('Saturation', 'saturation'), c('Vibrance', 'vibrance')],
    widgets: { before: [], after: ['whiteBalance'] },
    bwHost: true,
    alsoToggles: ['bw'],
  },
  { title: 'Levels', tool: 'levels', rows: [l('Black point', 'black'), l('White point', 'white'), l('Gamma', 'gamma'), l('Black falloff', 'black_soft'), l('White falloff', 'white_soft')], widgets: { before: [], after: ['levels'] } },
  { title: 'Curves', tool: 'curves', rows: [], widgets: { before: ['curveEditor'], after: [] }, popout: 'curves' },
  { title: 'Print', tool: 'paper', rows: [], widgets: { before: [], after: ['print'] } },
  { title: 'Tone Equalizer', tool: 'toneeq', rows: [c('Range shift', 'range_shift'), l('Smoothing', 'smoothing')], widgets: { before: [], after: ['toneEq'] }, popout: 'toneeq' },
  { title: 'Color Wheels', tool: 'wheels', rows: [], widgets: { before: ['colorWheels'], after: [] }, popout: 'wheels' },
  { title: 'Color Tune', tool: 'colorconsole', rows: [l('Smoothing', 'smoothing')], widgets: { before: [], after: ['colorConsole'] }, popout: 'colorconsole' },
  { title: 'Color Bend', tool: 'bend', rows: [l('Falloff', 'falloff'), l('Amount', 'amount')], widgets: { before: ['bendWheel'], after: [] }, popout: 'bend' },
  {
    title: 'Recolor',
    tool: 'recolor',
    rows: [l('Smoothing', 'smoothing'), l('Neutral guard', 'neutral_guard', { widgets: { before: ['recolorGraph'], after: ['guardStrip', 'recolorPairs'] } })],
    widgets: none,
    popout: 'recolor',
  },
  {
    title: 'Detail',
    tool: 'detail',
    rows: [
      c('Texture', 'texture'),
      c('Clarity', 'clarity'),
      c('Dehaze', 'dehaze'),
      l('Unsharp', 'amount', { node: 'sharpen' }),
      l('Radius', 'radius', { node: 'sharpen' }),
      l('Threshold', 'threshold', { node: 'sharpen' }),
      l('Smoothing', 'strength', { node: 'denoise' }),
    ],
    widgets: { before: ['detailAdvanced'], after: [] },
    alsoToggles: ['sharpen', 'denoise', 'detaileq'],
  },
  {
    title: 'Noise Reduction',
    tool: null,
    nodeId: 'dn_luma_nr',
    rows: [
      l('Luminance', 'strength', { node: 'dn_luma_nr', when: (n, s) => !modelDenoise(n, s) }),
      l('Chroma', 'strength', { node: 'dn_color_nr', when: (n, s) => !modelDenoise(n, s) }),
      l('Luminance', 'luminance', { node: 'modeldenoise', when: modelDenoise }),
      l('Chroma', 'chroma', { node: 'modeldenoise', when: modelDenoise }),
      l('Edge detail', 'detail', { node: 'modeldenoise', when: modelDenoise }),
    ],
    widgets: none,
    recipe: 'denoise',
    alsoToggles: ['modeldenoise'],
  },
  { title: 'Sharpening', tool: 'sharpening', rows: [l('Radius', 'radius', { range: [0, 50] }), l('Intensity', 'intensity'), l('Keep color', 'keep_color')], widgets: none },
  { title: 'Skin Softening', tool: 'skin', rows: [l('Softening', 'softening', { range: [0, 20] }), l('Detail back', 'detail_back', { range: [0, 50] }), l('Strength', 'strength')], widgets: none },
  {
    title: 'Sky Rescue',
    tool: null,
    nodeId: 'sky_if',
    rows: [l('Threshold', 'level', { node: 'sky_cond' }), l('Feather', 'softness', { node: 'sky_cond' }), c('Recovery', 'highlights', { node: 'sky_fix' })],
    widgets: none,
    recipe: 'sky',
  },
  { title: 'Vignette', tool: null, nodeType: 'tervix.vignette', rows: [c('Amount', 'vignette'), l('Midpoint', 'vignette_mid'), l('Softness', 'softness')], widgets: none },
  {
    title: 'Grain',
    tool: 'grain',
    rows: [
      l('Grain amount', 'intensity'),
      l('Grain size', 'size'),
      l('Shadow grain', 'shadows_gain'),
      l('Midtone grain', 'midtones_gain'),
      l('Highlight grain', 'highlights_gain'),
      l('Red grain', 'red_gain'),
      l('Green grain', 'green_gain'),
      l('Blue grain', 'blue_gain'),
    ],
    widgets: none,
  },
  {
    title: 'Depth Map',
    tool: null,
    nodeType: 'tervix.depth_map',
    rows: [l('Edges', 'edges'), l('Flatten', 'flatten'), l('Near clip', 'near_clip'), l('Far clip', 'far_clip')],
    widgets: none,
    note: "This photograph's own depth settings. They start at the defaults in Preferences and Reset returns to them (the Model stays as chosen); switched off, every depth tool reads the raw map.",
  },
  {
    title: 'Fog',
    tool: 'fog',
    rows: [
      l('Density', 'density'),
      l('Start distance', 'start'),
      l('Falloff', 'falloff'),
      l('Fog brightness', 'fog_level'),
      l('Texture', 'texture'),
      l('Texture size', 'texture_size'),
      l('Texture shift', 'texture_shift'),
      l('Fog hue', 'fog_hue'),
      l('Fog color', 'fog_sat'),
      l('Far desaturate', 'desat'),
    ],
    widgets: none,
  },
  { title: 'Depth Lighting', tool: 'keylight', rows: [l('Ambient', 'ambient'), l('Relief', 'relief')], widgets: none },
  {
    title: 'Depth of Field',
    tool: 'dof',
    rows: [
      l('Aperture', 'aperture'),
      l('Focus distance', 'focus'),
      l('Blades', 'blades'),
      l('Blade curve', 'blade_curve'),
      l('Fringing', 'fringe'),
      c('Field curvature', 'field_curve'),
      l('Glow', 'glow'),
      ...under('Character', [l('Bubble', 'bubble'), c('Squeeze', 'squeeze'), l('Swirl', 'swirl')]),
    ],
    widgets: none,
  },
  {
    title: 'Lens Flare',
    tool: 'flare',
    rows: [
      l('Intensity', 'intensity'),
      c('Temp', 'temp'),
      ...under(
        'Bright spots',
        [l('Threshold', 'spot_threshold'), l('Sources', 'spot_count'), l('Min size', 'spot_min_size'), l('Spot strength', 'spot_strength')].map((r) => ({ ...r, when: flareBright })),
      ),
      ...under('Source', [l('Size', 'size'), l('Falloff', 'softness')]),
      ...under('Rays', [l('Rays', 'rays'), l('Length', 'ray_length'), l('Ray softness', 'ray_softness'), l('Rotation', 'rotation')]),
      ...under('Ghosts', [l('Ghosts', 'ghosts'), l('Spacing', 'ghost_spacing'), l('Ghost size', 'ghost_size'), l('Blades', 'blades'), l('Dispersion', 'dispersion'), l('Ghost opacity', 'ghost_opacity')]),
      ...under('Anamorphic', [
        l('Strength', 'anamorphic'),
        l('Thickness', 'streak_size'),
        l('Reach', 'streak_length'),
        l('Taper', 'streak_taper'),
        c('Angle', 'streak_angle'),
        c('Offset', 'streak_offset'),
        c('Shift', 'streak_shift'),
        l('Breakup', 'streak_noise'),
      ]),
      ...under('Veil', [l('Veil', 'veil'), l('Veil radius', 'veil_radius'), c('Veil by depth', 'veil_depth')]),
      ...under('Occlusion', [l('Amount', 'occlusion'), l('Softness', 'occlusion_soft')]),
    ],
    widgets: none,
  },
  {
    title: 'Halation',
    tool: 'halation',
    rows: [
      ...under('Source', [l('Threshold', 'threshold'), l('Background gain', 'background'), c('By depth', 'by_depth')]),
      ...under('Spread', [l('Spread', 'radius'), l('Diffusion', 'diffusion')]),
      ...under('Color', [l('Hue', 'hue'), l('Saturation', 'saturation'), l('Blue comp', 'blue_comp')]),
      ...under('Intensity', [l('Strength', 'amount'), l('Mix', 'mix')]),
      ...under('Bloom', [l('Bloom', 'bloom'), l('Bloom radius', 'bloom_radius')]),
    ],
    widgets: none,
  },
  {
    title: 'Geometry',
    tool: null,
    nodeType: 'tervix.crop_rotate',
    rows: [c('Straighten', 'angle'), c('Aspect', 'aspect'), l('Crop width', 'crop_w'), l('Crop height', 'crop_h'), l('Crop left', 'crop_x'), l('Crop top', 'crop_y')],
    widgets: { before: [], after: ['flipPhoto'] },
  },
  { title: 'Grid Warp', tool: null, nodeType: 'tervix.grid_warp', rows: [], widgets: none },
  { title: 'Shape Warp', tool: null, nodeType: 'tervix.shape_warp', rows: [], widgets: none },
  {
    title: 'Lens',
    tool: null,
    nodeType: 'tervix.lens_correct',
    rows: [c('Distortion', 'distortion'), c('Fringe R/C', 'ca_red'), c('Fringe B/Y', 'ca_blue'), c('Lens vignetting', 'vignette'), l('Lens vig. range', 'vignette_mid')],
    widgets: none,
  },
  { title: 'Color Checker', tool: null, nodeType: 'tervix.color_checker', rows: [l('Amount', 'amount'), l('Sample', 'sample')], widgets: none },
];

export const sectionByTitle = (title: string): SectionSpec | undefined => SECTIONS.find((s) => s.title === title);

/** The section's test id: its title in lower case, runs of other characters as one hyphen. */
export const sectionSlug = (title: string): string => title.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

const LAYER_OF = /^(layer_\d+)_/;

const placeholders = new Map<string, GraphNode>();

/** The disabled stand-in for a layer tool the layer does not have yet (one record per id, so
 * that views reading it see the same record each time). */
function placeholder(id: string, type: string): GraphNode {
  const key = `${id}|${type}`;
  let made = placeholders.get(key);
  if (!made) {
    made = { id, type, enabled: false, params: {} };
    placeholders.set(key, made);
  }
  return made;
}

/** The graph's nodes by id and the first plain (not group) node of each type, with each id's
 * place in the list: built once per version of the list, so that every section looking up its
 * nodes at a change of the state costs a few map reads rather than walks of the graph. */
interface NodeIndex {
  byId: ReadonlyMap<string, GraphNode>;
  byType: ReadonlyMap<string, GraphNode>;
  at: ReadonlyMap<string, number>;
}

const indexes = new WeakMap<readonly GraphNode[], NodeIndex>();

function nodeIndex(nodes: readonly GraphNode[]): NodeIndex {
  let index = indexes.get(nodes);
  if (index) return index;
  const byId = new Map<string, GraphNode>();
  const byType = new Map<string, GraphNode>();
  const at = new Map<string, number>();
  nodes.forEach((n, i) => {
    // The first of a repeated id or type wins, as a walk from the front would find it.
    if (!byId.has(n.id)) {
      byId.set(n.id, n);
      at.set(n.id, i);
    }
    if (!byType.has(n.type) && !isGroupNode(n)) byType.set(n.type, n);
  });
  index = { byId, byType, at };
  indexes.set(nodes, index);
  return index;
}

/** The first node of the list with the id. */
export const nodeById = (nodes: readonly GraphNode[], id: string): GraphNode | undefined => nodeIndex(nodes).byId.get(id);

/** Whether the record is one of the list's nodes (not a stand-in or an older version). */
export function nodeListed(nodes: readonly GraphNode[], node: GraphNode): boolean {
  const found = nodeIndex(nodes).byId.get(node.id);
  // A repeated id may hold the record further on.
  return found === node || (found !== undefined && nodes.includes(node));
}

/** The node a section edits: for a layer tool with a layer active, that layer's node for the
 * tool (a disabled placeholder when the layer has none); else the develop node. */
export function sectionNode(spec: SectionSpec, state: Pick<SectionState, 'nodes' | 'activeLayer'>): GraphNode | undefined {
  const index = nodeIndex(state.nodes);
  if (spec.tool !== null) {
    const layer = state.activeLayer === null ? null : LAYER_OF.exec(state.activeLayer);
    if (layer) {
      const id = `${layer[1]}_${spec.tool}`;
      return index.byId.get(id) ?? placeholder(id, index.byId.get(TOOL_NODES[spec.tool])?.type ?? '');
    }
    return index.byId.get(TOOL_NODES[spec.tool]);
  }
  if (spec.nodeId !== undefined) return index.byId.get(spec.nodeId);
  return spec.nodeType === undefined ? undefined : index.byType.get(spec.nodeType);
}

/** The canonical ids the section's switch builds (its category nodes). */
export const categoryNodes = (spec: SectionSpec): readonly string[] => SECTION_NODES[spec.title] ?? [];

const drafts = new Map<string, GraphNode | null>();

/** The node a section the graph does not have yet shows while it is open: its first category
 * node as it would be built, switched off (recipe sections have none). The same record each
 * time, so the face does not render again for nothing. */
export function sectionDraft(spec: SectionSpec): GraphNode | undefined {
  if (!drafts.has(spec.title)) {
    const id = spec.recipe === undefined ? categoryNodes(spec)[0] : undefined;
    const made = id === undefined ? undefined : newCanonicalNode(id);
    drafts.set(spec.title, made ? { ...made, enabled: false } : null);
  }
  return drafts.get(spec.title) ?? undefined;
}

/** The editing actions that build a section's missing node first. */
const BUILDING: ReadonlySet<string> = new Set(['set_param', 'set_params', 'set_text_param', 'set_curve', 'set_tone_curve', 'reset_curves', 'set_curve_interp', 'set_enabled']);

/** An action of a section's face as the panel sends it: aimed at a category node the graph does
 * not have yet, it becomes the section's switch with the action as its follow-up (one undo step);
 * switching that node on is the switch alone. */
export function throughBuild(spec: SectionSpec, state: Pick<SectionState, 'nodes'>, action: Action): Action {
  const id = action.id;
  if (!BUILDING.has(action.type) || typeof id !== 'string' || !categoryNodes(spec).includes(id) || state.nodes.some((n) => n.id === id)) return action;
  if (action.type === 'set_enabled') return action.enabled === true ? { type: 'set_category', title: spec.title, on: true } : action;
  return { type: 'set_category', title: spec.title, on: true, then: action };
}

/** Whether the section is on: its node or an also-switched node exists and is enabled. */
export function sectionOn(spec: SectionSpec, state: Pick<SectionState, 'nodes' | 'activeLayer'>): boolean {
  const node = sectionNode(spec, state);
  if (node && node.enabled !== false && nodeListed(state.nodes, node)) return true;
  return (spec.alsoToggles ?? []).some((id) => state.nodes.some((n) => n.id === id && n.enabled !== false));
}

/** The sections the panel lists: pinned first (in pin order), then the others in table order;
 * hidden ones left out (a section without a switch is never hidden); "pinned" keeps only the
 * pinned, "on" only those switched on. */
export function listedSections(state: SectionState): { sections: SectionSpec[]; pinnedCount: number } {
  const hidden = new Set(state.prefs.hiddenSections);
  const visible = (s: SectionSpec) => s.hideToggle === true || !hidden.has(s.title);
  const pinned = state.prefs.pinnedSections.map(sectionByTitle).filter((s): s is SectionSpec => s !== undefined && visible(s));
  const others = SECTIONS.filter((s) => visible(s) && !pinned.includes(s));
  let sections = state.sectionFilter === 'pinned' ? pinned : [...pinned, ...others];
  if (state.sectionFilter === 'on') sections = sections.filter((s) => sectionOn(s, state));
  return { sections, pinnedCount: sections.filter((s) => pinned.includes(s)).length };
}

/** The node a row edits. */
export function rowNode(row: SectionRow, sectionNodeOf: GraphNode | undefined, state: Pick<SectionState, 'nodes'>): GraphNode | undefined {
  return row.node === undefined ? sectionNodeOf : nodeById(state.nodes, row.node);
}

/** The nodes other than the section's own that its rows edit, by id. */
export function rowNodesOf(spec: SectionSpec, nodes: readonly GraphNode[]): Record<string, GraphNode | undefined> {
  const out: Record<string, GraphNode | undefined> = {};
  for (const row of spec.rows) if (row.node !== undefined) out[row.node] = nodeById(nodes, row.node);
  return out;
}

/** The type a row's node has (or will have when built). */
function rowType(spec: SectionSpec, row: SectionRow, node: GraphNode | undefined): string {
  if (node?.type) return node.type;
  const fixed: Record<string, string> = { profile: 'tervix.tone_profile', sharpen: 'tervix.sharpen', denoise: 'tervix.denoise', dn_luma_nr: 'tervix.denoise', dn_color_nr: 'tervix.denoise', modeldenoise: 'tervix.model_denoise', sky_cond: 'tervix.compare', sky_fix: 'tervix.exposure' };
  return (row.node !== undefined ? fixed[row.node] : undefined) ?? spec.nodeType ?? '';
}

/** The value a row resets to: the develop default of the node's parameter, else the type's. */
export function rowDefault(spec: SectionSpec, row: SectionRow, node: GraphNode | undefined): number {
  const type = rowType(spec, row, node);
  return initialValue(type, row.param) ?? numericDefault(type, row.param) ?? 0;
}

/** The track span of a row: its own, else the catalogue's range for the parameter. */
export function rowRange(spec: SectionSpec, row: SectionRow, node: GraphNode | undefined): readonly [number, number] {
  return row.range ?? paramRange(row.param, rowType(spec, row, node));
}

const WHEEL_VALUES: Record<string, number> = Object.fromEntries(
  ['shadows', 'midtones', 'highlights'].flatMap((r) => ['hue', 'sat', 'lum'].map((k) => [`${r}_${k}`, 0])),
);

const BW_RESET = { amount: 0, red: 30, green: 59, blue: 11, hue_curve_on: 1, ir_foliage: 2.4, ir_sky: -2.5, ir_water: -0.8, ir_skin: 0.6, neutral: 10 };
const BW_TEXT_RESET = { hue_curve: '', filter: '', ir_curve: '', far_filter: '', depth_curve: '' };

/** The section's own resets after its rows, by title. */
const OWN_RESETS: Readonly<Record<string, (id: string) => Action[]>> = {
  Curves: (id) => [{ type: 'reset_curves', id }],
  'Color Wheels': (id) => [{ type: 'set_params', id, values: { ...WHEEL_VALUES } }],
  'Color Tune': (id) => [{ type: 'set_params', id, values: {}, text: { bands: '' } }],
  Recolor: (id) => [{ type: 'set_params', id, values: {}, text: { curves: '', surfaces: '', hue_hue_mode: '', by_mask: '', pairs: '' } }],
  'Depth Lighting': (id) => [{ type: 'set_params', id, values: {}, text: { lights: '' } }],
  'Tone Equalizer': (id) => [
    { type: 'set_params', id, values: Object.fromEntries(TONE_EQ_BANDS.map((b) => [b, 0])), text: { points: JSON.stringify(toneEqPreset('coarse')) } },
  ],
  'Color Bend': (id) => [{ type: 'set_params', id, values: { src_hue: 0, src_sat: 0, dst_hue: 0, dst_sat: 0 } }],
  'Grid Warp': () => [{ type: 'grid_warp_reset', target: null }],
  'Shape Warp': () => [{ type: 'shape_warp_reset', target: null }],
};

/** Every numeric parameter of a type at its develop default, else the type's default. */
const defaultsOf = (type: string): Record<string, number> =>
  Object.fromEntries(Object.keys(NUMERIC_DEFAULTS[type] ?? {}).map((p) => [p, initialValue(type, p) ?? numericDefault(type, p) ?? 0]));

/** The per-scale weights of the detail node (each effect by tone and by colour). */
const PER_SCALE_WEIGHTS: readonly string[] = ['texture', 'clarity', 'dehaze'].flatMap((e) => ['shadows', 'midtones', 'highlights', 'red', 'green', 'blue'].map((w) => `${e}_${w}`));

/** What the resets of a section's widgets put back, after its rows and own resets: the zones
 * leave zone placing, the print gets the paper's defaults and no toner, the photograph's flips are
 * undone and it turns back to its first quarter, the colour checker gets its defaults with no
 * quad, patches or fit and leaves chart placing, the detail equaliser its defaults and the detail's
 * per-scale weights 100. */
function widgetResets(spec: SectionSpec, main: GraphNode, state: SectionResetState): Action[] {
  const kinds = new Set<WidgetKind>([...spec.widgets.before, ...spec.widgets.after, ...spec.rows.flatMap((r) => [...(r.widgets?.before ?? []), ...(r.widgets?.after ?? [])])]);
  const out: Action[] = [];
  if (kinds.has('zones')) out.push({ type: 'arm_zone_place', zone: null });
  if (kinds.has('print')) out.push({ type: 'set_params', id: main.id, values: defaultsOf(main.type), text: { toner: '' } });
  if (kinds.has('flipPhoto')) {
    const p = main.params ?? {};
    const turn = ((Math.round(Number.isFinite(p.turn) ? p.turn : 0) % 4) + 4) % 4;
    // A flip along the screen's axis toggles the source's flip_h when the photograph stands in an
    // even quarter, its flip_v in an odd one.
    if ((p.flip_h ?? 0) >= 0.5) out.push({ type: 'flip_photo', axis: turn % 2 === 0 ? 'h' : 'v' });
    if ((p.flip_v ?? 0) >= 0.5) out.push({ type: 'flip_photo', axis: turn % 2 === 0 ? 'v' : 'h' });
    if (turn !== 0) out.push({ type: 'turn_photo', quarters: 4 - turn });
  }
  if (main.type === 'tervix.color_checker') {
    out.push({ type: 'set_params', id: main.id, values: defaultsOf(main.type), text: { quad: '', patches: '', fit: '' } });
    if (state.chartPlace !== undefined && state.chartPlace !== null) out.push({ type: 'toggle_chart_place', id: main.id });
  }
  const eq = spec.alsoToggles?.includes('detaileq') ? state.nodes.find((n) => n.id === 'detaileq') : undefined;
  if (eq) out.push({ type: 'set_params', id: eq.id, values: defaultsOf(eq.type) });
  if (kinds.has('detailAdvanced')) out.push({ type: 'set_params', id: main.id, values: Object.fromEntries(PER_SCALE_WEIGHTS.map((k) => [k, 100])) });
  return out;
}

/** What a section's Reset reads of the state. */
export type SectionResetState = Pick<SectionState, 'nodes' | 'activeLayer'> & { chartPlace?: string | null };

const headerIds = new WeakMap<SectionSpec, readonly string[]>();

/** The ids beyond its own node a section's header acts on: also-switched, category and row nodes. */
function headerIdsOf(spec: SectionSpec): readonly string[] {
  let ids = headerIds.get(spec);
  if (!ids) {
    ids = [...new Set<string>([...(spec.alsoToggles ?? []), ...categoryNodes(spec), ...spec.rows.flatMap((r) => (r.node ? [r.node] : []))])];
    headerIds.set(spec, ids);
  }
  return ids;
}

/** The ids of the nodes whose settings a section's block reads: its own node and the nodes its
 * header and rows act on. */
export function sectionReads(spec: SectionSpec, state: Pick<SectionState, 'nodes' | 'activeLayer'>): readonly string[] {
  const own = sectionNode(spec, state)?.id;
  const ids = headerIdsOf(spec);
  return own === undefined || ids.includes(own) ? ids : [own, ...ids];
}

/** Every node a section's header acts on (its node, row nodes, also-switched and category
 * nodes) as present in the graph: its own node first, the others in graph order. */
export function sectionNodes(spec: SectionSpec, state: Pick<SectionState, 'nodes' | 'activeLayer'>): GraphNode[] {
  const main = sectionNode(spec, state);
  const index = nodeIndex(state.nodes);
  const own = main !== undefined && nodeListed(state.nodes, main);
  const out: GraphNode[] = [];
  for (const id of headerIdsOf(spec)) {
    const n = index.byId.get(id);
    if (n && !(own && n === main)) out.push(n);
  }
  if (out.length > 1) out.sort((a, b) => index.at.get(a.id)! - index.at.get(b.id)!);
  if (own) out.unshift(main);
  return out;
}

const gestureOf = (spec: SectionSpec): string => `${SECTION_GESTURE}${spec.title}`;

/** The actions of a section's Reset, bracketed as one gesture: every row to its default, the
 * section's own resets and those of its widgets, then the nodes that were off switched off again. */
export function resetActions(spec: SectionSpec, state: SectionResetState): Action[] {
  const main = sectionNode(spec, state);
  const wereOff = sectionNodes(spec, state).filter((n) => n.enabled === false).map((n) => n.id);
  const actions: Action[] = [{ type: 'begin_gesture', key: gestureOf(spec) }];
  for (const row of spec.rows) {
    const node = rowNode(row, main, state);
    if (!node) continue;
    actions.push({ type: 'set_param', id: node.id, param: row.param, value: rowDefault(spec, row, node) });
  }
  if (main) actions.push(...(OWN_RESETS[spec.title]?.(main.id) ?? []), ...widgetResets(spec, main, state));
  if (spec.bwHost && state.nodes.some((n) => n.id === 'bw')) {
    actions.push({ type: 'set_params', id: 'bw', values: { ...BW_RESET }, text: { ...BW_TEXT_RESET } });
    const profile = state.nodes.find((n) => n.type === 'tervix.tone_profile');
    if (profile) actions.push({ type: 'set_params', id: profile.id, values: { development: 0 }, text: { film: '' } });
  }
  for (const id of wereOff) actions.push({ type: 'set_enabled', id, enabled: false });
  actions.push({ type: 'end_gesture' });
  return actions;
}

/** The actions of a section's switch, bracketed as one gesture: a recipe section switches its
 * recipe; otherwise the category switch (unless a layer is edited) and then `set_enabled` for its
 * node and the also-switched nodes that are not category nodes. */
export function switchActions(spec: SectionSpec, state: SectionState, on: boolean): Action[] {
  const actions: Action[] = [{ type: 'begin_gesture', key: gestureOf(spec) }];
  const categories = categoryNodes(spec);
  const layerEdit = spec.tool !== null && state.activeLayer !== null && LAYER_OF.test(state.activeLayer);
  if (spec.recipe) actions.push({ type: 'set_recipe', recipe: spec.recipe, on });
  else {
    if (categories.length > 0 && !layerEdit) actions.push({ type: 'set_category', title: spec.title, on });
    const main = sectionNode(spec, state);
    const ids = [...(main ? [main.id] : []), ...(spec.alsoToggles ?? [])].filter((id) => layerEdit || !categories.includes(id));
    for (const id of ids) if (state.nodes.some((n) => n.id === id) || (layerEdit && id === main?.id)) actions.push({ type: 'set_enabled', id, enabled: on });
  }
  if (on && state.prefs.expandSectionOnEnable) actions.push({ type: 'open_section', title: spec.title });
  actions.push({ type: 'end_gesture' });
  return actions;
}

// ---- The typed readout ----

const MINUS = '\u2212';

/** How a row's value reads: exposure "−0.50" / "+1.00", angles "12.0°", temperatures "1,500",
 * spans of 10 or less with two decimals, signed whole numbers on centred tracks, else whole. */
export function readoutText(param: string, value: number, range: readonly [number, number]): string {
  const signed = (v: number, d: number) => {
    const t = Math.abs(v).toFixed(d);
    return `${v < 0 && Number(t) !== 0 ? MINUS : '+'}${t}`;
  };
  if (param === 'exposure') return signed(value, 2);
  if (param === 'temperature') return Math.round(value).toLocaleString('en-US');
  if (param === 'angle' || param.endsWith('_hue') || param === 'hue' || param === 'rotation') return `${value.toFixed(1)}°`;
  if (range[1] - range[0] <= 10) return range[0] < 0 ? signed(value, 2) : value.toFixed(2);
  if (range[0] < 0) return signed(Math.round(value), 0);
  return String(Math.round(value));
}

/** A typed readout's value: its own display read back (U+2212 minus, a leading "+", thousands
 * commas, a trailing "°" or "%"), clamped only at 0 for ranges from 0 up; null when unreadable. */
export function parseReadout(text: string, range: readonly [number, number]): number | null {
  const t = text.trim().replace(/\u2212/g, '-').replace(/,/g, '').replace(/[°%]$/, '').trim();
  if (t === '' || !/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(t)) return null;
  const v = Number(t);
  if (!Number.isFinite(v)) return null;
  return range[0] >= 0 ? Math.max(0, v) : v;
}

/** Whether a value lies outside the track. */
export const beyondTrack = (value: number, range: readonly [number, number]): boolean => value < range[0] || value > range[1];

/** Each section's description: the first part of its title's hint. */
export const SECTION_DESCRIPTIONS: Readonly<Record<string, string>> = {
  'Source': 'How the photograph is read: its tone profile, film, white balance source and the camera\'s own settings.',
  'Exposure': 'Brightness, contrast, highlights, shadows, whites and blacks of the whole picture.',
  'Color': 'White balance, vibrance and saturation.',
  'Levels': 'Black point, white point and midtone gamma, per channel or together.',
  'Curves': 'Tone curves for the picture and for each colour channel.',
  'Print': 'A print look: paper, toner and the paper white and black.',
  'Tone Equalizer': 'Brightens or darkens each exposure zone on its own, keeping local contrast.',
  'Color Wheels': 'Shifts the hue, saturation and brightness of the shadows, midtones and highlights.',
  'Color Tune': 'Hue, saturation and brightness of each colour band.',
  'Color Bend': 'Moves one colour towards another, carrying its neighbours along.',
  'Recolor': 'Curves that change one property of a colour by another: hue by hue, saturation by brightness and more.',
  'Detail': 'Texture, clarity and the fine-to-coarse detail of the picture.',
  'Noise Reduction': 'Removes luminance and colour noise, with the model or the classic filters.',
  'Sharpening': 'Sharpens edges and fine detail, with a mask that spares flat areas.',
  'Skin Softening': 'Smooths skin while keeping pores and edges.',
  'Sky Rescue': 'Brings back colour and detail in a bright sky.',
  'Vignette': 'Darkens or brightens the corners around a centre you place.',
  'Grain': 'Film grain of a chosen size and strength.',
  'Depth Map': 'The scene\'s distances, estimated from the picture or read from the file, for the depth effects.',
  'Fog': 'Haze that thickens with distance, or removes the haze that is there.',
  'Depth Lighting': 'Lights placed in the scene that fall off with depth.',
  'Depth of Field': 'Blurs what lies in front of or behind the focus plane you pick.',
  'Lens Flare': 'A flare from a light source, with its streaks, rings and ghosts.',
  'Halation': 'The glow film shows around bright highlights.',
  'Geometry': 'Crop, straighten, flip and turn the photograph.',
  'Grid Warp': 'Bends the picture by dragging the points of a grid.',
  'Shape Warp': 'Bends the picture by moving, scaling and turning shapes you draw.',
  'Lens': 'Corrects the lens\'s distortion, vignetting and colour fringes.',
  'Color Checker': 'Calibrates the colours from a photographed colour chart.',
};
