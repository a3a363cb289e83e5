// Back-end events and page-to-page events.
import { requireConnection, type ShellEvent } from './transport';

export type { ShellEvent };
export type UnlistenFn = () => void;

/** Calls `handler` for every event named `event` that reaches this window. */
export async function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return requireConnection().listen(event, handler as (e: ShellEvent) => void);
}

/** Sends an event to every window (this one included). */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await requireConnection().emit(event, payload);
}

/** Sends an event to the window with `label` only. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await requireConnection().emit(event, payload, label);
}
