// One-time adjustments of a loaded graph, which the graph loading applies to the photograph it
// loaded (no history step): stack and profile defaults of older graphs, the rendered-source
// bypass of a neutral Tone Profile, old colour-checker fits, neutral Curves and Levels moved after
// the Tone Profile, and the Black & White curve faces split.
import { convertLegacyFit, type CheckerFit } from '../../graph/colorMath';
import { readJsonRecord } from '../../graph/curves';
import { stackRolloff } from '../../graph/defaultGraph';
import { extractFromChain, pictureOutputWires, type Doc } from '../../graph/edit';
import { MAIN_SEAT, updateNode, type GraphNode, type GraphWire } from '../../graph/model';
import { text, type Branch } from '../helpers';
import type { AppState } from '../state';

const TONE_PROFILE = 'tervix.tone_profile';
/** How long a fit text may be before it is read. */
const MAX_FIT_CHARS = 16_000;

/** Runs `adjust` on the graph when the action names the active photograph (or none). */
const forActive =
  (adjust: (state: AppState) => AppState): Branch =>
  (state, action) => {
    const id = text(action.id) ?? text(action.imageId);
    return id !== null && id !== state.activeImage ? state : adjust(state);
  };

function withProfile(state: AppState, update: (n: GraphNode) => GraphNode): AppState {
  const profile = state.nodes.find((n) => n.type === TONE_PROFILE);
  if (!profile) return state;
  const next = update(profile);
  return next === profile ? state : { ...state, nodes: updateNode(state.nodes, profile.id, () => next) };
}

const mergedDefaults = forActive((state) => {
  const entry = state.images.find((i) => i.id === state.activeImage);
  if (!entry || entry.edited) return state;
  return withProfile(state, (n) => {
    const rolloff = stackRolloff(entry, n.params?.highlight_rolloff ?? 0);
    return rolloff === null ? n : { ...n, params: { ...n.params, highlight_rolloff: rolloff } };
  });
});

const OLD_DEFAULTS: Readonly<Record<string, readonly number[]>> = { contrast: [100], highlight_rolloff: [0, 70], development: [0] };

const profileDefaults = forActive((state) =>
  withProfile(state, (n) => {
    const p = n.params ?? {};
    if (p.baseline_ev !== undefined) return n;
    if (!Object.entries(OLD_DEFAULTS).every(([k, values]) => values.includes(p[k] ?? values[0]))) return n;
    return { ...n, params: { ...p, baseline_ev: 1.3, shadow_toe: 50, highlight_rolloff: Math.max(25, p.highlight_rolloff ?? 0) } };
  }),
);

const renderedBypass = forActive((state) => withProfile(state, (n) => (n.enabled === false ? n : { ...n, enabled: false })));

function readFit(raw: string | undefined): CheckerFit | null {
  const v = readJsonRecord(raw, MAX_FIT_CHARS);
  return v && Array.isArray(v.matrix) ? (v as CheckerFit) : null;
}

const MATRIX_PARAMS = ['m00', 'm01', 'm02', 'm10', 'm11', 'm12', 'm20', 'm21', 'm22'];

const legacyFits = forActive((state) => {
  let nodes = state.nodes;
  for (const n of state.nodes) {
    if (n.type !== 'tervix.color_checker') continue;
    const fit = readFit(n.textParams?.fit);
    const converted = fit ? convertLegacyFit(fit) : null;
    if (!converted) continue;
    const values = Object.fromEntries(MATRIX_PARAMS.map((k, i) => [k, converted.matrix[i]]));
    nodes = updateNode(nodes, n.id, (x) => ({ ...x, params: { ...x.params, ...values }, textParams: { ...x.textParams, fit: JSON.stringify(converted) } }));
  }
  return nodes === state.nodes ? state : { ...state, nodes };
});

/** Whether `id` comes before the node `after` along the picture chain. */
function before(doc: Doc, id: string, after: string): boolean {
  const seen = new Set<string>();
  for (let at: string | undefined = id; at !== undefined && !seen.has(at); ) {
    seen.add(at);
    const out: GraphWire | undefined = pictureOutputWires(doc, at)[0];
    if (!out) return false;
    if (out.to === after) return true;
    at = out.to;
  }
  return false;
}

/** The graph with a node moved from before the Tone Profile to right after it (after `behind`
 * too when that already follows it). */
function movedLate(state: AppState, id: string, neutral: (n: GraphNode) => boolean, behind: string | null): AppState {
  const node = state.nodes.find((n) => n.id === id);
  const profile = state.nodes.find((n) => n.type === TONE_PROFILE);
  const doc: Doc = { nodes: state.nodes, wires: state.wires };
  if (!node || !profile || !neutral(node) || !before(doc, id, profile.id)) return state;
  const out = extractFromChain(doc, id);
  const afterProfile = pictureOutputWires(out, profile.id)[0];
  const anchor = behind !== null && afterProfile?.to === behind ? behind : profile.id;
  const wire = pictureOutputWires(out, anchor)[0];
  if (!wire) return state;
  const wires = out.wires.map((w) => (w === wire ? { ...w, from: id } : w));
  return { ...state, nodes: out.nodes as GraphNode[], wires: [...wires, { from: anchor, to: id, toPort: MAIN_SEAT, kind: 'image' }] };
}

const IDENTITY_TOLERANCE = 1e-6;
const isIdentity = (pts: ReadonlyArray<readonly [number, number]>) =>
  pts.length === 0 || (pts.length === 2 && Math.abs(pts[0][0]) + Math.abs(pts[0][1]) < IDENTITY_TOLERANCE && Math.abs(pts[1][0] - 1) + Math.abs(pts[1][1] - 1) < IDENTITY_TOLERANCE);
const neutralCurves = (n: GraphNode) => Object.values(n.curves ?? {}).every(isIdentity);
const LEVELS_DEFAULTS: Readonly<Record<string, number>> = { black: 0, white: 1, gamma: 1, black_soft: 0, white_soft: 0 };
const neutralLevels = (n: GraphNode) => Object.entries(LEVELS_DEFAULTS).every(([k, v]) => (n.params?.[k] ?? v) === v);

const curvesLate = forActive((state) => movedLate(state, 'curves', neutralCurves, 'levels'));
const levelsLate = forActive((state) => movedLate(state, 'levels', neutralLevels, null));

const splitCurveFaces = forActive((state) => {
  let nodes = state.nodes;
  for (const n of state.nodes) {
    if (n.type !== 'tervix.black_white' || !n.curveInterp) continue;
    const t = n.textParams ?? {};
    if (t.ir_interp && t.depth_interp) continue;
    nodes = updateNode(nodes, n.id, (x) => ({ ...x, textParams: { ...t, ir_interp: t.ir_interp || n.curveInterp!, depth_interp: t.depth_interp || n.curveInterp! } }));
  }
  return nodes === state.nodes ? state : { ...state, nodes };
});

export const LOAD_ADJUST_BRANCHES: Readonly<Record<string, Branch>> = {
  apply_merged_defaults: mergedDefaults,
  apply_profile_defaults: profileDefaults,
  apply_rendered_bypass: renderedBypass,
  convert_legacy_fits: legacyFits,
  move_curves_late: curvesLate,
  move_levels_late: levelsLate,
  split_curve_faces: splitCurveFaces,
};
