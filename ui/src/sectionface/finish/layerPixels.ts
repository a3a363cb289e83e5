// Select Layer Pixels: the shape of what the active FINISH layer shows, as selection regions. The
// layer's mask gives its regions and, for a brush mask, its strokes; a mask that holds a matte or
// a base selection is baked into the selection instead; a layer without a mask gives its painted
// strokes. A placed layer's regions are carried into the frame by its placement.
import type { GraphNode } from '../../graph/model';
import type { AppState } from '../../store';
import { DOCUMENT_SELECTION } from '../../store/finish/contentActions';
import { findLayer, isPlacedKind } from '../../store/finish/stack';
import { selectionFromMask, type FlowDeps } from './flows';
import { layerMask, stackLayers } from './layerMenu';
import { cornersOfLayer, type Corners } from './quad';

export const SELECT_LAYER_PIXELS = 'Select Layer Pixels';
export const NOTHING_ON_LAYER = 'Select Layer Pixels: this layer has nothing painted or masked to select.';
const BRUSH_MASK = 'tervix.brush_mask';
const ELLIPSE_POINTS = 48;
const FLASH_MS = 6000;

type Region = Record<string, unknown>;
type Point = [number, number];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isPoint = (p: unknown): p is number[] => Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);
const regionOn = (r: unknown): r is Region => isRecord(r) && r.off !== true;
const strokesOf = (n: GraphNode | null | undefined): Region[] => (Array.isArray(n?.strokes) ? n!.strokes.filter(isRecord) : []);

/** A stroke as a brush region of the operation given. */
function brushRegion(stroke: Region, op: 'add' | 'subtract'): Region | null {
  const points = Array.isArray(stroke.points) ? stroke.points.filter(isPoint).map((p) => [p[0], p[1]]) : [];
  const radius = typeof stroke.radius === 'number' && Number.isFinite(stroke.radius) ? stroke.radius : null;
  return points.length > 0 && radius !== null ? { kind: 'brush', op, points, radius } : null;
}

/** A point of the layer's own picture (fractions) carried into the frame by its corners (top
 * left, top right, bottom right, bottom left). */
function placed(corners: Corners, [u, v]: Point): Point {
  const [a, b, c, d] = corners;
  const top: Point = [a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u];
  const bottom: Point = [d[0] + (c[0] - d[0]) * u, d[1] + (c[1] - d[1]) * u];
  return [top[0] + (bottom[0] - top[0]) * v, top[1] + (bottom[1] - top[1]) * v];
}

/** A marquee's outline: its four corners, or points round its ellipse. */
function marqueeOutline(r: Region): Point[] {
  const [x0, y0, x1, y1] = [r.x0, r.y0, r.x1, r.y1].map(Number);
  if (r.shape !== 'ellipse')
    return [
      [x0, y0],
      [x1, y0],
      [x1, y1],
      [x0, y1],
    ];
  const [cx, cy, rx, ry] = [(x0 + x1) / 2, (y0 + y1) / 2, Math.abs(x1 - x0) / 2, Math.abs(y1 - y0) / 2];
  return Array.from({ length: ELLIPSE_POINTS }, (_, i): Point => [cx + rx * Math.cos((2 * Math.PI * i) / ELLIPSE_POINTS), cy + ry * Math.sin((2 * Math.PI * i) / ELLIPSE_POINTS)]);
}

/** A region carried into the frame: a marquee becomes a path, a bézier's handles move as points. */
function placedRegion(corners: Corners, r: Region): Region {
  const at = (p: Point) => placed(corners, p);
  if (r.kind === 'marquee') {
    const { x0: _x0, y0: _y0, x1: _x1, y1: _y1, shape: _shape, ...rest } = r;
    return { ...rest, kind: 'path', via: 'region', points: marqueeOutline(r).map(at) };
  }
  if (r.kind === 'key' && Number.isFinite(r.x) && Number.isFinite(r.y)) {
    const [x, y] = at([Number(r.x), Number(r.y)]);
    return { ...r, x, y };
  }
  if (!Array.isArray(r.points)) return r;
  const points = r.points.filter(isPoint).map((p) => {
    const [x, y] = at([p[0], p[1]]);
    if (r.kind !== 'bezier' || p.length < 4) return [x, y, ...p.slice(2)];
    const [hx, hy] = at([p[0] + p[2], p[1] + p[3]]);
    return [x, y, hx - x, hy - y];
  });
  return { ...r, points };
}

/** The active layer's pixels as selection regions: [] when there are none, or when the layer's
 * brush mask holds a matte or a base selection that only a bake can turn into a selection (the
 * mask is then answered as `bake`). */
export function layerPixelRegions(state: AppState, blendId: string): { regions: Region[]; bake: GraphNode | null } {
  const found = findLayer(stackLayers(state), blendId);
  if (!found) return { regions: [], bake: null };
  const { layer } = found;
  const mask = layerMask(state, layer.blend.id);
  let regions: Region[] = (mask?.regions ?? []).filter(regionOn).map((r) => ({ ...r }));
  if (mask?.type === BRUSH_MASK) {
    const invert = (mask.params?.invert ?? 0) >= 0.5;
    for (const s of strokesOf(mask)) {
      const r = brushRegion(s, (s.erase === true) === invert ? 'add' : 'subtract');
      if (r) regions.push(r);
    }
  }
  if (regions.length === 0 && mask?.type === BRUSH_MASK && layer.content.type !== 'tervix.paint') {
    const held = (mask.textParams?.matte_id ?? '') !== '' || (mask.textParams?.source ?? '') !== '';
    if (held) return { regions: [], bake: mask };
  }
  if (regions.length === 0) {
    const painted = strokesOf(layer.content).filter((st) => st.erase !== true);
    regions = painted.map((st) => brushRegion(st, 'add')).filter((r): r is Region => r !== null);
  }
  const corners = isPlacedKind(layer.content.artKind) ? cornersOfLayer(layer.blend) : null;
  if (corners) regions = regions.map((r) => placedRegion(corners, r));
  return { regions: regions.map((r, i) => ({ ...r, op: i === 0 ? 'replace' : r.op === 'subtract' ? 'subtract' : 'add' })), bake: null };
}

/** Select Layer Pixels on the active FINISH layer: its regions become the document selection (its
 * invert cleared), or its mask is baked into the selection; false without an active layer. */
export function selectLayerPixels(d: Pick<FlowDeps, 'getState' | 'dispatch' | 'busy' | 'flash' | 'toolError' | 'bakeMaskRaster'>): boolean {
  const s = d.getState();
  if (s.artActive === null || !findLayer(stackLayers(s), s.artActive)) return false;
  const { regions, bake } = layerPixelRegions(s, s.artActive);
  if (bake) {
    void selectionFromMask(d, bake.id, SELECT_LAYER_PIXELS);
    return true;
  }
  if (regions.length === 0) {
    d.flash(NOTHING_ON_LAYER, FLASH_MS);
    return true;
  }
  // The regions land as one list: one step of history, the selection's own strokes left as they are.
  if (!s.nodes.some((n) => n.id === DOCUMENT_SELECTION)) d.dispatch({ type: 'ensure_document_selection' });
  d.dispatch({ type: 'set_regions', id: DOCUMENT_SELECTION, regions });
  if ((d.getState().nodes.find((n) => n.id === DOCUMENT_SELECTION)?.params?.invert ?? 0) !== 0) d.dispatch({ type: 'set_param', id: DOCUMENT_SELECTION, param: 'invert', value: 0 });
  return true;
}
