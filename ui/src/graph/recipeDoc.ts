// Node recipes as documents: a group card turned into the recipe document the back end writes as a
// .tervixrecipe file, and a parsed recipe file turned back into a group card the palette can drop.
// Recipe files are edited by hand, so reading one checks every node, wire, input and control and
// names the file's line of the first fault.
import { catalogueEntry, displayName } from './catalogue';
import { newNode } from './edit';
import { GROUP_TYPE, isGroupNode, readCurveHandle, type CurveHandle, type GraphNode, type GraphWire, type PublishedControl } from './model';
import { menuChoices, numericDefault, textDefault } from './params';
import { portFlags } from './ports';

export const RECIPE_SCHEMA = 1;
export const DEFAULT_RECIPE_CATEGORY = 'Personal';
/** Bounds on a document read from a file (the back end's reader keeps the same ones). */
export const RECIPE_MAX_NODES = 500;
export const RECIPE_MAX_WIRES = 5000;
export const RECIPE_MAX_CONTROLS = 200;
const RECIPE_MAX_CURVE_POINTS = 4096;

export type DocValue = number | string | boolean;

export interface RecipeDocNode {
  id: string;
  type: string;
  name?: string;
  note?: string;
  tint?: string;
  at?: [number, number];
  enabled?: false;
  params?: Record<string, DocValue>;
  curves?: Record<string, Array<[number, number]>>;
  curve_interp?: string;
  curve_tangents?: Record<string, number[]>;
  curve_handles?: Record<string, Array<CurveHandle | null>>;
}

export interface RecipeDocSlider {
  label: string;
  drives: string[];
  range?: [number, number];
  default?: number;
}

export interface RecipeDocMenu {
  label: string;
  options: Array<{ label: string; set: Array<{ target: string; value: DocValue }> }>;
  reads?: string;
}

export type RecipeDocControl = RecipeDocSlider | RecipeDocMenu;

export interface RecipeDoc {
  tervix_recipe: 1;
  name: string;
  description?: string;
  category?: string;
  keywords?: string;
  inputs?: Array<{ port: string; to: string[] }>;
  output: string;
  nodes: RecipeDocNode[];
  wires?: Array<{ from: string; to: string }>;
  controls?: RecipeDocControl[];
}

/** A recipe as the store lists it. */
export interface RecipeRecord {
  schema: 1;
  id: string;
  name: string;
  blurb: string;
  builtin: boolean;
  keywords?: string;
  category?: string;
  path?: string;
  error?: string;
  aliases?: string[];
  group: GraphNode;
}

export interface DocMeta {
  name: string;
  description?: string;
  category?: string;
  keywords?: string;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// ---- group to document ----

/** A name made into a local id: lower case, other runs as "_", never starting with a digit. */
export function slugOf(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return /^[a-z_]/.test(slug) ? slug : `n_${slug}`;
}

/** Local ids of a group's inner nodes: the part before "_<group id>", else a slug of the name or
 * type; repeats get "_2", "_3", ... */
export function localIds(group: GraphNode): Map<string, string> {
  const suffix = `_${group.id}`;
  const taken = new Set<string>();
  const out = new Map<string, string>();
  for (const n of group.groupNodes ?? []) {
    const base =
      n.id.endsWith(suffix) && n.id.length > suffix.length ? n.id.slice(0, -suffix.length) : slugOf(n.name ?? n.type.replace(/^tervix\./, ''));
    let id = base;
    for (let k = 2; taken.has(id); k++) id = `${base}_${k}`;
    taken.add(id);
    out.set(n.id, id);
  }
  return out;
}

function defaultParams(type: string): { numbers: Record<string, number>; texts: Record<string, string> } {
  const fresh = newNode(type, 'x');
  return { numbers: fresh.params ?? {}, texts: fresh.textParams ?? {} };
}

function docNode(n: GraphNode, local: string): RecipeDocNode {
  const entry: RecipeDocNode = { id: local, type: n.type };
  const catalogueName = catalogueEntry(n.type)?.name ?? displayName(n.type);
  if (n.name !== undefined && n.name !== catalogueName) entry.name = n.name;
  if (n.note) entry.note = n.note;
  if (n.tint) entry.tint = n.tint;
  entry.at = [n.x ?? 0, n.y ?? 0];
  if (n.enabled === false) entry.enabled = false;
  const defaults = defaultParams(n.type);
  const params: Record<string, DocValue> = {};
  for (const [k, v] of Object.entries(n.params ?? {})) {
    const d = defaults.numbers[k] ?? numericDefault(n.type, k);
    if (finite(v) && v !== d) params[k] = v;
  }
  for (const [k, v] of Object.entries(n.textParams ?? {})) {
    const d = defaults.texts[k] ?? textDefault(n.type, k) ?? '';
    if (typeof v === 'string' && v !== d) params[k] = v;
  }
  if (Object.keys(params).length > 0) entry.params = params;
  if (n.curves && Object.keys(n.curves).length > 0) entry.curves = Object.fromEntries(Object.entries(n.curves).map(([c, pts]) => [c, pts.map((p) => [p[0], p[1]] as [number, number])]));
  if (n.curveInterp) entry.curve_interp = n.curveInterp;
  if (n.curveTangents && Object.keys(n.curveTangents).length > 0) entry.curve_tangents = n.curveTangents;
  if (n.curveHandles && Object.keys(n.curveHandles).length > 0) entry.curve_handles = n.curveHandles;
  return entry;
}

function docControl(c: PublishedControl, local: Map<string, string>): RecipeDocControl | null {
  const at = (node: string, param: string) => {
    const l = local.get(node);
    return l === undefined ? null : `${l}.${param}`;
  };
  if (c.options) {
    const options = c.options
      .map((o) => ({
        label: o.label,
        set: o.writes.flatMap((w) => {
          const target = at(w.node, w.param);
          return target === null ? [] : [{ target, value: w.value }];
        }),
      }))
      .filter((o) => o.set.length > 0);
    if (options.length === 0) return null;
    const menu: RecipeDocMenu = { label: c.label, options };
    const reads = at(c.node, c.param);
    if (reads !== null && reads !== options[0].set[0].target) menu.reads = reads;
    return menu;
  }
  const drives = [{ node: c.node, param: c.param }, ...(c.also ?? [])].flatMap((d) => {
    const target = at(d.node, d.param);
    return target === null ? [] : [target];
  });
  if (drives.length === 0) return null;
  const slider: RecipeDocSlider = { label: c.label, drives };
  if (c.range) slider.range = [c.range[0], c.range[1]];
  if (c.default !== undefined) slider.default = c.default;
  return slider;
}

const hasItems = (v: unknown) => Array.isArray(v) && v.length > 0;
const portRef = (local: string, port: string | undefined) => (port === undefined || port === 'out' ? local : `${local}.${port}`);

/** The recipe document of a group card, or why it cannot be kept as one. */
export function recipeDocFromGroup(group: GraphNode, meta: DocMeta): { doc: RecipeDoc } | { error: string } {
  const label = group.name ?? group.id;
  const inner = group.groupNodes ?? [];
  if (inner.length === 0) return { error: `${label} has no nodes inside` };
  const local = localIds(group);
  const nodes: RecipeDocNode[] = [];
  for (const n of inner) {
    const name = n.name ?? n.id;
    if (isGroupNode(n)) return { error: `${name} is a group inside the group; a recipe file holds one level` };
    if (hasItems(n.strokes) || hasItems(n.regions)) return { error: `${name} carries brush strokes or selections, which belong to a photograph, not a recipe; clear them first` };
    if (!catalogueEntry(n.type)) return { error: `${name} is a ${n.type}, which this version of Tervix does not have` };
    nodes.push(docNode(n, local.get(n.id)!));
  }
  const wires = (group.groupWires ?? []).flatMap((w) => {
    const from = local.get(w.from);
    const to = local.get(w.to);
    return from === undefined || to === undefined ? [] : [{ from: `${from}.${w.fromPort ?? 'out'}`, to: `${to}.${w.toPort ?? 'in'}` }];
  });
  const inputs: Array<{ port: string; to: string[] }> = [];
  const outputs: string[] = [];
  for (const b of group.groupBoundary ?? []) {
    if (b.from === '' && local.has(b.to)) {
      const port = b.groupPort ?? b.toPort ?? 'in';
      const target = `${local.get(b.to)}.${b.toPort ?? 'in'}`;
      const slot = inputs.find((i) => i.port === port);
      if (slot) {
        if (!slot.to.includes(target)) slot.to.push(target);
      } else inputs.push({ port, to: [target] });
    } else if (b.to === '' && local.has(b.from)) {
      const ref = portRef(local.get(b.from)!, b.fromPort);
      if (!outputs.includes(ref)) outputs.push(ref);
    }
  }
  if (outputs.length === 0) return { error: `nothing inside ${label} feeds its output` };
  if (outputs.length > 1) return { error: `${label} has ${outputs.length} outputs (${outputs.join(', ')}); a recipe has one` };
  // Fields in the order the file lists them.
  const doc = { tervix_recipe: RECIPE_SCHEMA, name: meta.name } as RecipeDoc;
  if (meta.description) doc.description = meta.description;
  if (meta.category) doc.category = meta.category;
  if (meta.keywords) doc.keywords = meta.keywords;
  if (inputs.length > 0) doc.inputs = inputs;
  doc.output = outputs[0];
  doc.nodes = nodes;
  if (wires.length > 0) doc.wires = wires;
  const controls = (group.published ?? []).flatMap((c) => {
    const made = docControl(c, local);
    return made ? [made] : [];
  });
  if (controls.length > 0) doc.controls = controls;
  return { doc };
}

/** The document of a recipe record: its group, with the group's note (or a built-in's blurb) as
 * the description. */
export function recipeDocOf(recipe: RecipeRecord, category?: string): { doc: RecipeDoc } | { error: string } {
  const description = recipe.builtin ? recipe.blurb : (recipe.group.note ?? '').trim();
  return recipeDocFromGroup(recipe.group, { name: recipe.name, description: description || undefined, category: category ?? recipe.category, keywords: recipe.keywords });
}

// ---- document to group ----

class RecipeError extends Error {}

interface Reader {
  lines: Readonly<Record<string, number>>;
  fail(path: string | null, message: string): never;
}

function makeReader(lines: unknown): Reader {
  const table: Record<string, number> = {};
  if (isRecord(lines)) for (const [k, v] of Object.entries(lines)) if (finite(v)) table[k] = v;
  return {
    lines: table,
    fail(path, message) {
      let line: number | undefined;
      // The nearest field with a known line: "wires.3.to", then "wires.3", then "wires".
      for (let p = path; p !== null && line === undefined; ) {
        line = table[p];
        const cut = p.lastIndexOf('.');
        p = cut < 0 ? null : p.slice(0, cut);
      }
      throw new RecipeError(line === undefined ? message : `line ${line}: ${message}`);
    },
  };
}

const OUTPUT_PORTS = ['out', 'depth', 'mask', 'image'] as const;
const INPUT_SEATS = ['in', 'in2', 'in3', 'mask', 'alpha', 'depth'] as const;
const GROUP_PORTS = ['in', 'in2', 'in3', 'mask', 'depth'];

function hasOutputPort(n: GraphNode, port: string): boolean {
  if (port === 'out') return n.hasOut === true;
  if (port === 'depth') return n.depthOut === true;
  if (port === 'mask') return n.fileMaskOut === true;
  if (port === 'image') return n.type === 'tervix.export_layer';
  return false;
}

function hasInputSeat(n: GraphNode, seat: string): boolean {
  const flag: Record<string, boolean | undefined> = { in: n.hasIn, in2: n.hasIn2, in3: n.hasIn3, mask: n.maskIn, alpha: n.alphaIn, depth: n.depthIn };
  return flag[seat] === true;
}

const typeName = (type: string) => catalogueEntry(type)?.name ?? displayName(type);

interface Target {
  node: GraphNode;
  local: string;
  port: string | undefined;
}

function splitTarget(r: Reader, path: string, value: unknown, nodes: ReadonlyMap<string, GraphNode>): Target {
  if (typeof value !== 'string' || value.length === 0 || value.length > 200) r.fail(path, 'a target should be "<node>" or "<node>.<port>"');
  const dot = value.indexOf('.');
  const local = dot < 0 ? value : value.slice(0, dot);
  const port = dot < 0 ? undefined : value.slice(dot + 1);
  const node = nodes.get(local);
  if (!node) r.fail(path, `"${value}" names node "${local}", which this recipe does not have`);
  return { node, local, port };
}

function sourceOf(r: Reader, path: string, value: unknown, nodes: ReadonlyMap<string, GraphNode>): Target & { port: string } {
  const t = splitTarget(r, path, value, nodes);
  const port = t.port ?? 'out';
  if (!(OUTPUT_PORTS as readonly string[]).includes(port) || !hasOutputPort(t.node, port)) r.fail(path, `${typeName(t.node.type)} (node "${t.local}") has no "${port}" output`);
  return { ...t, port };
}

function seatOf(r: Reader, path: string, value: unknown, nodes: ReadonlyMap<string, GraphNode>, fallback = 'in'): Target & { port: string } {
  const t = splitTarget(r, path, value, nodes);
  const port = t.port ?? fallback;
  if (!(INPUT_SEATS as readonly string[]).includes(port) || !hasInputSeat(t.node, port)) r.fail(path, `${typeName(t.node.type)} (node "${t.local}") has no "${port}" input`);
  return { ...t, port };
}

const producesMask = (n: GraphNode) => n.maskOut === true;

function readPoints(v: unknown): Array<[number, number]> {
  if (!Array.isArray(v)) return [];
  return v.slice(0, RECIPE_MAX_CURVE_POINTS).flatMap((p) => (Array.isArray(p) && finite(p[0]) && finite(p[1]) ? [[p[0], p[1]] as [number, number]] : []));
}

function readNode(r: Reader, entry: unknown, index: number): { local: string; node: GraphNode } {
  if (!isRecord(entry)) r.fail(`nodes.${index}`, 'a node should be a set of fields');
  const local = entry.id;
  if (typeof local !== 'string' || !/^[A-Za-z0-9_-]{1,80}$/.test(local)) r.fail('nodes', `node ${index + 1} needs a short id of letters, digits and "_"`);
  const path = `nodes.${local}`;
  const type = entry.type;
  if (typeof type !== 'string') r.fail(path, `node "${local}" needs a type, such as tervix.blur`);
  if (type === GROUP_TYPE) r.fail(`${path}.type`, `node "${local}" is a group; a recipe file holds one level of nodes`);
  const known = catalogueEntry(type);
  if (!known) r.fail(`${path}.type`, `node "${local}" is a ${type}, which this version of Tervix does not have`);
  const node = newNode(type, `${local}_recipe`);
  const at = entry.at;
  node.x = Array.isArray(at) && finite(at[0]) ? at[0] : 0;
  node.y = Array.isArray(at) && finite(at[1]) ? at[1] : 0;
  node.name = typeof entry.name === 'string' ? entry.name : known.name;
  node.enabled = entry.enabled !== false;
  if (typeof entry.note === 'string') node.note = entry.note;
  if (typeof entry.tint === 'string') node.tint = entry.tint;
  const params = { ...(node.params ?? {}) };
  const texts = { ...(node.textParams ?? {}) };
  if (entry.params !== undefined && !isRecord(entry.params)) r.fail(`${path}.params`, `the params of node "${local}" should be a set of fields`);
  for (const [k, v] of Object.entries(entry.params ?? {})) {
    const at = `${path}.params.${k}`;
    if (typeof v === 'string') {
      const menu = menuChoices(type, k);
      if (menu && !menu.some((c) => c.id === v))
        r.fail(at, `"${v}" is not a ${k.replace(/_/g, ' ')} of ${known.name}; it takes ${menu.map((c) => c.id).join(', ')}`);
      texts[k] = v;
    } else if (typeof v === 'boolean') params[k] = v ? 1 : 0;
    else if (finite(v)) params[k] = v;
    else r.fail(at, `${k} on node "${local}" should be a number, a word, or true or false`);
  }
  node.params = params;
  node.textParams = texts;
  if (isRecord(entry.curves)) node.curves = Object.fromEntries(Object.entries(entry.curves).map(([c, pts]) => [c, readPoints(pts)]));
  if (typeof entry.curve_interp === 'string') node.curveInterp = entry.curve_interp;
  if (isRecord(entry.curve_tangents))
    node.curveTangents = Object.fromEntries(Object.entries(entry.curve_tangents).map(([c, t]) => [c, Array.isArray(t) ? t.slice(0, RECIPE_MAX_CURVE_POINTS).filter(finite) : []]));
  if (isRecord(entry.curve_handles))
    node.curveHandles = Object.fromEntries(
      Object.entries(entry.curve_handles).map(([c, hs]) => [c, Array.isArray(hs) ? hs.slice(0, RECIPE_MAX_CURVE_POINTS).map((h) => readCurveHandle(h)) : []]),
    );
  return { local, node };
}

function readControl(r: Reader, entry: unknown, index: number, nodes: ReadonlyMap<string, GraphNode>): PublishedControl {
  const path = `controls.${index}`;
  if (!isRecord(entry) || typeof entry.label !== 'string') r.fail(path, 'a control needs a label');
  const label = entry.label;
  const param = (p: string, value: unknown) => {
    const t = splitTarget(r, p, value, nodes);
    if (!t.port) r.fail(p, `"${String(value)}" should name a setting, like ${t.local}.amount`);
    return { node: t.node, param: t.port };
  };
  if (Array.isArray(entry.options)) {
    const options = entry.options.map((o, i) => {
      const op = `${path}.options.${i}`;
      if (!isRecord(o) || typeof o.label !== 'string' || !Array.isArray(o.set)) r.fail(op, 'a menu option needs a label and what it sets');
      return {
        label: o.label,
        writes: o.set.map((s, k) => {
          const sp = `${op}.set.${k}`;
          if (!isRecord(s)) r.fail(sp, 'each set should name a target and a value');
          const w = param(`${sp}.target`, s.target);
          const value = typeof s.value === 'boolean' ? (s.value ? 1 : 0) : s.value;
          if (!finite(value) && typeof value !== 'string') r.fail(`${sp}.value`, 'a menu option sets a number, a word, or true or false');
          return { node: w.node.id, param: w.param, value };
        }),
      };
    });
    const readsFrom = entry.reads !== undefined ? param(`${path}.reads`, entry.reads) : null;
    const first = options[0]?.writes[0];
    if (!readsFrom && !first) r.fail(path, `${label} has no options`);
    return { label, node: readsFrom ? readsFrom.node.id : first.node, param: readsFrom ? readsFrom.param : first.param, options };
  }
  if (!Array.isArray(entry.drives) || entry.drives.length === 0) r.fail(path, `${label} needs drives or options`);
  const drives = entry.drives.map((d, k) => {
    const p = `${path}.drives.${k}`;
    const w = param(p, d);
    if (menuChoices(w.node.type, w.param)) r.fail(p, `${w.param} on node "${String(d).split('.')[0]}" is a menu setting; give ${label} options instead of drives`);
    return { node: w.node.id, param: w.param };
  });
  const out: PublishedControl = { label, node: drives[0].node, param: drives[0].param };
  if (drives.length > 1) out.also = drives.slice(1);
  const range = entry.range;
  if (Array.isArray(range) && finite(range[0]) && finite(range[1])) out.range = [range[0], range[1]];
  if (finite(entry.default)) out.default = entry.default;
  return out;
}

function listOf(r: Reader, value: unknown, path: string, limit: number, what: string): unknown[] {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) r.fail(path, `${what} should be a list`);
  if (value.length > limit) r.fail(path, `the recipe has ${value.length} ${what}; a recipe may have at most ${limit}`);
  return value;
}

/** The recipe record of a parsed recipe file ({doc, lines}), or the first fault found in it. */
export function groupFromRecipeDoc(parsed: unknown, where: { id: string; category?: string; path?: string }): { recipe: RecipeRecord } | { error: string } {
  try {
    if (!isRecord(parsed) || !isRecord(parsed.doc)) return { error: 'the file holds no recipe' };
    const r: Reader = makeReader(parsed.lines);
    const doc = parsed.doc;
    if (doc.tervix_recipe !== RECIPE_SCHEMA) r.fail('tervix_recipe', `tervix_recipe should be ${RECIPE_SCHEMA}`);
    if (typeof doc.name !== 'string' || doc.name.trim() === '') r.fail('name', 'the recipe needs a name');
    const entries = listOf(r, doc.nodes, 'nodes', RECIPE_MAX_NODES, 'nodes');
    if (entries.length === 0) r.fail('nodes', 'the recipe has no nodes');
    const nodes = new Map<string, GraphNode>();
    entries.forEach((e, i) => {
      const { local, node } = readNode(r, e, i);
      if (nodes.has(local)) r.fail(`nodes.${local}`, `two nodes are called "${local}"`);
      nodes.set(local, node);
    });
    const wires: GraphWire[] = listOf(r, doc.wires, 'wires', RECIPE_MAX_WIRES, 'wires').map((w, i) => {
      const path = `wires.${i}`;
      if (!isRecord(w)) r.fail(path, 'a wire needs from and to');
      const from = sourceOf(r, `${path}.from`, w.from, nodes);
      const to = seatOf(r, `${path}.to`, w.to, nodes);
      const mask = from.port === 'depth' || from.port === 'mask' || producesMask(from.node);
      const wire: GraphWire = { from: from.node.id, to: to.node.id, toPort: to.port, kind: mask ? 'mask' : 'image' };
      if (from.port !== 'out') wire.fromPort = from.port;
      return wire;
    });
    const boundary: GraphWire[] = [];
    const inputs = listOf(r, doc.inputs, 'inputs', RECIPE_MAX_WIRES, 'inputs');
    const groupSeats = new Set<string>();
    inputs.forEach((input, i) => {
      if (!isRecord(input) || typeof input.port !== 'string') r.fail(`inputs.${i}`, 'an input needs a port');
      const port = input.port;
      if (!GROUP_PORTS.includes(port)) r.fail(`inputs.${port}`, `"${port}" is not one of a group's inputs; a group has ${GROUP_PORTS.join(', ')}`);
      groupSeats.add(port);
      listOf(r, input.to, `inputs.${port}`, RECIPE_MAX_WIRES, 'targets').forEach((t, k) => {
        const seat = seatOf(r, `inputs.${port}.${k}`, t, nodes, port);
        const b: GraphWire = { from: '', to: seat.node.id, toPort: seat.port, kind: seat.port === 'depth' || seat.port === 'mask' ? 'mask' : 'image' };
        if (port !== seat.port) b.groupPort = port;
        boundary.push(b);
      });
    });
    if (doc.output === undefined) r.fail('output', 'the recipe needs an output, the node that feeds the group\'s output');
    const out = sourceOf(r, 'output', doc.output, nodes);
    const outMask = out.port === 'depth' || out.port === 'mask' || producesMask(out.node);
    const outWire: GraphWire = { from: out.node.id, to: '', toPort: 'in', kind: outMask ? 'mask' : 'image', groupPort: outMask ? 'mask' : 'out' };
    if (out.port !== 'out') outWire.fromPort = out.port;
    boundary.push(outWire);
    const published = listOf(r, doc.controls, 'controls', RECIPE_MAX_CONTROLS, 'controls').map((c, i) => readControl(r, c, i, nodes));

    const name = doc.name as string;
    const description = typeof doc.description === 'string' ? doc.description.trim() : '';
    const flags = portFlags(GROUP_TYPE);
    const group: GraphNode = {
      id: 'recipe',
      type: GROUP_TYPE,
      name,
      cat: 'group',
      x: 0,
      y: 0,
      enabled: true,
      params: {},
      textParams: {},
      isGroup: true,
      recipe: where.id,
      groupNodes: [...nodes.values()],
      groupWires: wires,
      groupBoundary: boundary,
      published,
      ...flags,
      hasIn: groupSeats.has('in'),
      hasIn2: groupSeats.has('in2'),
      hasIn3: groupSeats.has('in3'),
      depthIn: groupSeats.has('depth'),
      maskIn: groupSeats.has('mask'),
      alphaIn: false,
      hasOut: true,
      maskOut: outMask,
      depthOut: false,
      fileMaskOut: false,
    };
    if (description) group.note = description;
    const count = nodes.size;
    const recipe: RecipeRecord = {
      schema: 1,
      id: where.id,
      name,
      blurb: description || `Your recipe: ${count} node${count === 1 ? '' : 's'}`,
      builtin: false,
      group,
    };
    if (typeof doc.keywords === 'string') recipe.keywords = doc.keywords;
    const category = where.category ?? (typeof doc.category === 'string' ? doc.category : undefined);
    if (category !== undefined) recipe.category = category;
    if (where.path !== undefined) recipe.path = where.path;
    return { recipe };
  } catch (e) {
    if (e instanceof RecipeError) return { error: e.message };
    throw e;
  }
}

/** The id of a recipe file in the user's list. */
export const recipeFileId = (category: string, file: string) => `user:${category}/${file}`;

/** The record of a file that could not be read: listed, dimmed, with its reason. */
export function unreadableRecipe(id: string, file: string, reason: string, where: { category?: string; path?: string }): RecipeRecord {
  const group: GraphNode = { id: 'recipe', type: GROUP_TYPE, name: file, cat: 'group', isGroup: true, groupNodes: [], groupWires: [], groupBoundary: [], published: [] };
  const r: RecipeRecord = { schema: 1, id, name: file, blurb: reason, error: reason, builtin: false, group };
  if (where.category !== undefined) r.category = where.category;
  if (where.path !== undefined) r.path = where.path;
  return r;
}

/** The records of a `recipeList` answer, in its order. */
export function recipesFromList(files: unknown): RecipeRecord[] {
  if (!Array.isArray(files)) return [];
  return files.slice(0, 10_000).flatMap((f) => {
    if (!isRecord(f) || typeof f.file !== 'string') return [];
    const category = typeof f.category === 'string' ? f.category : DEFAULT_RECIPE_CATEGORY;
    const path = typeof f.path === 'string' ? f.path : undefined;
    const id = recipeFileId(category, f.file);
    if (f.parsed === null || f.parsed === undefined) {
      return [unreadableRecipe(id, f.file, typeof f.error === 'string' && f.error !== '' ? f.error : 'the file could not be read', { category, path })];
    }
    const made = groupFromRecipeDoc(f.parsed, { id, category, path });
    return ['recipe' in made ? made.recipe : unreadableRecipe(id, f.file, made.error, { category, path })];
  });
}

export const RECIPE_IMPORT_HINT = 'Add recipe files (.tervixrecipe) to your recipes; a file that cannot be read says why';
