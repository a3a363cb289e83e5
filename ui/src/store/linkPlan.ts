// Which photographs a link action would touch: the plan of Link Selected (a new link, joining one,
// merging several) with the texts its menu rows show, and the loaded members of a photograph's link.
import type { AppState } from './state';

export type LinkPlanKind = 'none' | 'new' | 'join' | 'merge';

export interface LinkPlan {
  kind: LinkPlanKind;
  ids: string[];
  groups: string[];
  newcomers: string[];
}

/** The link group of a loaded photograph, or null. */
export const groupOf = (s: AppState, id: string): string | null => (s.images.find((i) => i.id === id)?.linkGroup as string | null | undefined) ?? null;

/** What Link Selected would do with the loaded photographs among `ids`. */
export function linkPlan(s: AppState, ids: readonly string[]): LinkPlan {
  const loaded = new Set(s.images.map((i) => i.id));
  const picked = [...new Set(ids)].filter((id) => loaded.has(id));
  const groups = [...new Set(picked.map((id) => groupOf(s, id)).filter((g): g is string => g !== null))];
  const newcomers = picked.filter((id) => groupOf(s, id) === null);
  let kind: LinkPlanKind;
  if (picked.length < 2) kind = 'none';
  else if (groups.length === 0) kind = 'new';
  else if (groups.length === 1) kind = newcomers.length > 0 ? 'join' : 'none';
  else kind = 'merge';
  return { kind, ids: picked, groups, newcomers };
}

const count = (n: number) => (n === 1 ? '1 photograph' : `${n} photographs`);

/** What the Link Selected row says: its hint while it can link, else why it cannot. */
export function linkSelectedRow(s: AppState, ids: readonly string[]): { hint: string | null; why: string | null } {
  const plan = linkPlan(s, ids);
  const k = plan.newcomers.length;
  if (plan.kind === 'new') return { hint: 'Links the selected photographs: an edit to any one lands on the others as relative changes, whichever is open.', why: null };
  if (plan.kind === 'join') return { hint: `Adds ${count(k)} to the link the others are in; each keeps its own edit and moves with the link from here.`, why: null };
  if (plan.kind === 'merge')
    return { hint: `Merges the ${plan.groups.length} links among the selected into one${k > 0 ? `, with ${count(k)} joining` : ''}; every member of each comes along.`, why: null };
  return { hint: null, why: plan.ids.length < 2 ? 'Select two or more photographs in the thumbnails.' : 'These are already linked together. Select a photograph outside the link to add it.' };
}

/** The loaded photographs in the link of `id`, itself among them; empty when it is not linked. */
export function linkMembers(s: AppState, id: string): string[] {
  const group = groupOf(s, id);
  return group === null ? [] : s.images.filter((i) => groupOf(s, i.id) === group).map((i) => i.id);
}

export type LinkMark = 'pinned' | 'shared' | 'other';

/** What a thumbnail's link mark says of each kind. */
export const LINK_MARK_TEXT: Readonly<Record<LinkMark, string>> = {
  pinned: 'Linked, pinned out: edits pass this photograph by',
  shared: 'Linked with the open photograph: edits here land on each other',
  other: 'Linked with others: open one of them to see which',
};

// The open photograph's group, found once per list and open photograph rather than once per tile.
let seen: { images: AppState['images']; active: string; group: string | null } | null = null;

function openGroup(s: AppState): string | null {
  if (seen === null || seen.images !== s.images || seen.active !== s.activeImage) seen = { images: s.images, active: s.activeImage, group: groupOf(s, s.activeImage) };
  return seen.group;
}

/** The link mark of a thumbnail, or null for a photograph that is not linked. */
export function linkMarkOf(s: AppState, entry: { id: string; linkGroup?: unknown }): LinkMark | null {
  if (typeof entry.linkGroup !== 'string') return null;
  if (s.linkPinned.includes(entry.id)) return 'pinned';
  return openGroup(s) === entry.linkGroup ? 'shared' : 'other';
}
