// Why a command of the runner does not apply now, in a sentence for the status line. A key whose
// command answers false falls through to the focused control; the status line then says why the
// command did nothing. A reason is asked only after the runner refused the command, so a command
// with one cause of refusal may give its reason without testing it again. Commands that take every
// press (or whose keys are the page's own, Escape and Enter) have no reason here, so their keys
// stay quiet.
import { BAKE_NEEDS_PRESENT } from './menus/photo';
import { DUPLICATE_NOTHING, NO_TARGET } from './menus/fileEdit';
import { DOCUMENT_SELECTION, hasLiveSelection, OPEN_PHOTO_FIRST, PICK_LAYER, PICK_LAYER_TO_FILL } from './menus/select';
import { ungroupRefusal } from '../store/branches/graphEdit';
import type { AppState } from '../store';
import { asReason, geometryRefusal } from './commandRows';
import { targetsOf, type CommandCallbacks } from './commands';

export const GROUP_NEEDS_TWO = 'Select two or more nodes in the graph to group them.';
export const RENAME_NEEDS_ONE = 'Select one node in the graph to rename it.';
export const UNGROUP_NEEDS_ONE = 'Select the one group node to ungroup.';
export const LOUPE_IS_DOWN = 'The loupe is down; put it up first (View > Loupe).';
export const NO_GRAPH_SURFACE = 'The node editor is not on screen.';
export const NO_SELECTION = 'Draw a selection first, with the Selection Tool.';
export const NO_PAINTING_TOOL = 'Pick a brush first: these keys work while a painting tool is up.';
export const NO_BRUSH_OR_POLISH = 'Pick a brush or the Polish tool first.';
export const NO_TEXTURED_TIP = 'The grain keys turn a textured brush tip (Texture, Splatter, Dry or Crosshatch); pick one first.';
export const FINISH_TOOLBAR = 'Works while the FINISH toolbar is on screen and the Polish tool is put away.';
export const FINISH_PIXEL_TOOL = 'Works while the FINISH toolbar is on screen, on a paint or clone layer, with the Polish tool put away.';
export const NOTHING_TO_PUT_AWAY = 'No tool is up to put away.';
export const NO_OBJECT_MASK = 'Select the object first: draw a selection or click it with Smart Selection.';

/** The tools a brush key works with. */
const PAINTING_TOOLS: ReadonlySet<string> = new Set(['brush', 'paint', 'clone', 'heal', 'dodge', 'burn', 'polish']);

type Reason = (s: AppState, cb: CommandCallbacks) => string | null;

const needsNodes: Reason = (s) => (s.selection.length === 0 ? DUPLICATE_NOTHING : null);
const needsSelection: Reason = (s) => (s.nodes.some((n) => n.id === DOCUMENT_SELECTION) ? null : NO_SELECTION);
const needsPhoto: Reason = (s) => (s.activeImage === '' ? OPEN_PHOTO_FIRST : null);
const needsPaintingTool: Reason = (s) => (PAINTING_TOOLS.has(s.tool) ? null : NO_PAINTING_TOOL);
const always =
  (text: string): Reason =>
  () =>
    text;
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
  'select.all': needsSelection,
  'select.none': needsSelection,
  'select.invert': needsSelection,
  'select.smooth': needsSelection,
  'select.feather': needsSelection,
  'select.resize': needsSelection,
  'select.to_layer': needsSelection,
  'select.fill': (s) => needsSelection(s, {}) ?? PICK_LAYER_TO_FILL,
  'layer.via_copy': (s) => (hasLiveSelection(s) ? null : NO_SELECTION),
  'select.range.luma': needsPhoto,
  'select.range.color': needsPhoto,
  'select.range.contrast': needsPhoto,
  'select.range.depth': needsPhoto,
  'select.polish': needsPhoto,
  'select.remove_object': always(NO_OBJECT_MASK),
  'select.layer_pixels': always(PICK_LAYER),
  'layer.transform': always(PICK_LAYER),
  'layer.warp': always(PICK_LAYER),
  'brush.size.down': always(NO_BRUSH_OR_POLISH),
  'brush.size.up': always(NO_BRUSH_OR_POLISH),
  'brush.swap': needsPaintingTool,
  'brush.soft.down': needsPaintingTool,
  'brush.soft.up': needsPaintingTool,
  'brush.grain.ccw': (s) => needsPaintingTool(s, {}) ?? NO_TEXTURED_TIP,
  'brush.grain.cw': (s) => needsPaintingTool(s, {}) ?? NO_TEXTURED_TIP,
  'brush.grain.ccw.fine': (s) => needsPaintingTool(s, {}) ?? NO_TEXTURED_TIP,
  'brush.grain.cw.fine': (s) => needsPaintingTool(s, {}) ?? NO_TEXTURED_TIP,
  'art.cursor': always(NOTHING_TO_PUT_AWAY),
  'art.shape': always(FINISH_TOOLBAR),
  'art.paint': always(FINISH_TOOLBAR),
  'art.dodgeburn': always(FINISH_TOOLBAR),
  'art.fill': always(FINISH_TOOLBAR),
  'art.repair': always(FINISH_TOOLBAR),
  'art.blur': always(FINISH_PIXEL_TOOL),
  'art.erase': always(FINISH_PIXEL_TOOL),
};

/** Why `id`, which the runner just refused on this state, did nothing; null when it has nothing
 * to say. */
export function commandRefusal(id: string, s: AppState, cb: CommandCallbacks = {}): string | null {
  const reason = Object.prototype.hasOwnProperty.call(REASONS, id) ? REASONS[id] : undefined;
  return reason ? reason(s, cb) : null;
}
