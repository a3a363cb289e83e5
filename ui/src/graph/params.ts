// The pages' parameter tables: what a new node starts with, which defaults fill a node that lacks
// them, slider ranges and the store's clamp, text defaults, menu choices and the depth models.
// Numeric defaults and the registry's ranges are in registryTables.ts.
import { GENERIC_RANGES, NUMERIC_DEFAULTS, TYPE_RANGES } from './registryTables';
import { FLAG_PARAMS } from './flags';
import { GROUP_TYPE, type GraphNode, type PublishedControl } from './model';

export { NUMERIC_DEFAULTS };

type Values = Readonly<Record<string, number>>;

const DEPTH_LEVELS: Values = { depth_black: 0, depth_white: 1, depth_gamma: 1, depth_black_soft: 0, depth_white_soft: 0 };
/** The depth fields every mask type starts with. */
export const MASK_DEPTH_FIELDS: Values = {
  depth_on: 0,
  depth_invert: 0,
  ...DEPTH_LEVELS,
  depth_band: 0,
  depth_center: 0.5,
  depth_range: 0.1,
  depth_band_soft: 0.1,
};

/** What a new mask of each type starts with besides the depth fields. */
const MASK_TYPE_VALUES: Readonly<Record<string, Values>> = {
  'tervix.range_mask': { luma_low: 0, luma_high: 1, sat_low: 0, sat_high: 1, hue_center: 0, hue_width: 180, softness: 0.15 },
  'tervix.radial_mask': { center_x: 0.5, center_y: 0.5, radius: 0.4, feather: 0.3, aspect: 1, rotation: 0, shape_amount: 0.5 },
  'tervix.linear_mask': { angle: 90, position: 0.5, span: 0.25 },
  'tervix.brush_mask': {},
  'tervix.selection_mask': { feather: 0, matte_contrast: 25, matte_reach: 50, feather_guided: 0 },
  'tervix.smart_mask': { threshold: 50, feather: 0, expand: 0 },
  'tervix.matte_mask': { feather: 0 },
};

/** The parameters a new mask of a type starts with: the filled defaults, the depth fields and the
 * type's own values. */
export function maskInitialParams(type: string): Record<string, number> {
  return { ...fillMissingParams(type, {}, true), ...MASK_DEPTH_FIELDS, ...(MASK_TYPE_VALUES[type] ?? {}) };
}

const bandWeights = (...bands: string[]): Values =>
  Object.fromEntries(bands.flatMap((b) => ['shadows', 'midtones', 'highlights', 'red', 'green', 'blue'].map((w) => [`${b}_${w}`, 100])));
const zeros = (...names: string[]): Values => Object.fromEntries(names.map((n) => [n, 0]));

const DETAIL_VALUES: Values = { ...zeros('texture', 'clarity', 'dehaze'), ...bandWeights('texture', 'clarity', 'dehaze') };
const EXPOSURE_VALUES: Values = zeros('exposure', 'contrast', 'color_contrast', 'highlights', 'shadows', 'whites', 'blacks');
const SPOT_FIELDS = ['spot_threshold', 'spot_count', 'spot_min_size', 'spot_strength'];

/** What a new node of each type starts with; types not listed start with no numeric parameters. */
export const INITIAL_PARAMS: Readonly<Record<string, Values>> = {
  'tervix.image_source': { camera_wb: 1, camera_matrix: 1 },
  'tervix.model_denoise': { luminance: 0, chroma: 0, detail: 50, method: 0 },
  'tervix.merge': { opacity: 100 },
  'tervix.blend': { opacity: 100 },
  'tervix.crop_rotate': { angle: 0, aspect: 0, crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 1 },
  'tervix.detail': DETAIL_VALUES,
  'tervix.color_checker': { m00: 1, m01: 0, m02: 0, m10: 0, m11: 1, m12: 0, m20: 0, m21: 0, m22: 1, exposure: 0, amount: 100, sample: 40 },
  'tervix.standard_color': { temperature: 6500, tint: 0, saturation: 0, vibrance: 0, ...DETAIL_VALUES },
  'tervix.color_balance': zeros(...['shadows', 'midtones', 'highlights'].flatMap((r) => [`${r}_hue`, `${r}_sat`, `${r}_lum`])),
  'tervix.exposure': EXPOSURE_VALUES,
  'tervix.sharpen': { amount: 0, radius: 1, threshold: 0 },
  'tervix.detail_eq': { ...zeros('fine', 'small', 'medium', 'large', 'broad'), shadows: 100, midtones: 100, highlights: 100, red: 100, green: 100, blue: 100 },
  'tervix.levels': { black: 0, white: 1, gamma: 1, black_soft: 0, white_soft: 0 },
  'tervix.grain': {
    intensity: 0,
    size: 25,
    shadows_gain: 100,
    midtones_gain: 100,
    highlights_gain: 100,
    red_gain: 100,
    green_gain: 100,
    blue_gain: 100,
    by_frame: 1,
  },
  [GROUP_TYPE]: { grade_strength: 0 },
  'tervix.fog': {
    density: 0,
    start: 0,
    falloff: 50,
    texture: 0,
    texture_size: 30,
    texture_shift: 0,
    fog_level: 72,
    fog_hue: 220,
    fog_sat: 10,
    desat: 0,
    ...DEPTH_LEVELS,
  },
  'tervix.key_light': { strength: 0, azimuth: 45, elevation: 45, ambient: 50, relief: 30, invert: 0, ...DEPTH_LEVELS },
  'tervix.depth_map': { edges: 50, flatten: 25, near_clip: 0, far_clip: 0, size: 518, ...DEPTH_LEVELS },
  'tervix.dof': { aperture: 0, focus: 0, blades: 6, blade_curve: 100, fringe: 0, field_curve: 0, glow: 0, bubble: 0, squeeze: 0, swirl: 0 },
  'tervix.halation': {
    threshold: 50,
    background: 50,
    by_depth: 0,
    radius: 4,
    diffusion: 60,
    hue: 18,
    saturation: 70,
    blue_comp: 0,
    amount: 100,
    mix: 100,
    bloom: 0,
    bloom_radius: 20,
  },
  'tervix.sharpening': { radius: 3, intensity: 50 },
  'tervix.skin_soften': { softening: 8, detail_back: 4, strength: 50 },
  'tervix.flare': {
    ...pick(NUMERIC_DEFAULTS['tervix.flare'], [
      'intensity',
      'temp',
      'size',
      'softness',
      'rays',
      'ray_length',
      'ray_softness',
      'rotation',
      'ghosts',
      'ghost_spacing',
      'ghost_size',
      'blades',
      'dispersion',
      'ghost_opacity',
      'anamorphic',
      'streak_size',
      'streak_length',
      'streak_taper',
      'streak_angle',
      'streak_offset',
      'streak_shift',
      'streak_noise',
      'veil',
      'veil_radius',
      'veil_depth',
      'occlusion',
      'occlusion_soft',
      'rig',
      'bright',
      ...SPOT_FIELDS,
    ]),
  },
  'tervix.black_white': { red: 30, green: 59, blue: 11, amount: 0, hue_curve_on: 1, ir_foliage: 2.4, ir_sky: -2.5, ir_water: -0.8, ir_skin: 0.6, neutral: 10 },
  'tervix.paper': { grade: 2, time: 0, split: 0, soft: 0, hard: 0, dmax: 2.1, base: 0, toning: 0, crossover: 50 },
  'tervix.split_tone': zeros('shadow_hue', 'shadow_sat', 'highlight_hue', 'highlight_sat', 'balance'),
  'tervix.color_bend': { src_hue: 0, src_sat: 0, dst_hue: 0, dst_sat: 0, falloff: 1 / 3, amount: 100 },
  'tervix.tone_profile': { contrast: 100, colorfulness: 0, development: 0 },
  'tervix.hue_range_mask': { band_center: 30, hue_range: 60, hue_falloff: 30, ...MASK_DEPTH_FIELDS },
  'tervix.color_grade': { hue_shift: 0, saturation: 0, exposure: 0, uniformity: 0, band_center: 30 },
  'tervix.hot_pixel': { sensitivity: 50 },
  'tervix.vignette': { vignette: 0, vignette_mid: 50, softness: 0.5 },
  'tervix.perspective': zeros('vertical', 'horizontal', 'zoom'),
  'tervix.grid_warp': { cols: 4, rows: 3 },
  'tervix.transform': { move_x: 0, move_y: 0, size: 100, rotate: 0, pivot_x: 50, pivot_y: 50 },
  'tervix.nlm_denoise': { strength: 0 },
  'tervix.gamut_map': { amount: 100 },
  'tervix.view_transform': { exposure_ev: 0, contrast: 100, white_ev: 6 },
  'tervix.chromatic_adapt': { temperature: 6500, strength: 100 },
  'tervix.channel_mixer': { mix_rr: 100, mix_rg: 0, mix_rb: 0, mix_gr: 0, mix_gg: 100, mix_gb: 0, mix_br: 0, mix_bg: 0, mix_bb: 100, preserve_gray: 1 },
  'tervix.tone_eq': { ...zeros('ev_m4', 'ev_m3', 'ev_m2', 'ev_m1', 'ev_0', 'ev_p1', 'ev_p2', 'ev_p3', 'ev_p4'), smoothing: 50, range_shift: 0 },
  'tervix.lut': { amount: 100 },
  'tervix.recolor': { neutral_guard: 10, smoothing: 50, around_radius: 15 },
  'tervix.color_console': { smoothing: 50 },
};

function pick(values: Values | undefined, names: readonly string[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const name of names) if (values && name in values) out[name] = values[name];
  return out;
}

/** Parameters filled from the numeric defaults when a node is added or upgraded and lacks them. */
export const FILLED_FROM_DEFAULTS: Readonly<Record<string, readonly string[]>> = Object.fromEntries(
  (
    [
      ['transform', 'move_x move_y size rotate pivot_x pivot_y'],
      ['blur', 'radius angle'],
      ['high_pass', 'radius'],
      ['denoise', 'strength'],
      ['nlm_denoise', 'strength'],
      ['noise', 'size seed color_grain'],
      ['grain', 'intensity size color_grain'],
      ['channel_gain', 'gain'],
      ['clarity', 'texture clarity local_contrast'],
      ['luminance_range_mask', 'low high feather'],
      ['color_range_mask', 'range falloff'],
      ['selection_mask', 'feather grow smooth border_width ramp antialias matte_contrast matte_reach'],
      ['vignette', 'vignette vignette_mid softness'],
      ['hot_pixel', 'sensitivity'],
      ['fx_shadow', 'size distance angle inner'],
      ['fx_glow', 'size inner'],
      ['fx_bevel', 'size depth angle'],
      ['depth_map', 'edges flatten near_clip far_clip size'],
      ['fx_gradient_overlay', 'angle midpoint'],
      ['gradient', 'angle midpoint alpha_a alpha_b'],
      ['gradient_map', 'midpoint'],
      ['output', 'quality long_edge'],
      ['blend', 'opacity clip'],
      ['paint', 'heal'],
      ['clone', 'heal'],
      ['measure', 'smoothing'],
      ['compare', 'level softness'],
      ['math', 'constant scale offset'],
      ['morphology', 'radius'],
      ['guided_filter', 'radius epsilon'],
      ['guided_filter_mask', 'radius epsilon'],
      ['edge_field', 'scale threshold softness'],
      ['soft_clip', 'ceiling knee toe'],
      ['median', 'radius percentile'],
      ['median_mask', 'radius percentile'],
      ['distance_field', 'max_distance'],
      ['chroma_key', 'key_r key_g key_b tolerance softness'],
      ['chroma_key_despill', 'key_r key_g key_b spill'],
      ['depth_normals', 'strength cliff'],
      ['displacement_map', 'strength max_displacement'],
      ['remap', 'in_low in_high gamma out_low out_high clamp'],
      ['smart_mask', 'threshold expand feather'],
    ] as const
  ).map(([op, names]) => [`tervix.${op}`, names.split(' ')]),
);

/** Text parameters' defaults per type, used when a text parameter is absent. */
export const TEXT_DEFAULTS: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  'tervix.grain': { pattern: 'standard', format: '35mm' },
  'tervix.noise': { pattern: 'standard', format: '35mm' },
  'tervix.black_white': { hue_curve: '', filter: '', ir_curve: '', far_filter: '', depth_curve: '', ir_interp: '', depth_interp: '' },
  'tervix.paper': { toner: '' },
  'tervix.tone_profile': { film: '' },
  'tervix.image_source': { highlights: 'blend', sharpening: 'standard' },
  'tervix.lens_correct': { dist_model: 'none' },
  'tervix.grid_warp': { cols_u: '', rows_v: '', mesh: '[]', edges: 'clamp' },
  'tervix.shape_warp': { shapes: '[]', edges: 'clamp' },
  'tervix.file': { path: '' },
  'tervix.catalog': { image: '', mode: 'developed' },
  'tervix.merge': { fit: 'stretch' },
  'tervix.blend': { fit: 'stretch' },
  'tervix.view_transform': { mode: 'sigmoid' },
  'tervix.chromatic_adapt': { illuminant: 'custom' },
  'tervix.recolor': { curves: '', surfaces: '', hue_hue_mode: '', by_mask: '', pairs: '' },
  'tervix.flare': { streak_color: '#5aa0ff', streak_stops: '', preset: '', spots_off: '[]' },
  'tervix.halation': { format: '35mm' },
  'tervix.sharpening': { mode: 'vivid' },
  [GROUP_TYPE]: { mode: 'vivid' },
  'tervix.dof': { character: '', character_prior: '' },
  'tervix.measure': { metric: 'luma' },
  'tervix.compare': { op: 'gt' },
  'tervix.logic': { op: 'and' },
  'tervix.math': { op: 'add' },
  'tervix.morphology': { mode: 'erode', shape: 'round', coverage: 'soft' },
  'tervix.edge_field': { operator: 'sobel' },
  'tervix.alpha_association': { mode: 'replace' },
  'tervix.soft_clip': { by: 'max' },
  'tervix.median': { rank: 'luminance' },
  'tervix.depth_normals': { reads: 'depth' },
  'tervix.color_transform': { from: 'linear_rec709', to: 'acescg' },
  'tervix.displacement_map': { edges: 'clamp' },
  'tervix.channel_extract': { channel: 'luma' },
  'tervix.channel_gain': { channel: 'luma' },
  'tervix.tone_mask': { range: 'midtones' },
  'tervix.smart_mask': { mode: 'click' },
  'tervix.matte_mask': { layer: '', names: '[]' },
  'tervix.key_light': { normals: 'auto' },
  'tervix.depth_map': { model: 'v2_small' },
  'tervix.color_checker': { chart: 'colorchecker-classic', quad: '', patches: '', fit: '' },
};

export interface Choice {
  id: string;
  label: string;
}

const choices = (text: string): Choice[] =>
  text.split('|').map((pair) => {
    const [id, label] = pair.split('=');
    return { id, label: label ?? id };
  });

const FIT = 'fit=Fit|fill=Fill|stretch=Stretch|none=None';
const GRAIN_PATTERN = 'fine=Fine|standard=Standard|coarse=Coarse|cinema=Cinema';
const GRAIN_FORMAT = '35mm|645|6x6|6x7|4x5';
const COLOR_SPACES =
  "linear_rec709=Linear Rec. 709 (Tervix's working space)|srgb=sRGB|linear_rec2020=Linear Rec. 2020|acescg=ACEScg|acescct=ACEScct|aces2065_1=ACES2065-1|linear_p3=Linear Display P3|display_p3=Display P3";

/** Menu choices of text parameters, per type and parameter, in menu order. */
export const MENU_CHOICES: Readonly<Record<string, Readonly<Record<string, readonly Choice[]>>>> = {
  'tervix.displacement_map': { edges: choices('clamp=Stretch|transparent=Transparent') },
  'tervix.key_light': { normals: choices('auto=File|camera=Camera|model=Model|off=Off') },
  'tervix.export_layer': { part: choices('rgb=Color planes (R, G, B)|alpha=Gray (alpha)') },
  'tervix.smart_mask': { mode: choices('click=Click to select|subject=Subject (one shot)|sky=Sky (one shot)') },
  'tervix.chromatic_adapt': { illuminant: choices('custom=Custom|d65=D65|d50=D50|a=Tungsten|f2=Fluor') },
  'tervix.view_transform': { mode: choices('sigmoid=Sigmoid|filmic=Filmic|agx=AgX|aces=ACES') },
  'tervix.lens_correct': { dist_model: choices('none=None|ptlens=PTLens|poly3=Poly3|poly5=Poly5') },
  'tervix.image_source': {
    highlights: choices('clip=Clip|blend=Blend'),
    sharpening: choices('off=Off|low=Low|standard=Standard|high=High'),
  },
  'tervix.nlm_denoise': { mode: choices('knn=KNN (fast)|nlm=NLM (thorough)') },
  'tervix.catalog': { mode: choices('developed=As developed|shot=As shot'), fit: choices(FIT) },
  'tervix.file': { space: choices('scene=Scene-linear|display=Display (Finish layer)') },
  'tervix.merge': { fit: choices(FIT) },
  'tervix.blend': {
    fit: choices(`${FIT}|place=Placed`),
    mode: choices(
      'normal=Normal|multiply=Multiply|screen=Screen|add=Add|overlay=Overlay|soft_light=Soft Light|hard_light=Hard Light|vivid_light=Vivid Light|linear_light=Linear Light',
    ),
  },
  'tervix.blur': { kind: choices('gaussian=Gaussian|box=Box|motion=Motion') },
  'tervix.sharpening': { mode: choices('vivid=Vivid|hipass=Hi Pass') },
  'tervix.luma_chroma_split': { part: choices('luma=Luminance|color=Color') },
  'tervix.grain': { pattern: choices(GRAIN_PATTERN), format: choices(GRAIN_FORMAT) },
  'tervix.noise': { pattern: choices(GRAIN_PATTERN), format: choices(GRAIN_FORMAT) },
  'tervix.channel_extract': { channel: choices('luma=Luma|r=Red|g=Green|b=Blue') },
  'tervix.channel_gain': { channel: choices('luma=Luma|red=Red|green=Green|blue=Blue') },
  'tervix.tone_mask': { range: choices('shadows=Shadows|midtones=Midtones|highlights=Highlights|bell=Bell') },
  'tervix.measure': {
    metric: choices('luma=Luma|red=Red|green=Green|blue=Blue|hue=Hue|chroma=Chroma|saturation=Saturation|alpha=Alpha'),
  },
  'tervix.compare': { op: choices('gt=>|ge=≥|lt=<|le=≤|eq==|neq=≠') },
  'tervix.logic': { op: choices('and=And|or=Or|xor=Xor|subtract=Subtract') },
  'tervix.morphology': {
    mode: choices('erode=Erode|dilate=Dilate|open=Open|close=Close'),
    shape: choices('round=Round|square=Square'),
    coverage: choices('soft=Soft (grayscale)|hard=Hard (threshold at half)'),
  },
  'tervix.alpha_association': {
    mode: choices('replace=Replace alpha|extract=Extract alpha|premultiply=Premultiply|unpremultiply=Unpremultiply'),
  },
  'tervix.soft_clip': { by: choices('max=Brightest channel (hue kept)|channel=Each channel') },
  'tervix.median': { rank: choices('luminance=By luminance (one pixel\'s color)|channel=Each channel') },
  'tervix.depth_normals': { reads: choices('depth=Depth (near stands up)|height=Height (white stands up)') },
  'tervix.color_transform': { from: choices(COLOR_SPACES), to: choices(COLOR_SPACES) },
  'tervix.edge_field': { operator: choices('sobel=Sobel|scharr=Scharr|laplacian=Laplacian') },
  'tervix.math': {
    op: choices('add=Add|subtract=Subtract|multiply=Multiply|divide=Divide|min=Min|max=Max|difference=Difference|power=Power'),
  },
};

/** Explanations of single choices, shown beside the menu. */
export const CHOICE_EXPLANATIONS: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  'tervix.color_transform': {
    from: "Leave at Linear Rec. 709, Tervix's working space, unless a Color Transform earlier in the graph converted the picture. sRGB here decodes the picture again and darkens it.",
    to: "The space the picture leaves in. A second Color Transform back to Linear Rec. 709 returns it to Tervix's working space.",
  },
  'tervix.displacement_map': {
    edges:
      "Where the picture moves away from the frame's edge: Stretch carries the edge pixels across the gap, Transparent leaves nothing there for a crop or a layer below to fill.",
  },
};

/** The fifteen switch parameters: 0 or 1 in the store, Booleans for the back end. */
export const SWITCH_PARAMS: ReadonlySet<string> = FLAG_PARAMS;

/** Ranges of parameters only the pages know (group controls, the source's switches). */
const PAGE_GENERIC_RANGES: Readonly<Record<string, readonly [number, number]>> = {
  camera_wb: [0, 1],
  camera_matrix: [0, 1],
  mask_off: [0, 1],
  grade_strength: [0, 100],
};

const PAGE_TYPE_RANGES: Readonly<Record<string, Readonly<Record<string, readonly [number, number]>>>> = {
  [GROUP_TYPE]: { radius: [0, 200], intensity: [0, 100], keep_color: [0, 100], softening: [0, 200], detail_back: [0, 200], strength: [0, 100] },
};

/** Where a parameter in neither map ranges. */
export const FALLBACK_RANGE: readonly [number, number] = [-100, 100];

/** The known range of a parameter on a type (the type's own row, else the generic one), or null. */
export function knownRange(param: string, type: string): readonly [number, number] | null {
  return (
    PAGE_TYPE_RANGES[type]?.[param] ??
    TYPE_RANGES[type]?.[param] ??
    GENERIC_RANGES[param] ??
    PAGE_GENERIC_RANGES[param] ??
    (SWITCH_PARAMS.has(param) ? [0, 1] : null)
  );
}

/** The slider range of a parameter on a type; -100..100 when nothing knows it. */
export function paramRange(param: string, type: string): readonly [number, number] {
  return knownRange(param, type) ?? FALLBACK_RANGE;
}

export function hasKnownRange(param: string, type: string): boolean {
  return knownRange(param, type) !== null;
}

/** The store's clamp: a parameter whose range starts at 0 or above is never stored below 0;
 * nothing else is limited. */
export function clampToSignDomain(param: string, type: string, value: number): number {
  return paramRange(param, type)[0] >= 0 && value < 0 ? 0 : value;
}

/** The numeric default of a parameter (the registry's), or undefined. */
export function numericDefault(type: string, param: string): number | undefined {
  return NUMERIC_DEFAULTS[type]?.[param];
}

/** The initial value a new node of the type has for the parameter: its initial table, else the
 * registry's default. */
export function initialValue(type: string, param: string): number | undefined {
  return INITIAL_PARAMS[type]?.[param] ?? NUMERIC_DEFAULTS[type]?.[param];
}

/** A text parameter's default, or undefined. */
export function textDefault(type: string, param: string): string | undefined {
  return TEXT_DEFAULTS[type]?.[param];
}

export function menuChoices(type: string, param: string): readonly Choice[] | undefined {
  return MENU_CHOICES[type]?.[param];
}

/** The node's params with its missing initial values and missing fill-from-default parameters
 * added (Grain's `by_frame` is never filled into an existing node: its absence reads as off).
 * Returns the same record when nothing was missing. */
export function fillMissingParams(type: string, params: Readonly<Record<string, number>> | undefined, forNewNode: boolean): Record<string, number> {
  const base = params ?? {};
  let out: Record<string, number> | null = null;
  const add = (name: string, value: number | undefined) => {
    if (value === undefined || name in base) return;
    out ??= { ...base };
    out[name] = value;
  };
  for (const [name, value] of Object.entries(INITIAL_PARAMS[type] ?? {})) {
    if (!forNewNode && type === 'tervix.grain' && name === 'by_frame') continue;
    add(name, value);
  }
  for (const name of FILLED_FROM_DEFAULTS[type] ?? []) add(name, NUMERIC_DEFAULTS[type]?.[name]);
  return out ?? (base as Record<string, number>);
}

/** The publish control for an inner parameter: a menu when the parameter has named choices or is
 * a switch, else a number control with the parameter's range. */
export function publishControlFor(node: GraphNode, param: string, label: string): PublishedControl {
  const menu = menuChoices(node.type, param);
  if (menu) {
    return { label, node: node.id, param, options: menu.map((c) => ({ label: c.label, writes: [{ node: node.id, param, value: c.id }] })) };
  }
  if (SWITCH_PARAMS.has(param)) {
    return {
      label,
      node: node.id,
      param,
      options: [
        { label: 'Off', writes: [{ node: node.id, param, value: 0 }] },
        { label: 'On', writes: [{ node: node.id, param, value: 1 }] },
      ],
    };
  }
  const [low, high] = paramRange(param, node.type);
  return { label, node: node.id, param, range: [low, high] };
}

export interface DepthModel {
  id: string;
  short: string;
  label: string;
  status: string;
  downloadId: string;
  sizes: readonly number[];
  /** What the model reads, and what each reading size costs. */
  hint: string;
  sizeHints: Readonly<Record<number, string>>;
}

/** The depth models a Depth Map can read with, the first being the default. */
export const DEPTH_MODELS: readonly DepthModel[] = [
  {
    id: 'v2_small',
    short: 'V2 SMALL',
    label: 'Depth Anything V2 Small',
    status: 'depth',
    downloadId: 'depth_anything_v2_small',
    sizes: [518, 700, 1036],
    hint: "Depth Anything V2 Small: small and fast, the subject's outline and the scene's planes. DA3 Large reads more relief inside a subject",
    sizeHints: { 518: "Read the scene at the model's own size, 518 px: fastest, the detail every other setting starts from", 700: 'about twice the time', 1036: 'about four times the time and memory' },
  },
  {
    id: 'da3_mono_large',
    short: 'DA3 LARGE',
    label: 'Depth Anything 3 Mono Large',
    status: 'depthDa3',
    downloadId: 'depth_anything_3_mono_large',
    sizes: [504, 1008],
    hint: "Depth Anything 3 Mono Large: relief inside a subject (a face, a beak, a wing edge), about four times V2's time and memory",
    sizeHints: { 504: 'a second or so', 1008: 'about four times the time and several GB of memory' },
  },
];

/** The depth model of an id; an unknown id reads as the default model. */
export function depthModel(id: string | undefined): DepthModel {
  return DEPTH_MODELS.find((m) => m.id === id) ?? DEPTH_MODELS[0];
}

export function isKnownDepthModel(id: string | undefined): boolean {
  return DEPTH_MODELS.some((m) => m.id === id);
}

/** The size the model allows nearest to the asked one (ties to the first). */
export function snapDepthSize(modelId: string | undefined, size: number): number {
  const sizes = depthModel(modelId).sizes;
  let best = sizes[0];
  for (const s of sizes) if (Math.abs(s - size) < Math.abs(best - size)) best = s;
  return best;
}
