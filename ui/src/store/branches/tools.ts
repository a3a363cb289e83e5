// Reducer branches of the viewer's tools and brush settings: choosing and leaving a tool (with
// what "cancel_tool" puts back), and the brush tip, size, hardness, flow and texture.
import { removeNodes } from '../../graph/edit';
import { findNodeDeep, updateNodeDeep, type GraphNode } from '../../graph/model';
import { finite, isRecord, text, withFields, type Branch } from '../helpers';
import type { AppState } from '../state';
import { wrapAngle } from './viewer';
import { CROP_TYPE, cropNode } from './geometry';

export const TOOLS: readonly string[] = ['none', 'crop', 'straighten', 'brush', 'select', 'polish', 'smart', 'object', 'fill', 'pick', 'gridwarp', 'shapewarp'];
export const FINISH_TOOLS: readonly string[] = ['transform', 'warp', 'paint', 'erase', 'clone', 'heal', 'dodge', 'burn', 'blur', 'blend'];
const WARP_KIND: Readonly<Record<string, string>> = { gridwarp: 'tervix.grid_warp', shapewarp: 'tervix.shape_warp' };
const LAYER_WARP = 'tervix.layer_warp';
const BRUSH_TIPS: ReadonlySet<string> = new Set(['circle', 'square', 'texture', 'splatter', 'dry', 'crosshatch']);
const CONTENT_KINDS: ReadonlySet<string> = new Set(['paint', 'gradient', 'fill']);

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Whether the Finish panel shows, which the Finish tools need. */
export function finishPanelShown(state: AppState): boolean {
  if (state.mode === 'simple') return state.panelTab === 'layers' || state.panelTabBottom === 'layers';
  return state.openedGroup === 'art';
}

/** The develop chain's own warp node of a warp tool. */
const chainWarp = (state: AppState, tool: string) => state.nodes.find((n) => n.type === WARP_KIND[tool]);

/** Whether a named warp target is of the tool's kind (a layer warp serves both). */
function warpKindFits(node: GraphNode, tool: string): boolean {
  if (node.type === LAYER_WARP) {
    const kind = node.textParams?.kind ?? node.params?.kind;
    return kind === undefined || kind === (tool === 'gridwarp' ? 'grid' : 'shapes') || kind === (tool === 'gridwarp' ? 0 : 1);
  }
  return node.type === WARP_KIND[tool];
}

function revertOf(node: GraphNode | undefined, tool: string, extra: Record<string, unknown> = {}): AppState['toolRevert'] {
  if (!node) return { tool, fresh: true, ...extra };
  return { tool, id: node.id, fresh: false, enabled: node.enabled !== false, params: { ...(node.params ?? {}) }, textParams: { ...(node.textParams ?? {}) }, ...extra };
}

/** The last shape's id of a shape warp node, when it has shapes. */
function lastShape(node: GraphNode | undefined): string | null {
  const raw = node?.textParams?.shapes;
  if (typeof raw !== 'string' || raw.length > 1_000_000) return null;
  try {
    const list = JSON.parse(raw) as unknown;
    if (!Array.isArray(list) || list.length === 0) return null;
    const last = list[list.length - 1] as { id?: unknown };
    return typeof last?.id === 'string' ? last.id : null;
  } catch {
    return null;
  }
}

/** The state on leaving the polish tool: the view is asked to apply the matte. */
function leavingPolish(before: AppState, after: AppState): AppState {
  if (before.tool !== 'polish' || after.tool === 'polish') return after;
  const seq = isRecord(before.matteApply) && finite(before.matteApply.seq) ? before.matteApply.seq + 1 : 1;
  const node = typeof before.toolRevert?.id === 'string' ? before.toolRevert.id : null;
  return { ...after, matteApply: { image: before.activeImage, node, seq } };
}

/** The tools under which selected selection masks stay selected. */
const KEEPS_SELECTION_MASKS: ReadonlySet<string> = new Set(['select', 'brush', 'smart', 'object', 'fill', 'polish']);

/** The state's graph selection for a new tool: other tools let go of the selection masks. */
function withToolSelection(state: AppState): AppState {
  if (KEEPS_SELECTION_MASKS.has(state.tool)) return state;
  const kept = state.selection.filter((id) => findNodeDeep(state.nodes, id)?.type !== 'tervix.selection_mask');
  return kept.length === state.selection.length ? state : { ...state, selection: kept };
}

const setTool: Branch = (state, action, ctx) => {
  const next = chosenTool(state, action, ctx);
  return next === state ? state : withToolSelection(next);
};

const chosenTool: Branch = (state, action) => {
  const tool = text(action.tool);
  if (tool === null || !(TOOLS.includes(tool) || FINISH_TOOLS.includes(tool))) return state;
  const target = text(action.target);
  const pickAt = text(action.node);
  if (tool === state.tool) {
    const reaim = (WARP_KIND[tool] && target !== null && target !== state.warpTarget) || (tool === 'pick' && pickAt !== null && pickAt !== state.pickNode);
    if (!reaim) return leavingPolish(state, { ...state, tool: 'none', toolRevert: null, warpTarget: null });
  }
  if (FINISH_TOOLS.includes(tool) && !finishPanelShown(state)) return state;
  let next: AppState = { ...state, tool };
  if (tool === 'crop' || tool === 'straighten') {
    next.toolRevert = revertOf(cropNode(state.nodes), tool);
  } else if (WARP_KIND[tool]) {
    const named = target === null ? null : findNodeDeep(state.nodes, target);
    if (target !== null && (!named || !warpKindFits(named, tool))) return state;
    const node = named ?? chainWarp(state, tool);
    next.warpTarget = target;
    next.toolRevert = revertOf(node, tool, named && named.type === LAYER_WARP ? { art: true } : {});
    if (tool === 'shapewarp' && state.shapeWarp.selected === null) {
      const last = lastShape(node);
      if (last !== null) next.shapeWarp = { ...state.shapeWarp, selected: last };
    }
  } else if (tool === 'pick') {
    next.pickNode = pickAt ?? state.pickNode;
    next.toolRevert = null;
  } else if (tool === 'polish') {
    const mask = findNodeDeep(state.nodes, state.selection[0] ?? '');
    next.toolRevert = mask ? { tool, id: mask.id, strokes: mask.strokes ?? [] } : { tool };
  } else if (tool === 'transform' || tool === 'warp') {
    const blend = state.artActive === null ? undefined : findNodeDeep(state.nodes, state.artActive);
    next.toolRevert = blend ? { tool, id: blend.id, params: { ...(blend.params ?? {}) }, art: true } : { tool };
  } else {
    next.toolRevert = null;
  }
  if (!WARP_KIND[tool]) next.warpTarget = null;
  next = leavingPolish(state, next);
  return next;
};

/** The graph with one node's remembered values written back; the same record when unchanged. */
function restored(nodes: GraphNode[], revert: Record<string, unknown>): GraphNode[] {
  const id = revert.id;
  if (typeof id !== 'string') return nodes;
  // A Finish layer's blend or warp sits inside the Finish group.
  return updateNodeDeep(nodes, id, (n) => {
    const out: GraphNode = { ...n };
    if (isRecord(revert.params)) out.params = { ...(revert.params as GraphNode['params']) };
    if (isRecord(revert.textParams)) out.textParams = { ...(revert.textParams as Record<string, string>) };
    if (typeof revert.enabled === 'boolean') out.enabled = revert.enabled;
    if (Array.isArray(revert.strokes)) out.strokes = revert.strokes;
    return out;
  });
}

const cancelTool: Branch = (state) => {
  const revert = state.toolRevert;
  let next: AppState = { ...state, tool: 'none', toolRevert: null, warpTarget: null, gridWarp: { ...state.gridWarp, selected: [], live: null } };
  if (revert && revert.tool === state.tool) {
    if (revert.fresh === true) {
      const type = revert.tool === 'crop' || revert.tool === 'straighten' ? CROP_TYPE : WARP_KIND[revert.tool as string];
      const made = type === undefined ? [] : state.nodes.filter((n) => n.type === type).map((n) => n.id);
      if (made.length > 0) {
        const doc = removeNodes({ nodes: state.nodes, wires: state.wires }, new Set(made), true);
        next = { ...next, nodes: doc.nodes, wires: doc.wires };
      }
    } else {
      const nodes = restored(state.nodes, revert);
      if (nodes !== state.nodes) next = { ...next, nodes };
    }
  }
  if (next.tool === state.tool && next.nodes === state.nodes) return state;
  return leavingPolish(state, next);
};

// ---- Brush settings ----

/** A number setting, read from the action's own field name or `value`, clamped. */
const numberSetting =
  (field: keyof AppState, key: string, lo: number, hi: number): Branch =>
  (state, action) => {
    const v = action[key] ?? action.value;
    return finite(v) ? withFields(state, { [field]: clamp(v, lo, hi) } as Partial<AppState>) : state;
  };

const flagSetting =
  (field: keyof AppState, key = 'on'): Branch =>
  (state, action) => {
    const v = action[key] ?? action.on ?? action.value;
    return typeof v === 'boolean' ? withFields(state, { [field]: v } as Partial<AppState>) : state;
  };

const textSetting =
  (field: keyof AppState, key: string, allowed?: ReadonlySet<string>): Branch =>
  (state, action) => {
    const v = text(action[key] ?? action.value);
    return v === null || (allowed && !allowed.has(v)) ? state : withFields(state, { [field]: v } as Partial<AppState>);
  };

export const TOOL_BRANCHES: Readonly<Record<string, Branch>> = {
  set_tool: setTool,
  cancel_tool: cancelTool,
  set_brush_radius: numberSetting('brushRadius', 'radius', 0.005, 0.3),
  set_brush_tip: (state, action) => {
    const tip = text(action.tip ?? action.value);
    return tip !== null && BRUSH_TIPS.has(tip) ? withFields(state, { brushTip: tip }) : state;
  },
  set_brush_hardness: numberSetting('brushHardness', 'hardness', 0, 1),
  set_brush_flow: numberSetting('brushFlow', 'flow', 0.01, 1),
  set_brush_texture: (state, action) => {
    const patch: Partial<AppState> = {};
    if (finite(action.scale)) patch.brushTextureScale = clamp(action.scale, 0.02, 2);
    if (finite(action.depth)) patch.brushTextureDepth = clamp(action.depth, 0, 1);
    return withFields(state, patch);
  },
  set_brush_texture_angle: (state, action) => {
    const v = action.angle ?? action.value;
    return finite(v) ? withFields(state, { brushTextureAngle: wrapAngle(v) }) : state;
  },
  set_brush_show_dab: flagSetting('brushShowDab', 'show'),
  set_brush_show_wash: flagSetting('brushShowWash', 'show'),
  set_brush_blur_build: flagSetting('brushBlurBuild'),
  set_brush_sample_layer: flagSetting('brushSampleLayer'),
  set_brush_blur_strength: numberSetting('brushBlurStrength', 'strength', 0.01, 0.2),
  set_brush_overlay_strength: (state, action) => {
    const given = action.strength ?? action.value;
    const v = finite(given) ? clamp(given, 0, 1) : clamp(state.prefs.maskOverlayOpacity, 0, 100) / 100;
    return withFields(state, { brushOverlayStrength: v });
  },
  set_brush_clone_aligned: (state, action) => (typeof action.on === 'boolean' ? withFields(state, { brushCloneAligned: action.on, cloneOffset: null }) : state),
  toggle_brush_swap: (state) => ({ ...state, brushSwap: !state.brushSwap }),
  set_art_content_kind: textSetting('artContentKind', 'kind', CONTENT_KINDS),
  set_dodge_mode: textSetting('dodgeMode', 'mode'),
  set_shape_mode: textSetting('shapeMode', 'mode'),
  set_repair_mode: textSetting('repairMode', 'mode'),
  set_blur_mode: textSetting('blurMode', 'mode'),
  set_pick_mode: textSetting('pickMode', 'mode'),
  set_pick_target: textSetting('pickTarget', 'target'),
};
