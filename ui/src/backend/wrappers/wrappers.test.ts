import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getEntries, setLogLevel } from '../../log/log';
import type { EditorState } from '../call';
import { installSaveFlushers, saveTracker } from '../command';
import { makePreviewEnvelope } from '../envelope';
import { FakeShellPort } from '../../port/fakeShellPort';
import { setShellPort, type ShellPort } from '../../port/shellPort';
import { onDenoiseCacheChanged, onModelsChanged, modelsEpoch } from '../../events/backendEvents';
import * as w from './index';

let port: FakeShellPort;
let previous: ShellPort;

/** Compiles to a record that shows what the entry point handed over. */
const compiler: w.GraphCompileSeam = {
  compile: (nodes, wires, graphId, options) => ({
    id: graphId,
    rendered: options.renderedSource,
    nodes: nodes.map((n) => (n.enabled === false ? `${n.id}:off` : n.id)),
    wires: wires.length,
  }),
  freshGraph: () => ({ nodes: [], wires: [] }),
};

const state: EditorState = {
  activeImage: 'img_1',
  images: [w.entryFromRow({ id: 'img_1', name: 'a.jpg', stars: 2 })],
  prefs: { exportNeverOverwrite: true },
};

beforeEach(() => {
  port = new FakeShellPort();
  previous = setShellPort(port);
  w.installGraphCompile(compiler);
});

afterEach(() => {
  setShellPort(previous);
  w.installGraphCompile(null);
  installSaveFlushers(null, null);
});

const lastArgs = () => port.calls[port.calls.length - 1].args;

describe('entryFromRow', () => {
  it('fills defaults and takes either spelling of the link group', () => {
    expect(w.entryFromRow({ id: 'a', name: 'a.nef', stars: 0, link_group: 'g1', bakedFrom: 'b' }, 'blob:x')).toEqual({
      id: 'a',
      name: 'a.nef',
      stars: 0,
      flag: '',
      edited: false,
      missing: false,
      linkGroup: 'g1',
      renderedBake: undefined,
      phoneRendered: undefined,
      renderedFrames: undefined,
      bakedFrom: 'b',
      filter: 'none',
      src: 'blob:x',
    });
    expect(w.entryFromRow({ id: 'a', name: 'a', stars: 1, linkGroup: 'x', link_group: 'y' }).linkGroup).toBe('x');
  });
});

describe('export resolution', () => {
  const cases: Array<[number | undefined, number]> = [
    [0, 1],
    [100000, 65535],
    [undefined, 300],
    [Number.NaN, 300],
    [299.6, 300],
  ];
  it.each(cases)('exportTo dpi %s sends %s', async (dpi, sent) => {
    port.on('export_to', () => null);
    await w.exportTo({ g: 1 }, 'img_1', '/out', { format: 'jpeg', quality: 90, maxEdge: null, dpi });
    expect(lastArgs()).toEqual({
      graph: { g: 1 },
      imageId: 'img_1',
      dest: '/out',
      format: 'jpeg',
      quality: 90,
      maxEdge: null,
      keepMetadata: true,
      matte: false,
      dpi: sent,
      exportLayers: true,
    });
  });

  const overwrite: Array<[string, Record<string, unknown> | undefined, boolean]> = [
    ['never overwrite', { exportNeverOverwrite: true }, false],
    ['overwrite allowed', { exportNeverOverwrite: false }, true],
    ['no preference yet: the default never overwrites', {}, false],
    ['no preferences record', undefined, false],
  ];
  it.each(overwrite)('exportImage with %s sends allowOverwrite %s', async (_name, prefs, allowed) => {
    port.on('export_image', () => null);
    await w.exportImage({ ...state, prefs }, { format: 'jpeg', quality: 90, maxEdge: null });
    expect(lastArgs()?.allowOverwrite).toBe(allowed);
  });

  it('exportImage sends the graph and the overwrite switch', async () => {
    port.on('export_image', () => null);
    await w.exportImage(state, { format: 'png', quality: 100, maxEdge: 2048, keepMetadata: false });
    expect(lastArgs()).toEqual({
      graph: { id: 'img_1_ui', rendered: true, nodes: [], wires: 0 },
      imageId: 'img_1',
      format: 'png',
      quality: 100,
      maxEdge: 2048,
      scalePercent: null,
      keepMetadata: false,
      dpi: 300,
      allowOverwrite: false,
    });
  });
});

describe('pure helpers', () => {
  const tiles: Array<[number, number, number]> = [
    [256, 256, 1],
    [257, 256, 2],
    [1000, 600, 15],
    [1, 1, 1],
  ];
  it.each(tiles)('denoiseTileCount(%s, %s) = %s', (width, height, count) => {
    expect(w.denoiseTileCount(width, height)).toBe(count);
  });

  const noise: Array<[number, number, { luma: number; chroma: number }]> = [
    [0.001, 0.001, { luma: 0, chroma: 1 }],
    [0.005, 0.02, { luma: 20, chroma: 33 }],
    [0.1, 0.1, { luma: 60, chroma: 80 }],
  ];
  it.each(noise)('autoNoiseStrengths(%s, %s)', (luma_sigma, chroma_sigma, expected) => {
    expect(w.autoNoiseStrengths({ luma_sigma, chroma_sigma })).toEqual(expected);
  });

  it('serveFileName keeps only safe characters', () => {
    expect(w.serveFileName('img_1-A')).toBe('img_1-A.webp');
    expect(w.serveFileName('../a b/ü')).toBe('___a_b__.webp');
  });

  it('matteRecipeOf identifies the matte inputs', () => {
    const node = {
      params: {
        regions: [{ x: 1 }, { x: 2, enabled: false }],
        strokes: [{ mode: 'refine', points: [[0, 0]] }],
        matte_reach: 140,
        matte_id: 'baked:abc',
      },
    };
    expect(w.matteRecipeOf(node)).toBe('[{"x":1}]|[{"mode":"refine","points":[[0,0]]}]|reach100|contrast25');
    expect(w.hasMatteStrokes([{ mode: 'foreground', points: [[1, 1]] }, { mode: 'refine', points: [] }])).toBe(false);
  });

  it('demonstration region field is a square of 255 around the point', () => {
    const field = w.demoRegionField(0.5, 0.5, 0);
    const grid = 224;
    expect(field.length).toBe(grid * grid);
    expect(field[112 * grid + 112]).toBe(255);
    expect(field[112 * grid + 118]).toBe(255);
    expect(field[112 * grid + 119]).toBe(0);
  });
});

describe('saved graphs', () => {
  const valid = JSON.stringify({ nodes: [{ id: 'n1', type: 'tervix.exposure', params: {} }], wires: [{ from: 'a', to: 'b' }], revision: 42 });
  const invalid: string[] = [
    'not json',
    '{"nodes":{},"wires":[]}',
    '{"nodes":[{"id":1}],"wires":[]}',
    '{"nodes":[{"id":"a","params":[]}],"wires":[]}',
    '{"nodes":[],"wires":[{"from":"a"}]}',
    '{"nodes":[],"wires":[],"versions":[{"nodes":[],"wires":[]}]}',
  ];
  it.each(invalid)('parseSavedGraph refuses %s', (text) => {
    expect(() => w.parseSavedGraph(text)).toThrow('The saved edits are not a valid graph.');
  });

  it('loadGraphResult reads a ready graph and raises the known revision', async () => {
    port.on('load_ui_graph', () => ({ status: 'ready', data: valid }));
    const result = await w.loadGraphResult('img_r');
    expect(result.status).toBe('ready');
    expect(w.knownRevision('img_r')).toBe(42);
  });

  it('loadGraphResult turns a broken saved text into "blocked" without failing', async () => {
    port.on('load_ui_graph', () => ({ status: 'ready', data: '{"nodes":3}' }));
    await expect(w.loadGraphResult('img_b')).resolves.toEqual({
      status: 'blocked',
      path: 'img_b',
      error: 'The saved edits are not a valid graph.',
      broken: null,
      last_good: false,
    });
    await expect(w.loadGraph('img_b')).rejects.toThrow('img_b: The saved edits are not a valid graph.');
  });

  it('saveGraph sends the document with its revision and compiled graph, tracked', async () => {
    port.on('save_ui_graph', () => null);
    const acks: Array<[string, number]> = [];
    w.installRevisionAck((id, rev) => acks.push([id, rev]));
    await w.saveGraph('img_s', { nodes: [], wires: [] }, true, 7);
    const args = lastArgs()!;
    expect(args).toMatchObject({ imageId: 'img_s', edited: true, revision: 7, resolve: false });
    expect(JSON.parse(String(args.data))).toEqual({ nodes: [], wires: [], revision: 7, render: { id: 'img_s_ui', rendered: false, nodes: [], wires: 0 } });
    expect(acks).toEqual([['img_s', 7]]);
    expect(saveTracker.generation('save_ui_graph:img_s')).toBeGreaterThan(0);
  });

  it('nextRevision is the later of the clock and the last known plus one', () => {
    w.noteRevision('img_n', 5_000_000_000_000_000);
    expect(w.nextRevision('img_n', 1000)).toBe(5_000_000_000_000_001);
    expect(w.nextRevision('img_fresh', 1000.5)).toBe(1_000_500);
  });

  it('a revision learned from storage counts only as a safe integer, and never lowers the clock', () => {
    w.noteRevision('img_big', 9_100_000_000_000_000);
    w.noteRevision('img_big', 2.5);
    expect(w.nextRevision('img_big', 1)).toBe(1000);
    w.noteRevision('img_big', 8_000_000_000_000_000);
    w.noteRevision('img_big', 7_000);
    expect(w.nextRevision('img_big', 1)).toBe(8_000_000_000_000_001);
  });
});

describe('wrappers beyond the rule', () => {
  it('openFolder registers the opened path as a catalog root for debug lines', async () => {
    port.on('open_folder', () => ({ name: 'Photos', path: '/data/Photos', images: [], subfolders: [] }));
    port.on('x', () => null);
    await w.openFolder();
    expect(lastArgs()).toEqual({ path: null });
    setLogLevel('debug');
    const { logDebug } = await import('../../log/log');
    logDebug('read /data/Photos/a.jpg');
    expect(getEntries()[getEntries().length - 1].message).toBe('read [catalog]/a.jpg');
    setLogLevel('info');
  });

  it('row shapes become the pages\' shapes', async () => {
    port.on('list_folders', () => [{ id: 1, name: 'P', path: '/p', count: 3, last_opened: 9 }]);
    port.on('relink_folder', () => ({ relinked: 2, still_missing: 1 }));
    port.on('catalog_upgrade_check', () => ({ path: '/c', from: 17, to: 18, app_version: '2.0' }));
    port.on('delete_collection', () => ({ id: 4, name: 'Trip', graph_id: null, members: ['a'] }));
    port.on('restore_collection', () => null);
    expect(await w.listFolders()).toEqual([{ id: 1, name: 'P', path: '/p', count: 3, lastOpened: 9 }]);
    expect(await w.relinkFolder(['a'], '/r')).toEqual({ relinked: 2, stillMissing: 1, taken: 0, ambiguous: 0 });
    expect(await w.catalogUpgradeCheck()).toEqual({ path: '/c', from: 17, to: 18, appVersion: '2.0' });
    const deleted = await w.deleteCollection(4);
    await w.restoreCollection(deleted!);
    expect(lastArgs()).toEqual({ collection: { id: 4, name: 'Trip', graph_id: null, members: ['a'] } });
  });

  it('catalogImages asks for a slice of the whole library and its filters as columns, and makes the rows', async () => {
    port.on('catalog_images', () => ({ ids: ['a', 'b'], names: ['a.jpg', 'b.jpg'], folder_ids: [3, null], edited: [1, 0] }));
    expect(await w.catalogImages(null, { offset: 200, limit: 100, minRating: 4, flag: 'pick' })).toEqual([
      { id: 'a', name: 'a.jpg', folderId: 3, edited: true },
      { id: 'b', name: 'b.jpg', folderId: null, edited: false },
    ]);
    expect(lastArgs()).toEqual({ folderId: null, offset: 200, limit: 100, minRating: 4, flag: 'pick', columns: true });
    port.on('catalog_images', () => ({ ids: [], names: [], folder_ids: [], edited: [] }));
    expect(await w.catalogImages(7)).toEqual([]);
    expect(lastArgs()).toEqual({ folderId: 7, columns: true });
  });

  it('updatePano renames its snake-case settings and tells the denoise listeners', async () => {
    port.on('update_pano', () => null);
    const told: boolean[] = [];
    const stop = onDenoiseCacheChanged((v) => told.push(v));
    await w.updatePano('p1', { gain_compensation: true, auto_crop: false, bands: 3 });
    stop();
    expect(lastArgs()).toEqual({ imageId: 'p1', gainCompensation: true, autoCrop: false, bands: 3 });
    expect(told).toEqual([true]);
  });

  it('model changes raise the epoch, in the browser too', async () => {
    port.inShell = false;
    const seen: number[] = [];
    const stop = onModelsChanged((e) => seen.push(e));
    const before = modelsEpoch();
    await w.smartModelDownload();
    stop();
    expect(modelsEpoch()).toBe(before + 1);
    expect(seen).toEqual([before + 1]);
    expect(port.calls).toEqual([]);
  });

  it('moving the models and applying an update raise the epoch only after a real call', async () => {
    port.on('models_move', () => null);
    port.on('model_update_apply', () => null);
    const before = modelsEpoch();
    await w.modelsMove('/models');
    await w.modelUpdateApply('lama');
    expect(modelsEpoch()).toBe(before + 2);
    port.inShell = false;
    await w.modelsMove('/models');
    await w.modelUpdateApply('lama');
    expect(modelsEpoch()).toBe(before + 2);
  });

  it('createRecoveryBundle flushes saves first and fails before calling when a save failed', async () => {
    port.on('create_recovery_bundle', () => ({ ok: true }));
    port.on('save_ui_settings', () => {
      throw 'read-only folder';
    });
    const order: string[] = [];
    installSaveFlushers({ flush: async () => void order.push('flush'), hasPending: () => false }, null);
    await expect(w.saveUiSettings('{}')).rejects.toBe('read-only folder');
    await expect(w.createRecoveryBundle('/b')).rejects.toThrow(
      'Recovery cannot start while saves have failed. save_ui_settings:/: read-only folder',
    );
    expect(port.commandsCalled()).not.toContain('create_recovery_bundle');
    port.on('save_ui_settings', () => null);
    await w.saveUiSettings('{}');
    await expect(w.createRecoveryBundle('/b')).resolves.toEqual({ ok: true });
    expect(order.length).toBeGreaterThanOrEqual(2);
  });

  it('loadThumbnail retries with the saved graph when the back end needs one', async () => {
    let calls = 0;
    port.on('load_thumbnail', (args) => {
      calls += 1;
      if (!args?.graph) throw 'thumbnail requires editor graph';
      return 'data:thumb';
    });
    port.on('load_ui_graph', () => ({ status: 'ready', data: '{"nodes":[],"wires":[]}' }));
    await expect(w.loadThumbnail('img_t')).resolves.toBe('data:thumb');
    expect(calls).toBe(2);
    expect(lastArgs()).toEqual({ imageId: 'img_t', edge: 480, graph: { id: 'img_t_ui', rendered: false, nodes: [], wires: 0 } });
  });

  it('brushTipPreview answers bytes for a binary or a list answer', async () => {
    port.on('brush_tip_preview', () => [137, 80, 78, 71]);
    expect(await w.brushTipPreview('circle', 64, 0.8, 0.5, 1)).toEqual(new Uint8Array([137, 80, 78, 71]));
    expect(lastArgs()).toEqual({ tip: 'circle', size: 64, hardness: 0.8, textureScale: 0.5, textureDepth: 1, textureAngle: 0 });
    port.on('brush_tip_preview', () => new Uint8Array([1, 2]));
    expect(await w.brushTipPreview('circle', 64, 0.8, 0.5, 1, 45)).toEqual(new Uint8Array([1, 2]));
  });

  it('probes never fail and demonstration answers make no call', async () => {
    port.on('trace_pixel', () => {
      throw 'engine busy';
    });
    await expect(w.tracePixel(state, 0.5, 0.5)).resolves.toBeNull();
    port.inShell = false;
    port.calls = [];
    await expect(w.buildInfo()).resolves.toBe('dev build');
    await expect(w.listCollections()).resolves.toEqual([]);
    await expect(w.updateCheck()).rejects.toThrow('could not reach the release list: no network');
    await expect(w.tetherPoll()).resolves.toEqual({ images: [], session_count: 0 });
    await expect(w.usbCameraPoll()).resolves.toEqual({ images: [], session_count: 0 });
    await expect(w.smartRasterStatus('img_1', 'sel', 'click', [])).resolves.toBe(false);
    await expect(w.smartFind('img_1', 'dog')).resolves.toEqual([]);
    await expect(w.flareSpots(state, 'flare')).resolves.toEqual([]);
    await expect(w.runScheduledBackup(null, 7)).resolves.toBeNull();
    expect(port.calls).toEqual([]);
  });
});

describe('renderPreviewWith', () => {
  it('reads the envelope, stores the picture and answers the frame', async () => {
    setLogLevel('debug');
    const env = makePreviewEnvelope({ image_id: 'img_1', mime: 'image/png', ms: 8, backend: 'cpu', source_identity: 's1', roi: [0, 0, 1, 1] }, new Uint8Array([1, 2, 3]));
    port.on('render_preview', () => env);
    const frame = await w.renderPreviewWith({ graph: {}, imageId: 'img_1' }, true, 'none');
    expect(frame).toMatchObject({ cssFilter: 'none', ms: 8, imageId: 'img_1', backend: 'cpu', sourceIdentity: 's1' });
    expect(frame.url).toMatch(/^blob:/);
    expect(w.settleFrameIsLive(frame.url)).toBe(true);
    expect(getEntries().map((e) => e.message)).toContain('envelope: img_1 image/png 3b 8ms cpu roi=[0,0,1,1]');
    w.releaseSettleFrames();
    setLogLevel('info');
  });

  it('leaves out the source identity of a render reduced for memory', async () => {
    port.on('render_preview', () => makePreviewEnvelope({ mime: 'image/jpeg', source_identity: 's', memory_notice: 'Reduced' }, new Uint8Array([1])));
    const frame = await w.renderPreviewWith({ graph: {}, imageId: 'img_1' }, false, 'none');
    expect(frame).toMatchObject({ memoryNotice: 'Reduced' });
    expect('sourceIdentity' in frame).toBe(false);
  });

  it('answers the error and the browser filter on failure', async () => {
    port.on('render_preview', () => new Uint8Array([1, 2, 3]));
    await expect(w.renderPreviewWith({ graph: {}, imageId: 'x' }, false, 'brightness(1.2)')).resolves.toEqual({
      url: null,
      cssFilter: 'brightness(1.2)',
      error: 'not a preview envelope',
    });
  });
});

describe('busy marks', () => {
  it('a bake waits until the selection matte is idle', async () => {
    port.on('bake_mask_raster', () => 'raster-1');
    w.markMatteBusy('img_1', 'sel', true);
    let done = false;
    const bake = w.bakeMaskRaster(state, 'sel').then((v) => {
      done = true;
      return v;
    });
    await new Promise((r) => setTimeout(r, 5));
    expect(done).toBe(false);
    expect(port.calls).toEqual([]);
    w.markMatteBusy('img_1', 'sel', false);
    await expect(bake).resolves.toBe('raster-1');
    w.markMatteBusy('img_1', 'a', true);
    const waiting = w.whenMatteIdle('img_1', 'a');
    w.releaseMatteMarks();
    await waiting;
  });
});

describe('settled frames', () => {
  const still = { prefs: { settledPreview: 'full' }, gesture: null, lookPreview: null, compare: false, splitOn: false, viewerZoom: 'fit', view: { zoomScale: 1 } };
  const cases: Array<[string, Record<string, unknown>, boolean]> = [
    ['a still picture', {}, true],
    ['a preference other than full', { prefs: { settledPreview: 'preview' } }, false],
    ['a gesture under way', { gesture: { kind: 'slider' } }, false],
    ['a look preview', { lookPreview: 'warm' }, false],
    ['100 % zoom', { viewerZoom: '100' }, false],
    ['a zoom scale past 1.001', { view: { zoomScale: 1.002 } }, false],
    ['compare view', { compare: true }, false],
    ['split view', { splitOn: true }, false],
  ];
  it.each(cases)('%s -> %s', (_name, change, wanted) => {
    expect(w.settleWanted({ ...still, ...change })).toBe(wanted);
  });

  it('are never wanted outside the shell', () => {
    port.inShell = false;
    expect(w.settleWanted(still)).toBe(false);
  });
});


describe('preview renders from the store state', () => {
  const envelope = (meta: Record<string, unknown>) => makePreviewEnvelope({ image_id: 'img_1', mime: 'image/png', ...meta }, new Uint8Array([1]));
  const graphState: EditorState = {
    ...state,
    nodes: [
      { id: 'src', type: 'tervix.image_source', params: {} },
      { id: 'exposure', type: 'tervix.exposure', params: { exposure: 1, contrast: 0 } },
      { id: 'sel', type: 'tervix.selection_mask', params: {} },
    ],
    wires: [{ from: 'src', to: 'exposure', toPort: 'in', kind: 'image' }],
    probeNode: 'sel',
    maskRed: true,
    brushOverlayStrength: 0.4,
    view: { zoomScale: 1, stagePx: { w: 1300, h: 800 } },
    prefs: { previewEdge: 1024, gesturePreviewEdge: 768, settleQuality: 'sharper', maskOverlayColor: 'cyan' },
  };

  it('renderPreview sends the arguments of the state, key by key', async () => {
    port.on('render_preview', () => envelope({}));
    const frame = await w.renderPreview(graphState, { settle: true, cancelToken: 't1' });
    expect(frame.url).toMatch(/^blob:/);
    expect(lastArgs()).toEqual({
      graph: { id: 'img_1_ui', rendered: true, nodes: ['src', 'exposure', 'sel'], wires: 1 },
      imageId: 'img_1',
      maskNode: 'sel',
      fullRes: true,
      gamutView: false,
      maskOverlay: false,
      maskOverlayOpacity: 0.4,
      maskOverlayColor: 'cyan',
      previewEdge: 1536,
      gesturePreviewEdge: 768,
      settleQuality: 94,
      fast: false,
      cancelToken: 't1',
    });
    w.releaseSettleFrames();
  });

  it('a failed render and the browser answer carry the filter of the graph', async () => {
    port.on('render_preview', () => {
      throw 'render failed: out of memory';
    });
    await expect(w.renderPreview(graphState)).resolves.toEqual({ url: null, cssFilter: 'brightness(2.000)', error: 'render failed: out of memory' });
    port.inShell = false;
    await expect(w.renderPreview(graphState)).resolves.toEqual({ url: null, cssFilter: 'brightness(2.000)' });
  });

  it('renderRoi sends a full-resolution region without edges and needs the region in the answer', async () => {
    port.on('render_preview', () => envelope({ roi: [0.1, 0.1, 0.2, 0.2], frame: 3 }));
    const roiState = { ...graphState, probeNode: null, maskView: true, activeLayer: 'layer_2_adj', lookPreview: 'relight-low-key' };
    const frame = await w.renderRoi(roiState, [0.1, 0.1, 0.2, 0.2], 'tok');
    expect(lastArgs()).toEqual({
      graph: { id: 'img_1_ui', rendered: true, nodes: ['src', 'exposure', 'sel'], wires: 1 },
      imageId: 'img_1',
      maskNode: 'layer_2_mask',
      fullRes: true,
      gamutView: false,
      maskOverlay: true,
      maskOverlayOpacity: 0.4,
      maskOverlayColor: 'cyan',
      roi: [0.1, 0.1, 0.2, 0.2],
      cancelToken: 'tok',
    });
    expect(Object.keys(lastArgs()!)).toEqual([
      'graph',
      'imageId',
      'maskNode',
      'fullRes',
      'roi',
      'gamutView',
      'maskOverlay',
      'maskOverlayOpacity',
      'maskOverlayColor',
      'cancelToken',
    ]);
    expect(frame).toMatchObject({ rect: [0.1, 0.1, 0.2, 0.2], frame: 3, imageId: 'img_1', mask: 'layer_2_mask', look: 'overlay=on:cyan:0.4|gamut=false|look=relight-low-key' });
    port.on('render_preview', () => envelope({}));
    await expect(w.renderRoi(graphState, [0, 0, 1, 1])).resolves.toBeNull();
  });

  it('renderMaskPatchOf renders the given mask into its own slot', async () => {
    port.on('render_preview', () => envelope({ roi: [0, 0, 0.5, 0.5] }));
    const patch = await w.renderMaskPatchOf(graphState, 'brush_1', [0, 0, 0.5, 0.5]);
    expect(lastArgs()).toMatchObject({ maskNode: 'brush_1', fullRes: true, roi: [0, 0, 0.5, 0.5] });
    expect(patch?.rect).toEqual([0, 0, 0.5, 0.5]);
  });
});

describe('transform preview sources', () => {
  const layered: EditorState = {
    ...state,
    nodes: [
      { id: 'src', type: 'tervix.image_source' },
      {
        id: 'art',
        type: 'tervix.group',
        isGroup: true,
        groupNodes: [
          { id: 'art_1_blend', type: 'tervix.blend' },
          { id: 'art_1_mask', type: 'tervix.brush_mask' },
        ],
      },
    ],
    wires: [],
    prefs: { previewEdge: 2048, gesturePreviewEdge: 1024 },
  };

  it('renders backdrop, layer and mask at once into their slots', async () => {
    const pending: Array<() => void> = [];
    port.on('render_preview', (args) => new Promise((resolve) => pending.push(() => resolve(envelope(String(args?.maskNode ?? 'back'))))));
    const envelope = (tag: string) => makePreviewEnvelope({ mime: 'image/png', tag }, new Uint8Array([1]));
    const result = w.renderTransformSources(layered, 'art_1_blend', { feed: 'art_1_paint', mask: 'art_1_mask' });
    await new Promise((r) => setTimeout(r, 0));
    // All three are under way before any answers.
    expect(port.calls.map((c) => c.args?.maskNode ?? null)).toEqual([null, 'art_1_paint', 'art_1_mask']);
    pending.forEach((answer) => answer());
    const frames = await result;
    expect(frames).not.toBeNull();
    expect([frames!.backdrop, frames!.layer, frames!.mask].every((u) => typeof u === 'string' && u.startsWith('blob:'))).toBe(true);
    const [back, layer, mask] = port.calls.map((c) => c.args!);
    expect(back).toEqual({ graph: expect.anything(), imageId: 'img_1', fullRes: false, previewEdge: 2048, gesturePreviewEdge: 1024 });
    // The backdrop has the layer switched off, inside its group; the others keep it.
    expect(compiledGroup(back.graph)).toEqual(['art_1_blend:off', 'art_1_mask']);
    expect(compiledGroup(layer.graph)).toEqual(['art_1_blend', 'art_1_mask']);
    expect(layer).toMatchObject({ maskNode: 'art_1_paint', rawEncode: true, fullRes: false });
    expect(Object.keys(layer)).toEqual(['graph', 'imageId', 'maskNode', 'fullRes', 'rawEncode', 'previewEdge', 'gesturePreviewEdge']);
    expect(mask).toMatchObject({ maskNode: 'art_1_mask', rawEncode: true, fullRes: false });
  });

  it('makes no mask render when the sources name none', async () => {
    port.on('render_preview', () => makePreviewEnvelope({ mime: 'image/png' }, new Uint8Array([1])));
    const frames = await w.renderTransformSources(layered, 'art_1_blend', { feed: 'art_1_paint' });
    expect(frames?.mask).toBeNull();
    expect(port.calls).toHaveLength(2);
  });

  it('falls back with a warning when a render fails', async () => {
    port.on('render_preview', (args) => {
      if (args?.rawEncode) throw 'graph error: unknown node art_1_paint';
      return makePreviewEnvelope({ mime: 'image/png' }, new Uint8Array([1]));
    });
    await expect(w.renderTransformSources(layered, 'art_1_blend', { feed: 'art_1_paint' })).resolves.toBeNull();
    expect(getEntries().at(-1)).toMatchObject({
      level: 'warn',
      message: 'Transform preview fell back to engine renders: graph error: unknown node art_1_paint',
    });
  });

  /** The compiled group's inner nodes as the fake compiler saw them. */
  function compiledGroup(graph: unknown): string[] {
    return (compiledNodes.get(graph) ?? []).find((n) => n.id === 'art')?.groupNodes?.map((n) => (n.enabled === false ? `${n.id}:off` : n.id)) ?? [];
  }
  const compiledNodes = new Map<unknown, w.GraphNode[]>();
  beforeEach(() =>
    w.installGraphCompile({
      ...compiler,
      compile: (nodes, wires, graphId, options) => {
        const record = compiler.compile(nodes, wires, graphId, options);
        compiledNodes.set(record, [...nodes]);
        return record;
      },
    }),
  );
});

describe('object picking', () => {
  const mapped: Array<{ x: number; y: number }> = [];
  beforeEach(() => {
    mapped.length = 0;
    w.installGeometryMap((_s, point, size) => {
      mapped.push(point);
      // A crop of the right half: preview x 0..1 covers source x 0.5..1.
      return size.width > 0 ? { x: 0.5 + point.x / 2, y: point.y } : null;
    });
  });
  afterEach(() => w.installGeometryMap(null));

  it('maps the point into the source picture and picks there', async () => {
    port.on('image_metadata', () => ({ id: 'img_1', width: 6000, height: 4000 }));
    port.on('matte_pick', () => ({ names: ['car'] }));
    await expect(w.mattePick(state, 'crypto00', 0.5, 0.25)).resolves.toEqual({ names: ['car'] });
    expect(lastArgs()).toEqual({ imageId: 'img_1', layer: 'crypto00', x: 0.75, y: 0.25 });
  });

  const outside: Array<[string, number, number]> = [
    ['past the right edge', 1, 0.5],
    ['above the top', 0.5, -0.01],
    ['on the bottom edge', 0.5, 1],
  ];
  it.each(outside)('makes no call for a point %s', async (_name, x, y) => {
    port.on('image_metadata', () => ({ width: 6000, height: 4000 }));
    await expect(w.mattePick(state, 'crypto00', x, y)).resolves.toBeNull();
    expect(port.commandsCalled()).toEqual(['image_metadata']);
  });

  it('fails with its message while the dimensions are unknown', async () => {
    port.on('image_metadata', () => ({ id: 'img_1', width: 6000 }));
    await expect(w.mattePick(state, 'crypto00', 0.5, 0.5)).rejects.toThrow("The photograph's dimensions are not available for Object picking yet.");
    expect(mapped).toEqual([]);
  });

  it('answers null without a call when the mapping fails', async () => {
    port.on('image_metadata', () => ({ width: 10, height: 10 }));
    w.installGeometryMap(() => {
      throw new Error('singular crop');
    });
    await expect(w.mattePick(state, 'crypto00', 0.5, 0.5)).resolves.toBeNull();
    w.installGeometryMap(() => null);
    await expect(w.mattePick(state, 'crypto00', 0.5, 0.5)).resolves.toBeNull();
    expect(port.commandsCalled()).toEqual(['image_metadata', 'image_metadata']);
  });
});

describe('depth maps', () => {
  it('open every crop to the whole frame while the crop tool is active', async () => {
    const seen: unknown[] = [];
    w.installGraphCompile({ ...compiler, compile: (nodes) => (seen.push(nodes), { g: 1 }) });
    port.on('depth_map', () => null);
    const nodes = [
      { id: 'crop', type: 'tervix.crop_rotate', params: { crop_x: 0.2, crop_y: 0.1, crop_w: 0.5, crop_h: 0.5, angle: 3 } },
      { id: 'exp', type: 'tervix.exposure', params: { exposure: 1 } },
    ];
    await w.depthMap({ ...state, tool: 'crop', nodes });
    await w.depthMap({ ...state, tool: 'none', nodes });
    expect(seen).toEqual([
      [{ id: 'crop', type: 'tervix.crop_rotate', params: { crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 1, angle: 3 } }, nodes[1]],
      nodes,
    ]);
  });
});

describe('chroma histogram', () => {
  it('never fails: a back-end failure and a page without a picture decoder both answer null', async () => {
    port.on('chroma_histogram', () => {
      throw 'Recolor node is missing';
    });
    await expect(w.chromaHistogram(state, 'recolor')).resolves.toBeNull();
    port.inShell = false;
    const withPicture = { ...state, images: [{ ...state.images[0], src: 'data:image/png;base64,AAAA' }] };
    await expect(w.chromaHistogram(withPicture, 'recolor')).resolves.toBeNull();
  });
});

describe('probes under the pointer', () => {
  const probes: Array<[string, () => Promise<unknown>]> = [
    ['tracePixel', () => w.tracePixel(state, 0.5, 0.5)],
    ['gamutReport', () => w.gamutReport(state)],
    ['sampleImage', () => w.sampleImage(state, 0.5, 0.5)],
    ['curveLookup', () => w.curveLookup(state, 'curves', 0.5, 0.5, 'tone')],
    ['chromaHistogram', () => w.chromaHistogram(state, 'recolor')],
    ['estimateNoise', () => w.estimateNoise(state)],
  ];
  it.each(probes)('%s answers null, sending nothing, when its graph cannot be compiled', async (_name, probe) => {
    w.installGraphCompile(null);
    await expect(probe()).resolves.toBeNull();
    expect(port.calls).toEqual([]);
  });

  it('tracePixel and nodeThumbs send the preview edge of the stage', async () => {
    port.on('trace_pixel', () => ({ steps: [] }));
    port.on('node_thumbs', () => ({}));
    const staged = { ...state, prefs: { previewEdge: 1024 }, view: { stagePx: { w: 1900, h: 1000 } } };
    await w.tracePixel(staged, 0.1, 0.2);
    expect(lastArgs()).toMatchObject({ x: 0.1, y: 0.2, previewEdge: 2048 });
    await w.nodeThumbs(staged, ['exposure']);
    expect(lastArgs()).toMatchObject({ nodeIds: ['exposure'], edge: 160, previewEdge: 2048 });
  });
});

describe('steering the demonstration', () => {
  afterEach(() => {
    w.mockSubtreeCounts.clear();
    w.mockAssistant.records = null;
    w.mockAssistant.validation = null;
  });

  it('folder counts and the assistant answer what was set from outside', async () => {
    port.inShell = false;
    w.mockSubtreeCounts.set('/photos/2024', { folders: 3, images: 120, trashed: 2 });
    w.mockAssistant.records = { models: ['local-7b'] };
    w.mockAssistant.validation = { ok: true, models: ['local-7b'] };
    await expect(w.folderSubtreeCounts('/photos/2024')).resolves.toEqual({ folders: 3, images: 120, trashed: 2 });
    await expect(w.folderSubtreeCounts('/elsewhere')).resolves.toEqual({ folders: 0, images: 0, trashed: 0 });
    await expect(w.assistantRecords()).resolves.toEqual({ models: ['local-7b'] });
    await expect(w.assistantValidate('http://127.0.0.1:11434')).resolves.toEqual({ ok: true, models: ['local-7b'] });
    expect(port.calls).toEqual([]);
  });
});
