// Reducer branches of the on-image pickers: arming and disarming each one, and the hover values
// the viewer reports while one is armed. Arming one disarms the others (the pipeline's picker
// housekeeping); hover setters that would store the same value return the very state.
import { findNodeDeep } from '../../graph/model';
import { finite, isRecord, samePlain, text, withFields, type Branch } from '../helpers';
import { PICKERS, type AppState } from '../state';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A picker keyed by a node id: the same id again disarms it. */
const toggleById =
  (field: 'toneEqPick' | 'recolorPick' | 'consolePick' | 'depthBandPick', key = 'id'): Branch =>
  (state, action) => {
    const id = text(action[key]);
    if (id === null || state[field] === id) return state[field] === null ? state : { ...state, [field]: null };
    return { ...state, [field]: id };
  };

/** A switch picker. */
const toggleFlag =
  (field: 'dofPick' | 'keyLightPick' | 'inspectPick' | 'profileDraw', also: Partial<AppState> = {}): Branch =>
  (state) =>
    state[field] ? { ...state, [field]: false } : { ...state, ...also, [field]: true };

/** A hover readout, kept only while its picker is armed. */
const hover =
  (field: keyof AppState, armed: (s: AppState) => boolean, key: string, read: (v: unknown) => unknown = (v) => (finite(v) ? clamp(v, 0, 1) : null)): Branch =>
  (state, action) => {
    if (!armed(state)) return state;
    return withFields(state, { [field]: read(action[key]) } as Partial<AppState>);
  };

/** A black-and-white picker: {id} names the node it acts on (the Develop conversion "bw" when
 * absent). Armed for that node it disarms; armed for another it moves over, starting afresh. */
const toggleBw =
  (armed: (s: AppState) => boolean, on: Partial<AppState>, off: Partial<AppState>): Branch =>
  (state, action) => {
    const node = text(action.id) || 'bw';
    if (armed(state) && state.bwNode === node) return { ...state, ...off };
    return { ...state, ...on, bwNode: node };
  };

const hue = (v: unknown) => (finite(v) ? ((v % 360) + 360) % 360 : null);

/** A profile line: points clamped to the frame, repeats dropped; fewer than two distinct points
 * clear it. */
export function profileLineOf(line: unknown): AppState['profileLine'] {
  const raw = isRecord(line) && Array.isArray(line.points) ? line.points : Array.isArray(line) ? line : [];
  const points: Array<{ x: number; y: number }> = [];
  for (const p of raw.slice(0, 4096)) {
    const x = isRecord(p) ? p.x : Array.isArray(p) ? p[0] : undefined;
    const y = isRecord(p) ? p.y : Array.isArray(p) ? p[1] : undefined;
    if (!finite(x) || !finite(y)) continue;
    const q = { x: clamp(x, 0, 1), y: clamp(y, 0, 1) };
    if (points.some((o) => o.x === q.x && o.y === q.y)) continue;
    points.push(q);
  }
  return points.length >= 2 ? { points } : null;
}

const armWbPick: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || state.wbPick === id) return state.wbPick === null ? state : { ...state, wbPick: null };
  return { ...state, wbPick: id, toneEqPick: null, curvePick: null, curveHoverX: null };
};

const armCsetDropper: Branch = (state, action) => {
  const n = finite(action.n) ? Math.round(action.n) : null;
  if (n === null || state.csetDropper === n) return state.csetDropper === null ? state : { ...state, csetDropper: null, csetHoverHue: null };
  return { ...state, csetDropper: n };
};

const toggleRecolorMatch: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || state.recolorMatch?.id === id) return state.recolorMatch === null ? state : { ...state, recolorMatch: null };
  return { ...state, recolorMatch: { id, source: null } };
};

const armZonePlace: Branch = (state, action) => {
  const zone = action.zone ?? null;
  const same = state.zonePlace !== null && samePlain(state.zonePlace.zone, zone) && state.zonePlace.first === null;
  if (zone === null || same) return state.zonePlace === null ? state : { ...state, zonePlace: null };
  return { ...state, zonePlace: { zone: zone as never, first: null } };
};

const toggleConsolePick: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || state.consolePick === id) return state.consolePick === null ? state : { ...state, consolePick: null, consolePickBand: null };
  return { ...state, consolePick: id, consolePickBand: (action.band ?? null) as AppState['consolePickBand'] };
};

const toggleRecolorPairPick: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || state.recolorPairPick?.id === id) return state.recolorPairPick === null ? state : { ...state, recolorPairPick: null };
  return { ...state, recolorPairPick: { id, first: null } };
};

const toggleChartPlace: Branch = (state, action) => {
  const id = text(action.id);
  if (state.chartPlace !== null) return { ...state, chartPlace: null };
  if (id === null || findNodeDeep(state.nodes, id)?.type !== 'tervix.color_checker') return state;
  return { ...state, chartPlace: id };
};

/** The state with every on-image picker disarmed (the very state when none is armed). */
export function withPickersDisarmed(state: AppState): AppState {
  let s = state;
  for (const [key, off] of PICKERS) if (s[key] !== off && s[key] !== undefined) s = { ...s, [key]: off };
  return s;
}

const disarmPickers: Branch = (state) => withPickersDisarmed(state);

export const PICKER_BRANCHES: Readonly<Record<string, Branch>> = {
  arm_cset_dropper: armCsetDropper,
  set_cset_hover: hover('csetHoverHue', (s) => s.csetDropper !== null, 'hue', hue),
  toggle_tone_eq_pick: toggleById('toneEqPick'),
  set_tone_eq_hover: hover('toneEqHoverX', (s) => s.toneEqPick !== null, 'x'),
  arm_wb_pick: armWbPick,
  toggle_recolor_pick: toggleById('recolorPick'),
  set_recolor_hover: hover('recolorHoverX', (s) => s.recolorPick !== null, 'x'),
  toggle_recolor_match: toggleRecolorMatch,
  set_recolor_match_source: (state, action) => (state.recolorMatch === null ? state : withFields(state, { recolorMatch: { ...state.recolorMatch, source: (action.source ?? null) as never } })),
  toggle_bw_separate: toggleBw((s) => s.bwSeparate !== null, { bwSeparate: { source: null } }, { bwSeparate: null }),
  set_bw_separate_source: (state, action) => (state.bwSeparate === null ? state : withFields(state, { bwSeparate: { source: (action.source ?? null) as never } })),
  toggle_bw_pick: toggleBw((s) => s.bwPick, { bwPick: true }, { bwPick: false }),
  set_bw_hover: hover('bwHoverHue', (s) => s.bwPick, 'hue', hue),
  arm_zone_place: armZonePlace,
  set_zone_place_first: (state, action) => (state.zonePlace === null ? state : withFields(state, { zonePlace: { ...state.zonePlace, first: (action.first ?? null) as never } })),
  set_zone_hover: (state, action) => withFields(state, { zoneHover: (action.zone ?? null) as AppState['zoneHover'] }),
  toggle_console_pick: toggleConsolePick,
  toggle_recolor_pair_pick: toggleRecolorPairPick,
  recolor_pair_first: (state, action) => (state.recolorPairPick === null ? state : withFields(state, { recolorPairPick: { ...state.recolorPairPick, first: (action.end ?? null) as never } })),
  toggle_profile_draw: toggleFlag('profileDraw'),
  set_profile_line: (state, action) => withFields(state, { profileLine: profileLineOf(action.line) }),
  toggle_profile_edit: (state) => (state.profileEdit ? { ...state, profileEdit: false } : state.profileLine === null ? state : { ...state, profileEdit: true }),
  set_profile_radius: (state, action) => (finite(action.radius) ? withFields(state, { profileRadius: clamp(Math.round(action.radius), 0, 250) }) : state),
  toggle_profile_band: (state) => ({ ...state, profileBand: !state.profileBand }),
  set_profile_hover: (state, action) => withFields(state, { profileHover: finite(action.t) ? clamp(action.t, 0, 1) : null }),
  toggle_depth_band_pick: toggleById('depthBandPick', 'mask'),
  toggle_inspect_pick: toggleFlag('inspectPick'),
  inspect_at: (state, action) => (finite(action.x) && finite(action.y) ? withFields(state, { inspectPoint: { x: clamp(action.x, 0, 1), y: clamp(action.y, 0, 1) } }) : state),
  close_inspect: (state) => withFields(state, { inspectPoint: null, inspectPick: false }),
  toggle_keylight_pick: toggleFlag('keyLightPick', { dofPick: false }),
  select_keylight: (state, action) => withFields(state, { keyLightSel: finite(action.index) ? Math.round(action.index) : null }),
  toggle_dof_pick: toggleFlag('dofPick', { keyLightPick: false }),
  toggle_chart_place: toggleChartPlace,
  disarm_pickers: disarmPickers,
};
