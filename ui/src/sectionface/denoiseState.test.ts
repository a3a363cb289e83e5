// The page's one model-denoise record: two Noise Reduction faces (and the automatic pass) read
// the same run, ready results and failure, keyed by the photograph, its source settings, the
// model store folder and the models epoch; the runs against stubbed back-end answers.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { bumpModelsEpoch, tellDenoiseCacheChanged } from '../events/backendEvents';
import type { GraphNode } from '../graph/model';
import { initialState } from '../store/initial';
import type { AppState } from '../store/state';
import {
  applyDenoiseProgress, DENOISE_READY_MAX, denoiseKey, denoisePassDue, denoiseState, denoiseStatusLine, resetDenoiseState, retryDenoise, runFullDenoise, runPreviewDenoise, subscribeDenoiseState, type DenoiseDeps,
} from './denoiseState';
import { modelMissing } from './opticsMath';

const src = (params: Record<string, number> = {}, text: Record<string, string> = {}): GraphNode => ({ id: 'src', type: 'tervix.image_source', enabled: true, params, textParams: text }) as GraphNode;
const photo = (image: string, nodes: GraphNode[] = [src()], modelStoreDir = ''): AppState => {
  const s = initialState();
  return { ...s, activeImage: image, nodes, prefs: { ...s.prefs, modelStoreDir } };
};

/** A deferred answer the test settles by hand. */
function later<T>() {
  let settle!: (v: T) => void;
  let fail!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((settle = res), (fail = rej)));
  return { promise, settle, fail };
}

function harness(initial: AppState) {
  let current = initial;
  const logs: string[] = [];
  const reports: string[] = [];
  const pokes: string[] = [];
  const busy: (string | null)[] = [];
  const calls: string[] = [];
  let fullStatus: () => Promise<unknown> = async () => ({ full: false });
  let map: () => Promise<unknown> = async () => ({ work: 'model', tiles: 6 });
  const deps: DenoiseDeps = {
    state: () => current,
    fullStatus: () => (calls.push('status'), fullStatus()),
    map: (_s, edge) => (calls.push(`map ${edge}`), map()),
    dispatch: (a) => pokes.push(a.type),
    report: (tool, e) => reports.push(`${tool} failed: ${e}`),
    log: (t) => logs.push(t),
    shown: (e) => (e instanceof Error ? e.message : String(e)),
    busy: (t) => busy.push(t),
  };
  return {
    deps, logs, reports, pokes, busy, calls,
    set: (s: AppState) => (current = s),
    answers: (status: () => Promise<unknown>, answer: () => Promise<unknown>) => ((fullStatus = status), (map = answer)),
  };
}

/** Waits for the record to reach a state: turns of the event loop, bounded only to catch a hang. */
async function until(holds: () => boolean): Promise<void> {
  for (let i = 0; i < 10_000 && !holds(); i += 1) await new Promise((r) => setTimeout(r, 0));
  expect(holds()).toBe(true);
}

/** What one face on the photograph shows, read from the page's record. */
const faceLine = (s: AppState, tiles: number | null = 15) => denoiseStatusLine(denoiseState(), s.activeImage, denoiseKey(s), tiles);

beforeEach(() => resetDenoiseState());
afterEach(() => resetDenoiseState());

describe('the model-denoise record shared by the faces', () => {
  it("shows one face's FULL SIZE run, its tiles and its result in every other face and stops the pass", async () => {
    const s = photo('p1');
    const h = harness(s);
    const seen: number[] = [0, 0];
    const offA = subscribeDenoiseState(() => (seen[0] += 1));
    const offB = subscribeDenoiseState(() => (seen[1] += 1));
    const status = later<unknown>();
    const answer = later<unknown>();
    h.answers(() => status.promise, () => answer.promise);

    const run = runFullDenoise(h.deps, 15);
    // The other face, on the same photograph, reads the run face A started.
    expect(faceLine(s)).toBe('Model · checking full-size cache');
    expect(denoisePassDue(denoiseState(), denoiseKey(s))).toBe(false);
    // A second FULL SIZE while one runs asks nothing more.
    await runFullDenoise(h.deps, 15);
    expect(h.calls).toEqual(['status']);

    status.settle({ full: false });
    await until(() => denoiseState().running?.phase === 'tiles');
    expect(faceLine(s)).toBe('Model · full size · tile 0 of 15');
    applyDenoiseProgress({ image_id: 'p1', full: true, done: 4, total: 15 });
    expect(faceLine(s)).toBe('Model · full size · tile 4 of 15');
    // Another photograph's tiles, and a face on another photograph, are not this run's.
    applyDenoiseProgress({ image_id: 'p2', full: true, done: 9, total: 20 });
    expect(faceLine(s)).toBe('Model · full size · tile 4 of 15');
    expect(faceLine(photo('p2'))).toBe('Model · waiting for the preview answer');

    answer.settle({ work: 'model', tiles: 15 });
    await run;
    expect(faceLine(s)).toBe('Model · full size ready on disk');
    expect(h.logs).toEqual(['Noise Reduction model: full size done, 15 tiles']);
    expect(h.pokes).toEqual(['poke_render']);
    expect(h.calls).toEqual(['status', 'map 0']);
    expect(denoiseState().ready[denoiseKey(s)]).toEqual({ preview: true, full: true, work: 'model', tiles: 15, fullTiles: null });
    // Nothing is left for the automatic pass to ask, and both faces heard every change.
    expect(denoisePassDue(denoiseState(), denoiseKey(s))).toBe(false);
    expect(seen[0]).toBe(seen[1]);
    expect(seen[0]).toBeGreaterThanOrEqual(4);
    offA();
    offB();
  });

  it('reads a full size already on disk without running the model', async () => {
    const s = photo('p1');
    const h = harness(s);
    h.answers(async () => ({ full: true }), async () => Promise.reject(new Error('not asked')));
    await runFullDenoise(h.deps, 15);
    expect(h.calls).toEqual(['status']);
    expect(faceLine(s)).toBe('Model · full size ready on disk');
    expect(h.logs).toEqual(['Noise Reduction: full size loaded from disk, no model tiles']);
    expect(denoiseState().ready[denoiseKey(s)]?.work).toBe('cached');
  });

  it.each([
    ['cached', 0, 'Model · preview loaded from disk · full size not yet: 15 tiles, about 1 min, run at export or now', 'Noise Reduction: preview loaded from disk, no model tiles'],
    ['model', 12, 'Model · preview ready · full size not yet: 15 tiles, about 1 min, run at export or now', 'Noise Reduction model: preview done, 12 tiles'],
  ])('lands the pass\'s preview answer (%s) for every face, with the full-size estimate', async (work, tiles, line, log) => {
    const s = photo('p1');
    const h = harness(s);
    h.answers(async () => ({ full: false }), async () => ({ work, tiles }));
    expect(await runPreviewDenoise(h.deps, 1024, modelMissing)).toBeNull();
    expect(h.calls).toEqual(['status', 'map 1024']);
    expect(faceLine(s)).toBe(line);
    expect(faceLine(s, 400)).toContain('400 tiles, about 4 min');
    expect(h.logs).toEqual([log]);
    expect(h.busy).toEqual(['DENOISE · checking the preview cache', null]);
    // Asked once per key: the pass does not ask again.
    expect(await runPreviewDenoise(h.deps, 1024, modelMissing)).toBeNull();
    expect(h.calls).toHaveLength(2);
  });

  it("estimates the full size from the cache check's size when the photograph's size is not known", async () => {
    const s = photo('p1');
    const h = harness(s);
    h.answers(async () => ({ full: false, width: 1000, height: 600 }), async () => ({ work: 'model', tiles: 2 }));
    await runPreviewDenoise(h.deps, 1024, modelMissing);
    expect(faceLine(s, null)).toBe('Model · preview ready · full size not yet: 15 tiles, about 1 min, run at export or now');
    resetDenoiseState();
    h.answers(async () => ({ full: false }), async () => ({ work: 'model', tiles: 2 }));
    await runPreviewDenoise(h.deps, 1024, modelMissing);
    expect(faceLine(s, null)).toBe('Model · preview ready');
  });

  it('counts the preview tiles while the pass runs', async () => {
    const s = photo('p1');
    const h = harness(s);
    const answer = later<unknown>();
    h.answers(async () => ({ full: false }), () => answer.promise);
    const run = runPreviewDenoise(h.deps, 1024, modelMissing);
    expect(faceLine(s)).toBe('Model · checking preview cache');
    await until(() => h.calls.length === 2);
    applyDenoiseProgress({ image_id: 'p1', full: false, done: 2, total: 0 });
    expect(faceLine(s)).toBe('Model · preview · tile 2 of ?');
    answer.settle({ work: 'model', tiles: 3 });
    await run;
    expect(denoiseState().running).toBeNull();
  });

  it('keys what is ready by the source settings, the model store folder and the models epoch', async () => {
    const s = photo('p1', [src(), { id: 'exposure', type: 'tervix.exposure', enabled: true, params: { exposure: 0 } } as GraphNode]);
    const h = harness(s);
    await runPreviewDenoise(h.deps, 1024, modelMissing);
    const key = denoiseKey(s);
    expect(faceLine(s)).toMatch(/^Model · preview ready/);
    // An edit past the source keeps the result; every part of the key asks again.
    expect(denoiseKey({ ...s, nodes: [src(), { id: 'exposure', type: 'tervix.exposure', enabled: true, params: { exposure: 1 } } as GraphNode] })).toBe(key);
    const changed: AppState[] = [
      photo('p2'),
      photo('p1', [src({ camera_wb: 0 })]),
      photo('p1', [src({ camera_matrix: 0 })]),
      photo('p1', [src({}, { highlights: 'clip' })]),
      photo('p1', [src({}, { sharpening: 'off' })]),
      photo('p1', [src({ exposure: 1 })]),
      photo('p1', [src()], '/models/elsewhere'),
    ];
    for (const other of changed) {
      expect(denoiseKey(other)).not.toBe(key);
      expect(faceLine(other)).toBe('Model · waiting for the preview answer');
      expect(denoisePassDue(denoiseState(), denoiseKey(other))).toBe(true);
    }
    // The defaults are the same key as the values written out.
    expect(denoiseKey(photo('p1', [src({ camera_wb: 1, camera_matrix: 1 }, { highlights: 'blend', sharpening: 'standard' })]))).toBe(key);
    bumpModelsEpoch();
    expect(denoiseKey(s)).not.toBe(key);
    expect(denoisePassDue(denoiseState(), denoiseKey(s))).toBe(true);
  });

  it('forgets every result when the sources or caches change, not when a map is computed', async () => {
    const s = photo('p1');
    const h = harness(s);
    const off = subscribeDenoiseState(() => undefined);
    await runPreviewDenoise(h.deps, 1024, modelMissing);
    tellDenoiseCacheChanged(false);
    expect(faceLine(s)).toMatch(/^Model · preview ready/);
    tellDenoiseCacheChanged(true);
    expect(faceLine(s)).toBe('Model · waiting for the preview answer');
    expect(denoisePassDue(denoiseState(), denoiseKey(s))).toBe(true);
    off();
  });

  it("shows a failed run in every face until RETRY, which lets the pass ask again", async () => {
    const s = photo('p1');
    const h = harness(s);
    h.answers(async () => ({ full: false }), async () => Promise.reject(new Error('out of memory')));
    await runFullDenoise(h.deps, 15);
    expect(faceLine(s)).toBe('Model could not finish. Retry when ready.');
    expect(h.reports).toEqual(['Noise Reduction failed: out of memory']);
    expect(denoiseState().running).toBeNull();
    expect(denoiseState().failed).toBe(denoiseKey(s));
    expect(denoisePassDue(denoiseState(), denoiseKey(s))).toBe(false);
    // Another photograph is not the failure's.
    expect(faceLine(photo('p2'))).toBe('Model · waiting for the preview answer');
    retryDenoise();
    expect(faceLine(s)).toBe('Model · waiting for the preview answer');
    expect(denoisePassDue(denoiseState(), denoiseKey(s))).toBe(true);
  });

  it('says when the full-size cache could not be checked, without a report or a model run', async () => {
    const s = photo('p1');
    const h = harness(s);
    h.answers(async () => Promise.reject(new Error('no graph')), async () => ({ work: 'model', tiles: 1 }));
    await runFullDenoise(h.deps, 15);
    expect(h.calls).toEqual(['status']);
    expect(h.reports).toEqual([]);
    expect(faceLine(s)).toBe('Model · full-size cache could not be checked');
    expect(denoiseState().running).toBeNull();
  });

  it('leaves a missing model to the download card: no failure, no report', async () => {
    const s = photo('p1');
    const h = harness(s);
    h.answers(async () => ({ full: false }), async () => Promise.reject(new Error('model not installed: scunet_color_real_psnr')));
    expect(await runPreviewDenoise(h.deps, 1024, modelMissing)).toBe('model not installed: scunet_color_real_psnr');
    expect(h.reports).toEqual([]);
    expect(denoiseState().failed).toBeNull();
    expect(denoiseState().running).toBeNull();
    expect(faceLine(s)).toBe('Model · waiting for the preview answer');
  });

  it('keeps at most a bounded number of ready keys', async () => {
    for (let i = 0; i <= DENOISE_READY_MAX; i += 1) {
      const h = harness(photo(`p${i}`));
      await runPreviewDenoise(h.deps, 512, modelMissing);
    }
    const ready = denoiseState().ready;
    expect(Object.keys(ready).length).toBeLessThanOrEqual(DENOISE_READY_MAX);
    expect(ready[denoiseKey(photo(`p${DENOISE_READY_MAX}`))]).toBeDefined();
  });
});
