// Branches of the photograph's document: the per-photograph graph bank, session load and start-up
// steps, gestures, stored graphs arriving, copy and paste of edits, and the render pokes.
import { sanitizeBackdrops, sanitizeNodes, sanitizeWires } from '../../graph/sanitize';
import { upgradeGraph } from '../../graph/upgrade';
import { endGesture } from '../history';
import { initialToolState } from '../initial';
import { NAME_ORDER, shownImages } from '../library';
import { freshGraphFor, isRecord, stringList, text, without, withEdited, type Branch } from '../helpers';
import { pastedGraph, pasteOffer, readChoice, takesAll } from '../pasteChoice';
import { pipelineSlots } from '../slots';
import { PICKER_HOVERS, PICKERS, type AppState, type EditClipboard, type ImageGraph, type StoreImage } from '../state';

/** The picker fields all off and their hover readouts cleared. */
export function pickersOff(): Partial<AppState> {
  const out: Record<string, unknown> = {};
  for (const [key, off] of PICKERS) out[key] = off;
  for (const key of PICKER_HOVERS) out[key] = null;
  return out as Partial<AppState>;
}

/** The fields a photograph switch resets: selection, layer, pickers, warps, view and the Finish
 * selection; the tool state returns to its start values. */
function perPhotographReset(state: AppState, id: string): Partial<AppState> {
  return {
    ...pickersOff(),
    ...initialToolState(),
    selection: [],
    activeLayer: null,
    openedGroup: null,
    graphViewBack: null,
    maskView: null,
    probeNode: null,
    artActive: null,
    artSelected: [],
    artGradientEdit: null,
    imageSelection: [id],
    view: { ...state.view, zoomScale: 1, pan: { x: 0, y: 0 }, viewRotation: 0, roiPatch: null },
  };
}

/** The active photograph's editing state as a bank entry. */
function stashOf(state: AppState): ImageGraph {
  return {
    nodes: state.nodes,
    wires: state.wires,
    backdrops: state.backdrops,
    undoStack: state.undoStack,
    redoStack: state.redoStack,
    overrides: state.linkOverrides,
    preRead: state.graphLoading === state.activeImage,
  };
}

const selectImage: Branch = (state, action, ctx) => {
  const id = text(action.id);
  if (id === null || id === state.activeImage) return state;
  let s = state.quadEdit ? ctx.reduce(state, { type: 'close_quad_edit' }) : state;
  const graphs = s.activeImage !== '' ? { ...s.graphs, [s.activeImage]: stashOf(s) } : { ...s.graphs };
  const banked = graphs[id];
  delete graphs[id];
  const live = banked
    ? { nodes: banked.nodes, wires: banked.wires, backdrops: banked.backdrops, undoStack: banked.undoStack, redoStack: banked.redoStack, linkOverrides: banked.overrides }
    : { ...freshGraphFor(s, id), backdrops: [], undoStack: [], redoStack: [], linkOverrides: [] };
  s = {
    ...s,
    ...perPhotographReset(s, id),
    ...live,
    graphs,
    activeImage: id,
    graphLoading: banked && !banked.preRead ? null : id,
  };
  return s;
};

const beginSessionLoad: Branch = (state) => ({
  ...state,
  images: [],
  graphs: {},
  takes: {},
  activeTakes: {},
  selection: [],
  imageSelection: [],
  undoStack: [],
  redoStack: [],
  libraryUndo: [],
  libraryRedo: [],
  folderTree: null,
  activeImage: '',
  graphLoading: null,
  libraryLabel: 'Loading…',
});

function imageList(value: unknown): StoreImage[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((i): i is StoreImage => isRecord(i) && typeof i.id === 'string');
}

/** The photographs in the one order the store and every view keep: by name, as people read
 * names (case folded, numbers by value). */
const byName = (images: StoreImage[]): StoreImage[] => [...images].sort((a, b) => NAME_ORDER.compare(a.name, b.name));

const loadImages: Branch = (state, action) => {
  const listed = imageList(action.images);
  if (listed === null) return state;
  const images = byName(listed);
  // The first photograph the strip shows is the one opened.
  const first = shownImages({ ...state, images })[0]?.id ?? images[0]?.id ?? '';
  const graphs = state.activeImage !== '' && state.activeImage !== first ? { ...state.graphs, [state.activeImage]: stashOf(state) } : { ...state.graphs };
  delete graphs[first];
  const s: AppState = { ...state, images, graphs, shotDates: {} };
  if (first === '') return { ...s, activeImage: '', imageSelection: [], graphLoading: null, selection: [], undoStack: [], redoStack: [] };
  return {
    ...s,
    ...perPhotographReset(s, first),
    ...freshGraphFor(s, first),
    backdrops: [],
    undoStack: [],
    redoStack: [],
    linkOverrides: [],
    activeImage: first,
    graphLoading: first,
  };
};

const appendImages: Branch = (state, action) => {
  const images = imageList(action.images);
  if (images === null) return state;
  const known = new Set(state.images.map((i) => i.id));
  const added: StoreImage[] = [];
  for (const image of images) {
    if (known.has(image.id)) continue;
    known.add(image.id);
    added.push(image);
  }
  return added.length === 0 ? state : { ...state, images: [...state.images, ...added] };
};

const defaultIdsOf = (state: AppState) => state.defaultGraph.nodes.map((n) => n.id);

const replaceGraph: Branch = (state, action) => {
  if (typeof action.imageId === 'string' && action.imageId !== state.activeImage) return state;
  const doc = upgradeGraph({ nodes: action.nodes, wires: action.wires }, pipelineSlots().upgradeHooks);
  let nodes = doc.nodes;
  const entry = state.images.find((i) => i.id === state.activeImage);
  const ids = nodes.map((n) => n.id);
  const defaults = defaultIdsOf(state);
  if (!entry?.edited && ids.length === defaults.length && defaults.every((id) => ids.includes(id))) {
    const place = new Map(state.defaultGraph.nodes.map((n) => [n.id, n]));
    nodes = nodes.map((n) => ({ ...n, x: place.get(n.id)?.x ?? n.x, y: place.get(n.id)?.y ?? n.y }));
  }
  return {
    ...state,
    nodes,
    wires: doc.wires,
    backdrops: action.backdrops === undefined ? state.backdrops : sanitizeBackdrops(action.backdrops),
    linkOverrides: action.overrides === undefined ? state.linkOverrides : stringList(action.overrides),
    undoStack: [],
    redoStack: [],
    selection: [],
    graphLoading: null,
  };
};

const graphSettled: Branch = (state, action) => (action.id === state.graphLoading && state.graphLoading !== null ? { ...state, graphLoading: null } : state);

const markEdited: Branch = (state, action) => (typeof action.id === 'string' ? withEdited(state, action.id) : state);

const pendingRemoval =
  (field: 'resetPending' | 'restorePending'): Branch =>
  (state, action) => {
    const id = text(action.id);
    if (id === null) return state;
    const next = without(state[field], id);
    return next === state[field] ? state : { ...state, [field]: next };
  };

/** The start-up steps, in order, with their splash labels. */
export const BOOT_STEPS: ReadonlyArray<readonly [step: string, label: string]> = [
  ['catalog', 'Reading the catalog'],
  ['folders', 'Walking the folder tree'],
  ['photos', 'Lining up the photos'],
  ['image', 'Opening your last photo'],
  ['render', 'Developing the preview'],
  ['ready', 'Ready'],
];

const stepIndex = (step: string) => BOOT_STEPS.findIndex(([s]) => s === step);

const bootStep: Branch = (state, action) => {
  const step = text(action.step);
  if (step === null || state.splashDismissed) return state;
  const at = stepIndex(step);
  if (at < 0) return state;
  if (state.boot !== null && at < stepIndex(state.boot.step)) return state;
  const detail = text(action.detail) ?? '';
  if (state.boot?.step === step && state.boot.detail === detail) return state;
  return { ...state, boot: { step, detail } };
};

const beginGesture: Branch = (state, action) => {
  const key = text(action.key);
  if (key === null) return state;
  const next = endGesture(state);
  const out: AppState = { ...next, gesture: key, gesturePushed: false };
  if (typeof action.owner === 'string') out.gestureOwner = action.owner;
  if (action.cropTurnFrom !== undefined) out.cropTurnFrom = action.cropTurnFrom;
  return out;
};

const endGestureBranch: Branch = (state, action) => {
  if (typeof action.owner === 'string' && action.owner !== state.gestureOwner) return state;
  return endGesture(state);
};

const copyEdits: Branch = (state) => {
  if (state.activeImage === '') return state;
  const source = state.images.find((i) => i.id === state.activeImage);
  const clipboard: EditClipboard = {
    nodes: state.nodes,
    wires: state.wires,
    backdrops: state.backdrops,
    sourceId: state.activeImage,
    sourceName: source?.name ?? state.activeImage,
  };
  return { ...state, editClipboard: clipboard };
};

function clipboardOf(value: unknown): EditClipboard | null {
  if (!isRecord(value) || !Array.isArray(value.nodes) || !Array.isArray(value.wires)) return null;
  return {
    nodes: sanitizeNodes(value.nodes),
    wires: sanitizeWires(value.wires),
    backdrops: sanitizeBackdrops(value.backdrops),
    sourceId: text(value.sourceId) ?? '',
    sourceName: text(value.sourceName) ?? '',
  };
}

const setEditClipboard: Branch = (state, action) => {
  if (action.clipboard === null) return state.editClipboard === null ? state : { ...state, editClipboard: null };
  const clipboard = clipboardOf(action.clipboard);
  return clipboard ? { ...state, editClipboard: clipboard } : state;
};

const pasteEdits: Branch = (state, action) => {
  const clip = state.editClipboard;
  if (!clip || state.activeImage === '') return state;
  const adapted = pipelineSlots().adaptPaste(state, clip);
  // With a choice, only the chosen parts come; the photograph keeps the rest, its backdrops too.
  const choice = readChoice(action.choice);
  if (choice !== null && !takesAll(pasteOffer(adapted, freshGraphFor(state, clip.sourceId)), choice)) {
    const doc = pastedGraph({ nodes: state.nodes, wires: state.wires }, { nodes: structuredClone(adapted.nodes), wires: structuredClone(adapted.wires) }, choice);
    return withEdited({ ...state, nodes: doc.nodes, wires: doc.wires }, state.activeImage);
  }
  return withEdited({ ...state, nodes: structuredClone(adapted.nodes), wires: structuredClone(adapted.wires), backdrops: structuredClone(clip.backdrops) }, state.activeImage);
};

const askConfirm: Branch = (state, action, ctx) => {
  if (!isRecord(action.action) || typeof action.action.type !== 'string') return state;
  const inner = action.action as { type: string; [field: string]: unknown };
  if (inner.type === 'delete_take' && !state.prefs.confirmDeleteTake) return ctx.reduce(state, inner);
  return { ...state, confirm: { action: inner, step: 1 } };
};

const setNotice: Branch = (state, action, ctx) => {
  const message = text(action.text) ?? '';
  if (message === '') return state.notice === null ? state : { ...state, notice: null };
  return { ...state, notice: { text: message, at: ctx.ids.now() } };
};

export const PHOTO_BRANCHES: Readonly<Record<string, Branch>> = {
  select_image: selectImage,
  begin_session_load: beginSessionLoad,
  load_images: loadImages,
  append_images: appendImages,
  replace_graph: replaceGraph,
  graph_settled: graphSettled,
  mark_edited: markEdited,
  reset_settled: pendingRemoval('resetPending'),
  restore_settled: pendingRemoval('restorePending'),
  boot_step: bootStep,
  dismiss_splash: (state) => (state.boot === null && state.splashDismissed ? state : { ...state, boot: null, splashDismissed: true }),
  boot_done: (state) => (state.boot === null ? state : { ...state, boot: null }),
  begin_gesture: beginGesture,
  end_gesture: endGestureBranch,
  copy_edits: copyEdits,
  set_edit_clipboard: setEditClipboard,
  paste_edits: pasteEdits,
  poke_render: (state) => ({ ...state, renderVersion: state.renderVersion + 1, previewNonce: state.previewNonce + 1 }),
  bump_preview: (state) => ({ ...state, previewNonce: state.previewNonce + 1 }),
  ask_confirm: askConfirm,
  set_notice: setNotice,
};
