// Whether a photograph's graph still does what its fresh graph does: the same nodes (by id and
// type, switched the same way, with the same settings once values equal to a parameter's
// starting value are set aside, the same curves, strokes, regions and layer content) and the same
// wires, wherever the cards sit and whatever they are called. The edited mark follows that after
// every edit: a value typed back to where it started, or an undo back to the photograph as it
// came, takes the mark off again.
import { initialValue, numericDefault, TEXT_DEFAULTS } from '../graph/params';
import type { GraphNode, GraphWire } from '../graph/model';
import { freshGraphFor, withEdited } from './helpers';
import type { AppState } from './state';

const startOf = (type: string, param: string) => initialValue(type, param) ?? numericDefault(type, param);

/** Node fields that place, name or decorate a card, or follow from its type: they change no
 * picture. */
const NOT_CONTENT: ReadonlySet<string> = new Set([
  'id', 'type', 'enabled', 'params', 'textParams', 'groupNodes', 'groupWires',
  'name', 'cat', 'x', 'y', 'note', 'tint', 'badge',
  'hasIn', 'hasIn2', 'hasIn3', 'hasOut', 'maskIn', 'maskOut', 'depthIn', 'depthOut', 'alphaIn', 'fileMaskOut',
]);

/** A value with its empty lists, empty records and absent members left out and record keys in
 * order, so that "none" reads the same however it is written. The graph's own depth bound keeps
 * this shallow. */
function canonical(v: unknown, depth = 0): unknown {
  if (depth > 64 || v === null || typeof v !== 'object') return v;
  if (Array.isArray(v)) return v.map((x) => canonical(x, depth + 1));
  const out: [string, unknown][] = [];
  for (const k of Object.keys(v).sort()) {
    const x = (v as Record<string, unknown>)[k];
    if (x === undefined || (Array.isArray(x) && x.length === 0) || (typeof x === 'object' && x !== null && !Array.isArray(x) && Object.keys(x).length === 0)) continue;
    out.push([k, canonical(x, depth + 1)]);
  }
  return out;
}

/** Each node's settings as text, kept per node record: an edit replaces only the nodes it
 * changes, so a drag re-reads one node. */
const settingsCache = new WeakMap<GraphNode, string>();

/** A node's settings that differ from where its type starts, in key order, at every depth. */
function settingsOf(n: GraphNode, depth = 0): string {
  const known = settingsCache.get(n);
  if (known !== undefined) return known;
  const params = Object.entries(n.params ?? {})
    .filter(([k, v]) => v !== startOf(n.type, k))
    .sort(([a], [b]) => (a < b ? -1 : 1));
  const texts = Object.entries(n.textParams ?? {})
    .filter(([k, v]) => v !== '' && v !== TEXT_DEFAULTS[n.type]?.[k])
    .sort(([a], [b]) => (a < b ? -1 : 1));
  const content: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(n)) if (!NOT_CONTENT.has(k)) content[k] = v;
  const inner = depth < 64 ? (n.groupNodes ?? []).map((g) => settingsOf(g, depth + 1)) : [];
  const text = JSON.stringify([n.id, n.type, n.enabled !== false, params, texts, canonical(content), inner, wiresOf(n.groupWires ?? [])]);
  settingsCache.set(n, text);
  return text;
}

const wiresOf = (wires: readonly GraphWire[]): string[] => wires.map((w) => `${w.from}.${w.fromPort ?? ''}>${w.to}.${w.toPort ?? ''}:${w.kind ?? ''}`).sort();

/** The graph's picture-making content, as one text. */
export function editSignature(graph: { nodes: readonly GraphNode[]; wires: readonly GraphWire[] }): string {
  return JSON.stringify([[...graph.nodes].sort((a, b) => (a.id < b.id ? -1 : 1)).map((n) => settingsOf(n)), wiresOf(graph.wires)]);
}

/** The signature of the last fresh graph asked for, by what it is made from. */
let freshMemo: { key: readonly unknown[]; signature: string } | null = null;

function freshSignature(s: AppState, id: string): string {
  const key = [id, s.defaultGraph, s.images.find((i) => i.id === id), s.rawSharpening, s.rawProfile, s.prefs.depthModel, s.prefs.depthSize];
  if (freshMemo && freshMemo.key.length === key.length && freshMemo.key.every((k, i) => k === key[i])) return freshMemo.signature;
  const signature = editSignature(freshGraphFor(s, id));
  freshMemo = { key, signature };
  return signature;
}

/** The open photograph's edited mark, set when its graph differs from its fresh one and taken
 * off when it is back there (after an edit, an undo, a redo or a jump in the history). */
export function markFollowsContent(s: AppState): AppState {
  const id = s.activeImage;
  if (id === '') return s;
  return withEdited(s, id, freshSignature(s, id) !== editSignature(s));
}
