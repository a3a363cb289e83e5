// Messaging between the windows of the pages: one transport per page with named channels. Inside
// the desktop shell it rides on shell events (which reach every window, the sender's included, so
// each message carries the sender's page id and a page drops its own echo); in a browser it uses
// broadcast channels; elsewhere it sends nothing.
import { shellPort } from '../port/shellPort';
import { listenBackend } from '../events/hub';
import { connectLogSync } from '../log/log';

export const CMD_CHANNEL = 'tervix:cmd';
export const STATE_CHANNEL = 'tervix:graph-state';
export const STATE_REQUEST = 'tervix:state-request';
export const GRAPH_KEY_CHANNEL = 'tervix:graph-key';
export const DOCK_CHANNEL = 'tervix:dock';
export const FRAME_CHANNEL = 'tervix:frame';
export const FRAME_REQUEST = 'tervix:frame-request';
export const CONSOLE_LOG_CHANNEL = 'tervix:console-log';
export const CONSOLE_PY_CHANNEL = 'tervix:console-py';

/** Channels the transport never writes debug lines about: they would feed the log into itself. */
export const TRANSPORT_DEBUG_QUIET: ReadonlySet<string> = new Set([CONSOLE_LOG_CHANNEL, CONSOLE_PY_CHANNEL]);

export type ChannelHandler = (payload: unknown) => void;

export interface Transport {
  send(channel: string, payload: unknown): void;
  /** Answers the function that ends the subscription. */
  subscribe(channel: string, handler: ChannelHandler): () => void;
}

/** A message on a shell event, as one page sends it. */
export interface WrappedMessage {
  __from: string;
  payload: unknown;
}

/** A random id for this page. */
export function makePageId(cryptoImpl: { randomUUID?: () => string } | undefined = globalThis.crypto): string {
  if (cryptoImpl && typeof cryptoImpl.randomUUID === 'function') return cryptoImpl.randomUUID();
  return `${Date.now()}-${Math.random()}`;
}

function payloadBytes(payload: unknown): number {
  if (payload === undefined) return 0;
  try {
    return JSON.stringify(payload)?.length ?? 0;
  } catch {
    return 0;
  }
}

export interface ShellTransportDeps {
  emit(event: string, message: WrappedMessage): Promise<void> | void;
  listen(event: string, handler: (message: unknown) => void): () => void;
  debug(line: string): void;
}

/** The transport over shell events. */
export function createShellTransport(pageId: string, deps: ShellTransportDeps): Transport {
  return {
    send(channel, payload) {
      if (!TRANSPORT_DEBUG_QUIET.has(channel)) deps.debug(`transport send ${channel} (${payloadBytes(payload)}b)`);
      void Promise.resolve(deps.emit(channel, { __from: pageId, payload })).catch(() => {
        // a window that cannot reach the shell simply sends nothing
      });
    },
    subscribe(channel, handler) {
      return deps.listen(channel, (message) => {
        if (typeof message === 'object' && message !== null && '__from' in message) {
          const wrapped = message as WrappedMessage;
          if (wrapped.__from === pageId) {
            if (!TRANSPORT_DEBUG_QUIET.has(channel)) deps.debug(`transport ${channel}: dropped own echo`);
            return;
          }
          handler(wrapped.payload);
          return;
        }
        handler(message);
      });
    },
  };
}

type ChannelCtor = new (name: string) => BroadcastChannel;

/** The transport over the browser's broadcast channels (which never deliver to the sender). */
export function createBroadcastTransport(Channel: ChannelCtor): Transport {
  const senders = new Map<string, BroadcastChannel>();
  return {
    send(channel, payload) {
      let sender = senders.get(channel);
      if (!sender) {
        sender = new Channel(channel);
        senders.set(channel, sender);
      }
      sender.postMessage(payload);
    },
    subscribe(channel, handler) {
      const receiver = new Channel(channel);
      receiver.onmessage = (e: MessageEvent) => handler(e.data);
      return () => receiver.close();
    },
  };
}

/** Sends nothing and never calls back. */
export const nullTransport: Transport = {
  send() {},
  subscribe() {
    return () => {};
  },
};

let pageTransport: Transport | null = null;
let debugSink: (line: string) => void = () => {};

/** Where the shell transport's debug lines go: the page log, set at boot (the log itself sends
 * over this transport, so the transport does not import it). Lines before that are dropped. */
export function setTransportDebug(sink: (line: string) => void): void {
  debugSink = sink;
}
let pageId: string | null = null;

/** This page's id on the shell transport. */
export function transportPageId(): string {
  pageId ??= makePageId();
  return pageId;
}

/** The page's one transport, made on first use. */
export function transport(): Transport {
  if (pageTransport) return pageTransport;
  if (shellPort().isDesktopShell()) {
    pageTransport = createShellTransport(transportPageId(), {
      emit: (event, message) => shellPort().emit(event, message),
      listen: (event, handler) => listenBackend(event, handler),
      debug: (line) => debugSink(line),
    });
  } else if (typeof globalThis.BroadcastChannel === 'function') {
    pageTransport = createBroadcastTransport(globalThis.BroadcastChannel);
  } else {
    pageTransport = nullTransport;
  }
  return pageTransport;
}

/** Sends a store action to the main window. */
export function sendCommand(action: { type: string; [field: string]: unknown }): void {
  transport().send(CMD_CHANNEL, action);
}

/** Shares this window's log with the other windows over the console-log channel. */
export function shareLogWithWindows(): void {
  const t = transport();
  connectLogSync(
    (message) => t.send(CONSOLE_LOG_CHANNEL, message),
    (handler) => t.subscribe(CONSOLE_LOG_CHANNEL, handler),
  );
}
