// The rows of the photograph menu (right-click on a thumbnail, a grid tile or a table row), for
// the photographs it acts on.
import { STACK_KINDS } from '../backend/wrappers/jobs';
import type { CollectionRecord } from '../backend/wrappers/library';
import { actRow, heading, sep, submenu, type MenuItem } from '../chrome/menus/model';
import type { Action, AppState } from '../store';
import { isMergedName } from '../store/library';
import { linkMembers, linkSelectedRow } from '../store/linkPlan';
import { stacksToJoin, tagSuggestions, tagUnion } from './menu';
import { unbuiltReason } from './unbuilt';

export const NO_OPEN_COLLECTION = 'Select a collection in the library panel first';

export interface ThumbMenuHandlers {
  dispatch(action: Action): void;
  rate(ids: string[], stars: number): void;
  flag(ids: string[], flag: string): void;
  addToCollection(ids: string[], c: { id: number; name: string }): void;
  removeFromCollection(ids: string[], c: { id: number; name: string }): void;
  removeFromAll(ids: string[]): void;
  copyEdits(id: string): void;
  pasteEdits(ids: string[]): void;
  editTogether(ids: string[]): void;
  link(ids: string[]): void;
  unlink(ids: string[]): void;
  tag(ids: string[], tag: string, add: boolean): void;
  stack(ids: string[], mode: string): void;
  pano(ids: string[]): void;
  appendToStack(stackId: string, ids: string[]): void;
  relink(ids: string[]): void;
  trash(ids: string[]): void;
  quickExport(ids: string[]): void;
  /** Told the Tags field's text as it is typed. */
  typed?(text: string): void;
}

export interface ThumbMenuInput {
  state: AppState;
  clicked: string;
  targets: string[];
  /** Each target's keywords, once read. */
  keywords: string[][];
  known: string[];
  typed: string;
}

export function thumbMenuItems(x: ThumbMenuInput, h: ThumbMenuHandlers): MenuItem[] {
  const s = x.state;
  const ids = x.targets;
  const byId = new Map(s.images.map((i) => [i.id, i]));
  const imgs = ids.map((id) => byId.get(id)).filter((i): i is NonNullable<typeof i> => i !== undefined);
  const openId = typeof s.activeCollection === 'number' ? s.activeCollection : null;
  const collections = s.collections as unknown as CollectionRecord[];
  const open = openId === null ? null : { id: openId, name: collections.find((c) => c.id === openId)?.name ?? s.libraryLabel };
  const selected = s.imageSelection.length;
  const togetherOk = selected >= 2 && selected <= 4 && s.imageSelection.includes(x.clicked);
  const present = imgs.filter((i) => !i.missing);
  const missing = imgs.filter((i) => i.missing);
  const tags = tagUnion(x.keywords);
  const rating: MenuItem[] = [1, 2, 3, 4, 5].map((n) => actRow(n === 1 ? '1 Star' : `${n} Stars`, `thumb-menu-rate-${n}`, () => h.rate(ids, n), { keys: String(n) }));
  rating.push(actRow('Clear', 'thumb-menu-rate-0', () => h.rate(ids, 0), { keys: '0' }));
  const tagRows: MenuItem[] = [
    ...tags.map((t) => actRow(`✕ ${t}`, `thumb-menu-tag-remove-${t}`, () => h.tag(ids, t, false), { hint: `Take "${t}" off every one of these photographs that has it.` })),
    {
      kind: 'field',
      label: 'New or existing tag',
      testid: 'thumb-menu-tag-field',
      field: {
        placeholder: 'New or existing tag',
        note: () => '',
        apply: (text) => {
          if (text.trim() === '') return false;
          h.tag(ids, text.trim(), true);
          return true;
        },
        changed: (text) => h.typed?.(text),
      },
    },
    ...tagSuggestions(x.known, tags, x.typed).map((t) => actRow(t, `thumb-menu-tag-add-${t}`, () => h.tag(ids, t, true), { hint: `Tag these photographs "${t}".` })),
  ];
  const items: MenuItem[] = [
    actRow('Reset all edits', 'thumb-menu-reset', () => h.dispatch({ type: 'reset_image_edits', ids }), { hint: 'Put the photographs back as they were shot.' }),
    sep(),
    actRow('Add to Export Queue', 'thumb-menu-export-queue', () => {
      h.dispatch({ type: 'export_queue_add', ids });
      if (!s.exportOpen) h.dispatch({ type: 'toggle_export' });
    }, { hint: 'Queue these photographs in the Export panel.' }),
    actRow('Quick Export…', 'thumb-menu-quick-export', () => h.quickExport(ids), { hint: 'Export these photographs now with the active batch settings.' }),
    sep(),
    // With no collection open, adding offers each collection by name.
    open || collections.length === 0
      ? actRow(open ? `Add to "${open.name}"` : 'Add to Collection', 'thumb-menu-collection-add', open ? () => h.addToCollection(ids, open) : undefined, { why: open ? null : NO_OPEN_COLLECTION })
      : submenu(
          'Add to Collection',
          'thumb-menu-collection-add',
          collections.slice(0, 200).map((c) => actRow(c.name, `thumb-menu-collection-add-${c.id}`, () => h.addToCollection(ids, { id: c.id, name: c.name }))),
          'Put these photographs in a collection.',
        ),
    actRow(open ? `Remove from "${open.name}"` : 'Remove from Collection', 'thumb-menu-collection-remove', open ? () => h.removeFromCollection(ids, open) : undefined, { why: open ? null : NO_OPEN_COLLECTION }),
    actRow('Remove from All Collections', 'thumb-menu-collection-remove-all', collections.length > 0 ? () => h.removeFromAll(ids) : undefined, { why: collections.length > 0 ? null : 'There are no collections yet' }),
    sep(),
    actRow('Copy Edits', 'thumb-menu-copy-edits', () => h.copyEdits(x.clicked), { hint: "Copy this photograph's edits." }),
    actRow(s.editClipboard ? `Paste Edits (from ${s.editClipboard.sourceName})` : 'Paste Edits', 'thumb-menu-paste-edits', s.editClipboard ? () => h.pasteEdits(ids) : undefined, { why: s.editClipboard ? null : 'Copy the edits of a photograph first' }),
    actRow('Edit Together', 'thumb-menu-edit-together', togetherOk ? () => h.editTogether([...s.imageSelection]) : undefined, { hint: 'Edit these photographs side by side.', why: togetherOk ? null : 'Select two to four photographs, this one among them' }),
    ...linkRows(s, x.clicked, ids, h),
    sep(),
    submenu('Rating', 'thumb-menu-rating', rating, 'Stars for these photographs.'),
    actRow('Pick', 'thumb-menu-pick', () => h.flag(ids, 'pick'), { keys: 'P' }),
    actRow('Reject', 'thumb-menu-reject', () => h.flag(ids, 'reject'), { keys: 'X' }),
    actRow('Clear Flag', 'thumb-menu-clear-flag', () => h.flag(ids, ''), { keys: 'U' }),
    submenu('Tags', 'thumb-menu-tags', tagRows, 'Keywords of these photographs.'),
  ];
  if (selected > 1) {
    items.push(sep(), heading(`${selected} FRAMES SELECTED`, 'thumb-menu-frames'));
    items.push(
      submenu('Stacking', 'thumb-menu-stacking', [
        ...STACK_KINDS.map((k) => actRow(k.label, `thumb-menu-stack-${k.mode}`, () => h.stack(s.imageSelection, k.mode), { hint: `${k.hint}.`, why: unbuiltReason('create_stack') })),
        actRow('Stitch to Panorama…', 'thumb-menu-pano', () => h.pano(s.imageSelection), { hint: 'Stitch overlapping photographs into one.', why: unbuiltReason('create_pano') }),
      ]),
    );
  }
  const joinable = stacksToJoin(s.images, ids);
  if (joinable.length > 0)
    items.push(submenu('Add to Stack', 'thumb-menu-add-to-stack', joinable.map((st) => actRow(st.name, `thumb-menu-add-to-stack-${st.id}`, () => h.appendToStack(st.id, ids.filter((id) => !isMergedName(byId.get(id)?.name ?? '')))))));
  items.push(sep());
  if (present.length > 0) items.push(actRow('Bake to Image…', 'thumb-menu-bake', () => h.dispatch({ type: 'open_bake', ids }), { hint: 'Freeze the edits in a new photograph beside the original.', why: unbuiltReason('bake_composite') }));
  if (missing.length > 0) items.push(actRow('Relink…', 'thumb-menu-relink', () => h.relink(ids), { hint: 'Point the catalog at where the file is now.' }));
  items.push(
    missing.length === imgs.length && imgs.length > 0
      ? actRow('Remove from Catalog…', 'thumb-menu-trash', () => h.trash(ids), { hint: 'Forget these records; nothing on disk is touched.' })
      : actRow('Move to Trash…', 'thumb-menu-trash', () => h.trash(ids), { hint: 'Move the files to a .trash folder beside them, after asking.' }),
  );
  return items;
}

/** Link Selected, and for a linked photograph the rows of its link. */
function linkRows(s: AppState, clicked: string, ids: string[], h: ThumbMenuHandlers): MenuItem[] {
  const row = linkSelectedRow(s, ids);
  const rows = [actRow('Link Selected', 'thumb-menu-link', () => h.link(ids), { hint: row.hint ?? undefined, why: row.why })];
  const members = linkMembers(s, clicked);
  if (members.length === 0) return rows;
  const pinned = s.linkPinned.includes(clicked);
  rows.push(
    actRow('Select Linked', 'thumb-menu-select-linked', () => h.dispatch({ type: 'select_images', ids: [clicked, ...members.filter((id) => id !== clicked)] }), { hint: 'Select every photograph in this link.' }),
    actRow('Match to This Photo', 'thumb-menu-link-match', () => h.dispatch({ type: 'link_match', id: clicked }), { hint: "Give the others in the link this photograph's edit, each keeping what it overrides." }),
    actRow('Unlink', 'thumb-menu-unlink', () => h.unlink(ids), { hint: 'Take these photographs out of their link; each keeps its edit as it is.' }),
    actRow(pinned ? 'Unpin from Link' : 'Pin out of Link', 'thumb-menu-link-pin', () => h.dispatch({ type: 'toggle_link_pin', id: clicked }), {
      hint: pinned ? 'Let edits in the link reach this photograph again.' : 'Let edits in the link pass this photograph by for now.',
    }),
  );
  return rows;
}
