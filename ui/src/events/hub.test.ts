import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeShellPort } from '../port/fakeShellPort';
import { setShellPort, type ShellPort } from '../port/shellPort';
import {
  DENOISE_CHANNEL,
  PROGRESS_EVENT,
  maximizeButtonRect,
  modelDownloadPercent,
  onDenoiseProgress,
  onOpProgress,
  onStackProgress,
  onStitchProgress,
  stitchWasCanceled,
  type ProgressPayload,
} from './backendEvents';
import { EventHub } from './hub';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('EventHub', () => {
  function hubOver(port: FakeShellPort) {
    return new EventHub((event, deliver) => port.listen(event, deliver));
  }

  it('asks the shell once per event name and keeps its listener', async () => {
    const port = new FakeShellPort();
    const hub = hubOver(port);
    const seen: string[] = [];
    const stopA = hub.listen<number>('denoise-progress', (p) => seen.push(`a${p}`));
    const stopB = hub.listen<number>('denoise-progress', (p) => seen.push(`b${p}`));
    hub.listen('tervix:log', () => {});
    await flush();
    expect(port.listenCalls).toEqual(['denoise-progress', 'tervix:log']);
    port.deliver('denoise-progress', 1);
    stopA();
    port.deliver('denoise-progress', 2);
    stopB();
    port.deliver('denoise-progress', 3);
    hub.listen('denoise-progress', () => {});
    await flush();
    expect(seen).toEqual(['a1', 'b1', 'b2']);
    expect(port.listenCalls).toEqual(['denoise-progress', 'tervix:log']);
    expect(hub.shellListenerCount()).toBe(2);
  });

  it('calls handlers in order and a throwing handler stops no other', async () => {
    const port = new FakeShellPort();
    const hub = hubOver(port);
    const seen: string[] = [];
    hub.listen('e', () => seen.push('first'));
    hub.listen('e', () => {
      throw new Error('view broke');
    });
    hub.listen('e', () => seen.push('third'));
    await flush();
    port.deliver('e', null);
    expect(seen).toEqual(['first', 'third']);
  });

  it('the same handler added twice is removed one subscription at a time', async () => {
    const port = new FakeShellPort();
    const hub = hubOver(port);
    let calls = 0;
    const handler = () => void (calls += 1);
    const stop1 = hub.listen('e', handler);
    hub.listen('e', handler);
    await flush();
    stop1();
    port.deliver('e', null);
    expect(calls).toBe(1);
  });

  it('swallows a shell that cannot listen', async () => {
    const hub = new EventHub(() => Promise.reject('not running inside the Tervix shell'));
    const stop = hub.listen('e', () => {});
    await flush();
    stop();
  });
});

describe('progress helpers', () => {
  let port: FakeShellPort;
  let previous: ShellPort;
  beforeEach(() => {
    port = new FakeShellPort();
    previous = setShellPort(port);
  });
  afterEach(() => setShellPort(previous));

  const stitch = (detail: unknown): ProgressPayload => ({ op: 'stitch', id: 'op1', done: 1, total: 4, message: 'Stitching', detail });

  it('hands stitch and stack details only to their own handlers', async () => {
    const ops: string[] = [];
    const stitches: unknown[] = [];
    const stacks: unknown[] = [];
    const stops = [onOpProgress((p) => ops.push(p.op)), onStitchProgress((d) => stitches.push(d)), onStackProgress((d) => stacks.push(d))];
    await flush();
    port.deliver(PROGRESS_EVENT, stitch(null));
    port.deliver(PROGRESS_EVENT, stitch({ image_id: 'p', done: false, error: null, canceled: false, fraction: 0.2, stage: 'match' }));
    port.deliver(PROGRESS_EVENT, { op: 'stack', id: 'op2', done: 1, total: 2, message: '', detail: { job_id: 'j' } });
    port.deliver(PROGRESS_EVENT, { op: 'export', id: 'op3', done: 1, total: 0, message: '', detail: null });
    expect(ops).toEqual(['stitch', 'stitch', 'stack', 'export']);
    expect(stitches).toEqual([expect.objectContaining({ stage: 'match' })]);
    expect(stacks).toEqual([{ job_id: 'j' }]);
    stops.forEach((s) => s());
  });

  it('subscribes nothing outside the shell', async () => {
    port.inShell = false;
    const stop = onDenoiseProgress(() => {});
    await flush();
    expect(port.listenCalls).not.toContain(DENOISE_CHANNEL);
    stop();
  });

  const cancels: Array<[{ error: string | null; canceled: boolean }, boolean]> = [
    [{ error: 'Stitch canceled', canceled: false }, true],
    [{ error: null, canceled: true }, true],
    [{ error: 'no overlap', canceled: false }, false],
  ];
  it.each(cancels)('stitch %j cancelled: %s', (detail, expected) => {
    expect(stitchWasCanceled(detail)).toBe(expected);
  });
});

describe('modelDownloadPercent', () => {
  const cases: Array<[{ model: string; done: number; total: number }, number | null]> = [
    [{ model: 'sam', done: 50, total: 200 }, 25],
    [{ model: 'sam', done: 199, total: 200 }, 99],
    [{ model: 'sam', done: 250, total: 200 }, 100],
    [{ model: 'sam', done: 50, total: 0 }, null],
    [{ model: 'depth', done: 50, total: 200 }, null],
  ];
  it.each(cases)('%j -> %s', (payload, percent) => {
    expect(modelDownloadPercent(payload, 'sam')).toBe(percent);
  });
});

describe('maximizeButtonRect', () => {
  const cases: Array<[{ left: number; top: number; right: number; bottom: number }, number | undefined, { x: number; y: number; w: number; h: number }]> = [
    [{ left: 10, top: 0, right: 56, bottom: 32 }, 1, { x: 10, y: 0, w: 46, h: 32 }],
    [{ left: 10.4, top: 0.5, right: 56.2, bottom: 32.1 }, 1.5, { x: 15, y: 0, w: 70, h: 49 }],
    [{ left: 3, top: 2, right: 5, bottom: 4 }, undefined, { x: 3, y: 2, w: 2, h: 2 }],
  ];
  it.each(cases)('%j at %s', (box, ratio, rect) => {
    expect(maximizeButtonRect(box, ratio)).toEqual(rect);
  });
});
