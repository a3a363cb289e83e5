// What every wrapper shares: the shell-or-demonstration branch, the store fields the wrappers
// read, and the library entry made from a back-end row.
import { callBackend, type CommandArgs } from './command';
import { isDesktopShell } from '../port/shellPort';

/** A command's arguments, or a function that builds them only when the command is sent. */
export type ArgsOf = CommandArgs | undefined | (() => CommandArgs);

/** Calls `command` inside the shell; in a plain browser answers the demonstration value. */
export async function run<T>(command: string, args: ArgsOf, demo: () => T | Promise<T>): Promise<T> {
  if (!isDesktopShell()) return demo();
  return callBackend<T>(command, typeof args === 'function' ? args() : args);
}

/** `run` whose failures (building its arguments included) and missing answers become null. */
export async function orNull<T>(
  command: string,
  args: ArgsOf,
  demo: () => T | null | Promise<T | null> = () => null,
): Promise<T | null> {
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

/** The compiled graph record the back end takes (built by the graph compile step). */
export type GraphRecord = Record<string, unknown>;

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
  /** The file's own message when the decoders refuse it (its tile and the viewer show it). */
  unreadable?: string;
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
