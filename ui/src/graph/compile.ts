// Compiling the pages' graph into the record the back end renders (`UiGraphWire`): one flat list
// of nodes with plain parameter maps and a list of port-to-port connections. Groups are
// flattened, the Finish stack is spelled out, structured fields become JSON text and switches
// Booleans. The compile never refuses: dangling wires and unknown types go out as they are and
// the back end answers with its own error.
import { conversionAbove, hueMaskFeedBelowConversion, isActiveConversion, profileBelow, TONE_PROFILE } from './graphModel';
import { displayName } from './catalogue';
import { BLEND_TYPE, finishAdjustmentGraph, finishGroupsReadBelow, layerGroupNames, placePadding, type FlatDoc } from './finishCompile';
import { flattenAllGroups } from './groups';
import { MAIN_SEAT, readCurveHandle, seatOf, type GraphDoc, type GraphNode, type GraphWire } from './model';
import { SWITCH_PARAMS } from './params';

export const UI_GRAPH_SCHEMA = 1;

export type WireParam = number | string | boolean;

export interface WireNode {
  id: string;
  type: string;
  label: string;
  enabled: boolean;
  params: Record<string, WireParam>;
  x: number;
  y: number;
}

export interface WireConnection {
  from: [string, string];
  to: [string, string];
}

/** The back end's graph record. */
export interface UiGraphWire {
  schema_version: number;
  graph_id: string;
  nodes: WireNode[];
  connections: WireConnection[];
}

export interface CompileOptions {
  /** The photograph's source is already a rendered picture. */
  renderedSource?: boolean;
}

const BLACK_WHITE = 'tervix.black_white';
const EXPORT_LAYER = 'tervix.export_layer';
const LENS_FLARE = 'tervix.flare';
const DEPTH_LIGHTING = 'tervix.key_light';
const RECOLOR = 'tervix.recolor';
const RANGE_MASKS: ReadonlySet<string> = new Set(['tervix.hue_range_mask', 'tervix.color_range_mask']);
const EXPORT_LAYER_ENDING = ' Export Layer';
const MASK_TAP_SOURCES = ['layermask:', 'finishmask:'];
const FINISH_TAP_SOURCE = 'finish:';

/** The graph id of a photograph's graph. */
export function graphIdFor(imageId: string): string {
  return `${imageId}_ui`;
}

const textOf = (n: GraphNode, name: string): string | undefined => n.textParams?.[name];

/** The Export Layer's layer name: its text name, else its card name without " Export Layer",
 * a mask tap's trailing " Mask" written " mask". */
function exportLayerName(n: GraphNode): string {
  const own = textOf(n, 'name');
  if (own !== undefined && own !== '') return own;
  let name = n.name ?? displayName(n.type);
  if (name.endsWith(EXPORT_LAYER_ENDING)) name = name.slice(0, -EXPORT_LAYER_ENDING.length);
  const source = textOf(n, 'source') ?? '';
  if (MASK_TAP_SOURCES.some((p) => source.startsWith(p)) && name.endsWith(' Mask')) name = `${name.slice(0, -' Mask'.length)} mask`;
  return name;
}

/** The `points` text of a node with curves: each channel's points, the interpolation, and for
 * tangent curves the slopes and handles of every channel whose lists match its points (handles as
 * [dx, dy] offsets, a channel whose handles are all empty sends none). */
function curvePoints(n: GraphNode): string {
  const curves = n.curves ?? {};
  const interp = n.curveInterp ?? 'smooth';
  const out: Record<string, unknown> = {};
  for (const [channel, points] of Object.entries(curves)) out[channel] = points;
  out.interp = interp;
  if (interp === 'tangent') {
    for (const [channel, points] of Object.entries(curves)) {
      const slopes = n.curveTangents?.[channel];
      if (Array.isArray(slopes) && slopes.length === points.length) out[`${channel}_m`] = slopes;
      const handles = n.curveHandles?.[channel] as unknown[] | undefined;
      const read = Array.isArray(handles) && handles.length === points.length ? handles.map((h) => readCurveHandle(h, false)) : [];
      if (read.some((h) => h !== null)) out[`${channel}_h`] = read;
    }
  }
  return JSON.stringify(out);
}

const hasCurves = (n: GraphNode) => !!n.curves && Object.keys(n.curves).length > 0;
const regionOff = (r: unknown) => typeof r === 'object' && r !== null && !!(r as { off?: unknown }).off;

interface CompileContext {
  doc: FlatDoc;
  options: CompileOptions;
  depthLightingOn: boolean;
  groupOfLayer: ReadonlyMap<string, string>;
}

/** A Tone Profile fed by an active conversion that names a film: it renders the film look. */
function rendersFilm(doc: GraphDoc, profile: GraphNode): boolean {
  return conversionAbove(doc, profile.id) !== null && (textOf(profile, 'film') ?? '') !== '';
}

/** The node's `enabled`: its flag, but a Tone Profile rendering a film conversion on an already
 * rendered source is sent enabled. */
function sentEnabled(n: GraphNode, ctx: CompileContext): boolean {
  if (n.enabled !== false) return true;
  return n.type === TONE_PROFILE && !!ctx.options.renderedSource && rendersFilm(ctx.doc, n);
}

/** The entries derived from the node's type and place in the graph (step 4, after its own
 * numeric and text parameters). */
function derivedParams(n: GraphNode, ctx: CompileContext): Record<string, WireParam> {
  const out: Record<string, WireParam> = {};
  const { doc } = ctx;
  if (n.type === BLACK_WHITE) {
    let film = '';
    if (isActiveConversion(n)) {
      const profile = profileBelow(doc, n.id);
      const profileFilm = profile === null ? '' : (textOf(doc.nodes.find((p) => p.id === profile)!, 'film') ?? '');
      film = profileFilm !== '' ? profileFilm : (textOf(n, 'film') ?? '');
    }
    out.film = film;
  }
  if (n.type === EXPORT_LAYER) {
    out.name = exportLayerName(n);
    const source = textOf(n, 'source') ?? '';
    if (source.startsWith(FINISH_TAP_SOURCE)) out.group = ctx.groupOfLayer.get(source.slice(FINISH_TAP_SOURCE.length)) ?? '';
  }
  if (n.type === LENS_FLARE && !ctx.depthLightingOn) out.lights = '[]';
  if (n.type === BLEND_TYPE) {
    const pad = placePadding(doc, n.id);
    if (pad > 0) out.place_pad = pad;
  }
  if (n.type === TONE_PROFILE) {
    if (conversionAbove(doc, n.id) === null) {
      out.film = '';
      out.development = 0;
    }
    if (n.enabled === false && sentEnabled(n, ctx)) {
      out.baseline_ev = 0;
      out.colorfulness = 0;
    }
  }
  if (n.curveInterp !== undefined && !hasCurves(n)) out.eq_interp = n.curveInterp;
  if (hasCurves(n)) out.points = curvePoints(n);
  if (Array.isArray(n.strokes)) out.strokes = JSON.stringify(n.strokes);
  if (Array.isArray(n.regions)) out.regions = JSON.stringify(n.regions.filter((r) => !regionOff(r)));
  return out;
}

/** One node's record. */
function nodeRecord(n: GraphNode, ctx: CompileContext): WireNode {
  const params: Record<string, WireParam> = { ...(n.params ?? {}), ...(n.textParams ?? {}), ...derivedParams(n, ctx) };
  for (const name of SWITCH_PARAMS) {
    const v = params[name];
    if (typeof v === 'number') params[name] = v !== 0;
  }
  return { id: n.id, type: n.type, label: n.name ?? displayName(n.type), enabled: sentEnabled(n, ctx), params, x: n.x ?? 0, y: n.y ?? 0 };
}

const sameSource = (a: GraphWire, b: GraphWire) => a.from === b.from && (a.fromPort ?? 'out') === (b.fromPort ?? 'out');

/** Step 5: the placement of a clip picture that is also a placed layer's picture, as
 * "<fit>;<box>,<corners>[,<aspect>[,<room>]]", or undefined. */
function clipPlacement(clip: GraphWire, doc: FlatDoc, records: ReadonlyMap<string, WireNode>): string | undefined {
  for (const w of doc.wires) {
    if (seatOf(w) !== 'in2' || !sameSource(w, clip)) continue;
    const blend = records.get(w.to);
    if (!blend || blend.type !== BLEND_TYPE) continue;
    const p = blend.params;
    const num = (name: string) => (typeof p[name] === 'number' && Number.isFinite(p[name]) ? (p[name] as number) : undefined);
    const fit = typeof p.fit === 'string' ? p.fit : 'stretch';
    const hasBox = (num('warp_bw') ?? 0) > 0 && (num('warp_bh') ?? 0) > 0;
    if (p.content_placed === 1 || p.content_placed === true || !(hasBox || fit === 'place')) continue;
    const [bx, by, bw, bh] = hasBox ? [num('warp_bx') ?? 0, num('warp_by') ?? 0, num('warp_bw')!, num('warp_bh')!] : [0, 0, 1, 1];
    const boxCorners = [bx, by, bx + bw, by, bx + bw, by + bh, bx, by + bh];
    const corners = [0, 1, 2, 3].flatMap((i) => [num(`warp_x${i}`) ?? boxCorners[2 * i], num(`warp_y${i}`) ?? boxCorners[2 * i + 1]]);
    const numbers = [bx, by, bw, bh, ...corners];
    const aspect = num('warp_aspect') ?? 0;
    const room = num('place_pad') ?? 0;
    if (room > 0) numbers.push(aspect > 0 ? aspect : 0, room);
    else if (aspect > 0) numbers.push(aspect);
    return `${fit};${numbers.map(String).join(',')}`;
  }
  return undefined;
}

/** Compiles nodes and wires of the pages into the back end's graph record. */
export function compileGraph(nodes: readonly GraphNode[], wires: readonly GraphWire[], graphId: string, options: CompileOptions = {}): UiGraphWire {
  const layered = finishGroupsReadBelow(nodes);
  const groupOfLayer = layerGroupNames(layered, wires);
  const flat = flattenAllGroups({ nodes: [...layered], wires: [...wires] });
  const doc = finishAdjustmentGraph(flat);
  const ctx: CompileContext = {
    doc,
    options,
    depthLightingOn: doc.nodes.some((n) => n.type === DEPTH_LIGHTING && n.enabled !== false),
    groupOfLayer,
  };
  const records = doc.nodes.map((n) => nodeRecord(n, ctx));
  const byId = new Map(records.map((r) => [r.id, r]));
  for (const w of doc.wires) {
    if (seatOf(w) !== 'clip') continue;
    const target = byId.get(w.to);
    const placement = target ? clipPlacement(w, doc, byId) : undefined;
    if (target && placement !== undefined) target.params.clip_place = placement;
  }

  const feeds = new Map<string, string>();
  for (const n of doc.nodes) {
    if (!RANGE_MASKS.has(n.type) && n.type !== RECOLOR) continue;
    const feed = hueMaskFeedBelowConversion(doc, n.id);
    if (feed !== null) feeds.set(n.id, feed);
  }
  const connections: WireConnection[] = doc.wires.map((w) => {
    const seat = seatOf(w);
    const feed = seat === MAIN_SEAT ? feeds.get(w.to) : undefined;
    const rewired = feed !== undefined && RANGE_MASKS.has(byId.get(w.to)?.type ?? '');
    const from: [string, string] = rewired ? [feed!, 'out'] : [w.from, w.fromPort ?? 'out'];
    return { from, to: [w.to, seat === 'in2' ? 'fg' : seat] };
  });
  const masks = new Set(doc.nodes.filter((n) => n.type.endsWith('_mask')).map((n) => n.id));
  for (const n of doc.nodes) {
    const byMask = n.type === RECOLOR ? textOf(n, 'by_mask') : undefined;
    if (byMask !== undefined && masks.has(byMask)) connections.push({ from: [byMask, 'out'], to: [n.id, 'by'] });
  }
  for (const n of doc.nodes) {
    const feed = feeds.get(n.id);
    if (n.type === RECOLOR && feed !== undefined) connections.push({ from: [feed, 'out'], to: [n.id, 'ref'] });
  }
  return { schema_version: UI_GRAPH_SCHEMA, graph_id: graphId, nodes: records, connections };
}

