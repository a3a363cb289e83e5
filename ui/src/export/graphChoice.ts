// The graph a photograph is exported, baked or shared with: the live one for the open
// photograph, the stashed or saved one for another, else a fresh default graph built for it.
import type { GraphRecord } from '../backend/call';
import { loadGraph, serializeFreshGraph, serializeGraph, serializeLoadedGraph } from '../backend/wrappers';
import type { AppState } from '../store';
import type { GraphSource } from './batch';

export async function graphFor(s: AppState, imageId: string): Promise<{ graph: GraphRecord; source: GraphSource }> {
  const entry = s.images.find((i) => i.id === imageId) ?? null;
  if (imageId === s.activeImage) return { graph: serializeGraph(s), source: 'live' };
  const stashed = s.graphs[imageId];
  if (stashed) return { graph: serializeLoadedGraph(imageId, stashed, entry), source: 'saved' };
  const saved = await loadGraph(imageId).catch(() => null);
  if (saved) return { graph: serializeLoadedGraph(imageId, saved, entry), source: 'saved' };
  return { graph: serializeFreshGraph(s, imageId), source: 'fresh' };
}
