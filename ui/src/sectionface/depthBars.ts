// The depth map's histogram as bars, asked per photograph, depth epoch and map settings; a module of
// its own so the faces that draw it do not import the depth faces.
import { useEffect, useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { depthHistogram } from '../backend/wrappers';
import type { GraphNode } from '../graph/model';
import type { AppState } from '../store';
import { askUntil, DEPTH_HISTOGRAM_RETRIES, DEPTH_HISTOGRAM_RETRY_MS, depthMapKey, histogramBars } from './opticsMath';

/** The depth map node of the graph: the canonical one, else the first of its type. */
export const depthMapNode = (s: Pick<AppState, 'nodes'>): GraphNode | undefined => s.nodes.find((n) => n.id === 'depthmap') ?? s.nodes.find((n) => n.type === 'tervix.depth_map');

/** What identifies the depth map a histogram was read from. */
export const depthHistKey = (s: AppState): string => `${s.activeImage}|${s.depthEpoch}|${depthMapKey(depthMapNode(s))}`;

/** The depth histogram in `count` bars scaled to their tallest (null while unknown or without a
 * map), asked again every 1.5 s (40 times at most) while it has no bars; a change of `round` (the
 * end of a depth job) asks afresh. */
export function useDepthBars(count: number, round: unknown = null): number[] | null {
  const store = useAppStore();
  const key = useSelect(depthHistKey);
  const [bars, setBars] = useState<{ key: string; bins: number[] | null } | null>(null);
  const have = bars?.key === key && bars.bins !== null;
  useEffect(() => {
    if (have) return undefined;
    return askUntil(
      () => depthHistogram(store.getState()).then((bins) => histogramBars(bins, count), () => null),
      (bins) => {
        setBars({ key, bins });
        return bins !== null;
      },
      DEPTH_HISTOGRAM_RETRIES,
      DEPTH_HISTOGRAM_RETRY_MS,
    );
  }, [key, round, store, have, count]);
  return bars?.key === key ? bars.bins : null;
}
