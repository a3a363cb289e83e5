// The depth map's histogram as bars, asked once per photograph, depth epoch and map settings; a
// module of its own so the faces that draw it do not import the depth faces.
import { useEffect, useState } from 'react';
import { useAppStore, useSelect } from '../app/store';
import { depthHistogram } from '../backend/wrappers';
import type { GraphNode } from '../graph/model';
import type { AppState } from '../store';
import { depthMapKey, histogramBars } from './opticsMath';

/** The depth map node of the graph: the canonical one, else the first of its type. */
export const depthMapNode = (s: Pick<AppState, 'nodes'>): GraphNode | undefined => s.nodes.find((n) => n.id === 'depthmap') ?? s.nodes.find((n) => n.type === 'tervix.depth_map');

/** What identifies the depth map a histogram was read from. */
export const depthHistKey = (s: AppState): string => `${s.activeImage}|${s.depthEpoch}|${depthMapKey(depthMapNode(s))}`;

/** The depth histogram in `count` bars scaled to their tallest (null while unknown or without a
 * map); not asked while `paused`. */
export function useDepthBars(count: number, paused = false): number[] | null {
  const store = useAppStore();
  const key = useSelect(depthHistKey);
  const [bars, setBars] = useState<{ key: string; bins: number[] | null } | null>(null);
  useEffect(() => {
    if (paused || bars?.key === key) return undefined;
    let live = true;
    void depthHistogram(store.getState())
      .then((bins) => live && setBars({ key, bins: histogramBars(bins, count) }))
      .catch(() => live && setBars({ key, bins: null }));
    return () => {
      live = false;
    };
  }, [key, paused, store, bars?.key, count]);
  return bars?.bins ?? null;
}
