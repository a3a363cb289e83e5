// Branches of the library: the folder tree and listings, photographs and their marks, selection
// and stepping through the shown photographs, the filters, the strip's views and sort, and the
// library's undo steps. Back-end calls are the views'; these only record what they found.
import { finite, isRecord, stringList, text, withFields, type Branch, type BranchContext } from '../helpers';
import { RIBBON_VIEWS } from '../layout';
import { LIST_COLUMNS, NAME_ORDER, NEUTRAL_FILTERS, parseDateField, shownImages, TAKES_OR_MORE } from '../library';
import type { AppState, Json, StoreImage } from '../state';

/** The stars of a rating: a whole number from 0 to 5, nothing else (no rounding, no clamp). */
export function wholeStars(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 5 ? value : null;
}

// ---- The folder tree ----

export interface TreeNode {
  name: string;
  path: string;
  expanded: boolean;
  children: TreeNode[] | null;
}

/** Trees are walked this deep at most; deeper nodes stay as they are. */
const MAX_TREE_DEPTH = 256;

const isTreeNode = (v: unknown): v is TreeNode => isRecord(v) && typeof v.path === 'string' && typeof v.name === 'string';

function treeNode(v: unknown): TreeNode | null {
  if (!isTreeNode(v)) return null;
  return { name: v.name, path: v.path, expanded: v.expanded === true, children: Array.isArray(v.children) ? (v.children as TreeNode[]) : null };
}

/** The tree with `update` applied to every node (children first is not needed: parents first);
 * the same object where nothing changed. */
function mapTree(node: TreeNode, update: (n: TreeNode) => TreeNode, depth = 0): TreeNode {
  const own = update(node);
  if (depth >= MAX_TREE_DEPTH || !Array.isArray(own.children)) return own;
  let changed = false;
  const children = own.children.map((c) => {
    if (!isTreeNode(c)) return c;
    const next = mapTree(c, update, depth + 1);
    if (next !== c) changed = true;
    return next;
  });
  return changed ? { ...own, children } : own;
}

function withTree(state: AppState, update: (n: TreeNode) => TreeNode): AppState {
  const root = state.folderTree;
  if (!isTreeNode(root)) return state;
  const next = mapTree(root, update);
  return next === root ? state : { ...state, folderTree: next };
}

/** New children keep the expanded state and read children of the ones they replace (by path);
 * unknown ones start collapsed and unread. */
function mergedChildren(old: TreeNode[] | null, fresh: unknown[]): TreeNode[] {
  const out: TreeNode[] = [];
  for (const c of fresh) {
    const n = treeNode(c);
    if (!n) continue;
    const before = old?.find((o) => isTreeNode(o) && o.path === n.path);
    out.push(before ? { ...n, expanded: before.expanded, children: before.children } : { ...n, expanded: false, children: null });
  }
  return out;
}

const under = (path: string, root: string) => path.startsWith(`${root}/`) || path.startsWith(`${root}\\`);

const TREE_BRANCHES: Record<string, Branch> = {
  set_folder_tree: (state, action) => {
    const root = action.root === null ? null : treeNode(action.root);
    return action.root !== null && root === null ? state : { ...state, folderTree: root };
  },
  set_tree_node: (state, action) => {
    const path = text(action.path);
    if (path === null) return state;
    return withTree(state, (n) => {
      if (n.path !== path) return n;
      let next = n;
      if (typeof action.expanded === 'boolean' && action.expanded !== n.expanded) next = { ...next, expanded: action.expanded };
      if (Array.isArray(action.children)) next = { ...next, children: mergedChildren(n.children, action.children) };
      return next;
    });
  },
  graft_tree_node: (state, action) => {
    const node = treeNode(action.node);
    if (!node) return state;
    if (isRecord(action.node) && !Array.isArray(action.node.children)) node.children = null;
    return withTree(state, (n) => (n.path === node.path ? node : n));
  },
  rename_tree_node: (state, action) => {
    const from = text(action.from);
    const to = text(action.to);
    const name = text(action.name);
    if (from === null || to === null || from === '') return state;
    return withTree(state, (n) => {
      if (n.path === from) return { ...n, path: to, name: name ?? n.name };
      return under(n.path, from) ? { ...n, path: to + n.path.slice(from.length) } : n;
    });
  },
  collapse_tree_below: (state, action) => {
    const path = text(action.path);
    if (path === null) return state;
    return withTree(state, (n) => (n.expanded && under(n.path, path) ? { ...n, expanded: false } : n));
  },
};

// ---- Listings ----

const listBranch =
  (field: keyof AppState, key: string, read: (v: unknown) => unknown): Branch =>
  (state, action) =>
    action[key] === undefined ? state : withFields(state, { [field]: read(action[key]) } as Partial<AppState>);

const jsonList = (v: unknown): Json[] => (Array.isArray(v) ? v : []);
const idLists = (v: unknown): Record<string, string[]> =>
  isRecord(v) ? Object.fromEntries(Object.entries(v).filter(([, ids]) => Array.isArray(ids)).map(([path, ids]) => [path, stringList(ids)])) : {};

/** The missing marks of a check: the open folder's photographs follow it when it was checked. */
function setFoldersMissing(state: AppState, folders: Record<string, string[]>): AppState {
  let s = withFields(state, { foldersMissing: folders });
  const open = state.activeFolderPath;
  if (open === null || !(open in folders)) return s;
  const gone = new Set(folders[open]);
  let changed = false;
  const images = s.images.map((img) => {
    const missing = gone.has(img.id);
    if (missing === (img.missing === true)) return img;
    changed = true;
    return { ...img, missing };
  });
  if (changed) s = { ...s, images };
  return s;
}

const LISTING_BRANCHES: Record<string, Branch> = {
  set_folders: listBranch('folders', 'folders', jsonList),
  set_collections: listBranch('collections', 'collections', jsonList),
  set_edited_folders: listBranch('editedFolders', 'paths', stringList),
  set_folders_with_hidden: listBranch('foldersWithHidden', 'paths', stringList),
  set_hidden_folders: listBranch('hiddenFolders', 'paths', stringList),
  set_folders_with_trash: listBranch('foldersWithTrash', 'paths', stringList),
  set_folders_missing: (state, action) => (isRecord(action.folders) ? setFoldersMissing(state, idLists(action.folders)) : state),
  set_missing_trashed: (state, action) =>
    finite(action.count) ? withFields(state, { missingTrashed: { count: action.count, skipped: finite(action.skipped) ? action.skipped : 0 } }) : state,
  set_library: (state, action) =>
    typeof action.label === 'string'
      ? withFields(state, {
          libraryLabel: action.label,
          activeCollection: (action.collection ?? null) as Json,
          activeFolderPath: text(action.path),
          libraryUnlisted: finite(action.unlisted) && action.unlisted > 0 ? Math.floor(action.unlisted) : 0,
        })
      : state,
};

// ---- Photographs, selection and stepping ----

function withImages(state: AppState, ids: readonly string[], update: (img: StoreImage) => StoreImage): AppState {
  const wanted = new Set(ids);
  let changed = false;
  const images = state.images.map((img) => {
    if (!wanted.has(img.id)) return img;
    const next = update(img);
    if (next !== img) changed = true;
    return next;
  });
  return changed ? { ...state, images } : state;
}

/** Makes `id` the active photograph (through the graph bank) with `selection` selected. */
function activate(state: AppState, id: string, selection: string[], ctx: BranchContext): AppState {
  const s = id === state.activeImage ? state : ctx.reduce(state, { type: 'select_image', id });
  return withFields(s, { imageSelection: selection });
}

const FLAGS = ['pick', 'reject', ''];

function removeImages(state: AppState, ids: readonly string[], ctx: BranchContext): AppState {
  const gone = new Set(ids);
  if (!state.images.some((img) => gone.has(img.id))) return state;
  const at = state.images.findIndex((img) => img.id === state.activeImage);
  const images = state.images.filter((img) => !gone.has(img.id));
  const shotDates = Object.fromEntries(Object.entries(state.shotDates).filter(([id]) => !gone.has(id)));
  let s: AppState = { ...state, images, shotDates, imageSelection: state.imageSelection.filter((id) => !gone.has(id)) };
  if (!gone.has(state.activeImage)) return s;
  const next = images[Math.min(at, images.length - 1)];
  if (!next) return { ...s, activeImage: '', imageSelection: [] };
  s = ctx.reduce(s, { type: 'select_image', id: next.id });
  return s;
}

/** A photograph record from outside, with the library's defaults for what it lacks; null without
 * an id and a name. */
export function storeImage(v: unknown): StoreImage | null {
  if (!isRecord(v) || typeof v.id !== 'string' || typeof v.name !== 'string') return null;
  return {
    stars: 0,
    flag: '',
    edited: false,
    missing: false,
    linkGroup: null,
    filter: 'none',
    src: '',
    ...v,
  } as StoreImage;
}

function addStackImage(state: AppState, image: StoreImage, ctx: BranchContext): AppState {
  const rest = state.images.filter((img) => img.id !== image.id);
  const at = rest.findIndex((img) => NAME_ORDER.compare(img.name, image.name) > 0);
  const images = at < 0 ? [...rest, image] : [...rest.slice(0, at), image, ...rest.slice(at)];
  return activate({ ...state, images }, image.id, [image.id], ctx);
}

function selectRange(state: AppState, action: Record<string, unknown>, ctx: BranchContext): AppState {
  const id = text(action.id);
  if (id === null || !state.images.some((img) => img.id === id)) return state;
  const shown = shownImages(state).map((img) => img.id);
  let selection: string[];
  if (action.range === true && state.activeImage !== '' && shown.includes(state.activeImage) && shown.includes(id)) {
    const a = shown.indexOf(state.activeImage);
    const b = shown.indexOf(id);
    selection = shown.slice(Math.min(a, b), Math.max(a, b) + 1);
  } else if (action.additive === true) {
    const toggled = state.imageSelection.includes(id) ? state.imageSelection.filter((x) => x !== id) : [...state.imageSelection, id];
    selection = toggled.length > 0 ? toggled : state.imageSelection;
  } else {
    selection = [id];
  }
  const active = selection.includes(id) ? id : selection.includes(state.activeImage) ? state.activeImage : selection[selection.length - 1];
  return activate(state, active, selection, ctx);
}

function stepImage(state: AppState, delta: number, ctx: BranchContext): AppState {
  const shown = shownImages(state).map((img) => img.id);
  if (shown.length === 0 || delta === 0) return state;
  const at = shown.indexOf(state.activeImage);
  const to = at < 0 ? (delta > 0 ? 0 : shown.length - 1) : Math.min(shown.length - 1, Math.max(0, at + delta));
  return activate(state, shown[to], [shown[to]], ctx);
}

const PHOTO_BRANCHES: Record<string, Branch> = {
  set_thumb: (state, action) => {
    // One picture {id, src}, or a batch {thumbs: [{id, src}, ...]} landed with one copy of the list.
    const srcs = new Map<string, string>();
    if (typeof action.id === 'string' && typeof action.src === 'string') srcs.set(action.id, action.src);
    if (Array.isArray(action.thumbs)) for (const t of action.thumbs) if (isRecord(t) && typeof t.id === 'string' && typeof t.src === 'string') srcs.set(t.id, t.src);
    return srcs.size === 0 ? state : withImages(state, [...srcs.keys()], (img) => (img.src === srcs.get(img.id) ? img : { ...img, src: srcs.get(img.id)! }));
  },
  set_unreadable: (state, action) => {
    // A message marks the photograph's file as one the decoders refuse; null takes the mark off.
    if (typeof action.id !== 'string') return state;
    if (action.message === null) {
      return withImages(state, [action.id], (img) => {
        if (img.unreadable === undefined) return img;
        const { unreadable: _gone, ...rest } = img;
        return rest as typeof img;
      });
    }
    if (typeof action.message !== 'string') return state;
    const message = action.message;
    return withImages(state, [action.id], (img) => (img.unreadable === message ? img : { ...img, unreadable: message }));
  },
  set_rating: (state, action) => {
    const stars = wholeStars(action.stars);
    if (stars === null) return state;
    return withImages(state, stringList(action.ids), (img) => (img.stars === stars ? img : { ...img, stars }));
  },
  set_flag: (state, action) => {
    const flag = typeof action.flag === 'string' && FLAGS.includes(action.flag) ? action.flag : null;
    return flag === null ? state : withImages(state, stringList(action.ids), (img) => (img.flag === flag ? img : { ...img, flag }));
  },
  remove_images: (state, action, ctx) => removeImages(state, stringList(action.ids), ctx),
  add_stack_image: (state, action, ctx) => {
    const image = storeImage(action.image);
    return image ? addStackImage(state, image, ctx) : state;
  },
  set_shot_dates: (state, action) => {
    if (!isRecord(action.dates)) return state;
    const dates = Object.fromEntries(Object.entries(action.dates).filter(([, d]) => typeof d === 'string' || d === null));
    return withFields(state, { shotDates: { ...state.shotDates, ...dates } });
  },
  select_images: (state, action, ctx) => {
    const known = new Set(state.images.map((img) => img.id));
    const ids = stringList(action.ids).filter((id, i, all) => known.has(id) && all.indexOf(id) === i);
    return ids.length === 0 ? state : activate(state, ids[0], ids, ctx);
  },
  select_image_range: (state, action, ctx) => selectRange(state, action, ctx),
  step_image: (state, action, ctx) => (finite(action.delta) ? stepImage(state, Math.round(action.delta), ctx) : state),
};

// ---- Filters ----

const clampTakes = (v: number) => Math.min(TAKES_OR_MORE, Math.max(1, Math.round(v)));

/** A date filter text: canonical when it reads, empty when empty, else unchanged. */
function dateFilter(current: string, value: unknown): string {
  if (typeof value !== 'string') return current;
  const field = parseDateField(value);
  if (field === null) return '';
  return 'text' in field ? field.text : current;
}

const FLAG_CYCLE: ReadonlyArray<Pick<AppState, 'filterPicksOnly' | 'filterHideRejected'>> = [
  { filterPicksOnly: true, filterHideRejected: false },
  { filterPicksOnly: false, filterHideRejected: true },
  { filterPicksOnly: false, filterHideRejected: false },
];

function cycleFlag(state: AppState): AppState {
  const at = state.filterPicksOnly ? 0 : state.filterHideRejected ? 1 : 2;
  return withFields(state, { ...FLAG_CYCLE[(at + 1) % FLAG_CYCLE.length], filterFlagInverted: false });
}

const EDITED_CYCLE = ['all', 'edited', 'unedited'];

const FILTER_BRANCHES: Record<string, Branch> = {
  set_filter_stars: (state, action) => {
    if (!finite(action.stars)) return state;
    const stars = action.stars === state.filterStars ? 0 : Math.min(5, Math.max(0, Math.round(action.stars)));
    return withFields(state, { filterStars: stars });
  },
  cycle_filter_flag: cycleFlag,
  invert_filter_flag: (state) => (state.filterPicksOnly || state.filterHideRejected ? { ...state, filterFlagInverted: !state.filterFlagInverted } : cycleFlag(state)),
  cycle_filter_edited: (state) => ({ ...state, filterEdited: EDITED_CYCLE[(EDITED_CYCLE.indexOf(state.filterEdited) + 1) % EDITED_CYCLE.length] }),
  toggle_filter_stacks: (state) => ({ ...state, filterStacksOnly: !state.filterStacksOnly }),
  set_filter_takes: (state, action) => {
    let min = state.filterTakesMin;
    let max = state.filterTakesMax;
    if (finite(action.min)) {
      min = clampTakes(action.min);
      max = Math.max(max, min);
    }
    if (finite(action.max)) {
      max = clampTakes(action.max);
      min = Math.min(min, max);
    }
    return withFields(state, { filterTakesMin: min, filterTakesMax: max });
  },
  set_filter_name: (state, action) => (typeof action.text === 'string' ? withFields(state, { filterName: action.text }) : state),
  set_filter_dates: (state, action) =>
    withFields(state, { filterDateFrom: dateFilter(state.filterDateFrom, action.from), filterDateTo: dateFilter(state.filterDateTo, action.to) }),
  set_tag_filter: (state, action) => (action.filter === null || isRecord(action.filter) ? withFields(state, { tagFilter: action.filter as Json }) : state),
  clear_filters: (state) => withFields(state, NEUTRAL_FILTERS),
};

// ---- Views ----

const EXPANDED_TILE: readonly [number, number] = [96, 300];
/** Photographs a catalog compare shows at once. */
const COMPARE_PANES = 4;

/** The photographs a compare shows from `start`. */
const comparePage = (ids: readonly unknown[], start: number) => ids.slice(start, start + COMPARE_PANES);

function compareStep(state: AppState, by: number): AppState {
  const compare = state.catalogCompare;
  if (!isRecord(compare) || !Array.isArray(compare.ids) || !finite(compare.start)) return state;
  const start = Math.min(Math.max(0, compare.ids.length - COMPARE_PANES), Math.max(0, compare.start + Math.round(by)));
  if (start === compare.start) return state;
  // The active pane stays active while it is still shown, else the first pane of the page is.
  const page = comparePage(compare.ids, start);
  const active = page.includes(compare.active) ? compare.active : page[0];
  return { ...state, catalogCompare: { ...compare, start, active } };
}

/** The photograph the keys of an open compare act on: the pane last clicked, else the first. */
export function compareActive(state: AppState): string | null {
  const compare = state.catalogCompare;
  if (!isRecord(compare) || !Array.isArray(compare.ids) || !finite(compare.start)) return null;
  const page = comparePage(compare.ids, compare.start);
  return typeof compare.active === 'string' && page.includes(compare.active) ? compare.active : typeof page[0] === 'string' ? page[0] : null;
}

const VIEW_BRANCHES: Record<string, Branch> = {
  set_expanded_view: (state, action) => (typeof action.view === 'string' ? withFields(state, { expandedView: action.view }) : state),
  set_expanded_tile: (state, action) =>
    finite(action.px) ? withFields(state, { expandedTile: Math.min(EXPANDED_TILE[1], Math.max(EXPANDED_TILE[0], Math.round(action.px))) }) : state,
  set_ribbon_view: (state, action) => (RIBBON_VIEWS.includes(action.view as string) ? withFields(state, { ribbonView: action.view as string }) : state),
  set_ribbon_sort: (state, action) => {
    const column = text(action.column);
    if (column === null || !LIST_COLUMNS.some((c) => c.id === column)) return state;
    const desc = typeof action.desc === 'boolean' ? action.desc : column === state.ribbonSort.column ? !state.ribbonSort.desc : false;
    return withFields(state, { ribbonSort: { column, desc } });
  },
  toggle_ribbon_expanded: (state) =>
    state.ribbonExpanded ? { ...state, ribbonExpanded: false, catalogCompare: null } : { ...state, ribbonExpanded: true, tool: 'none' },
  open_compare: (state, action) => {
    const ids = stringList(action.ids);
    return ids.length < 2 ? state : { ...state, catalogCompare: { ids, start: 0, active: ids[0] } };
  },
  compare_step: (state, action) => (finite(action.by) ? compareStep(state, action.by) : state),
  set_compare_active: (state, action) => {
    const compare = state.catalogCompare;
    const id = text(action.id);
    if (!isRecord(compare) || !Array.isArray(compare.ids) || !finite(compare.start) || id === null || compare.active === id) return state;
    return comparePage(compare.ids, compare.start).includes(id) ? { ...state, catalogCompare: { ...compare, active: id } } : state;
  },
  close_compare: (state) => withFields(state, { catalogCompare: null }),
  toggle_serve_live: (state) => ({ ...state, serveLive: !state.serveLive }),
  open_catalogs: (state, action) => withFields(state, { catalogsOpen: true, catalogsReason: text(action.reason) }),
  close_catalogs: (state) => withFields(state, { catalogsOpen: false, catalogsReason: null }),
};

// ---- Library undo ----

export const LIBRARY_UNDO_LIMIT = 100;

const seqOf = (step: Json): unknown => (isRecord(step) ? step.seq : undefined);

const UNDO_BRANCHES: Record<string, Branch> = {
  library_step_done: (state, action) => {
    if (!isRecord(action.step) || action.step.seq === undefined) return state;
    return { ...state, libraryUndo: [...state.libraryUndo, action.step].slice(-LIBRARY_UNDO_LIMIT), libraryRedo: [] };
  },
  library_step_undone: (state, action) => {
    const step = state.libraryUndo.find((s) => seqOf(s) === action.seq);
    if (step === undefined) return state;
    return { ...state, libraryUndo: state.libraryUndo.filter((s) => s !== step), libraryRedo: [...state.libraryRedo, step] };
  },
  library_step_redone: (state, action) => {
    const step = state.libraryRedo.find((s) => seqOf(s) === action.seq);
    if (step === undefined) return state;
    return { ...state, libraryRedo: state.libraryRedo.filter((s) => s !== step), libraryUndo: [...state.libraryUndo, step].slice(-LIBRARY_UNDO_LIMIT) };
  },
  library_step_dropped: (state, action) =>
    withFields(state, {
      libraryUndo: state.libraryUndo.filter((s) => seqOf(s) !== action.seq),
      libraryRedo: state.libraryRedo.filter((s) => seqOf(s) !== action.seq),
    }),
};

export const LIBRARY_BRANCHES: Readonly<Record<string, Branch>> = {
  ...TREE_BRANCHES,
  ...LISTING_BRANCHES,
  ...PHOTO_BRANCHES,
  ...FILTER_BRANCHES,
  ...VIEW_BRANCHES,
  ...UNDO_BRANCHES,
};
