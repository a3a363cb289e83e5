// What the warp control blocks compute: the twist and pinch pads' turn and scales, the picked
// handles turned or scaled about their mean, the count fields with linked columns and rows, the
// "largest move" readout and shapes' shown names.
import { controlPoint, offsetChange, type Mesh, type Shape } from '../store/branches/warps';

export const PAD_SNAP_DEG = 15;
/** Pointer travel, in pixels, that doubles a pinch. */
export const PINCH_DOUBLING_PX = 50;
export const MAX_CELLS = 64;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The pad's shown turn: the accumulated degrees, in 15-degree steps with Shift. */
export const padTurn = (deg: number, snap: boolean) => (snap ? Math.round(deg / PAD_SNAP_DEG) * PAD_SNAP_DEG : deg);

/** The pinch pad's two scales from its travel; with Shift the larger travel serves both. */
export function padScales(dx: number, dy: number, same: boolean): [number, number] {
  // Up on screen grows the height.
  const ty = -dy;
  if (same) {
    const t = Math.abs(dx) >= Math.abs(ty) ? dx : ty;
    return [2 ** (t / PINCH_DOUBLING_PX), 2 ** (t / PINCH_DOUBLING_PX)];
  }
  return [2 ** (dx / PINCH_DOUBLING_PX), 2 ** (ty / PINCH_DOUBLING_PX)];
}

export const pinchText = (sx: number, sy: number) => `${Math.round(sx * 100)}% x ${Math.round(sy * 100)}%`;
export const twistText = (deg: number) => `${Math.round(deg)}°`;

/** The mesh with its picks moved by a map of their places about their mean (x measured scaled by
 * the frame's aspect, so a turn is round on screen). */
function movedPicks(m: Mesh, picks: readonly number[], aspect: number, map: (x: number, y: number) => [number, number]): Mesh {
  const valid = picks.filter((k) => Number.isInteger(k) && k >= 0 && k < m.d.length);
  if (valid.length === 0) return m;
  const places = valid.map((k) => controlPoint(m, k));
  const mx = places.reduce((s, p) => s + p[0], 0) / places.length;
  const my = places.reduce((s, p) => s + p[1], 0) / places.length;
  const d = m.d.map((v) => [v[0], v[1]] as [number, number]);
  valid.forEach((k, i) => {
    const [x, y] = map((places[i][0] - mx) * aspect, places[i][1] - my);
    const [cx, cy] = offsetChange(m, mx + x / aspect - places[i][0], my + y - places[i][1]);
    d[k] = [m.d[k][0] + cx, m.d[k][1] + cy];
  });
  return { ...m, d };
}

/** The picks turned about their mean by `deg` (clockwise on screen). */
export function twistedMesh(m: Mesh, picks: readonly number[], deg: number, aspect: number): Mesh {
  const t = (deg * Math.PI) / 180;
  const cos = Math.cos(t);
  const sin = Math.sin(t);
  return movedPicks(m, picks, aspect, (x, y) => [x * cos - y * sin, x * sin + y * cos]);
}

/** The picks scaled about their mean. */
export function pinchedMesh(m: Mesh, picks: readonly number[], sx: number, sy: number, aspect: number): Mesh {
  return movedPicks(m, picks, aspect, (x, y) => [x * sx, y * sy]);
}

/** The columns and rows after one count field changed; linked, the other follows by as much. */
export function densityAfter(cols: number, rows: number, which: 'cols' | 'rows', value: number, link: boolean): [number, number] {
  const v = clamp(Math.round(value), 1, MAX_CELLS);
  const by = v - (which === 'cols' ? cols : rows);
  if (which === 'cols') return [v, link ? clamp(rows + by, 1, MAX_CELLS) : rows];
  return [link ? clamp(cols + by, 1, MAX_CELLS) : cols, v];
}

/** The readout of a resting grid: its largest handle move on the picture in percent of the
 * frame. */
export function largestMoveText(m: Mesh): string {
  const rest: Mesh = { ...m, d: m.d.map(() => [0, 0]) };
  const most = m.d.reduce((best, _, k) => {
    const [a, b] = [controlPoint(m, k), controlPoint(rest, k)];
    return Math.max(best, Math.hypot(a[0] - b[0], a[1] - b[1]));
  }, 0);
  const shown = Math.round(most * 1000) / 10;
  return shown === 0 ? 'Every handle at rest' : `Largest handle move: ${shown.toFixed(1)}% of the frame`;
}

const SHAPE_LABELS: Readonly<Record<string, string>> = {
  ellipse: 'Ellipse',
  rectangle: 'Rectangle',
  triangle: 'Triangle',
  crescent: 'Crescent',
  trapeze: 'Trapeze',
  cross: 'Cross',
  semicircle: 'Semicircle',
};
export const shapeLabel = (outline: string) => SHAPE_LABELS[outline] ?? 'Ellipse';
export const SHAPE_OUTLINES = Object.keys(SHAPE_LABELS);

/** The name a shape shows: its own, unless empty or of the form "Shape <n>", which shows as its
 * outline's name and its place in the list. */
export function shapeTitle(sh: Shape, index: number): string {
  const own = sh.name.trim();
  return own === '' || /^Shape \d+$/.test(own) ? `${shapeLabel(sh.shape)} ${index + 1}` : own;
}

/** The shape-amount row's label for an outline, or null when the outline has no amount. */
export function amountLabel(outline: string): string | null {
  return outline === 'cross' ? 'Arm width' : outline === 'crescent' ? 'Bite' : outline === 'trapeze' ? 'Taper' : null;
}
