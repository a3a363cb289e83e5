// The one listening hub for back-end events: one shell listener per event name for the life of
// the page, fanning out to every handler the views add and remove.
import { shellPort, type Unlisten } from '../port/shellPort';

export type EventHandler<T = unknown> = (payload: T) => void;

/** Subscribes the shell to one event name; answers its unlisten function. */
export type ShellListen = (event: string, deliver: (payload: unknown) => void) => Promise<Unlisten>;

interface Channel {
  handlers: Set<EventHandler>;
}

export class EventHub {
  private channels = new Map<string, Channel>();
  private shellListeners = 0;

  constructor(private listenShell: ShellListen) {}

  /** Adds a handler; answers the function that removes it again. The shell listener is made on
   * the first subscription to the name and kept; a failure to make it is swallowed. */
  listen<T>(event: string, handler: EventHandler<T>): () => void {
    let channel = this.channels.get(event);
    if (!channel) {
      const made: Channel = { handlers: new Set() };
      channel = made;
      this.channels.set(event, made);
      this.shellListeners += 1;
      Promise.resolve()
        .then(() => this.listenShell(event, (payload) => this.deliver(made, payload)))
        .catch(() => {
          // no shell events on this page: the handlers are simply never called
        });
    }
    const entry = handler as EventHandler;
    // A handler added twice is still one entry; wrap so that each subscription removes its own.
    const own: EventHandler = (payload) => entry(payload);
    channel.handlers.add(own);
    const handlers = channel.handlers;
    return () => {
      handlers.delete(own);
    };
  }

  /** How many shell listeners the hub has asked for. */
  shellListenerCount(): number {
    return this.shellListeners;
  }

  handlerCount(event: string): number {
    return this.channels.get(event)?.handlers.size ?? 0;
  }

  private deliver(channel: Channel, payload: unknown): void {
    for (const handler of [...channel.handlers]) {
      try {
        handler(payload);
      } catch {
        // one failing view must not keep the event from the others
      }
    }
  }
}

export const eventHub = new EventHub((event, deliver) => shellPort().listen(event, deliver));

/** Adds a handler for a back-end event; answers the function that removes it. */
export function listenBackend<T = unknown>(event: string, handler: EventHandler<T>): () => void {
  return eventHub.listen(event, handler);
}
