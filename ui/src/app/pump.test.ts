import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PreviewFrame } from '../backend/wrappers/previews';
import type { PreviewOptions } from '../backend/wrappers/previewArgs';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { errorKind, HICCUP, HOLDING, MISSING_FILE, pathOfError, RenderPump, unsupportedLine, type PumpView } from './pump';

interface Request {
  at: number;
  image: string;
  version: number;
  tier: 'fast' | 'preview' | 'look' | 'settle';
  token: string | null;
}

type Script = (request: Request, state: AppState) => PreviewFrame | Promise<PreviewFrame>;

const frameOf = (s: AppState, extra: Partial<Extract<PreviewFrame, { url: string }>> = {}): PreviewFrame => ({
  url: `blob:${s.activeImage}-v${s.renderVersion}-${Math.random()}`,
  cssFilter: 'none',
  ms: 40,
  imageId: s.activeImage,
  backend: 'cpu',
  memoryNotice: undefined,
  ...extra,
});

const failure = (s: AppState, error: string, errorKind?: string): PreviewFrame =>
  errorKind === undefined ? { url: null, cssFilter: 'none', error } : { url: null, cssFilter: 'none', error, errorKind };

/** A pump over a real store, with the back end scripted and every output recorded. */
function setup(script: Script, over: Partial<AppState> = {}, decodeMs = 0) {
  let state: AppState = { ...initialState(), ...over };
  const requests: Request[] = [];
  const views: PumpView[] = [];
  const flashes: string[] = [];
  const unflashed: string[] = [];
  const refused: Array<[string, string | null]> = [];
  const logs: Array<[string, string]> = [];
  const cancelled: string[] = [];
  let uuid = 0;
  const settleWanted = (s: AppState) =>
    s.prefs.settledPreview === 'full' && s.gesture === null && s.lookPreview === null && s.viewerZoom !== '100' && s.view.zoomScale <= 1.001 && !s.compare && !s.splitOn;
  const pump = new RenderPump({
    state: () => state,
    renderPreview: async (s: AppState, options: PreviewOptions) => {
      const tier = options.settle ? 'settle' : options.lookSharp ? 'look' : s.gesture !== null ? 'fast' : 'preview';
      const request: Request = { at: Date.now(), image: s.activeImage, version: s.renderVersion, tier, token: options.cancelToken ?? null };
      requests.push(request);
      return script(request, s);
    },
    decode: () => (decodeMs === 0 ? Promise.resolve(true) : new Promise<boolean>((resolve) => setTimeout(() => resolve(true), decodeMs))),
    cancelRender: (token) => cancelled.push(token),
    settleIsLive: () => true,
    discardSettle: () => {},
    releaseSettles: () => {},
    maskNode: () => null,
    maskOverlay: () => false,
    previewEdge: () => 2048,
    settleWanted,
    serializeGraph: (s) => ({ nodes: s.nodes, wires: s.wires }),
    uuid: () => String(++uuid),
    now: () => Date.now(),
    publish: (view) => views.push(view),
    flash: (text) => flashes.push(text),
    unflash: (text) => unflashed.push(text),
    refused: (id, line) => refused.push([id, line]),
    log: (level, text) => logs.push([level, text]),
  });
  const dispatch = (...actions: Action[]) => {
    for (const a of actions) {
      state = reduce(state, a);
      pump.wake();
    }
  };
  pump.wake();
  return { pump, requests, views, flashes, unflashed, refused, logs, cancelled, dispatch, get state() { return state; } };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const setExposure = (value: number): Action => ({ type: 'set_param', id: 'exposure', param: 'exposure', value });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('render pump: tiers', () => {
  it('asks only fast frames during a drag, one preview on release and one settle 600 ms later', async () => {
    const p = setup((_r, s) => frameOf(s), { prefs: { ...initialState().prefs, settledPreview: 'full' } });
    await settle();
    await vi.advanceTimersByTimeAsync(700);
    p.requests.length = 0;
    p.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
    for (let i = 1; i <= 6; i += 1) {
      p.dispatch(setExposure(i / 10));
      await vi.advanceTimersByTimeAsync(16);
    }
    await settle();
    expect(p.requests.map((r) => r.tier).every((t) => t === 'fast')).toBe(true);
    const fast = p.requests.length;
    expect(fast).toBeGreaterThan(0);
    p.dispatch({ type: 'end_gesture' });
    await settle();
    expect(p.requests.slice(fast).map((r) => r.tier)).toEqual(['preview']);
    const released = Date.now();
    await vi.advanceTimersByTimeAsync(599);
    expect(p.requests.slice(fast).map((r) => r.tier)).toEqual(['preview']);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.requests.slice(fast).map((r) => r.tier)).toEqual(['preview', 'settle']);
    expect(p.requests.at(-1)!.at - released).toBe(600);
    expect(p.requests.at(-1)!.token).toMatch(/^settle:/);
    expect(p.views.at(-1)!.frame?.url).toMatch(/^blob:4871-v/);
  });

  it('sits out a quad drag the page composites by itself, and renders the preview tier on release', async () => {
    const layered = reduce(initialState(), { type: 'art_add_image_layer', source: { kind: 'file', path: '/p/plate.png' }, name: 'Plate', box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 } });
    const id = layered.artActive!;
    const moveTo = (x: number): Action => ({ type: 'art_set_quad', id, box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, corners: [[x, 0.25], [x + 0.5, 0.25], [x + 0.5, 0.75], [x, 0.75]] });
    const p = setup((_r, s) => frameOf(s), layered);
    await settle();
    await vi.advanceTimersByTimeAsync(700);
    p.requests.length = 0;
    p.dispatch({ type: 'begin_gesture', key: `${id}.quad`, owner: 'quad-preview' });
    for (let i = 1; i <= 6; i += 1) {
      p.dispatch(moveTo(0.25 - i / 40));
      await vi.advanceTimersByTimeAsync(16);
    }
    await settle();
    expect(p.state.gesture).not.toBeNull();
    expect(p.requests).toEqual([]);
    p.dispatch({ type: 'end_gesture' });
    await settle();
    expect(p.requests.map((r) => r.tier)).toEqual(['preview']);
    // A drag left to the engine gets its fast frames.
    p.requests.length = 0;
    p.dispatch({ type: 'begin_gesture', key: `${id}.quad` }, moveTo(0.2));
    await settle();
    expect(p.requests.length).toBeGreaterThan(0);
    expect(p.requests.every((r) => r.tier === 'fast')).toBe(true);
  });

  it('is busy from an edit until its settle frame is shown, and only then idle', async () => {
    let answer: (() => void) | null = null;
    const p = setup((_r, s) => new Promise<PreviewFrame>((resolve) => (answer = () => resolve(frameOf(s)))), { prefs: { ...initialState().prefs, settledPreview: 'full' } });
    const answered = async () => {
      answer!();
      answer = null;
      await settle();
    };
    expect(p.pump.busy()).toBe(true);
    await answered();
    // The first frame is up; the settle wait and the settle render still belong to the pass.
    expect(p.pump.busy()).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(p.requests.at(-1)!.tier).toBe('settle');
    expect(p.pump.busy()).toBe(true);
    await answered();
    expect(p.pump.busy()).toBe(false);
    const shown = p.views.at(-1)!.frame?.url;
    p.dispatch(setExposure(0.5));
    expect(p.pump.busy()).toBe(true);
    await answered();
    await vi.advanceTimersByTimeAsync(600);
    await answered();
    expect(p.pump.busy()).toBe(false);
    expect(p.views.at(-1)!.frame?.url).not.toBe(shown);
  });

  it('asks no settle with the "screen" setting', async () => {
    const p = setup((_r, s) => frameOf(s));
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.requests.map((r) => r.tier)).toEqual(['preview']);
  });

  it('zooming to 100% drops the settle wish; back at fit the last settle frame returns without a render', async () => {
    const p = setup((_r, s) => frameOf(s, { sourceIdentity: 'file:1' }), { prefs: { ...initialState().prefs, settledPreview: 'full' } });
    await vi.advanceTimersByTimeAsync(700);
    expect(p.requests.map((r) => r.tier)).toEqual(['preview', 'settle']);
    const settled = p.views.at(-1)!.frame!.url;
    p.dispatch({ type: 'set_zoom', zoom: '100' });
    await vi.advanceTimersByTimeAsync(700);
    expect(p.requests).toHaveLength(2);
    p.dispatch({ type: 'set_zoom', zoom: 'fit' });
    await vi.advanceTimersByTimeAsync(700);
    expect(p.requests).toHaveLength(2);
    expect(p.views.at(-1)!.frame!.url).toBe(settled);
  });

  it('cancels a settle render in flight when the edit moves on', async () => {
    const p = setup(
      (r, s) => (r.tier === 'settle' ? new Promise<PreviewFrame>((resolve) => setTimeout(() => resolve(frameOf(s)), 5000)) : frameOf(s)),
      { prefs: { ...initialState().prefs, settledPreview: 'full' } },
    );
    await vi.advanceTimersByTimeAsync(700);
    const token = p.requests.at(-1)!.token!;
    p.dispatch(setExposure(0.3));
    expect(p.cancelled).toEqual([token]);
  });
});

/** A back end answering every render after `ms`, with the most renders it had out at once and
 * the times it answered. */
function timedRenders(ms: number) {
  let inFlight = 0;
  const engine: { most: number; answered: number[]; script: Script } = {
    most: 0,
    answered: [],
    script: (_r, s) => {
      inFlight += 1;
      engine.most = Math.max(engine.most, inFlight);
      return new Promise<PreviewFrame>((resolve) =>
        setTimeout(() => {
          inFlight -= 1;
          engine.answered.push(Date.now());
          resolve(frameOf(s));
        }, ms),
      );
    },
  };
  return engine;
}

describe('render pump: a drag keeps the engine busy', () => {
  it('asks the next fast frame while the last answer decodes, one render at a time', async () => {
    const engine = timedRenders(30);
    const answered = engine.answered;
    const p = setup(engine.script, {}, 50);
    await vi.advanceTimersByTimeAsync(200);
    p.requests.length = 0;
    answered.length = 0;
    p.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
    for (let i = 1; i <= 40; i += 1) {
      p.dispatch(setExposure(i / 20));
      await vi.advanceTimersByTimeAsync(10);
    }
    p.dispatch({ type: 'end_gesture' });
    await vi.advanceTimersByTimeAsync(1000);
    const fast = p.requests.filter((r) => r.tier === 'fast');
    // A 30 ms render and a 50 ms decode: one frame every 30 ms, not every 80 ms.
    // A 30 ms render and a 50 ms decode: a frame every 50 ms, not every 80 ms, and the second
    // asked the moment the first answered.
    expect(fast.length).toBeGreaterThanOrEqual(8);
    expect(fast[1].at).toBe(answered[0]);
    for (let i = 1; i < fast.length; i += 1) expect(fast[i].at - fast[i - 1].at).toBeLessThanOrEqual(50);
    expect(engine.most).toBe(1);
    // Frames shown never go back to an older edit, and the last one is the edit's end.
    const versions = p.views.filter((v) => v.frame !== null).map((v) => Number(/-v(\d+)-/.exec(v.frame!.url)![1]));
    expect(versions).toEqual([...versions].sort((a, b) => a - b));
    expect(versions.at(-1)).toBe(p.state.renderVersion);
    expect(p.requests.at(-1)!.tier).toBe('preview');
  });
});

describe('render pump: a drag asks only the newest value', () => {
  // 40 moves `everyMs` apart against renders and decodes of the given lengths; each move is asked
  // for within `askedWithin` ms.
  const cases = [
    { name: 'decode longer than the render', renderMs: 20, decodeMs: 50, everyMs: 10, askedWithin: 50 },
    { name: 'render longer than the decode', renderMs: 60, decodeMs: 10, everyMs: 10, askedWithin: 60 },
    { name: 'render and decode alike', renderMs: 30, decodeMs: 30, everyMs: 10, askedWithin: 30 },
  ];
  it.each(cases)('$name', async ({ renderMs, decodeMs, everyMs, askedWithin }) => {
    const engine = timedRenders(renderMs);
    const p = setup(engine.script, {}, decodeMs);
    await vi.advanceTimersByTimeAsync(300);
    p.requests.length = 0;
    p.views.length = 0;
    p.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
    // The press itself asks a fast frame of the value before the first move.
    const moves: Array<{ at: number; version: number }> = [{ at: Date.now(), version: p.state.renderVersion }];
    await vi.advanceTimersByTimeAsync(100);
    for (let i = 1; i <= 40; i += 1) {
      p.dispatch(setExposure(i / 40));
      moves.push({ at: Date.now(), version: p.state.renderVersion });
      await vi.advanceTimersByTimeAsync(everyMs);
    }
    await vi.advanceTimersByTimeAsync(300);
    const fast = p.requests.filter((r) => r.tier === 'fast');
    expect(engine.most).toBe(1);
    // Each request carries the newest value at the time it is asked: values moved past while a
    // render was out are never asked for.
    // (A move in the same millisecond as the request may land on either side of it.)
    for (const r of fast) {
      expect(r.version).toBeGreaterThanOrEqual(Math.max(...moves.filter((m) => m.at < r.at).map((m) => m.version)));
      expect(r.version).toBeLessThanOrEqual(Math.max(...moves.filter((m) => m.at <= r.at).map((m) => m.version)));
    }
    if (everyMs < renderMs) expect(fast.length).toBeLessThan(moves.length);
    // A move is asked for at once with the engine idle, else when the render or decode under way ends.
    for (const m of moves) {
      const next = fast.find((r) => r.version >= m.version);
      expect(next).toBeDefined();
      expect(next!.at - m.at).toBeLessThanOrEqual(askedWithin);
    }
    // The frames shown never go back, and the last is the drag's last value.
    const versions = p.views.filter((v) => v.frame !== null).map((v) => Number(/-v(\d+)-/.exec(v.frame!.url)![1]));
    expect(versions).toEqual([...versions].sort((a, b) => a - b));
    expect(versions.at(-1)).toBe(moves.at(-1)!.version);
  });
});

describe('render pump: a move while the last picture decodes', () => {
  it('is asked for at once when the engine is idle, not when the decode ends', async () => {
    const p = setup((_r, s) => new Promise<PreviewFrame>((resolve) => setTimeout(() => resolve(frameOf(s)), 10)), {}, 80);
    await vi.advanceTimersByTimeAsync(300);
    p.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
    await vi.advanceTimersByTimeAsync(200);
    p.requests.length = 0;
    p.dispatch(setExposure(0.5));
    const first = { at: Date.now(), version: p.state.renderVersion };
    // Answered 10 ms later, then decoding for 80 ms.
    await vi.advanceTimersByTimeAsync(40);
    p.dispatch(setExposure(0.7));
    const second = { at: Date.now(), version: p.state.renderVersion };
    await vi.advanceTimersByTimeAsync(300);
    expect(p.requests.slice(0, 2).map((r) => [r.at, r.version])).toEqual([
      [first.at, first.version],
      [second.at, second.version],
    ]);
    expect(p.views.at(-1)!.frame!.url).toContain(`-v${second.version}-`);
  });
});

describe('render pump: supersession', () => {
  it('never shows a frame of a photograph that is no longer active', async () => {
    const p = setup((_r, s) => new Promise<PreviewFrame>((resolve) => setTimeout(() => resolve(frameOf(s)), 120)));
    for (let i = 0; i < 6; i += 1) {
      p.dispatch({ type: 'step_image', delta: 1 });
      p.dispatch({ type: 'graph_settled', id: p.state.activeImage });
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(2000);
    const active = p.state.activeImage;
    const shown = p.views.map((v) => v.frame?.imageId).filter((id) => id !== undefined);
    expect(shown.at(-1)).toBe(active);
    // Every frame shown while a photograph was active belongs to it: the views after the last
    // switch show only the active photograph.
    expect(p.logs.some(([, t]) => t.startsWith('render pump: SUPERSEDED frame'))).toBe(true);
    expect(new Set(shown.slice(shown.indexOf(active)))).toEqual(new Set([active]));
  });

  it('discards an answer that names another photograph', async () => {
    const p = setup((_r, s) => frameOf(s, { imageId: s.activeImage === '4871' ? '9999' : s.activeImage }));
    await settle();
    expect(p.views.every((v) => v.frame === null)).toBe(true);
  });

  it('waits for the saved graph before rendering', async () => {
    const p = setup((_r, s) => frameOf(s), { graphLoading: '4871' });
    await settle();
    expect(p.requests).toHaveLength(0);
    p.dispatch({ type: 'graph_settled', id: '4871' });
    await settle();
    expect(p.requests).toHaveLength(1);
  });
});

describe('render pump: failures', () => {
  it('retries after 1, 2, 4, 8 and 16 s, says hiccup once, then holds the last good frame', async () => {
    let good = true;
    const p = setup((_r, s) => (good ? frameOf(s) : failure(s, 'engine fell over')));
    await settle();
    const shown = p.views.at(-1)!.frame;
    expect(shown).not.toBeNull();
    good = false;
    p.requests.length = 0;
    p.dispatch(setExposure(0.4));
    await vi.advanceTimersByTimeAsync(40000);
    const start = p.requests[0].at;
    expect(p.requests.map((r) => r.at - start)).toEqual([0, 1000, 3000, 7000, 15000, 31000]);
    expect(p.flashes).toEqual([HICCUP, HOLDING]);
    expect(p.views.at(-1)!.frame).toEqual(shown);
    expect(p.views.at(-1)!.previewError).toBe('engine fell over');
    expect(p.pump.failureCount()).toBe(0);
    expect(p.logs.filter(([l]) => l === 'warn').map(([, t]) => t)[0]).toBe('Engine preview failed: engine fell over; retry 1/5 in 1s');
  });

  it('three failures then a frame: one hiccup, no other message, the count back to 0', async () => {
    let n = 0;
    const p = setup((_r, s) => (++n <= 3 ? failure(s, 'busy') : frameOf(s)));
    await vi.advanceTimersByTimeAsync(10000);
    expect(p.flashes).toEqual([HICCUP]);
    expect(p.pump.failureCount()).toBe(0);
    expect(p.views.at(-1)!.previewError).toBeNull();
    expect(p.views.at(-1)!.frame).not.toBeNull();
  });

  it('logs a missing file once however often the pump wakes, and does not retry', async () => {
    const p = setup((_r, s) => failure(s, 'Could not open /photos/DSC_1.NEF: No such file or directory (os error 2): /photos/DSC_1.NEF'));
    await settle();
    for (let i = 0; i < 4; i += 1) {
      p.dispatch({ type: 'bump_preview' });
      await settle();
    }
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.requests).toHaveLength(5);
    const warnings = p.logs.filter(([l]) => l === 'warn');
    expect(warnings).toEqual([['warn', `${MISSING_FILE} Expected at /photos/DSC_1.NEF`]]);
  });

  it('does not retry a memory refusal', async () => {
    const p = setup((_r, s) => failure(s, 'Not enough memory for this preview'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.requests).toHaveLength(1);
    expect(p.flashes).toEqual(['Not enough memory for this preview']);
  });
});

describe('render pump: files the decoders refuse', () => {
  it.each(['unsupported', 'damaged', 'unreadable'])('a %s file is asked once and shown with its own message, on its tile too', async (kind) => {
    const p = setup((_r, s) => failure(s, 'unsupported or unrecognized image format: /photos/empty.jpg', kind));
    await vi.advanceTimersByTimeAsync(20000);
    expect(p.requests).toHaveLength(1);
    expect(p.flashes).toEqual(['empty.jpg: unsupported or unrecognized image format']);
    expect(p.refused).toEqual([['4871', 'empty.jpg: unsupported or unrecognized image format']]);
    expect(p.views.at(-1)!.previewError).toBe('unsupported or unrecognized image format: /photos/empty.jpg');
  });

  it('takes the mark off once the file reads again', async () => {
    let broken = true;
    const p = setup((_r, s) => (broken ? failure(s, 'unsupported or unrecognized image format: /photos/empty.jpg', 'unsupported') : frameOf(s)));
    await settle();
    expect(p.refused).toEqual([['4871', 'empty.jpg: unsupported or unrecognized image format']]);
    p.dispatch({ type: 'set_unreadable', id: '4871', message: p.refused[0][1] });
    broken = false;
    p.dispatch({ type: 'bump_preview' });
    await settle();
    expect(p.refused.at(-1)).toEqual(['4871', null]);
  });

  it.each([
    ['missing', 'io error: no such file or directory: /photos/gone.jpg', `${MISSING_FILE} Expected at /photos/gone.jpg`],
    ['memory', 'the picture does not fit: /photos/big.jpg', 'the picture does not fit: /photos/big.jpg'],
  ])('a %s failure named by the answer takes its own road', async (kind, error, shown) => {
    const p = setup((_r, s) => failure(s, error, kind));
    await vi.advanceTimersByTimeAsync(20000);
    expect(p.requests).toHaveLength(1);
    expect(p.flashes).toEqual([shown]);
    expect(p.refused).toEqual([]);
  });

  it('a kind it does not know falls back to the text', async () => {
    const p = setup((_r, s) => failure(s, 'engine fell over', 'something-new'));
    await vi.advanceTimersByTimeAsync(1500);
    expect(p.requests).toHaveLength(2);
    expect(p.flashes).toEqual([HICCUP]);
  });
});

describe('render pump: the retry wait', () => {
  it.each([
    ['another photograph', { type: 'step_image', delta: 1 } as Action],
    ['an edit', setExposure(0.7)],
    ['a zoom', { type: 'set_zoom', zoom: '100' } as Action],
  ])('%s ends the wait at once', async (_what, action) => {
    let failing = true;
    const p = setup((_r, s) => (failing ? failure(s, 'engine fell over') : frameOf(s)));
    await settle();
    expect(p.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    failing = false;
    p.dispatch(action);
    if (p.state.graphLoading !== null) p.dispatch({ type: 'graph_settled', id: p.state.activeImage });
    await settle();
    expect(p.requests).toHaveLength(2);
    expect(p.requests[1].at).toBe(100);
    expect(p.views.at(-1)!.frame?.imageId).toBe(p.state.activeImage);
  });
});

describe('render pump: status messages', () => {
  it("a photograph's message is taken down when another photograph is shown", async () => {
    const notice = 'Preview reduced to 512 pixels because the budget is small: a.png';
    const p = setup((_r, s) => frameOf(s, s.activeImage === '4871' ? { memoryNotice: notice } : {}));
    await settle();
    expect(p.flashes).toEqual([notice]);
    expect(p.unflashed).toEqual([]);
    p.dispatch({ type: 'step_image', delta: 1 });
    p.dispatch({ type: 'graph_settled', id: p.state.activeImage });
    await settle();
    expect(p.unflashed).toEqual([notice]);
    expect(p.flashes).toEqual([notice]);
  });
});

describe('render pump: failure texts', () => {
  it.each([
    ['Not enough memory: 3 GiB asked', 'memory'],
    ['the frames exceed addressable memory', 'memory'],
    ['Stitch canceled', 'no-retry'],
    ['Stack merge set aside: two frames', 'no-retry'],
    ['open: No such file or directory', 'missing'],
    ['decode failed (os error 2)', 'missing'],
    ['the file is missing or moved', 'missing'],
    ['unsupported: Nikon High Efficiency NEF cannot be developed: /a/b.NEF', 'unsupported'],
    ['render_preview did not answer within 30s', 'other'],
    ['boom', 'other'],
  ])('"%s" is %s', (error, kind) => {
    expect(errorKind(error, initialState())).toBe(kind);
  });

  it('names the file and the reason of an unsupported file', () => {
    expect(pathOfError('x: y: /a/b.jpg')).toBe('/a/b.jpg');
    expect(pathOfError('x: nothing here')).toBeNull();
    expect(unsupportedLine('decoder said unsupported: 12-bit lossy cannot be developed: /p/IMG_1.CR3')).toBe('IMG_1.CR3: 12-bit lossy cannot be developed');
    expect(unsupportedLine('read as noise rather than a photograph')).toBe('This photograph: read as noise rather than a photograph');
    expect(unsupportedLine('unsupported: Nikon High Efficiency NEF cannot be developed: /a/b.NEF')).toMatch(/^b\.NEF: Nikon's High Efficiency RAW is not supported yet\./);
  });
});
