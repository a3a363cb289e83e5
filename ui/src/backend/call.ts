// What every wrapper shares: the shell-or-demonstration branch, the graph compiler slot that the
// graph compile module fills, and the library entry made from a back-end row.
import { callBackend, type CommandArgs } from './command';
import { isDesktopShell } from './shellPort';

/** Calls `command` inside the shell; in a plain browser answers the demonstration value. */
export async function run<T>(command: string, args: CommandArgs | undefined, demo: () => T): Promise<T> {
  if (!isDesktopShell()) return demo();
  return callBackend<T>(command, args);
}

/** `run` whose failures (and missing answers) become null. */
export async function orNull<T>(command: string, args: CommandArgs | undefined, demo: () => T | null = () => null): Promise<T | null> {
  try {
    return (await run<T | null>(command, args, demo)) ?? null;
  } catch {
    return null;
  }
}

export const none = (): undefined => undefined;
export const nil = (): null => null;
export const emptyList = <T>(): T[] => [];

/** The store fields the wrappers read. The main store's record carries many more. */
export interface EditorState {
  activeImage: string;
  images: ReadonlyArray<LibraryEntry>;
  prefs?: Record<string, unknown>;
  [field: string]: unknown;
}

/** The compiled graph record the back end takes (built by the graph compile module). */
export type GraphRecord = Record<string, unknown>;

/** The graph entry points; the graph compile module installs them when it loads. */
export interface GraphCompiler {
  serializeGraph(state: EditorState): GraphRecord;
  serializeLoadedGraph(imageId: string, graph: unknown, entry: LibraryEntry | null | undefined, dropNeutralProfile?: boolean): GraphRecord;
  serializeFreshGraph(state: EditorState, imageId: string): GraphRecord;
  serializeBeforeGraph(state: EditorState, imageId: string): GraphRecord;
}

let compiler: GraphCompiler | null = null;

export function installGraphCompiler(c: GraphCompiler | null): void {
  compiler = c;
}

export function graphCompiler(): GraphCompiler {
  if (!compiler) throw new Error('the graph compiler is not installed');
  return compiler;
}

/** {graph, imageId} of the state's active photograph. */
export function activeGraphArgs(state: EditorState): { graph: GraphRecord; imageId: string } {
  return { graph: graphCompiler().serializeGraph(state), imageId: state.activeImage };
}

/** A photograph as the library lists it. */
export interface LibraryEntry {
  id: string;
  name: string;
  stars: number;
  flag: string;
  edited: boolean;
  missing: boolean;
  linkGroup: string | null;
  renderedBake?: unknown;
  phoneRendered?: unknown;
  renderedFrames?: unknown;
  bakedFrom?: unknown;
  filter: string;
  src: string;
}

/** A library row as the back end writes it. */
export interface LibraryRow {
  id: string;
  name: string;
  stars: number;
  flag?: string | null;
  edited?: boolean | null;
  missing?: boolean | null;
  linkGroup?: string | null;
  link_group?: string | null;
  renderedBake?: unknown;
  phoneRendered?: unknown;
  renderedFrames?: unknown;
  bakedFrom?: unknown;
}

export function entryFromRow(row: LibraryRow, src = ''): LibraryEntry {
  return {
    id: row.id,
    name: row.name,
    stars: row.stars,
    flag: row.flag ?? '',
    edited: row.edited ?? false,
    missing: row.missing ?? false,
    linkGroup: row.linkGroup ?? row.link_group ?? null,
    renderedBake: row.renderedBake,
    phoneRendered: row.phoneRendered,
    renderedFrames: row.renderedFrames,
    bakedFrom: row.bakedFrom,
    filter: 'none',
    src,
  };
}

/** The export resolution: rounded and clamped to 1..65535, 300 when missing or not finite. */
export function exportDpi(dpi: unknown): number {
  if (typeof dpi !== 'number' || !Number.isFinite(dpi)) return 300;
  return Math.min(65535, Math.max(1, Math.round(dpi)));
}

/** A preference of the state, or its default. */
export function pref<T>(state: EditorState, name: string, fallback: T): T {
  const value = state.prefs?.[name];
  return value === undefined || value === null ? fallback : (value as T);
}
