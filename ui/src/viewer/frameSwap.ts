// Which picture the viewer's image element is given. Setting a new address while the last one
// still loads throws that load away and keeps the old picture up, so frames landing faster than
// the element loads them would never reach the screen: the element is given one address at a time,
// and the newest one offered meanwhile follows when that one has loaded (or failed).
import { useCallback, useReducer, useRef } from 'react';

/** How long a load may hold the next address back before it is given anyway. */
export const SWAP_WAIT_MS = 500;

export interface FrameOffer {
  url: string | null;
  /** The picture is the engine's frame (not the photograph's own picture). */
  engine: boolean;
  /** The photograph it belongs to: a new one is shown at once. */
  key: string;
}

export interface SwapState {
  shown: FrameOffer;
  /** The shown address is loading, since this time. */
  loadingSince: number | null;
  queued: FrameOffer | null;
}

const same = (a: FrameOffer, b: FrameOffer) => a.url === b.url && a.engine === b.engine && a.key === b.key;

export function startSwap(offer: FrameOffer, now: number): SwapState {
  return { shown: offer, loadingSince: offer.url === null ? null : now, queued: null };
}

/** A new address to show. */
export function offerFrame(s: SwapState, offer: FrameOffer, now: number): SwapState {
  if (same(offer, s.shown)) return s.queued === null ? s : { ...s, queued: null };
  const stale = s.loadingSince !== null && now - s.loadingSince >= SWAP_WAIT_MS;
  if (s.loadingSince !== null && offer.key === s.shown.key && offer.url !== null && !stale) return { ...s, queued: offer };
  return startSwap(offer, now);
}

/** The shown address loaded or failed: the newest address offered meanwhile is given next. */
export function frameSettled(s: SwapState, now: number): SwapState {
  if (s.queued !== null) return startSwap(s.queued, now);
  return s.loadingSince === null ? s : { ...s, loadingSince: null };
}

/** The picture to give the image element for the wanted one, and what its load and error events
 * call. The viewer renders once per frame it is handed: the swap's state is kept beside the
 * render, and a load or failure renders the viewer again only when it lets a waiting frame
 * through (a load that leaves the same picture up changes nothing on screen). */
export function useFrameSwap(wanted: FrameOffer): { shown: FrameOffer; settled: () => void } {
  const swap = useRef<SwapState | null>(null);
  const offered = useRef(wanted);
  swap.current ??= startSwap(wanted, performance.now());
  // Taken as the render runs: a render run twice offers the same frame twice, which changes
  // nothing the second time.
  if (!same(offered.current, wanted)) {
    offered.current = wanted;
    swap.current = offerFrame(swap.current, wanted, performance.now());
  }
  const [, shownChanged] = useReducer((n: number) => n + 1, 0);
  const settled = useCallback(() => {
    const before = swap.current;
    if (before === null) return;
    swap.current = frameSettled(before, performance.now());
    if (swap.current.shown !== before.shown) shownChanged();
  }, []);
  return { shown: swap.current.shown, settled };
}
