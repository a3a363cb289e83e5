// The Photo menu and its crop-ratio submenu.
import { CROP_MENU_RATIOS } from '../../tools/cropRatio';
import { STACK_KINDS } from '../../backend/wrappers/jobs';
import { hotkeyEntry } from '../../index/hotkeys';
import { shownImages } from '../../store/library';
import { CROP_ROTATE } from '../../graph/graphModel';
import { asReason, geometryRefusal } from '../commandRows';
import { actRow, sep, submenu, type Menu, type MenuItem } from '../../chrome/menus/model';
import { cmdRow, dispatchRow, type MenuEnv } from './env';
import { NO_TARGET, hasTarget } from './fileEdit';
import { OPEN_PHOTO_FIRST } from './select';
import { linkMembers, linkSelectedRow } from '../../store/linkPlan';
import { openPasteChoice } from '../../library/pasteEdits';

export const CINEMA_RATIOS: readonly string[] = ['1.85', '2.00', '2.35', '2.39', '2.40', '2.50', '2.76'];
export const NOT_A_RATIO = 'not a ratio';
export const NO_COLLECTION_OPEN = 'Open a collection in the LIBRARY panel first.';
export const NO_COLLECTIONS = 'There are no collections yet. Make one with + New in the LIBRARY panel.';
export const NOTHING_COPIED = 'Nothing copied yet: use Copy Edits on the photograph to copy from.';
export const NO_PASTE_TARGET = 'Select the photographs to paste onto.';
export const STACK_NEEDS_TWO = 'Select two or more photographs in the thumbnails.';
export const PANORAMA_NEEDS_TWO = 'Select two or more overlapping photographs in the thumbnails.';
export const BAKE_NEEDS_PRESENT = 'Select an available photograph to bake its edits into a new file.';
export const NOTHING_MISSING = 'Nothing in the selection has gone missing.';
export const FILTER_HIDES = 'The current filter is hiding this photograph. Clear the filter and it can be found.';

const RATIO_TEXT = /^\s*(\d+(?:\.\d+)?|\.\d+)\s*(?:[:x/]\s*(\d+(?:\.\d+)?|\.\d+))?\s*$/i;

/** A ratio typed as "a:b", "axb" or "a/b" (decimals allowed), or a lone number: width over
 * height; null when unreadable, zero or not finite. */
export function parseRatio(text: string): number | null {
  const m = RATIO_TEXT.exec(text);
  if (!m) return null;
  const w = Number(m[1]);
  const h = m[2] === undefined ? 1 : Number(m[2]);
  if (!Number.isFinite(w) || !Number.isFinite(h) || w <= 0 || h <= 0) return null;
  const r = w / h;
  return Number.isFinite(r) && r > 0 ? r : null;
}

/** The note beside the custom ratio field. */
export function ratioNote(text: string): string {
  if (text.trim() === '') return 'custom';
  const r = parseRatio(text);
  return r === null ? NOT_A_RATIO : r.toFixed(3);
}

function armCrop(env: MenuEnv, aspect: number | null): void {
  env.dispatch({ type: 'set_tool', tool: 'crop' });
  env.dispatch({ type: 'set_crop_aspect', aspect });
}

export function cropRatioItems(env: MenuEnv): MenuItem[] {
  const ratio = (label: string, value: number, testid: string): MenuItem =>
    actRow(label, testid, () => armCrop(env, value), { hint: `Crop at ${label}.` });
  const saved = Array.isArray(env.state.prefs.cropRatios) ? env.state.prefs.cropRatios : [];
  return [
    actRow('Free', 'menu-crop-free', () => armCrop(env, null), { hint: 'Crop to any shape.' }),
    ...CROP_MENU_RATIOS.map((t) => ratio(t, parseRatio(t)!, `menu-crop-${t.replace(':', 'x')}`)),
    sep(),
    ...CINEMA_RATIOS.map((t) => ratio(t, Number(t), `menu-crop-${t.replace('.', '_')}`)),
    sep(),
    ...saved.filter((c) => c.w > 0 && c.h > 0).map((c, i) => ratio(c.name, c.w / c.h, `menu-crop-saved-${i}`)),
    {
      kind: 'field',
      label: 'Custom ratio',
      testid: 'menu-crop-custom',
      hint: 'Type a ratio such as 5:4, 4x5 or 1.5/1 and press Enter.',
      field: {
        placeholder: '5:4',
        note: ratioNote,
        apply: (text) => {
          const r = parseRatio(text);
          if (r === null) return false;
          armCrop(env, r);
          return true;
        },
      },
    },
  ];
}

/** The crop node's flips as shown: swapped while the photograph is turned a quarter. */
export function shownFlips(env: MenuEnv): { h: boolean; v: boolean } {
  const p = env.state.nodes.find((n) => n.type === CROP_ROTATE)?.params ?? {};
  const h = (p.flip_h ?? 0) !== 0;
  const v = (p.flip_v ?? 0) !== 0;
  const quarter = Math.abs(Math.round(p.turn ?? 0)) % 2 === 1;
  return quarter ? { h: v, v: h } : { h, v };
}

export const OPEN_NOT_LINKED = 'The open photograph is not linked.';
export const NONE_SELECTED_LINKED = 'None of the selected photographs is linked.';

/** Link Selected, Select Linked, Match to This Photo and Unlink. */
function linkItems(env: MenuEnv, ids: string[]): MenuItem[] {
  const s = env.state;
  const links = env.flows.links;
  const link = linkSelectedRow(s, ids);
  const members = s.activeImage === '' ? [] : linkMembers(s, s.activeImage);
  const openWhy = members.length === 0 ? OPEN_NOT_LINKED : null;
  const anyLinked = ids.some((id) => linkMembers(s, id).length > 0);
  return [
    actRow('Link Selected', 'menu-link-selected', links ? () => links.link(ids) : undefined, { hint: link.hint ?? undefined, why: link.why }),
    dispatchRow(env, 'Select Linked', 'menu-select-linked', { type: 'select_images', ids: [s.activeImage, ...members.filter((id) => id !== s.activeImage)] }, {
      hint: 'Select every photograph linked with the open one.',
      why: openWhy,
    }),
    dispatchRow(env, 'Match to This Photo', 'menu-link-match', { type: 'link_match', id: s.activeImage }, {
      hint: "Give the others in the link the open photograph's edit, each keeping what it overrides.",
      why: openWhy,
    }),
    actRow('Unlink', 'menu-unlink', links ? () => links.unlink(ids) : undefined, {
      hint: 'Take the selected photographs out of their links; each keeps its edit as it is.',
      why: anyLinked ? null : NONE_SELECTED_LINKED,
    }),
  ];
}

export function photoMenu(env: MenuEnv): Menu {
  const s = env.state;
  const open = s.activeImage !== '';
  const target = hasTarget(env) ? null : NO_TARGET;
  const ids = s.imageSelection.length > 1 ? s.imageSelection : open ? [s.activeImage] : [];
  // The open collection is its id; its name comes from the collections list.
  const colId = typeof s.activeCollection === 'number' ? s.activeCollection : null;
  const colRecord = colId === null ? undefined : (s.collections as Array<{ id?: unknown; name?: unknown }>).find((c) => c.id === colId);
  const colName = colId === null ? null : typeof colRecord?.name === 'string' ? colRecord.name : s.libraryLabel;
  const cols = env.flows.collections;
  const many = s.imageSelection.length;
  const turnWhy = geometryRefusal(s, 'rotate');
  const flipWhy = geometryRefusal(s, 'flip');
  const flips = shownFlips(env);
  const missing = new Set(s.images.filter((i) => i.missing).map((i) => i.id));
  const clip = s.editClipboard;
  const rating = [1, 2, 3, 4, 5].map((n) => cmdRow(env, `rate.${n}`, n === 1 ? '1 Star' : `${n} Stars`));
  rating.push(cmdRow(env, 'rate.0', 'Clear'));
  const together =
    many >= 2 && many <= 4 ? null : many > 4 ? `That is ${many} selected; it takes two to four. Narrow the selection down.` : 'Select between two and four photographs in the thumbnails.';
  const items: MenuItem[] = [
    submenu('Rating', 'menu-photo-rating', rating, 'Stars for the selected photographs.'),
    cmdRow(env, 'flag.pick', 'Pick'),
    cmdRow(env, 'flag.reject', 'Reject'),
    cmdRow(env, 'flag.none', 'Clear Flag'),
    sep(),
    actRow(colName ? `Add to "${colName}"` : 'Add to Collection', 'menu-collection-add', colId !== null && cols ? () => cols.add(colId, ids) : undefined, {
      hint: 'Put the photographs in the open collection.',
      why: target ?? (colId === null ? NO_COLLECTION_OPEN : cols ? null : NO_COLLECTION_OPEN),
    }),
    actRow(colName ? `Remove from "${colName}"` : 'Remove from Collection', 'menu-collection-remove', colId !== null && cols ? () => cols.remove(colId, ids) : undefined, {
      hint: 'Take the photographs out of the open collection; the files stay.',
      why: target ?? (colId === null ? NO_COLLECTION_OPEN : cols ? null : NO_COLLECTION_OPEN),
    }),
    actRow('Remove from All Collections', 'menu-collection-remove-all', cols ? () => cols.removeFromAll(ids) : undefined, {
      hint: 'Take the photographs out of every collection; the files stay.',
      why: target ?? (s.collections.length === 0 ? NO_COLLECTIONS : cols ? null : NO_COLLECTIONS),
    }),
    sep(),
    actRow('Add to Export Queue', 'menu-export-queue-add', () => {
      env.dispatch({ type: 'export_queue_add', ids });
      if (!s.exportOpen) env.dispatch({ type: 'toggle_export' });
    }, { hint: 'Queue the photographs for the batch export.', why: ids.length === 0 ? OPEN_PHOTO_FIRST : null }),
    actRow('Quick Export…', 'menu-quick-export', env.flows.quickExport ? () => env.flows.quickExport!('jpeg') : undefined, { hint: 'Export the photograph now with the Quick Export settings.', why: ids.length === 0 ? OPEN_PHOTO_FIRST : null }),
    sep(),
    dispatchRow(env, 'Copy Edits', 'menu-copy-edits', { type: 'copy_edits' }, { hint: "Copy the open photograph's edits.", why: open ? null : OPEN_PHOTO_FIRST }),
    // Paste asks which adjustments and local edits to take, then pastes onto the targets.
    actRow(clip ? `Paste Edits (from ${clip.sourceName})` : 'Paste Edits', 'menu-paste-edits', () => openPasteChoice(ids), {
      hint: 'Paste the copied edits onto the selected photographs: choose which adjustments, and whether the crop, masks and retouching come too.',
      why: clip ? (ids.length > 0 ? null : NO_PASTE_TARGET) : NOTHING_COPIED,
    }),
    actRow('Edit Together', 'menu-edit-together', env.flows.editTogether ? () => env.flows.editTogether!([...s.imageSelection]) : undefined, { hint: 'Edit two to four photographs side by side.', why: together }),
    ...linkItems(env, ids),
    sep(),
    actRow('Find in Thumbnails', 'menu-find-in-thumbnails', () => {
      env.dispatch({ type: 'select_image', id: s.activeImage });
      if (env.flows.revealThumbnail) env.flows.revealThumbnail({ expand: true });
      else if (!s.ribbonOpen) env.dispatch({ type: 'toggle_ribbon' });
    }, { hint: 'Show the open photograph in the thumbnail strip.', why: !open ? OPEN_PHOTO_FIRST : shownImages(s).some((i) => i.id === s.activeImage) ? null : FILTER_HIDES }),
    sep(),
    submenu('Crop / Straighten', 'menu-photo-crop', [
      cmdRow(env, 'tool.straighten', 'Straighten'),
      cmdRow(env, 'tool.crop', 'Crop'),
      cmdRow(env, 'tool.gridwarp', 'Grid Warp'),
      cmdRow(env, 'tool.shapewarp', 'Shape Warp'),
      submenu('Crop to Aspect Ratio', 'menu-crop-ratio', cropRatioItems(env), 'Crop at a fixed shape.'),
    ]),
    submenu('Rotate', 'menu-photo-rotate', [
      cmdRow(env, 'photo.rotate_right', '90° Right', { why: turnWhy && asReason(turnWhy) }),
      cmdRow(env, 'photo.rotate_left', '90° Left', { why: turnWhy && asReason(turnWhy) }),
      cmdRow(env, 'photo.rotate_180', '180°', { why: turnWhy && asReason(turnWhy) }),
    ]),
    cmdRow(env, 'photo.flip_h', 'Flip Horizontal', { why: flipWhy && asReason(flipWhy), checked: flips.h }),
    cmdRow(env, 'photo.flip_v', 'Flip Vertical', { why: flipWhy && asReason(flipWhy), checked: flips.v }),
    sep(),
    submenu(
      'Stacking',
      'menu-photo-stacking',
      STACK_KINDS.map((k) => {
        const cmd = `photo.stack.${k.mode}`;
        const why = many >= 2 ? null : STACK_NEEDS_TWO;
        // A stack kind without a key of its own runs the same rule through the runner.
        return hotkeyEntry(cmd) ? cmdRow(env, cmd, k.label, { hint: `${k.hint}.`, why }) : actRow(k.label, `menu-${cmd.replace(/\./g, '-')}`, () => void env.command(cmd), { hint: `${k.hint}.`, why });
      }),
    ),
    cmdRow(env, 'photo.panorama', 'Stitch to Panorama…', { hint: 'Stitch overlapping photographs into one.', why: many >= 2 ? null : PANORAMA_NEEDS_TWO }),
    actRow('Bake to Image…', 'menu-photo-bake', () => env.dispatch({ type: 'open_bake', ids }), {
      hint: 'Freeze the edits in a new photograph beside the original.',
      cmd: 'photo.bake',
      why: ids.some((id) => !missing.has(id)) ? null : BAKE_NEEDS_PRESENT,
    }),
    actRow('Relink…', 'menu-photo-relink', env.flows.relink ? () => env.flows.relink!(ids.filter((id) => missing.has(id))) : undefined, {
      hint: 'Point the catalog at where the missing files are now.',
      why: ids.some((id) => missing.has(id)) ? (env.flows.relink ? null : 'Relink it from its tile in the thumbnails.') : NOTHING_MISSING,
    }),
    cmdRow(env, 'image.trash', 'Move to Trash…', { testid: 'menu-photo-trash', why: target }),
  ];
  return { id: 'photo', label: 'Photo', items };
}
