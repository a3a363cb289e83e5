// The browser's stand-in for a render: a CSS filter that roughly follows the graph's enabled
// nodes, used outside the desktop shell and while an engine render has failed.
import { chainInto, findNode, type GraphDoc, type GraphNode } from '../../graph/graphModel';

type Params = Readonly<Record<string, number>>;
type Terms = (p: Params, node: GraphNode) => string[];

const num = (v: number) => v.toFixed(3);
const deg = (v: number) => v.toFixed(1);
const px = (v: number) => v.toFixed(2);
const val = (p: Params, name: string, fallback = 0): number => {
  const v = p[name];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
};

/** Wraps an angle difference into -180..180. */
function wrapDegrees(d: number): number {
  const r = ((((d + 180) % 360) + 360) % 360) - 180;
  return r === -180 && d > 0 ? 180 : r;
}

/** The curve's RGB point nearest the middle. */
function middlePoint(node: GraphNode): readonly [number, number] | null {
  const points = node.curves?.rgb;
  if (!Array.isArray(points) || points.length === 0) return null;
  return points.reduce((best, p) => (Math.abs(p[0] - 0.5) < Math.abs(best[0] - 0.5) ? p : best));
}

/** One row per node type: the filter terms that approximate it. */
const FILTER_TERMS: Readonly<Record<string, Terms>> = {
  'tervix.exposure': (p) => {
    const terms = [`brightness(${num(2 ** val(p, 'exposure'))})`];
    if (val(p, 'contrast') !== 0) terms.push(`contrast(${num(1 + val(p, 'contrast') / 200)})`);
    return terms;
  },
  'tervix.standard_color': (p) => {
    const terms: string[] = [];
    const saturate = 1 + (val(p, 'saturation') + val(p, 'vibrance') * 0.5) / 150;
    if (saturate !== 1) terms.push(`saturate(${num(saturate)})`);
    const warmth = Math.abs((val(p, 'temperature', 6500) - 6500) / 6500);
    if (warmth > 0.01) terms.push(`sepia(${num(Math.min(0.6, warmth * 0.5))})`);
    return terms;
  },
  'tervix.grain': (p) => (val(p, 'intensity') > 40 ? ['contrast(1.02)'] : []),
  'tervix.color_grade': (p) => {
    const terms: string[] = [];
    if (val(p, 'hue_shift') !== 0) terms.push(`hue-rotate(${deg(val(p, 'hue_shift'))}deg)`);
    if (val(p, 'saturation') !== 0) terms.push(`saturate(${num(1 + val(p, 'saturation') / 100)})`);
    if (val(p, 'exposure') !== 0) terms.push(`brightness(${num(2 ** val(p, 'exposure'))})`);
    return terms;
  },
  'tervix.black_white': (p) => {
    if (val(p, 'amount') <= 0) return [];
    const terms = [`grayscale(${num(val(p, 'amount') / 100)})`];
    if (val(p, 'red', 30) > 60) terms.push('brightness(1.05)');
    return terms;
  },
  'tervix.denoise': (p) => (val(p, 'strength') > 0 ? [`blur(${px(val(p, 'strength') / 100)}px)`] : []),
  'tervix.levels': (p) => {
    const terms: string[] = [];
    const span = val(p, 'white', 1) - val(p, 'black');
    if (span < 0.999) terms.push(`contrast(${num(1 / Math.max(0.05, span))})`);
    const gamma = val(p, 'gamma', 1);
    if (gamma !== 1) terms.push(`brightness(${num(1 + (gamma - 1) * 0.35)})`);
    return terms;
  },
  'tervix.curves': (_p, node) => {
    const point = middlePoint(node);
    if (!point) return [];
    const lift = point[1] - point[0];
    return Math.abs(lift) > 0.005 ? [`brightness(${num(1 + lift * 0.9)})`] : [];
  },
  'tervix.color_balance': (p) => {
    const mean = (val(p, 'shadows_lum') + val(p, 'midtones_lum') + val(p, 'highlights_lum')) / 3;
    return Math.abs(mean) > 3 ? [`brightness(${num(1 + mean / 250)})`] : [];
  },
  'tervix.color_bend': (p) => {
    const weight = Math.min(1, val(p, 'falloff', 1 / 3) / 1.4) * (val(p, 'amount', 100) / 100);
    const hueMove = wrapDegrees(val(p, 'dst_hue') - val(p, 'src_hue')) * weight;
    const satMove = (val(p, 'dst_sat') - val(p, 'src_sat')) * weight;
    const terms: string[] = [];
    if (Math.abs(hueMove) > 0.5) terms.push(`hue-rotate(${deg(hueMove)}deg)`);
    if (Math.abs(satMove) > 0.02) terms.push(`saturate(${num(1 + satMove)})`);
    return terms;
  },
};

/** The CSS filter that approximates the enabled nodes, in node order; "none" when no term applies. */
export function previewFilter(graph: Pick<GraphDoc, 'nodes'> | readonly GraphNode[]): string {
  const nodes = Array.isArray(graph) ? (graph as readonly GraphNode[]) : (graph as GraphDoc).nodes;
  const terms: string[] = [];
  for (const node of nodes) {
    const rule = FILTER_TERMS[node.type];
    if (node.enabled === false || !rule) continue;
    terms.push(...rule(node.params ?? {}, node));
  }
  return terms.length > 0 ? terms.join(' ') : 'none';
}

export const MASK_THUMB_FILTER = 'grayscale(1) contrast(3.4) brightness(1.1)';
export const GROUP_THUMB_FILTER = 'sepia(.25) contrast(1.05)';

/** A node card's stand-in thumbnail filter: fixed looks for masks and groups, otherwise the
 * filter of the chain that feeds the node, ending at the node. */
export function nodeThumbFilter(graph: GraphDoc, which: string | GraphNode): string {
  const nodeId = typeof which === 'string' ? which : which.id;
  const node = findNode(graph, nodeId);
  if (node?.cat === 'masking') return MASK_THUMB_FILTER;
  if (node && (node.isGroup || node.type === 'tervix.group')) return GROUP_THUMB_FILTER;
  return previewFilter(chainInto(graph, nodeId));
}
