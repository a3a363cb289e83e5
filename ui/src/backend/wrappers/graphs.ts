// Edit graphs, their revisions, browsing sessions and stored settings.
import { errorText } from '../command';
import { nil, none, run, type LibraryEntry } from '../call';
import { serializeLoadedGraph } from './graphEntry';

export const INVALID_SAVED_GRAPH = 'The saved edits are not a valid graph.';

/** A saved graph document: the editor's own record, with the compiled graph beside it. */
export interface SavedGraph {
  nodes: Array<{ id: string; type?: string; params?: Record<string, unknown>; [field: string]: unknown }>;
  wires: Array<{ from: string; to: string; [field: string]: unknown }>;
  versions?: Array<SavedGraph & { id: string }>;
  revision?: number;
  [field: string]: unknown;
}

export type GraphLoadResult =
  | { status: 'ready'; graph: SavedGraph }
  | { status: 'absent'; revision?: number; lineWidth?: number }
  | { status: 'blocked'; path: string; error: string; broken: unknown; last_good: boolean }
  | { status: string; [field: string]: unknown };

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function validGraphShape(v: unknown): boolean {
  if (!isRecord(v) || !Array.isArray(v.nodes) || !Array.isArray(v.wires)) return false;
  const nodesOk = v.nodes.every(
    (n) =>
      isRecord(n) &&
      typeof n.id === 'string' &&
      (n.type === undefined || typeof n.type === 'string') &&
      (n.params === undefined || isRecord(n.params)),
  );
  const wiresOk = v.wires.every((w) => isRecord(w) && typeof w.from === 'string' && typeof w.to === 'string');
  return nodesOk && wiresOk;
}

/** Reads a saved graph text; fails with "The saved edits are not a valid graph." on any fault. */
export function parseSavedGraph(text: string): SavedGraph {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(INVALID_SAVED_GRAPH);
  }
  if (!validGraphShape(value)) throw new Error(INVALID_SAVED_GRAPH);
  const versions = (value as Record<string, unknown>).versions;
  if (versions !== undefined) {
    const ok = Array.isArray(versions) && versions.every((v) => validGraphShape(v) && typeof (v as Record<string, unknown>).id === 'string');
    if (!ok) throw new Error(INVALID_SAVED_GRAPH);
  }
  return value as SavedGraph;
}

// --- Revisions ----------------------------------------------------------------------------------

const knownRevisions = new Map<string, number>();
let acknowledge: (imageId: string, revision: number) => void = () => {};

/** The graph-save scheduler installs its acknowledgement of a revision that reached the back end. */
export function installRevisionAck(fn: (imageId: string, revision: number) => void): void {
  acknowledge = fn;
}

export function knownRevision(imageId: string): number {
  return knownRevisions.get(imageId) ?? 0;
}

/** Raises the photograph's known revision (never lowers it). Only safe integers are taken: past
 * them "last + 1" no longer rises and two saves would share a revision. */
export function noteRevision(imageId: string, revision: number): void {
  if (Number.isSafeInteger(revision) && revision > knownRevision(imageId)) knownRevisions.set(imageId, revision);
}

/** The next revision number: the larger of the time in microseconds and the last known plus 1. */
export function nextRevision(imageId: string, nowMs: number = Date.now()): number {
  const next = Math.max(Math.floor(nowMs * 1000), knownRevision(imageId) + 1);
  knownRevisions.set(imageId, next);
  return next;
}

// --- Graph wrappers -----------------------------------------------------------------------------

const demoGraphs = new Map<string, string>();

export async function saveGraph(
  imageId: string,
  graph: SavedGraph,
  edited = false,
  revision: number = nextRevision(imageId),
  resolve = false,
  entry?: LibraryEntry | null,
): Promise<unknown> {
  const render = serializeLoadedGraph(imageId, { nodes: graph.nodes, wires: graph.wires }, entry);
  const data = JSON.stringify({ ...graph, revision, render });
  const answer = await run<unknown>('save_ui_graph', { imageId, data, edited, revision, resolve }, () => {
    demoGraphs.set(imageId, data);
    return null;
  });
  acknowledge(imageId, revision);
  return answer;
}

export async function loadGraphResult(imageId: string): Promise<GraphLoadResult> {
  try {
    const answer = await run<Record<string, unknown>>('load_ui_graph', { imageId }, () => {
      const data = demoGraphs.get(imageId);
      return data === undefined ? { status: 'absent', revision: 0 } : { status: 'ready', data };
    });
    if (answer.status === 'ready') {
      const graph = parseSavedGraph(String(answer.data));
      noteRevision(imageId, typeof graph.revision === 'number' ? graph.revision : 0);
      return { status: 'ready', graph };
    }
    if (answer.status === 'absent') noteRevision(imageId, typeof answer.revision === 'number' ? answer.revision : 0);
    return answer as GraphLoadResult;
  } catch (error) {
    return { status: 'blocked', path: imageId, error: errorText(error), broken: null, last_good: false };
  }
}

export async function loadGraph(imageId: string): Promise<SavedGraph | null> {
  const result = await loadGraphResult(imageId);
  if (result.status === 'blocked') {
    const blocked = result as { path: string; error: string };
    throw new Error(`${blocked.path}: ${blocked.error}`);
  }
  return result.status === 'ready' ? (result as { graph: SavedGraph }).graph : null;
}

export async function loadLastGoodGraph(imageId: string): Promise<SavedGraph> {
  return parseSavedGraph(await run<string>('load_last_good_graph', { imageId }, () => {
    throw new Error('no saved edits in the browser');
  }));
}

export async function resetImageEdits(imageId: string): Promise<string | null> {
  const revision = nextRevision(imageId);
  const answer = await run<unknown>('reset_image_edits', { imageId, revision }, nil);
  acknowledge(imageId, revision);
  return typeof answer === 'string' ? answer : null;
}

// --- Sessions and settings ----------------------------------------------------------------------

export interface BrowsingSession {
  treeRoot: string;
  activeFolder: string;
  activeImage: string;
}

type SessionRow = { tree_root: string; active_folder: string; active_image?: string | null } | null;

const sessionOf = (row: SessionRow): BrowsingSession | null =>
  row ? { treeRoot: row.tree_root, activeFolder: row.active_folder, activeImage: row.active_image ?? '' } : null;

export const saveSession = (treeRoot: string, activeFolder: string, activeImage: string) =>
  run<void>('save_ui_session', { treeRoot, activeFolder, activeImage: activeImage === '' ? null : activeImage }, none);
export const loadSession = async () => sessionOf(await run<SessionRow>('load_ui_session', undefined, nil));
export const loadFolderSession = async (root: string) => sessionOf(await run<SessionRow>('folder_session', { root }, nil));
export const loadUiSettings = () => run<string | null>('load_ui_settings', undefined, nil);
export const saveUiSettings = (json: string) => run<void>('save_ui_settings', { json }, none);
export const loadExportPresets = () => run<string | null>('load_export_presets', undefined, nil);
export const saveExportPresets = (json: string) => run<void>('save_export_presets', { json }, none);
export const loadLensPresets = () => run<string | null>('load_lens_presets', undefined, nil);
export const saveLensPresets = (json: string) => run<void>('save_lens_presets', { json }, none);
export const loadNodeRecipes = () => run<string | null>('load_node_recipes', undefined, nil);
export const saveNodeRecipes = (json: string) => run<void>('save_node_recipes', { json }, none);
