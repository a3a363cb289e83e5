// The pages' node catalogue: every node type's display name, colour category, palette section and
// one-line description, with the palette tree, breadcrumbs and the palette's search. Input seats
// and what they accept are in ports.ts; parameter tables in params.ts.
import { GROUP_TYPE, TYPE_PREFIX } from './model';

export type Category = 'source' | 'color' | 'detail' | 'masking' | 'utility' | 'group';

export interface CategoryInfo {
  id: Category;
  label: string;
  color: string;
}

/** Categories in their order, with labels and card colours. */
export const CATEGORIES: readonly CategoryInfo[] = [
  { id: 'source', label: 'Source', color: '#7a7a7a' },
  { id: 'color', label: 'Color', color: '#d98a3d' },
  { id: 'detail', label: 'Detail', color: '#3fa39a' },
  { id: 'masking', label: 'Masking', color: '#8b6fc4' },
  { id: 'utility', label: 'Utility', color: '#5b7fb0' },
  { id: 'group', label: 'Group', color: '#c9a227' },
];

/** The card colour of a category; a node without a known category shows as a utility. */
export const categoryColor = (cat: string | undefined): string => CATEGORIES.find((c) => c.id === cat)?.color ?? '#5b7fb0';

export interface PaletteSection {
  id: string;
  label: string;
  family: Category;
}

/** Palette sections in their order. */
export const SECTIONS: readonly PaletteSection[] = [
  { id: 'source', label: 'Source', family: 'source' },
  { id: 'geometry', label: 'Geometry', family: 'source' },
  { id: 'tone', label: 'Tone', family: 'color' },
  { id: 'color', label: 'Color', family: 'color' },
  { id: 'looks', label: 'Looks', family: 'color' },
  { id: 'sharpen', label: 'Sharpen & Detail', family: 'detail' },
  { id: 'blur', label: 'Blur & Smooth', family: 'detail' },
  { id: 'noise', label: 'Noise', family: 'detail' },
  { id: 'film', label: 'Film & Lens', family: 'detail' },
  { id: 'depth', label: 'Depth', family: 'detail' },
  { id: 'retouch', label: 'Retouch & Paint', family: 'detail' },
  { id: 'masks', label: 'Masks', family: 'masking' },
  { id: 'range_masks', label: 'Range Masks', family: 'masking' },
  { id: 'mask_tools', label: 'Mask Tools', family: 'masking' },
  { id: 'channels', label: 'Channels', family: 'utility' },
  { id: 'math', label: 'Math & Logic', family: 'utility' },
  { id: 'color_space', label: 'Color Space', family: 'utility' },
  { id: 'composite', label: 'Composite', family: 'utility' },
  { id: 'layer_fx', label: 'Layer Effects', family: 'utility' },
  { id: 'output', label: 'Output', family: 'utility' },
];

export interface CatalogueEntry {
  type: string;
  name: string;
  cat: Category;
  blurb: string;
  /** The palette section; absent for the types the palette never offers. */
  section?: string;
}

/** Rows per palette section: [op, display name, blurb, category when not the section's family]. */
type Row = readonly [op: string, name: string, blurb: string, cat?: Category];

const PALETTE_ROWS: Readonly<Record<string, readonly Row[]>> = {
  source: [
    ['catalog', 'Catalog', 'Another photograph from the catalog, as developed or as shot: the double-exposure source'],
    ['color_checker', 'Color Checker', 'Calibrates the colors against a photographed chart: a matrix and an exposure fitted to its patches'],
    ['file', 'File', 'An image file from disk as a picture, with its page alpha as a mask'],
    ['image_source', 'Image Source', 'The decoded photograph'],
  ],
  geometry: [
    ['crop_rotate', 'Crop & Rotate', 'Crops, straightens, flips and turns the frame'],
    ['displacement_map', 'Displacement Map', 'Moves the picture by two fields, one for each direction', 'utility'],
    ['grid_warp', 'Grid Warp', 'Bends the picture with a mesh of handles'],
    ['lens_correct', 'Lens Correction', "Corrects the lens's distortion, color fringes and vignetting"],
    ['perspective', 'Perspective', 'Straightens converging verticals and horizontals'],
    ['shape_warp', 'Shape Warp', 'Pushes, pulls and pins parts of the picture with drawn shapes'],
    ['transform', 'Transform', 'Moves, scales and rotates the picture about a pivot', 'utility'],
    ['layer_warp', 'Warp', 'Warps the picture by a grid or by shapes, weighted by a mask'],
  ],
  tone: [
    ['curves', 'Curves', 'Tone curves for the whole picture and for each channel'],
    ['exposure', 'Exposure', 'Exposure, contrast, highlights, shadows, whites and blacks'],
    ['levels', 'Levels', 'Sets the black and white points and bends the tones between them'],
    ['soft_clip', 'Technical Soft Clip', 'Rolls bright values smoothly under a ceiling instead of clipping them'],
    ['tone_eq', 'Tone Equalizer', 'Brightens or darkens each band of brightness on its own, keeping local contrast'],
    ['tone_profile', 'Tone Profile', "Maps the scene's light to the display: contrast, highlight roll-off and a film-like toe"],
    ['view_transform', 'View Transform', 'The scene-to-display rendering, chosen: sigmoid, filmic, AgX, ACES. Use instead of Tone Profile'],
  ],
  color: [
    ['chroma_key_despill', 'Chroma Key (Despill)', "Takes the key color's spill off the edges of a keyed subject"],
    ['chromatic_adapt', 'Chromatic Adaptation', 'Adapts the colors from one light source to another'],
    ['standard_color', 'Color', 'White balance, tint, saturation and vibrance'],
    ['color_balance', 'Color Balance', 'Shifts the hue, saturation and brightness of the shadows, midtones and highlights'],
    ['color_bend', 'Color Bend', 'Bends one color toward another and carries its neighbors along'],
    ['color_grade', 'Color Grade', 'Shifts the hue, saturation and exposure of one band of hues'],
    ['color_console', 'Color Tune', 'Tunes the hue, saturation and brightness of each color band'],
    ['recolor', 'Recolor', 'Reshapes colors by curves of hue, saturation, brightness and depth'],
    ['white_balance', 'White Balance', 'Sets the color temperature and tint'],
  ],
  looks: [
    ['lut', '3D LUT', 'Applies a .cube look-up table, blended by amount'],
    ['black_white', 'Black & White', 'Converts to black and white with a filter for each color'],
    ['desaturate', 'Desaturate', 'Takes the color out, by amount'],
    ['gradient_map', 'Gradient Map', "Maps the picture's tones onto a gradient of three colors"],
    ['paper', 'Print', 'A darkroom print: paper grade, exposure time, split grade and toning'],
  ],
  sharpen: [
    ['clarity', 'Clarity', 'Local contrast at three scales: texture, clarity and local contrast'],
    ['detail', 'Detail', 'Texture, clarity and dehaze, weighted by tone and color'],
    ['detail_eq', 'Detail Equalizer', 'Raises or lowers the detail at five scales, from fine to broad'],
    ['high_pass', 'High Pass', "Keeps only the picture's fine detail, over middle gray"],
    ['sharpen', 'Sharpen', 'Unsharp-mask sharpening with a radius and a threshold'],
    ['sharpening', 'Sharpening', 'Sharpening through a high-pass or vivid-light blend that keeps the color'],
  ],
  blur: [
    ['blur', 'Blur', 'Gaussian, box or motion blur'],
    ['guided_filter', 'Guided Filter', 'Smooths the picture while keeping the edges of a guide'],
    ['median', 'Median / Percentile', 'Takes the median, or another percentile, of each neighborhood'],
    ['skin_soften', 'Skin Softening', 'Softens skin and brings its fine detail back'],
  ],
  noise: [
    ['denoise', 'Denoise', 'Reduces the noise in brightness and color'],
    ['nlm_denoise', 'Detail Denoise', 'Removes noise by matching similar patches, keeping fine detail'],
    ['hot_pixel', 'Hot Pixels', 'Finds stuck and hot pixels and fills them in'],
    ['model_denoise', 'Model Denoise', "The SCUNet denoiser's answer for the source, blended in: luminance, chroma, edge detail"],
  ],
  film: [
    ['grain', 'Grain', 'Film grain by format and pattern, weighted by tone and channel'],
    ['noise', 'Grain Field', 'A field of grain on its own, to blend or to mask'],
    ['halation', 'Halation', 'The red glow that film gives around bright edges'],
    ['vignette', 'Vignette', 'Darkens or lightens the corners'],
  ],
  depth: [
    ['key_light', 'Depth Lighting', 'Relights the scene from the depth map with lights you place'],
    ['depth_map', 'Depth Map', 'How the depth plane every depth tool reads is refined against the photograph: edges and flatten'],
    ['dof', 'Depth of Field', "A lens's blur by distance, with the shape of its blades and its character"],
    ['fog', 'Fog', 'Haze that thickens with distance'],
    ['flare', 'Lens Flare', "The lens's flare for the Depth Lighting rig's lights: glow, rays, ghosts, veil"],
    ['depth_normals', 'Normals from Depth', 'Surface directions worked out from a depth or height field', 'utility'],
  ],
  retouch: [
    ['clone', 'Clone / Heal', 'Copies or heals pixels from a source along brush strokes', 'utility'],
    ['inpaint', 'Inpaint', 'Fills a masked region with what should be there'],
    ['paint', 'Paint', "RGBA strokes on a transparent canvas; the Finish tab's pixel layer", 'utility'],
  ],
  masks: [
    ['brush_mask', 'Brush Mask', 'A mask painted with the brush'],
    ['linear_mask', 'Linear Mask', 'A straight gradient mask'],
    ['matte_mask', 'Object Mask', 'Objects a render named in its own OpenEXR (Cryptomatte or a matte channel) as a mask, exact to the pixel'],
    ['radial_mask', 'Radial Mask', 'An elliptical gradient mask'],
    ['selection_mask', 'Selection Mask', 'A selection drawn on the photograph, as a mask'],
    ['smart_mask', 'Smart Mask', "A model's selection (subject, sky, or your clicks) as a mask; computed on demand, cached beside the photo"],
  ],
  range_masks: [
    ['chroma_key', 'Chroma Key', 'A mask of everything near a key color'],
    ['color_range_mask', 'Color Range Mask', 'A mask of the colors near a chosen one'],
    ['hue_range_mask', 'Hue Range Mask', 'A mask of one band of hues'],
    ['luminance_range_mask', 'Luminance Mask', 'A mask of a range of brightness'],
    ['range_mask', 'Range Mask', 'A mask by brightness, saturation and hue together'],
    ['tone_mask', 'Tone Mask', 'The shadows, midtones or highlights as a picture', 'utility'],
  ],
  mask_tools: [
    ['edge_field', 'Edge Field', 'The edges of a picture or of a field, as a field'],
    ['guided_filter_mask', 'Guided Filter (Mask)', "Refines a mask's edges against the picture"],
    ['invert_mask', 'Invert Mask', 'Flips a mask: what was selected is not, and the other way round'],
    ['median_mask', 'Median / Percentile (Mask)', "Takes the median, or another percentile, of a mask's neighborhoods"],
    ['morphology', 'Morphology', 'Grows, shrinks, opens or closes a mask'],
    ['distance_field', 'Signed Distance Field', "How far each pixel lies from the mask's edge, inside or out"],
  ],
  channels: [
    ['alpha_association', 'Alpha Association', 'Replaces, extracts, premultiplies or unpremultiplies the alpha'],
    ['channel_extract', 'Channel', 'One channel of the picture, as a picture'],
    ['channel_gain', 'Channel Gain', 'Raises or lowers one channel'],
    ['channel_join', 'Channel Join', 'Builds a picture from three planes and an alpha'],
    ['channel_mixer', 'Channel Mixer', 'Mixes each output channel from the three input channels'],
    ['luma_chroma_join', 'Luma / Color Join', 'Joins a brightness picture and a color picture'],
    ['luma_chroma_split', 'Luma / Color Split', 'Splits the picture into its brightness or its color'],
    ['luminance_extract', 'Luminance Extract', "The picture's brightness as a field"],
  ],
  math: [
    ['compare', 'Compare', 'Where the field passes a threshold, feathered: the Blend If handles', 'masking'],
    ['conditional', 'Conditional', 'Chooses between two pictures by a mask'],
    ['invert', 'Invert', "Inverts the picture's colors"],
    ['logic', 'Logic', 'Combines two masks: and, or, xor, subtract', 'masking'],
    ['math', 'Math', 'Arithmetic on two fields'],
    ['measure', 'Measure', 'A field of one measure of the picture: brightness, a channel, hue, chroma', 'masking'],
    ['remap', 'Remap', "Remaps a field's range, with a gamma between"],
  ],
  color_space: [
    ['color_transform', 'Color Transform', 'Converts the picture from one color space to another'],
    ['gamut_map', 'Gamut Map', "Brings colors outside the output's gamut gently back inside", 'color'],
    ['to_display', 'To Display', 'Turns scene-linear light into display values'],
    ['to_scene', 'To Scene', 'Turns display values back into scene-linear light'],
  ],
  composite: [
    ['blend', 'Blend Mode', 'Blends a top layer over a base with a blend mode and an opacity'],
    ['fill', 'Fill', 'A flat color'],
    ['gradient', 'Gradient', 'A linear or radial gradient between colors'],
    ['lift', 'Lift', 'Lifts the wired picture out unchanged, to work on it as a layer'],
    ['merge', 'Merge', 'Lays one picture over another, fitted to it'],
  ],
  layer_fx: [
    ['fx_bevel', 'Bevel / Emboss', "Raised or sunken edges from the layer's alpha", 'detail'],
    ['fx_color_overlay', 'Color Overlay', 'Covers the layer with one color', 'detail'],
    ['fx_glow', 'Glow', 'A glow around the layer or inside it', 'detail'],
    ['fx_gradient_overlay', 'Gradient Overlay', 'Covers the layer with a gradient', 'detail'],
    ['fx_shadow', 'Shadow', 'A drop shadow or an inner shadow of the layer', 'detail'],
  ],
  output: [
    ['export_layer', 'Export Layer', 'Tap a wire and write it as a layer with the export: inside the EXR or as a sibling TIFF'],
    ['output', 'Output', 'What gets exported'],
  ],
};

/** Types the pages know but never offer in the palette. */
const UNOFFERED_ROWS: readonly (readonly [op: string, name: string, blurb: string, cat: Category])[] = [
  ['layer_warp_mask', 'Warp (Mask)', "Warps a mask the way its layer's warp moves the picture", 'masking'],
  ['mask_crop', 'Mask Crop', 'Crops a mask along with the frame', 'masking'],
  ['split_tone', 'Split Tone', 'Tints the shadows and the highlights with two hues', 'color'],
];

const SECTION_BY_ID: ReadonlyMap<string, PaletteSection> = new Map(SECTIONS.map((s) => [s.id, s]));

/** Every catalogue entry: the palette's types in section order, then the unoffered ones. */
export const CATALOGUE: readonly CatalogueEntry[] = [
  ...SECTIONS.flatMap((section) =>
    PALETTE_ROWS[section.id].map(([op, name, blurb, cat]) => ({ type: TYPE_PREFIX + op, name, cat: cat ?? section.family, blurb, section: section.id })),
  ),
  ...UNOFFERED_ROWS.map(([op, name, blurb, cat]) => ({ type: TYPE_PREFIX + op, name, cat, blurb })),
];

/** The group card's entry: pages-only, flattened away before any graph reaches the back end. */
export const GROUP_ENTRY: CatalogueEntry = { type: GROUP_TYPE, name: 'Group', cat: 'group', blurb: 'Several nodes as one card, with the controls it publishes' };

const BY_TYPE: ReadonlyMap<string, CatalogueEntry> = new Map([...CATALOGUE, GROUP_ENTRY].map((e) => [e.type, e]));

/** The catalogue entry of a type id (the group card included), or undefined. */
export function catalogueEntry(type: string): CatalogueEntry | undefined {
  return BY_TYPE.get(type);
}

/** The display name of a type, or the type id itself when unknown. */
export function displayName(type: string): string {
  return BY_TYPE.get(type)?.name ?? type;
}

export function categoryLabel(cat: string): string {
  return CATEGORIES.find((c) => c.id === cat)?.label ?? cat;
}

/** The family a category belongs to in the palette (group cards count as utility). */
function familyOf(cat: Category): Category {
  return cat === 'group' ? 'utility' : cat;
}

/** The section an entry falls into: its own, else "more_<family>" labelled by the family. */
function sectionOf(entry: CatalogueEntry): PaletteSection {
  const own = entry.section ? SECTION_BY_ID.get(entry.section) : undefined;
  if (own) return own;
  const family = familyOf(entry.cat);
  return { id: `more_${family}`, label: categoryLabel(family), family };
}

/** Text folded for comparisons that ignore case and accents. */
export function foldText(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

function byFoldedName(a: CatalogueEntry, b: CatalogueEntry): number {
  const fa = foldText(a.name);
  const fb = foldText(b.name);
  return fa < fb ? -1 : fa > fb ? 1 : 0;
}

export interface PaletteTreeSection {
  section: PaletteSection;
  entries: CatalogueEntry[];
}

export interface PaletteTreeFamily {
  family: CategoryInfo;
  sections: PaletteTreeSection[];
}

/** The palette tree of the given entries (default: the palette's own): families in category
 * order (group left out), their sections in table order then any "more_" section, each
 * section's entries by display name; empty sections and families left out. */
export function paletteTree(entries: readonly CatalogueEntry[] = CATALOGUE.filter((e) => e.section !== undefined)): PaletteTreeFamily[] {
  const tree: PaletteTreeFamily[] = [];
  for (const family of CATEGORIES) {
    if (family.id === 'group') continue;
    const ordered = [...SECTIONS.filter((s) => s.family === family.id), { id: `more_${family.id}`, label: family.label, family: family.id }];
    const sections: PaletteTreeSection[] = [];
    for (const section of ordered) {
      const members = entries.filter((e) => sectionOf(e).id === section.id).sort(byFoldedName);
      if (members.length > 0) sections.push({ section, entries: members });
    }
    if (sections.length > 0) tree.push({ family, sections });
  }
  return tree;
}

/** "<family label> > <section label> > <display name>", or null for an unknown type and for the
 * Split Tone tool (which only adjustment layers create). */
export function breadcrumb(type: string): string | null {
  const entry = BY_TYPE.get(type);
  if (!entry || type === 'tervix.split_tone') return null;
  const section = sectionOf(entry);
  return `${categoryLabel(section.family)} > ${section.label} > ${entry.name}`;
}

const NON_ALNUM = /[^\p{L}\p{N}]/gu;

function lettersInOrder(query: string, name: string): boolean {
  const q = query.replace(NON_ALNUM, '');
  const n = name.replace(NON_ALNUM, '');
  if (q.length === 0) return false;
  let at = 0;
  for (const ch of n) {
    if (ch === q[at]) at += 1;
    if (at === q.length) return true;
  }
  return false;
}

function labelMatches(label: string, query: string): boolean {
  const lower = label.toLowerCase();
  return lower.startsWith(query) || lower.split(/[^\p{L}\p{N}]+/u).some((word) => word.startsWith(query));
}

/** How well an entry matches a trimmed, lower-cased query: 0 best, null for no match. */
function searchScore(entry: CatalogueEntry, query: string): number | null {
  const name = entry.name.toLowerCase();
  if (name.startsWith(query)) return 0;
  if (name.includes(query)) return 1;
  if (lettersInOrder(query, name)) return 2;
  if (entry.blurb.toLowerCase().includes(query)) return 3;
  if (query.length >= 3) {
    const section = sectionOf(entry);
    const labels = [section.label, categoryLabel(section.family), categoryLabel(entry.cat)];
    if (labels.some((label) => labelMatches(label, query))) return 4;
  }
  return null;
}

/** The palette's search: entries that match the query, best first (then shorter name, then by
 * name). An empty query gives nothing. */
export function searchCatalogue(text: string, entries: readonly CatalogueEntry[] = CATALOGUE.filter((e) => e.section !== undefined)): CatalogueEntry[] {
  const query = text.trim().toLowerCase();
  if (query.length === 0) return [];
  const scored: Array<{ entry: CatalogueEntry; score: number }> = [];
  for (const entry of entries) {
    const score = searchScore(entry, query);
    if (score !== null) scored.push({ entry, score });
  }
  scored.sort((a, b) => a.score - b.score || a.entry.name.length - b.entry.name.length || (a.entry.name < b.entry.name ? -1 : a.entry.name > b.entry.name ? 1 : 0));
  return scored.map((s) => s.entry);
}
