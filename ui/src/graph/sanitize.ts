// Graph records from outside the store (stored graphs, takes, recipes, clipboards and cards from
// other windows) read into well-formed nodes and wires: entries without an id, a type or wire ends
// are dropped, and every known field of the wrong shape is dropped or left out. Nested groups are
// read at most `MAX_GROUP_DEPTH` levels deep; deeper insides are left empty.
import { BACKDROP_COLORS, BACKDROP_MIN_H, BACKDROP_MIN_W, type Backdrop, type GraphNode, type GraphWire, type PublishedControl } from './model';

export const MAX_GROUP_DEPTH = 8;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function numbers(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (isRecord(v)) for (const [k, x] of Object.entries(v)) if (finite(x)) out[k] = x;
  return out;
}

function texts(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (isRecord(v)) for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
  return out;
}

function curves(v: unknown): Record<string, Array<[number, number]>> {
  const out: Record<string, Array<[number, number]>> = {};
  if (!isRecord(v)) return out;
  for (const [channel, points] of Object.entries(v)) {
    if (!Array.isArray(points)) continue;
    out[channel] = points.filter((p): p is [number, number] => Array.isArray(p) && finite(p[0]) && finite(p[1])).map((p) => [p[0], p[1]]);
  }
  return out;
}

function control(v: unknown): PublishedControl | null {
  if (!isRecord(v) || typeof v.label !== 'string' || typeof v.node !== 'string' || typeof v.param !== 'string') return null;
  const out: PublishedControl = { label: v.label, node: v.node, param: v.param };
  if (Array.isArray(v.range) && finite(v.range[0]) && finite(v.range[1])) out.range = [v.range[0], v.range[1]];
  if (finite(v.default)) out.default = v.default;
  if (Array.isArray(v.also)) out.also = v.also.filter((a): a is { node: string; param: string } => isRecord(a) && typeof a.node === 'string' && typeof a.param === 'string');
  if (Array.isArray(v.options)) {
    out.options = v.options.filter(isRecord).map((o) => ({
      label: typeof o.label === 'string' ? o.label : '',
      writes: (Array.isArray(o.writes) ? o.writes : []).filter(
        (w): w is { node: string; param: string; value: number | string } =>
          isRecord(w) && typeof w.node === 'string' && typeof w.param === 'string' && (finite(w.value) || typeof w.value === 'string'),
      ),
    }));
  }
  return out;
}

/** A wire read from outside, or null without both ends. */
export function sanitizeWire(v: unknown): GraphWire | null {
  if (!isRecord(v) || typeof v.from !== 'string' || typeof v.to !== 'string') return null;
  const out: GraphWire = { ...v, from: v.from, to: v.to };
  for (const key of ['toPort', 'fromPort', 'kind', 'groupPort'] as const) if (key in out && typeof out[key] !== 'string') delete out[key];
  return out;
}

export function sanitizeWires(v: unknown): GraphWire[] {
  return Array.isArray(v) ? v.map(sanitizeWire).filter((w): w is GraphWire => w !== null) : [];
}

const TEXT_FIELDS = ['name', 'cat', 'note', 'tint', 'badge', 'curveInterp', 'tool', 'recipe', 'artKind'] as const;
const BOOLEAN_FIELDS = ['enabled', 'isGroup', 'hasIn', 'hasIn2', 'hasIn3', 'hasOut', 'maskIn', 'maskOut', 'depthIn', 'depthOut', 'alphaIn', 'fileMaskOut'] as const;
const LIST_FIELDS = ['strokes', 'regions'] as const;

/** A node read from outside, or null without a text id and type. */
export function sanitizeNode(v: unknown, depth = 0): GraphNode | null {
  if (!isRecord(v) || typeof v.id !== 'string' || typeof v.type !== 'string') return null;
  const out: GraphNode = { ...v, id: v.id, type: v.type };
  for (const key of TEXT_FIELDS) if (key in out && typeof out[key] !== 'string') delete out[key];
  for (const key of BOOLEAN_FIELDS) if (key in out && typeof out[key] !== 'boolean') delete out[key];
  for (const key of LIST_FIELDS) if (key in out && !Array.isArray(out[key])) delete out[key];
  for (const key of ['x', 'y'] as const) if (key in out && !finite(out[key])) delete out[key];
  if ('params' in v) out.params = numbers(v.params);
  if ('textParams' in v) out.textParams = texts(v.textParams);
  if ('curves' in v) out.curves = curves(v.curves);
  for (const key of ['curveTangents', 'curveHandles'] as const) if (key in out && !isRecord(out[key])) delete out[key];
  if ('layerOff' in v) out.layerOff = Array.isArray(v.layerOff) ? v.layerOff.filter((x): x is string => typeof x === 'string') : [];
  if ('published' in v) out.published = Array.isArray(v.published) ? v.published.map(control).filter((c): c is PublishedControl => c !== null) : [];
  if ('groupNodes' in v) out.groupNodes = depth < MAX_GROUP_DEPTH ? sanitizeNodes(v.groupNodes, depth + 1) : [];
  if ('groupWires' in v) out.groupWires = sanitizeWires(v.groupWires);
  if ('groupBoundary' in v) out.groupBoundary = sanitizeWires(v.groupBoundary);
  return out;
}

export function sanitizeNodes(v: unknown, depth = 0): GraphNode[] {
  return Array.isArray(v) ? v.map((n) => sanitizeNode(n, depth)).filter((n): n is GraphNode => n !== null) : [];
}

/** A backdrop read from outside: sizes at least the minimum, the colour an index of the five;
 * null without an id or a position. */
export function sanitizeBackdrop(value: unknown): Backdrop | null {
  if (!isRecord(value) || typeof value.id !== 'string' || !finite(value.x) || !finite(value.y)) return null;
  return {
    id: value.id,
    name: typeof value.name === 'string' ? value.name : 'Backdrop',
    x: value.x,
    y: value.y,
    w: Math.max(BACKDROP_MIN_W, finite(value.w) ? value.w : BACKDROP_MIN_W),
    h: Math.max(BACKDROP_MIN_H, finite(value.h) ? value.h : BACKDROP_MIN_H),
    color: finite(value.color) ? ((Math.round(value.color) % BACKDROP_COLORS.length) + BACKDROP_COLORS.length) % BACKDROP_COLORS.length : 0,
  };
}

export function sanitizeBackdrops(v: unknown): Backdrop[] {
  return Array.isArray(v) ? v.map(sanitizeBackdrop).filter((b): b is Backdrop => b !== null) : [];
}
