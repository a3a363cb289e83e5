// The arguments of the main preview render, read from the store's state: which mask or analysis
// view the back end draws instead of (or over) the picture, the overlay, the edges and the quality.
import { pref, type EditorState, type GraphRecord } from '../call';
import { liveGraph, serializeGraph } from './graphEntry';
import { allNodes } from '../../graph/model';
import { findNode, graphConversion, isActiveConversion, type GraphDoc, type GraphNode } from '../../graph/graphModel';

/** The arguments of one "render_preview" call. */
export interface PreviewArgs {
  graph: GraphRecord;
  imageId: string;
  maskNode?: string | null;
  fullRes?: boolean;
  roi?: readonly number[];
  rawEncode?: boolean;
  gamutView?: boolean;
  maskOverlay?: boolean;
  maskOverlayOpacity?: number;
  maskOverlayColor?: string;
  previewEdge?: number;
  gesturePreviewEdge?: number;
  settleQuality?: number;
  fast?: boolean;
  cancelToken?: string | null;
}

export interface PreviewOptions {
  /** The full-resolution settled render. */
  settle?: boolean;
  /** A look preview rendered sharp rather than fast. */
  lookSharp?: boolean;
  cancelToken?: string | null;
}

/** The JPEG quality of a settled render by the preference. */
export const SETTLE_QUALITY: Readonly<Record<string, number>> = { smaller: 75, balanced: 85, sharper: 94 };
const DEFAULT_SETTLE_QUALITY = 85;
const EDGE_MIN = 1024;
const EDGE_MAX = 4096;
const EDGE_STEP = 256;
const DEFAULT_PREVIEW_EDGE = 2048;
const DEFAULT_GESTURE_EDGE = 1024;
/** The smallest live edge the back end renders. */
const GESTURE_EDGE_MIN = 512;
const GESTURE_EDGE_STEP = 64;
const DEFAULT_COLLISION_TOLERANCE = 3;
/** The collision tolerance in steps: 32 steps per 100. */
const TOLERANCE_PER_STEP = 3.125;

/** The mask of the layer the mask view shows: the brush tool's mask, the active Finish layer's mask
 * (in the Finish tab), else the active adjustment layer's mask. The store's layer modules install
 * their rule; until then an adjustment layer "layer_<n>..." shows "layer_<n>_mask". */
export type LayerMaskRule = (state: EditorState) => string | null;

const adjustmentLayerMask: LayerMaskRule = (state) => {
  const match = typeof state.activeLayer === 'string' ? /^(layer_\d+)/.exec(state.activeLayer) : null;
  return match ? `${match[1]}_mask` : null;
};

let layerMask: LayerMaskRule = adjustmentLayerMask;

export function installLayerMaskRule(rule: LayerMaskRule | null): void {
  layerMask = rule ?? adjustmentLayerMask;
}

function toleranceSuffix(state: EditorState): string {
  const tolerance = typeof state.collisionTolerance === 'number' ? state.collisionTolerance : DEFAULT_COLLISION_TOLERANCE;
  const step = Math.round(tolerance / TOLERANCE_PER_STEP);
  return step === 1 ? '' : `~${step}`;
}

function pointOf(source: unknown): { x: number; y: number } | null {
  if (Array.isArray(source) && typeof source[0] === 'number' && typeof source[1] === 'number') return { x: source[0], y: source[1] };
  if (source && typeof source === 'object') {
    const p = source as { x?: unknown; y?: unknown };
    if (typeof p.x === 'number' && typeof p.y === 'number') return { x: p.x, y: p.y };
  }
  return null;
}

const isOn = (node: GraphNode | undefined) => !!node && node.enabled !== false;

/** Whether a conversion is there to show collisions of: the graph's own, or a Black & White
 * adjustment layer's inside its group (the back end shows the first active one of the graph). */
const conversionShown = (g: GraphDoc) => isActiveConversion(graphConversion(g)) || allNodes(g.nodes).some(isActiveConversion);

/** One rule of the mask node: the text it gives for the state, or null to let the next one try. */
type MaskRule = (state: EditorState, graph: GraphDoc) => string | null;

/** The mask or analysis view the preview shows, each rule with the name of the view it shows;
 * the first rule that answers wins. The mask views come last. */
const MASK_RULES: ReadonlyArray<{ view: string; mask?: true; rule: MaskRule }> = [
  {
    view: 'the Separate pick',
    rule: (s, g) => {
      if (!s.bwSeparate || !conversionShown(g)) return null;
      const point = pointOf((s.bwSeparate as { source?: unknown }).source);
      const at = point ? `@${point.x.toFixed(4)},${point.y.toFixed(4)}` : '';
      return `__collision__${at}${toleranceSuffix(s)}`;
    },
  },
  { view: 'the hovered zone', rule: (s) => (s.zoneHover !== null && s.zoneHover !== undefined ? `__zones__@${String(s.zoneHover)}` : null) },
  { view: 'the depth map', rule: (s) => (s.depthView ? (s.depthViewFit === 'subject' ? '__depth__@subject' : '__depth__') : null) },
  { view: 'the halation view', rule: (s) => (s.halationView ? '__halation__' : null) },
  {
    view: 'the detail band view',
    rule: (s, g) => {
      const view = s.detailEqView as { id?: string; band?: number } | null | undefined;
      return view?.id && isOn(findNode(g, view.id)) ? `__detaileq__@${view.band}@${view.id}` : null;
    },
  },
  {
    view: 'the influence view',
    rule: (s, g) => {
      const view = s.influenceView as { id?: string; mode?: string } | null | undefined;
      return view?.id && isOn(findNode(g, view.id)) ? `__influence__@${view.mode}@${view.id}` : null;
    },
  },
  { view: 'the collision view', rule: (s, g) => (s.collisionView && conversionShown(g) ? `__collision__${toleranceSuffix(s)}` : null) },
  { view: 'the zone map', rule: (s) => (s.zonesView ? '__zones__' : null) },
  { view: 'the node probe', rule: (s, g) => (typeof s.probeNode === 'string' && findNode(g, s.probeNode) ? s.probeNode : null) },
  { view: 'the color set mask', mask: true, rule: (s) => (s.csetMaskView !== null && s.csetMaskView !== undefined && s.csetMaskView !== false ? `cset${String(s.csetMaskView)}_mask` : null) },
  { view: 'the layer mask', mask: true, rule: (s) => (s.maskView ? layerMask(s) : null) },
];

/** The mask node of a preview render: an analysis view's text, a mask node's id, or null. */
export function previewMaskNode(state: EditorState): string | null {
  const graph = liveGraph(state);
  for (const { rule } of MASK_RULES) {
    const answer = rule(state, graph);
    if (answer !== null) return answer;
  }
  return null;
}

/** The view that the viewer shows in place of a mask view that is on: the gamut view, or the first
 * analysis view ahead of the masks that answers (a node probe, a hovered zone, the Separate pick,
 * ...); null when a mask view would show. */
export function maskCoveredBy(state: EditorState): string | null {
  if (state.gamutView === true) return 'the gamut view';
  const graph = liveGraph(state);
  for (const { view, mask, rule } of MASK_RULES) {
    if (mask) return null;
    if (rule(state, graph) !== null) return view;
  }
  return null;
}

/** Whether the viewed mask is drawn in colour over the picture. */
export function previewMaskOverlay(state: EditorState, maskNode: string | null): boolean {
  if (!state.maskRed) return false;
  if (state.depthView) return true;
  if (typeof state.probeNode === 'string' && findNode(liveGraph(state), state.probeNode)) return false;
  return maskNode !== null;
}

/** The preview edge: the preference (1024..4096), raised to the stage's longer side rounded up to
 * a multiple of 256, at most 4096. */
export function previewEdgeOf(state: EditorState): number {
  const preferred = Math.min(EDGE_MAX, Math.max(EDGE_MIN, Math.round(Number(pref(state, 'previewEdge', DEFAULT_PREVIEW_EDGE)) || DEFAULT_PREVIEW_EDGE)));
  const stage = (state.view as { stagePx?: { w?: number; h?: number } | null } | undefined)?.stagePx;
  const longer = Math.max(stage?.w ?? 0, stage?.h ?? 0);
  const stageEdge = Number.isFinite(longer) && longer > 0 ? Math.ceil(longer / EDGE_STEP) * EDGE_STEP : 0;
  return Math.min(EDGE_MAX, Math.max(preferred, stageEdge));
}

/** The live edge: the preference, lowered to the frame's long side as the viewer shows it (in
 * device pixels, rounded up to a multiple of 64, at least 512), so a drag renders, sends and
 * decodes no more pixels than the screen shows. */
export function gesturePreviewEdgeOf(state: EditorState): number {
  const preferred = Number(pref(state, 'gesturePreviewEdge', DEFAULT_GESTURE_EDGE));
  const shown = (state.view as { shownPx?: unknown } | undefined)?.shownPx;
  if (typeof shown !== 'number' || !Number.isFinite(shown) || shown <= 0) return preferred;
  const needed = Math.max(GESTURE_EDGE_MIN, Math.ceil(shown / GESTURE_EDGE_STEP) * GESTURE_EDGE_STEP);
  return Math.min(preferred, needed);
}

/** The arguments of the main preview of the state. */
export function previewArgs(state: EditorState, options: PreviewOptions = {}): PreviewArgs {
  const settle = options.settle === true;
  const maskNode = previewMaskNode(state);
  const gesture = state.gesture !== null && state.gesture !== undefined;
  const look = state.lookPreview !== null && state.lookPreview !== undefined;
  return {
    graph: serializeGraph(state),
    imageId: state.activeImage,
    maskNode,
    fullRes: settle,
    gamutView: state.gamutView === true,
    maskOverlay: previewMaskOverlay(state, maskNode),
    maskOverlayOpacity: typeof state.brushOverlayStrength === 'number' ? state.brushOverlayStrength : 0.5,
    maskOverlayColor: String(pref(state, 'maskOverlayColor', 'red')),
    previewEdge: previewEdgeOf(state),
    gesturePreviewEdge: gesturePreviewEdgeOf(state),
    settleQuality: SETTLE_QUALITY[String(pref(state, 'settleQuality', 'balanced'))] ?? DEFAULT_SETTLE_QUALITY,
    fast: !settle && (gesture || (look && options.lookSharp !== true)),
    cancelToken: options.cancelToken ?? null,
  };
}

/** The text that tells whether a region frame still matches the overlay and look settings. */
export function regionLookKey(args: PreviewArgs, lookPreview: unknown): string {
  const overlay = args.maskOverlay ? `on:${args.maskOverlayColor ?? ''}:${args.maskOverlayOpacity ?? ''}` : 'off';
  const look = lookPreview === null || lookPreview === undefined ? '' : String(lookPreview);
  return `overlay=${overlay}|gamut=${args.gamutView === true}|look=${look}`;
}
