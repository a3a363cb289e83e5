// Parameter branches: numbers, texts, curves and strokes written into a node. A node that is off
// is switched on when a written value differs from its initial one (unless it belongs to a hidden
// adjustment layer); a number is kept in its parameter's sign domain.
import { newCanonicalNode, CANONICAL_NODES } from '../../graph/canonical';
import { insertCanonical } from '../../graph/edit';
import { readCurveHandle, updateNode, type GraphNode } from '../../graph/model';
import { clampToSignDomain, initialValue, snapDepthSize } from '../../graph/params';
import { finite, isRecord, text, updateTopNode, type Branch } from '../helpers';
import { pipelineSlots } from '../slots';
import { sourceAspectOf } from './geometry';
import type { AppState } from '../state';

const FINISH_GROUP = 'art';

/** The node a parameter action names: a top-level node, else one of the Finish stack's nodes. */
export function paramTarget(state: AppState, id: string): GraphNode | undefined {
  return state.nodes.find((n) => n.id === id) ?? state.nodes.find((n) => n.id === FINISH_GROUP)?.groupNodes?.find((n) => n.id === id);
}

/** The state with the named node (top level or in the Finish stack) replaced through `update`;
 * the same record when nothing changed. */
export function writeParamTarget(state: AppState, id: string, update: (n: GraphNode) => GraphNode): AppState {
  if (state.nodes.some((n) => n.id === id)) return updateTopNode(state, id, update);
  return updateTopNode(state, FINISH_GROUP, (finish) => {
    const groupNodes = updateNode(finish.groupNodes ?? [], id, update);
    return groupNodes === finish.groupNodes ? finish : { ...finish, groupNodes };
  });
}

const LAYER = /^(layer_\d+)_/;

/** True for a node of an adjustment layer that is hidden. */
export function inHiddenLayer(state: AppState, id: string): boolean {
  const m = LAYER.exec(id);
  if (!m) return false;
  const adj = state.nodes.find((n) => n.id === `${m[1]}_adj`);
  return Array.isArray(adj?.layerOff);
}

/** Whether writing these values switches an off node on: Color Bend when its source and target
 * differ, any other type when a written value differs from its initial one. */
function turnsOn(node: GraphNode, written: Readonly<Record<string, number>>, after: Readonly<Record<string, number>>): boolean {
  if (node.type === 'tervix.color_bend') {
    return (after.src_hue ?? 0) !== (after.dst_hue ?? 0) || (after.src_sat ?? 0) !== (after.dst_sat ?? 0);
  }
  return Object.entries(written).some(([name, value]) => {
    const initial = initialValue(node.type, name);
    return initial === undefined || initial !== value;
  });
}

function switchedOn(state: AppState, node: GraphNode, on: boolean): GraphNode {
  if (!on || node.enabled !== false || inHiddenLayer(state, node.id)) return node;
  return { ...node, enabled: true };
}

/** The node with numeric values written (clamped to their sign domains) and switched on by them. */
function writeValues(state: AppState, node: GraphNode, values: Readonly<Record<string, number>>): GraphNode {
  const clamped: Record<string, number> = {};
  for (const [name, value] of Object.entries(values)) clamped[name] = clampToSignDomain(name, node.type, value);
  const params = { ...node.params, ...clamped };
  const same = Object.entries(clamped).every(([k, v]) => node.params?.[k] === v);
  const next = same ? node : { ...node, params };
  return switchedOn(state, next, turnsOn(node, clamped, params));
}

const setParam: Branch = (state, action) => {
  const id = text(action.id);
  const param = text(action.param);
  if (id === null || param === null || !finite(action.value)) return state;
  const node = paramTarget(state, id);
  if (!node) return state;
  let values: Record<string, number> = { [param]: action.value };
  if (node.type === 'tervix.crop_rotate' && param === 'angle' && state.prefs.cropStayInside) {
    values = { ...pipelineSlots().refitCrop(node, clampToSignDomain(param, node.type, action.value), sourceAspectOf(state, state.activeImage)), ...values };
  }
  return writeParamTarget(state, id, (n) => writeValues(state, n, values));
};

const setParams: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null) return state;
  const node = paramTarget(state, id);
  if (!node) return state;
  const values: Record<string, number> = {};
  if (isRecord(action.values)) {
    for (const [k, v] of Object.entries(action.values)) {
      if (!finite(v)) continue;
      values[k] = action.harmonize === true && state.harmony.mode !== 'off' && k.endsWith('_hue') ? pipelineSlots().snapHue(v, state.harmony) : v;
    }
  }
  const texts: Record<string, string> = {};
  if (isRecord(action.text)) for (const [k, v] of Object.entries(action.text)) if (typeof v === 'string') texts[k] = v;
  const boxSet = ['crop_x', 'crop_y', 'crop_w', 'crop_h'].some((k) => k in values);
  if (node.type === 'tervix.crop_rotate' && 'angle' in values && !boxSet && state.prefs.cropStayInside) {
    Object.assign(values, pipelineSlots().refitCrop(node, clampToSignDomain('angle', node.type, values.angle), sourceAspectOf(state, state.activeImage)), { angle: values.angle });
  }
  return writeParamTarget(state, id, (n) => {
    let next = writeValues(state, n, values);
    if (Object.entries(texts).some(([k, v]) => next.textParams?.[k] !== v)) next = { ...next, textParams: { ...next.textParams, ...texts } };
    if (action.clearRegions === true && (next.regions?.length ?? 0) > 0) next = { ...next, regions: [] };
    return next;
  });
};

/** Depth Lighting and Lens Flare of one layer share their lights. */
const LIGHT_PARTNER: ReadonlyArray<readonly [string, string]> = [
  ['keylight', 'flare'],
  ['flare', 'keylight'],
];

function lightPartner(id: string): string | null {
  const layer = LAYER.exec(id);
  const tool = layer ? id.slice(layer[1].length + 1) : id;
  const partner = LIGHT_PARTNER.find(([from]) => from === tool)?.[1];
  if (partner === undefined) return null;
  return layer ? `${layer[1]}_${partner}` : partner;
}

/** Text parameters whose non-empty value switches the node on, by type. */
const TEXT_SWITCHES: Readonly<Record<string, readonly string[]>> = {
  'tervix.color_console': ['bands'],
  'tervix.recolor': ['curves', 'surfaces', 'pairs'],
  'tervix.black_white': ['hue_curve'],
};

function writeText(state: AppState, node: GraphNode, param: string, value: string): GraphNode {
  let next: GraphNode = node.textParams?.[param] === value ? node : { ...node, textParams: { ...node.textParams, [param]: value } };
  if (node.type === 'tervix.depth_map' && param === 'model') {
    const size = snapDepthSize(value, node.params?.size ?? 0);
    if (next.params?.size !== size) next = { ...next, params: { ...next.params, size } };
  }
  return switchedOn(state, next, value !== '' && (TEXT_SWITCHES[node.type] ?? []).includes(param));
}

const setTextParam: Branch = (state, action) => {
  const id = text(action.id);
  const param = text(action.param);
  const value = text(action.value);
  if (id === null || param === null || value === null) return state;
  const node = paramTarget(state, id);
  if (!node) return state;
  let s = writeParamTarget(state, id, (n) => writeText(state, n, param, value));
  const partner = param === 'lights' ? lightPartner(id) : null;
  if (partner !== null && paramTarget(s, partner)) s = writeParamTarget(s, partner, (n) => writeText(s, n, param, value));
  return s;
};

const setToneCurve: Branch = (state, action) => {
  const id = text(action.id);
  const node = id === null ? undefined : paramTarget(state, id);
  if (!node || node.type !== 'tervix.tone_profile') return state;
  const curve = typeof action.curve === 'string' ? action.curve : JSON.stringify(action.curve ?? []);
  return writeParamTarget(state, node.id, (n) =>
    n.textParams?.mode === 'custom' && n.textParams.curve === curve ? n : { ...n, textParams: { ...n.textParams, mode: 'custom', curve } },
  );
};

/** The state with a missing section node (curves, levels, ...) inserted in its place. */
function withSectionNode(state: AppState, id: string): AppState {
  if (paramTarget(state, id) || !CANONICAL_NODES[id]) return state;
  const node = newCanonicalNode(id)!;
  const doc = insertCanonical({ nodes: state.nodes, wires: state.wires }, node);
  return { ...state, nodes: doc.nodes, wires: doc.wires };
}

type Point = [number, number];

function points(value: unknown): Point[] | null {
  if (!Array.isArray(value)) return null;
  const out: Point[] = [];
  for (const p of value) {
    if (!Array.isArray(p) || p.length < 2 || !finite(p[0]) || !finite(p[1])) return null;
    out.push([p[0], p[1]]);
  }
  return out;
}

const IDENTITY_TOLERANCE = 0.001;

/** Exactly two points on the diagonal. */
export function isIdentityCurve(curve: readonly Point[]): boolean {
  return curve.length === 2 && curve.every(([x, y]) => Math.abs(x - y) <= IDENTITY_TOLERANCE);
}

const setCurve: Branch = (state, action) => {
  const id = text(action.id);
  const channel = text(action.channel);
  const curve = points(action.curve);
  if (id === null || channel === null || curve === null) return state;
  const s = withSectionNode(state, id);
  if (!paramTarget(s, id)) return state;
  return writeParamTarget(s, id, (n) => {
    const next: GraphNode = { ...n, curves: { ...n.curves, [channel]: curve } };
    if (Array.isArray(action.tangents)) next.curveTangents = { ...n.curveTangents, [channel]: action.tangents.filter(finite) };
    if (Array.isArray(action.handles)) {
      // One entry per point: a handle that is not a pair of offsets is no handle.
      next.curveHandles = { ...n.curveHandles, [channel]: action.handles.map((h) => readCurveHandle(h)) };
    }
    return switchedOn(s, next, !isIdentityCurve(curve));
  });
};

const resetCurves: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null) return state;
  return writeParamTarget(state, id, (n) => {
    if (Object.keys(n.curves ?? {}).length === 0 && n.curveTangents === undefined && n.curveHandles === undefined) return n;
    const next: GraphNode = { ...n, curves: {} };
    delete next.curveTangents;
    delete next.curveHandles;
    return next;
  });
};

const setCurveInterp: Branch = (state, action) => {
  const id = text(action.id);
  const interp = text(action.interp);
  if (id === null || interp === null) return state;
  const s = withSectionNode(state, id);
  return writeParamTarget(s, id, (n) => {
    if ((n.curveInterp ?? 'smooth') === interp) return n;
    let next: GraphNode = { ...n, curveInterp: interp };
    if (n.type === 'tervix.black_white') {
      const old = n.curveInterp ?? 'smooth';
      const t = { ...n.textParams };
      if (!t.ir_interp) t.ir_interp = old;
      if (!t.depth_interp) t.depth_interp = old;
      next = { ...next, textParams: t };
    }
    return next;
  });
};

const addStroke: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || !isRecord(action.stroke)) return state;
  const stroke = action.stroke;
  return writeParamTarget(state, id, (n) => ({ ...n, strokes: [...(n.strokes ?? []), stroke] }));
};

const clearStrokes: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null) return state;
  return writeParamTarget(state, id, (n) => ((n.strokes?.length ?? 0) === 0 ? n : { ...n, strokes: [] }));
};

export const PARAM_BRANCHES: Readonly<Record<string, Branch>> = {
  set_param: setParam,
  set_params: setParams,
  set_text_param: setTextParam,
  set_tone_curve: setToneCurve,
  set_curve: setCurve,
  reset_curves: resetCurves,
  set_curve_interp: setCurveInterp,
  add_stroke: addStroke,
  clear_strokes: clearStrokes,
};
