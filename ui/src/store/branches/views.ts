// Reducer branches of the analysis views that replace or overlay the picture (mask, depth,
// halation, zones, collisions, detail bands, influence, colour-set masks) and the small viewer
// readouts around them. Each view switched on switches the others off.
import { finite, text, withFields, type Branch } from '../helpers';
import type { AppState } from '../state';

/** The widest tolerance the collision view takes, in percent of the tonal range. */
export const COLLISION_TOLERANCE_MAX = 15;

/** Every analysis view off. */
const ALL_OFF: Partial<AppState> = {
  maskView: null,
  depthView: false,
  halationView: false,
  collisionView: false,
  zonesView: false,
  detailEqView: null,
  influenceView: null,
  csetMaskView: null,
};

/** The state with one view set and every other analysis view off. */
function only(state: AppState, view: Partial<AppState>): AppState {
  return withFields(state, { ...ALL_OFF, ...view });
}

const toggleDepthView: Branch = (state, action) => {
  const mask = text(action.mask);
  const flavor = text(action.flavor);
  if (mask !== null && flavor !== null) {
    if (state.maskView === mask) return { ...state, maskRed: !state.maskRed };
    return { ...only(state, { maskView: mask }), maskRed: true };
  }
  if (flavor !== null) {
    if (state.depthView) return { ...state, maskRed: !state.maskRed };
    return { ...only(state, { depthView: true }), maskRed: flavor === 'red' };
  }
  // Over the mask being viewed, the depth map comes and goes with the mask view kept beneath it.
  if (mask !== null && state.maskView === mask) return { ...state, depthView: !state.depthView };
  return state.depthView ? { ...state, depthView: false } : only(state, { depthView: true });
};

const toggleDetailEqView: Branch = (state, action) => {
  const id = text(action.id);
  if (id === null || !finite(action.band)) return state;
  const band = Math.min(5, Math.max(1, Math.round(action.band)));
  if (state.detailEqView?.id === id && state.detailEqView.band === band) return { ...state, detailEqView: null };
  return only(state, { detailEqView: { id, band } });
};

const toggleInfluenceView: Branch = (state, action) => {
  const id = text(action.id);
  const mode = text(action.mode) ?? 'mask';
  if (id === null) return state;
  if (state.influenceView?.id === id && state.influenceView.mode === mode) return { ...state, influenceView: null };
  return only(state, { influenceView: { id, mode } });
};

const toggleCsetMaskView: Branch = (state, action) => {
  const n = finite(action.n) ? Math.round(action.n) : null;
  if (n === null || state.csetMaskView === n) return state.csetMaskView === null ? state : { ...state, csetMaskView: null };
  return only(state, { csetMaskView: n });
};

const switchView =
  (field: 'halationView' | 'collisionView' | 'zonesView'): Branch =>
  (state) =>
    state[field] ? { ...state, [field]: false } : only(state, { [field]: true });

export const VIEW_BRANCHES: Readonly<Record<string, Branch>> = {
  // With a mask id, the view of that mask: on when another mask (or none) was shown, off when it was.
  toggle_mask_view: (state, action) => {
    const mask = text(action.mask);
    if (mask !== null) return state.maskView === mask ? { ...state, maskView: null } : only(state, { maskView: mask });
    return state.maskView ? { ...state, maskView: null } : only(state, { maskView: true });
  },
  toggle_mask_flavor: (state) => ({ ...state, maskRed: !state.maskRed }),
  toggle_depth_view: toggleDepthView,
  toggle_depth_view_subject: (state) => {
    const fit = (state as { depthViewFit?: string | null }).depthViewFit === 'subject' ? null : 'subject';
    return { ...state, depthViewFit: fit } as AppState;
  },
  toggle_collision_view: switchView('collisionView'),
  set_collision_tolerance: (state, action) => (finite(action.percent) ? withFields(state, { collisionTolerance: Math.min(COLLISION_TOLERANCE_MAX, Math.max(0, Math.round(action.percent))) }) : state),
  toggle_halation_view: switchView('halationView'),
  toggle_zones_view: switchView('zonesView'),
  toggle_zones_fold: (state) => ({ ...state, zonesOpen: !state.zonesOpen }),
  toggle_detail_eq_view: toggleDetailEqView,
  toggle_influence_view: toggleInfluenceView,
  toggle_cset_mask_view: toggleCsetMaskView,
  probe_node: (state, action) => {
    const id = text(action.id);
    return withFields(state, { probeNode: id === null || state.probeNode === id ? null : id });
  },
  ab_compare: (state, action) => withFields(state, { abCompare: (action.value ?? null) as AppState['abCompare'] }),
  set_harmony: (state, action) => {
    const v = action.value as Partial<AppState['harmony']> | null | undefined;
    if (!v || typeof v !== 'object') return state;
    const h = state.harmony;
    return withFields(state, {
      harmony: { mode: typeof v.mode === 'string' ? v.mode : h.mode, anchor: finite(v.anchor) ? v.anchor : h.anchor, strength: finite(v.strength) ? v.strength : h.strength },
    });
  },
  toggle_spectrum_selection: (state) => ({ ...state, spectrumSel: !state.spectrumSel }),
  toggle_gamut_view: (state) => ({ ...state, gamutView: !state.gamutView }),
  recompute_depth: (state) => (state.activeImage === '' ? state : { ...state, depthEpoch: state.depthEpoch + 1, depthRecompute: { image: state.activeImage, epoch: state.depthEpoch + 1 } }),
  depth_settled: (state) => withFields(state, { depthRecompute: null }),
  file_passes_known: (state, action) => {
    const image = text(action.image);
    if (image === null || !Array.isArray(action.passes)) return state;
    const depth = typeof action.depth === 'string' ? action.depth : null;
    const normals = typeof action.normals === 'string' ? action.normals : null;
    return withFields(state, { filePasses: { image, passes: action.passes as never, depth, normals, camera: action.camera === true, objectIds: action.objectIds === true } });
  },
  smart_select_ask: (state) => ({ ...state, smartAsk: state.smartAsk + 1 }),
  set_recolor_cell: (state, action) => (typeof action.cell === 'string' ? withFields(state, { recolorCell: action.cell }) : state),
  set_console_band: (state, action) => (typeof action.id === 'string' ? withFields(state, { consoleBand: action.id }) : state),
  copy_curve: (state, action) => withFields(state, { curveClipboard: (action.clip ?? null) as AppState['curveClipboard'] }),
  copy_recolor_curve: (state, action) => withFields(state, { recolorClipboard: (action.clip ?? null) as AppState['recolorClipboard'] }),
  set_curve_mode: (state, action) => withFields(state, { curveMode: action.mode === 'rgb' || action.mode === 'cmy' ? action.mode : null }),
};
