// Small page-wide values that views publish and the status bar shows: the viewer's readout (zoom,
// resolution, preview source) and the busy line of long tasks; and the refresh counter views bump
// when outside data changed.
import { useEffect, useSyncExternalStore } from 'react';

export class Published<T> {
  private value: T;
  private readonly listeners = new Set<() => void>();

  constructor(initial: T) {
    this.value = initial;
  }

  get = (): T => this.value;

  set(value: T): void {
    if (Object.is(value, this.value)) return;
    this.value = value;
    for (const l of [...this.listeners]) l();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
}

export interface ViewerReadout {
  zoom: string;
  resolution: string;
}

const viewerReadout = new Published<ViewerReadout>({ zoom: 'FIT', resolution: '-' });
const busy = new Published<string | null>(null);
const refresh = new Published<number>(0);
const guidance = new Published<string | null>(null);

export function publishViewerReadout(readout: ViewerReadout): void {
  const now = viewerReadout.get();
  if (now.zoom !== readout.zoom || now.resolution !== readout.resolution) viewerReadout.set(readout);
}

export const useViewerReadout = (): ViewerReadout => useSyncExternalStore(viewerReadout.subscribe, viewerReadout.get);

/** A long task's busy line ("DENOISE · checking the preview cache"), or null when done. */
export const publishBusy = (text: string | null): void => busy.set(text);
export const useBusy = (): string | null => useSyncExternalStore(busy.subscribe, busy.get);

/** An active tool's guidance for the status bar while the view that calls it is mounted; the
 * bar shows it when no control is hovered and no notice is up. */
export function useToolGuidance(text: string | null): void {
  useEffect(() => {
    guidance.set(text);
    return () => {
      if (guidance.get() === text) guidance.set(null);
    };
  }, [text]);
}
export const useGuidance = (): string | null => useSyncExternalStore(guidance.subscribe, guidance.get);

export const bumpRefresh = (): void => refresh.set(refresh.get() + 1);
export const useRefresh = (): number => useSyncExternalStore(refresh.subscribe, refresh.get);
