// Branches of the long jobs: the export queue and its groups, the bake dialog, panorama stitches,
// stack merges and thumbnail generation. The views run the jobs; these keep what they report.
import { finite, isRecord, stringList, text, withFields, type Branch } from '../helpers';
import { newExportGroup } from '../initial';
import type { AppState, ExportGroup, Json } from '../state';

type Settings = ExportGroup['settings'];
type Queued = ExportGroup['queued'][number];

/** The settings of a loaded group before its own are merged over them. */
const LOADED_DEFAULTS: Settings = { format: 'jpeg', quality: 92, maxEdge: null, template: '{name}', keepMetadata: true, dpi: 300, matte: false, exportLayers: true };

/** Each setting with the values it takes. */
const SETTING_CHECKS: Readonly<Record<keyof Settings, (v: unknown) => boolean>> = {
  format: (v) => typeof v === 'string',
  quality: finite,
  maxEdge: (v) => v === null || finite(v),
  template: (v) => typeof v === 'string',
  keepMetadata: (v) => typeof v === 'boolean',
  dpi: finite,
  matte: (v) => typeof v === 'boolean',
  exportLayers: (v) => typeof v === 'boolean',
};

function mergedSettings(base: Settings, over: unknown): Settings {
  if (!isRecord(over)) return base;
  const out: Settings = { ...base };
  for (const key of Object.keys(SETTING_CHECKS) as Array<keyof Settings>) {
    if (key in over && SETTING_CHECKS[key](over[key])) (out as Record<string, unknown>)[key] = over[key];
  }
  return out;
}

const BATCH_NAME = /^Batch (\d+)$/;
const GROUP_ID = /^bg_(\d+)_/;

/** "Batch <n>", one more than the largest "Batch <n>" in use. */
function nextBatchName(groups: readonly ExportGroup[]): string {
  const used = groups.map((g) => Number(BATCH_NAME.exec(g.name)?.[1] ?? 0));
  return `Batch ${Math.max(0, ...used) + 1}`;
}

/** "bg_<counter>_<count of groups>", the counter one more than any in use. */
function nextGroupId(groups: readonly ExportGroup[]): string {
  const counters = groups.map((g) => Number(GROUP_ID.exec(g.id)?.[1] ?? 0));
  return `bg_${Math.max(0, ...counters) + 1}_${groups.length}`;
}

function newGroup(state: AppState, groups: readonly ExportGroup[]): ExportGroup {
  return newExportGroup(state.prefs, nextGroupId(groups), nextBatchName(groups));
}

/** The state with the active group replaced through `update` (the same record when unchanged). */
function withActiveGroup(state: AppState, update: (g: ExportGroup) => ExportGroup): AppState {
  const { groups, active } = state.exportQueue;
  const group = groups[active];
  if (!group) return state;
  const next = update(group);
  if (next === group) return state;
  return { ...state, exportQueue: { groups: groups.map((g, i) => (i === active ? next : g)), active } };
}

const clampIndex = (i: number, length: number) => Math.min(Math.max(0, length - 1), Math.max(0, Math.round(i)));

function queuedEntry(v: unknown): Queued | null {
  if (typeof v === 'string') return { id: v, name: v, stars: 0, flag: '' };
  if (!isRecord(v) || typeof v.id !== 'string') return null;
  return {
    id: v.id,
    name: typeof v.name === 'string' ? v.name : v.id,
    stars: finite(v.stars) ? v.stars : 0,
    flag: v.flag === 'pick' || v.flag === 'reject' ? v.flag : '',
  };
}

function loadedQueue(v: unknown): AppState['exportQueue'] | null {
  if (!isRecord(v) || !Array.isArray(v.groups) || v.groups.length === 0) return null;
  const groups: ExportGroup[] = v.groups.map((g, index) => {
    const r = isRecord(g) ? g : {};
    return {
      id: typeof r.id === 'string' ? r.id : `bg_load_${index}`,
      name: typeof r.name === 'string' ? r.name : 'Batch',
      // Older settings kept a group's queue as a plain list of ids under `imageIds`.
      queued: (Array.isArray(r.queued) ? r.queued : Array.isArray(r.imageIds) ? r.imageIds : []).map(queuedEntry).filter((q): q is Queued => q !== null),
      settings: mergedSettings(LOADED_DEFAULTS, r.settings),
      folder: typeof r.folder === 'string' ? r.folder : null,
    };
  });
  return { groups, active: clampIndex(finite(v.active) ? v.active : 0, groups.length) };
}

const EXPORT_BRANCHES: Record<string, Branch> = {
  export_queue_add: (state, action) =>
    withActiveGroup(state, (g) => {
      const added: Queued[] = [];
      for (const id of stringList(action.ids)) {
        const img = state.images.find((i) => i.id === id);
        if (!img || g.queued.some((q) => q.id === id) || added.some((q) => q.id === id)) continue;
        added.push({ id, name: img.name, stars: img.stars, flag: img.flag });
      }
      return added.length === 0 ? g : { ...g, queued: [...g.queued, ...added] };
    }),
  export_queue_remove: (state, action) =>
    withActiveGroup(state, (g) => (g.queued.some((q) => q.id === action.id) ? { ...g, queued: g.queued.filter((q) => q.id !== action.id) } : g)),
  export_queue_move: (state, action) =>
    withActiveGroup(state, (g) => {
      const { from, to } = action;
      if (!Number.isInteger(from) || !Number.isInteger(to)) return g;
      const [a, b] = [from as number, to as number];
      if (a < 0 || b < 0 || a >= g.queued.length || b >= g.queued.length || a === b) return g;
      const queued = g.queued.slice();
      const [moved] = queued.splice(a, 1);
      queued.splice(b, 0, moved);
      return { ...g, queued };
    }),
  export_group_new: (state) => {
    const groups = [...state.exportQueue.groups, newGroup(state, state.exportQueue.groups)];
    return { ...state, exportQueue: { groups, active: groups.length - 1 } };
  },
  export_group_remove: (state, action) => {
    const { groups, active } = state.exportQueue;
    if (!Number.isInteger(action.index) || (action.index as number) < 0 || (action.index as number) >= groups.length) return state;
    const index = action.index as number;
    const rest = groups.filter((_, i) => i !== index);
    if (rest.length === 0) return { ...state, exportQueue: { groups: [newGroup(state, [])], active: 0 } };
    return { ...state, exportQueue: { groups: rest, active: clampIndex(index < active ? active - 1 : active, rest.length) } };
  },
  export_group_rename: (state, action) => {
    const name = typeof action.name === 'string' ? action.name.trim() : '';
    const { groups, active } = state.exportQueue;
    if (name === '' || !Number.isInteger(action.index) || !groups[action.index as number] || groups[action.index as number].name === name) return state;
    return { ...state, exportQueue: { groups: groups.map((g, i) => (i === action.index ? { ...g, name } : g)), active } };
  },
  export_group_select: (state, action) =>
    finite(action.index) ? withFields(state, { exportQueue: { ...state.exportQueue, active: clampIndex(action.index, state.exportQueue.groups.length) } }) : state,
  export_group_settings: (state, action) =>
    withActiveGroup(state, (g) => {
      const settings = mergedSettings(g.settings, action.settings);
      return (Object.keys(settings) as Array<keyof Settings>).every((k) => settings[k] === g.settings[k]) ? g : { ...g, settings };
    }),
  export_group_folder: (state, action) => {
    const folder = typeof action.folder === 'string' ? action.folder : action.folder === null ? null : undefined;
    return folder === undefined ? state : withActiveGroup(state, (g) => (g.folder === folder ? g : { ...g, folder }));
  },
  export_queue_load: (state, action) => {
    const queue = loadedQueue(action.queue);
    return queue === null ? state : { ...state, exportQueue: queue };
  },
};

// ---- Bakes, stitches, stacks and thumbnails ----

const withoutKey = (record: Record<string, Json>, key: string) => Object.fromEntries(Object.entries(record).filter(([k]) => k !== key));
const imageOf = (v: unknown): string | null => (isRecord(v) && typeof v.image === 'string' ? v.image : null);

function markedCanceled(record: Record<string, Json>, image: string, on: boolean): Record<string, Json> {
  return on ? { ...record, [image]: true } : withoutKey(record, image);
}

const PROGRESS_BRANCHES: Record<string, Branch> = {
  open_bake: (state, action) => {
    const wanted = stringList(action.ids);
    const ids = state.images.filter((img) => wanted.includes(img.id) && !img.missing).map((img) => img.id);
    return ids.length === 0 ? state : { ...state, bake: { ids, running: false } };
  },
  set_bake_format: (state, action) => (typeof action.format === 'string' ? withFields(state, { bakeFormat: action.format }) : state),
  start_bake: (state) => (isRecord(state.bake) && state.bake.running !== true ? { ...state, bake: { ...state.bake, running: true } } : state),
  close_bake: (state) => withFields(state, { bake: null }),
  set_baking: (state, action) => withFields(state, { baking: text(action.id) }),
  set_stitch_progress: (state, action) => {
    const progress = isRecord(action.progress) ? action.progress : null;
    let s: AppState = { ...state, stitch: progress };
    const image = imageOf(progress);
    if (progress && image !== null && !progress.error && !progress.canceled && image in s.stitchCanceled) s = { ...s, stitchCanceled: withoutKey(s.stitchCanceled, image) };
    return s;
  },
  set_stitch_canceled: (state, action) =>
    typeof action.image === 'string' ? withFields(state, { stitchCanceled: markedCanceled(state.stitchCanceled, action.image, action.on === true) }) : state,
  resume_pano_stitch: (state, action) => {
    const image = text(action.image);
    if (image === null) return state;
    return {
      ...state,
      stitchCanceled: withoutKey(state.stitchCanceled, image),
      stitch: imageOf(state.stitch) === image ? null : state.stitch,
      previewNonce: state.previewNonce + 1,
    };
  },
  set_stack_progress: (state, action) => {
    const image = text(action.image);
    if (image === null) return state;
    if (action.progress === null || action.progress === undefined) return withFields(state, { stackMerges: withoutKey(state.stackMerges, image) });
    return { ...state, stackMerges: { ...state.stackMerges, [image]: action.progress as Json }, stackCanceled: withoutKey(state.stackCanceled, image) };
  },
  set_stack_canceled: (state, action) =>
    typeof action.image === 'string' ? withFields(state, { stackCanceled: markedCanceled(state.stackCanceled, action.image, action.on === true) }) : state,
  resume_stack_merge: (state, action) => {
    const image = text(action.image);
    return image === null ? state : { ...state, stackCanceled: withoutKey(state.stackCanceled, image), previewNonce: state.previewNonce + 1 };
  },
  set_thumb_progress: (state, action) => {
    const p = action.progress;
    if (p === null) return withFields(state, { thumbProgress: null });
    return isRecord(p) && finite(p.done) && finite(p.total) ? withFields(state, { thumbProgress: { done: p.done, total: p.total } }) : state;
  },
  tick_thumb_progress: (state) => {
    const p = state.thumbProgress;
    if (!isRecord(p) || !finite(p.done) || !finite(p.total)) return state;
    const done = p.done + 1;
    return { ...state, thumbProgress: done >= p.total ? null : { ...p, done } };
  },
};

export const JOB_BRANCHES: Readonly<Record<string, Branch>> = { ...EXPORT_BRANCHES, ...PROGRESS_BRANCHES };
