// The command runner's rules for the select tool and the Select menu's commands: arming the tool
// and stepping its method, select all, deselect and invert on the document selection, the modify
// dialogs, the range selections that add one range region and open their dialog, and the rows
// that run the FINISH layer flows (copy, isolate and fill the selection, the layer's pixels as the
// selection, polish).
import { hasLiveSelection } from './menus/select';
import { bakeSelectionThen, layerViaCopy, polishFromMenu, type FlowDeps } from '../sectionface/finish/flows';
import { selectLayerPixels } from '../sectionface/finish/layerPixels';
import type { Action, AppState } from '../store';
import { DOCUMENT_SELECTION, editTarget, findMask, SELECT_METHOD_IDS, worksOnNothing } from '../store/branches/selections';
import type { CommandRule } from './commandTypes';

const docMask = (s: AppState) => s.nodes.find((n) => n.id === DOCUMENT_SELECTION);

const withDoc =
  (make: (s: AppState, invert: number) => Action[]): CommandRule =>
  (s, dispatch) => {
    const doc = docMask(s);
    if (!doc) return false;
    for (const a of make(s, doc.params?.invert ?? 0)) dispatch(a);
    return true;
  };

const uninvert = (invert: number): Action[] => (invert !== 0 ? [{ type: 'set_param', id: DOCUMENT_SELECTION, param: 'invert', value: 0 }] : []);

const modify =
  (param: 'smooth' | 'feather' | 'grow'): CommandRule =>
  (s, dispatch) => {
    const doc = docMask(s);
    if (!doc) return false;
    dispatch({ type: 'open_select_dialog', dialog: { kind: 'param', param, restore: doc.params?.[param] ?? 0 } });
    return true;
  };

export const RANGE_NOTHING = (op: string) => `${op === 'subtract' ? 'Subtract has nothing to take the range out of' : 'Intersect has nothing to keep'}: nothing is selected.`;

/** Adds a range region on the mask the operation targets and opens its dialog. */
const range =
  (mode: 'luma' | 'color' | 'contrast' | 'depth'): CommandRule =>
  (s, dispatch) => {
    if (s.activeImage === '' && !docMask(s)) return false;
    const channel = mode === 'color' ? 'red' : mode;
    const op = s.selectOp;
    // The document selection is made first, so a refused subtract or intersect still leaves it
    // ready for the next shape; it starts empty, so what the operation finds is the same.
    if (!docMask(s)) dispatch({ type: 'ensure_document_selection' });
    const target = editTarget(s, op);
    if (worksOnNothing(s, target, op)) {
      dispatch({ type: 'set_notice', text: RANGE_NOTHING(op) });
      return true;
    }
    const before = (target === DOCUMENT_SELECTION ? docMask(s) : findMask(s, target))?.regions ?? [];
    dispatch({ type: 'add_region', id: target, region: { kind: 'range', op, channel, lo: 0.5, hi: 1, soft: 0.08 } });
    const dialog: Record<string, unknown> = { kind: 'range', mode, channel, index: op === 'replace' ? 0 : before.length, restoreRegions: before };
    if (target !== DOCUMENT_SELECTION) dialog.maskId = target;
    dispatch({ type: 'open_select_dialog', dialog });
    return true;
  };

/** The mask an object removal takes: the smart selection when it has clicks or a model and no
 * empty removal already waits for it, else the document selection with a live region or a matte. */
export function removalMask(s: AppState): string | null {
  const waiting = (id: string) => s.nodes.some((n) => n.type === 'tervix.inpaint' && n.textParams?.source === id && (n.textParams?.fill_id ?? '') === '');
  const smart = s.nodes.find((n) => n.type === 'tervix.smart_mask' && (((n.textParams?.prompts ?? '[]') !== '[]' && (n.textParams?.prompts ?? '') !== '') || (n.textParams?.model ?? '') !== ''));
  if (smart && !waiting(smart.id)) return smart.id;
  return hasLiveSelection(s) ? DOCUMENT_SELECTION : null;
}

/** The note of a selection flow pressed outside the FINISH tab. */
export const worksInFinish = (title: string) => `${title} works in the Finish tab`;

/** A FINISH layer flow on the document selection: refused when `applies` says no or the flows
 * are not on hand; outside the FINISH tab it only says where it works. */
const finishFlow =
  (title: string, applies: (s: AppState) => boolean, flow: (deps: FlowDeps) => Promise<void>): CommandRule =>
  (s, dispatch, cb) => {
    if (!applies(s) || !cb.finish) return false;
    if (s.panelTab !== 'layers') {
      dispatch({ type: 'set_notice', text: worksInFinish(title) });
      return true;
    }
    void flow(cb.finish);
    return true;
  };

export const SELECT_COMMANDS: Readonly<Record<string, CommandRule>> = {
  'select.remove_object': (s, dispatch) => {
    const maskId = removalMask(s);
    if (maskId === null) return false;
    dispatch(s.panelTab === 'layers' ? { type: 'art_remove_from_selection', maskId } : { type: 'add_inpaint_for', maskId });
    return true;
  },
  'art.select': (s, dispatch) => {
    dispatch(s.tool === 'select' ? { type: 'set_tool', tool: 'none' } : { type: 'arm_document_selection' });
    return true;
  },
  'art.select.cycle': (s, dispatch) => {
    const at = SELECT_METHOD_IDS.indexOf(s.selectMethod);
    dispatch({ type: 'set_select_method', method: SELECT_METHOD_IDS[(at + 1) % SELECT_METHOD_IDS.length] });
    if (s.tool !== 'select') dispatch({ type: 'arm_document_selection' });
    return true;
  },
  'select.all': withDoc((_s, invert) => [{ type: 'add_region', id: DOCUMENT_SELECTION, region: { kind: 'marquee', op: 'replace', x0: 0, y0: 0, x1: 1, y1: 1, shape: 'rect' } }, ...uninvert(invert)]),
  'select.none': withDoc((_s, invert) => [{ type: 'clear_regions', id: DOCUMENT_SELECTION }, ...uninvert(invert)]),
  'select.invert': withDoc((_s, invert) => [{ type: 'set_param', id: DOCUMENT_SELECTION, param: 'invert', value: 1 - invert }]),
  'select.smooth': modify('smooth'),
  'select.feather': modify('feather'),
  'select.resize': modify('grow'),
  'select.range.luma': range('luma'),
  'select.range.color': range('color'),
  'select.range.contrast': range('contrast'),
  'select.range.depth': range('depth'),
  'layer.via_copy': finishFlow('New Layer via Copy', hasLiveSelection, (d) => layerViaCopy(d, DOCUMENT_SELECTION)),
  'select.to_layer': finishFlow('Isolate Selection', (s) => docMask(s) !== undefined, (d) => bakeSelectionThen(d, DOCUMENT_SELECTION, 'Isolate Selection', 'isolate')),
  'select.fill': finishFlow('Fill Selection', (s) => docMask(s) !== undefined && s.artActive !== null, (d) => bakeSelectionThen(d, DOCUMENT_SELECTION, 'Fill Selection', 'fill')),
  'select.layer_pixels': (_s, _dispatch, cb) => (cb.finish ? selectLayerPixels(cb.finish) : false),
  'select.polish': (s, _dispatch, cb) => {
    if (s.activeImage === '' || !cb.finish) return false;
    void polishFromMenu(cb.finish);
    return true;
  },
};
