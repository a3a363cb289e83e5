// Takes of the active photograph: several versions of its graph, one active, each with a name,
// note and rating. A photograph without a take list behaves as if it had one take "take_1"
// holding the live graph. History is not kept per take: switching takes empties it.
import { upgradeGraph } from '../../graph/upgrade';
import { finite, isRecord, text, type Branch } from '../helpers';
import { pipelineSlots } from '../slots';
import type { AppState, Take } from '../state';
import { pickersOff } from './photo';

/** The active photograph's takes (the implicit single take when none are stored). */
export function takesOf(state: AppState, imageId = state.activeImage): Take[] {
  return state.takes[imageId] ?? [{ id: 'take_1', name: 'Take 1', nodes: state.nodes, wires: state.wires }];
}

/** The confirmation asked before a take is deleted (deleting at once when that confirmation is
 * switched off). */
export const askDeleteTake = (take: { id: string; name: string }) => ({ type: 'ask_confirm', action: { type: 'delete_take', kind: 'delete_take', takeId: take.id, name: take.name } });

export function activeTakeId(state: AppState, imageId = state.activeImage): string {
  const list = takesOf(state, imageId);
  const id = state.activeTakes[imageId];
  return list.some((t) => t.id === id) ? id : list[0].id;
}

/** The takes with the live graph written into the active one. */
function withLiveWritten(state: AppState): Take[] {
  const active = activeTakeId(state);
  return takesOf(state).map((t) => (t.id === active ? { ...t, nodes: state.nodes, wires: state.wires } : t));
}

function firstFreeNumber(takes: readonly Take[]): number {
  const used = new Set(takes.map((t) => t.id));
  let n = 1;
  while (used.has(`take_${n}`)) n += 1;
  return n;
}

/** Fields a take switch resets: selection, both history lists, layer, pickers, Finish selection. */
const takeSwitchReset = (): Partial<AppState> => ({
  ...pickersOff(),
  selection: [],
  undoStack: [],
  redoStack: [],
  activeLayer: null,
  artActive: null,
  artSelected: [],
  artGradientEdit: null,
});

function withTakes(state: AppState, takes: Take[], active: string): AppState {
  return { ...state, takes: { ...state.takes, [state.activeImage]: takes }, activeTakes: { ...state.activeTakes, [state.activeImage]: active } };
}

const newTake: Branch = (state, action) => {
  if (state.activeImage === '') return state;
  const takes = withLiveWritten(state);
  const n = firstFreeNumber(takes);
  const name = (text(action.name) ?? '').trim();
  const note = (text(action.note) ?? '').trim();
  const take: Take = { id: `take_${n}`, name: name === '' ? `Take ${n}` : name, nodes: structuredClone(state.nodes), wires: structuredClone(state.wires) };
  if (note !== '') take.note = note;
  return withTakes(state, [...takes, take], take.id);
};

const switchTake: Branch = (state, action) => {
  const id = text(action.takeId);
  if (state.activeImage === '' || id === null || id === activeTakeId(state)) return state;
  const takes = withLiveWritten(state);
  const target = takes.find((t) => t.id === id);
  if (!target) return state;
  return { ...withTakes(state, takes, id), ...takeSwitchReset(), nodes: target.nodes, wires: target.wires };
};

const deleteTake: Branch = (state, action) => {
  const id = text(action.takeId);
  const current = takesOf(state);
  if (state.activeImage === '' || id === null || current.length <= 1 || !current.some((t) => t.id === id)) return state;
  const active = activeTakeId(state);
  const written = withLiveWritten(state);
  const at = written.findIndex((t) => t.id === id);
  const takes = written.filter((t) => t.id !== id);
  let s: AppState;
  if (id !== active) {
    s = withTakes(state, takes, active);
  } else {
    const next = written[at - 1] ?? takes[0];
    s = { ...withTakes(state, takes, next.id), nodes: next.nodes, wires: next.wires, undoStack: [], redoStack: [] };
  }
  if (s.multiTakes.includes(id)) {
    const multi = s.multiTakes.filter((t) => t !== id);
    s = { ...s, multiTakes: multi.length < 2 ? [] : multi };
  }
  if (s.compareTake === id) s = { ...s, compareTake: null };
  return s;
};

const updateTake: Branch = (state, action) => {
  const id = text(action.takeId);
  const takes = takesOf(state);
  const take = takes.find((t) => t.id === id);
  if (state.activeImage === '' || !take) return state;
  const name = (text(action.name) ?? '').trim();
  const note = (text(action.note) ?? '').trim();
  const next: Take = { ...take, name: name === '' ? take.name : name };
  if (note === '') delete next.note;
  else next.note = note;
  if (next.name === take.name && next.note === take.note) return state;
  return withTakes(state, takes.map((t) => (t.id === id ? next : t)), activeTakeId(state));
};

const setTakeRating: Branch = (state, action) => {
  const id = text(action.takeId);
  const takes = takesOf(state);
  const take = takes.find((t) => t.id === id);
  if (state.activeImage === '' || !take || !finite(action.rating)) return state;
  const rating = Math.min(5, Math.max(0, Math.round(action.rating)));
  if ((take.rating ?? 0) === rating) return state;
  const next: Take = { ...take };
  if (rating === 0) delete next.rating;
  else next.rating = rating;
  return withTakes(state, takes.map((t) => (t.id === id ? next : t)), activeTakeId(state));
};

const restoreTakes: Branch = (state, action) => {
  const imageId = text(action.imageId);
  if (imageId === null || !Array.isArray(action.versions)) return state;
  const hooks = pipelineSlots().upgradeHooks;
  const takes: Take[] = [];
  for (const version of action.versions) {
    if (!isRecord(version) || typeof version.id !== 'string') continue;
    const doc = upgradeGraph({ nodes: version.nodes, wires: version.wires }, hooks);
    const take: Take = { id: version.id, name: text(version.name) ?? version.id, nodes: doc.nodes, wires: doc.wires };
    if (typeof version.note === 'string' && version.note.trim() !== '') take.note = version.note.trim();
    if (finite(version.rating) && Math.round(version.rating) >= 1) take.rating = Math.min(5, Math.round(version.rating));
    takes.push(take);
  }
  if (takes.length === 0) return state;
  const wanted = text(action.activeVersion);
  const active = takes.some((t) => t.id === wanted) ? wanted! : takes[0].id;
  return { ...state, takes: { ...state.takes, [imageId]: takes }, activeTakes: { ...state.activeTakes, [imageId]: active } };
};

/** At most this many takes side by side. */
const MULTI_MAX = 4;

const toggleMultiTake: Branch = (state, action) => {
  const id = text(action.takeId);
  const takes = takesOf(state);
  if (id === null || !takes.some((t) => t.id === id)) return state;
  if (state.multiTakes.includes(id)) {
    const rest = state.multiTakes.filter((t) => t !== id);
    return { ...state, multiTakes: rest.length < 2 ? [] : rest };
  }
  let multi = state.multiTakes.length === 0 ? [activeTakeId(state)] : [...state.multiTakes];
  if (!multi.includes(id)) multi = [...multi, id];
  if (multi.length > MULTI_MAX) return state;
  return multi.length < 2 ? state : { ...state, multiTakes: multi };
};

export const TAKE_BRANCHES: Readonly<Record<string, Branch>> = {
  new_take: newTake,
  switch_take: switchTake,
  delete_take: deleteTake,
  update_take: updateTake,
  set_take_rating: setTakeRating,
  restore_takes: restoreTakes,
  toggle_multi_take: toggleMultiTake,
  clear_multi_takes: (state) => (state.multiTakes.length === 0 ? state : { ...state, multiTakes: [] }),
  set_compare_take: (state, action) => {
    const id = action.id === null ? null : text(action.id);
    if (action.id !== null && id === null) return state;
    return state.compareTake === id ? state : { ...state, compareTake: id };
  },
};
