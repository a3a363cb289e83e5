// The decisions behind the node inspector's plain rows, free of any view: which option menus,
// switches and sliders a node of a type shows, in which order and with which labels, and the
// port guide of a node without dials.
import { FLAG_PARAMS } from '../graph/flags';
import { NUMERIC_DEFAULTS } from '../graph/registryTables';
import { hasKnownRange, MENU_CHOICES, type Choice } from '../graph/params';
import type { GraphNode } from '../graph/model';

/** Parameters never shown as plain rows. */
export const NEVER_SHOWN: ReadonlySet<string> = new Set(['opacity', 'invert', 'points', 'strokes', 'mask_off']);

/** Parameters the depth-mask block shows instead. */
export const DEPTH_MASK_PARAMS: ReadonlySet<string> = new Set([
  'depth_on', 'depth_invert', 'depth_black', 'depth_white', 'depth_gamma', 'depth_black_soft', 'depth_white_soft', 'depth_band', 'depth_center', 'depth_range', 'depth_band_soft',
]);

/** Types with a face of their own, which never get plain rows. */
export const OWN_FACE_TYPES: ReadonlySet<string> = new Set(
  (
    'hue_range_mask color_grade color_balance curves levels black_white crop_rotate brush_mask range_mask radial_mask linear_mask image_source file ' +
    'luminance_range_mask exposure standard_color detail split_tone tone_profile color_bend tone_eq recolor color_console smart_mask'
  )
    .split(' ')
    .map((op) => `tervix.${op}`),
);

/** Types that borrow a Develop section's face, with that section's title. */
export const SECTION_FACES: Readonly<Record<string, string>> = {
  'tervix.exposure': 'Exposure',
  'tervix.standard_color': 'Color',
  'tervix.levels': 'Levels',
  'tervix.curves': 'Curves',
  'tervix.paper': 'Print',
  'tervix.tone_eq': 'Tone Equalizer',
  'tervix.color_balance': 'Color Wheels',
  'tervix.color_console': 'Color Tune',
  'tervix.color_bend': 'Color Bend',
  'tervix.recolor': 'Recolor',
  'tervix.detail': 'Detail',
  'tervix.crop_rotate': 'Geometry',
};

/** Slider labels by type; the order of a type's entries is the order of its rows. */
export const SLIDER_LABELS: Readonly<Record<string, ReadonlyArray<readonly [string, string]>>> = {
  'tervix.vignette': [['vignette', 'Amount'], ['vignette_mid', 'Midpoint'], ['softness', 'Softness']],
  'tervix.sharpen': [['amount', 'Unsharp'], ['radius', 'Radius'], ['threshold', 'Threshold']],
  'tervix.detail_eq': [['fine', 'Fine'], ['small', 'Small'], ['medium', 'Medium'], ['large', 'Large'], ['broad', 'Broad'], ['shadows', 'Shadows'], ['midtones', 'Midtones'], ['highlights', 'Highlights'], ['red', 'Red'], ['green', 'Green'], ['blue', 'Blue']],
  'tervix.grain': [['intensity', 'Grain amount'], ['size', 'Grain size'], ['shadows_gain', 'Shadow grain'], ['midtones_gain', 'Midtone grain'], ['highlights_gain', 'Highlight grain'], ['red_gain', 'Red grain'], ['green_gain', 'Green grain'], ['blue_gain', 'Blue grain']],
  'tervix.fog': [['density', 'Density'], ['start', 'Start distance'], ['falloff', 'Falloff'], ['fog_level', 'Fog brightness'], ['texture', 'Texture'], ['texture_size', 'Texture size'], ['texture_shift', 'Texture shift'], ['fog_hue', 'Fog hue'], ['fog_sat', 'Fog color'], ['desat', 'Far desaturate']],
  'tervix.dof': [['aperture', 'Aperture'], ['focus', 'Focus distance'], ['blades', 'Blades'], ['blade_curve', 'Blade curve'], ['fringe', 'Fringing'], ['field_curve', 'Field curvature'], ['glow', 'Glow']],
  'tervix.lens_correct': [['distortion', 'Distortion'], ['ca_red', 'Fringe R/C'], ['ca_blue', 'Fringe B/Y'], ['vignette', 'Lens vignetting'], ['vignette_mid', 'Lens vig. range']],
};

/** A parameter's plain label: underscores as blanks, the first letter upper-cased. */
export const plainLabel = (param: string): string => {
  const t = param.replace(/_/g, ' ');
  return t.charAt(0).toUpperCase() + t.slice(1);
};

export const FEATHER_GUIDED_HINT = "Soften the edge along the photograph's own edges: hair and fur keep their shape where the picture has an edge, a plain feather elsewhere";

export interface PlainRows {
  options: Array<{ param: string; label: string; choices: readonly Choice[] }>;
  flags: Array<{ param: string; label: string; hint?: string }>;
  sliders: Array<{ param: string; label: string }>;
}

/** Whether a node of this type shows plain rows at all. */
export const takesPlainRows = (node: GraphNode): boolean => !SECTION_FACES[node.type] && !OWN_FACE_TYPES.has(node.type) && node.type !== 'tervix.group' && node.isGroup !== true;

/** Whether the type shows the depth-mask block (a mask type with depth_on, but the smart mask). */
export const hasDepthBlock = (type: string): boolean => type.endsWith('_mask') && type !== 'tervix.smart_mask' && NUMERIC_DEFAULTS[type]?.depth_on !== undefined;

/** A node's plain rows: options, flags, sliders, each under the exclusions of its kind. */
export function plainRows(node: GraphNode): PlainRows {
  const type = node.type;
  const declared = Object.keys(NUMERIC_DEFAULTS[type] ?? {});
  const names = [...declared, ...Object.keys(node.params ?? {}).filter((k) => !declared.includes(k))];
  const depth = hasDepthBlock(type);
  const excluded = (p: string) => NEVER_SHOWN.has(p) || (depth && DEPTH_MASK_PARAMS.has(p)) || (type === 'tervix.gradient' && (p === 'angle' || p === 'midpoint'));
  const flags = names
    .filter((p) => FLAG_PARAMS.has(p) && !excluded(p) && !(p === 'by_frame' && (type === 'tervix.grain' || type === 'tervix.noise')))
    .map((param) => (param === 'feather_guided' ? { param, label: 'Feather follows the picture', hint: FEATHER_GUIDED_HINT } : { param, label: plainLabel(param) }));
  const labels = SLIDER_LABELS[type] ?? [];
  const labelOf = new Map(labels);
  const order = (p: string) => {
    const i = labels.findIndex(([k]) => k === p);
    return i < 0 ? labels.length : i;
  };
  const sliders = names
    .filter((p) => !FLAG_PARAMS.has(p) && !excluded(p) && hasKnownRange(p, type))
    .map((p, i) => ({ p, i }))
    .sort((a, b) => order(a.p) - order(b.p) || a.i - b.i)
    .map(({ p }) => ({ param: p, label: labelOf.get(p) ?? plainLabel(p) }));
  const menus = MENU_CHOICES[type] ?? {};
  const options = Object.entries(menus)
    .filter(([p]) => !(type === 'tervix.key_light' && p === 'normals') && !(p === 'format' && (type === 'tervix.grain' || type === 'tervix.noise')))
    .map(([param, choices]) => ({ param, label: plainLabel(param), choices }));
  return { options, flags, sliders };
}

/** The input seats a node has, for the port guide. */
export const SEATS: ReadonlyArray<readonly [keyof GraphNode, string, string]> = [
  ['hasIn', 'in', 'Picture'],
  ['hasIn2', 'in2', 'Second picture'],
  ['hasIn3', 'in3', 'Third picture'],
  ['maskIn', 'mask', 'Mask'],
  ['alphaIn', 'alpha', 'Alpha'],
];
