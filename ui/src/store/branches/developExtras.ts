// Smaller Develop actions: a Gamut Map after a node, a colour-chart calibration written into the
// Color Checker, a lens character's flare light added to Depth Lighting and Lens Flare, and the
// bright spots the back end found for a flare.
import { readJsonList } from '../../graph/curves';
import { freeSpot, newNode, type Doc } from '../../graph/edit';
import { MAIN_SEAT, updateNode, type GraphNode, type GraphWire } from '../../graph/model';
import { finite, isRecord, text, withEdited, type Branch } from '../helpers';
import type { AppState } from '../state';
import { ensureSectionNode } from './develop';

const GAMUT_ID = /^gamutmap_(\d+)$/;
const GAMUT_OFFSET = { x: 180, y: 64 };

const addGamutMapAfter: Branch = (state, action) => {
  const id = text(action.id);
  const node = id === null ? undefined : state.nodes.find((n) => n.id === id);
  if (!node) return state;
  const n = Math.max(0, ...state.nodes.map((x) => Number(GAMUT_ID.exec(x.id)?.[1] ?? 0)));
  const at = freeSpot({ x: (node.x ?? 0) + GAMUT_OFFSET.x, y: (node.y ?? 0) + GAMUT_OFFSET.y }, state.nodes);
  const gamut = newNode('tervix.gamut_map', `gamutmap_${n + 1}`, { x: at.x, y: at.y });
  gamut.params = { ...gamut.params, amount: 100 };
  const picture = (w: GraphWire) => w.from === node.id && w.fromPort === undefined && w.kind !== 'mask';
  const wires: GraphWire[] = [...state.wires.map((w) => (picture(w) ? { ...w, from: gamut.id } : w)), { from: node.id, to: gamut.id, toPort: MAIN_SEAT, kind: 'image' }];
  return { ...state, nodes: [...state.nodes, gamut], wires };
};

const MATRIX_PARAMS = ['m00', 'm01', 'm02', 'm10', 'm11', 'm12', 'm20', 'm21', 'm22'];

const applyCalibration: Branch = (state, action) => {
  const m = action.matrix;
  if (!Array.isArray(m) || m.length !== 9 || !m.every(finite)) return state;
  const doc = ensureSectionNode(state, { nodes: state.nodes, wires: state.wires }, 'colorchecker', true);
  const values: Record<string, number> = Object.fromEntries(MATRIX_PARAMS.map((k, i) => [k, m[i] as number]));
  if (finite(action.exposure)) values.exposure = action.exposure;
  const texts: Record<string, string> = {};
  if (typeof action.chart === 'string') texts.chart = action.chart;
  if (action.fit !== undefined) texts.fit = typeof action.fit === 'string' ? action.fit : JSON.stringify(action.fit);
  const nodes = updateNode(doc.nodes, 'colorchecker', (n) => ({ ...n, enabled: true, params: { ...n.params, ...values }, textParams: { ...n.textParams, ...texts } }));
  return withEdited({ ...state, nodes: nodes as GraphNode[], wires: doc.wires as GraphWire[] }, state.activeImage);
};

/** How long a stored light list may be before it is read; longer reads as empty. */
const MAX_LIGHTS_CHARS = 64_000;

function readLights(raw: string | undefined): Record<string, unknown>[] {
  return readJsonList(raw, MAX_LIGHTS_CHARS)?.filter(isRecord) ?? [];
}

const addCharacterFlareLight: Branch = (state, action) => {
  const light = action.light;
  if (!isRecord(light)) return state;
  let doc: Doc = { nodes: state.nodes, wires: state.wires };
  doc = ensureSectionNode(state, doc, 'keylight', true);
  doc = ensureSectionNode(state, doc, 'flare', true);
  const key = doc.nodes.find((n) => n.id === 'keylight')!;
  let lights = readLights(key.textParams?.lights);
  const p = key.params ?? {};
  if (lights.length === 0 && (p.strength ?? 0) !== 0) lights = [{ kind: 'directional', azimuth: p.azimuth ?? 45, elevation: p.elevation ?? 45, strength: p.strength }];
  const { strength, ...rest } = light;
  lights = [...lights, strength === undefined ? rest : { ...rest, power: strength }];
  const list = JSON.stringify(lights);
  let nodes = doc.nodes;
  for (const id of ['keylight', 'flare']) nodes = updateNode(nodes, id, (n) => ({ ...n, enabled: true, textParams: { ...n.textParams, lights: list } }));
  return { ...state, nodes: nodes as GraphNode[], wires: doc.wires as GraphWire[] };
};

const flareSpotsFound: Branch = (state: AppState, action) => {
  const id = text(action.id);
  if (text(action.image) !== state.activeImage || id === null || !Array.isArray(action.spots)) return state;
  const spots = JSON.stringify(action.spots);
  const node = state.nodes.find((n) => n.id === id && n.type === 'tervix.flare');
  if (!node || node.textParams?.spots === spots) return state;
  // The region patch showed the old spots: the next frame renders afresh.
  const view = state.view.roiPatch === null ? state.view : { ...state.view, roiPatch: null };
  return { ...state, view, nodes: updateNode(state.nodes, id, (n) => ({ ...n, textParams: { ...n.textParams, spots } })) };
};

export const DEVELOP_EXTRA_BRANCHES: Readonly<Record<string, Branch>> = {
  add_gamut_map_after: addGamutMapAfter,
  apply_calibration: applyCalibration,
  add_character_flare_light: addCharacterFlareLight,
  flare_spots_found: flareSpotsFound,
};
