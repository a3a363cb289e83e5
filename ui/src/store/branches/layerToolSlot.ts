// Layer tools made on first use: a develop tool written inside an adjustment layer before the
// layer has it is created there (its own history step), chained after the layer's last node and
// masked by the layer's mask, off until a written value differs from its initial one.
import { CANONICAL_NODES } from '../../graph/canonical';
import { snapHue } from '../../graph/colorMath';
import { flarePreset } from '../../graph/looks';
import { buildLayerToolGroup, isLayerToolKind, readLayerToolParams } from '../../graph/layerTools';
import { newNode } from '../../graph/edit';
import { MAIN_SEAT, seatOf, type GraphNode, type GraphWire } from '../../graph/model';
import { pushStep } from '../history';
import { exportTapCleanup } from './exportTaps';
import { installPipelineSlots, type PipelineSlots } from '../slots';
import type { Action, AppState } from '../state';

/** Tools whose node is the canonical node of the same id (type, name and category from there). */
const CANONICAL_TOOLS = [
  'detail', 'curves', 'levels', 'bw', 'bend', 'sharpen', 'detaileq', 'denoise', 'grain', 'fog', 'keylight', 'dof', 'flare', 'halation', 'paper',
  'toneeq', 'recolor', 'colorconsole', 'sharpening', 'skin',
] as const;

/** The node type, display name and category of each layer tool. */
export const LAYER_TOOLS: Readonly<Record<string, { type: string; name: string; cat: string }>> = {
  ...Object.fromEntries(CANONICAL_TOOLS.map((id) => [id, CANONICAL_NODES[id]])),
  adj: { type: 'tervix.exposure', name: 'Exposure', cat: 'color' },
  color: { type: 'tervix.standard_color', name: 'Color', cat: 'color' },
  wheels: { type: 'tervix.color_balance', name: 'Color Wheels', cat: 'color' },
  split: { type: 'tervix.split_tone', name: 'Split Tone', cat: 'color' },
};

const LAYER_TOOL_ID = /^(layer_(\d+)_)([a-z]+)$/;
const LAYER_ROW = 96;

/** A new layer tool node, off. */
function newLayerTool(tool: string, id: string, x: number, y: number): GraphNode {
  if (tool === 'sharpening' || tool === 'skin') return { ...buildLayerToolGroup(tool, id), x, y, enabled: false };
  const spec = LAYER_TOOLS[tool];
  const node = newNode(spec.type, id, { name: spec.name, cat: spec.cat, x, y, enabled: false });
  if (tool !== 'flare') return node;
  return { ...node, params: { ...node.params, ...(flarePreset('prime')?.values ?? {}) }, textParams: { ...node.textParams, preset: 'prime' } };
}

const finiteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The numbers a "set_param" or a text-free "set_params" writes, or null for other actions. */
function numbersWritten(action: Action): Record<string, number> | null {
  if (action.type === 'set_param') return typeof action.param === 'string' && finiteNumber(action.value) ? { [action.param]: action.value } : null;
  if (action.type !== 'set_params' || action.text !== undefined || typeof action.values !== 'object' || action.values === null) return null;
  return Object.fromEntries(Object.entries(action.values as Record<string, unknown>).filter(([, v]) => finiteNumber(v))) as Record<string, number>;
}

/** The state with the layer tool an action aims at created in its layer, or as given. Nothing is
 * made for "reset_curves" or for numbers that all equal the new tool's own. */
export function lazyLayerTool(state: AppState, action: Action): AppState {
  const m = typeof action.id === 'string' ? LAYER_TOOL_ID.exec(action.id) : null;
  if (!m || !LAYER_TOOLS[m[3]] || action.type === 'reset_curves' || state.nodes.some((n) => n.id === action.id)) return state;
  const prefix = m[1];
  const adj = state.nodes.find((n) => n.id === `${prefix}adj`);
  if (!adj) return state;
  // The layer's last node along its picture chain; the new tool goes into the wire leaving it.
  let last = adj.id;
  let exit: GraphWire | undefined;
  for (let steps = 0; steps <= state.nodes.length; steps += 1) {
    exit = state.wires.find((w) => w.from === last && w.fromPort === undefined && seatOf(w) === MAIN_SEAT && w.kind !== 'mask');
    if (!exit || !exit.to.startsWith(prefix)) break;
    last = exit.to;
  }
  if (!exit) return state;
  const count = state.nodes.filter((n) => n.id.startsWith(prefix)).length;
  const node = newLayerTool(m[3], action.id as string, adj.x ?? 0, (adj.y ?? 0) + LAYER_ROW * (count + 1));
  const written = numbersWritten(action);
  if (written !== null && Object.entries(written).every(([k, v]) => node.params?.[k] === v)) return state;
  const wires: GraphWire[] = [...state.wires.filter((w) => w !== exit), { ...exit, to: node.id, toPort: MAIN_SEAT }, { from: node.id, to: exit.to, toPort: exit.toPort ?? MAIN_SEAT, kind: 'image' }];
  // The tool works where the layer's mask lets it, like the layer's own adjustment.
  const mask = state.nodes.find((n) => n.id === `${prefix}mask`);
  if (mask && node.maskIn === true) wires.push({ from: mask.id, to: node.id, toPort: 'mask', kind: 'mask' });
  return pushStep(state, { ...state, nodes: [...state.nodes, node], wires }, `Add ${node.name} to ${adj.name ?? adj.id}`);
}

/** Actions that write a group's own values or mode, after which its inner nodes follow. */
const OWN_WRITES: ReadonlySet<string> = new Set(['set_param', 'set_params', 'set_text_param']);

const sameValues = (a: Readonly<Record<string, number>>, b: Readonly<Record<string, number>> | undefined) =>
  Object.keys(a).length === Object.keys(b ?? {}).length && Object.entries(a).every(([k, v]) => b?.[k] === v);

/** A layer tool group in step with its inside: written values and mode rebuild the inner nodes
 * (keeping their places); otherwise the group's values are read back from its inner nodes. */
function toolGroupInStep(n: GraphNode, write: 'own' | 'reset' | null): GraphNode {
  if (!isLayerToolKind(n.tool)) return n;
  if (write !== null) {
    const positions = new Map((n.groupNodes ?? []).map((inner) => [inner.id, { x: inner.x ?? 0, y: inner.y ?? 0 }]));
    // A reset starts the tool from scratch: its own values and mode at their defaults.
    const values = write === 'reset' ? {} : (n.params ?? {});
    const mode = write === 'reset' ? undefined : n.textParams?.mode;
    const rebuilt = buildLayerToolGroup(n.tool, n.id, values, mode, { x: n.x, y: n.y, enabled: n.enabled !== false, name: n.name, cat: n.cat, positions });
    return { ...n, params: { ...n.params, ...rebuilt.params }, textParams: { ...n.textParams, ...rebuilt.textParams }, groupNodes: rebuilt.groupNodes, groupWires: rebuilt.groupWires, groupBoundary: rebuilt.groupBoundary, published: rebuilt.published };
  }
  const params = { ...(n.params ?? {}), ...readLayerToolParams(n, n.tool) };
  return sameValues(params, n.params) ? n : { ...n, params };
}

/** Every layer tool group the action changed, kept in step with its inner nodes. */
export function layerToolSync(before: AppState, after: AppState, action: Action): AppState {
  if (after.nodes === before.nodes) return after;
  const old = new Map(before.nodes.map((n) => [n.id, n]));
  let nodes: GraphNode[] | null = null;
  after.nodes.forEach((n, i) => {
    if (!isLayerToolKind(n.tool) || old.get(n.id) === n) return;
    const write = action.id !== n.id ? null : action.type === 'reset_node' ? 'reset' : OWN_WRITES.has(action.type) ? 'own' : null;
    const next = toolGroupInStep(n, write);
    if (next === n) return;
    nodes ??= after.nodes.slice();
    nodes[i] = next;
  });
  return nodes === null ? after : { ...after, nodes };
}

/** Installs the Develop workspace's slots of the dispatch pipeline: layer tools made on first use,
 * the export taps and the layer tool groups kept in step, and the wheels' hues snapped to the
 * colour harmony. */
export function installDevelopSlots(): () => void {
  const slot: Partial<PipelineSlots> = { lazyLayerTool: (state, action) => lazyLayerTool(state, action), exportTapCleanup, layerToolSync, snapHue };
  return installPipelineSlots(slot);
}
