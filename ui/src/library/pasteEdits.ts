// Pasting copied edits onto photographs: onto the open one through the store, onto each other one
// by merging the clipboard into its own graph (the stashed one, else the saved one), saving it
// with what else its record holds, marking it edited and rendering its thumbnail again.
import type { GraphLoadResult, SavedGraph } from '../backend/wrappers/graphs';
import type { Doc } from '../graph/edit';
import type { Action, AppState } from '../store';
import { pastedGraph, pasteOffer, takesAll, type PasteChoice } from '../store/pasteChoice';
import type { EditClipboard } from '../store/state';

/** Graphs here come from the store or the saved records, both read as graph documents. */
const asDoc = (g: { nodes: unknown[]; wires: unknown[] }): Doc => g as Doc;

/** The window event that opens the paste choice: {ids}. */
export const PASTE_EVENT = 'tervix:paste-edits';

export function openPasteChoice(ids: readonly string[]): void {
  window.dispatchEvent(new CustomEvent(PASTE_EVENT, { detail: { ids: [...ids] } }));
}

export interface PasteDeps {
  state(): AppState;
  dispatch(action: Action): void;
  loadGraphResult(id: string): Promise<GraphLoadResult>;
  saveGraph(id: string, graph: SavedGraph): Promise<unknown>;
  /** The clipboard adapted to a graph's frame, as the store's paste adapts it. */
  merge(target: { nodes: unknown[]; wires: unknown[] }, clip: EditClipboard): { nodes: unknown[]; wires: unknown[] };
  /** The graph a photograph starts with, that the clipboard's changes are read against. */
  plain?(id: string): { nodes: unknown[]; wires: unknown[] };
  refreshThumbnail(id: string): void;
  log(level: 'info' | 'error', text: string): void;
}

/** The record a photograph that is not open is saved with: the stored one with its nodes and
 * wires replaced; a blocked one fails with its path and error. */
export async function storedRecord(d: Pick<PasteDeps, 'loadGraphResult'>, id: string, nodes: unknown[], wires: unknown[]): Promise<SavedGraph> {
  const stored = await d.loadGraphResult(id);
  if (stored.status === 'blocked') {
    const b = stored as { path: string; error: string };
    throw new Error(`${b.path}: ${b.error}`);
  }
  const base = stored.status === 'ready' ? (stored as { graph: SavedGraph }).graph : {};
  return { ...base, nodes, wires } as SavedGraph;
}

/** Pastes onto every distinct target but the source (with a choice, only its parts); answers how
 * many took it. */
export async function pasteEditsOnto(d: PasteDeps, ids: readonly string[], choice?: PasteChoice): Promise<number> {
  const s = d.state();
  const clip = s.editClipboard;
  if (!clip) return 0;
  let pasted = 0;
  for (const id of new Set(ids)) {
    if (id === clip.sourceId) continue;
    if (id === d.state().activeImage) {
      d.dispatch(choice ? { type: 'paste_edits', choice } : { type: 'paste_edits' });
      pasted += 1;
      continue;
    }
    try {
      const stash = d.state().graphs[id];
      let target: { nodes: unknown[]; wires: unknown[] } | null = stash ? { nodes: stash.nodes, wires: stash.wires } : null;
      if (!target) {
        const stored = await d.loadGraphResult(id);
        if (stored.status === 'blocked') {
          const b = stored as { path: string; error: string };
          throw new Error(`${b.path}: ${b.error}`);
        }
        target = stored.status === 'ready' ? (stored as { graph: SavedGraph }).graph : { nodes: [], wires: [] };
      }
      const adapted = d.merge(target, clip);
      const partial = choice !== undefined && d.plain !== undefined && !takesAll(pasteOffer(asDoc(adapted), asDoc(d.plain(clip.sourceId))), choice);
      const merged = partial ? pastedGraph(asDoc(target), asDoc(adapted), choice) : adapted;
      await d.saveGraph(id, await storedRecord(d, id, merged.nodes, merged.wires));
      d.dispatch({ type: 'mark_edited', id });
      d.refreshThumbnail(id);
      pasted += 1;
    } catch (error) {
      d.log('error', `Could not paste onto ${id}: ${String(error instanceof Error ? error.message : error).replace(/^Error: /, '')}`);
    }
  }
  d.log('info', `Pasted edits onto ${pasted} photo(s)`);
  return pasted;
}
