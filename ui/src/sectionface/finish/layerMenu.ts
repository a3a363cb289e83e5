// The layer menu that the Finish panel's right-click and the menu bar's Layer menu share: one row
// per layer operation, each enabled only where it applies and otherwise carrying the reason.
import { actRow, heading, sep, submenu, type MenuItem } from '../../chrome/menus/model';
import type { GraphNode } from '../../graph/model';
import type { Action, AppState } from '../../store';
import { findLayer, finishGroup, FINISH_IN, innerOf, isLayerGroup, LAYER_KINDS, LAYER_WARP, maskOf, membersOf, MERGE, readStack, type Found, type Layer } from '../../store/finish/stack';
import { ART_KINDS, FROM_CATALOG_LINE, FROM_FILE_LINE, UTILITY_KINDS, adjustmentLine } from './layerKinds';

export const NO_LAYER = 'Select a layer in the FINISH panel first.';
export const MASK_KEYS = 'Shift-click the mask button';
export const BAKE_WARP_HINT = 'Turn the warp into a picture layer to move and warp again. It stops following Develop edits and layers below.';
export const UNBAKE_HINT = 'Turn this baked layer back into its live Warp layer. The warp then bends whatever is below it now.';

/** What the rows call beyond plain dispatches. */
export interface LayerMenuHandlers {
  dispatch(action: Action): void;
  rename?(id: string): void;
  bakeWarp?(id: string): void;
  setMaskOff?(maskId: string, off: boolean): void;
}

/** The Finish stack's layers, bottom first (empty without a Finish group). */
export function stackLayers(state: Pick<AppState, 'nodes'>): Layer[] {
  const art = finishGroup(state.nodes);
  return art ? readStack(innerOf(art), FINISH_IN) : [];
}

/** The layer groups of the stack, bottom first. */
export const layerGroups = (layers: readonly Layer[]): Layer[] => layers.filter((l) => isLayerGroup(l.content));

/** Whether a layer is a live Warp layer, and whether it is a picture Bake Warp made. */
export const isLiveWarp = (l: Layer): boolean => l.content.type === LAYER_WARP;
export const isBakedWarp = (l: Layer): boolean => l.content.bakedFrom !== undefined && l.content.bakedFrom !== null;

/** The mask node of a layer, or null. */
export function layerMask(state: Pick<AppState, 'nodes' | 'wires'>, blendId: string): GraphNode | null {
  const id = maskOf(state, blendId);
  if (id === null) return null;
  const art = finishGroup(state.nodes);
  const inside = (nodes: readonly GraphNode[] | undefined) => nodes?.find((n) => n.id === id);
  const direct = state.nodes.find((n) => n.id === id) ?? inside(art?.groupNodes);
  if (direct) return direct;
  for (const n of art?.groupNodes ?? []) {
    const hit = isLayerGroup(n) ? inside(n.groupNodes) : undefined;
    if (hit) return hit;
  }
  return null;
}

export const maskIsOff = (mask: GraphNode | null): boolean => (mask?.params?.mask_off ?? 0) >= 0.5;

/** The layers a group row would take: the selection when it holds the layer, else the layer. */
function chosenIds(state: AppState, id: string): string[] {
  return state.artSelected.includes(id) && state.artSelected.length > 1 ? state.artSelected : [id];
}

/** Why the chosen layers cannot be grouped, or null. */
export function groupReason(layers: readonly Layer[], ids: readonly string[]): string | null {
  const found = ids.map((id) => findLayer(layers, id));
  const loose = found.every((f) => f !== null && !f.group && !isLayerGroup(f.layer.content));
  if (ids.length === 1) return loose ? null : 'Select two or more layers that sit next to each other in the stack.';
  if (!loose) return 'Those layers are not next to each other, or one is already a group.';
  const at = [...new Set(found.map((f) => f!.index))].sort((a, b) => a - b);
  return at[at.length - 1] - at[0] + 1 === at.length ? null : 'Those layers are not next to each other, or one is already a group.';
}

/** Whether a layer is at the top (delta 1) or the bottom (delta -1) of its group or the stack. */
export function atEnd(layers: readonly Layer[], f: Found, delta: 1 | -1): boolean {
  const count = f.group ? membersOf(f.group.content).length : layers.length;
  return delta > 0 ? f.index >= count - 1 : f.index <= 0;
}

/** The menu rows for a layer (the active one when `layerId` is null); with no layer chosen every
 * row is there, disabled with NO_LAYER. */
export function layerMenuItems(state: AppState, layerId: string | null, h: LayerMenuHandlers): MenuItem[] {
  const layers = stackLayers(state);
  const id = layerId ?? state.artActive;
  const f = id === null ? null : findLayer(layers, id);
  const dispatch = (action: Action) => () => h.dispatch(action);
  const row = (label: string, testid: string, act: (() => void) | undefined, why: string | null, extra: { hint?: string; keys?: string } = {}) =>
    f === null ? actRow(label, testid, undefined, { why: NO_LAYER, ...extra }) : actRow(label, testid, act, { why, ...extra });
  const l = f?.layer ?? null;
  const lid = l?.blend.id ?? '';
  const inGroup = f?.group !== undefined;
  const isGroup = l !== null && isLayerGroup(l.content);
  const chosen = l === null ? [] : chosenIds(state, lid);
  const groups = layerGroups(layers);
  const mask = l === null ? null : layerMask(state, lid);
  const clipped = (l?.blend.params?.clip ?? 0) >= 0.5;
  const move = (delta: 1 | -1) => dispatch(inGroup ? { type: 'art_move_member', id: lid, delta } : { type: 'art_move_layer', id: lid, delta });
  const hasMaskWhy = (text: string) => (l?.blend.type === MERGE ? 'An older group that cannot carry masks. Ungroup it and group it again.' : mask !== null ? text : null);
  const addToGroupWhy =
    f === null
      ? NO_LAYER
      : inGroup
        ? 'This layer is already in a group. Remove it from that one first.'
        : isGroup
          ? 'A group cannot go inside another group: groups are one level deep.'
          : groups.length === 0
            ? 'There are no groups yet. Select two layers that sit next to each other and choose Group Layers.'
            : null;
  const addToGroup = submenu(
    'Add to Group…',
    'art-menu-add-to-group',
    groups.map((g) => actRow(g.blend.name ?? g.blend.id, `art-menu-add-to-group-${g.blend.id}`, () => h.dispatch({ type: 'art_add_to_group', id: lid, groupId: g.blend.id }))),
  );
  if (addToGroupWhy !== null) Object.assign(addToGroup, { disabled: true, why: addToGroupWhy });
  const items: MenuItem[] = [
    row('Rename…', 'art-menu-rename', h.rename ? () => h.rename!(lid) : undefined, h.rename ? null : 'Rename the layer in the FINISH panel.'),
    row('Duplicate Layer', 'art-menu-duplicate', dispatch({ type: 'art_duplicate_layer', id: lid }), isGroup || inGroup ? 'Groups and layers inside groups cannot be duplicated.' : null),
    sep(),
    row('Bake Warp', 'art-menu-bake-warp', h.bakeWarp ? () => h.bakeWarp!(lid) : undefined, l !== null && isLiveWarp(l) ? (h.bakeWarp ? null : 'Bake Warp needs the desktop app.') : 'Works on a Warp layer. Select one first.', { hint: BAKE_WARP_HINT }),
    row('Unbake', 'art-menu-unbake-warp', dispatch({ type: 'art_unbake_warp', id: lid }), l !== null && isBakedWarp(l) ? null : 'Works on a layer Bake Warp made. Select one first.', { hint: UNBAKE_HINT }),
    sep(),
    row(chosen.length > 1 ? `Group ${chosen.length} Layers` : 'Group Layer', 'art-menu-group', dispatch({ type: 'art_group_layers', ids: chosen }), groupReason(layers, chosen)),
    row('Ungroup', 'art-menu-ungroup', dispatch({ type: 'art_ungroup', id: lid }), isGroup ? null : "Works on a group. Select the group's own row rather than a layer inside it."),
    row('Remove from Group', 'art-menu-remove-from-group', dispatch({ type: 'art_remove_from_group', id: lid }), inGroup ? null : 'Works on a layer inside a group. Open a group and select one of its rows.'),
    addToGroup,
    sep(),
    row('Move Up', 'art-menu-up', move(1), f !== null && atEnd(layers, f, 1) ? 'This layer is already at the top of the stack.' : null),
    row('Move Down', 'art-menu-down', move(-1), f !== null && atEnd(layers, f, -1) ? 'This layer is already at the bottom of the stack.' : null),
    clipped
      ? row('Release Clipping Mask', 'art-menu-unclip', dispatch({ type: 'art_clip_layer', id: lid, clip: false }), inGroup ? 'Take the layer out of its group to release it.' : null)
      : row(
          'Create Clipping Mask',
          'art-menu-clip',
          dispatch({ type: 'art_clip_layer', id: lid, clip: true }),
          inGroup ? 'Inside a group there is no layer below to clip to.' : f?.index === 0 ? 'There is no layer under this one. Move it up, or put a layer beneath it.' : null,
        ),
    sep(),
    row('Add Layer Mask', 'art-menu-mask-add', dispatch({ type: 'art_add_mask', id: lid, edit: true }), hasMaskWhy('This layer already has a mask. Remove it first, or paint on it.')),
    row('Add Smart Mask', 'art-menu-mask-smart', dispatch({ type: 'art_add_mask', id: lid, kind: 'smart', edit: true }), hasMaskWhy('This layer already has a mask. Remove that one first.')),
    row('Remove Layer Mask', 'art-menu-mask-remove', dispatch({ type: 'art_remove_mask', id: lid }), mask ? null : 'This layer has no mask yet. Add one first.'),
    row(
      maskIsOff(mask) ? 'Enable Layer Mask' : 'Disable Layer Mask',
      'art-menu-mask-disable',
      mask && h.setMaskOff ? () => h.setMaskOff!(mask.id, !maskIsOff(mask)) : undefined,
      mask ? null : 'This layer has no mask yet. Add one first.',
      { keys: MASK_KEYS },
    ),
    sep(),
    row('Delete Layer', 'art-menu-delete', dispatch({ type: 'art_remove_layer', id: lid }), null),
  ];
  return items;
}

/** The empty stack's right-click menu: the content kinds, an "Adjustment layer" submenu with its
 * UTILITY group, and an "Image layer" submenu, each row adding that kind of layer. */
export function newLayerMenuItems(add: (kind: string) => void, fromFile: () => void): MenuItem[] {
  const row = ([kind, label, line]: readonly [string, string, string]) => actRow(label, `art-new-${kind}`, () => add(kind), { hint: line });
  const adjustments = Object.entries(LAYER_KINDS)
    .filter(([, k]) => k.adjustment === true)
    .map(([kind, k]) => actRow(k.label, `art-new-${kind}`, () => add(kind), { hint: adjustmentLine(k.label) }));
  return [
    ...ART_KINDS.map(row),
    submenu('Adjustment layer', 'art-new-adjustment', [...adjustments, heading('UTILITY', 'art-new-utility'), ...UTILITY_KINDS.map(row)]),
    submenu('Image layer', 'art-new-image', [
      actRow('From File…', 'art-new-image-file', fromFile, { hint: FROM_FILE_LINE }),
      actRow('From Catalog…', 'art-new-image-catalog', () => add('catalog'), { hint: FROM_CATALOG_LINE }),
    ]),
  ];
}
