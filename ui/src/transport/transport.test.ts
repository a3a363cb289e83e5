import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShellPort } from '../port/fakeShellPort';
import { setShellPort, type ShellPort } from '../port/shellPort';
import { EventHub } from '../events/hub';
import { connectMainWindow, dockThisWindow, followMainState, startSnapshotBurst, type MainWindowSide } from './popout';
import { applySnapshot, graphSnapshot } from './snapshot';
import {
  CMD_CHANNEL,
  CONSOLE_LOG_CHANNEL,
  DOCK_CHANNEL,
  FRAME_CHANNEL,
  FRAME_REQUEST,
  GRAPH_KEY_CHANNEL,
  STATE_CHANNEL,
  STATE_REQUEST,
  createBroadcastTransport,
  createShellTransport,
  makePageId,
  type Transport,
} from './transport';
import { dockLabel, windowMessageName, POPOUT_WINDOWS, TOOL_WINDOWS } from './windows';

const flush = () => new Promise((r) => setTimeout(r, 0));

/** Two pages on one shell: every emit reaches both, as the real shell does. */
function shellPair() {
  const port = new FakeShellPort();
  const hub = new EventHub((event, deliver) => port.listen(event, deliver));
  const debug: string[] = [];
  const make = (id: string) =>
    createShellTransport(id, {
      emit: (event, message) => port.emit(event, message),
      listen: (event, handler) => hub.listen(event, handler),
      debug: (line) => debug.push(`${id}: ${line}`),
    });
  return { port, main: make('main-page'), popout: make('popout-page'), debug };
}

describe('shell transport', () => {
  it('drops its own echo and passes the other page the bare payload', async () => {
    const { main, popout, debug } = shellPair();
    const atMain: unknown[] = [];
    const atPopout: unknown[] = [];
    main.subscribe(CMD_CHANNEL, (p) => atMain.push(p));
    popout.subscribe(CMD_CHANNEL, (p) => atPopout.push(p));
    await flush();
    main.send(CMD_CHANNEL, { type: 'set_mode', mode: 'canvas' });
    await flush();
    expect(atMain).toEqual([]);
    expect(atPopout).toEqual([{ type: 'set_mode', mode: 'canvas' }]);
    expect(debug).toContain('main-page: transport send tervix:cmd (35b)');
    expect(debug).toContain('main-page: transport tervix:cmd: dropped own echo');
  });

  it('passes a message without a sender id as it is (the back end\'s dock event)', async () => {
    const { port, main } = shellPair();
    const seen: unknown[] = [];
    main.subscribe(DOCK_CHANNEL, (p) => seen.push(p));
    await flush();
    port.deliver(DOCK_CHANNEL, 'spectrum');
    port.deliver(DOCK_CHANNEL, null);
    expect(seen).toEqual(['spectrum', null]);
  });

  it('writes no debug lines about the console channels', async () => {
    const { main, popout, debug } = shellPair();
    main.subscribe(CONSOLE_LOG_CHANNEL, () => {});
    popout.subscribe(CONSOLE_LOG_CHANNEL, () => {});
    await flush();
    main.send(CONSOLE_LOG_CHANNEL, { hello: true });
    await flush();
    expect(debug).toEqual([]);
  });

  it('counts a payload-less send as 0 bytes', async () => {
    const { main, debug } = shellPair();
    main.send(STATE_REQUEST, undefined);
    expect(debug).toEqual(['main-page: transport send tervix:state-request (0b)']);
  });
});

describe('broadcast transport', () => {
  it('reaches other subscribers and stops at unsubscribe', async () => {
    const a = createBroadcastTransport(BroadcastChannel);
    const b = createBroadcastTransport(BroadcastChannel);
    const seen: unknown[] = [];
    const stop = b.subscribe('tervix:test-bc', (p) => seen.push(p));
    a.send('tervix:test-bc', { n: 1 });
    await vi.waitFor(() => expect(seen).toEqual([{ n: 1 }]), { timeout: 60_000 });
    stop();
    a.send('tervix:test-bc', { n: 2 });
    await new Promise((r) => setTimeout(r, 30));
    expect(seen).toEqual([{ n: 1 }]);
  });
});

describe('makePageId', () => {
  it('uses a random UUID when there is one, else time and a random number', () => {
    expect(makePageId({ randomUUID: () => 'u-1' })).toBe('u-1');
    expect(makePageId({})).toMatch(/^\d+-0\.\d+/);
    expect(makePageId(undefined)).not.toBe(makePageId(undefined));
  });
});

describe('snapshot', () => {
  const state = {
    activeImage: 'b',
    images: [
      { id: 'a', src: 'data:big-a' },
      { id: 'b', src: 'blob:b' },
      { id: 'c', src: '' },
    ],
    graphs: { a: { nodes: [] } },
    undoStack: [1, 2],
    redoStack: [3],
    mode: 'canvas',
  };

  it('leaves out the history and kept graphs and empties other pictures', () => {
    const snap = graphSnapshot(state);
    expect(snap).toEqual({
      activeImage: 'b',
      images: [
        { id: 'a', src: '' },
        { id: 'b', src: 'blob:b' },
        { id: 'c', src: '' },
      ],
      mode: 'canvas',
    });
    expect(state.images[0].src).toBe('data:big-a');
  });

  it('applies over local state keeping local graphs and never local history', () => {
    const local = { ...state, graphs: { mine: 1 }, mode: 'simple', undoStack: [9], redoStack: [8] };
    const applied = applySnapshot(local, graphSnapshot(state));
    expect(applied.graphs).toEqual({ mine: 1 });
    expect(applied.mode).toBe('canvas');
    expect(applied.undoStack).toEqual([]);
    expect(applied.redoStack).toEqual([]);
  });
});

describe('window table', () => {
  const names: Array<[string, string]> = [
    ['graph', 'Graph'],
    ['spectrum', 'Spectrums'],
    ['takes', 'Takes'],
    ['bend', 'Color Bend'],
    ['console', 'Console'],
    ['colorconsole', 'Color Tune'],
    ['toneeq', 'Tone Equalizer'],
  ];
  it.each(names)('%s is named %s', (label, name) => expect(windowMessageName(label)).toBe(name));

  it('keeps the spectrums window at 16:9 and lists five tools', () => {
    expect(POPOUT_WINDOWS.spectrum).toEqual({ title: 'Tervix Spectrums', width: 960, height: 540 });
    expect(Object.keys(TOOL_WINDOWS)).toEqual(['wheels', 'curves', 'toneeq', 'recolor', 'colorconsole']);
  });

  const docks: Array<[unknown, string | null]> = [
    [true, 'graph'],
    ['graph', 'graph'],
    ['takes', 'takes'],
    ['recolor', 'recolor'],
    ['main', null],
    [false, null],
    [{ label: 'takes' }, null],
  ];
  it.each(docks)('dock %j -> %s', (payload, label) => expect(dockLabel(payload)).toBe(label));
});

/** A transport pair on one in-memory bus (no echo), for the protocol tests. */
function busPair(): [Transport, Transport, Array<[string, unknown]>] {
  const subs = new Map<string, Set<{ owner: number; h: (p: unknown) => void }>>();
  const sent: Array<[string, unknown]> = [];
  const make = (owner: number): Transport => ({
    send(channel, payload) {
      sent.push([channel, payload]);
      for (const s of subs.get(channel) ?? []) if (s.owner !== owner) s.h(payload);
    },
    subscribe(channel, h) {
      const entry = { owner, h };
      if (!subs.has(channel)) subs.set(channel, new Set());
      subs.get(channel)!.add(entry);
      return () => subs.get(channel)!.delete(entry);
    },
  });
  return [make(1), make(2), sent];
}

function fakeTimers() {
  const live = new Map<number, () => void>();
  let next = 1;
  return {
    timers: {
      every: (fn: () => void) => {
        live.set(next, fn);
        return next++;
      },
      stop: (h: unknown) => void live.delete(h as number),
    },
    tick: () => [...live.values()].forEach((fn) => fn()),
    count: () => live.size,
  };
}

describe('pop-out protocol', () => {
  it('a pop-out asks every tick until the main window answers, then follows its snapshots', () => {
    const [mainT, popT, sent] = busPair();
    const clock = fakeTimers();
    const snapshots: unknown[] = [];
    const stop = followMainState(popT, (s) => snapshots.push(s), clock.timers);
    clock.tick();
    clock.tick();
    expect(sent.filter(([c]) => c === STATE_REQUEST).length).toBe(3);
    const side: MainWindowSide = {
      dispatch: vi.fn(),
      runGraphKey: vi.fn(),
      dock: vi.fn(),
      snapshot: () => ({ mode: 'canvas' }),
      frame: () => ({ frame: null, engine: false }),
    };
    const end = connectMainWindow(mainT, side);
    clock.tick();
    expect(snapshots).toEqual([{ mode: 'canvas' }]);
    expect(clock.count()).toBe(0);
    mainT.send(STATE_CHANNEL, { mode: 'simple' });
    expect(snapshots).toEqual([{ mode: 'canvas' }, { mode: 'simple' }]);
    stop();
    end();
  });

  it('the main window dispatches actions, runs keys, docks windows and answers frames', () => {
    const [mainT, popT] = busPair();
    const side = {
      dispatch: vi.fn(),
      runGraphKey: vi.fn(),
      dock: vi.fn(),
      snapshot: () => ({}),
      frame: () => ({ frame: 'blob:f', engine: true }),
    };
    connectMainWindow(mainT, side);
    const frames: unknown[] = [];
    popT.subscribe(FRAME_CHANNEL, (f) => frames.push(f));
    popT.send(CMD_CHANNEL, { type: 'set_mode', mode: 'canvas' });
    popT.send(CMD_CHANNEL, { notAnAction: true });
    popT.send(GRAPH_KEY_CHANNEL, 'edit.undo');
    popT.send(DOCK_CHANNEL, true);
    popT.send(DOCK_CHANNEL, 'nonsense');
    popT.send(FRAME_REQUEST, true);
    expect(side.dispatch.mock.calls).toEqual([[{ type: 'set_mode', mode: 'canvas' }]]);
    expect(side.runGraphKey.mock.calls).toEqual([['edit.undo']]);
    expect(side.dock.mock.calls).toEqual([['graph']]);
    expect(frames).toEqual([{ frame: 'blob:f', engine: true }]);
  });

  it('a snapshot burst sends ten times', () => {
    const clock = fakeTimers();
    let sent = 0;
    startSnapshotBurst(() => void (sent += 1), clock.timers);
    for (let i = 0; i < 15; i += 1) clock.tick();
    expect(sent).toBe(10);
  });

  describe('dock button', () => {
    let port: FakeShellPort;
    let previous: ShellPort;
    beforeEach(() => {
      port = new FakeShellPort();
      previous = setShellPort(port);
    });
    afterEach(() => setShellPort(previous));

    it('sends its label (true for the graph window) and closes its own window', async () => {
      const [mainT, popT, sent] = busPair();
      const docked: string[] = [];
      connectMainWindow(mainT, { dispatch() {}, runGraphKey() {}, dock: (l) => docked.push(l), snapshot: () => ({}), frame: () => ({ frame: null, engine: false }) });
      await dockThisWindow(popT, 'graph');
      await dockThisWindow(popT, 'takes');
      expect(sent.filter(([c]) => c === DOCK_CHANNEL).map(([, p]) => p)).toEqual([true, 'takes']);
      expect(docked).toEqual(['graph', 'takes']);
      expect(port.closed).toBe(2);
    });
  });
});
