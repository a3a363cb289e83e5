// Edit Together: two to four photographs side by side in Develop. The first one is opened and
// drives; the others' saved edits are read first, so each pane starts from its own edit rather
// than from a fresh one that the side-by-side saves would then write over it.
import type { GraphLoadResult, SavedGraph } from '../backend/wrappers/graphs';
import type { Action, AppState } from '../store';

export const TOGETHER_MIN = 2;
export const TOGETHER_MAX = 4;
/** How long the first photograph's saved edits may take to read before the side-by-side edit
 * gives up. */
export const TOGETHER_OPEN_MS = 20_000;

export interface TogetherDeps {
  state(): AppState;
  dispatch(action: Action): void;
  loadGraphResult(id: string): Promise<GraphLoadResult>;
  /** True once `id` is the open photograph with its saved edits read; false when another one was
   * opened meanwhile or the read did not end in time. */
  opened(id: string): Promise<boolean>;
  log(level: 'info' | 'warn' | 'error', text: string): void;
}

/** The photographs Edit Together would show: the distinct loaded ones among `ids`, in order, or
 * null when that is not two to four. */
export function togetherIds(s: AppState, ids: readonly string[]): string[] | null {
  const loaded = new Set(s.images.map((i) => i.id));
  const picked = [...new Set(ids)].filter((id) => loaded.has(id));
  return picked.length >= TOGETHER_MIN && picked.length <= TOGETHER_MAX ? picked : null;
}

const nameOf = (s: AppState, id: string) => s.images.find((i) => i.id === id)?.name ?? id;

/** Opens the side-by-side edit of `ids`; answers whether it opened. */
export async function editTogether(d: TogetherDeps, ids: readonly string[]): Promise<boolean> {
  const picked = togetherIds(d.state(), ids);
  if (picked === null) return false;
  const [first, ...others] = picked;
  // A side-by-side edit already open is closed first, so its panes' graphs reach the bank (and
  // their pending saves) before the new one replaces them.
  if (d.state().quadEdit !== null) d.dispatch({ type: 'close_quad_edit' });
  if (d.state().mode !== 'simple') d.dispatch({ type: 'set_mode', mode: 'simple' });
  if (d.state().activeImage !== first) d.dispatch({ type: 'select_image', id: first });
  // Graphs the store holds (the bank, including the one just put away) are not read again.
  const unread = others.filter((id) => d.state().graphs[id] === undefined);
  const [isOpen, reads] = await Promise.all([
    d.opened(first),
    Promise.all(unread.map((id) => d.loadGraphResult(id).catch((e: unknown): GraphLoadResult => ({ status: 'blocked', path: id, error: String(e instanceof Error ? e.message : e), broken: null, last_good: false })))),
  ]);
  const s = d.state();
  if (!isOpen || s.activeImage !== first) {
    if (s.activeImage === first) d.log('warn', `Edit Together: the saved edits of ${nameOf(s, first)} are not read yet, so nothing was opened side by side.`);
    return false;
  }
  const graphs: Record<string, { nodes: unknown[]; wires: unknown[]; backdrops: unknown[]; linkOverrides?: unknown }> = {};
  const left: string[] = [];
  reads.forEach((r, i) => {
    const id = unread[i];
    if (r.status === 'ready') {
      const g = (r as { graph: SavedGraph }).graph;
      graphs[id] = { nodes: g.nodes, wires: g.wires, backdrops: Array.isArray(g.backdrops) ? g.backdrops : [] };
    } else if (r.status === 'blocked') left.push(id);
  });
  // A photograph whose saved edits cannot be read stays out: its pane would show, and save, a
  // fresh edit in their place.
  for (const id of left) d.log('warn', `${nameOf(s, id)}: its saved edits could not be read, so it was left out of Edit Together.`);
  const kept = picked.filter((id) => !left.includes(id));
  if (kept.length < TOGETHER_MIN) return false;
  d.dispatch({ type: 'open_quad_edit', ids: kept, graphs });
  return d.state().quadEdit !== null;
}

/** Resolves true once `id` is open and its saved edits are read, false when another photograph is
 * opened first or `timeoutMs` passes. */
export function whenOpened(store: { getState(): AppState; subscribe(listener: () => void): () => void }, id: string, timeoutMs = TOGETHER_OPEN_MS): Promise<boolean> {
  return new Promise((resolve) => {
    let stop = () => {};
    let timer: ReturnType<typeof setTimeout> | null = null;
    const end = (ok: boolean) => {
      stop();
      if (timer !== null) clearTimeout(timer);
      resolve(ok);
    };
    const check = () => {
      const s = store.getState();
      if (s.activeImage !== id) end(false);
      else if (s.graphLoading !== id) end(true);
    };
    stop = store.subscribe(check);
    timer = setTimeout(() => end(false), timeoutMs);
    check();
  });
}
