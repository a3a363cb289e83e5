// The default graph a photograph gets when it has none, and its copy adapted to one photograph.
import { newNode, arrange } from './edit';
import { type GraphDoc, type GraphNode, type GraphWire } from './model';
import { depthModel, isKnownDepthModel, snapDepthSize } from './params';

/** What the adaptation reads of a photograph (a library entry). */
export interface PhotoTraits {
  name?: string;
  renderedBake?: unknown;
  phoneRendered?: unknown;
  renderedFrames?: unknown;
}

/** What the adaptation reads of the store. */
export interface FreshGraphSettings {
  /** Sharpening of a RAW file's decode ("off", "low", "standard", "high"). */
  rawSharpening: string;
  /** The Tone Profile mode a RAW file starts with. */
  rawProfile: string;
  /** The preferred depth model and size (preferences). */
  depthModel?: string;
  depthSize?: number;
}

const IMAGE_FILE = /\.(jpe?g|png|heic|heif|webp|tiff?|exr)$/i;
const STACK_FILE = /\.(stack|tervixstack)$/i;

/** True for an ordinary image file name (not a camera RAW). */
export function isImageFileName(name: string | undefined): boolean {
  return typeof name === 'string' && IMAGE_FILE.test(name);
}

/** True when the photograph's source is already rendered: a bake, a phone- or frame-rendered
 * photograph, or an ordinary image file. */
export function isRenderedSource(entry: PhotoTraits | null | undefined): boolean {
  if (!entry) return false;
  return !!entry.renderedBake || !!entry.phoneRendered || !!entry.renderedFrames || isImageFileName(entry.name);
}

const chainWire = (from: string, to: string): GraphWire => ({ from, to, toPort: 'in', kind: 'image' });

/** The default graph: Image Source -> Color -> Exposure -> Tone Profile -> Output, laid out by
 * stages. */
export function buildDefaultGraph(): { nodes: GraphNode[]; wires: GraphWire[] } {
  const nodes: GraphNode[] = [
    newNode('tervix.image_source', 'src'),
    newNode('tervix.standard_color', 'stdcolor'),
    newNode('tervix.exposure', 'exposure'),
    newNode('tervix.tone_profile', 'profile', {
      params: { contrast: 100, colorfulness: 0, development: 0, baseline_ev: 1.3, shadow_toe: 50, highlight_rolloff: 25 },
      textParams: { mode: 'standard' },
    }),
    newNode('tervix.output', 'output', { badge: 'JPEG' }),
  ];
  const wires = [chainWire('src', 'stdcolor'), chainWire('stdcolor', 'exposure'), chainWire('exposure', 'profile'), chainWire('profile', 'output')];
  return { nodes: arrange({ nodes, wires }), wires };
}

const STACK_ROLLOFFS = new Set([0, 25]);

/** The highlight roll-off a stack photograph's Tone Profile takes in place of an old default (0
 * or 25), or null when the photograph is no stack or the value is its own. */
export function stackRolloff(entry: PhotoTraits | null | undefined, rolloff: number | undefined): number | null {
  const stack = typeof entry?.name === 'string' && STACK_FILE.test(entry.name);
  return stack && rolloff !== undefined && STACK_ROLLOFFS.has(rolloff) ? STACK_ROLLOFF : null;
}
const STACK_ROLLOFF = 70;

/** A deep copy of the default graph adapted to one photograph. */
export function freshGraph(defaults: GraphDoc, entry: PhotoTraits | null | undefined, settings: FreshGraphSettings): { nodes: GraphNode[]; wires: GraphWire[] } {
  const doc = structuredClone({ nodes: [...defaults.nodes], wires: [...defaults.wires] }) as { nodes: GraphNode[]; wires: GraphWire[] };
  const rendered = isRenderedSource(entry);
  doc.nodes = doc.nodes.map((n) => {
    if (n.type === 'tervix.image_source' && !rendered) {
      return { ...n, textParams: { ...n.textParams, sharpening: settings.rawSharpening } };
    }
    if (n.type === 'tervix.tone_profile') {
      let next = n;
      if (rendered) next = { ...next, enabled: false };
      else if (settings.rawProfile !== 'standard') next = { ...next, textParams: { ...next.textParams, mode: settings.rawProfile }, badge: settings.rawProfile };
      const rolloff = stackRolloff(entry, next.params?.highlight_rolloff);
      if (rolloff !== null) next = { ...next, params: { ...next.params, highlight_rolloff: rolloff } };
      return next;
    }
    if (n.type === 'tervix.depth_map' && !isKnownDepthModel(n.textParams?.model)) {
      const model = depthModel(settings.depthModel).id;
      const size = snapDepthSize(model, n.params?.size ?? settings.depthSize ?? depthModel(model).sizes[0]);
      return { ...n, textParams: { ...n.textParams, model }, params: { ...n.params, size } };
    }
    return n;
  });
  return doc;
}
