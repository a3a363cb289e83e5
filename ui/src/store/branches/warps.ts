// The grid warp's mesh and the shape warp's shapes: reading them from the warp node's texts
// (outside input: bounded in size and count, non-finite values dropped), writing them back,
// evaluating the mesh for drawing and picking, and the store actions that edit them.
import { newCanonicalNode } from '../../graph/canonical';
import { insertCanonical } from '../../graph/edit';
import { findNodeDeep, updateNodeDeep, type GraphNode } from '../../graph/model';
import { finite, isRecord, text, withFields, type Branch } from '../helpers';
import { pipelineSlots } from '../slots';
import type { AppState } from '../state';

export const MAX_CELLS = 64;
export const MAX_SHAPES = 256;
/** The longest mesh or shape text read; longer texts read as empty. */
const MAX_TEXT = 1 << 20;
const GRID_TYPE = 'tervix.grid_warp';
const SHAPE_TYPE = 'tervix.shape_warp';

export interface Mesh {
  cols: number;
  rows: number;
  us: number[];
  vs: number[];
  /** One [dx, dy] per vertex, row by row. */
  d: Array<[number, number]>;
  lattice: number[] | null;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round6 = (v: number) => Math.round(v * 1e6) / 1e6;
const cells = (v: unknown, fallback: number) => (finite(v) ? clamp(Math.round(v), 1, MAX_CELLS) : fallback);

function parseList(raw: unknown): unknown[] | null {
  if (typeof raw !== 'string' || raw.length === 0 || raw.length > MAX_TEXT) return null;
  try {
    const v = JSON.parse(raw) as unknown;
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

export const uniform = (n: number) => Array.from({ length: n + 1 }, (_, i) => i / n);

/** Line positions: n + 1 values strictly rising from exactly 0 to exactly 1, else uniform. */
function axisOf(raw: unknown, n: number): number[] {
  const list = parseList(raw);
  if (!list || list.length !== n + 1 || list[0] !== 0 || list[n] !== 1) return uniform(n);
  for (let i = 0; i <= n; i += 1) if (!finite(list[i]) || (i > 0 && (list[i] as number) <= (list[i - 1] as number))) return uniform(n);
  return list as number[];
}

/** The default density of a new grid: 4 x 3 landscape, 3 x 4 portrait, 3 x 3 square. */
export function defaultDensity(frameAspect: number): [number, number] {
  if (Math.abs(frameAspect - 1) < 1e-6) return [3, 3];
  return frameAspect > 1 ? [4, 3] : [3, 4];
}

export function identityMesh(cols: number, rows: number): Mesh {
  return { cols, rows, us: uniform(cols), vs: uniform(rows), d: Array.from({ length: (cols + 1) * (rows + 1) }, () => [0, 0]), lattice: null };
}

/** The mesh a grid warp node holds; unreadable texts read as uniform lines and zero offsets. */
export function readMesh(node: GraphNode | undefined): Mesh {
  const p = node?.params ?? {};
  const t = node?.textParams ?? {};
  const cols = cells(p.cols, 4);
  const rows = cells(p.rows, 3);
  const mesh = identityMesh(cols, rows);
  mesh.us = axisOf(t.cols_u, cols);
  mesh.vs = axisOf(t.rows_v, rows);
  const flat = parseList(t.mesh);
  if (flat && flat.length === 2 * mesh.d.length) {
    for (let k = 0; k < mesh.d.length; k += 1) {
      const dx = flat[2 * k];
      const dy = flat[2 * k + 1];
      if (finite(dx) && finite(dy)) mesh.d[k] = [dx, dy];
    }
  }
  const lattice = parseList(t.lattice);
  if (lattice && lattice.length === 6 && lattice.every(finite)) {
    const l = lattice as number[];
    if (l[0] * l[4] - l[1] * l[3] !== 0) mesh.lattice = l;
  }
  return mesh;
}

/** A mesh from outside (another window, a drag): sizes bounded, non-finite offsets dropped. */
export function meshOf(raw: unknown): Mesh | null {
  if (!isRecord(raw)) return null;
  const cols = cells(raw.cols, 0);
  const rows = cells(raw.rows, 0);
  if (cols === 0 || rows === 0) return null;
  const mesh = identityMesh(cols, rows);
  const axis = (v: unknown, n: number) => (Array.isArray(v) ? axisOf(JSON.stringify(v.slice(0, n + 2)), n) : uniform(n));
  mesh.us = axis(raw.us, cols);
  mesh.vs = axis(raw.vs, rows);
  if (Array.isArray(raw.d)) {
    for (let k = 0; k < Math.min(raw.d.length, mesh.d.length); k += 1) {
      const v = raw.d[k];
      if (Array.isArray(v) && finite(v[0]) && finite(v[1])) mesh.d[k] = [v[0], v[1]];
    }
  }
  if (Array.isArray(raw.lattice) && raw.lattice.length === 6 && raw.lattice.every(finite)) mesh.lattice = raw.lattice as number[];
  return mesh;
}

const isUniform = (axis: readonly number[]) => axis.every((v, i) => Math.abs(v - i / (axis.length - 1)) < 1e-12);

/** The node's parameters and texts for a mesh. */
export function meshFields(mesh: Mesh): { params: Record<string, number>; textParams: Record<string, string> } {
  return {
    params: { cols: mesh.cols, rows: mesh.rows },
    textParams: {
      mesh: JSON.stringify(mesh.d.flatMap(([dx, dy]) => [round6(dx), round6(dy)])),
      cols_u: isUniform(mesh.us) ? '' : JSON.stringify(mesh.us.map(round6)),
      rows_v: isUniform(mesh.vs) ? '' : JSON.stringify(mesh.vs.map(round6)),
      lattice: mesh.lattice ? JSON.stringify(mesh.lattice.map(round6)) : '',
    },
  };
}

const moved = (mesh: Mesh) => mesh.d.some(([dx, dy]) => dx !== 0 || dy !== 0) || mesh.lattice !== null;

// ---- Evaluation ----

const WEIGHTS = (t: number): [number, number, number, number] => [0.5 * (-t * t * t + 2 * t * t - t), 0.5 * (3 * t * t * t - 5 * t * t + 2), 0.5 * (-3 * t * t * t + 4 * t * t + t), 0.5 * (t * t * t - t * t)];

/** The cell holding a position (the first or last cell past the ends) and the parameter in it,
 * not clamped: past the ends the cubic carries on, as the renderer's does. */
function cellOf(axis: readonly number[], n: number, u: number): [number, number] {
  let i = 0;
  while (i < n - 1 && u >= axis[i + 1]) i += 1;
  const span = axis[i + 1] - axis[i];
  return [i, span > 0 ? (u - axis[i]) / span : 0];
}

/** The mesh's offset at mesh coordinates (u, v): Catmull-Rom weights over the 4 x 4 control
 * offsets around the cell (indexes clamped to the mesh). */
export function offsetAt(mesh: Mesh, u: number, v: number): [number, number] {
  const [i, t] = cellOf(mesh.us, mesh.cols, u);
  const [j, s] = cellOf(mesh.vs, mesh.rows, v);
  const wu = WEIGHTS(t);
  const wv = WEIGHTS(s);
  let dx = 0;
  let dy = 0;
  for (let b = 0; b < 4; b += 1) {
    const r = clamp(j - 1 + b, 0, mesh.rows);
    for (let a = 0; a < 4; a += 1) {
      const c = clamp(i - 1 + a, 0, mesh.cols);
      const w = wu[a] * wv[b];
      const d = mesh.d[r * (mesh.cols + 1) + c];
      dx += w * d[0];
      dy += w * d[1];
    }
  }
  return [dx, dy];
}

/** A vector through the inverse of the lattice's linear part. */
function throughInverse(l: readonly number[], x: number, y: number): [number, number] {
  const det = l[0] * l[4] - l[1] * l[3];
  return [(l[4] * x - l[1] * y) / det, (l[0] * y - l[3] * x) / det];
}

/** Mesh coordinates of a picture point: through the lattice when there is one. */
const meshCoords = (mesh: Mesh, x: number, y: number): [number, number] => {
  const l = mesh.lattice;
  return l ? [l[0] * x + l[1] * y + l[2], l[3] * x + l[4] * y + l[5]] : [x, y];
};

/** The warp's offset at a picture point: the mesh's offset at the point's mesh coordinates,
 * taken back through the inverse of the lattice's linear part. */
export function meshDisplacement(mesh: Mesh, x: number, y: number): [number, number] {
  const [u, v] = meshCoords(mesh, x, y);
  const d = offsetAt(mesh, u, v);
  return mesh.lattice ? throughInverse(mesh.lattice, d[0], d[1]) : d;
}

/** Where a control point lands on the picture: its place on the grid (back through the lattice)
 * moved by its offset. */
export function controlPoint(mesh: Mesh, k: number): [number, number] {
  const c = k % (mesh.cols + 1);
  const r = Math.floor(k / (mesh.cols + 1));
  const [u, v, dx, dy] = [mesh.us[c], mesh.vs[r], mesh.d[k][0], mesh.d[k][1]];
  const l = mesh.lattice;
  if (!l) return [u + dx, v + dy];
  const [ox, oy] = throughInverse(l, dx, dy);
  const [px, py] = throughInverse(l, u - l[2], v - l[5]);
  return [px + ox, py + oy];
}

const FIXED_POINT_STEPS = 6;
const NEWTON_STEPS = 20;
const NEWTON_STEP_CAP = 0.25;
const NEWTON_HALVINGS = 10;
const INVERSE_TOLERANCE = 1e-6;
const JACOBIAN_H = 1e-5;

/** The picture point the warp takes onto (x, y): a few fixed-point steps, then damped Newton
 * steps (each at most a quarter of the frame, halved while it does not lower the error) until
 * the warped point is within 1e-6 of the target. */
export function meshSourceOf(mesh: Mesh, x: number, y: number): [number, number] {
  const miss = (p: readonly [number, number]): [number, number] => {
    const d = meshDisplacement(mesh, p[0], p[1]);
    return [p[0] + d[0] - x, p[1] + d[1] - y];
  };
  let p: [number, number] = [x, y];
  for (let i = 0; i < FIXED_POINT_STEPS; i += 1) {
    const d = meshDisplacement(mesh, p[0], p[1]);
    p = [x - d[0], y - d[1]];
  }
  let e = miss(p);
  let err = Math.hypot(e[0], e[1]);
  for (let i = 0; i < NEWTON_STEPS && err >= INVERSE_TOLERANCE; i += 1) {
    const ex = miss([p[0] + JACOBIAN_H, p[1]]);
    const ey = miss([p[0], p[1] + JACOBIAN_H]);
    const [a, b, c, d] = [(ex[0] - e[0]) / JACOBIAN_H, (ey[0] - e[0]) / JACOBIAN_H, (ex[1] - e[1]) / JACOBIAN_H, (ey[1] - e[1]) / JACOBIAN_H];
    const det = a * d - b * c;
    if (!(Math.abs(det) > 1e-12)) break;
    let sx = -(d * e[0] - b * e[1]) / det;
    let sy = -(a * e[1] - c * e[0]) / det;
    const len = Math.hypot(sx, sy);
    if (len > NEWTON_STEP_CAP) [sx, sy] = [(sx * NEWTON_STEP_CAP) / len, (sy * NEWTON_STEP_CAP) / len];
    let moved = false;
    for (let h = 0; h <= NEWTON_HALVINGS; h += 1) {
      const q: [number, number] = [p[0] + sx, p[1] + sy];
      const eq = miss(q);
      const errQ = Math.hypot(eq[0], eq[1]);
      if (errQ < err) {
        [p, e, err, moved] = [q, eq, errQ, true];
        break;
      }
      [sx, sy] = [sx / 2, sy / 2];
    }
    if (!moved) break;
  }
  return p;
}

/** The mesh coordinates of what lies under a picture point once the warp is applied. */
export function meshPointUnder(mesh: Mesh, x: number, y: number): [number, number] {
  const [sx, sy] = meshSourceOf(mesh, x, y);
  return meshCoords(mesh, sx, sy);
}

/** The weights of a drag: 1 on a pick, fading over `influence` grid steps, 0 beyond. */
export function dragWeights(mesh: Mesh, picks: readonly number[], influence: number): Float64Array {
  const n = (mesh.cols + 1) * (mesh.rows + 1);
  const steps = new Int32Array(n).fill(-1);
  const queue: number[] = [];
  for (const p of picks) if (p >= 0 && p < n && steps[p] < 0) (steps[p] = 0), queue.push(p);
  for (let q = 0; q < queue.length; q += 1) {
    const k = queue[q];
    if (steps[k] >= influence) continue;
    const c = k % (mesh.cols + 1);
    const r = Math.floor(k / (mesh.cols + 1));
    for (const [dc, dr] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
      const cc = c + dc;
      const rr = r + dr;
      if (cc < 0 || rr < 0 || cc > mesh.cols || rr > mesh.rows) continue;
      const m = rr * (mesh.cols + 1) + cc;
      if (steps[m] < 0) (steps[m] = steps[k] + 1), queue.push(m);
    }
  }
  const w = new Float64Array(n);
  for (let k = 0; k < n; k += 1) {
    const s = steps[k];
    if (s === 0) w[k] = 1;
    else if (s > 0 && s <= influence) w[k] = 0.5 * (1 + Math.cos((Math.PI * s) / (influence + 1)));
  }
  return w;
}

/** A move on the picture as a change of a control offset (kept in the lattice's units when the
 * mesh has one). */
export function offsetChange(mesh: Mesh, dx: number, dy: number): [number, number] {
  const l = mesh.lattice;
  return l ? [l[0] * dx + l[1] * dy, l[3] * dx + l[4] * dy] : [dx, dy];
}

/** The mesh with every vertex moved on the picture by (dx, dy) times its weight. */
export function draggedMesh(mesh: Mesh, weights: Float64Array, dx: number, dy: number): Mesh {
  const [mx, my] = offsetChange(mesh, dx, dy);
  return { ...mesh, d: mesh.d.map(([x, y], k) => [x + weights[k] * mx, y + weights[k] * my]) };
}

/** The mesh resampled at a new set of lines (the warp kept as it was). */
function resampled(mesh: Mesh, us: number[], vs: number[]): Mesh {
  const cols = us.length - 1;
  const rows = vs.length - 1;
  const d: Array<[number, number]> = [];
  for (let r = 0; r <= rows; r += 1) for (let c = 0; c <= cols; c += 1) d.push(offsetAt(mesh, us[c], vs[r]));
  return { cols, rows, us, vs, d, lattice: mesh.lattice };
}

// ---- Store actions ----

/** The warp node an action edits: the named target, the store's, or the chain's own. */
function targetOf(state: AppState, action: Record<string, unknown>, type: string): { node: GraphNode | undefined; named: boolean; missing: boolean } {
  const name = text(action.target) ?? state.warpTarget;
  if (name !== null) {
    const node = findNodeDeep(state.nodes, name);
    return { node, named: true, missing: node === undefined };
  }
  return { node: state.nodes.find((n) => n.type === type), named: false, missing: false };
}

/** The state with the chain's own warp node of a type inserted in its canonical place. */
function withChainWarp(state: AppState, kind: 'gridwarp' | 'shapewarp'): { state: AppState; node: GraphNode } | null {
  const spec = newCanonicalNode(kind);
  if (!spec) return null;
  const doc = pipelineSlots().rewireMasks(insertCanonical({ nodes: state.nodes, wires: state.wires }, spec));
  const node = doc.nodes.find((n) => n.id === spec.id);
  return node ? { state: { ...state, nodes: doc.nodes, wires: doc.wires }, node } : null;
}

/** Writes a node's fields (switching it on when asked); the same state when nothing changes. */
function writeNode(state: AppState, id: string, patch: { params?: Record<string, number>; textParams?: Record<string, string> }, switchOn: boolean): AppState {
  const nodes = updateNodeDeep(state.nodes, id, (n) => {
    const params = { ...n.params, ...patch.params };
    const textParams = { ...n.textParams, ...patch.textParams };
    const same = Object.entries(patch.params ?? {}).every(([k, v]) => n.params?.[k] === v) && Object.entries(patch.textParams ?? {}).every(([k, v]) => (n.textParams?.[k] ?? '') === v);
    if (same && (!switchOn || n.enabled !== false)) return n;
    return { ...n, params, textParams, ...(switchOn ? { enabled: true } : {}) };
  });
  return nodes === state.nodes ? state : { ...state, nodes };
}

/** Runs a mesh change on the target's mesh. */
function meshAction(change: (mesh: Mesh, state: AppState, action: Record<string, unknown>) => Mesh | null, creates = true): Branch {
  return (state, action) => {
    const t = targetOf(state, action, GRID_TYPE);
    if (t.missing) return state;
    let s = state;
    let node = t.node;
    if (!node) {
      if (!creates) return state;
      const made = withChainWarp(state, 'gridwarp');
      if (!made) return state;
      ({ state: s, node } = made);
    }
    const before = readMesh(node);
    const next = change(before, s, action);
    if (next === null) return state;
    const fields = meshFields(next);
    const out = writeNode(s, node.id, fields, moved(next));
    const selected = state.gridWarp.selected.filter((k) => k < (next.cols + 1) * (next.rows + 1));
    const withSel = selected.length === state.gridWarp.selected.length ? out : { ...out, gridWarp: { ...out.gridWarp, selected } };
    return out === s && withSel === out && s === state ? state : { ...withSel, gridWarp: { ...withSel.gridWarp, live: null } };
  };
}

function lineAdded(axis: readonly number[], at: number): number[] | null {
  if (!(at > 0 && at < 1) || axis.length - 1 >= MAX_CELLS || axis.some((v) => Math.abs(v - at) < 1e-4)) return null;
  return [...axis, at].sort((a, b) => a - b);
}

const gridMesh = meshAction((_mesh, _s, action) => meshOf(action.mesh));

const gridDensity = meshAction((mesh, _s, action) => {
  const cols = cells(action.cols, mesh.cols);
  const rows = cells(action.rows, mesh.rows);
  if (cols === mesh.cols && rows === mesh.rows) return null;
  return resampled(mesh, uniform(cols), uniform(rows));
});

const gridLine = meshAction((mesh, _s, action) => {
  const axis = action.axis === 'col' ? 'col' : action.axis === 'row' ? 'row' : null;
  if (axis === null) return null;
  const lines = axis === 'col' ? mesh.us : mesh.vs;
  let next: number[] | null;
  if (finite(action.remove)) {
    const k = Math.round(action.remove);
    next = k > 0 && k < lines.length - 1 ? lines.filter((_, i) => i !== k) : null;
  } else next = finite(action.at) ? lineAdded(lines, action.at) : null;
  if (next === null) return null;
  return axis === 'col' ? resampled(mesh, next, mesh.vs) : resampled(mesh, mesh.us, next);
});

const gridReset = meshAction((mesh) => (moved(mesh) ? { ...mesh, d: mesh.d.map(() => [0, 0] as [number, number]), lattice: null } : null), false);

const vertexCount = (state: AppState) => {
  const t = targetOf(state, {}, GRID_TYPE);
  const m = readMesh(t.node);
  return { mesh: m, n: (m.cols + 1) * (m.rows + 1) };
};

const gridSelect: Branch = (state, action) => {
  const ids = Array.isArray(action.ids) ? action.ids.filter((v): v is number => finite(v) && Number.isInteger(v) && v >= 0) : [];
  const { n } = vertexCount(state);
  const valid = ids.filter((k) => k < n);
  const now = new Set(state.gridWarp.selected);
  if (action.mode === 'add') valid.forEach((k) => now.add(k));
  else if (action.mode === 'toggle') valid.forEach((k) => (now.has(k) ? now.delete(k) : now.add(k)));
  else {
    now.clear();
    valid.forEach((k) => now.add(k));
  }
  const selected = [...now].sort((a, b) => a - b);
  return withFields(state, { gridWarp: { ...state.gridWarp, selected } });
};

function neighbours(k: number, cols: number, rows: number): number[] {
  const c = k % (cols + 1);
  const r = Math.floor(k / (cols + 1));
  const out: number[] = [];
  if (c > 0) out.push(k - 1);
  if (c < cols) out.push(k + 1);
  if (r > 0) out.push(k - cols - 1);
  if (r < rows) out.push(k + cols + 1);
  return out;
}

const gridGrowShrink =
  (grow: boolean): Branch =>
  (state) => {
    const { mesh } = vertexCount(state);
    const sel = new Set(state.gridWarp.selected);
    const next = new Set<number>();
    for (const k of sel) {
      const around = neighbours(k, mesh.cols, mesh.rows);
      if (grow) [k, ...around].forEach((m) => next.add(m));
      else if (around.length === 4 && around.every((m) => sel.has(m))) next.add(k);
    }
    return withFields(state, { gridWarp: { ...state.gridWarp, selected: [...next].sort((a, b) => a - b) } });
  };

const setGridWarpUi: Branch = (state, action) => {
  const g = state.gridWarp;
  return withFields(state, {
    gridWarp: {
      ...g,
      influence: finite(action.influence) ? clamp(Math.round(action.influence), 0, 8) : g.influence,
      heat: action.heat === 'off' || action.heat === 'luma' || action.heat === 'chroma' ? action.heat : g.heat,
      link: typeof action.link === 'boolean' ? action.link : g.link,
    },
  });
};

const gridLive: Branch = (state, action) => withFields(state, { gridWarp: { ...state.gridWarp, live: action.mesh === null ? null : (meshOf(action.mesh) as never) } });

// ---- Shapes ----

export const SHAPE_KINDS: readonly string[] = ['ellipse', 'rectangle', 'triangle', 'crescent', 'trapeze', 'cross', 'semicircle'];

export interface Shape {
  id: string;
  name: string;
  enabled: boolean;
  shape: string;
  shape_amount: number;
  cx: number;
  cy: number;
  radius: number;
  feather: number;
  aspect: number;
  rotation: number;
  dx: number;
  dy: number;
  angle: number;
  scale: number;
  scale_y: number;
  amount: number;
  hold: boolean;
}

const num = (v: unknown, fallback: number) => (finite(v) ? v : fallback);

/** One shape read from outside: every field within its range, defaults for the rest. */
function shapeOf(raw: Record<string, unknown>, id: string): Shape {
  const scale = Math.max(0.01, num(raw.scale, 1));
  return {
    id,
    name: typeof raw.name === 'string' ? raw.name.slice(0, 200) : '',
    enabled: raw.enabled !== false,
    shape: typeof raw.shape === 'string' && SHAPE_KINDS.includes(raw.shape) ? raw.shape : 'ellipse',
    shape_amount: clamp(num(raw.shape_amount ?? raw.shapeAmount, 0.5), 0, 1),
    cx: num(raw.cx, 0.5),
    cy: num(raw.cy, 0.5),
    radius: Math.max(0.01, num(raw.radius, 0.25)),
    feather: clamp(num(raw.feather, 0.3), 0, 1),
    aspect: clamp(num(raw.aspect, 1), 0.1, 10),
    rotation: num(raw.rotation, 0),
    dx: num(raw.dx, 0),
    dy: num(raw.dy, 0),
    angle: num(raw.angle, 0),
    scale,
    scale_y: Math.max(0.01, num(raw.scale_y ?? raw.scaleY, scale)),
    amount: clamp(num(raw.amount, 1), 0, 1),
    hold: raw.hold === true,
  };
}

/** The shapes a shape warp node holds: at most 256, ids unique ("shape_<n>", the first free n
 * from the shape's position, for a missing or repeated one); unreadable text reads as none. */
export function readShapes(node: GraphNode | undefined): Shape[] {
  const list = parseList(node?.textParams?.shapes) ?? [];
  const taken = new Set<string>();
  const out: Shape[] = [];
  for (const [i, raw] of list.slice(0, MAX_SHAPES).entries()) {
    if (!isRecord(raw)) continue;
    let id = typeof raw.id === 'string' && raw.id !== '' ? raw.id : '';
    if (id === '' || taken.has(id)) {
      let n = i + 1;
      while (taken.has(`shape_${n}`)) n += 1;
      id = `shape_${n}`;
    }
    taken.add(id);
    out.push(shapeOf(raw, id));
  }
  return out;
}

export const shapesText = (shapes: readonly Shape[]) => JSON.stringify(shapes.map((sh) => Object.fromEntries(Object.entries(sh).map(([k, v]) => [k, typeof v === 'number' ? round6(v) : v]))));

/** Whether a shape moves the picture under it. */
export const shapeMoves = (sh: Shape) => sh.enabled && !sh.hold && sh.amount > 0 && (sh.dx !== 0 || sh.dy !== 0 || sh.angle !== 0 || sh.scale !== 1 || sh.scale_y !== 1);

/** Runs a change of the target's shape list; `creates` makes the chain's Shape Warp when missing. */
function shapeAction(change: (shapes: Shape[], state: AppState, action: Record<string, unknown>) => { shapes: Shape[]; state?: Partial<AppState> } | null, creates = false): Branch {
  return (state, action) => {
    const t = targetOf(state, action, SHAPE_TYPE);
    if (t.missing) return state;
    let s = state;
    let node = t.node;
    const before = readShapes(node);
    const result = change(before, state, action);
    if (result === null) return state;
    if (!node) {
      if (!creates) return state;
      const made = withChainWarp(state, 'shapewarp');
      if (!made) return state;
      ({ state: s, node } = made);
    }
    const next = writeNode(s, node.id, { textParams: { shapes: shapesText(result.shapes) } }, result.shapes.some(shapeMoves));
    return result.state ? { ...next, ...result.state } : next;
  };
}

const byId = (shapes: Shape[], id: unknown) => shapes.findIndex((sh) => sh.id === id);

const shapeAdd = shapeAction((shapes) => {
  if (shapes.length >= MAX_SHAPES) return null;
  const taken = new Set(shapes.map((sh) => sh.id));
  let n = shapes.length + 1;
  while (taken.has(`shape_${n}`)) n += 1;
  const fresh = shapeOf({}, `shape_${n}`);
  return { shapes: [...shapes, fresh], state: { shapeWarp: { selected: fresh.id, mode: 'position' } } };
}, true);

const shapeRemove = shapeAction((shapes, state, action) => {
  const at = byId(shapes, action.id);
  if (at < 0) return null;
  const rest = shapes.filter((_, i) => i !== at);
  const selected = rest.length > 0 ? rest[rest.length - 1].id : null;
  return { shapes: rest, state: { shapeWarp: { ...state.shapeWarp, selected } } };
});

/** A change of one shape's fields; nothing when the shape is missing or nothing changes. */
function shapePatch(make: (sh: Shape, action: Record<string, unknown>) => Shape | null, creates = false): Branch {
  return shapeAction((shapes, _state, action) => {
    const at = byId(shapes, action.id);
    if (at < 0) return null;
    const next = make(shapes[at], action);
    if (next === null || samePlainShape(next, shapes[at])) return null;
    return { shapes: shapes.map((sh, i) => (i === at ? next : sh)) };
  }, creates);
}

const samePlainShape = (a: Shape, b: Shape) => JSON.stringify(a) === JSON.stringify(b);

const shapeSet = shapePatch((sh, action) => {
  if (!isRecord(action.patch)) return null;
  const patch: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(action.patch)) if (typeof v !== 'number' || Number.isFinite(v)) patch[k === 'scaleY' ? 'scale_y' : k === 'shapeAmount' ? 'shape_amount' : k] = v;
  return shapeOf({ ...sh, ...patch }, sh.id);
});

const shapeReset = shapeAction((shapes, _state, action) => {
  const one = typeof action.id === 'string';
  const next = shapes.map((sh) => (!one || sh.id === action.id ? { ...sh, dx: 0, dy: 0, angle: 0, scale: 1, scale_y: 1 } : sh));
  return next.every((sh, i) => samePlainShape(sh, shapes[i])) ? null : { shapes: next };
});

export const WARP_BRANCHES: Readonly<Record<string, Branch>> = {
  shape_warp_select: (state, action) => withFields(state, { shapeWarp: { ...state.shapeWarp, selected: typeof action.id === 'string' ? action.id : null } }),
  shape_warp_mode: (state, action) => (action.mode === 'position' || action.mode === 'warp' ? withFields(state, { shapeWarp: { ...state.shapeWarp, mode: action.mode } }) : state),
  shape_warp_add: shapeAdd,
  shape_warp_remove: shapeRemove,
  shape_warp_rename: shapePatch((sh, action) => (typeof action.name === 'string' ? { ...sh, name: action.name.trim().slice(0, 200) } : null)),
  shape_warp_enable: shapePatch((sh, action) => (typeof action.on === 'boolean' ? { ...sh, enabled: action.on } : null)),
  shape_warp_set: shapeSet,
  shape_warp_reset: shapeReset,
  grid_warp_select: gridSelect,
  grid_warp_live: gridLive,
  grid_warp_grow: gridGrowShrink(true),
  grid_warp_shrink: gridGrowShrink(false),
  set_grid_warp_ui: setGridWarpUi,
  grid_warp_mesh: gridMesh,
  grid_warp_density: gridDensity,
  grid_warp_line: gridLine,
  grid_warp_reset: gridReset,
};

