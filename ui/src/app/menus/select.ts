// The Select menu.
import { SELECT_METHODS } from '../../sectionface/selectMethods';
import { maskForSelection, selectionFromMask } from '../../sectionface/finish/flows';
import type { AppState } from '../../store';
import { actRow, sep, submenu, type Menu, type MenuItem } from '../../chrome/menus/model';
import { cmdRow, dispatchRow, type MenuEnv } from './env';

export const OPEN_PHOTO_FIRST = 'Open a photograph first.';
export const DRAW_SELECTION_FIRST = 'Draw a selection first, with a tool from Interactive Selection above.';
export const FINISH_TAB = 'Switch to the FINISH tab, where the layer stack lives.';
export const PICK_LAYER = 'Select a layer in the FINISH panel first.';
export const PICK_LAYER_TO_FILL = 'Select a layer in the FINISH panel to fill on.';
export const MASK_WITH_CONTENT = 'Needs a layer or mask with something in it.';

export const DOCUMENT_SELECTION = 'sel_doc';

export function hasDocumentMask(env: MenuEnv): boolean {
  return env.state.nodes.some((n) => n.id === DOCUMENT_SELECTION);
}

const liveRegion = (r: unknown) => !!r && typeof r === 'object' && (r as { off?: unknown }).off !== true;

/** Whether the document selection selects something: a region that is not switched off, or a
 * matte. */
export function hasLiveSelection(s: AppState): boolean {
  const doc = s.nodes.find((n) => n.id === DOCUMENT_SELECTION);
  return !!doc && ((doc.regions ?? []).some(liveRegion) || (doc.textParams?.matte_id ?? '') !== '');
}

const finishReason = (env: MenuEnv): string | null => (env.state.panelTab === 'layers' ? null : FINISH_TAB);

/** Selection from Mask on the active layer's mask (the FINISH layer's in the FINISH tab). */
function selectionFromMaskRow(env: MenuEnv): MenuItem {
  const mask = maskForSelection(env.state);
  const finish = env.flows.finish;
  const act = mask && finish ? () => void selectionFromMask(finish, mask.id) : undefined;
  return actRow('Selection from Mask', 'menu-selection-from-mask', act, { hint: 'Bake a layer mask into the selection.', why: mask ? undefined : MASK_WITH_CONTENT });
}

export function selectMenu(env: MenuEnv): Menu {
  const s = env.state;
  const open = s.activeImage !== '';
  const mask = hasDocumentMask(env);
  const noMask = mask ? null : DRAW_SELECTION_FIRST;
  const noPhoto = open ? null : OPEN_PHOTO_FIRST;
  const layerWhy = finishReason(env) ?? (s.artActive ? null : PICK_LAYER);
  const interactive = SELECT_METHODS.filter(([m]) => m !== 'smart').map(([method, label, hint]) =>
    actRow(label, `menu-select-method-${method}`, () => {
      env.dispatch({ type: 'set_select_method', method });
      env.dispatch({ type: 'arm_document_selection' });
    }, { hint: `${hint}.`, checked: s.selectMethod === method && s.tool === 'select' }),
  );
  const smart = (['click', 'subject', 'sky'] as const).map((mode) =>
    actRow(mode === 'click' ? 'Click' : mode === 'subject' ? 'Subject' : 'Sky', `menu-smart-${mode}`, () => {
      env.dispatch({ type: 'set_select_method', method: 'smart' });
      env.dispatch({ type: 'arm_document_selection' });
      env.dispatch({ type: 'set_text_param', id: DOCUMENT_SELECTION, param: 'mode', value: mode });
      if (mode !== 'click') {
        env.dispatch({ type: 'set_text_param', id: DOCUMENT_SELECTION, param: 'matte_id', value: '' });
        env.dispatch({ type: 'smart_select_ask' });
      }
    }, { hint: mode === 'click' ? 'Click what you mean and the model finds its edges.' : `The model finds the ${mode} by itself.` }),
  );
  const by = (
    [
      ['luma', 'Luma Range…'],
      ['color', 'Color Range…'],
      ['contrast', 'Contrast…'],
      ['depth', 'Depth Range…'],
    ] as const
  ).map(([m, label]) => cmdRow(env, `select.range.${m}`, label, { why: noPhoto }));
  const check = (label: string, key: 'selectFromCenter' | 'selectAntialias' | 'selectAutoClear' | 'selectShowClicks', hint: string): MenuItem =>
    dispatchRow(env, label, `menu-${key}`, { type: 'set_ui_setting', key, value: !s[key] }, { hint, checked: s[key] });
  const items: MenuItem[] = [
    submenu('Interactive Selection', 'menu-select-interactive', interactive, 'Draw a selection by hand.'),
    submenu('Smart Selection', 'menu-select-smart', smart, 'Let the model find the subject, the sky or what you click.'),
    submenu('Select By', 'menu-select-by', by, 'Select by brightness, colour, contrast or depth.'),
    sep(),
    cmdRow(env, 'select.all', 'Select All', { why: noMask }),
    cmdRow(env, 'select.none', 'Deselect', { why: noMask }),
    cmdRow(env, 'select.invert', 'Invert Selection', { why: noMask }),
    sep(),
    cmdRow(env, 'select.polish', 'Polish Selection…', { hint: 'Brush along the edge to re-read it from the photograph.', why: noPhoto }),
    cmdRow(env, 'select.smooth', 'Smooth Selection…', { why: noMask }),
    cmdRow(env, 'select.feather', 'Feather Selection…', { why: noMask }),
    cmdRow(env, 'select.resize', 'Resize Selection…', { why: noMask }),
    sep(),
    cmdRow(env, 'select.layer_pixels', 'Select Layer Pixels', { why: layerWhy }),
    selectionFromMaskRow(env),
    cmdRow(env, 'select.to_layer', 'Isolate Selection', { why: noMask ?? finishReason(env) }),
    cmdRow(env, 'select.fill', 'Fill Selection', { hint: 'Fill the selection with the paint colour on the active layer.', why: noMask ?? finishReason(env) ?? (s.artActive ? null : PICK_LAYER_TO_FILL) }),
    cmdRow(env, 'select.remove_object', 'Remove Object', { hint: 'Paint the selected object out of the photograph.', why: noMask }),
    sep(),
    check('Draw from Center', 'selectFromCenter', 'Rectangles and ovals grow from where the drag starts.'),
    check('Antialias', 'selectAntialias', 'Smooth the edges of drawn selections.'),
    check('Auto Clear on Click', 'selectAutoClear', 'A click outside the selection clears it.'),
    check('Show Smart Clicks', 'selectShowClicks', 'Mark where the smart selection was clicked.'),
  ];
  return { id: 'select', label: 'Select', items };
}
