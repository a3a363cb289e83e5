// The kinds of layer the Finish panel and the menu bar offer to add, with the line each shows as
// its hint, and the mask kinds of a new Develop adjustment layer.

export const ART_KINDS: ReadonlyArray<readonly [kind: string, label: string, line: string]> = [
  ['paint', 'Pixel layer', 'Add a clear layer to paint, clone and heal on, over everything below it'],
  ['gradient', 'Gradient layer', 'Add a graduated tint for skies and falloff, or color the picture by its tones with By tone'],
  ['fill', 'Fill layer', 'Add a solid color; mask it to put the color only where you want it'],
];

export const UTILITY_KINDS: ReadonlyArray<readonly [kind: string, label: string, line: string]> = [
  ['smart', 'Smart Layer', 'Isolate the subject, the sky or what you click as its own layer of the picture below'],
  ['warp', 'Warp Layer', "Bend everything below with a grid or shapes, shown only where the layer's mask lets it through"],
];

/** The lines of the image layer sources, and of the layer copied from the selection. */
export const FROM_FILE_LINE = 'Pick an image on disk; it stays where it is and the layer reads it from there';
export const FROM_CATALOG_LINE = 'Pick a photograph of this catalog; the layer shows it through its own edits';
export const FROM_SELECTION_LINE = 'Copy the pixels inside the selection to a new layer above the active one, to move, transform and warp on their own';

/** The hint of an adjustment layer kind. */
export const adjustmentLine = (label: string) => `Add ${label} on its own layer, changing everything below through its mask`;

/** The mask kinds of a new Develop adjustment layer, in menu order ("object" goes first, and only
 * for photographs whose file carries object ids). */
export const MASK_KINDS: ReadonlyArray<readonly [maskType: string, label: string, line: string]> = [
  ['range', 'Range Layer', 'The adjustment lands only on tones or colors you pick out of the photograph.'],
  ['radial', 'Radial Layer', 'The adjustment lands inside an oval you place and soften: a face, a light, a corner.'],
  ['linear', 'Linear Layer', 'The adjustment fades across the frame along a line you draw: skies, foregrounds.'],
  ['brush', 'Brush Layer', 'The adjustment lands where you paint it, and nowhere else.'],
  ['selection', 'Selection Layer', 'The adjustment lands inside the selection you have drawn.'],
  ['smart', 'Smart Layer', 'The adjustment lands on what the model finds where you point: a sky, a person, an object.'],
];
export const OBJECT_MASK_KIND = ['object', 'Object Layer', 'The adjustment lands on objects the render named in the file itself, exact to the pixel: an OpenEXR with Cryptomatte.'] as const;
