// The main window's side of the pop-out windows: the snapshot of the store they show (without the
// history and the graph bank), sent at most once per animation frame however many actions arrive
// in it; the frame they mirror; and the flags that follow the windows.
import type { AppState } from '../store';
import { graphSnapshot } from '../transport/snapshot';

/** The state as the pop-outs get it: without the history and the graph bank, and with the
 * picture address of every library entry but the active one emptied. */
export function popoutSnapshot(s: AppState): Record<string, unknown> {
  return graphSnapshot(s) as unknown as Record<string, unknown>;
}

/** Whether any window that follows the store's snapshots is out. */
export function snapshotWindowsOpen(s: AppState): boolean {
  return s.graphPoppedOut || s.bendPoppedOut || s.spectrumsPoppedOut || s.takesPoppedOut || Object.values(s.toolPopouts).some(Boolean);
}

/** Whether a window that mirrors the shown frame is out. */
export function frameWindowsOpen(s: AppState): boolean {
  return s.spectrumsPoppedOut || s.toolPopouts.toneeq === true || s.toolPopouts.recolor === true;
}

/** The open pop-outs as one text, to notice when the set changes. */
export function openPopoutsKey(s: AppState): string {
  const tools = Object.entries(s.toolPopouts)
    .filter(([, out]) => out)
    .map(([t]) => t);
  return [s.graphPoppedOut && 'graph', s.bendPoppedOut && 'bend', s.spectrumsPoppedOut && 'spectrum', s.takesPoppedOut && 'takes', s.consoleWindowOpen && 'console', ...tools]
    .filter(Boolean)
    .join(',');
}

export interface SnapshotSenderDeps {
  send(snapshot: unknown): void;
  snapshot(): unknown;
  nextFrame(run: () => void): void;
}

/** Coalesces store changes into one snapshot per animation frame. */
export class SnapshotSender {
  private scheduled = false;

  constructor(private readonly deps: SnapshotSenderDeps) {}

  /** The store changed: one snapshot goes out on the next frame, built then. */
  changed(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    this.deps.nextFrame(() => {
      this.scheduled = false;
      this.deps.send(this.deps.snapshot());
    });
  }

  /** A pop-out asked: the snapshot goes out at once. */
  now(): void {
    this.deps.send(this.deps.snapshot());
  }
}
