// The graph entry points: every graph a wrapper sends is compiled here from the pages' graph, with
// the graph id "<photograph id>_ui" and the photograph's rendered-source flag. The compile step
// itself, the default graph a photograph gets and the look preview belong to the store's modules,
// which install them through `installGraphCompile`.
import type { EditorState, GraphRecord, LibraryEntry } from '../call';
import { isImageFileName, isRenderedSource, stackRolloff } from '../../graph/defaultGraph';
import type { GraphDoc, GraphNode, GraphWire } from '../../graph/model';
import { beforeGraph, TONE_PROFILE, withNodeDisabled } from '../../graph/graphModel';

export interface CompileOptions {
  /** The photograph's source is already a rendered picture. */
  renderedSource: boolean;
}

/** What the store's modules provide to the entry points. */
export interface GraphCompileSeam {
  /** Compiles a graph of the pages into the back end's graph record. */
  compile(nodes: readonly GraphNode[], wires: readonly GraphWire[], graphId: string, options: CompileOptions): GraphRecord;
  /** The default graph that a photograph without edits gets, adapted to that photograph. */
  freshGraph(state: EditorState, imageId: string): GraphDoc;
  /** The live graph as every reader sees it (with a previewed look applied); default: as stored. */
  liveGraph?(state: EditorState): GraphDoc;
}

let seam: GraphCompileSeam | null = null;

export function installGraphCompile(next: GraphCompileSeam | null): void {
  seam = next;
}

function compileSeam(): GraphCompileSeam {
  if (!seam) throw new Error('the graph compiler is not installed');
  return seam;
}

const STACK_OR_PANO = /\.(stack|tervixstack|pano)$/i;

export { isImageFileName, isRenderedSource };

/** Tone Profile parameters and the values that leave it neutral. */
const NEUTRAL_PROFILE: Readonly<Record<string, readonly number[]>> = {
  contrast: [100],
  highlight_rolloff: [0, 70, 25],
  baseline_ev: [1.3],
  shadow_toe: [50],
  colorfulness: [0],
  development: [0],
};

function isNeutralProfile(node: GraphNode): boolean {
  if (node.enabled === false) return false;
  const mode = node.textParams?.mode;
  if (mode !== undefined && mode !== '' && mode !== 'standard') return false;
  return Object.entries(node.params ?? {}).every(([name, value]) => NEUTRAL_PROFILE[name]?.includes(value) ?? false);
}

/** True when a rendered photograph's neutral Tone Profile would be switched off (the rendered
 * bypass): an image file, or a phone- or frame-rendered photograph, whose Tone Profile is on,
 * in standard mode and at its defaults. */
export function renderedBypassApplies(entry: LibraryEntry | null | undefined, nodes: readonly GraphNode[]): boolean {
  if (!entry || !(isImageFileName(entry.name) || entry.phoneRendered || entry.renderedFrames)) return false;
  const profile = nodes.find((n) => n.id === 'profile' && n.type === TONE_PROFILE) ?? nodes.find((n) => n.type === TONE_PROFILE);
  return !!profile && isNeutralProfile(profile);
}

/** True when an unedited stack photograph's Tone Profile still has an old roll-off default that
 * the merged result's default replaces (the merged-defaults upgrade). */
export function mergedDefaultsApply(entry: LibraryEntry | null | undefined, nodes: readonly GraphNode[]): boolean {
  if (!entry || entry.edited === true) return false;
  const profile = nodes.find((n) => n.type === TONE_PROFILE);
  return !!profile && stackRolloff(entry, profile.params?.highlight_rolloff) !== null;
}

const entryOf = (state: EditorState, imageId: string) => state.images.find((e) => e.id === imageId);
const graphId = (imageId: string) => `${imageId}_ui`;

/** The live graph of the state as every reader sees it (a previewed look applied). */
export function liveGraph(state: EditorState): GraphDoc {
  if (seam?.liveGraph) return seam.liveGraph(state);
  return { nodes: (state.nodes ?? []) as GraphNode[], wires: (state.wires ?? []) as GraphWire[] };
}

/** The live graph of the active photograph. */
export function serializeGraph(state: EditorState): GraphRecord {
  const doc = liveGraph(state);
  return compileSeam().compile(doc.nodes, doc.wires, graphId(state.activeImage), {
    renderedSource: isRenderedSource(entryOf(state, state.activeImage)),
  });
}

/** The live graph with one node switched off (inside groups too). */
export function serializeGraphWithout(state: EditorState, nodeId: string): GraphRecord {
  const doc = liveGraph(state);
  const nodes = withNodeDisabled(doc.nodes, nodeId);
  return compileSeam().compile(nodes, doc.wires, graphId(state.activeImage), {
    renderedSource: isRenderedSource(entryOf(state, state.activeImage)),
  });
}

/** A stored graph of a photograph; with `dropNeutralProfile`, a Tone Profile that the rendered
 * bypass would switch off is sent switched off. */
export function serializeLoadedGraph(
  imageId: string,
  graph: unknown,
  entry: LibraryEntry | null | undefined,
  dropNeutralProfile = false,
): GraphRecord {
  const doc = graph as GraphDoc;
  let nodes = doc.nodes ?? [];
  if (dropNeutralProfile && renderedBypassApplies(entry, nodes)) {
    nodes = nodes.map((n) => (n.type === TONE_PROFILE ? { ...n, enabled: false } : n));
  }
  return compileSeam().compile(nodes, doc.wires ?? [], graphId(imageId), { renderedSource: isRenderedSource(entry) });
}

/** The default graph that a photograph without edits gets. */
export function serializeFreshGraph(state: EditorState, imageId: string): GraphRecord {
  const doc = compileSeam().freshGraph(state, imageId);
  return compileSeam().compile(doc.nodes, doc.wires, graphId(imageId), { renderedSource: isRenderedSource(entryOf(state, imageId)) });
}

/** For an unedited stack or panorama photograph, its fresh default graph; otherwise null. */
export function serializeThumbnailGraph(
  state: EditorState,
  imageId: string,
  name: string,
  entry: LibraryEntry | null | undefined,
): GraphRecord | null {
  if (!STACK_OR_PANO.test(name) || entry?.edited) return null;
  return serializeFreshGraph(state, imageId);
}

/** The before view: the default graph with the current crop, compiled as an unrendered source. */
export function serializeBeforeGraph(state: EditorState, imageId: string): GraphRecord {
  const doc = beforeGraph(compileSeam().freshGraph(state, imageId), liveGraph(state));
  return compileSeam().compile(doc.nodes, doc.wires, graphId(imageId), { renderedSource: false });
}

/** {graph, imageId} of the state's active photograph. */
export function activeGraphArgs(state: EditorState): { graph: GraphRecord; imageId: string } {
  return { graph: serializeGraph(state), imageId: state.activeImage };
}
