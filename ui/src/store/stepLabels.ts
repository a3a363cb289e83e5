// What the History tab calls the steps of the actions that have no text of their own in the label
// table: each names the user's action ("Heal stroke", "New Pixel layer", "Curves on") rather than
// the action's type. Names are read from the state before the step.
import { findNodeDeep, type GraphNode } from '../graph/model';
import type { Action, AppState } from './state';

const str = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const upper = (t: string) => (t === '' ? t : t[0].toUpperCase() + t.slice(1));
const words = (t: string) => t.replace(/_/g, ' ');

/** The Finish layer kinds by their label. */
const LAYER_KINDS: Readonly<Record<string, string>> = {
  paint: 'Pixel',
  fix: 'Fill',
  lift: 'Isolate',
  dodgeburn: 'Dodge & Burn',
  fill: 'Fill',
  gradient: 'Gradient',
  image: 'Image',
  catalog_image: 'Image',
  warp: 'Warp',
  exposure: 'Exposure',
  curves: 'Curves',
  levels: 'Levels',
  white_balance: 'White Balance',
  color: 'Color',
  color_balance: 'Color Balance',
  black_white: 'Black & White',
  invert: 'Invert',
};

const EFFECTS: Readonly<Record<string, string>> = {
  shadow: 'Shadow',
  glow: 'Glow',
  color_overlay: 'Color Overlay',
  gradient_overlay: 'Gradient Overlay',
  bevel: 'Bevel / Emboss',
  blur: 'Blur',
};

const RECIPES: Readonly<Record<string, string>> = { denoise: 'Noise Reduction', sky: 'Sky Rescue' };

/** A node's name at any depth (the Finish group's layers included), else its id. */
function nameOf(s: AppState, id: unknown): string {
  const text = str(id);
  const node = findNodeDeep(s.nodes, text) ?? findNodeDeep(s.nodes.find((n) => n.id === 'art')?.groupNodes ?? [], text);
  return node?.name ?? text;
}

/** The Finish layer a blend or content id belongs to, by the blend's name. */
function layerName(s: AppState, id: unknown): string {
  const text = str(id);
  const inner: readonly GraphNode[] = s.nodes.find((n) => n.id === 'art')?.groupNodes ?? [];
  const blend = inner.find((n) => n.id === text) ?? inner.find((n) => n.id === text.replace(/^art_p/, 'art_b'));
  return blend?.name ?? nameOf(s, text);
}

/** What a brush stroke on a Finish layer does, from its record. */
function strokeKind(s: AppState, a: Action): string {
  const st = isRecord(a.stroke) ? a.stroke : {};
  if (st.heal === true) return 'Heal stroke';
  if (typeof st.src_dx === 'number') return 'Clone stroke';
  if (st.erase === true) return 'Erase stroke';
  if (st.blur === true) return 'Blur stroke';
  if (st.blend === true) return 'Blend stroke';
  const inner: readonly GraphNode[] = s.nodes.find((n) => n.id === 'art')?.groupNodes ?? [];
  const content = inner.find((n) => n.id === str(a.id).replace(/^art_b/, 'art_p')) ?? inner.find((n) => n.id === str(a.id));
  if (content?.artKind === 'dodgeburn') return st.color === '#000000' ? 'Burn stroke' : 'Dodge stroke';
  return 'Paint stroke';
}

export const STEP_LABELS: Readonly<Record<string, (s: AppState, a: Action) => string>> = {
  // Develop sections and recipes.
  set_category: (_s, a) => `${str(a.title)} ${a.on === false ? 'off' : 'on'}`,
  set_recipe: (_s, a) => `${RECIPES[str(a.recipe)] ?? upper(str(a.recipe))} ${a.on === false ? 'off' : 'on'}`,
  set_denoise_method: (_s, a) => (a.model === true ? 'Noise Reduction: model' : 'Noise Reduction: classic'),
  add_recipe: (_s, a) => `Add recipe ${str(isRecord(a.recipe) ? a.recipe.name : a.name)}`.trim(),
  add_color_set: () => 'Add a Color Set',
  remove_color_set: () => 'Remove a Color Set',
  set_section_export: (_s, a) => (a.on === false ? `Stop exporting ${str(a.title)}` : `Export ${str(a.title)} as a layer`),
  set_published: (s, a) => `${nameOf(s, a.id)}: ${str(a.label)}`,
  set_published_choice: (s, a) => `${nameOf(s, a.id)}: ${str(a.label)}`,
  apply_preset: (_s, a) => (isRecord(a.preset) && str(a.preset.name) !== '' ? `Preset "${str(a.preset.name)}"` : 'Apply preset'),
  paste_edits: () => 'Paste Edits',
  link_match: () => 'Match to this photo',
  // The photograph's geometry.
  flip_photo: (_s, a) => (a.axis === 'v' ? 'Flip vertical' : 'Flip horizontal'),
  turn_photo: (_s, a) => (Number(a.quarters) < 0 ? 'Rotate 90° left' : 'Rotate 90° right'),
  // Masks and regions.
  add_region: (s, a) => `${nameOf(s, a.id)}: add ${words(str(isRecord(a.region) ? a.region.kind ?? a.region.type ?? 'region' : 'region'))}`,
  remove_region: (s, a) => `${nameOf(s, a.id)}: remove a region`,
  clear_regions: (s, a) => `${nameOf(s, a.id)}: clear`,
  set_regions: (s, a) => `${nameOf(s, a.id)}: regions`,
  set_region_op: (s, a) => `${nameOf(s, a.id)}: ${words(str(a.op))}`,
  set_region_smooth: (s, a) => `${nameOf(s, a.id)}: smooth`,
  set_region_off: (s, a) => `${nameOf(s, a.id)}: ${a.off ? 'hide a region' : 'show a region'}`,
  move_region: (s, a) => `${nameOf(s, a.id)}: move a region`,
  move_region_point: (s, a) => `${nameOf(s, a.id)}: move a point`,
  reset_mask: (s, a) => `Reset ${nameOf(s, a.id)}`,
  add_polish_stroke: () => 'Polish stroke',
  update_polish_stroke: () => 'Polish stroke',
  load_selection_from_mask: () => 'Selection from mask',
  convert_mask_to_selection: () => 'Mask to selection',
  convert_mask_to_pixels: () => 'Mask to pixels',
  point_matte_at_bake: () => 'Bake the matte',
  add_inpaint_for: () => 'Remove object',
  remove_inpaint: () => 'Bring the object back',
  // Graph editing.
  set_node_tint: (s, a) => `Tint ${nameOf(s, a.id)}`,
  set_node_note: (s, a) => `Note on ${nameOf(s, a.id)}`,
  node_outside: (s, a) => `Grade outside ${nameOf(s, a.id)}`,
  splice_node_into_wire: (s, a) => `Insert ${nameOf(s, a.id)}`,
  extract_node: (s, a) => `Take out ${nameOf(s, a.id)}`,
  // The Finish stack.
  art_add_layer: (_s, a) => `New ${LAYER_KINDS[str(a.kind)] ?? 'Pixel'} layer`,
  art_add_fill_layer: () => 'New Fill layer',
  art_add_smart_layer: () => 'New Smart layer',
  art_add_file_layers: (_s, a) => (Array.isArray(a.items) && a.items.length !== 1 ? `New ${plural(a.items.length, 'image layer', 'image layers')}` : 'New Image layer'),
  art_add_image_layer: (_s, a) => (str(a.name) !== '' ? `New Image layer "${str(a.name)}"` : 'New Image layer'),
  art_layer_via_copy: () => 'New layer via copy',
  art_duplicate_layer: (s, a) => `Duplicate ${layerName(s, a.id)}`,
  art_remove_layer: (s, a) => `Remove ${layerName(s, a.id)}`,
  art_move_layer: (s, a) => `Move ${layerName(s, a.id)} ${Number(a.delta) > 0 ? 'up' : 'down'}`,
  art_layer_set: (s, a) => {
    const name = layerName(s, a.id);
    if (typeof a.enabled === 'boolean') return `${a.enabled ? 'Show' : 'Hide'} ${name}`;
    if (a.opacity !== undefined) return `${name}: opacity`;
    if (a.mode !== undefined) return `${name}: blend mode`;
    if (a.name !== undefined) return `Rename ${name}`;
    return `${name}: settings`;
  },
  art_clip_layer: (s, a) => (a.clip === false || a.clip === 0 ? `Unclip ${layerName(s, a.id)}` : `Clip ${layerName(s, a.id)}`),
  art_set_export: (s, a) => (a.on === false ? `Stop exporting ${layerName(s, a.id)}` : `Export ${layerName(s, a.id)}`),
  art_set_mask_export: (s, a) => (a.on === false ? `Stop exporting ${layerName(s, a.id)}'s mask` : `Export ${layerName(s, a.id)}'s mask`),
  art_add_stroke: strokeKind,
  art_update_stroke: strokeKind,
  art_content_set: (s, a) => `${layerName(s, a.id)}: ${words(str(a.param))}`,
  art_image_source: (s, a) => `${layerName(s, a.id)}: new picture`,
  art_set_quad: (s, a) => `Transform ${layerName(s, a.id)}`,
  art_flip_layer: (s, a) => `${a.axis === 'v' ? 'Flip vertical' : 'Flip horizontal'}: ${layerName(s, a.id)}`,
  art_add_fx: (s, a) => `${layerName(s, a.id)}: add ${EFFECTS[str(isRecord(a.fx) ? a.fx.kind ?? a.fx.type : a.fx)] ?? 'effect'}`,
  art_remove_fx: (s, a) => `${layerName(s, a.id)}: remove ${nameOf(s, a.fxId)}`,
  art_fx_move: (s, a) => `${layerName(s, a.id)}: reorder effects`,
  art_fx_set: (s, a) => `${nameOf(s, a.fxId)}: ${words(str(a.param))}`,
  art_add_mask: (s, a) => `Add a mask to ${layerName(s, a.id)}`,
  art_remove_mask: (s, a) => `Remove ${layerName(s, a.id)}'s mask`,
  art_mask_from_selection: () => 'Mask from selection',
  art_fill_from_selection: () => 'Fill the selection',
  art_remove_from_selection: () => 'Erase the selection',
  art_group_layers: (_s, a) => `Group ${plural(Array.isArray(a.ids) ? a.ids.length : 0, 'layer', 'layers')}`,
  art_ungroup: (s, a) => `Ungroup ${layerName(s, a.id)}`,
  art_arm_dodge: () => 'New Dodge & Burn layer',
  art_bake_warp: (s, a) => `Bake the warp of ${layerName(s, a.id)}`,
  art_unbake_warp: (s, a) => `Unbake the warp of ${layerName(s, a.id)}`,
};
