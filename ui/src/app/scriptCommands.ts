// The page commands a script sends through "graph.command", held to the page they arrive at:
// a command that names a node, a parameter, a port, a photograph or a take the page does not
// have is refused with that name before anything is dispatched (the store would pass it over
// without a word), and the answer waits until the page has applied the command: a photograph a
// script opens has its edits loaded before the next command of the script arrives.
import { connectRefusal, isMaskSource } from '../graph/edit';
import { seatOf, type GraphNode, type GraphWire } from '../graph/model';
import { NUMERIC_DEFAULTS } from '../graph/registryTables';
import { sanitizeWire } from '../graph/sanitize';
import type { AppState } from '../store';
import { wholeStars } from '../store/branches/library';
import { paramTarget } from '../store/branches/paramEdit';
import { takesOf } from '../store/branches/takes';

export { wholeStars };

export type ScriptAction = { type: string; [field: string]: unknown };

export const RATING_TEXT = 'set_rating needs { ids, stars: a whole number from 0 to 5 }';
export const FLAG_TEXT = 'set_flag needs { ids, flag: "pick", "reject" or "none" }';

const noNode = (id: unknown) => `no node "${String(id)}" in this graph`;
const noParam = (id: string, param: string) => `node "${id}" has no parameter "${param}"`;

/** The commands whose "id" names a node of the graph. */
const NODE_COMMANDS: ReadonlySet<string> = new Set([
  'set_param',
  'set_params',
  'set_curve',
  'set_text_param',
  'set_enabled',
  'rename_node',
  'node_outside',
  'set_node_tint',
  'set_node_note',
  'extract_node',
]);
/** The commands whose "takeId" names a take of the photograph in the editor. */
const TAKE_COMMANDS: ReadonlySet<string> = new Set(['update_take', 'set_take_rating', 'switch_take', 'delete_take']);

/** True when the node's type declares the number (or switch) or the node carries it already. */
function hasNumber(node: GraphNode, param: string): boolean {
  return param in (NUMERIC_DEFAULTS[node.type] ?? {}) || param in (node.params ?? {});
}

function wireRefusal(state: AppState, raw: GraphWire): string | null {
  const doc = { nodes: state.nodes, wires: state.wires };
  const source = state.nodes.find((n) => n.id === raw.from);
  const target = state.nodes.find((n) => n.id === raw.to);
  if (!source) return noNode(raw.from);
  if (!target) return noNode(raw.to);
  const seat = seatOf(raw);
  const wire: GraphWire = { ...raw, kind: raw.kind ?? (isMaskSource(source, raw.fromPort) ? 'mask' : 'image') };
  switch (connectRefusal(doc, wire)) {
    case null:
      return null;
    case 'seat taken':
      return `port "${seat}" of node "${raw.to}" is wired already; disconnect it first`;
    case 'cycle':
      return `a wire from "${raw.from}" to "${raw.to}" would make a loop`;
    default:
      return `node "${raw.to}" has no port "${seat}" for a ${wire.kind} wire`;
  }
}

/** Why the page cannot apply the command as the script wrote it, or null. */
export function scriptRefusal(state: AppState, action: ScriptAction): string | null {
  const { type } = action;
  if (NODE_COMMANDS.has(type)) {
    if (typeof action.id !== 'string') return `${type} needs the id of a node`;
    const node = paramTarget(state, action.id);
    if (!node) return noNode(action.id);
    if (type === 'set_param') {
      if (typeof action.param !== 'string') return 'set_param needs { id, param, value }';
      if (!hasNumber(node, action.param)) return noParam(action.id, action.param);
      if (typeof action.value !== 'number' || !Number.isFinite(action.value)) return `set_param needs a number for "${action.param}"`;
    }
    if (type === 'set_params' && action.values !== null && typeof action.values === 'object') {
      const unknown = Object.keys(action.values).find((k) => !hasNumber(node, k));
      if (unknown !== undefined) return noParam(action.id, unknown);
    }
    return null;
  }
  if (TAKE_COMMANDS.has(type)) {
    if (state.activeImage === '') return 'no photograph is open in the editor';
    if (!takesOf(state).some((t) => t.id === action.takeId)) return `no take "${String(action.takeId)}" for this photograph`;
    return null;
  }
  switch (type) {
    case 'delete_nodes':
    case 'select_nodes': {
      const ids = Array.isArray(action.ids) ? action.ids : [];
      const missing = ids.find((id) => typeof id !== 'string' || !paramTarget(state, id));
      if (missing !== undefined) return noNode(missing);
      return ids.length === 0 ? `${type} needs { ids: [...] }` : null;
    }
    case 'connect': {
      const raw = sanitizeWire(action.wire);
      return raw ? wireRefusal(state, raw) : 'connect needs { wire: { from, to, toPort } }';
    }
    case 'disconnect': {
      const seat = typeof action.toPort === 'string' ? action.toPort : 'in';
      if (!state.nodes.some((n) => n.id === action.to)) return noNode(action.to);
      return state.wires.some((w) => w.to === action.to && seatOf(w) === seat) ? null : `no wire into port "${seat}" of node "${String(action.to)}"`;
    }
    case 'select_image':
      return state.images.some((i) => i.id === action.id) ? null : `no photograph "${String(action.id)}" in the open folder`;
    default:
      return null;
  }
}

/** Polls until `done` holds for the newest state or the limit passes; answers whether it held. */
export async function settled(state: () => AppState, done: (s: AppState) => boolean, limitMs: number, pollMs = 20): Promise<boolean> {
  const end = Date.now() + limitMs;
  for (;;) {
    if (done(state())) return true;
    if (Date.now() >= end) return false;
    await new Promise((resolve) => setTimeout(resolve, pollMs));
  }
}

/** How long a script's command may wait for the page to apply it: below the back end's own
 * limit for a forwarded call (10 s), so the script hears the page's words. */
export const APPLY_LIMIT_MS = 8000;

/** Waits until the page has applied a dispatched command; the error when it did not in time. */
export async function whenApplied(state: () => AppState, action: ScriptAction): Promise<string | null> {
  if (action.type !== 'select_image') return null;
  const id = action.id;
  const loaded = await settled(state, (s) => s.activeImage === id && s.graphLoading !== id, APPLY_LIMIT_MS);
  return loaded ? null : `photograph "${String(id)}" did not load in time`;
}
