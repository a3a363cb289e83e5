// Adjustment-layer copies and the export taps of the Develop workspace: a layer's mask or a
// section's picture written into the export as a side layer by an Export Layer node.
import { newNode, removeNodes, type Doc } from '../../graph/edit';
import { MAIN_SEAT, seatOf, updateNode, type GraphNode, type GraphWire } from '../../graph/model';
import { stringList, text, type Branch } from '../helpers';
import type { AppState } from '../state';
import { ensureSectionNode } from './develop';
import { lazyLayerTool } from './layerToolSlot';

const LAYER_OF = /^layer_(\d+)/;
const layerOf = (id: string | null): string | null => {
  const m = id === null ? null : LAYER_OF.exec(id);
  return m ? `layer_${m[1]}` : null;
};
const COPY_SHIFT = 24;

const withDoc = (state: AppState, doc: Doc): AppState => (doc.nodes === state.nodes && doc.wires === state.wires ? state : { ...state, nodes: doc.nodes as GraphNode[], wires: doc.wires as GraphWire[] });

/** The nodes of a layer's picture chain that are not the layer's own but stand between its own
 * nodes (put there by hand), and the wire leaving the chain's last own node. */
function layerRun(doc: Doc, prefix: string): { inline: string[]; exit: GraphWire | undefined } {
  const path: GraphWire[] = [];
  let lastOwn = 0;
  let at = `${prefix}adj`;
  for (let steps = 0; steps <= doc.nodes.length; steps += 1) {
    const out = doc.wires.find((w) => w.from === at && w.fromPort === undefined && seatOf(w) === MAIN_SEAT && w.kind !== 'mask');
    if (!out) break;
    path.push(out);
    at = out.to;
    if (at.startsWith(prefix)) lastOwn = path.length;
  }
  const inline = path.slice(0, lastOwn).map((w) => w.to).filter((id) => !id.startsWith(prefix));
  return { inline, exit: path[lastOwn] };
}

const duplicateLayer: Branch = (state, action) => {
  const layer = layerOf(text(action.id));
  if (layer === null) return state;
  const prefix = `${layer}_`;
  const { inline, exit } = layerRun(state, prefix);
  const inlineIds = new Set(inline);
  const members = state.nodes.filter((n) => n.id.startsWith(prefix) || inlineIds.has(n.id));
  if (members.length === 0 || !exit) return state;
  const m = Math.max(...state.nodes.map((n) => Number(LAYER_OF.exec(n.id)?.[1] ?? 0))) + 1;
  const rename = (id: string) => (id.startsWith(prefix) ? `layer_${m}_${id.slice(prefix.length)}` : inlineIds.has(id) ? `layer_${m}_inline_${id}` : id);
  const copies = members.map((n) => ({ ...structuredClone(n), id: rename(n.id), x: (n.x ?? 0) + COPY_SHIFT, y: (n.y ?? 0) + COPY_SHIFT, ...(n.id === `${prefix}adj` ? { name: `${n.name ?? n.id} copy` } : {}) }));
  const ids = new Set(members.map((n) => n.id));
  // The copy's own wires, and the wires feeding it from outside the layer (its mask's source);
  // the picture entering the original layer's chain is not copied: the copy takes the exit.
  const copied = state.wires
    .filter((w) => ids.has(w.to) && w !== exit && !(w.to === `${prefix}adj` && seatOf(w) === MAIN_SEAT && w.kind !== 'mask'))
    .map((w) => ({ ...w, from: rename(w.from), to: rename(w.to) }));
  const lastCopy = rename(exit.from);
  const wires = [
    ...state.wires.filter((w) => w !== exit),
    ...copied,
    { ...exit, to: `layer_${m}_adj`, toPort: MAIN_SEAT },
    { from: lastCopy, to: exit.to, toPort: exit.toPort ?? MAIN_SEAT, kind: 'image' },
  ];
  return { ...state, nodes: [...state.nodes, ...copies], wires, activeLayer: `layer_${m}_adj` };
};

// ---- Export taps ----

const TAP_RIGHT = 40;
const TAP_BELOW = 126;
const TAP_STEP = 102;
const TAP_CLEAR_W = 152;
const TAP_CLEAR_H = 90;
const TAP_TRIES = 50;

/** A tap's card place: 40 right of and 126 below the card it taps, moved down while a card is
 * within 152 by 90. */
function tapSpot(nodes: readonly GraphNode[], of: GraphNode): { x: number; y: number } {
  const at = { x: (of.x ?? 0) + TAP_RIGHT, y: (of.y ?? 0) + TAP_BELOW };
  for (let i = 0; i < TAP_TRIES && nodes.some((n) => Math.abs((n.x ?? 0) - at.x) < TAP_CLEAR_W && Math.abs((n.y ?? 0) - at.y) < TAP_CLEAR_H); i += 1) at.y += TAP_STEP;
  return at;
}

function withTap(doc: Doc, id: string, on: boolean, make: () => { node: GraphNode; wire: GraphWire } | null): Doc {
  const present = doc.nodes.some((n) => n.id === id);
  if (!on) return present ? { nodes: doc.nodes.filter((n) => n.id !== id), wires: doc.wires.filter((w) => w.from !== id && w.to !== id) } : doc;
  if (present) return doc;
  const made = make();
  return made ? { nodes: [...doc.nodes, made.node], wires: [...doc.wires, made.wire] } : doc;
}

const setLayerMaskExport: Branch = (state, action) => {
  const layer = layerOf(text(action.id));
  if (layer === null) return state;
  const adj = state.nodes.find((n) => n.id === `${layer}_adj`);
  const mask = state.nodes.find((n) => n.id === `${layer}_mask`);
  return withDoc(
    state,
    withTap(state, `dev_xm_${layer}`, action.on === true, () => {
      if (!adj || !mask) return null;
      const node = newNode('tervix.export_layer', `dev_xm_${layer}`, { name: `${adj.name ?? layer} Mask Export Layer`, ...tapSpot(state.nodes, mask) });
      node.textParams = { ...node.textParams, source: `layermask:${layer}`, part: 'alpha' };
      return { node, wire: { from: mask.id, to: node.id, toPort: 'mask', kind: 'mask' } };
    }),
  );
};

/** The id word of a section title: lower case, runs of other characters as "_"; Tone Equalizer
 * keeps its older name "Relight". */
export const sectionExportWord = (title: string): string => (title === 'Tone Equalizer' ? 'Relight' : title).toLowerCase().replace(/[^a-z]+/g, '_');

const setSectionExport: Branch = (state, action) => {
  const title = text(action.title);
  const tapId = text(action.tap);
  const layer = action.layer === undefined || action.layer === null ? null : layerOf(text(action.layer));
  if (title === null || tapId === null) return state;
  const id = `dev_x_${layer !== null ? `${layer}_` : ''}${sectionExportWord(title)}`;
  let doc: Doc = { nodes: state.nodes, wires: state.wires };
  if (action.on === true && !doc.nodes.some((n) => n.id === tapId)) {
    // A tool inside a layer is created (off) first; a section node is built switched off.
    const built = LAYER_OF.test(tapId) ? lazyLayerTool(state, { type: 'set_section_export', id: tapId }) : { ...state, ...ensureSectionNode(state, doc, tapId, true) };
    doc = { nodes: built.nodes, wires: built.wires };
    doc = { ...doc, nodes: updateNode(doc.nodes, tapId, (n) => ({ ...n, enabled: false })) };
  }
  const tapped = doc.nodes.find((n) => n.id === tapId);
  const depth = action.depth === true;
  if (action.on === true && (!tapped || (depth && tapped.type !== 'tervix.depth_map'))) return state;
  const layerName = layer === null ? null : (doc.nodes.find((n) => n.id === `${layer}_adj`)?.name ?? layer);
  doc = withTap(doc, id, action.on === true, () => {
    const node = newNode('tervix.export_layer', id, { name: layerName === null ? `${title} Export Layer` : `${layerName} ${title} Export Layer`, ...tapSpot(doc.nodes, tapped!) });
    node.textParams = { ...node.textParams, source: `develop:${title}` };
    const wire: GraphWire = depth ? { from: tapped!.id, fromPort: 'depth', to: id, toPort: 'mask', kind: 'mask' } : { from: tapped!.id, to: id, toPort: MAIN_SEAT, kind: 'image' };
    return { node: { ...node, tap: tapped!.id, ...(layer !== null ? { layer } : {}) } as GraphNode, wire };
  });
  if (action.on === true) for (const off of stringList(action.off)) doc = { ...doc, nodes: updateNode(doc.nodes, off, (n) => (n.enabled === false ? n : { ...n, enabled: false })) };
  return withDoc(state, doc);
};

// ---- Inpaint from a mask ----

const addInpaintFor: Branch = (state, action) => {
  const maskId = text(action.maskId);
  const mask = maskId === null ? undefined : state.nodes.find((n) => n.id === maskId);
  const output = state.nodes.find((n) => n.type === 'tervix.output');
  const into = output ? state.wires.find((w) => w.to === output.id && seatOf(w) === MAIN_SEAT) : undefined;
  if (!mask || !output || !into) return state;
  const unfilled = state.nodes.some((n) => n.type === 'tervix.inpaint' && n.textParams?.source === mask.id && (n.textParams?.fill_id ?? '') === '');
  if (unfilled) return state;
  const taken = new Set(state.nodes.map((n) => n.id));
  let suffix = '';
  for (let k = 2; taken.has(`inpaint_${mask.id}${suffix}`) || taken.has(`inpaint_m_${mask.id}${suffix}`); k += 1) suffix = `_${k}`;
  const id = `inpaint_${mask.id}${suffix}`;
  const inpaint = newNode('tervix.inpaint', id, { x: (output.x ?? 0) - 200, y: (output.y ?? 0) + 120 });
  inpaint.textParams = { ...inpaint.textParams, fill_id: '', model: '', source: mask.id };
  const hole = newNode('tervix.selection_mask', `inpaint_m_${mask.id}${suffix}`, { name: 'Removed Region', cat: 'masking', x: (output.x ?? 0) - 380, y: (output.y ?? 0) + 240, regions: [] });
  hole.params = { ...hole.params, antialias: 1 };
  hole.textParams = { ...hole.textParams, matte_id: '' };
  const source = state.wires.find((w) => w.to === mask.id && seatOf(w) === MAIN_SEAT)?.from ?? 'src';
  const wires: GraphWire[] = [
    ...state.wires.filter((w) => w !== into),
    { ...into, to: id, toPort: MAIN_SEAT },
    { from: id, to: output.id, toPort: into.toPort ?? MAIN_SEAT, kind: 'image' },
    { from: source, to: hole.id, toPort: MAIN_SEAT, kind: 'image' },
    { from: hole.id, to: id, toPort: 'mask', kind: 'mask' },
  ];
  return { ...state, nodes: [...state.nodes, inpaint, hole], wires };
};

const removeInpaint: Branch = (state, action) => {
  const id = text(action.id);
  const node = id === null ? undefined : state.nodes.find((n) => n.id === id && n.type === 'tervix.inpaint');
  if (!node) return state;
  const holes = new Set(state.wires.filter((w) => w.to === node.id && seatOf(w) === 'mask' && w.from.startsWith('inpaint_m_')).map((w) => w.from));
  return withDoc(state, removeNodes(state, new Set([node.id, ...holes]), true));
};

export const LAYER_EXTRA_BRANCHES: Readonly<Record<string, Branch>> = {
  add_inpaint_for: addInpaintFor,
  remove_inpaint: removeInpaint,
  duplicate_layer: duplicateLayer,
  set_layer_mask_export: setLayerMaskExport,
  set_section_export: setSectionExport,
};
