// The Develop workspace's side of the store: switching sections (their canonical nodes), colour
// sets, adjustment layers, section looks (applied and previewed) and lens characters.
import { CANONICAL_NODES, GEOMETRY_TYPES, newCanonicalNode } from '../../graph/canonical';
import { healAround, insertCanonical, newNode, type Doc } from '../../graph/edit';
import { readJsonRecord } from '../../graph/curves';
import { flarePreset, lensCharacter, lookById, type SectionLook } from '../../graph/looks';
import { chainIndex, DEVELOP_CHAIN, MAIN_SEAT, seatOf, updateNode, type GraphNode, type GraphWire } from '../../graph/model';
import { maskInitialParams } from '../../graph/params';
import { finite, isRecord, text, withFields, withNotice, without, type Branch } from '../helpers';
import { pipelineSlots } from '../slots';
import type { AppState } from '../state';

// ---- Sections and their canonical nodes ----

/** The canonical nodes each switchable section owns, by section title. */
export const SECTION_NODES: Readonly<Record<string, readonly string[]>> = {
  Curves: ['curves'],
  'Tone Equalizer': ['toneeq'],
  Levels: ['levels'],
  Detail: ['detail'],
  'Color Wheels': ['cbal'],
  'Color Bend': ['bend'],
  Recolor: ['recolor'],
  'Color Tune': ['colorconsole'],
  Lens: ['lens'],
  'Grid Warp': ['gridwarp'],
  'Shape Warp': ['shapewarp'],
  Geometry: ['crop'],
  'Color Checker': ['colorchecker'],
  Grain: ['grain'],
  Vignette: ['vignette'],
  'Depth Map': ['depthmap'],
  Fog: ['fog'],
  'Depth Lighting': ['keylight'],
  'Depth of Field': ['dof'],
  'Lens Flare': ['flare'],
  Halation: ['halation'],
  Print: ['paper'],
  Sharpening: ['sharpening'],
  'Skin Softening': ['skin'],
};

/** The section a stored preference names: "Relight" is the old name of "Tone Equalizer". */
export const sectionTitleOf = (name: string): string => (name === 'Relight' ? 'Tone Equalizer' : name);

export const FLARE_NOTICE = 'Lens Flare: Depth Lighting is off, so its lights do not flare. Switch it on, or choose Bright spots';

/** The tools that end when their section is switched off. */
const SECTION_TOOLS: Readonly<Record<string, string>> = { 'Grid Warp': 'gridwarp', 'Shape Warp': 'shapewarp' };

const docOf = (state: AppState): Doc => ({ nodes: state.nodes, wires: state.wires });

function withDoc(state: AppState, doc: Doc): AppState {
  return doc.nodes === state.nodes && doc.wires === state.wires ? state : { ...state, nodes: doc.nodes, wires: doc.wires };
}

/** A fresh canonical node as a section builds it: a Depth Map with the preferred model and
 * settings, a Lens Flare with the "prime" preset and the Depth Lighting's lights. */
function builtSectionNode(state: AppState, doc: Doc, id: string): GraphNode {
  const node = newCanonicalNode(id)!;
  if (id === 'depthmap') {
    const p = state.prefs;
    return { ...node, params: { ...node.params, edges: p.depthEdges, flatten: p.depthFlatten, size: p.depthSize }, textParams: { ...node.textParams, model: p.depthModel } };
  }
  if (id === 'flare') {
    const preset = flarePreset('prime');
    const lights = doc.nodes.find((n) => n.id === 'keylight')?.textParams?.lights;
    const texts: Record<string, string> = { ...node.textParams, preset: 'prime' };
    if (lights !== undefined) texts.lights = lights;
    return { ...node, params: { ...node.params, ...(preset?.values ?? {}) }, textParams: texts };
  }
  return node;
}

/** The graph with a canonical node present and switched as asked; a missing node is built only
 * when switching on. */
export function ensureSectionNode(state: AppState, doc: Doc, id: string, on: boolean): Doc {
  const existing = doc.nodes.find((n) => n.id === id);
  if (existing) return existing.enabled === on ? doc : { ...doc, nodes: updateNode(doc.nodes, id, (n) => ({ ...n, enabled: on })) };
  if (!on || !CANONICAL_NODES[id]) return doc;
  const node = builtSectionNode(state, doc, id);
  const next = insertCanonical(doc, node);
  return GEOMETRY_TYPES.has(node.type) ? pipelineSlots().rewireMasks(next) : next;
}

const setCategory: Branch = (state, action, ctx) => {
  const title = text(action.title);
  const ids = title === null ? undefined : SECTION_NODES[title];
  if (title === null || !ids) return state;
  const on = action.on === true;
  let doc = docOf(state);
  for (const id of ids) doc = ensureSectionNode(state, doc, id, on);
  let next = withDoc(state, doc);
  if (on && state.prefs.expandSectionOnEnable) next = withFields(next, { sectionsClosed: without(next.sectionsClosed, title) });
  if (!on && SECTION_TOOLS[title] !== undefined && next.tool === SECTION_TOOLS[title]) next = { ...next, tool: 'none' };
  if (on && title === 'Lens Flare') {
    const flare = doc.nodes.find((n) => n.id === 'flare');
    const lightOn = doc.nodes.some((n) => n.type === 'tervix.key_light' && n.enabled !== false);
    if ((flare?.params?.rig ?? 0) >= 0.5 && !lightOn) next = withNotice(next, FLARE_NOTICE, ctx.ids);
  }
  return next;
};

// ---- Chain helpers ----

/** The first node of the develop chain after `afterId` that is present and has a picture wire
 * into its main seat, with that wire. */
function laterChainWire(doc: Doc, afterId: string): { node: GraphNode; wire: GraphWire } | null {
  for (let i = chainIndex(afterId) + 1; i < DEVELOP_CHAIN.length; i += 1) {
    const node = doc.nodes.find((n) => n.id === DEVELOP_CHAIN[i]);
    if (!node) continue;
    const wire = doc.wires.find((w) => w.to === node.id && seatOf(w) === MAIN_SEAT && w.kind !== 'mask');
    if (wire) return { node, wire };
  }
  return null;
}

/** The last geometry node of the chain (masks are fed from it), else the Image Source. */
export function maskFeed(doc: Doc): string {
  let best = 'src';
  let at = -1;
  for (const n of doc.nodes) {
    const i = chainIndex(n.id);
    if (GEOMETRY_TYPES.has(n.type) && i > at) {
      best = n.id;
      at = i;
    }
  }
  return best;
}

/** The graph with `node` spliced into `wire` (the wire now ends at the node's main seat). */
function spliceInto(doc: Doc, node: GraphNode, wire: GraphWire): Doc {
  const wires: GraphWire[] = [];
  for (const w of doc.wires) {
    if (w !== wire) wires.push(w);
    else wires.push({ ...w, to: node.id, toPort: MAIN_SEAT }, { from: node.id, to: wire.to, toPort: wire.toPort ?? MAIN_SEAT, kind: 'image' });
  }
  return { nodes: [...doc.nodes, node], wires };
}

const numberOf = (id: string, pattern: RegExp): number => {
  const m = pattern.exec(id);
  return m ? Number(m[1]) : 0;
};

// ---- Colour sets ----

const CSET_GRADE = /^cset(\d+)_grade$/;
const CSET_ANY = /^cset(\d+)_(grade|mask)$/;

const colorSetNumbers = (nodes: readonly GraphNode[]): number[] => [...new Set(nodes.map((n) => numberOf(n.id, CSET_ANY)).filter((n) => n > 0))];

const addColorSet: Branch = (state) => {
  const doc = docOf(state);
  const at = laterChainWire(doc, 'bend');
  if (!at) return state;
  const n = Math.max(0, ...colorSetNumbers(doc.nodes)) + 1;
  const source = doc.nodes.find((x) => x.id === at.wire.from);
  const gx = (source?.x ?? 0) + 200;
  const gy = (source?.y ?? 0) + 170;
  const grade = newNode('tervix.color_grade', `cset${n}_grade`, { name: `Set ${n}`, x: gx, y: gy });
  grade.params = { ...grade.params, band_center: 30 };
  const mask = newNode('tervix.hue_range_mask', `cset${n}_mask`, { name: `Set ${n} Range`, x: gx - 180, y: gy + 120 });
  mask.params = { ...mask.params, band_center: 30, hue_range: 60, hue_falloff: 30 };
  const spliced = spliceInto(doc, grade, at.wire);
  const feed: GraphWire = { from: at.wire.from, to: mask.id, toPort: MAIN_SEAT, kind: 'image' };
  if (at.wire.fromPort !== undefined) feed.fromPort = at.wire.fromPort;
  const wires = [...spliced.wires, feed, { from: mask.id, to: grade.id, toPort: 'mask', kind: 'mask' }];
  return { ...state, nodes: [...spliced.nodes, mask], wires };
};

function removeSets(state: AppState, numbers: readonly number[]): AppState {
  if (numbers.length === 0) return state;
  let doc = docOf(state);
  for (const n of numbers) {
    const ids = [`cset${n}_grade`, `cset${n}_mask`];
    if (!ids.some((id) => doc.nodes.some((x) => x.id === id))) continue;
    doc = healAround(doc, ids[0]);
    const gone = new Set(ids);
    doc = { nodes: doc.nodes.filter((x) => !gone.has(x.id)), wires: doc.wires.filter((w) => !gone.has(w.from) && !gone.has(w.to)) };
  }
  let next = withDoc(state, doc);
  if (next === state) return state;
  if (next.csetDropper !== null && numbers.includes(next.csetDropper)) next = { ...next, csetDropper: null };
  if (next.csetMaskView !== null && numbers.includes(next.csetMaskView)) next = { ...next, csetMaskView: null };
  return next;
}

const removeColorSet: Branch = (state, action) => (finite(action.n) ? removeSets(state, [action.n]) : state);
const removeAllColorSets: Branch = (state) => removeSets(state, colorSetNumbers(state.nodes));

const setColorSetsEnabled: Branch = (state, action) => {
  const on = action.on === true;
  let nodes = state.nodes;
  for (const n of state.nodes) if (CSET_GRADE.test(n.id) && n.enabled !== on) nodes = updateNode(nodes, n.id, (x) => ({ ...x, enabled: on }));
  return nodes === state.nodes ? state : { ...state, nodes };
};

// ---- Adjustment layers ----

export interface MaskTypeSpec {
  type: string;
  label: string;
  tool: string | null;
  text?: Record<string, string>;
}

export const MASK_TYPES: Readonly<Record<string, MaskTypeSpec>> = {
  range: { type: 'tervix.range_mask', label: 'Range', tool: null },
  radial: { type: 'tervix.radial_mask', label: 'Radial', tool: null, text: { shape: 'ellipse' } },
  linear: { type: 'tervix.linear_mask', label: 'Linear', tool: null },
  brush: { type: 'tervix.brush_mask', label: 'Brush', tool: 'brush' },
  selection: { type: 'tervix.selection_mask', label: 'Selection', tool: 'select' },
  smart: { type: 'tervix.smart_mask', label: 'Smart', tool: 'smart', text: { mode: 'click', prompts: '[]', model: '' } },
  object: { type: 'tervix.matte_mask', label: 'Object', tool: 'object', text: { layer: '', names: '[]' } },
};

const DOCUMENT_SELECTION = 'sel_doc';
const SELECTION_MASK_TYPE = 'tervix.selection_mask';
const MASK_TOOLS: ReadonlySet<string> = new Set(['brush', 'select', 'smart', 'object']);
const LAYER_NODE = /^layer_(\d+)_/;
export const LAYER_COLUMNS = 7;
export const LAYER_X0 = 199;
export const LAYER_DX = 175;

/** Where layer n's adjustment card sits (its mask card is 96 lower). */
export const layerCardX = (n: number): number => LAYER_X0 + ((n - 1) % LAYER_COLUMNS) * LAYER_DX;

const layerNumbers = (nodes: readonly GraphNode[]): number[] => [...new Set(nodes.map((n) => numberOf(n.id, LAYER_NODE)).filter((n) => n > 0))];

/** The picture wire leaving the end of layer n's chain (or "exposure" when n is 0) that does not
 * lead to an export tap. */
function layerExit(doc: Doc, startId: string, prefix: string | null): GraphWire | null {
  const exportTap = (id: string) => doc.nodes.find((n) => n.id === id)?.type === 'tervix.export_layer';
  let current = startId;
  for (let steps = 0; steps < doc.nodes.length + 1; steps += 1) {
    const out = doc.wires.find((w) => w.from === current && w.fromPort === undefined && seatOf(w) === MAIN_SEAT && w.kind !== 'mask' && !exportTap(w.to));
    if (!out) return null;
    if (prefix === null || !out.to.startsWith(prefix)) return out;
    current = out.to;
  }
  return null;
}

const addLayer: Branch = (state, action) => {
  const kind = text(action.maskType);
  const spec = kind === null ? undefined : MASK_TYPES[kind];
  if (kind === null || !spec) return state;
  const doc = docOf(state);
  const last = Math.max(0, ...layerNumbers(doc.nodes));
  const exit = last > 0 ? layerExit(doc, `layer_${last}_adj`, `layer_${last}_`) : layerExit(doc, 'exposure', null);
  if (!exit) return state;
  const n = last + 1;
  const x = layerCardX(n);
  const adj = newNode('tervix.exposure', `layer_${n}_adj`, { name: `${spec.label} ${n}`, cat: 'color', x, y: 484, enabled: false });
  const mask = newNode(spec.type, `layer_${n}_mask`, { name: `${spec.label} Mask`, cat: 'masking', x, y: 580 });
  mask.params = maskInitialParams(spec.type);
  if (spec.text) mask.textParams = { ...mask.textParams, ...spec.text };
  if (kind === 'brush') mask.strokes = [];
  let nodes = doc.nodes;
  if (kind === 'selection') {
    // A selection layer takes over what the document selection holds, which then starts empty.
    const sel = nodes.find((x) => x.id === DOCUMENT_SELECTION);
    const regions = sel?.regions ?? [];
    const strokes = sel?.strokes ?? [];
    const matte = sel?.textParams?.matte_id ?? '';
    mask.regions = regions.slice();
    if (strokes.length > 0) mask.strokes = strokes.slice();
    if (matte !== '') mask.textParams = { ...mask.textParams, matte_id: matte };
    if (sel && (regions.length > 0 || strokes.length > 0 || matte !== ''))
      nodes = updateNode(nodes, DOCUMENT_SELECTION, (x) => ({ ...x, regions: [], strokes: [], textParams: { ...x.textParams, matte_id: '' } }));
  }
  const spliced = spliceInto({ nodes, wires: doc.wires }, adj, exit);
  const wires: GraphWire[] = [...spliced.wires, { from: maskFeed(doc), to: mask.id, toPort: MAIN_SEAT, kind: 'image' }, { from: mask.id, to: adj.id, toPort: 'mask', kind: 'mask' }];
  const tool = spec.tool ?? (MASK_TOOLS.has(state.tool) ? 'none' : state.tool);
  const selectionMasks = new Set(doc.nodes.filter((x) => x.type === SELECTION_MASK_TYPE).map((x) => x.id));
  const selection = state.selection.some((id) => selectionMasks.has(id)) ? state.selection.filter((id) => !selectionMasks.has(id)) : state.selection;
  return { ...state, nodes: [...spliced.nodes, mask], wires, activeLayer: adj.id, maskView: null, depthView: false, tool, selection };
};

const layerPrefixOf = (id: string): string | null => {
  const m = LAYER_NODE.exec(id);
  return m ? `layer_${m[1]}_` : null;
};

const setActiveLayer: Branch = (state, action) => {
  const id = action.id === null ? null : text(action.id);
  if (id !== null && !state.nodes.some((n) => n.id === id)) return state;
  if (id === null) return withFields(state, { activeLayer: null });
  const prefix = layerPrefixOf(id);
  const mask = prefix === null ? undefined : state.nodes.find((n) => n.id === `${prefix}mask`);
  const kind = Object.values(MASK_TYPES).find((m) => m.type === mask?.type);
  // Other masks leave the selection; the layer's own mask and nodes that are no masks stay.
  const isMask = (sid: string) => /_mask$/.test(state.nodes.find((n) => n.id === sid)?.type ?? '');
  const selection = state.selection.filter((sid) => sid === `${prefix ?? ''}mask` || !isMask(sid));
  return withFields(state, { activeLayer: id, tool: kind?.tool ?? 'none', selection, selectionSplitClosed: false });
};

const renameLayer: Branch = (state, action) => {
  const id = text(action.id);
  const name = text(action.name)?.trim() ?? '';
  if (id === null || name === '') return state;
  const node = state.nodes.find((n) => n.id === id);
  if (!node || node.name === name) return state;
  return { ...state, nodes: updateNode(state.nodes, id, (n) => ({ ...n, name })) };
};

const setLayerEnabled: Branch = (state, action) => {
  const id = text(action.id);
  const prefix = id === null ? null : layerPrefixOf(id);
  if (id === null || prefix === null) return state;
  const adjId = `${prefix}adj`;
  const adj = state.nodes.find((n) => n.id === adjId);
  if (!adj) return state;
  const members = state.nodes.filter((n) => n.id.startsWith(prefix) && n.id !== `${prefix}mask`);
  let nodes = state.nodes;
  if (action.enabled === false) {
    if (adj.layerOff !== undefined) return state;
    const wasOn = members.filter((n) => n.enabled !== false).map((n) => n.id);
    for (const n of members) nodes = updateNode(nodes, n.id, (x) => ({ ...x, enabled: false }));
    nodes = updateNode(nodes, adjId, (x) => ({ ...x, layerOff: wasOn }));
  } else {
    const wasOn = new Set(adj.layerOff ?? []);
    if (adj.layerOff === undefined) return state;
    for (const n of members) if (wasOn.has(n.id)) nodes = updateNode(nodes, n.id, (x) => ({ ...x, enabled: true }));
    nodes = updateNode(nodes, adjId, (x) => {
      const { layerOff: _off, ...rest } = x;
      return rest as GraphNode;
    });
  }
  return { ...state, nodes };
};

const removeLayer: Branch = (state, action) => {
  const id = text(action.id);
  const prefix = id === null ? null : layerPrefixOf(id);
  if (prefix === null) return state;
  const ids = state.nodes.filter((n) => n.id.startsWith(prefix)).map((n) => n.id);
  if (ids.length === 0) return state;
  // An Inpaint filling the layer's mask goes with the layer, and so does its hole mask.
  const inpaints = state.nodes.filter((n) => n.type === 'tervix.inpaint' && n.textParams?.source === `${prefix}mask`).map((n) => n.id);
  const holes = state.wires.filter((w) => inpaints.includes(w.to) && seatOf(w) === 'mask' && w.from.startsWith('inpaint_m_')).map((w) => w.from);
  const all = [...ids, ...inpaints, ...holes];
  let doc = docOf(state);
  for (const x of all) doc = healAround(doc, x);
  const gone = new Set(all);
  doc = { nodes: doc.nodes.filter((n) => !gone.has(n.id)), wires: doc.wires.filter((w) => !gone.has(w.from) && !gone.has(w.to)) };
  let next = withDoc(state, doc);
  const wasActive = next.activeLayer !== null && gone.has(next.activeLayer);
  if (wasActive) next = { ...next, activeLayer: null, tool: MASK_TOOLS.has(next.tool) ? 'none' : next.tool };
  if ((wasActive && next.maskView === true) || (typeof next.maskView === 'string' && gone.has(next.maskView))) next = { ...next, maskView: null };
  const revert = next.toolRevert?.id;
  if (typeof revert === 'string' && gone.has(revert)) next = { ...next, toolRevert: null, tool: 'none' };
  return next;
};

// ---- Section looks ----

const LOOK_NODES: Readonly<Record<string, string>> = { 'Tone Equalizer': 'toneeq', Recolor: 'recolor' };

/** The graph with a look written into its section's node (created when missing, switched on). */
export function withLook(state: AppState, doc: Doc, look: SectionLook): Doc {
  const id = LOOK_NODES[look.section];
  if (!id) return doc;
  const built = ensureSectionNode(state, doc, id, true);
  return {
    ...built,
    nodes: updateNode(built.nodes, id, (n) => {
      const { curveInterp: _interp, ...rest } = n;
      return { ...rest, enabled: true, params: { ...n.params, ...look.values }, textParams: { ...n.textParams, ...look.text } } as GraphNode;
    }),
  };
}

const applySectionLook: Branch = (state, action) => {
  const look = lookById(text(action.id) ?? '');
  if (!look) return state;
  const next = withDoc(state, withLook(state, docOf(state), look));
  return next.lookPreview === null ? next : { ...next, lookPreview: null };
};

const previewSectionLook: Branch = (state, action) => {
  const id = action.id === null ? null : text(action.id);
  if (id !== null && !lookById(id)) return state;
  return state.lookPreview === id ? state : { ...state, lookPreview: id };
};

const livePreviews = new WeakMap<readonly GraphNode[], Map<string, Doc & { from: readonly GraphWire[] }>>();

/** The graph every reader sees: with the previewed look applied (computed once per node list and
 * look), else as stored. */
export function liveDoc(state: AppState): Doc {
  const look = state.lookPreview === null ? undefined : lookById(state.lookPreview);
  if (!look) return docOf(state);
  let byLook = livePreviews.get(state.nodes);
  if (!byLook) {
    byLook = new Map();
    livePreviews.set(state.nodes, byLook);
  }
  const cached = byLook.get(look.id);
  if (cached && cached.from === state.wires) return cached;
  const doc = { ...withLook(state, docOf(state), look), from: state.wires };
  byLook.set(look.id, doc);
  return doc;
}

// ---- Lens characters ----

const CHARACTER_NODES: Readonly<Record<string, string>> = {
  'Depth of Field': 'dof',
  Lens: 'lens',
  Vignette: 'vignette',
  Halation: 'halation',
  Detail: 'detail',
  Recolor: 'recolor',
  'Lens Flare': 'flare',
};

interface PriorEntry {
  params: Record<string, number | null>;
  text: Record<string, string | null>;
  built: boolean;
}

function readPrior(raw: string | undefined): Record<string, PriorEntry> {
  const value = readJsonRecord(raw);
  if (!value) return {};
  const out: Record<string, PriorEntry> = {};
  for (const [id, e] of Object.entries(value)) {
    if (!isRecord(e) || !Object.values(CHARACTER_NODES).includes(id)) continue;
    const params: Record<string, number | null> = {};
    const texts: Record<string, string | null> = {};
    if (isRecord(e.params)) for (const [k, v] of Object.entries(e.params)) if (v === null || finite(v)) params[k] = v;
    if (isRecord(e.text)) for (const [k, v] of Object.entries(e.text)) if (v === null || typeof v === 'string') texts[k] = v;
    out[id] = { params, text: texts, built: e.built === true };
  }
  return out;
}

function restored(n: GraphNode, entry: PriorEntry): GraphNode {
  const params = { ...n.params };
  for (const [k, v] of Object.entries(entry.params)) {
    if (v === null) delete params[k];
    else params[k] = v;
  }
  const texts = { ...n.textParams };
  for (const [k, v] of Object.entries(entry.text)) {
    if (v === null) delete texts[k];
    else texts[k] = v;
  }
  return { ...n, params, textParams: texts };
}

/** A `curves` text merged into an existing curves object (the new curves win by id). */
function mergedCurves(existing: string | undefined, added: string): string {
  return JSON.stringify({ ...(readJsonRecord(existing) ?? {}), ...(readJsonRecord(added) ?? {}) });
}

const applyLensCharacter: Branch = (state, action) => {
  const character = lensCharacter(text(action.id) ?? '');
  if (!character) return state;
  let doc = docOf(state);
  const prior = readPrior(doc.nodes.find((n) => n.id === 'dof')?.textParams?.character_prior);
  const writesIds = new Set(Object.keys(character.writes).map((s) => CHARACTER_NODES[s]));
  for (const [id, entry] of Object.entries(prior)) {
    doc = { ...doc, nodes: updateNode(doc.nodes, id, (n) => ({ ...restored(n, entry), enabled: entry.built && !writesIds.has(id) ? false : n.enabled })) };
  }
  const record: Record<string, PriorEntry> = {};
  for (const [section, write] of Object.entries(character.writes)) {
    const id = CHARACTER_NODES[section];
    const before = doc.nodes.find((n) => n.id === id);
    const built = !before || before.enabled === false || prior[id]?.built === true;
    doc = ensureSectionNode(state, doc, id, true);
    const node = doc.nodes.find((n) => n.id === id)!;
    const entry: PriorEntry = { params: {}, text: {}, built };
    for (const k of Object.keys(write.values)) entry.params[k] = node.params?.[k] ?? null;
    for (const k of Object.keys(write.text ?? {})) entry.text[k] = node.textParams?.[k] ?? null;
    record[id] = entry;
    doc = {
      ...doc,
      nodes: updateNode(doc.nodes, id, (n) => {
        const texts = { ...n.textParams };
        for (const [k, v] of Object.entries(write.text ?? {})) texts[k] = k === 'curves' ? mergedCurves(texts.curves, v) : v;
        return { ...n, enabled: true, params: { ...n.params, ...write.values }, textParams: texts };
      }),
    };
  }
  doc = { ...doc, nodes: updateNode(doc.nodes, 'dof', (n) => ({ ...n, textParams: { ...n.textParams, character: character.id, character_prior: JSON.stringify(record) } })) };
  return withDoc(state, doc);
};

/** The curve editor's face ("rgb" or "cmy") for this session. */
const setCurveMode: Branch = (state, action) => (action.mode === 'rgb' || action.mode === 'cmy' ? withFields(state, { curveMode: action.mode }) : state);

export const DEVELOP_BRANCHES: Readonly<Record<string, Branch>> = {
  set_curve_mode: setCurveMode,
  set_category: setCategory,
  add_color_set: addColorSet,
  remove_color_set: removeColorSet,
  remove_all_color_sets: removeAllColorSets,
  set_color_sets_enabled: setColorSetsEnabled,
  add_layer: addLayer,
  set_active_layer: setActiveLayer,
  rename_layer: renameLayer,
  set_layer_enabled: setLayerEnabled,
  remove_layer: removeLayer,
  apply_section_look: applySectionLook,
  preview_section_look: previewSectionLook,
  apply_lens_character: applyLensCharacter,
};
