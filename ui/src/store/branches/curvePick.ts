// The curve editor's viewer pick: armed for one node's channel (the same pair again disarms), and
// the hovered value the viewer reports while it is armed.
import { finite, text, type Branch } from '../helpers';

/** "arm_curve_pick" {nodeId, channel}: arms the pick for that pair, or disarms it when it is the
 * pair already armed; no node disarms. */
const armCurvePick: Branch = (state, action) => {
  const nodeId = text(action.nodeId);
  const channel = text(action.channel);
  const same = state.curvePick !== null && state.curvePick.nodeId === nodeId && state.curvePick.channel === channel;
  if (nodeId === null || channel === null || same) return state.curvePick === null ? state : { ...state, curvePick: null, curveHoverX: null };
  return { ...state, curvePick: { nodeId, channel }, curveHoverX: null };
};

/** "set_curve_hover" {x}: the hovered value (0..1), only while the pick is armed; null clears. */
const setCurveHover: Branch = (state, action) => {
  if (state.curvePick === null) return state;
  const x = finite(action.x) ? Math.min(1, Math.max(0, action.x)) : null;
  return state.curveHoverX === x ? state : { ...state, curveHoverX: x };
};

export const CURVE_PICK_BRANCHES: Readonly<Record<string, Branch>> = {
  arm_curve_pick: armCurvePick,
  set_curve_hover: setCurveHover,
};
