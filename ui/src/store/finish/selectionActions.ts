// The Finish family's layer actions that take a selection: a layer's mask made from a selection's
// baked matte, and the compounds that add a layer and give it such a mask (a fill in the paint
// colour, an object removal, an isolated copy) or a mask of the matching kind (a fill-brush layer,
// a smart layer). Only a Selection Mask is taken; the document selection is emptied once its matte
// has been taken over.
import type { GraphNode } from '../../graph/model';
import { finite, text, withEdited, type Branch, type BranchContext } from '../helpers';
import type { AppState } from '../state';
import { DOCUMENT_SELECTION } from './contentActions';
import { finishGroup, maskOf } from './stack';

const SELECTION_MASK = 'tervix.selection_mask';

/** A mask node changed wherever it stands: lifted at the top level or inside the Finish group. */
function updateMask(state: AppState, id: string, update: (n: GraphNode) => GraphNode): AppState {
  const art = finishGroup(state.nodes);
  const map = (n: GraphNode) => (n.id === id ? update(n) : n);
  return { ...state, nodes: state.nodes.map((n) => (n === art ? { ...n, groupNodes: (n.groupNodes ?? []).map(map) } : map(n))) };
}

const regionOn = (r: unknown) => typeof r === 'object' && r !== null && (r as { off?: unknown }).off !== true;

/** The layer's mask (made as a brush mask when missing) turned into the selection's baked matte. */
function maskFromSelection(state: AppState, blendId: string, selection: GraphNode, version: string, op: string, ctx: BranchContext): AppState {
  let s = state;
  let maskId = maskOf(s, blendId);
  if (maskId === null) {
    s = ctx.reduce(s, { type: 'art_add_mask', id: blendId });
    maskId = maskOf(s, blendId);
    if (maskId === null) return state;
  }
  const selRegions = (selection.regions ?? []).filter(regionOn);
  const selPlain = (selection.strokes ?? []).length === 0 && (selection.textParams?.matte_id ?? '') === '';
  s = updateMask(s, maskId, (m) => {
    const mRegions = m.regions ?? [];
    let regions: unknown[] = [];
    if (op === 'replace' && selPlain) regions = selRegions;
    else if ((op === 'add' || op === 'subtract') && m.type === 'tervix.brush_mask' && mRegions.length > 0 && (m.strokes ?? []).length === 0)
      regions = [...mRegions, ...selRegions.map((r) => ({ ...(r as object), op }))];
    // The baked matte already is the mask's final coverage (the back end met the selection with
    // the mask as it showed, inverted or not), so it is never inverted again: a new mask on a
    // pixel or image layer starts inverted, which would show the layer outside the selection.
    return { ...m, type: 'tervix.brush_mask', name: 'Layer Mask', regions, strokes: [], params: { ...m.params, invert: 0 }, textParams: { ...m.textParams, matte_id: `baked:${version}` } };
  });
  if (selection.id === DOCUMENT_SELECTION)
    s = { ...s, nodes: s.nodes.map((n) => (n.id === DOCUMENT_SELECTION ? { ...n, regions: [], strokes: [], textParams: { ...n.textParams, matte_id: '', prompts: '[]', mode: '' } } : n)) };
  return withEdited({ ...s, selection: [maskId], tool: 'brush' }, state.activeImage);
}

const versionOf = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : finite(v) ? String(v) : null);
const selectionNode = (state: AppState, id: unknown) => state.nodes.find((n) => n.id === id && n.type === SELECTION_MASK);

const artMaskFromSelection: Branch = (state, action, ctx) => {
  const blend = text(action.id);
  const sel = selectionNode(state, action.maskId);
  const version = versionOf(action.version);
  if (blend === null || !sel || version === null) return state;
  return maskFromSelection(state, blend, sel, version, text(action.op) ?? 'replace', ctx);
};

/** Adds a layer of a kind, then gives it the selection's mask (the new layer is the active one). */
function layerWithSelection(state: AppState, kind: string, selId: unknown, versionRaw: unknown, ctx: BranchContext, named?: string): AppState {
  const sel = selectionNode(state, selId);
  const version = versionOf(versionRaw);
  if (!sel || version === null) return state;
  let s = ctx.reduce(state, { type: 'art_add_layer', kind });
  const blend = s.artActive;
  if (blend === null || blend === state.artActive) return state;
  if (named) s = ctx.reduce(s, { type: 'art_layer_set', id: blend, name: named });
  return maskFromSelection(s, blend, sel, version, 'replace', ctx);
}

const artFillFromSelection: Branch = (state, action, ctx) => {
  const color = text(action.color);
  const s = layerWithSelection(state, 'fill', action.maskId, action.version, ctx);
  if (s === state || color === null || !/^#[0-9a-fA-F]{6}$/.test(color)) return s;
  return ctx.reduce(s, { type: 'art_content_set', id: s.artActive, param: 'color', value: color.toLowerCase() });
};

const artLayerFromSelection: Branch = (state, action, ctx) => layerWithSelection(state, 'lift', action.maskId, action.version, ctx);

/** An object removal: a Fill (inpaint) layer whose mask points at the selection mask as its
 * source; both named "Removed object". */
const artRemoveFromSelection: Branch = (state, action, ctx) => {
  const sel = selectionNode(state, action.maskId);
  if (!sel) return state;
  let s = ctx.reduce(state, { type: 'art_add_layer', kind: 'fix' });
  const blend = s.artActive;
  if (blend === null || blend === state.artActive) return state;
  s = ctx.reduce(s, { type: 'art_add_mask', id: blend });
  s = ctx.reduce(s, { type: 'art_layer_set', id: blend, name: 'Removed object' });
  const maskId = maskOf(s, blend);
  if (maskId !== null) s = updateMask(s, maskId, (m) => ({ ...m, name: 'Removed object', textParams: { ...m.textParams, source: sel.id } }));
  return withEdited(s, state.activeImage);
};

/** A fill-brush layer (inpaint) with its brush mask, the fill tool armed. */
const artAddFillLayer: Branch = (state, _action, ctx) => {
  let s = ctx.reduce(state, { type: 'art_add_layer', kind: 'fix' });
  if (s.artActive === null || s.artActive === state.artActive) return state;
  s = ctx.reduce(s, { type: 'art_add_mask', id: s.artActive });
  return { ...s, tool: 'fill' };
};

/** An isolated layer with a smart mask, the smart tool armed. */
const artAddSmartLayer: Branch = (state, _action, ctx) => {
  let s = ctx.reduce(state, { type: 'art_add_layer', kind: 'lift' });
  if (s.artActive === null || s.artActive === state.artActive) return state;
  s = ctx.reduce(s, { type: 'art_add_mask', id: s.artActive, kind: 'smart' });
  return { ...s, tool: 'smart' };
};

export const FINISH_SELECTION_BRANCHES: Readonly<Record<string, Branch>> = {
  art_mask_from_selection: artMaskFromSelection,
  art_fill_from_selection: artFillFromSelection,
  art_layer_from_selection: artLayerFromSelection,
  art_remove_from_selection: artRemoveFromSelection,
  art_add_fill_layer: artAddFillLayer,
  art_add_smart_layer: artAddSmartLayer,
};
