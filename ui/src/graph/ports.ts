// The input ports of every node type the pages know, the seats a card shows (its port flags),
// which back-end port each seat stands for, and the seats' role labels and tooltips.
import { catalogueEntry } from './catalogue';
import { TYPE_PREFIX, type GraphNode } from './model';

export type PortKind = 'image' | 'mask';

export interface PortSpec {
  name: string;
  kind: PortKind;
}

/** Groups of types that share their input ports, then the single entries. */
const PORT_GROUPS: ReadonlyArray<readonly [ports: string, ops: string]> = [
  [
    'in:image mask:mask',
    'black_white blur channel_gain channel_mixer chroma_key_despill chromatic_adapt clarity color_balance color_bend color_checker color_console color_grade color_transform curves denoise desaturate detail detail_eq exposure gamut_map gradient_map grain high_pass hot_pixel inpaint invert lens_correct levels lut median model_denoise nlm_denoise paper perspective sharpen sharpening skin_soften soft_clip split_tone standard_color tone_eq tone_profile view_transform vignette white_balance',
  ],
  [
    'in:image',
    'channel_extract chroma_key clone color_range_mask crop_rotate depth_map fill fx_bevel fx_color_overlay fx_glow fx_gradient_overlay fx_shadow gradient grid_warp lift luma_chroma_split luminance_extract luminance_range_mask measure noise shape_warp to_display tone_mask transform',
  ],
  ['in:image depth:mask', 'brush_mask hue_range_mask linear_mask matte_mask radial_mask range_mask selection_mask smart_mask'],
  ['in:mask', 'compare depth_normals distance_field mask_crop median_mask morphology remap'],
  ['in:image mask:mask depth:mask', 'dof flare fog halation key_light'],
  ['', 'catalog file image_source'],
  ['in:image alpha:mask', 'alpha_association output'],
  ['in:mask fg:mask', 'logic math'],
  ['base:image blend:image clip:image mask:mask', 'blend'],
  ['r:mask g:mask b:mask alpha:mask', 'channel_join'],
  ['in:image fg:image mask:mask', 'conditional'],
  ['in:image x:mask y:mask', 'displacement_map'],
  ['in:image field:mask', 'edge_field'],
  ['image:image mask:mask alpha:mask', 'export_layer'],
  ['in:image guide:image mask:mask', 'guided_filter'],
  ['in:image target:mask', 'guided_filter_mask'],
  ['mask:mask', 'invert_mask'],
  ['in:image weight:mask', 'layer_warp'],
  ['in:mask beyond:mask', 'layer_warp_mask'],
  ['in:image chroma:image', 'luma_chroma_join'],
  ['base:image fg:image', 'merge'],
  ['in:image clip:mask', 'paint'],
  ['in:image mask:mask depth:mask by:mask ref:image', 'recolor'],
  ['in:image reference:image', 'to_scene'],
];

function parsePorts(text: string): PortSpec[] {
  return text
    .split(' ')
    .filter((p) => p.length > 0)
    .map((p) => {
      const [name, kind] = p.split(':');
      return { name, kind: kind as PortKind };
    });
}

/** Every type id the pages know (the 112 of the back end's registry) with its input ports. */
export const PORT_MAP: ReadonlyMap<string, readonly PortSpec[]> = new Map(
  PORT_GROUPS.flatMap(([ports, ops]) => ops.split(' ').map((op) => [TYPE_PREFIX + op, parsePorts(ports)] as const)),
);

/** True for a type id of the back end's registry (the port map has it). */
export function isKnownType(type: string): boolean {
  return PORT_MAP.has(type);
}

const t = (ops: string): ReadonlySet<string> => new Set(ops.split(' ').map((op) => TYPE_PREFIX + op));

const SOURCE_TYPES = t('image_source file catalog');
const IN2_TYPES = t('to_scene merge blend luma_chroma_join conditional guided_filter logic math channel_join');
/** Types whose "in", "in2", "in3" seats take masks and fields, not pictures. */
export const FIELD_INPUT_TYPES = t('invert_mask morphology median_mask distance_field depth_normals channel_join compare logic math remap');
const MASK_OUT_EXTRA = t('luminance_extract channel_extract measure compare logic math remap');
/** Types that read a depth plane on their "depth" seat. */
export const DEPTH_READER_TYPES = t(
  'fog key_light dof flare halation recolor range_mask hue_range_mask radial_mask linear_mask brush_mask smart_mask matte_mask selection_mask',
);
/** Types whose "alpha" seat takes a mask. */
export const ALPHA_TYPES = t('output export_layer channel_join alpha_association displacement_map');
const FILE_MASK_OUT_TYPES = t('file export_layer');

/** The back-end port a mask seat stands for, where it is not "mask". */
const MASK_SEAT_PORT: Readonly<Record<string, string>> = {
  'tervix.guided_filter_mask': 'target',
  'tervix.edge_field': 'field',
  'tervix.displacement_map': 'x',
};

export interface PortFlags {
  hasIn: boolean;
  hasIn2: boolean;
  hasIn3: boolean;
  hasOut: boolean;
  maskIn: boolean;
  maskOut: boolean;
  depthIn: boolean;
  depthOut: boolean;
  alphaIn: boolean;
  fileMaskOut: boolean;
}

export const PORT_FLAG_NAMES: readonly (keyof PortFlags)[] = ['hasIn', 'hasIn2', 'hasIn3', 'hasOut', 'maskIn', 'maskOut', 'depthIn', 'depthOut', 'alphaIn', 'fileMaskOut'];

function takesMask(type: string): boolean {
  if (FIELD_INPUT_TYPES.has(type)) return false;
  const port = MASK_SEAT_PORT[type] ?? 'mask';
  return PORT_MAP.get(type)?.some((p) => p.name === port && p.kind === 'mask') ?? false;
}

/** The seats a card of the type shows. */
export function portFlags(type: string): PortFlags {
  return {
    hasIn: !SOURCE_TYPES.has(type),
    hasIn2: IN2_TYPES.has(type),
    hasIn3: type === 'tervix.channel_join',
    hasOut: type !== 'tervix.output',
    maskIn: takesMask(type),
    maskOut: catalogueEntry(type)?.cat === 'masking' || MASK_OUT_EXTRA.has(type),
    depthIn: DEPTH_READER_TYPES.has(type),
    depthOut: type === 'tervix.depth_map',
    alphaIn: ALPHA_TYPES.has(type),
    fileMaskOut: FILE_MASK_OUT_TYPES.has(type),
  };
}

/** The node with its port flags recomputed from its type; group cards keep theirs. */
export function withPortFlags(node: GraphNode): GraphNode {
  if (node.type === 'tervix.group' || node.isGroup === true) return node;
  const flags = portFlags(node.type);
  if (PORT_FLAG_NAMES.every((f) => node[f] === flags[f])) return node;
  return { ...node, ...flags };
}

/** The back-end input port a card seat stands for. */
export function seatPort(type: string, seat: string): string {
  switch (seat) {
    case 'in':
      if (type === 'tervix.merge' || type === 'tervix.blend') return 'base';
      if (type === 'tervix.export_layer') return 'image';
      return type === 'tervix.channel_join' ? 'r' : 'in';
    case 'in2':
      if (type === 'tervix.blend') return 'blend';
      if (type === 'tervix.luma_chroma_join') return 'chroma';
      if (type === 'tervix.guided_filter') return 'guide';
      return type === 'tervix.channel_join' ? 'g' : 'fg';
    case 'in3':
      return type === 'tervix.channel_join' ? 'b' : 'in3';
    case 'mask':
      return MASK_SEAT_PORT[type] ?? 'mask';
    case 'alpha':
      return type === 'tervix.displacement_map' ? 'y' : 'alpha';
    default:
      return seat;
  }
}

/** The back-end output port of a card's output: "out" (main), "mask", "depth" or the file mask. */
export function outputPort(type: string, output: 'out' | 'mask' | 'depth' | 'fileMask'): string {
  if (output === 'out') return type === 'tervix.export_layer' ? 'image' : 'out';
  if (output === 'depth') return 'depth';
  return output === 'fileMask' ? 'mask' : 'out';
}

/** Seat role labels shown on cards, by type and seat. */
const SEAT_ROLES: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  'tervix.conditional': { in: 'else branch', in2: 'then branch', mask: 'condition' },
  'tervix.merge': { in: 'base', in2: 'over the base' },
  'tervix.blend': { in: 'base', in2: 'top layer', mask: 'where it applies' },
  'tervix.luma_chroma_join': { in: 'brightness', in2: 'color' },
  'tervix.channel_join': { in: 'red plane', in2: 'green plane', in3: 'blue plane', alpha: 'alpha plane' },
  'tervix.logic': { in: 'operand a', in2: 'operand b' },
  'tervix.math': { in: 'operand a', in2: 'operand b' },
  'tervix.export_layer': { in: 'image layer', mask: 'gray layer', alpha: 'written alpha' },
  'tervix.guided_filter': { in: 'picture to filter', in2: 'guide', mask: 'where it applies' },
  'tervix.guided_filter_mask': { in: 'guide picture', mask: 'mask to refine' },
  'tervix.edge_field': { in: 'picture', mask: 'field (wins over the picture)' },
  'tervix.alpha_association': { in: 'picture', alpha: 'new alpha (Replace)' },
  'tervix.depth_normals': { in: 'depth or height field' },
  'tervix.displacement_map': { in: 'picture', mask: 'X move', alpha: 'Y move' },
  'tervix.output': { alpha: 'export transparency' },
};

/** The role label of a seat on a card of the type, or null. */
export function seatRole(type: string, seat: string): string | null {
  return SEAT_ROLES[type]?.[seat] ?? null;
}

const PLANE_COLORS: Readonly<Record<string, string>> = { in: 'red', in2: 'green', in3: 'blue' };

/** What a seat takes, for its tooltip. Seats: "in", "in2", "in3", "mask", "alpha", "out",
 * "maskOut", "depthOut", "depthIn", "fileMaskOut". */
export function seatDescription(type: string, seat: string): string {
  const field = FIELD_INPUT_TYPES.has(type);
  switch (seat) {
    case 'in':
    case 'in2':
    case 'in3':
      if (type === 'tervix.channel_join') {
        return `The ${PLANE_COLORS[seat]} plane: takes alpha (any mask or field, single-channel float). Unwired reads as zero.`;
      }
      if (seat === 'in3') return 'Third input: takes alpha (any mask or field, single-channel float).';
      if (seat === 'in') {
        return field
          ? 'Field input: takes alpha (any mask or field, single-channel float). Not rgb.'
          : 'Image input: takes rgb from any node\'s image output. Not a mask.';
      }
      if (field) return 'Second operand: takes alpha (any mask or field, single-channel float).';
      if (type === 'tervix.guided_filter') {
        return 'Guide input: takes rgb; its edges decide where the picture is kept. Optional: unwired, the picture guides itself.';
      }
      return 'Second image input: takes rgb from any node\'s image output.';
    case 'mask':
      return MASK_DESCRIPTIONS[type] ?? 'Mask input: takes alpha (any mask or field) and limits where this node applies. Optional.';
    case 'alpha':
      return (
        ALPHA_DESCRIPTIONS[type] ??
        'Alpha input: takes alpha (any mask or field) as the export\'s transparency. Optional; a wire here wins over the Matte toggle. Needs PNG, TIFF or EXR.'
      );
    case 'out':
      return type === 'tervix.export_layer'
        ? 'Pass-through image output: rgb, the wired input unchanged. Feeds image inputs; the tap changes nothing downstream.'
        : 'Image output: rgb. Feeds image inputs; a mask input needs Luminance Extract or Channel first.';
    case 'maskOut':
      return 'Field output: alpha, single-channel float. Feeds mask inputs, Compare, Logic, Math and Remap. Not an image input.';
    case 'depthOut':
      return 'Depth field output: alpha, single-channel float, farness 0 near to 1 far after Edges, Flatten and the clips. Feeds mask inputs, Compare, Logic, Math and Remap. Not an image input.';
    case 'depthIn':
      return 'Depth input: takes alpha (any mask or field), the farness plane this node reads. Wire it from a Depth Map\'s depth output; unwired, the depth work renders flat. Optional.';
    case 'fileMaskOut':
      return type === 'tervix.export_layer'
        ? 'Pass-through field output: alpha, single-channel float, the wired gray layer unchanged. Feeds mask inputs, Compare, Logic, Math and Remap.'
        : 'Page alpha output: alpha, single-channel float, the read page\'s transparency (or the channel the Layer field names). Feeds mask inputs, Compare, Logic, Math and Remap. Not an image input.';
    default:
      return '';
  }
}

const MASK_DESCRIPTIONS: Readonly<Record<string, string>> = {
  'tervix.export_layer': 'Gray layer input: takes alpha (any mask or field, including a depth plane) and exports it as a named layer.',
  'tervix.guided_filter_mask': 'Mask to refine: takes alpha (any mask or field), filtered against the picture on the image input. Unwired, the answer is empty.',
  'tervix.edge_field': 'Field input: takes alpha (any mask or field) and finds its edges instead of the picture\'s. Optional; wired, it wins over the image input.',
  'tervix.displacement_map': 'X field: takes alpha (any mask or field); 0.5 is no move, 1 moves the picture Strength pixels right, 0 left. Optional.',
};

const ALPHA_DESCRIPTIONS: Readonly<Record<string, string>> = {
  'tervix.channel_join': 'The alpha plane: takes alpha (any mask or field, single-channel float) as the image\'s transparency. Unwired is opaque.',
  'tervix.displacement_map': 'Y field: takes alpha (any mask or field); 0.5 is no move, 1 moves the picture Strength pixels down, 0 up. Optional.',
  'tervix.export_layer': 'Alpha input: takes alpha (any mask or field) as the written layer\'s transparency, replacing the image\'s own alpha at export. Optional.',
  'tervix.alpha_association': 'Alpha input: takes alpha (any mask or field); in Replace mode it becomes the picture\'s alpha, exactly. Optional; the other modes read the picture\'s own alpha.',
};

/** The back-end port name a seat's tooltip names. */
function tooltipPort(type: string, seat: string): string {
  switch (seat) {
    case 'out':
      return outputPort(type, 'out');
    case 'maskOut':
      return outputPort(type, 'mask');
    case 'depthOut':
    case 'depthIn':
      return 'depth';
    case 'fileMaskOut':
      return outputPort(type, 'fileMask');
    default:
      return seatPort(type, seat);
  }
}

export interface SeatTooltip {
  tip: string;
  hint: string;
}

/** A seat's tooltip: "<node name>.<port name>" and "<tip> · <description>". The Finish group's
 * second input has its own text. */
export function seatTooltip(node: GraphNode, seat: string): SeatTooltip {
  const name = node.name ?? node.id;
  if (node.id === 'art' && seat === 'in2') {
    const tip = `${name}.frame`;
    return {
      tip,
      hint: `${tip} · The photograph the Finish layer masks read, after the lens correction, the crop and the warps: takes rgb, wired by Finish itself. Each mask inside the group reads it from here.`,
    };
  }
  const tip = `${name}.${tooltipPort(node.type, seat)}`;
  return { tip, hint: `${tip} · ${seatDescription(node.type, seat)}` };
}
