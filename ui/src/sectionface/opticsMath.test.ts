import { describe, expect, it, vi } from 'vitest';
import { flarePresetPlaceholder, suggestedFlarePreset, FLARE_PRESETS } from '../graph/looks';
import type { GraphNode } from '../graph/model';
import {
  addStop, aimFromPoint, aimHandle, askUntil, DEPTH_HISTOGRAM_RETRIES, DEPTH_HISTOGRAM_RETRY_MS, bladeMatch, brightestPoint, histogramBars, histogramMedian, denoiseMinutes, depthLabel, depthMapKey, depthProgressLine, draggedStrength, lightLabel, LIGHTS_MAX,
  newLight, estimatesAfterRead, nextEstimate, readFilePasses, readLightList, rigToExtend, readSpots, readSpotsOff, readStops, ribbonStops, rigOf, SPOTS_MAX, STOPS_MAX, toggleSpot, writeLights,
} from './opticsMath';

const keyLight = (lights: string | undefined, params: Record<string, number> = { strength: 60, azimuth: 30, elevation: 50 }): GraphNode =>
  ({ id: 'keylight', type: 'tervix.key_light', params, textParams: lights === undefined ? {} : { lights } }) as GraphNode;

describe('the light rig read from its list', () => {
  it.each([
    ['not JSON', '{lights'],
    ['a record, not a list', '{"kind":"point"}'],
    ['blank', ''],
    ['missing', undefined],
  ])('an unreadable list (%s) shows one directional light from the node', (_what, text) => {
    const rig = rigOf(keyLight(text));
    expect(rig).toHaveLength(1);
    expect(rig[0]).toMatchObject({ kind: 'directional', azimuth: 30, elevation: 50, strength: 30, on: true });
  });

  it('drops lights with wrong types or non-finite numbers and keeps the others', () => {
    const text = JSON.stringify([
      { kind: 'point', power: 40, px: 0.2, py: 0.3 },
      { kind: 'laser', power: 10 },
      { kind: 'spot', power: 'bright' },
      { kind: 'spot', power: 20, cone: null },
      { kind: 'directional', power: -30, color: 'red' },
      { kind: 'spot', power: -20, cone: 120, elevation: 1, on: false },
      7,
    ]);
    const lights = readLightList(text)!;
    expect(lights.map((l) => l.kind)).toEqual(['point', 'spot']);
    expect(lights[1]).toMatchObject({ strength: -20, cone: 89, elevation: 5, on: false });
    expect(lightLabel(1, lights[1])).toBe('Light 2 · spot (dark) (off)');
  });

  it('reads at most 32 lights and a non-finite power drops its light', () => {
    const many = JSON.stringify(Array.from({ length: 40 }, (_, i) => ({ kind: 'point', power: i })));
    expect(readLightList(many)).toHaveLength(LIGHTS_MAX);
    expect(readLightList('[{"kind":"point","power":1e999}]')).toEqual([]);
  });

  it('writes strength under power and reads it back', () => {
    const l = { ...newLight(), kind: 'spot' as const, strength: -45 };
    const text = writeLights([l]);
    expect(JSON.parse(text)[0]).toMatchObject({ power: -45 });
    expect(JSON.parse(text)[0].strength).toBeUndefined();
    expect(readLightList(text)).toEqual([l]);
  });

  it('a new light joins the list, or the node\'s own light only while it has a strength', () => {
    expect(rigToExtend(keyLight(undefined, { strength: 0 }))).toEqual([]);
    expect(rigToExtend(keyLight(undefined, { strength: 40, azimuth: 10 }))).toMatchObject([{ kind: 'directional', strength: 20, azimuth: 10 }]);
    expect(rigToExtend(keyLight('[]', { strength: 40 }))).toEqual([]);
  });

  it('a new light is directional from -135 at 40, strength 25, centred', () => {
    expect(newLight()).toMatchObject({ kind: 'directional', azimuth: -135, elevation: 40, strength: 25, tx: 0.5, ty: 0.5, cone: 25, range: 50 });
  });
});

describe('the gizmo drags', () => {
  it.each([
    [0, -400, 100],
    [0, 400, -100],
    [10, -10, 13],
    [50, 0, 50],
    [-100, 1, -100],
  ])('Alt-drag from %d by %d px gives %d', (start, dy, out) => expect(draggedStrength(start, dy)).toBe(out));

  it('the aim handle round-trips to its azimuth and elevation', () => {
    for (const [azimuth, elevation] of [[45, 45], [-135, 40], [180, 5], [90, 80]]) {
      const l = { ...newLight(), azimuth, elevation, tx: 0.4, ty: 0.6 };
      const h = aimHandle(l);
      expect(aimFromPoint(l, h.x, h.y)).toEqual({ azimuth, elevation });
    }
  });

  it('aims counter-clockwise with y down the picture, and far drags stop at elevation 5', () => {
    const l = { ...newLight(), tx: 0.5, ty: 0.5 };
    expect(aimFromPoint(l, 0.5, 0.2).azimuth).toBe(90);
    expect(aimFromPoint(l, 0.5, 0.8).azimuth).toBe(-90);
    expect(aimFromPoint(l, 1.5, 0.5)).toEqual({ azimuth: 0, elevation: 5 });
    expect(aimFromPoint(l, 0.5, 0.5).elevation).toBe(90);
  });
});

describe('bright spots', () => {
  it('reads at most 64 spots, rounded, and drops malformed ones', () => {
    const good = { x: 0.123456789, y: 0.5, strength: 0.87654, color: [1, 0.5, 0.25], size: 0.0123456 };
    const list = [good, { x: 'a', y: 0, strength: 1 }, { x: 0, y: 0, strength: 1, color: [1, 2] }, null, ...Array.from({ length: 70 }, () => good)];
    const spots = readSpots(JSON.stringify(list));
    expect(spots.length).toBeLessThanOrEqual(SPOTS_MAX);
    expect(spots[0]).toEqual({ x: 0.12346, y: 0.5, strength: 0.877, color: [1, 0.5, 0.25], size: 0.0123 });
    expect(readSpots('not json')).toEqual([]);
    expect(readSpots({ spots: [] })).toEqual([]);
  });

  it('switching a spot off stores its rounded position; on again removes the entry within 0.015', () => {
    const spot = { x: 0.123456, y: 0.654321 };
    const off = toggleSpot([], spot);
    expect(off).toEqual([[0.1235, 0.6543]]);
    expect(toggleSpot(off, { x: 0.13, y: 0.66 })).toEqual([]);
    expect(toggleSpot(off, { x: 0.14, y: 0.66 })).toHaveLength(2);
    expect(readSpotsOff('[[0.1,0.2],[1],["a",2],[0.3,0.4]]')).toEqual([[0.1, 0.2], [0.3, 0.4]]);
  });
});

describe('streak colour stops', () => {
  it('reads at most 32 stops, sorted, dropping bad colours', () => {
    const list = [{ pos: 50, color: '#ff0000' }, { pos: 10, color: 'blue' }, { pos: 0, color: '#0000ff', alpha: 50 }, ...Array.from({ length: 40 }, () => ({ pos: 90, color: '#00ff00' }))];
    const stops = readStops(JSON.stringify(list));
    expect(stops.length).toBeLessThanOrEqual(STOPS_MAX);
    expect(stops[0]).toEqual({ pos: 0, color: '#0000ff', alpha: 50, mid: 50 });
    expect(readStops('{')).toEqual([]);
  });

  it('without stops the ribbon shows the single colour at both ends; a press adds an interpolated stop', () => {
    const two = ribbonStops([], '#5aa0ff');
    expect(two.map((s) => [s.pos, s.color])).toEqual([[0, '#5aa0ff'], [100, '#5aa0ff']]);
    const three = addStop([{ pos: 0, color: '#000000', alpha: 100, mid: 50 }, { pos: 100, color: '#ffffff', alpha: 0, mid: 50 }], 25.4);
    expect(three[1]).toEqual({ pos: 25, color: '#404040', alpha: 75, mid: 50 });
    expect(addStop([], 40)[0].color).toBe('#808080');
  });

  it('the anamorphic preset carries its three-stop blue streak', () => {
    const stops = readStops(FLARE_PRESETS.find((p) => p.id === 'anamorphic')!.text!.streak_stops);
    expect(stops.map((s) => [s.pos, s.color, s.alpha])).toEqual([[0, '#e8f2ff', 100], [25, '#5aa0ff', 100], [100, '#38c8d8', 0]]);
  });
});

describe('lens flare presets and the blade match', () => {
  it.each([
    ['24-70mm F2.8', 50, 'zoom'],
    ['EF 24-70mm f/2.8L', 200, 'zoom'],
    ['Zoom 18 - 55mm', 35, 'prime'],
    ['Zoom 18 -55mm', 18, 'wide'],
    ['', 18, 'wide'],
    ['Prime 24mm', 24, 'wide'],
    ['', 135, 'tele'],
    ['', 50, 'prime'],
    ['', null, 'prime'],
  ])('lens %j at %j mm suggests %s', (lens, focal, id) => expect(suggestedFlarePreset(lens, focal)).toBe(id));

  it.each([
    [11, 6, 9],
    [7, 6, 7],
    [6, 6, null],
    [5, 9, 5],
  ])('a flare of %d blades against %d offers Match to %j', (flare, dof, match) => expect(bladeMatch(flare, dof)).toBe(match));
});

describe('the depth map key and reading lines', () => {
  const map = (params: Record<string, number>, model?: string, enabled = true) =>
    ({ id: 'depthmap', type: 'tervix.depth_map', enabled, params, textParams: model ? { model } : {} }) as GraphNode;
  it.each([
    [undefined, 'raw'],
    [map({ edges: 50 }, undefined, false), 'raw'],
    [map({ edges: 0, flatten: 0, near_clip: 0, far_clip: 0, size: 518 }), 'raw'],
    [map({ edges: 50, flatten: 25, near_clip: 0, far_clip: 0, size: 518 }), 'e50f25n0x0s518'],
    [map({ edges: 120.4, flatten: -3, near_clip: 10.6, far_clip: 0, size: 700 }), 'e100f0n11x0s700'],
    [map({ edges: 0, flatten: 0, near_clip: 0, far_clip: 0, size: 504 }, 'da3_mono_large'), 'da3_mono_large|e0f0n0x0s504'],
  ])('%# keys as %s', (node, key) => expect(depthMapKey(node)).toBe(key));

  it('names the read and estimates its time', () => {
    expect(depthLabel(true, true)).toBe('Reading the depth pass from the file');
    expect(depthLabel(false, false)).toBe('Reading and refining the depth map');
    expect(depthProgressLine('Reading the scene\'s depth', undefined)).toBe("Reading the scene's depth · first read at this size");
    expect(depthProgressLine('X', 900)).toBe('X · under a second');
    expect(depthProgressLine('X', 4400)).toBe('X · about 4 s');
    expect(nextEstimate(undefined, 1000)).toBe(1000);
    expect(nextEstimate(1000, 2000)).toBe(1400);
    expect(denoiseMinutes(10)).toBe(1);
    expect(denoiseMinutes(400)).toBe(4);
  });

  it.each([
    ['the model ran', { version: 3, work: 'model' }, { 518: 1400 }],
    ['the map was already made', { version: 3, work: 'cached' }, { 518: 1000 }],
    ['an answer without its work', null, { 518: 1000 }],
  ])('a read at 518 px after which %s leaves the estimate at %j', (_what, answer, estimates) => {
    expect(estimatesAfterRead({ 518: 1000 }, 518, answer, 2000)).toEqual(estimates);
  });
});

describe('the lens character\'s helpers', () => {
  it('finds the brightest 3 x 3 box of a picture', () => {
    const w = 8;
    const h = 4;
    const rgba = new Uint8ClampedArray(w * h * 4);
    const put = (x: number, y: number, v: number) => rgba.set([v, v, v, 255], (y * w + x) * 4);
    put(1, 1, 255); // a lone hot pixel
    for (const [x, y] of [[5, 2], [6, 2], [5, 3], [6, 3], [6, 1]]) put(x, y, 200);
    expect(brightestPoint({ w, h, rgba })).toEqual({ x: 5.5 / 8, y: 2.5 / 4 });
  });

  it.each([
    [[0, 0, 1, 0], 2.5 / 4],
    [[1, 1, 1, 1], 1.5 / 4],
    [[0, 0, 0], null],
    [[1, NaN], null],
    ['bins', null],
  ])('the median of %j is %j', (bins, median) => expect(histogramMedian(bins)).toBe(median));

  it('resamples a depth histogram to the editor\'s bars, scaled to the tallest', () => {
    expect(histogramBars([1, 1, 2, 0, 0, 4, 0, 0], 4)).toEqual([0.5, 0.5, 1, 0]);
    expect(histogramBars([0, 0], 4)).toBeNull();
    expect(histogramBars([1, Infinity], 4)).toBeNull();
    expect(histogramBars(null, 4)).toBeNull();
  });
});

describe('the file passes answer', () => {
  it.each([
    ['the back end record', { depth: 'Z', mattes: [], channels: ['A'], normals: 'N', camera: true, pages: [], layers: [''], layered: false }, { depth: 'Z', normals: 'N', camera: true, objects: false }],
    ['a record without a camera', { depth: null, normals: 'Normal', camera: false, channels: [] }, { depth: null, normals: 'Normal', camera: false, objects: false }],
    ['a record naming objects', { depth: null, normals: null, camera: false, mattes: [{ layer: 'CryptoObject', names: ['chair', 'lamp'] }] }, { depth: null, normals: null, camera: false, objects: true }],
    ['a list of pass names', ['beauty', 'depth', 'Normal'], { depth: 'depth', normals: 'Normal', camera: false, objects: false }],
    ['nothing', null, { depth: null, normals: null, camera: false, objects: false }],
  ])('%s gives the depth pass, the normals pass, the camera and whether objects are named', (_, answer, want) => {
    const got = readFilePasses(answer);
    expect({ depth: got.depth, normals: got.normals, camera: got.camera, objects: got.objects }).toEqual(want);
    if (want.depth) expect(got.passes).toContain(want.depth);
  });
});

describe('the depth histogram asked while the map is being made', () => {
  it('asks again every 1.5 s until an answer has bars, 40 times at most, and nothing after it is stopped', async () => {
    vi.useFakeTimers();
    try {
      const run = async (answers: Array<number[] | null>, stopAfterMs?: number) => {
        let asked = 0;
        const landed: Array<number[] | null> = [];
        const stop = askUntil(
          async () => answers[Math.min(asked++, answers.length - 1)],
          (bins) => (landed.push(bins), bins !== null),
          DEPTH_HISTOGRAM_RETRIES,
          DEPTH_HISTOGRAM_RETRY_MS,
        );
        if (stopAfterMs !== undefined) {
          await vi.advanceTimersByTimeAsync(stopAfterMs);
          stop();
        }
        await vi.advanceTimersByTimeAsync(DEPTH_HISTOGRAM_RETRY_MS * 60);
        return { asked, landed };
      };
      // The map lands on the third ask: no ask after it.
      expect(await run([null, null, [1, 2]])).toEqual({ asked: 3, landed: [null, null, [1, 2]] });
      // A map that never comes: the first ask and 40 more.
      expect((await run([null])).asked).toBe(41);
      // Stopped (the face closed, the photograph changed) between asks.
      expect((await run([null], DEPTH_HISTOGRAM_RETRY_MS + 10)).asked).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the Lens preset menu's placeholder", () => {
  it.each([
    ['no preset, the dials at their defaults', '', { size: 6, softness: 50, intensity: 180 }, 'Choose a lens…'],
    ['no preset, no dials stored', '', undefined, 'Choose a lens…'],
    ['no preset, a look dial edited away from its default', '', { size: 9 }, 'Custom'],
    ['a preset not in the list', 'gone', { size: 6 }, 'Custom'],
  ])('%s: %s', (_name, preset, params, want) => {
    expect(flarePresetPlaceholder(preset, params)).toBe(want);
  });
});
