// The Finish family's layer-group actions besides grouping itself: a layer joining a group as its
// top member, a member leaving for the stack, members reordered, a group ungrouped; and the
// routing of a member's mask through its layer group, in either form the mask may stand in (lifted
// to the top level during a reduction, or inside the Finish group).
import type { GraphNode, GraphWire } from '../../graph/model';
import { withoutMask } from './layerActions';
import { finite, text, withNotice, type Branch, type BranchContext } from '../helpers';
import type { AppState } from '../state';
import { BLEND, findLayer, finishGroup, FINISH_IN, FINISH_OUT, innerOf, isLayerGroup, largestLayerNumber, maskOf, membersOf, readStack, withInner, writeMembers, writeStack, type Layer } from './stack';

const replaceArt = (state: AppState, art: GraphNode, next: GraphNode): AppState => (next === art ? state : { ...state, nodes: state.nodes.map((n) => (n === art ? next : n)) });

/** Points the art-level end of a mask at another carrier: its inner wire (sunk form) or its
 * boundary record (lifted form). */
function retarget(art: GraphNode, maskId: string, from: string, to: string): GraphNode {
  const wires = (art.groupWires ?? []).map((w) => (w.from === maskId && w.to === from && w.toPort === 'mask' ? { ...w, to } : w));
  const boundary = (art.groupBoundary ?? []).map((b) => (b.from === '' && b.to === from && b.groupPort === 'mask' && b.source === maskId ? { ...b, to } : b));
  return { ...art, groupWires: wires, groupBoundary: boundary };
}

const memberRecord = (maskId: string, member: string): GraphWire => ({ from: '', to: member, toPort: 'mask', kind: 'mask', groupPort: 'mask', source: maskId });

/** A layer group with a member mask record added or removed. */
const withMemberRecord = (group: GraphNode, maskId: string, member: string, on: boolean): GraphNode => {
  const rest = (group.groupBoundary ?? []).filter((b) => !(b.from === '' && b.source === maskId && b.groupPort === 'mask'));
  return { ...group, groupBoundary: on ? [...rest, memberRecord(maskId, member)] : rest };
};

/** The art group with a layer group's content replaced (by id). */
const withContent = (art: GraphNode, content: GraphNode): GraphNode => ({ ...art, groupNodes: (art.groupNodes ?? []).map((n) => (n.id === content.id ? content : n)) });

const contentOf = (art: GraphNode, id: string) => (art.groupNodes ?? []).find((n) => n.id === id)!;

/** Re-routes a layer's mask (carried by `fromBlend` in the stack) to reach `member` inside the
 * layer group `groupId`. */
function maskIntoGroup(state: AppState, maskId: string, fromBlend: string, groupId: string, member: string): AppState {
  const art = finishGroup(state.nodes)!;
  const routed = retarget(art, maskId, fromBlend, groupId);
  return replaceArt(state, art, withContent(routed, withMemberRecord(contentOf(routed, groupId), maskId, member, true)));
}

/** Re-routes a member's mask out of its layer group to the stack blend `toBlend`. */
function maskOutOfGroup(state: AppState, maskId: string, groupId: string, toBlend: string): AppState {
  const art = finishGroup(state.nodes)!;
  const routed = retarget(art, maskId, groupId, toBlend);
  const group = contentOf(routed, groupId);
  return replaceArt(state, art, group ? withContent(routed, withMemberRecord(group, maskId, '', false)) : routed);
}

/** The masks of a list of carriers, by carrier id. */
const masksOf = (state: AppState, carriers: readonly string[]): Map<string, string> => {
  const out = new Map<string, string>();
  for (const c of carriers) {
    const m = maskOf(state, c);
    if (m !== null) out.set(c, m);
  }
  return out;
};

/** The stack with its layers written back. */
const writtenStack = (state: AppState, art: GraphNode, layers: readonly Layer[], drop: ReadonlySet<string> = new Set()): AppState =>
  replaceArt(state, art, withInner(art, writeStack(innerOf(art), layers, FINISH_IN, FINISH_OUT, { drop })));

const quoted = (names: readonly string[]) => names.map((n) => `'${n}'`).join(' and ');

/** The notice of layers whose export ticks a grouping dropped. */
export function tickNotice(state: AppState, names: readonly string[], ctx: BranchContext): AppState {
  if (names.length === 0) return state;
  const text =
    names.length === 1
      ? `Grouped ${quoted(names)}: its Export tick was removed; tick the group's Export to export its composite.`
      : `Grouped ${quoted(names)}: their Export ticks were removed; tick the group's Export to export its composite.`;
  return withNotice(state, text, ctx.ids);
}

/** A layer's blend as a member's merge (and back): new id, unclipped inside groups. */
const asMember = (l: Layer, id: string, m: number): Layer => ({ ...l, blend: { ...l.blend, id, x: 24 + 40 * m, y: 220, params: { ...l.blend.params, clip: 0 } } });
const asLayer = (l: Layer, k: number): Layer => ({ ...l, blend: { ...l.blend, id: `art_b${k}`, type: BLEND, x: 24 + 40 * k, y: 340 } });

const memberNumber = (groupId: string, members: readonly Layer[]) => Math.max(0, ...members.map((m) => Number(new RegExp(`^${groupId}_m(\\d+)$`).exec(m.blend.id)?.[1] ?? 0)));

const artAddToGroup: Branch = (state, action, ctx) => {
  const art = finishGroup(state.nodes);
  const id = text(action.id);
  const groupId = text(action.groupId);
  if (!art || id === null || groupId === null) return state;
  const layers = readStack(innerOf(art), FINISH_IN);
  const at = layers.findIndex((l) => l.blend.id === id || l.content.id === id);
  const g = layers.findIndex((l) => l.content.id === groupId || l.blend.id === groupId);
  if (at < 0 || g < 0 || at === g || isLayerGroup(layers[at].content) || !isLayerGroup(layers[g].content)) return state;
  const layer = layers[at];
  const holder = layers[g];
  const members = membersOf(holder.content);
  const memberId = `${holder.content.id}_m${memberNumber(holder.content.id, members) + 1}`;
  const mask = maskOf(state, layer.blend.id);
  const content = writeMembers(holder.content, [...members, asMember(layer, memberId, members.length + 1)]);
  const ticked = (art.groupNodes ?? []).some((n) => n.id === `art_x_${layer.blend.id}`);
  const drop = new Set([`art_x_${layer.blend.id}`, `art_xm_${layer.blend.id}`]);
  const next = layers.filter((_, i) => i !== at).map((l) => (l === holder ? { ...l, content } : l));
  let s = writtenStack(state, art, next, drop);
  if (mask !== null) s = maskIntoGroup(s, mask, layer.blend.id, holder.content.id, memberId);
  s = { ...s, artActive: holder.blend.id, artSelected: [holder.blend.id] };
  return ticked ? tickNotice(s, [layer.blend.name ?? layer.blend.id], ctx) : s;
};

/** A member leaves its layer group for the stack, right above the group; an emptied group goes. */
const artRemoveFromGroup: Branch = (state, action) => {
  const art = finishGroup(state.nodes);
  const id = text(action.id);
  if (!art || id === null) return state;
  const layers = readStack(innerOf(art), FINISH_IN);
  const found = findLayer(layers, id);
  if (!found?.group) return state;
  const holder = found.group;
  const members = membersOf(holder.content);
  const mask = maskOf(state, found.layer.blend.id);
  const groupMask = maskOf(state, holder.blend.id);
  const k = largestLayerNumber(state.nodes) + 1;
  const freed = asLayer(found.layer, k);
  const rest = members.filter((_, i) => i !== found.index);
  const g = layers.indexOf(holder);
  const kept: Layer[] = rest.length > 0 ? [{ ...holder, content: writeMembers(holder.content, rest) }] : [];
  const next = [...layers.slice(0, g), ...kept, freed, ...layers.slice(g + 1)];
  const drop = rest.length > 0 ? new Set<string>() : new Set([`art_x_${holder.blend.id}`, `art_xm_${holder.blend.id}`]);
  let s = writtenStack(state, art, next, drop);
  if (mask !== null) s = maskOutOfGroup(s, mask, holder.content.id, freed.blend.id);
  if (rest.length === 0 && groupMask !== null) s = withoutMask(s, groupMask);
  return { ...s, artActive: freed.blend.id, artSelected: [freed.blend.id] };
};

const artMoveMember: Branch = (state, action) => {
  const art = finishGroup(state.nodes);
  const id = text(action.id);
  if (!art || id === null || !finite(action.delta) || action.delta === 0) return state;
  const layers = readStack(innerOf(art), FINISH_IN);
  const found = findLayer(layers, id);
  if (!found?.group) return state;
  const members = [...membersOf(found.group.content)];
  const to = found.index + Math.sign(action.delta);
  if (to < 0 || to >= members.length) return state;
  [members[found.index], members[to]] = [members[to], members[found.index]];
  const holder = found.group;
  return writtenStack(state, art, layers.map((l) => (l === holder ? { ...l, content: writeMembers(holder.content, members) } : l)));
};

/** The members become layers in the group's place (new blend ids, their settings kept); their
 * masks follow them; the group's own mask is dropped. */
const artUngroup: Branch = (state, action) => {
  const art = finishGroup(state.nodes);
  const id = text(action.id);
  if (!art || id === null) return state;
  const layers = readStack(innerOf(art), FINISH_IN);
  const g = layers.findIndex((l) => (l.blend.id === id || l.content.id === id) && isLayerGroup(l.content));
  if (g < 0) return state;
  const holder = layers[g];
  const members = membersOf(holder.content);
  const masks = masksOf(state, members.map((m) => m.blend.id));
  const groupMask = maskOf(state, holder.blend.id);
  let k = largestLayerNumber(state.nodes);
  const freed = members.map((m) => asLayer(m, (k += 1)));
  const next = [...layers.slice(0, g), ...freed, ...layers.slice(g + 1)];
  const drop = new Set([holder.content.id, `art_x_${holder.blend.id}`, `art_xm_${holder.blend.id}`]);
  let s = writtenStack(state, art, next, drop);
  // The layer group's node is gone: the masks' art-level ends move straight to the new blends.
  members.forEach((m, i) => {
    const mask = masks.get(m.blend.id);
    if (mask === undefined) return;
    const a = finishGroup(s.nodes)!;
    s = replaceArt(s, a, retarget(a, mask, holder.content.id, freed[i].blend.id));
  });
  if (groupMask !== null) s = withoutMask(s, groupMask);
  const top = freed.length > 0 ? freed[freed.length - 1].blend.id : null;
  return { ...s, artActive: top, artSelected: top ? [top] : [] };
};

export const FINISH_GROUP_BRANCHES: Readonly<Record<string, Branch>> = {
  art_add_to_group: artAddToGroup,
  art_remove_from_group: artRemoveFromGroup,
  art_move_member: artMoveMember,
  art_ungroup: artUngroup,
};

export { maskIntoGroup };
