// The two layer tools built as groups: Sharpening and Skin Softening. Each is a group card whose
// inner nodes ("<group id>_sharp_<part>" or "<group id>_skin_<part>") carry out the effect; the
// group's own parameters drive them and can be read back from them.
import { GROUP_TYPE, type GraphNode, type GraphWire, type PublishedControl } from './model';
import { portFlags } from './ports';

export type LayerToolKind = 'sharpening' | 'skin';

interface InnerSpec {
  part: string;
  type: string;
  name: string;
  params?: Record<string, number>;
  text?: Record<string, string>;
}

interface ToolSpec {
  name: string;
  /** Inner-id infix: "<group id>_<infix>_<part>". */
  infix: string;
  defaults: Record<string, number>;
  defaultMode?: string;
  inner(p: Readonly<Record<string, number>>): InnerSpec[];
  /** Parts switched on and the wires by mode: [from, to, seat?]. */
  onParts(mode: string): string[];
  wires(mode: string): Array<[string, string, string?]>;
  published(id: (part: string) => string): PublishedControl[];
  /** The group's parameters read back from its inner nodes: [param, part, inner param]. */
  readBack(mode: string): Array<[string, string, string]>;
}

const BLEND = 'tervix.blend';
const COMMON_WIRES: Array<[string, string, string?]> = [
  ['input', 'display'],
  ['input', 'scene', 'in2'],
  ['input', 'mask'],
  ['scene', 'mask', 'in2'],
];

const SHARPEN_VIVID_WIRES: Array<[string, string, string?]> = [
  ['display', 'over'],
  ['display', 'inv'],
  ['inv', 'blur'],
  ['display', 'vivid'],
  ['blur', 'vivid', 'in2'],
  ['vivid', 'over', 'in2'],
];
const SHARPEN_HIPASS_WIRES: Array<[string, string, string?]> = [
  ['display', 'over'],
  ['display', 'desat'],
  ['desat', 'hp'],
  ['hp', 'over', 'in2'],
];

const TOOLS: Readonly<Record<LayerToolKind, ToolSpec>> = {
  sharpening: {
    name: 'Sharpening',
    infix: 'sharp',
    defaults: { radius: 3, intensity: 50, keep_color: 100 },
    defaultMode: 'vivid',
    inner: (p): InnerSpec[] => [
      { part: 'input', type: 'tervix.merge', name: 'Picture', params: { opacity: 100 } },
      { part: 'display', type: 'tervix.to_display', name: 'To Display' },
      { part: 'inv', type: 'tervix.invert', name: 'Invert', params: { amount: 1 } },
      { part: 'blur', type: 'tervix.blur', name: 'Blur', params: { radius: p.radius, angle: 0 }, text: { kind: 'gaussian' } },
      { part: 'vivid', type: BLEND, name: 'Blend Mode', params: { opacity: 100 }, text: { mode: 'vivid_light' } },
      { part: 'desat', type: 'tervix.desaturate', name: 'Desaturate', params: { amount: 1 } },
      { part: 'hp', type: 'tervix.high_pass', name: 'High Pass', params: { radius: p.radius } },
      { part: 'over', type: BLEND, name: 'Blend Mode', params: { opacity: p.intensity }, text: { mode: 'overlay' } },
      { part: 'color', type: BLEND, name: 'Keep color', params: { opacity: p.keep_color }, text: { mode: 'color' } },
      { part: 'scene', type: 'tervix.to_scene', name: 'To Scene' },
      { part: 'mask', type: BLEND, name: 'Apply mask', params: { opacity: 100 }, text: { mode: 'normal' } },
    ],
    onParts: (mode) =>
      mode === 'hipass'
        ? ['input', 'mask', 'display', 'desat', 'hp', 'over', 'color', 'scene']
        : ['input', 'mask', 'display', 'inv', 'blur', 'vivid', 'over', 'color', 'scene'],
    // Hi Pass lays the high-pass detail over the display picture, as Vivid does its own.
    wires: (mode) => [
      ...(mode === 'hipass' ? SHARPEN_HIPASS_WIRES : SHARPEN_VIVID_WIRES),
      ['over', 'color'],
      ['display', 'color', 'in2'],
      ['color', 'scene'],
      ...COMMON_WIRES,
    ],
    published: (id) => [
      { label: 'Radius', node: id('blur'), param: 'radius', range: [0, 200], default: 3, also: [{ node: id('hp'), param: 'radius' }] },
      { label: 'Intensity', node: id('over'), param: 'opacity', range: [0, 100], default: 50 },
      { label: 'Keep color', node: id('color'), param: 'opacity', range: [0, 100], default: 100 },
    ],
    readBack: (mode) => [
      ['radius', mode === 'hipass' ? 'hp' : 'blur', 'radius'],
      ['intensity', 'over', 'opacity'],
      ['keep_color', 'color', 'opacity'],
    ],
  },
  skin: {
    name: 'Skin Softening',
    infix: 'skin',
    defaults: { softening: 8, detail_back: 4, strength: 50 },
    inner: (p): InnerSpec[] => [
      { part: 'input', type: 'tervix.merge', name: 'Picture', params: { opacity: 100 } },
      { part: 'display', type: 'tervix.to_display', name: 'To Display' },
      { part: 'inv', type: 'tervix.invert', name: 'Invert', params: { amount: 1 } },
      { part: 'hp', type: 'tervix.high_pass', name: 'High Pass', params: { radius: p.softening } },
      { part: 'blur', type: 'tervix.blur', name: 'Blur', params: { radius: p.detail_back, angle: 0 }, text: { kind: 'gaussian' } },
      { part: 'vivid', type: BLEND, name: 'Blend Mode', params: { opacity: 100 }, text: { mode: 'vivid_light' } },
      { part: 'over', type: BLEND, name: 'Blend Mode', params: { opacity: p.strength }, text: { mode: 'normal' } },
      { part: 'scene', type: 'tervix.to_scene', name: 'To Scene' },
      { part: 'mask', type: BLEND, name: 'Apply mask', params: { opacity: 100 }, text: { mode: 'normal' } },
    ],
    onParts: () => ['input', 'display', 'inv', 'hp', 'blur', 'vivid', 'over', 'scene', 'mask'],
    wires: () => [
      ['display', 'inv'],
      ['inv', 'hp'],
      ['hp', 'blur'],
      ['display', 'vivid'],
      ['blur', 'vivid', 'in2'],
      ['display', 'over'],
      ['vivid', 'over', 'in2'],
      ['over', 'scene'],
      ...COMMON_WIRES,
    ],
    published: (id) => [
      { label: 'Softening', node: id('hp'), param: 'radius', range: [0, 200], default: 8 },
      { label: 'Detail back', node: id('blur'), param: 'radius', range: [0, 200], default: 4 },
      { label: 'Strength', node: id('over'), param: 'opacity', range: [0, 100], default: 50 },
    ],
    readBack: () => [
      ['softening', 'hp', 'radius'],
      ['detail_back', 'blur', 'radius'],
      ['strength', 'over', 'opacity'],
    ],
  },
};

export function isLayerToolKind(tool: unknown): tool is LayerToolKind {
  return tool === 'sharpening' || tool === 'skin';
}

export function layerToolDefaults(kind: LayerToolKind): Readonly<Record<string, number>> {
  return TOOLS[kind].defaults;
}

export function layerToolName(kind: LayerToolKind): string {
  return TOOLS[kind].name;
}

/** The inner id of a part of a layer tool group. */
export function layerToolPartId(groupId: string, kind: LayerToolKind, part: string): string {
  return `${groupId}_${TOOLS[kind].infix}_${part}`;
}

export interface LayerToolOptions {
  x?: number;
  y?: number;
  enabled?: boolean;
  name?: string;
  cat?: string;
  /** Inner positions to keep, by inner id. */
  positions?: ReadonlyMap<string, { x: number; y: number }>;
}

/** A layer tool group in its current form: the given parameters over the tool's defaults, the
 * mode's inner nodes switched on and wired, the boundary and the published controls. */
export function buildLayerToolGroup(
  kind: LayerToolKind,
  groupId: string,
  values: Readonly<Record<string, number>> = {},
  mode: string | undefined = undefined,
  options: LayerToolOptions = {},
): GraphNode {
  const spec = TOOLS[kind];
  const params: Record<string, number> = { ...spec.defaults };
  for (const name of Object.keys(spec.defaults)) if (typeof values[name] === 'number' && Number.isFinite(values[name])) params[name] = values[name];
  const chosenMode = spec.defaultMode ? (mode === 'hipass' ? 'hipass' : spec.defaultMode) : undefined;
  const id = (part: string) => layerToolPartId(groupId, kind, part);
  const on = new Set(spec.onParts(chosenMode ?? ''));
  const groupNodes: GraphNode[] = spec.inner(params).map((inner, i) => {
    const kept = options.positions?.get(id(inner.part));
    return {
      id: id(inner.part),
      type: inner.type,
      name: inner.name,
      cat: 'detail',
      x: kept?.x ?? 24 + (i % 4) * 200,
      y: kept?.y ?? 24 + Math.floor(i / 4) * 112,
      enabled: on.has(inner.part),
      params: { ...(inner.params ?? {}) },
      textParams: { ...(inner.text ?? {}) },
      ...portFlags(inner.type),
    };
  });
  const groupWires: GraphWire[] = spec.wires(chosenMode ?? '').map(([from, to, seat]) => ({
    from: id(from),
    to: id(to),
    toPort: seat ?? 'in',
    kind: 'image',
  }));
  const groupBoundary: GraphWire[] = [
    { from: '', to: id('input'), toPort: 'in', kind: 'image', groupPort: 'in' },
    { from: id('mask'), to: '', toPort: 'in', kind: 'image' },
    { from: '', to: id('mask'), toPort: 'mask', kind: 'mask', groupPort: 'mask' },
  ];
  return {
    id: groupId,
    type: GROUP_TYPE,
    name: options.name ?? spec.name,
    cat: options.cat ?? 'detail',
    x: options.x ?? 0,
    y: options.y ?? 0,
    enabled: options.enabled ?? true,
    params,
    textParams: chosenMode ? { mode: chosenMode } : {},
    tool: kind,
    isGroup: true,
    groupNodes,
    groupWires,
    groupBoundary,
    published: spec.published(id),
    hasIn: true,
    hasIn2: false,
    hasIn3: false,
    hasOut: true,
    maskIn: true,
    maskOut: false,
    depthIn: false,
    depthOut: false,
    alphaIn: false,
    fileMaskOut: false,
  };
}

/** The group's parameters as its inner nodes hold them (for the mode's readers); absent inner
 * values keep the group's own. */
export function readLayerToolParams(group: GraphNode, kind: LayerToolKind): Record<string, number> {
  const spec = TOOLS[kind];
  const out: Record<string, number> = { ...spec.defaults, ...(group.params ?? {}) };
  const mode = group.textParams?.mode ?? spec.defaultMode ?? '';
  for (const [param, part, inner] of spec.readBack(mode)) {
    const value = group.groupNodes?.find((n) => n.id === layerToolPartId(group.id, kind, part))?.params?.[inner];
    if (typeof value === 'number' && Number.isFinite(value)) out[param] = value;
  }
  return out;
}

/** Old inner sets: read the tool's parameters from nodes named by their old ids "<prefix><part>"
 * (e.g. "sharp_blur"). */
export function readLegacyToolParams(kind: LayerToolKind, nodes: readonly GraphNode[], prefix: string, mode: string): Record<string, number> {
  const spec = TOOLS[kind];
  const out: Record<string, number> = { ...spec.defaults };
  for (const [param, part, inner] of spec.readBack(mode)) {
    const value = nodes.find((n) => n.id === prefix + part)?.params?.[inner];
    if (typeof value === 'number' && Number.isFinite(value)) out[param] = value;
  }
  return out;
}
