// The graph editor's view: pan, zoom about a point, reset and framing the cards.
import { isGroupNode } from '../../graph/model';
import { finite, type Branch } from '../helpers';
import type { AppState } from '../state';
import { framed } from './graphEdit';

export const GRAPH_ZOOM_MIN = 0.2;
export const GRAPH_ZOOM_MAX = 4;

const withView = (state: AppState, view: AppState['graphView']): AppState => {
  const v = state.graphView;
  return v.x === view.x && v.y === view.y && v.zoom === view.zoom ? state : { ...state, graphView: view };
};

const panGraph: Branch = (state, action) => {
  if (!finite(action.dx) || !finite(action.dy)) return state;
  const v = state.graphView;
  return withView(state, { ...v, x: v.x + action.dx, y: v.y + action.dy });
};

/** Zoom by the factor, clamped, keeping the point (cx, cy), in the view offset's frame, still. */
const zoomGraph: Branch = (state, action) => {
  if (!finite(action.factor) || action.factor <= 0) return state;
  const v = state.graphView;
  const zoom = Math.min(GRAPH_ZOOM_MAX, Math.max(GRAPH_ZOOM_MIN, v.zoom * action.factor));
  const cx = finite(action.cx) ? action.cx : 0;
  const cy = finite(action.cy) ? action.cy : 0;
  const k = zoom / v.zoom;
  return withView(state, { x: cx - (cx - v.x) * k, y: cy - (cy - v.y) * k, zoom });
};

const frameGraph: Branch = (state, action) => {
  if (!finite(action.w) || !finite(action.h)) return state;
  const group = state.openedGroup === null ? undefined : state.nodes.find((n) => n.id === state.openedGroup);
  const level = group && isGroupNode(group) ? (group.groupNodes ?? []) : state.nodes;
  const picked = level.filter((n) => state.selection.includes(n.id));
  return withView(state, framed(picked.length > 0 ? picked : level, action.w, action.h, state.graphView));
};

export const GRAPH_VIEW_BRANCHES: Readonly<Record<string, Branch>> = {
  pan_graph: panGraph,
  zoom_graph: zoomGraph,
  reset_graph_view: (state) => withView(state, { x: 0, y: 0, zoom: 1 }),
  frame_graph: frameGraph,
};
