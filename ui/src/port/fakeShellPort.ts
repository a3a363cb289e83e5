// A shell port for tests: commands answered by a table of handlers, events delivered by hand,
// and a record of every call, emit and listener.
import type { ShellPort, Unlisten } from './shellPort';

export type FakeHandler = (args: Record<string, unknown> | undefined) => unknown;

export class FakeShellPort implements ShellPort {
  inShell = true;
  label = 'main';
  calls: Array<{ command: string; args: Record<string, unknown> | undefined }> = [];
  emits: Array<{ event: string; payload: unknown }> = [];
  listenCalls: string[] = [];
  closed = 0;
  focused = 0;
  private handlers = new Map<string, FakeHandler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  /** Answers `command` with the handler's value; a thrown value becomes the rejection. */
  on(command: string, handler: FakeHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  isDesktopShell(): boolean {
    return this.inShell;
  }

  async invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw `unknown command ${command}`;
    return (await handler(args)) as T;
  }

  async listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    this.listenCalls.push(event);
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as (payload: unknown) => void;
    set.add(h);
    return () => set!.delete(h);
  }

  /** Like the shell: an emit reaches every listener of every window, the sender's included. */
  async emit(event: string, payload: unknown): Promise<void> {
    this.emits.push({ event, payload });
    this.deliver(event, payload);
  }

  /** Delivers a back-end event to this page's listeners. */
  deliver(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  windowLabel(): string {
    return this.label;
  }

  async closeWindow(): Promise<void> {
    this.closed += 1;
  }

  async focusWindow(): Promise<void> {
    this.focused += 1;
  }

  commandsCalled(): string[] {
    return this.calls.map((c) => c.command);
  }
}
