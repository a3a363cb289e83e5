// Selections and masks in the store: the photograph's one document selection, the region actions
// every mask node shares, which mask a selection edit lands in, the conversions between
// selections, baked mattes and brush masks, the select-tool and polish settings, and the polish of
// a Finish layer's mask with the history rules it brings (undo stops where the polish began,
// Escape puts everything back).
import { newNode, removeNodes, type Doc } from '../../graph/edit';
import { MAIN_SEAT, type GraphNode, type GraphWire } from '../../graph/model';
import { fillMissingParams, maskInitialParams, SWITCH_PARAMS } from '../../graph/params';
import { finite, isRecord, text, withEdited, withFields, type Branch } from '../helpers';
import { HISTORY_DEPTH, snapshot } from '../history';
import { installPipelineSlots, pipelineSlots } from '../slots';
import type { Action, AppState, HistoryEntry } from '../state';
import { DOCUMENT_SELECTION } from '../finish/contentActions';
import { finishGroup, innerOf, maskOf, readStack, findLayer, FINISH_IN } from '../finish/stack';
import { finishPanelShown } from './tools';
import { MASK_TYPES, maskFeed } from './develop';

export { DOCUMENT_SELECTION };
export const SELECTION_MASK = 'tervix.selection_mask';
const SMART_MASK = 'tervix.smart_mask';
const MATTE_MASK = 'tervix.matte_mask';
const BRUSH_MASK = 'tervix.brush_mask';
const INPAINT = 'tervix.inpaint';

/** The most regions a mask holds, and points a region holds, when read from a stored graph. */
export const MAX_REGIONS = 1000;
export const MAX_REGION_POINTS = 20000;

export const REGION_OPS: readonly string[] = ['replace', 'add', 'subtract', 'intersect'];
export const POLISH_STATUS = (name: string) => `Polishing ${name}'s mask: Apply puts the refined edge back on the layer, Escape leaves the mask as it was`;
export const NOTHING_TO_POLISH = 'Nothing to polish: select something first, or pick a layer with a Smart or Object mask';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const regionOn = (r: unknown): boolean => isRecord(r) && r.off !== true;
const regionsOf = (n: GraphNode | undefined): unknown[] => (Array.isArray(n?.regions) ? n!.regions : []);
const strokesOf = (n: GraphNode | undefined): unknown[] => (Array.isArray(n?.strokes) ? n!.strokes : []);
const textOf = (n: GraphNode | undefined, key: string): string => n?.textParams?.[key] ?? '';

// ---- Content ----

/** Whether a mask holds anything: a region that is on, a stroke, a matte, or (smart and object
 * masks) clicks, a mode, a model or names. */
export function hasContent(n: GraphNode | undefined): boolean {
  if (!n) return false;
  const on = regionsOf(n).some(regionOn);
  if (n.type === SMART_MASK) {
    const mode = textOf(n, 'mode');
    const prompts = textOf(n, 'prompts');
    return on || (mode !== '' && mode !== 'click') || (prompts !== '' && prompts !== '[]') || textOf(n, 'model') !== '';
  }
  if (n.type === MATTE_MASK) {
    const names = textOf(n, 'names');
    return on || (names !== '' && names !== '[]');
  }
  return on || strokesOf(n).length > 0 || textOf(n, 'matte_id') !== '';
}

/** Whether a selection mask adds anything: an "add" or "replace" region that is on, a stroke or
 * a matte. */
export function hasAddedContent(n: GraphNode | undefined): boolean {
  if (!n) return false;
  const adds = regionsOf(n).some((r) => regionOn(r) && ((r as { op?: unknown }).op === 'add' || (r as { op?: unknown }).op === 'replace' || (r as { op?: unknown }).op === undefined));
  return adds || strokesOf(n).length > 0 || textOf(n, 'matte_id') !== '';
}

// ---- Finding masks ----

/** A node at the top level or inside the Finish group. */
export function findMask(state: AppState, id: string): GraphNode | undefined {
  const top = state.nodes.find((n) => n.id === id);
  if (top) return top;
  const art = finishGroup(state.nodes);
  return art?.groupNodes?.find((n) => n.id === id);
}

/** The state with a mask node changed where it stands; the same record when missing or unchanged. */
export function updateMask(state: AppState, id: string, update: (n: GraphNode) => GraphNode): AppState {
  let changed = false;
  const map = (n: GraphNode) => {
    if (n.id !== id) return n;
    const next = update(n);
    if (next !== n) changed = true;
    return next;
  };
  const art = finishGroup(state.nodes);
  const nodes = state.nodes.map((n) => (n === art && !state.nodes.some((t) => t.id === id) ? { ...n, groupNodes: (n.groupNodes ?? []).map(map) } : map(n)));
  return changed ? { ...state, nodes } : state;
}

/** The mask of the active adjustment layer ("layer_<n>_adj" has "layer_<n>_mask"). */
export function adjustmentMaskOf(state: AppState): GraphNode | undefined {
  const m = /^layer_(\d+)_/.exec(state.activeLayer ?? '');
  return m ? state.nodes.find((n) => n.id === `layer_${m[1]}_mask`) : undefined;
}

/** The active Finish layer's mask. */
export function finishMaskOf(state: AppState): GraphNode | undefined {
  if (state.artActive === null) return undefined;
  const id = maskOf({ nodes: state.nodes, wires: state.wires }, state.artActive);
  return id === null ? undefined : findMask(state, id);
}

/** The mask a selection edit with this operation changes: the document selection for "replace"
 * or when it already adds something, else the first mask with content among the selected graph
 * nodes (advanced and canvas modes), the active adjustment layer's mask and the active Finish
 * layer's mask (Finish first while the Finish panel shows); a selection mask qualifies only as
 * the adjustment layer's mask with added content. */
export function editTarget(state: AppState, op: string): string {
  // A Selection layer being edited takes what is drawn, from its first shape on.
  const layerSelection = adjustmentMaskOf(state);
  if (layerSelection?.type === SELECTION_MASK) return layerSelection.id;
  const doc = state.nodes.find((n) => n.id === DOCUMENT_SELECTION);
  if (op === 'replace' || hasAddedContent(doc)) return DOCUMENT_SELECTION;
  const candidates: Array<GraphNode | undefined> = [];
  if (state.mode !== 'simple') for (const id of state.selection) candidates.push(findMask(state, id));
  const adj = adjustmentMaskOf(state);
  const fin = finishMaskOf(state);
  if (finishPanelShown(state)) candidates.push(fin, adj);
  else candidates.push(adj, fin);
  for (const c of candidates) {
    if (!c || c.id === DOCUMENT_SELECTION || !hasContent(c)) continue;
    if (!/_mask$/.test(c.type) && c.type !== BRUSH_MASK) continue;
    if (c.type === SELECTION_MASK && !(c === adj && hasAddedContent(c))) continue;
    return c.id;
  }
  return DOCUMENT_SELECTION;
}

/** The selection the panel and the edit tools act on, the first with content of: the selected
 * selection mask (else the active adjustment layer's selection mask, else the document selection,
 * else the first selection mask that is neither a layer's nor a Finish mask), the mask a selection
 * edit would change, the nearest selected smart mask, and the active Finish layer's mask. With none
 * holding anything, the first of them (the document selection while there is one). */
export function currentSelection(state: AppState): GraphNode | undefined {
  const adj = adjustmentMaskOf(state);
  const selected = state.selection.map((id) => findMask(state, id));
  const first =
    selected.find((n) => n?.type === SELECTION_MASK) ??
    (adj?.type === SELECTION_MASK ? adj : undefined) ??
    state.nodes.find((n) => n.id === DOCUMENT_SELECTION) ??
    state.nodes.find((n) => n.type === SELECTION_MASK && !/^layer_\d+_/.test(n.id) && !n.id.startsWith('art_'));
  const candidates = [first, findMask(state, editTarget(state, state.selectOp)), selected.find((n) => n?.type === SMART_MASK), finishMaskOf(state)];
  return candidates.find((n) => hasContent(n)) ?? first;
}

/** The selection the edit tools act on, with what it is: a selection (a Selection Mask), a
 * Finish layer's mask (with that layer's blend id) or a develop mask. */
export interface SelectionInUse {
  node: GraphNode;
  kind: 'selection' | 'finish' | 'develop';
  layer: string | null;
}

export function selectionInUse(state: AppState): SelectionInUse | undefined {
  const node = currentSelection(state);
  if (!node) return undefined;
  if (isFinishMask(node.id)) return { node, kind: 'finish', layer: layerOfMask(state, node.id) };
  return { node, kind: node.type === SELECTION_MASK ? 'selection' : 'develop', layer: null };
}

/** True when an operation that takes away or keeps works on nothing: "subtract" or "intersect"
 * into a selection mask (the document selection or a Selection layer's) that adds nothing. */
export function worksOnNothing(state: AppState, target: string, op: string): boolean {
  if (op !== 'subtract' && op !== 'intersect') return false;
  const mask = findMask(state, target);
  if (target === DOCUMENT_SELECTION) return !hasAddedContent(mask);
  return mask?.type === SELECTION_MASK && !hasAddedContent(mask);
}

// ---- The document selection ----

/** The state with the document selection made when missing. */
export function withDocumentSelection(state: AppState): AppState {
  if (state.nodes.some((n) => n.id === DOCUMENT_SELECTION)) return state;
  const output = state.nodes.find((n) => n.id === 'output');
  const node = newNode(SELECTION_MASK, DOCUMENT_SELECTION, { name: 'Selection', cat: 'masking', x: (output?.x ?? 0) - 200, y: (output?.y ?? 0) + 320, regions: [] });
  node.params = { ...node.params, antialias: state.selectAntialias ? 1 : 0 };
  const wire: GraphWire = { from: maskFeed({ nodes: state.nodes, wires: state.wires }), to: DOCUMENT_SELECTION, toPort: MAIN_SEAT, kind: 'image' };
  return { ...state, nodes: [...state.nodes, node], wires: [...state.wires, wire] };
}

const keepsOthers = (state: AppState) => state.mode !== 'simple';

const armDocumentSelection: Branch = (state) => {
  const s = withDocumentSelection(state);
  const others = keepsOthers(s) ? s.selection.filter((id) => id !== DOCUMENT_SELECTION && [SMART_MASK, MATTE_MASK].includes(findMask(s, id)?.type ?? '')) : [];
  return withFields(s, { selection: [DOCUMENT_SELECTION, ...others], tool: 'select' });
};

const ensureDocumentSelection: Branch = (state) => withFields(withDocumentSelection(state), { selection: [DOCUMENT_SELECTION] });

// ---- Region actions ----

/** A region as kept: a record of plain values, at most MAX_REGION_POINTS points. */
function cleanRegion(raw: unknown): Record<string, unknown> | null {
  if (!isRecord(raw)) return null;
  if (Array.isArray(raw.points) && raw.points.length > MAX_REGION_POINTS) return null;
  return raw;
}

function withRegions(state: AppState, id: string, update: (n: GraphNode) => GraphNode): AppState {
  return updateMask(state, id, update);
}

const addRegion: Branch = (state, action) => {
  const id = text(action.id);
  const region = cleanRegion(action.region);
  if (id === null || region === null || !findMask(state, id)) return state;
  const s = withRegions(state, id, (n) => {
    if (region.op === 'replace') return { ...n, regions: [region], strokes: [] };
    if (regionsOf(n).length >= MAX_REGIONS) return n;
    return { ...n, regions: [...regionsOf(n), region] };
  });
  return s === state ? state : withEdited(s, state.activeImage);
};

/** A region action on one index of a mask's list. */
const atIndex =
  (update: (region: Record<string, unknown>, action: Action) => Record<string, unknown> | null): Branch =>
  (state, action) => {
    const id = text(action.id);
    const index = action.index;
    if (id === null || !finite(index)) return state;
    return withRegions(state, id, (n) => {
      const list = regionsOf(n);
      const r = list[index];
      if (!Number.isInteger(index) || !isRecord(r)) return n;
      const next = update(r, action);
      if (next === null || next === r) return n;
      const regions = list.slice();
      regions[index] = next;
      return { ...n, regions };
    });
  };

const updateRegion = atIndex((_r, action) => cleanRegion(action.region));
const setRegionOp = atIndex((r, action) => (typeof action.op === 'string' && REGION_OPS.includes(action.op) && r.op !== action.op ? { ...r, op: action.op } : null));
const setRegionOff = atIndex((r, action) => {
  const off = action.off === true;
  if ((r.off === true) === off) return null;
  if (off) return { ...r, off: true };
  const { off: _off, ...rest } = r;
  return rest;
});
const setRegionSmooth = atIndex((r, action) => (r.kind === 'path' && finite(action.smooth) ? { ...r, smooth: clamp(action.smooth, 0, 1) } : null));
const moveRegionPoint = atIndex((r, action) => {
  const p = action.point;
  if (r.kind !== 'path' || !Array.isArray(r.points) || !finite(p) || !Number.isInteger(p) || !finite(action.x) || !finite(action.y)) return null;
  if (!Array.isArray(r.points[p])) return null;
  const points = r.points.slice();
  const old = points[p] as unknown[];
  points[p] = [clamp(action.x, 0, 1), clamp(action.y, 0, 1), ...old.slice(2)];
  return { ...r, points };
});

const removeRegion: Branch = (state, action) => {
  const id = text(action.id);
  const index = action.index;
  if (id === null || !finite(index)) return state;
  return withRegions(state, id, (n) => (Number.isInteger(index) && index >= 0 && index < regionsOf(n).length ? { ...n, regions: regionsOf(n).filter((_, i) => i !== index) } : n));
};

const setRegions: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || !Array.isArray(action.regions) || action.regions.length > MAX_REGIONS) return state;
  const regions = action.regions.map(cleanRegion);
  if (regions.some((r) => r === null)) return state;
  return withRegions(state, id, (n) => ({ ...n, regions: regions as unknown[] }));
};

const clearRegions: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null) return state;
  return withRegions(state, id, (n) => {
    if (regionsOf(n).length === 0 && strokesOf(n).length === 0 && textOf(n, 'matte_id') === '' && (textOf(n, 'prompts') === '' || textOf(n, 'prompts') === '[]') && (textOf(n, 'mode') === '' || textOf(n, 'mode') === 'click'))
      return n;
    const textParams = { ...(n.textParams ?? {}) };
    if ('matte_id' in textParams || n.type === SELECTION_MASK) textParams.matte_id = '';
    if ('prompts' in textParams) textParams.prompts = '[]';
    if ('mode' in textParams) textParams.mode = 'click';
    return { ...n, regions: [], strokes: [], textParams };
  });
};

const moveRegion: Branch = (state, action) => {
  const id = text(action.id);
  const { from, to } = action;
  if (id === null || !finite(from) || !finite(to) || from === to) return state;
  return withRegions(state, id, (n) => {
    const list = regionsOf(n);
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to < 0 || from >= list.length || to >= list.length) return n;
    const regions = list.slice();
    const [moved] = regions.splice(from, 1);
    regions.splice(to, 0, moved);
    return { ...n, regions };
  });
};

const maskTypeOf = (key: string) => MASK_TYPES[key] ?? Object.values(MASK_TYPES).find((m) => m.type === key);

const resetMask: Branch = (state, action) => {
  const id = text(action.id);
  const spec = maskTypeOf(text(action.maskType) ?? findMask(state, id ?? '')?.type ?? '');
  if (id === null || !spec) return state;
  return withRegions(state, id, (n) => {
    const textParams: Record<string, string> = { ...(n.textParams ?? {}), ...(spec.text ?? {}) };
    if (spec.type === BRUSH_MASK) Object.assign(textParams, { matte_id: '', base_selection: '' });
    if (spec.type === 'tervix.radial_mask') textParams.shape = 'ellipse';
    const params: Record<string, number> = { ...maskInitialParams(spec.type), invert: 0 };
    if (spec.type === BRUSH_MASK) params.base_invert = 0;
    return { ...n, type: spec.type, params, textParams, strokes: [], regions: [] };
  });
};

// ---- Strokes beside regions ----

const addPolishStroke: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || !isRecord(action.stroke)) return state;
  return withRegions(state, id, (n) => ({ ...n, strokes: [...strokesOf(n), action.stroke] }));
};

const updatePolishStroke: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || !Array.isArray(action.points) || action.points.length > MAX_REGION_POINTS) return state;
  return withRegions(state, id, (n) => {
    const list = strokesOf(n);
    const last = list[list.length - 1];
    if (!isRecord(last)) return n;
    return { ...n, strokes: [...list.slice(0, -1), { ...last, points: action.points }] };
  });
};

// ---- Conversions ----

const versionOf = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : finite(v) ? String(v) : null);

/** The mask's raster put into the document selection: antialias per setting, no inversion, the
 * baked matte, no regions; the document selection selected and the select tool up. */
function loadedIntoSelection(state: AppState, version: string): AppState {
  let s = withDocumentSelection(state);
  s = updateMask(s, DOCUMENT_SELECTION, (n) => ({
    ...n,
    params: { ...(n.params ?? {}), antialias: state.selectAntialias ? 1 : 0, invert: 0 },
    textParams: { ...(n.textParams ?? {}), matte_id: `baked:${version}` },
    regions: [],
    strokes: [],
  }));
  return { ...s, selection: [DOCUMENT_SELECTION], tool: 'select' };
}

const loadSelectionFromMask: Branch = (state, action) => {
  const id = text(action.maskId);
  const version = versionOf(action.version);
  if (id === null || version === null || id === DOCUMENT_SELECTION || !findMask(state, id)) return state;
  return loadedIntoSelection(state, version);
};

const isFinishMask = (id: string) => id.startsWith('art_');

const convertMaskToSelection: Branch = (state, action) => {
  const id = text(action.maskId);
  const version = versionOf(action.version);
  const n = id === null ? undefined : state.nodes.find((x) => x.id === id);
  if (!n || version === null || n.type === SELECTION_MASK || isFinishMask(n.id) || !/_mask$/.test(n.type)) return state;
  const s = updateMask(state, n.id, (m) => {
    const { curves: _curves, ...rest } = m;
    return {
      ...rest,
      type: SELECTION_MASK,
      name: 'Selection Mask',
      params: fillMissingParams(SELECTION_MASK, {}, true),
      textParams: { matte_id: `baked:${version}` },
      regions: [],
      strokes: [],
    };
  });
  return { ...s, selection: [n.id], tool: 'select' };
};

const DEPTH_KEYS = ['depth_on', 'depth_invert', 'depth_black', 'depth_white', 'depth_gamma', 'depth_black_soft', 'depth_white_soft', 'depth_band', 'depth_center', 'depth_range', 'depth_band_soft'];

/** Whether a Finish mask belongs to an Inpaint layer. */
function onInpaintLayer(doc: Doc, maskId: string): boolean {
  const art = finishGroup(doc.nodes);
  if (!art) return false;
  const layers = readStack(innerOf(art), FINISH_IN);
  return layers.some((l) => l.content.type === INPAINT && maskOf({ nodes: doc.nodes, wires: doc.wires }, l.blend.id) === maskId);
}

const KEPT_TEXTS = ['source', 'matte_id'];

/** A Finish mask stored as a Selection Mask, in today's form: a Brush Mask that keeps its depth
 * settings, source and matte, inverted unless its layer is an Inpaint layer, with everything else
 * the selection held (values, texts, regions that are on, strokes) in `base_selection` in the form
 * the back end reads a node's parameters. Its regions that are on stay on the mask itself only
 * when it had neither matte nor strokes. */
export function upgradeFinishSelectionMask(n: GraphNode, root: Doc): GraphNode {
  const inverted = onInpaintLayer(root, n.id) ? 0 : 1;
  const params: Record<string, number> = {};
  const base: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(n.params ?? {})) {
    if (DEPTH_KEYS.includes(k)) params[k] = v;
    else base[k] = SWITCH_PARAMS.has(k) ? v !== 0 : v;
  }
  const textParams: Record<string, string> = {};
  for (const [k, v] of Object.entries(n.textParams ?? {})) {
    if (KEPT_TEXTS.includes(k)) textParams[k] = v;
    else base[k] = v;
  }
  const on = regionsOf(n).filter(regionOn);
  base.regions = JSON.stringify(on);
  base.strokes = JSON.stringify(strokesOf(n));
  const plain = strokesOf(n).length === 0 && textOf(n, 'matte_id') === '';
  return {
    ...n,
    type: BRUSH_MASK,
    params: { ...params, invert: inverted, base_invert: inverted },
    textParams: { ...textParams, base_selection: JSON.stringify(base) },
    regions: plain ? on : [],
    strokes: [],
  };
}

const convertMaskToPixels: Branch = (state, action) => {
  const id = text(action.maskId);
  const version = versionOf(action.version);
  const n = id === null ? undefined : findMask(state, id);
  if (!n || version === null || n.id === DOCUMENT_SELECTION || n.type === BRUSH_MASK || !/_mask$/.test(n.type)) return state;
  const finish = isFinishMask(n.id);
  const inverted = finish && !onInpaintLayer(state, n.id) ? 1 : 0;
  const depth: Record<string, number> = {};
  for (const k of DEPTH_KEYS) if (finite(n.params?.[k])) depth[k] = n.params![k];
  const plain = strokesOf(n).length === 0 && textOf(n, 'matte_id') === '';
  const s = updateMask(state, n.id, (m) => ({
    ...m,
    type: BRUSH_MASK,
    name: finish ? 'Layer Mask' : 'Brush Mask',
    params: { ...maskInitialParams(BRUSH_MASK), ...depth, invert: inverted, base_invert: inverted },
    textParams: { matte_id: `baked:${version}`, base_selection: '' },
    strokes: [],
    regions: plain ? regionsOf(m) : [],
  }));
  return { ...s, selection: [n.id], tool: 'brush' };
};

const KEPT_STROKE_MODES: ReadonlySet<string> = new Set(['foreground', 'background', 'feather']);

const pointMatteAtBake: Branch = (state, action) => {
  const id = text(action.id);
  const version = versionOf(action.version);
  const n = id === null ? undefined : findMask(state, id);
  if (!n || version === null || n.type !== SELECTION_MASK) return state;
  return updateMask(state, n.id, (m) => ({
    ...m,
    textParams: { ...(m.textParams ?? {}), matte_id: `baked:${version}` },
    regions: [],
    strokes: strokesOf(m).filter((st) => isRecord(st) && typeof st.mode === 'string' && KEPT_STROKE_MODES.has(st.mode)),
  }));
};

// ---- Settings ----

const numberSetting =
  (field: keyof AppState, key: string, lo: number, hi: number): Branch =>
  (state, action) => {
    const v = action[key];
    return finite(v) ? withFields(state, { [field]: clamp(v, lo, hi) } as Partial<AppState>) : state;
  };

const textSetting =
  (field: keyof AppState, key: string, allowed?: readonly string[]): Branch =>
  (state, action) => {
    const v = text(action[key]);
    return v === null || (allowed && !allowed.includes(v)) ? state : withFields(state, { [field]: v } as Partial<AppState>);
  };

const flagSetting =
  (field: keyof AppState, key: string): Branch =>
  (state, action) =>
    typeof action[key] === 'boolean' ? withFields(state, { [field]: action[key] } as Partial<AppState>) : state;

export const SELECT_METHOD_IDS: readonly string[] = ['rect', 'ellipse', 'pen', 'freehand', 'magnetic', 'paint', 'wand', 'region', 'smart'];

const openSelectDialog: Branch = (state, action) => {
  if (!isRecord(action.dialog)) return state;
  const dialog = action.dialog.kind === 'range' ? { ...action.dialog, depthViewWas: state.depthView } : action.dialog;
  return { ...state, selectDialog: dialog };
};

const closeSelectDialog: Branch = (state) => {
  const was = state.selectDialog;
  if (was === null) return state;
  const next: AppState = { ...state, selectDialog: null };
  if (isRecord(was) && was.kind === 'range' && typeof was.depthViewWas === 'boolean') next.depthView = was.depthViewWas;
  return next;
};

// ---- Polish of a Finish layer's mask ----

export interface PolishRecord {
  image: string;
  layerId: string;
  maskId: string;
  docSel: { node: GraphNode; wires: GraphWire[] } | null;
  depth: number;
  entry: HistoryEntry;
  redo: HistoryEntry[];
  applying: number;
}

export const polishOf = (state: AppState): PolishRecord | null => (isRecord(state.polishLayer) ? (state.polishLayer as unknown as PolishRecord) : null);

/** The name of the Finish layer a blend id names. */
function layerName(state: AppState, blendId: string): string | null {
  const art = finishGroup(state.nodes);
  if (!art) return null;
  const found = findLayer(readStack(innerOf(art), FINISH_IN), blendId);
  return found ? (found.layer.blend.name ?? found.layer.content.name ?? 'Layer') : null;
}

/** The Finish layer whose mask this is. */
function layerOfMask(state: AppState, maskId: string): string | null {
  const art = finishGroup(state.nodes);
  if (!art) return null;
  const doc = { nodes: state.nodes, wires: state.wires };
  const hit = readStack(innerOf(art), FINISH_IN).find((l) => maskOf(doc, l.blend.id) === maskId);
  return hit ? hit.blend.id : null;
}

const polishLayerMask: Branch = (state, action) => {
  const maskId = text(action.maskId);
  const version = versionOf(action.version);
  if (maskId === null || version === null || polishOf(state) !== null) return state;
  const mask = findMask(state, maskId);
  if (!mask || !isFinishMask(mask.id) || (mask.type !== SMART_MASK && mask.type !== MATTE_MASK) || !hasContent(mask)) return state;
  const layerId = layerOfMask(state, maskId);
  const name = layerId === null ? null : layerName(state, layerId);
  if (layerId === null || name === null) return state;
  const docNode = state.nodes.find((n) => n.id === DOCUMENT_SELECTION);
  if (hasAddedContent(docNode)) return state;
  const docSel = docNode ? { node: docNode, wires: state.wires.filter((w) => w.from === DOCUMENT_SELECTION || w.to === DOCUMENT_SELECTION) } : null;
  const loaded = loadedIntoSelection(state, version);
  const record: PolishRecord = {
    image: state.activeImage,
    layerId,
    maskId,
    docSel,
    depth: state.undoStack.length,
    entry: snapshot(state, `Polish ${name}'s mask`),
    redo: state.redoStack,
    applying: 0,
  };
  return { ...loaded, tool: 'polish', selection: [...new Set([...state.selection, DOCUMENT_SELECTION])], redoStack: [], polishLayer: record as unknown as AppState['polishLayer'] };
};

/** The document selection as it was before the polish: put back, or removed keeping only the
 * wires it had. */
function restoredDocSelection(state: AppState, record: PolishRecord): AppState {
  if (record.docSel) {
    const nodes = state.nodes.map((n) => (n.id === DOCUMENT_SELECTION ? record.docSel!.node : n));
    const others = state.wires.filter((w) => w.from !== DOCUMENT_SELECTION && w.to !== DOCUMENT_SELECTION);
    return { ...state, nodes, wires: [...others, ...record.docSel.wires] };
  }
  if (!state.nodes.some((n) => n.id === DOCUMENT_SELECTION)) return state;
  const doc: Doc = removeNodes({ nodes: state.nodes, wires: state.wires }, new Set([DOCUMENT_SELECTION]), false);
  return { ...state, nodes: doc.nodes, wires: doc.wires, selection: state.selection.filter((id) => id !== DOCUMENT_SELECTION) };
}

const polishLayerMaskLand: Branch = (state, action) => {
  const record = polishOf(state);
  if (!record || record.applying === 0 || action.seq !== record.applying) return state;
  const version = versionOf(action.version);
  if (version === null) return { ...state, polishLayer: null };
  let s = updateMask(state, record.maskId, (m) => ({
    ...m,
    type: BRUSH_MASK,
    name: 'Layer Mask',
    params: { ...fillMissingParams(BRUSH_MASK, {}, true), invert: 0, base_invert: 0 },
    textParams: { matte_id: `baked:${version}`, base_selection: '' },
    regions: [],
    strokes: [],
  }));
  s = restoredDocSelection(s, record);
  const undoStack = [...state.undoStack.slice(0, record.depth), record.entry];
  s = { ...s, undoStack: undoStack.length > HISTORY_DEPTH ? undoStack.slice(undoStack.length - HISTORY_DEPTH) : undoStack, redoStack: [], polishLayer: null };
  return withEdited(s, record.image);
};

let polishSeq = 0;

/** The polish's rules after every action: Escape while editing puts everything back, leaving the
 * tool starts the refined matte, a change of photograph drops the polish. */
function polishCheck(before: AppState, after: AppState, action: Action): AppState {
  const record = polishOf(before);
  if (!record || polishOf(after) === null) return after;
  if (after.activeImage !== record.image) return { ...after, polishLayer: null };
  if (record.applying !== 0) return after;
  if (action.type === 'cancel_tool' && before.tool === 'polish') {
    const back = restoredDocSelection(after, record);
    return { ...back, tool: 'none', undoStack: back.undoStack.slice(0, record.depth), redoStack: record.redo, polishLayer: null };
  }
  if (before.tool === 'polish' && after.tool !== 'polish') {
    polishSeq += 1;
    return { ...after, polishLayer: { ...record, applying: polishSeq } as unknown as AppState['polishLayer'] };
  }
  return after;
}

/** Undo never goes below where the polish began, and neither undo nor redo runs while the refined
 * matte is computed. */
function polishBlocksHistory(state: AppState, direction: 'undo' | 'redo'): boolean {
  const record = polishOf(state);
  if (!record) return false;
  if (record.applying !== 0) return true;
  return direction === 'undo' && state.undoStack.length <= record.depth;
}

/** The antialias setting changed: the selection being edited takes it. */
function antialiasFollows(after: AppState, action: Action): AppState {
  if (action.type !== 'set_ui_setting' || action.key !== 'selectAntialias' || typeof action.value !== 'boolean') return after;
  const node = currentSelection(after);
  const value = action.value ? 1 : 0;
  if (!node || node.params?.antialias === value) return after;
  return updateMask(after, node.id, (n) => ({ ...n, params: { ...(n.params ?? {}), antialias: value } }));
}

/** Installs the selection rules of the dispatch pipeline: the polish's and the antialias
 * setting's. */
export function installSelectionSlots(): () => void {
  return installPipelineSlots({
    polishCheck: (before, after, action) => antialiasFollows(polishCheck(before, after, action), action),
    polishBlocksHistory,
    upgradeHooks: { ...pipelineSlots().upgradeHooks, finishSelectionMask: upgradeFinishSelectionMask },
  });
}

export const SELECTION_BRANCHES: Readonly<Record<string, Branch>> = {
  arm_document_selection: armDocumentSelection,
  ensure_document_selection: ensureDocumentSelection,
  add_region: addRegion,
  update_region: updateRegion,
  remove_region: removeRegion,
  set_regions: setRegions,
  clear_regions: clearRegions,
  set_region_op: setRegionOp,
  set_region_smooth: setRegionSmooth,
  set_region_off: setRegionOff,
  move_region: moveRegion,
  move_region_point: moveRegionPoint,
  reset_mask: resetMask,
  add_polish_stroke: addPolishStroke,
  update_polish_stroke: updatePolishStroke,
  load_selection_from_mask: loadSelectionFromMask,
  convert_mask_to_selection: convertMaskToSelection,
  convert_mask_to_pixels: convertMaskToPixels,
  point_matte_at_bake: pointMatteAtBake,
  polish_layer_mask: polishLayerMask,
  polish_layer_mask_land: polishLayerMaskLand,
  set_select_method: textSetting('selectMethod', 'method', SELECT_METHOD_IDS),
  set_select_op: textSetting('selectOp', 'op', REGION_OPS),
  set_select_tolerance: numberSetting('selectTolerance', 'tolerance', 0.01, 1),
  set_select_magnet_sense: numberSetting('selectMagnetSense', 'sense', 0, 1),
  set_select_smooth: numberSetting('selectSmooth', 'smooth', 0, 1),
  set_select_brush_radius: numberSetting('selectBrushRadius', 'radius', 0.005, 0.3),
  reset_select_settings: (state) => withFields(state, { selectTolerance: 0.2, selectMagnetSense: 0.5, selectSmooth: 0.5, selectBrushRadius: 0.04 }),
  set_polish_open: (state, action) => (typeof action.open === 'boolean' ? withFields(state, action.open ? { polishOpen: true, tool: 'none' } : { polishOpen: false }) : state),
  set_polish_view: textSetting('polishView', 'view'),
  set_polish_radius: numberSetting('polishRadius', 'radius', 0.002, 0.3),
  set_polish_add: flagSetting('polishAdd', 'add'),
  set_polish_mode: textSetting('polishMode', 'mode'),
  set_polish_preview: textSetting('polishPreview', 'mode', ['overlay', 'black', 'white', 'bw', 'transparent']),
  open_select_dialog: openSelectDialog,
  close_select_dialog: closeSelectDialog,
};
