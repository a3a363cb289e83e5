// Applying a saved preset to the active photograph. A preset is outside input: it is read like a
// stored graph (malformed entries dropped, group insides read to a fixed depth, at most a fixed
// number of nodes), loses every reference to this computer's files and catalog (File paths,
// Catalog images, matte, fill, source and prompt texts) and the nodes that belong to a photograph;
// the photograph keeps its own source, geometry, adjustment layers, Finish stack, Inpaint nodes
// and document selection.
import { dedupeWires, insertCanonical, newNode, removeNodes, type Doc } from '../../graph/edit';
import { MAIN_SEAT, seatOf, type GraphNode, type GraphWire } from '../../graph/model';
import { TEXT_DEFAULTS } from '../../graph/params';
import { upgradeGraph } from '../../graph/upgrade';
import { finite, isRecord, withEdited, type Branch } from '../helpers';
import { pipelineSlots } from '../slots';
import { withPickersDisarmed } from './pickers';

/** The most nodes a preset may hold; a longer preset is refused. */
export const MAX_PRESET_NODES = 2000;
/** Text parameters that point at this photograph or computer, removed from every preset node. */
const PHOTO_TEXTS = ['matte_id', 'fill_id', 'source', 'prompts'] as const;
/** Types whose node the photograph keeps. */
const BOUND_TYPES: ReadonlySet<string> = new Set(['tervix.image_source', 'tervix.crop_rotate', 'tervix.lens_correct', 'tervix.grid_warp', 'tervix.shape_warp']);
const WARP_TYPES: ReadonlySet<string> = new Set(['tervix.grid_warp', 'tervix.shape_warp']);
/** Texts that would open a file or a catalog entry, by type: emptied. */
const OUTSIDE_REFERENCES: Readonly<Record<string, readonly string[]>> = { 'tervix.file': ['path'], 'tervix.catalog': ['image'] };

/** Whether a node belongs to a photograph rather than to a look. */
export const photoBound = (id: string): boolean => id.startsWith('layer_') || id === 'art' || id.startsWith('art_') || id === 'sel_doc' || id.startsWith('inpaint_');

/** A preset node without this computer's references, at any depth. */
function scrubbed(n: GraphNode): GraphNode {
  let t = n.textParams;
  const drop = [...PHOTO_TEXTS, ...(OUTSIDE_REFERENCES[n.type] ?? [])];
  if (t && drop.some((k) => k in t!)) {
    t = { ...t };
    for (const k of PHOTO_TEXTS) delete t[k];
    for (const k of OUTSIDE_REFERENCES[n.type] ?? []) t[k] = '';
  }
  const inner = n.groupNodes?.map(scrubbed);
  return { ...n, ...(t ? { textParams: t } : {}), ...(inner ? { groupNodes: inner } : {}) };
}

const without = (doc: Doc, gone: (id: string) => boolean): Doc => ({ nodes: doc.nodes.filter((n) => !gone(n.id)), wires: doc.wires.filter((w) => !gone(w.from) && !gone(w.to)) });

/** The picture wire leaving `id` on its main output. */
const outOf = (doc: Doc, id: string) => doc.wires.find((w) => w.from === id && w.fromPort === undefined && seatOf(w) === MAIN_SEAT && w.kind !== 'mask');

/** The graph with a run of nodes (first..last, wired among themselves) spliced into `wire`. */
function spliceRun(doc: Doc, wire: GraphWire, first: string, last: string): Doc {
  return { nodes: doc.nodes, wires: [...doc.wires.filter((w) => w !== wire), { ...wire, to: first, toPort: MAIN_SEAT }, { from: last, to: wire.to, toPort: wire.toPort ?? MAIN_SEAT, kind: 'image' }] };
}

/** Where the parts a look does not carry come from: the photograph's source and geometry by type,
 * its adjustment layers, its Finish stack, and its Inpaint nodes with the document selection. */
export interface OwnParts {
  bound(type: string): Doc;
  layers: Doc;
  finish: Doc;
  retouch: Doc;
}

/** A look (a graph without photograph-bound nodes) with a photograph's own parts carried into
 * it: its source and geometry nodes win over the look's (a warp it lacks is emptied and switched
 * off, a bound node the look lacks is inserted in its place), its adjustment layers follow the
 * look's Exposure in their order, its Inpaint nodes and Finish group go before the Output, and
 * masks are wired after the geometry again. */
export function mergeLook(look: Doc, own: OwnParts): Doc {
  let doc = {
    ...look,
    nodes: look.nodes.map((n) => {
      if (!BOUND_TYPES.has(n.type)) return n;
      const mine = own.bound(n.type).nodes.find((m) => m.type === n.type);
      if (mine) return { ...n, params: { ...mine.params }, textParams: { ...mine.textParams }, ...(WARP_TYPES.has(n.type) ? { enabled: mine.enabled } : {}) };
      if (WARP_TYPES.has(n.type)) return { ...newNode(n.type, n.id, { x: n.x, y: n.y, name: n.name }), textParams: { ...(TEXT_DEFAULTS[n.type] ?? {}) }, enabled: false };
      return n;
    }),
  };
  for (const type of BOUND_TYPES) {
    const mine = own.bound(type).nodes.find((m) => m.type === type);
    if (mine && !doc.nodes.some((n) => n.type === type)) doc = insertCanonical(doc, { ...mine });
  }

  // Adjustment layers, in chain order, right after the look's Exposure.
  const layers = own.layers;
  const run: string[] = [];
  for (let at = outOf(layers, 'exposure'); at && at.to.startsWith('layer_') && run.length <= layers.nodes.length; at = outOf(layers, at.to)) run.push(at.to);
  const layerNodes = layers.nodes.filter((n) => n.id.startsWith('layer_'));
  const exit = outOf(doc, 'exposure');
  if (run.length > 0 && exit) {
    const ids = new Set(layerNodes.map((n) => n.id));
    doc = { nodes: [...doc.nodes, ...layerNodes], wires: [...doc.wires, ...layers.wires.filter((w) => ids.has(w.to) && (ids.has(w.from) || doc.nodes.some((n) => n.id === w.from)) && !(w.to === run[0] && seatOf(w) === MAIN_SEAT && w.kind !== 'mask'))] };
    doc = { ...doc, wires: doc.wires.filter((w) => !(w.from === run[run.length - 1] && seatOf(w) === MAIN_SEAT && !ids.has(w.to))) };
    doc = spliceRun(doc, exit, run[0], run[run.length - 1]);
  }

  // The Inpaint nodes, then the Finish group with its inputs, before the Output; the selection.
  const output = doc.nodes.find((n) => n.type === 'tervix.output');
  if (!output) return doc;
  const carriedFrom = (part: Doc, keep: (id: string) => boolean) => ({ nodes: part.nodes.filter((n) => keep(n.id)), wires: part.wires });
  const parts = [carriedFrom(own.retouch, (id) => id.startsWith('inpaint_') || id === 'sel_doc'), carriedFrom(own.finish, (id) => id === 'art')];
  const carried = parts.flatMap((p) => p.nodes);
  // Each is spliced right before the Output, the farthest from it first, so the Inpaint nodes and
  // the Finish group keep their order.
  const steps = (part: Doc, id: string) => {
    let n = 0;
    for (let at = outOf(part, id); at && n <= part.nodes.length; at = outOf(part, at.to)) n += 1;
    return n;
  };
  const distance = new Map(parts.flatMap((p, i) => p.nodes.map((n) => [n.id, steps(i === 0 ? own.retouch : own.finish, n.id)] as const)));
  const chainCarried = carried.filter((n) => n.id !== 'sel_doc' && !n.id.startsWith('inpaint_m_')).sort((a, b) => (distance.get(b.id) ?? 0) - (distance.get(a.id) ?? 0));
  doc = { ...doc, nodes: [...doc.nodes, ...carried] };
  for (const n of chainCarried) {
    const into = doc.wires.find((w) => w.to === output.id && seatOf(w) === MAIN_SEAT);
    if (into) doc = spliceRun(doc, into, n.id, n.id);
  }
  const have = new Set(doc.nodes.map((n) => n.id));
  const carriedIds = new Set(carried.map((n) => n.id));
  const chainIds = new Set(chainCarried.map((n) => n.id));
  const sideWires = parts
    .flatMap((p) => p.wires)
    .filter((w) => (carriedIds.has(w.to) || carriedIds.has(w.from)) && have.has(w.from) && have.has(w.to) && !((chainIds.has(w.to) || chainIds.has(w.from)) && seatOf(w) === MAIN_SEAT && w.kind !== 'mask'));
  doc = { ...doc, wires: dedupeWires([...doc.wires, ...sideWires]) };
  return pipelineSlots().rewireMasks(doc);
}

/** A look read from outside (a preset, a clipboard): without the photograph-bound nodes and this
 * computer's references. A preset is saved with its chain closed over them; a live graph's chain
 * is healed around them (`heal`). */
export function lookOf(doc: Doc, heal = false): Doc {
  const clean = { nodes: doc.nodes.map(scrubbed), wires: doc.wires };
  return heal ? removeNodes(clean, new Set(clean.nodes.filter((n) => photoBound(n.id)).map((n) => n.id)), true) : without(clean, photoBound);
}

/** The record a preset is saved as: the look without the photograph's own nodes and without the
 * switched-off nodes (but the photograph-bound types, the Tone Profile and the Output), the chain
 * healed around both; the photograph-bound types keep no parameters, and nothing refers to this
 * computer's files, catalog entries, mattes or fills. */
export function presetRecord(doc: Doc, name: string): { schema: 1; name: string; nodes: GraphNode[]; wires: GraphWire[] } {
  let look = lookOf(doc, true);
  const off = look.nodes.filter((n) => n.enabled === false && !BOUND_TYPES.has(n.type) && n.type !== 'tervix.tone_profile' && n.type !== 'tervix.output');
  if (off.length > 0) look = removeNodes(look, new Set(off.map((n) => n.id)), true);
  const nodes = look.nodes.map((n) => (BOUND_TYPES.has(n.type) ? { ...n, params: {} } : n)) as GraphNode[];
  return { schema: 1, name, nodes, wires: look.wires as GraphWire[] };
}

const applyPreset: Branch = (state, action) => {
  const preset = action.preset;
  if (!isRecord(preset) || !Array.isArray(preset.nodes) || preset.nodes.length > MAX_PRESET_NODES) return state;
  if (preset.schema !== undefined && (!finite(preset.schema) || preset.schema > 1)) return state;
  const read = upgradeGraph({ nodes: preset.nodes, wires: preset.wires }, pipelineSlots().upgradeHooks);
  if (!read.nodes.some((n) => n.type === 'tervix.output')) return state;
  const current: Doc = { nodes: state.nodes, wires: state.wires };
  const doc = mergeLook(lookOf(read), { bound: () => current, layers: current, finish: current, retouch: current });
  const next = { ...state, nodes: doc.nodes as GraphNode[], wires: doc.wires as GraphWire[], selection: [], probeNode: null, csetMaskView: null, keyLightSel: null };
  return withEdited(withPickersDisarmed(next), state.activeImage);
};

export const PRESET_BRANCHES: Readonly<Record<string, Branch>> = { apply_preset: applyPreset };
