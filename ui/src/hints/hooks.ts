// The hint board in views: what the strip shows, a readout a view publishes while mounted, and
// the hint source a window's root view installs once.
import { useEffect, useSyncExternalStore } from 'react';
import { hints, installHintSource } from './hints';

/** What this window's status strip shows, updated on every change. */
export function useHint(): string | null {
  return useSyncExternalStore(hints.subscribe, hints.shown, hints.shown);
}

/** While the view is mounted and `text` is not null, `text` is the hint; a changed or unmounted
 * readout is released (unless another view has set its own hint since). */
export function useStatusReadout(text: string | null): void {
  useEffect(() => {
    if (text === null) return undefined;
    hints.setHint(text);
    return () => hints.releaseHint(text);
  }, [text]);
}

/** Installs the hint source on this window's document. */
export function useHintSource(): void {
  useEffect(() => installHintSource(hints, { doc: document, win: window, nextFrame: (run) => void requestAnimationFrame(run) }), []);
}
