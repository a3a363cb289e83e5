// UI preferences of the page: small values kept in the browser's local storage under
// "tervix.ui.<name>", each as JSON. A value that is missing, not JSON or of another type than its
// fallback reads as the fallback; storage that fails is ignored.

export const UI_PREF_PREFIX = 'tervix.ui.';
/** Remembered folder-tree expansion: at most this many paths per root, and this many roots. */
export const TREE_PATHS = 100;
export const TREE_ROOTS = 20;
const TREE_EXPANDED = 'treeExpanded';

/** The page's local storage, or undefined where there is none (or it refuses access). */
export function pageStorage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function kindOf(v: unknown): string {
  if (v === null) return 'null';
  return Array.isArray(v) ? 'array' : typeof v;
}

/** The stored value of a preference when it reads as JSON of the fallback's type, else the
 * fallback. */
export function uiPref<T>(name: string, fallback: T, storage: Storage | undefined = pageStorage()): T {
  try {
    const raw = storage?.getItem(UI_PREF_PREFIX + name);
    if (raw === null || raw === undefined) return fallback;
    const value: unknown = JSON.parse(raw);
    return kindOf(value) === kindOf(fallback) ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

/** Stores a preference as JSON; a refusing storage is ignored. */
export function setUiPref(name: string, value: unknown, storage: Storage | undefined = pageStorage()): void {
  try {
    storage?.setItem(UI_PREF_PREFIX + name, JSON.stringify(value));
  } catch {
    // Storage full or blocked: the preference simply is not kept.
  }
}

/** root -> expanded paths, from the stored JSON text (itself stored as a JSON string). */
function expandedRecord(storage: Storage | undefined): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(uiPref(TREE_EXPANDED, '', storage));
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The remembered expanded paths under a folder-tree root (text entries only). */
export function rememberedExpanded(root: string, storage: Storage | undefined = pageStorage()): string[] {
  const paths = expandedRecord(storage)[root];
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [];
}

/** Remembers a root's expanded paths (its first 100), keeping the 19 most recently written other
 * roots. */
export function rememberExpanded(root: string, paths: readonly string[], storage: Storage | undefined = pageStorage()): void {
  const others = Object.entries(expandedRecord(storage)).filter(([r]) => r !== root);
  const kept = others.slice(Math.max(0, others.length - (TREE_ROOTS - 1)));
  const record = Object.fromEntries([...kept, [root, paths.slice(0, TREE_PATHS)]]);
  setUiPref(TREE_EXPANDED, JSON.stringify(record), storage);
}
