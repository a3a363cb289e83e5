// The command runner's rules for the photograph, graph and window commands: trash, reset, node
// editing, turning and flipping, stacks and panoramas, baking, the section folds and the tools that
// only set themselves. The refusals of turning and flipping are shared with the menus, which show
// them as the reason beside the disabled row.
import { CROP_ROTATE } from '../graph/graphModel';
import { seatOf } from '../graph/model';
import { DEVELOP_SECTIONS } from '../sectionface/find';
import { ungroupRefusal } from '../store/branches/graphEdit';
import type { Action, AppState } from '../store';
import type { CommandRule, Dispatch } from './commandTypes';

function targetIds(s: AppState): string[] {
  if (s.imageSelection.length > 1) return s.imageSelection;
  return s.activeImage === '' ? [] : [s.activeImage];
}

const once =
  (action: Action): CommandRule =>
  (_s, dispatch) => {
    dispatch(action);
    return true;
  };

/** Why the open photograph cannot be turned or flipped now, in the runner's words; null when it can. */
export function geometryRefusal(s: AppState, verb: 'flip' | 'rotate'): string | null {
  if (s.activeImage === '') return `open a photograph to ${verb} it`;
  const crop = s.nodes.find((n) => n.type === CROP_ROTATE);
  if (crop && crop.enabled === false) return `the Crop & Rotate node is bypassed in the graph; switch it on and the photograph ${verb === 'flip' ? 'flips' : 'rotates'} with its crop`;
  return null;
}

/** A runner refusal as a menu reason: first letter upper-cased, a full stop added. */
export function asReason(refusal: string): string {
  const t = refusal.charAt(0).toUpperCase() + refusal.slice(1);
  return /[.!?]$/.test(t) ? t : `${t}.`;
}

const turn =
  (quarters: 1 | 2 | 3): CommandRule =>
  (s, dispatch) => {
    if (geometryRefusal(s, 'rotate') !== null) return false;
    dispatch({ type: 'turn_photo', quarters });
    return true;
  };

const flip =
  (axis: 'h' | 'v'): CommandRule =>
  (s, dispatch) => {
    if (geometryRefusal(s, 'flip') !== null) return false;
    dispatch({ type: 'flip_photo', axis });
    return true;
  };

const deleteNodes =
  (invert: boolean): CommandRule =>
  (s, dispatch) => {
    if (s.selection.length === 0) return false;
    dispatch({ type: 'delete_nodes', ids: s.selection, heal: invert ? !s.deleteHeals : s.deleteHeals });
    return true;
  };

const merge =
  (mode: string): CommandRule =>
  (_s, _d, cb) => {
    if (!cb.merge) return false;
    cb.merge(mode);
    return true;
  };

const setTool =
  (tool: string): CommandRule =>
  (_s, dispatch) => {
    dispatch({ type: 'set_tool', tool });
    return true;
  };

/** The tools that Enter applies: the store treats setting the same tool again as apply. */
const APPLIED_TOOLS: ReadonlySet<string> = new Set(['crop', 'straighten', 'polish', 'gridwarp', 'shapewarp', 'transform', 'warp']);

/** Every node that feeds one of `ids`, and `ids`, on an explicit work list. */
export function upstreamOf(s: Pick<AppState, 'wires'>, ids: readonly string[]): string[] {
  const seen = new Set(ids);
  const work = [...ids];
  while (work.length > 0) {
    const id = work.pop()!;
    for (const w of s.wires) {
      if (w.to === id && !seen.has(w.from)) {
        seen.add(w.from);
        work.push(w.from);
      }
    }
  }
  return [...seen];
}

export const COMMAND_ROWS: Readonly<Record<string, CommandRule>> = {
  'image.trash': (s, dispatch) => {
    const ids = targetIds(s);
    if (ids.length === 0) return false;
    const byId = new Map(s.images.map((i) => [i.id, i]));
    const missing = ids.filter((id) => byId.get(id)?.missing === true);
    const action: Action = { type: 'trash_images', kind: 'trash_images', ids, names: ids.map((id) => byId.get(id)?.name ?? id) };
    if (missing.length > 0) action.missing = missing;
    dispatch({ type: 'ask_confirm', action });
    return true;
  },
  'edit.reset': (s, dispatch) => {
    dispatch({ type: 'reset_image_edits', ids: targetIds(s) });
    return true;
  },
  'photo.reset_edits': (s, dispatch) => {
    dispatch({ type: 'reset_image_edits', ids: targetIds(s) });
    return true;
  },
  'edit.delete': deleteNodes(false),
  'edit.deleteKeep': deleteNodes(true),
  'edit.duplicate': (s, dispatch) => {
    if (s.selection.length === 0) return false;
    dispatch({ type: 'duplicate_nodes', ids: s.selection });
    return true;
  },
  'graph.group': (s, dispatch) => {
    if (s.selection.length < 2) return false;
    dispatch({ type: 'open_group_dialog', open: true });
    return true;
  },
  'graph.ungroup': (s, dispatch) => {
    if (s.selection.length !== 1) return false;
    const node = s.nodes.find((n) => n.id === s.selection[0]);
    if (ungroupRefusal(node) !== null) return false;
    dispatch({ type: 'ungroup_node', id: s.selection[0] });
    return true;
  },
  'view.sections.expand': once({ type: 'open_sections', titles: [...DEVELOP_SECTIONS] }),
  'view.sections.collapse': once({ type: 'close_sections', titles: [...DEVELOP_SECTIONS] }),
  'view.center_window': (_s, _d, cb) => {
    cb.centerWindow?.();
    return true;
  },
  'node.palette': once({ type: 'open_palette' }),
  'node.disable': (s, dispatch) => {
    const picked = s.nodes.filter((n) => s.selection.includes(n.id));
    if (picked.length === 0) return false;
    const enable = picked.every((n) => n.enabled === false);
    for (const n of picked) dispatch({ type: 'set_enabled', id: n.id, enabled: enable });
    return true;
  },
  'node.rename': (s, dispatch) => {
    if (s.selection.length !== 1) return false;
    dispatch({ type: 'request_rename', id: s.selection[0] });
    return true;
  },
  'node.upstream': (s, dispatch) => {
    if (s.selection.length === 0) return false;
    dispatch({ type: 'select_nodes', ids: upstreamOf(s, s.selection) });
    return true;
  },
  'node.outside': (s, dispatch) => {
    const id = s.selection.length === 1 ? s.selection[0] : null;
    if (id === null) {
      dispatch({ type: 'set_notice', text: 'Outside works on one selected node' });
      return true;
    }
    const masked = s.wires.some((w) => w.to === id && seatOf(w) === 'mask');
    dispatch(masked ? { type: 'node_outside', id } : { type: 'set_notice', text: "Outside needs a mask: drag a mask node's port onto this node first" });
    return true;
  },
  'graph.frame': (_s, dispatch, cb) => {
    const size = cb.graphViewport?.() ?? null;
    if (size === null) return false;
    dispatch({ type: 'frame_graph', w: size.w, h: size.h });
    return true;
  },
  'graph.search': (s, dispatch) => {
    dispatch({ type: 'toggle_graph_search', open: !s.graphSearchOpen });
    return true;
  },
  'photo.panorama': (_s, _d, cb) => {
    if (!cb.stitch) return false;
    cb.stitch();
    return true;
  },
  'photo.stack.hdr': merge('hdr'),
  'photo.stack.mean': merge('mean'),
  'photo.stack.median': merge('median'),
  'photo.stack.max': merge('max'),
  'photo.stack.min': merge('min'),
  'photo.flip_h': flip('h'),
  'photo.flip_v': flip('v'),
  'photo.rotate_right': turn(1),
  'photo.rotate_left': turn(3),
  'photo.rotate_180': turn(2),
  'photo.bake': (s, dispatch) => {
    const missing = new Set(s.images.filter((i) => i.missing).map((i) => i.id));
    const ids = targetIds(s).filter((id) => !missing.has(id));
    if (ids.length === 0) return false;
    dispatch({ type: 'open_bake', ids });
    return true;
  },
  'tool.gridwarp': setTool('gridwarp'),
  'tool.shapewarp': setTool('shapewarp'),
  'tool.brush': setTool('brush'),
  'tool.pick': setTool('pick'),
  'tool.apply': (s, dispatch) => {
    if (!APPLIED_TOOLS.has(s.tool)) return false;
    const action: Action = { type: 'set_tool', tool: s.tool };
    if ((s.tool === 'gridwarp' || s.tool === 'shapewarp') && s.warpTarget !== null) action.target = s.warpTarget;
    dispatch(action);
    return true;
  },
};
