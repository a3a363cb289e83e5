// The runner's rules for the Finish tools and the brush keys: the tool bar's tools by key, the
// brush size, softness and grain steps, the paint/erase swap, and the layer transform and warp
// tools. Each answers false when it does not apply, so the key falls through.
import type { Action, AppState } from '../store';
import { findLayer } from '../store/finish/stack';
import { stackLayers } from '../sectionface/finish/layerMenu';
import { isTexturedTip, RADIUS_RANGE, RADIUS_STEP } from '../sectionface/brush';

/** A key's rule: true when it took the key (it acted or said why not). */
export type ToolRule = (s: AppState, dispatch: (action: Action) => void) => boolean;

/** The store fields of the pickers that can be armed on the picture. */
const PICKER_FIELDS = ['curvePick', 'csetDropper', 'toneEqPick', 'wbPick', 'recolorPick', 'recolorMatch', 'bwSeparate', 'bwPick', 'zonePlace', 'consolePick', 'dofPick', 'keyLightPick', 'chartPlace', 'inspectPick', 'recolorPairPick', 'profileDraw', 'profileEdit', 'depthBandPick'] as const;

/** Whether any picker is armed. */
export function pickerArmed(s: AppState): boolean {
  return PICKER_FIELDS.some((k) => {
    const v = s[k as keyof AppState];
    return v !== null && v !== false && v !== undefined;
  });
}

const PAINTING: ReadonlySet<string> = new Set(['brush', 'paint', 'clone', 'heal', 'dodge', 'burn', 'polish']);
const HARDNESS_STEP = 0.05;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round = (v: number) => Math.round(v * 1000) / 1000;

/** Whether the Finish tab (and so its tool bar) is on screen. */
const layerView = (s: AppState) => s.mode === 'simple' && (s.panelTab === 'layers' || s.panelTabBottom === 'layers');
const activeContent = (s: AppState) => (s.artActive === null ? null : (findLayer(stackLayers(s), s.artActive)?.layer.content ?? null));
const onPixels = (s: AppState) => {
  const c = activeContent(s);
  return c !== null && (c.type === 'tervix.paint' || c.type === 'tervix.clone');
};

const send = (dispatch: (a: Action) => void, ...actions: Action[]) => {
  for (const a of actions) dispatch(a);
  return true;
};

/** What arming clone or heal dispatches: with no paint or clone layer selected, a new Pixel layer
 * first (it becomes the selected one), as the Fill tool makes its own layer, and the status line
 * says where the retouching goes. */
export function repairArm(s: AppState, mode: 'heal' | 'clone'): Action[] {
  const arm: Action[] = [{ type: 'set_repair_mode', mode }, { type: 'set_tool', tool: mode }];
  if (onPixels(s)) return arm;
  const what = mode === 'clone' ? 'Clone' : 'Heal';
  return [{ type: 'art_add_layer', kind: 'paint' }, ...arm, { type: 'set_notice', text: `${what}: retouching on a new Pixel layer` }];
}

/** A tool bar tool by key: up, or put away when it (or its pair) is up. */
function toolKey(pair: (s: AppState) => readonly string[], needsPixels = false): ToolRule {
  return (s, dispatch) => {
    if (!layerView(s) || s.tool === 'polish' || (needsPixels && !onPixels(s))) return false;
    const tools = pair(s);
    return send(dispatch, { type: 'set_tool', tool: tools.includes(s.tool) ? 'none' : tools[0] });
  };
}

const brushSize =
  (dir: 1 | -1): ToolRule =>
  (s, dispatch) => {
    if (s.tool === 'polish') return send(dispatch, { type: 'set_polish_radius', radius: round(s.polishRadius + dir * RADIUS_STEP) });
    if (!PAINTING.has(s.tool)) return false;
    return send(dispatch, { type: 'set_brush_radius', radius: round(clamp(s.brushRadius + dir * RADIUS_STEP, RADIUS_RANGE[0], RADIUS_RANGE[1])) });
  };

const softness =
  (dir: 1 | -1): ToolRule =>
  (s, dispatch) => {
    if (!PAINTING.has(s.tool)) return false;
    return send(dispatch, { type: 'set_brush_hardness', hardness: round(clamp((s.brushHardness ?? 0.8) - dir * HARDNESS_STEP, 0, 1)) });
  };

const grain =
  (dir: 1 | -1, fine: boolean): ToolRule =>
  (s, dispatch) => {
    if (!PAINTING.has(s.tool) || !isTexturedTip(s.brushTip)) return false;
    const step = clamp(Math.round(fine ? s.prefs.brushGrainFineStep : s.prefs.brushGrainStep), 1, 90);
    return send(dispatch, { type: 'set_brush_texture_angle', angle: s.brushTextureAngle + dir * step });
  };

const layerTool =
  (tool: 'transform' | 'warp'): ToolRule =>
  (s, dispatch) => {
    if (s.artActive === null) return false;
    return send(dispatch, { type: 'set_tool', tool: s.tool === tool ? 'none' : tool });
  };

export const TOOL_COMMANDS: Readonly<Record<string, ToolRule>> = {
  'brush.size.down': brushSize(-1),
  'brush.size.up': brushSize(1),
  'brush.soft.down': softness(-1),
  'brush.soft.up': softness(1),
  'brush.grain.ccw': grain(-1, false),
  'brush.grain.cw': grain(1, false),
  'brush.grain.ccw.fine': grain(-1, true),
  'brush.grain.cw.fine': grain(1, true),
  'brush.swap': (s, dispatch) => PAINTING.has(s.tool) && send(dispatch, { type: 'toggle_brush_swap' }),
  'layer.transform': layerTool('transform'),
  'layer.warp': layerTool('warp'),
  'art.cursor': (s, dispatch) => {
    const armed = pickerArmed(s);
    if (s.tool === 'none' && !armed && !layerView(s)) return false;
    if (armed) dispatch({ type: 'disarm_pickers' });
    return send(dispatch, { type: 'set_tool', tool: 'none' });
  },
  'art.paint': toolKey(() => ['paint']),
  'art.shape': toolKey((s) => (s.shapeMode === 'warp' ? ['warp', 'transform'] : ['transform', 'warp'])),
  'art.dodgeburn': (s, dispatch) => {
    if (!layerView(s) || s.tool === 'polish') return false;
    return s.tool === 'dodge' || s.tool === 'burn' ? send(dispatch, { type: 'set_tool', tool: 'none' }) : send(dispatch, { type: 'art_arm_dodge', tool: s.dodgeMode === 'burn' ? 'burn' : 'dodge' });
  },
  'art.repair': (s, dispatch) => {
    if (!layerView(s) || s.tool === 'polish') return false;
    if (s.tool === 'heal' || s.tool === 'clone') return send(dispatch, { type: 'set_tool', tool: 'none' });
    return send(dispatch, ...repairArm(s, s.repairMode === 'clone' ? 'clone' : 'heal'));
  },
  'art.blur': toolKey((s) => (s.blurMode === 'blend' ? ['blend', 'blur'] : ['blur', 'blend']), true),
  'art.erase': toolKey(() => ['erase'], true),
  'art.fill': (s, dispatch) => {
    if (!layerView(s) || s.tool === 'polish') return false;
    if (s.tool === 'fill') return send(dispatch, { type: 'set_tool', tool: 'none' });
    return send(dispatch, activeContent(s)?.type === 'tervix.inpaint' ? { type: 'set_tool', tool: 'fill' } : { type: 'art_add_fill_layer' });
  },
};
