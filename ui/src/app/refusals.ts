// Why a command of the runner does not apply now, in a sentence for the status line. A key whose
// command answers false falls through to the focused control; the status line then says why the
// command did nothing. Commands that take every press (or whose keys are the page's own, Escape
// and Enter) have no reason here, so their keys stay quiet.
import { BAKE_NEEDS_PRESENT } from '../chrome/menus/photo';
import { DUPLICATE_NOTHING, NO_TARGET } from '../chrome/menus/fileEdit';
import { ungroupRefusal } from '../store/branches/graphEdit';
import type { AppState } from '../store';
import { asReason, geometryRefusal } from './commandRows';
import { targetsOf, type CommandCallbacks } from './commands';

export const GROUP_NEEDS_TWO = 'Select two or more nodes in the graph to group them.';
export const RENAME_NEEDS_ONE = 'Select one node in the graph to rename it.';
export const UNGROUP_NEEDS_ONE = 'Select the one group node to ungroup.';
export const LOUPE_IS_DOWN = 'The loupe is down; put it up first (View > Loupe).';
export const NO_GRAPH_SURFACE = 'The node editor is not on screen.';

type Reason = (s: AppState, cb: CommandCallbacks) => string | null;

const needsNodes: Reason = (s) => (s.selection.length === 0 ? DUPLICATE_NOTHING : null);
const needsLoupe: Reason = (s) => (s.prefs.loupeOn ? null : LOUPE_IS_DOWN);
const geometry =
  (verb: 'flip' | 'rotate'): Reason =>
  (s) => {
    const r = geometryRefusal(s, verb);
    return r === null ? null : asReason(r);
  };

const REASONS: Readonly<Record<string, Reason>> = {
  'image.trash': (s) => (targetsOf(s).length > 0 ? null : NO_TARGET),
  'edit.delete': needsNodes,
  'edit.deleteKeep': needsNodes,
  'edit.duplicate': needsNodes,
  'node.disable': needsNodes,
  'node.upstream': needsNodes,
  'graph.group': (s) => (s.selection.length < 2 ? GROUP_NEEDS_TWO : null),
  'graph.ungroup': (s) => {
    if (s.selection.length !== 1) return UNGROUP_NEEDS_ONE;
    const r = ungroupRefusal(s.nodes.find((n) => n.id === s.selection[0]));
    return r === null ? null : asReason(r);
  },
  'node.rename': (s) => (s.selection.length !== 1 ? RENAME_NEEDS_ONE : null),
  'view.loupe.bigger': needsLoupe,
  'view.loupe.smaller': needsLoupe,
  'photo.flip_h': geometry('flip'),
  'photo.flip_v': geometry('flip'),
  'photo.rotate_right': geometry('rotate'),
  'photo.rotate_left': geometry('rotate'),
  'photo.rotate_180': geometry('rotate'),
  'photo.bake': (s) => {
    const missing = new Set(s.images.filter((i) => i.missing).map((i) => i.id));
    return targetsOf(s).some((id) => !missing.has(id)) ? null : BAKE_NEEDS_PRESENT;
  },
  'graph.frame': (_s, cb) => (cb.graphViewport?.() ? null : NO_GRAPH_SURFACE),
};

/** Why `id` does nothing on this state, or null when it applies or has nothing to say. */
export function commandRefusal(id: string, s: AppState, cb: CommandCallbacks = {}): string | null {
  const reason = Object.prototype.hasOwnProperty.call(REASONS, id) ? REASONS[id] : undefined;
  return reason ? reason(s, cb) : null;
}
