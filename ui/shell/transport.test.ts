import { describe, expect, it } from 'vitest';
import { makePreviewEnvelope, parsePreviewEnvelope } from '../src/backend/envelope';
import { CommandFailure, dialogTitle, failureKind, findBridge, ShellConnection, socketUrl } from './transport';

/** A socket that records what the page sends and lets the test play the back end. */
class FakeSocket extends EventTarget {
  sent: Record<string, unknown>[] = [];
  binaryType = 'blob';
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  open() {
    this.dispatchEvent(new Event('open'));
  }
  message(data: unknown) {
    const e = new Event('message') as Event & { data: unknown };
    e.data = typeof data === 'string' || data instanceof ArrayBuffer ? data : JSON.stringify(data);
    this.dispatchEvent(e);
  }
  close(code: number) {
    const e = new Event('close') as Event & { code: number };
    e.code = code;
    this.dispatchEvent(e);
  }
}

const BRIDGE = { token: 'a'.repeat(32), label: 'graph' };

function connect() {
  const socket = new FakeSocket();
  const conn = new ShellConnection(BRIDGE, 'ws://x/ws', () => socket as unknown as WebSocket);
  socket.open();
  return { socket, conn };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('ShellConnection', () => {
  it('says hello with the token and label first', () => {
    const { socket } = connect();
    expect(socket.sent).toEqual([{ t: 'hello', token: BRIDGE.token, label: 'graph' }]);
  });

  it('settles calls by id with JSON, bytes or the error text', async () => {
    const { socket, conn } = connect();
    socket.message({ t: 'ready', label: 'graph', paths: { appData: '/d' } });
    const a = conn.invoke('build_info');
    const b = conn.invoke('brush_tip_preview', { size: 4 });
    const c = conn.invoke('nope');
    await flush();
    const ids = socket.sent.slice(1).map((m) => m.id as number);
    expect(socket.sent[2]).toMatchObject({ t: 'invoke', cmd: 'brush_tip_preview', args: { size: 4 } });
    socket.message({ t: 'answer', id: ids[2], ok: false, error: 'Command nope not found' });
    const frame = new Uint8Array([ids[1], 0, 0, 0, 7, 8]).buffer;
    socket.message(frame);
    socket.message({ t: 'answer', id: ids[0], ok: true, json: '"2026.7 build 468 (abc)"' });
    await expect(a).resolves.toBe('2026.7 build 468 (abc)');
    await expect(b).resolves.toEqual(new Uint8Array([7, 8]));
    await expect(c).rejects.toBe('Command nope not found');
  });

  it('hands a preview answer over as a view of the message: the envelope is read without a copy', async () => {
    const { socket, conn } = connect();
    socket.message({ t: 'ready', label: 'graph' });
    const answer = conn.invoke<Uint8Array>('render_preview', {});
    await flush();
    const id = socket.sent[1].id as number;
    const picture = new Uint8Array([0xff, 0xd8, 0xff, 0xd9]);
    const envelope = makePreviewEnvelope({ mime: 'image/jpeg', ms: 3 }, picture);
    const message = new Uint8Array(4 + envelope.byteLength);
    new DataView(message.buffer).setUint32(0, id, true);
    message.set(envelope, 4);
    socket.message(message.buffer);
    const read = parsePreviewEnvelope(await answer);
    expect(read.meta).toEqual({ mime: 'image/jpeg', ms: 3 });
    expect([...read.bytes]).toEqual([...picture]);
    expect(read.bytes.buffer).toBe(message.buffer);
  });

  it('rejects with the failure and its kind when the answer names one, with the bare text otherwise', async () => {
    const { socket, conn } = connect();
    socket.message({ t: 'ready', label: 'graph' });
    const kinded = conn.invoke('render_preview');
    const bare = conn.invoke('render_preview');
    await flush();
    const ids = socket.sent.slice(1).map((m) => m.id as number);
    socket.message({ t: 'answer', id: ids[0], ok: false, error: 'unsupported or unrecognized image format: /p/e.jpg', kind: 'unsupported' });
    socket.message({ t: 'answer', id: ids[1], ok: false, error: 'busy' });
    const failed = await kinded.catch((e: unknown) => e);
    expect(failed).toBeInstanceOf(CommandFailure);
    expect(failureKind(failed)).toBe('unsupported');
    expect(String(failed)).toBe('unsupported or unrecognized image format: /p/e.jpg');
    expect(`${failed as string}`).toBe('unsupported or unrecognized image format: /p/e.jpg');
    await expect(bare).rejects.toBe('busy');
    expect(failureKind('busy')).toBeNull();
  });

  it('tells its listeners when the program has gone, and which way', () => {
    const { socket, conn } = connect();
    socket.message({ t: 'ready', label: 'graph' });
    const seen: string[] = [];
    conn.onClosed((why) => seen.push(why));
    expect(conn.isClosed()).toBe(false);
    socket.close(1006);
    expect(seen).toEqual(['closed']);
    expect(conn.isClosed()).toBe(true);
  });

  it('labels the path prompt from the dialog kind when the title is missing or empty', () => {
    expect(dialogTitle('open_folder', '')).toBe('Open folder: type the full path of a folder of photographs');
    expect(dialogTitle('open_folder', undefined)).toBe('Open folder: type the full path of a folder of photographs');
    expect(dialogTitle('save_file', '  ')).toBe('Save as: type the full path of the file to write');
    expect(dialogTitle('open_file', 'Choose a LUT')).toBe('Choose a LUT');
    expect(dialogTitle(undefined, '')).toBe('Type the full path');
  });

  it('delivers events to their listeners until unlistened', async () => {
    const { socket, conn } = connect();
    socket.message({ t: 'ready', label: 'graph' });
    const seen: unknown[] = [];
    const stop = conn.listen('tervix:dock', (e) => seen.push(e.payload));
    socket.message({ t: 'event', event: 'tervix:dock', payload: '"console"' });
    socket.message({ t: 'event', event: 'other', payload: '1' });
    stop();
    socket.message({ t: 'event', event: 'tervix:dock', payload: '"takes"' });
    expect(seen).toEqual(['console']);
  });

  it('a refused page rejects its pending and later calls', async () => {
    const { socket, conn } = connect();
    const ready = conn.whenReady();
    const call = conn.invoke('build_info');
    socket.close(1008);
    await expect(ready).rejects.toBe('the back end refused this page');
    await expect(call).rejects.toBe('the back end refused this page');
  });
});

describe('findBridge', () => {
  const fakeWindow = (hash: string, search = '') => {
    const store = new Map<string, string>();
    const win = {
      location: { hash, search, pathname: '/index.html' },
      sessionStorage: { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v) },
      history: { replaceState: (_s: unknown, _t: string, url: string) => (win.replaced = url) },
      replaced: '',
    };
    return win;
  };

  it('takes the token from the fragment, drops it from the address and keeps the label', () => {
    const token = '0123456789abcdef0123456789abcdef';
    const win = fakeWindow(`#token=${token}`, '?label=console');
    const bridge = findBridge(win as never);
    expect(bridge).toEqual({ token, label: 'console' });
    expect(win.replaced).toBe('/index.html?label=console');
  });

  it.each(['', '#token=short', '#token=0123456789ABCDEF0123456789ABCDEF'])('no bridge for %j', (hash) => {
    expect(findBridge(fakeWindow(hash) as never)).toBeNull();
  });

  it('prefers the injected bridge of a native window', () => {
    const win = { ...fakeWindow(''), __TERVIX_SHELL__: { token: 'f'.repeat(32), label: 'main' } };
    expect(findBridge(win as never)).toEqual({ token: 'f'.repeat(32), label: 'main' });
  });

  it('builds the socket address from the origin', () => {
    expect(socketUrl('http://127.0.0.1:4321')).toBe('ws://127.0.0.1:4321/ws');
  });
});
