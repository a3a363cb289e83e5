// The page's one WebSocket to the back end. Every call, answer, event, page-to-page emit and
// window operation travels over it. The token that opens it comes from the script the native
// window injects, or (browser mode) from the address fragment "#token=...".

export interface Bridge {
  readonly token: string;
  readonly label: string;
}

export interface ShellPaths {
  appData?: string;
  appCache?: string;
  home?: string;
}

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

type Handler = (event: ShellEvent) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: string | CommandFailure) => void;
}

/** A failed call whose answer named the kind of the failure ("unsupported", "damaged",
 * "missing", "memory", ...). It reads as its text alone wherever a text is made of it; a failure
 * without a kind still rejects with the bare text. */
export class CommandFailure extends Error {
  constructor(
    message: string,
    readonly kind: string,
  ) {
    super(message);
    this.name = 'CommandFailure';
  }

  override toString(): string {
    return this.message;
  }
}

/** The kind a failed call's answer named; null when it named none. */
export function failureKind(error: unknown): string | null {
  return error instanceof CommandFailure ? error.kind : null;
}

/** Why the connection ended: the back end refused the page, or the program's socket closed. */
export type ClosedReason = 'refused' | 'closed';

interface ServerMessage {
  t: string;
  id?: number;
  ok?: boolean;
  json?: string;
  error?: string;
  event?: string;
  payload?: string;
  label?: string;
  url?: string;
  kind?: string;
  title?: string;
  paths?: ShellPaths;
}

const TOKEN_KEY = 'tervix.shell.token';
const BRIDGE_KEY = '__TERVIX_SHELL__';

type Global = typeof globalThis & { [BRIDGE_KEY]?: Bridge };

/** Reads the bridge from the page: the injected object, else the address fragment (which is then
 * removed from the address bar and kept for this tab only). Null outside the shell. */
export function findBridge(win: Global & Window = globalThis as Global & Window): Bridge | null {
  const injected = win[BRIDGE_KEY];
  if (injected && typeof injected.token === 'string') return injected;
  const loc = win.location;
  if (!loc) return null;
  const match = /(?:^#|&)token=([0-9a-f]{32})(?:&|$)/.exec(loc.hash ?? '');
  let token: string | null = null;
  if (match) {
    token = match[1];
    try {
      win.sessionStorage?.setItem(TOKEN_KEY, token);
      win.history?.replaceState(null, '', loc.pathname + loc.search);
    } catch {
      // storage or history refused: the token still works for this load
    }
  } else {
    try {
      token = win.sessionStorage?.getItem(TOKEN_KEY) ?? null;
    } catch {
      token = null;
    }
  }
  if (!token) return null;
  const label = new URLSearchParams(loc.search).get('label') ?? 'main';
  const bridge = Object.freeze({ token, label });
  win[BRIDGE_KEY] = bridge;
  return bridge;
}

/** The socket address of the page's own origin. */
export function socketUrl(origin: string): string {
  return origin.replace(/^http/, 'ws') + '/ws';
}

export type SocketFactory = (url: string) => WebSocket;

/** One connection to the back end. */
export class ShellConnection {
  private socket: WebSocket;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private handlers = new Map<string, Set<Handler>>();
  private ready: Promise<{ label: string; paths: ShellPaths }>;
  private closedWith: string | null = null;
  private closedHandlers = new Set<(reason: ClosedReason) => void>();

  constructor(
    private bridge: Bridge,
    url: string,
    factory: SocketFactory = (u) => new WebSocket(u),
    private onShellRequest: (message: ServerMessage) => void = () => {},
  ) {
    this.socket = factory(url);
    this.socket.binaryType = 'arraybuffer';
    this.ready = new Promise((resolve, reject) => {
      this.socket.addEventListener('open', () => {
        this.socket.send(JSON.stringify({ t: 'hello', token: bridge.token, label: bridge.label }));
      });
      this.socket.addEventListener('message', (e: MessageEvent) => {
        if (typeof e.data !== 'string') {
          this.onBinary(e.data as ArrayBuffer);
          return;
        }
        const message = JSON.parse(e.data) as ServerMessage;
        if (message.t === 'ready') {
          resolve({ label: message.label ?? bridge.label, paths: message.paths ?? {} });
          return;
        }
        this.onText(message);
      });
      this.socket.addEventListener('close', (e: CloseEvent) => {
        const refused = e.code === 1008;
        this.closedWith = refused ? 'the back end refused this page' : 'the back end connection closed';
        reject(this.closedWith);
        for (const p of this.pending.values()) p.reject(this.closedWith);
        this.pending.clear();
        for (const handler of this.closedHandlers) handler(refused ? 'refused' : 'closed');
      });
    });
  }

  /** Calls `handler` once the socket has closed; answers the function that stops it. */
  onClosed(handler: (reason: ClosedReason) => void): () => void {
    this.closedHandlers.add(handler);
    return () => this.closedHandlers.delete(handler);
  }

  /** True once the socket has closed. */
  isClosed(): boolean {
    return this.closedWith !== null;
  }

  /** Resolves once the back end accepted the token; rejects when it refused the page. */
  whenReady(): Promise<{ label: string; paths: ShellPaths }> {
    return this.ready;
  }

  private onBinary(data: ArrayBuffer): void {
    if (data.byteLength < 4) return;
    const id = new DataView(data).getUint32(0, true);
    const entry = this.pending.get(id);
    if (!entry) return;
    this.pending.delete(id);
    entry.resolve(new Uint8Array(data, 4));
  }

  private onText(message: ServerMessage): void {
    if (message.t === 'answer' && message.id !== undefined) {
      const entry = this.pending.get(message.id);
      if (!entry) return;
      this.pending.delete(message.id);
      if (message.ok) entry.resolve(JSON.parse(message.json ?? 'null'));
      else {
        const text = message.error ?? 'unknown error';
        entry.reject(typeof message.kind === 'string' && message.kind !== '' ? new CommandFailure(text, message.kind) : text);
      }
      return;
    }
    if (message.t === 'event' && message.event) {
      const payload = JSON.parse(message.payload ?? 'null');
      for (const handler of this.handlers.get(message.event) ?? []) {
        handler({ event: message.event, payload });
      }
      return;
    }
    this.onShellRequest(message);
  }

  private async request(message: Record<string, unknown>): Promise<unknown> {
    await this.ready;
    if (this.closedWith) throw this.closedWith;
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ ...message, id }));
    });
  }

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.request({ t: 'invoke', cmd: command, args }) as Promise<T>;
  }

  windowOp<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.request({ t: 'win', op, args }) as Promise<T>;
  }

  async emit(event: string, payload: unknown, target?: string): Promise<void> {
    await this.ready;
    this.socket.send(JSON.stringify({ t: 'emit', event, payload: payload ?? null, target: target ?? null }));
  }

  send(message: Record<string, unknown>): void {
    this.socket.send(JSON.stringify(message));
  }

  listen(event: string, handler: Handler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return () => set!.delete(handler);
  }
}

let shared: ShellConnection | null = null;

const DIALOG_TITLES: Record<string, string> = {
  open_folder: 'Open folder: type the full path of a folder of photographs',
  open_file: 'Open file: type the full path of the file',
  save_file: 'Save as: type the full path of the file to write',
};

/** The label of the browser-mode path prompt: the back end's title, or one made from the kind
 * when the title is missing or empty. */
export function dialogTitle(kind: string | undefined, title: string | undefined): string {
  if (typeof title === 'string' && title.trim() !== '') return title;
  return DIALOG_TITLES[kind ?? ''] ?? 'Type the full path';
}

/** A page's own way of asking for a folder: resolves with the chosen path, or null. */
export type FolderPrompt = (title: string) => Promise<string | null>;

let folderPrompt: FolderPrompt | null = null;

/** Installs the page's folder prompt (null: folders are asked with the browser's prompt, as files
 * are). */
export function setFolderPrompt(prompt: FolderPrompt | null): void {
  folderPrompt = prompt;
}

/** Sends the answer of a dialog: a path with nothing typed counts as no path. */
function answerDialog(id: number, answer: string | null): void {
  shared?.send({ t: 'dialog-answer', id, path: answer && answer.trim() !== '' ? answer : null });
}

/** Browser mode: the back end asks the page to open a pop-up, to close itself or to ask the user
 * for a path. */
function handleShellRequest(bridge: Bridge, message: ServerMessage): void {
  if (message.t === 'open' && message.url && message.label) {
    window.open(`${message.url}#token=${bridge.token}`, message.label);
  } else if (message.t === 'close') {
    window.close();
  } else if (message.t === 'dialog' && message.id !== undefined) {
    const id = message.id;
    const title = dialogTitle(message.kind, message.title);
    // The folder picker of Open Folder (it has no title of its own) browses; others type a path.
    if (message.kind === 'open_folder' && !message.title && folderPrompt) {
      void folderPrompt(title).then(
        (answer) => answerDialog(id, answer),
        () => answerDialog(id, null),
      );
      return;
    }
    answerDialog(id, window.prompt(title));
  }
}

/** The page's connection, opened on first use; null outside the shell. */
export function connection(): ShellConnection | null {
  if (shared) return shared;
  const bridge = findBridge();
  if (!bridge) return null;
  shared = new ShellConnection(bridge, socketUrl(location.origin), undefined, (m) => handleShellRequest(bridge, m));
  return shared;
}

/** The connection, or a rejection for pages outside the shell. */
export function requireConnection(): ShellConnection {
  const conn = connection();
  if (!conn) throw 'not running inside the Tervix shell';
  return conn;
}
