// The two recipes of the Develop panel, each several nodes switched as one section: "Noise
// Reduction" (a luminance and a colour denoise on split planes, joined again) and "Sky Rescue"
// (highlight recovery where a brightness measure passes a threshold); and the choice between the
// classic noise reduction and the model denoise.
import { newCanonicalNode } from '../../graph/canonical';
import { insertCanonical, newNode, type Doc } from '../../graph/edit';
import { chainIndex, DEVELOP_CHAIN, MAIN_SEAT, seatOf, updateNode, type GraphNode, type GraphWire } from '../../graph/model';
import { text, type Branch } from '../helpers';
import type { AppState } from '../state';

interface RecipeNode {
  id: string;
  type: string;
  name: string;
  x: number;
  y: number;
  params?: Record<string, number>;
  text?: Record<string, string>;
  badge?: string;
  /** Whether the node keeps its mask seat. */
  masked?: boolean;
}

export interface RecipeSpec {
  nodes: RecipeNode[];
  /** [from, to, seat?, kind?]; "source" is the picture entering the recipe. */
  wires: Array<[string, string, string?, string?]>;
  /** The node whose output leaves the recipe. */
  exit: string;
  /** The canonical node the recipe goes before when present with a picture input ("output":
   * right before the Output). */
  after: string | null;
}

export const RECIPES: Readonly<Record<'denoise' | 'sky', RecipeSpec>> = {
  denoise: {
    nodes: [
      { id: 'dn_luma', type: 'tervix.luma_chroma_split', name: 'Luma / Color Split', x: 300, y: 640, text: { part: 'luma' }, badge: 'Luma' },
      { id: 'dn_luma_nr', type: 'tervix.denoise', name: 'Luma Denoise', x: 490, y: 640, params: { strength: 20 }, masked: true },
      { id: 'dn_color', type: 'tervix.luma_chroma_split', name: 'Luma / Color Split', x: 300, y: 760, text: { part: 'color' }, badge: 'Color' },
      { id: 'dn_color_nr', type: 'tervix.denoise', name: 'Color Denoise', x: 490, y: 760, params: { strength: 60 }, masked: true },
      { id: 'dn_join', type: 'tervix.luma_chroma_join', name: 'Luma / Color Join', x: 680, y: 700 },
    ],
    wires: [
      ['source', 'dn_luma'],
      ['source', 'dn_color'],
      ['dn_luma', 'dn_luma_nr'],
      ['dn_color', 'dn_color_nr'],
      ['dn_luma_nr', 'dn_join', 'in'],
      ['dn_color_nr', 'dn_join', 'in2'],
    ],
    exit: 'dn_join',
    after: 'denoise',
  },
  sky: {
    nodes: [
      { id: 'sky_meas', type: 'tervix.measure', name: 'Measure', x: 300, y: 840, text: { metric: 'luma' } },
      { id: 'sky_cond', type: 'tervix.compare', name: 'Compare', x: 490, y: 840, params: { level: 0.55, softness: 0.15 }, text: { op: 'gt' } },
      {
        id: 'sky_fix',
        type: 'tervix.exposure',
        name: 'Highlight Recovery',
        x: 300,
        y: 960,
        params: { exposure: 0, contrast: 0, color_contrast: 0, highlights: -50, shadows: 0, whites: -20, blacks: 0 },
        masked: true,
      },
      { id: 'sky_if', type: 'tervix.conditional', name: 'Conditional', x: 680, y: 900 },
    ],
    wires: [
      ['source', 'sky_meas', 'in'],
      ['sky_meas', 'sky_cond', 'in', 'mask'],
      ['source', 'sky_fix'],
      ['source', 'sky_if', 'in'],
      ['sky_fix', 'sky_if', 'in2'],
      ['sky_cond', 'sky_if', 'mask', 'mask'],
    ],
    exit: 'sky_if',
    after: null,
  },
};

const ids = (spec: RecipeSpec) => new Set(spec.nodes.map((n) => n.id));

/** The picture wire into the node the recipe goes before. */
function targetWire(doc: Doc, spec: RecipeSpec): GraphWire | undefined {
  const inRecipe = ids(spec);
  const into = (id: string) => doc.wires.find((w) => w.to === id && seatOf(w) === MAIN_SEAT && w.kind !== 'mask' && !inRecipe.has(w.from));
  if (spec.after !== null) {
    for (let i = chainIndex(spec.after) + 1; i < DEVELOP_CHAIN.length; i += 1) {
      const id = DEVELOP_CHAIN[i];
      if (id === 'output') break;
      const w = doc.nodes.some((n) => n.id === id) ? into(id) : undefined;
      if (w) return w;
    }
  }
  const output = doc.nodes.find((n) => n.type === 'tervix.output');
  return output ? into(output.id) : undefined;
}

function builtNode(r: RecipeNode): GraphNode {
  const n = newNode(r.type, r.id, { name: r.name, cat: 'detail', x: r.x, y: r.y, ...(r.badge ? { badge: r.badge } : {}) });
  return { ...n, params: { ...n.params, ...r.params }, textParams: { ...n.textParams, ...r.text }, maskIn: r.masked === true };
}

/** The recipe wired into the chain before its target (built when missing), every node on. */
export function recipeOn(doc: Doc, spec: RecipeSpec): Doc {
  const wire = targetWire(doc, spec);
  if (!wire) return doc;
  const present = ids(spec);
  const missing = spec.nodes.filter((r) => !doc.nodes.some((n) => n.id === r.id)).map(builtNode);
  let nodes = [...doc.nodes, ...missing];
  for (const id of present) nodes = updateNode(nodes, id, (n) => (n.enabled === false ? { ...n, enabled: true } : n));
  const source = (w: GraphWire, from: string): GraphWire => (from === 'source' ? { ...w, from: wire.from, ...(wire.fromPort !== undefined ? { fromPort: wire.fromPort } : {}) } : w);
  // Wires entering the recipe from outside are made anew; its inner wires are kept or made.
  const kept = doc.wires.filter((w) => w !== wire && !(present.has(w.to) && !present.has(w.from)) && !(present.has(w.from) && !present.has(w.to)));
  const inner: GraphWire[] = [];
  for (const [from, to, seat, kind] of spec.wires) {
    const w = source({ from, to, toPort: seat ?? MAIN_SEAT, kind: kind ?? 'image' }, from);
    if (!kept.some((k) => k.from === w.from && k.to === w.to && seatOf(k) === seatOf(w))) inner.push(w);
  }
  const exit: GraphWire = { from: spec.exit, to: wire.to, toPort: wire.toPort ?? MAIN_SEAT, kind: 'image' };
  return { nodes, wires: [...kept, ...inner, exit] };
}

/** The recipe switched off: its nodes kept, disabled, and the chain wired around them. */
export function recipeOff(doc: Doc, spec: RecipeSpec): Doc {
  const present = ids(spec);
  if (!doc.nodes.some((n) => present.has(n.id))) return doc;
  const exits = doc.wires.filter((w) => w.from === spec.exit && !present.has(w.to));
  const entry = doc.wires.find((w) => present.has(w.to) && !present.has(w.from) && w.kind !== 'mask');
  let wires = doc.wires.filter((w) => !(present.has(w.to) && !present.has(w.from)) && !exits.includes(w));
  if (entry) wires = [...wires, ...exits.map((x) => ({ ...x, from: entry.from, ...(entry.fromPort !== undefined ? { fromPort: entry.fromPort } : {}) }))];
  let nodes = doc.nodes;
  for (const id of present) nodes = updateNode(nodes, id, (n) => (n.enabled === false ? n : { ...n, enabled: false }));
  return { nodes, wires };
}

const withDoc = (state: AppState, doc: Doc): AppState => (doc.nodes === state.nodes && doc.wires === state.wires ? state : { ...state, nodes: doc.nodes as GraphNode[], wires: doc.wires as GraphWire[] });
const modelChosen = (state: AppState) => (state.nodes.find((n) => n.id === 'modeldenoise')?.params?.method ?? 0) !== 0;

const setRecipe: Branch = (state, action) => {
  const recipe = text(action.recipe);
  if (recipe !== 'denoise' && recipe !== 'sky') return state;
  const on = action.on === true;
  if (recipe === 'denoise' && modelChosen(state)) {
    const nodes = updateNode(state.nodes, 'modeldenoise', (n) => (n.enabled === on ? n : { ...n, enabled: on }));
    return nodes === state.nodes ? state : { ...state, nodes };
  }
  const doc: Doc = { nodes: state.nodes, wires: state.wires };
  return withDoc(state, on ? recipeOn(doc, RECIPES[recipe]) : recipeOff(doc, RECIPES[recipe]));
};

const MODEL_DEFAULTS = { luminance: 50, chroma: 50, detail: 50 };

const setDenoiseMethod: Branch = (state, action) => {
  let doc: Doc = { nodes: state.nodes, wires: state.wires };
  const classicOn = doc.nodes.some((n) => n.id === 'dn_luma_nr' && n.enabled !== false);
  const model = doc.nodes.find((n) => n.id === 'modeldenoise');
  if (action.model === true) {
    if (!model) {
      const made = newCanonicalNode('modeldenoise')!;
      doc = insertCanonical(doc, { ...made, enabled: classicOn, params: { ...made.params, ...MODEL_DEFAULTS, method: 1 } });
    } else doc = { ...doc, nodes: updateNode(doc.nodes, 'modeldenoise', (n) => ({ ...n, enabled: classicOn || n.enabled !== false, params: { ...n.params, method: 1 } })) };
    doc = recipeOff(doc, RECIPES.denoise);
  } else if (action.model === false) {
    if (!model) return state;
    const wasOn = model.enabled !== false;
    doc = { ...doc, nodes: updateNode(doc.nodes, 'modeldenoise', (n) => ({ ...n, enabled: false, params: { ...n.params, method: 0 } })) };
    if (wasOn) doc = recipeOn(doc, RECIPES.denoise);
  } else return state;
  return withDoc(state, doc);
};

export const DEVELOP_RECIPE_BRANCHES: Readonly<Record<string, Branch>> = {
  set_recipe: setRecipe,
  set_denoise_method: setDenoiseMethod,
};
