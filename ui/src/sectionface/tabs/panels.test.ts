// The tabs' and document panels' records: history rows and the jump they take through the real
// store, preset trees under search and folds, the saved look, workspace and camera rows, keyword
// edits, metadata groups, frame removal and selection, and the auto-crop decisions.
import { describe, expect, it } from 'vitest';
import type { GraphNode } from '../../graph/model';
import { initialState } from '../../store/initial';
import { reduce } from '../../store/pipeline';
import type { AppState } from '../../store';
import type { StoreImage } from '../../store/state';
import {
  autoCropStep,
  cameraRows,
  canRemoveFrames,
  clickFrames,
  historyRows,
  keywordSuggestions,
  lookOf,
  metadataGroups,
  presetTree,
  profileLine,
  readPanoRecord,
  readPresetList,
  readStackRecord,
  renderedNote,
  seededFolds,
  withKeyword,
  workspaceRows,
} from './panels';

const setExposure = (v: number) => ({ type: 'set_param', id: 'exposure', param: 'exposure', value: v });
const exposureOf = (s: AppState) => s.nodes.find((n) => n.id === 'exposure')?.params?.exposure;

describe('history rows', () => {
  it('lists steps newest first and a click on an older one reverts to before it', () => {
    let s = initialState();
    for (const v of [0.5, 1, 1.5]) s = reduce(reduce(reduce(s, { type: 'begin_gesture', key: 'exposure.exposure' }), setExposure(v)), { type: 'end_gesture' });
    const rows = historyRows(s.undoStack);
    expect(rows.map((r) => r.index)).toEqual([2, 1, 0]);
    expect(rows[0].label).toBe(s.undoStack[2].label);
    const back = reduce(s, { type: 'jump_history', index: rows[1].index });
    expect(exposureOf(back)).toBe(0.5);
  });

  it('shows at most 100 steps', () => {
    const entry = initialState().undoStack[0] ?? { nodes: [], wires: [], backdrops: [], label: 'x' };
    expect(historyRows(Array.from({ length: 140 }, () => ({ ...entry, label: 'x' }))).length).toBe(100);
  });
});

describe('presets', () => {
  const list = readPresetList([
    { name: 'Warm Film', category: 'Film', path: 'b/film/warm', builtin: true },
    { name: 'Cold Film', category: 'Film', path: 'b/film/cold', builtin: true },
    { name: 'Punch', category: 'Color', path: 'b/color/punch', builtin: true },
    { name: 'Mine', category: '', path: 'u/mine', builtin: false },
    { name: '', path: 'nameless' },
    'junk',
  ]);

  it('reads named entries and files uncategorised ones under General', () => {
    expect(list.map((e) => `${e.builtin ? 'b' : 'u'}:${e.category}:${e.name}`)).toEqual(['b:Film:Warm Film', 'b:Film:Cold Film', 'b:Color:Punch', 'u:General:Mine']);
  });

  it('groups by category under each root and seeds the built-in folds', () => {
    expect(presetTree(list, true, '').map((c) => [c.key, c.entries.length])).toEqual([
      ['b|Film', 2],
      ['b|Color', 1],
    ]);
    expect(seededFolds(list)).toEqual({ 'b|Film': true, 'b|Color': true });
  });

  it('a search with no match leaves a root without rows', () => {
    expect(presetTree(list, true, 'zzz')).toEqual([]);
    expect(presetTree(list, true, 'COLD').map((c) => c.entries.map((e) => e.name))).toEqual([['Cold Film']]);
  });

  it('saves the develop chain without layers, the Finish stack or the selection', () => {
    const nodes = [{ id: 'exposure' }, { id: 'layer_1_adj' }, { id: 'art' }, { id: 'sel_doc' }, { id: 'output' }] as GraphNode[];
    const wires = [
      { from: 'exposure', to: 'layer_1_adj' },
      { from: 'exposure', to: 'output' },
    ];
    const look = lookOf(nodes, wires);
    expect([look.schema, look.nodes.map((n) => n.id), look.wires]).toEqual([1, ['exposure', 'output'], [{ from: 'exposure', to: 'output' }]]);
  });

  it('heals the chain around a layer and a switched-off tool, and keeps no crop values', () => {
    const s = [
      { type: 'add_layer', maskType: 'radial' },
      { type: 'set_category', title: 'Vignette', on: true },
      { type: 'set_category', title: 'Vignette', on: false },
      { type: 'set_param', id: 'crop', param: 'angle', value: 4 },
    ].reduce((st, a) => reduce(st, a as never), initialState());
    const look = lookOf(s.nodes, s.wires, 'Warm');
    const chain = look.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`);
    expect(look.name).toBe('Warm');
    expect(look.nodes.some((n) => n.id.startsWith('layer_') || n.id === 'vignette')).toBe(false);
    expect(chain).toContain('exposure>profile');
    expect(look.nodes.find((n) => n.id === 'crop')?.params).toEqual({});
  });
});

describe('metadata', () => {
  const img = { id: 'a', name: 'land_1.jpg', stars: 3, flag: 'pick', edited: true } as unknown as StoreImage;

  it('shows the workspace rows, file rows only with values', () => {
    const s = initialState();
    expect(workspaceRows(s, img, { width: 3000, height: 2000, size: 2_500_000 })).toEqual([
      ['Name', 'land_1.jpg'],
      ['Rating', '★★★☆☆'],
      ['Status', 'Pick'],
      ['Edited', 'Yes'],
      ['Takes', '1'],
      ['Pixels', '3000 × 2000'],
      ['On disk', '2.4 MB'],
    ]);
    expect(workspaceRows(s, { ...img, flag: '', stars: 0, edited: false } as StoreImage, null).map((r) => r[1])).toEqual(['land_1.jpg', '☆☆☆☆☆', 'None', 'No', '1']);
  });

  it('lists only the camera readings that have values', () => {
    expect(cameraRows(img, { camera: 'X100', iso: 200, shot_at: '2024:05:01 10:20:30', lens: '' })).toEqual([
      ['Camera', 'X100'],
      ['Taken', '2024-05-01 10:20'],
      ['ISO', '200'],
    ]);
    expect(cameraRows(img, null)).toEqual([]);
  });

  it.each([
    [['sky'], '  tree ', ['sky', 'tree']],
    [['sky'], 'SKY', null],
    [['sky'], '   ', null],
  ])('adding to %j the text %j gives %j', (list, typed, out) => expect(withKeyword(list, typed)).toEqual(out));

  it('suggests the library keywords the photograph lacks', () => expect(keywordSuggestions(['Sky', 'tree', 'sea'], ['sky'])).toEqual(['tree', 'sea']));

  it('groups file metadata in first-seen order and filters by name, value or group', () => {
    const lines = [
      { group: 'EXIF', name: 'Make', value: 'Fuji' },
      { group: 'XMP', name: 'Rating', value: '3' },
      { group: 'EXIF', name: 'Model', value: 'X100' },
    ];
    expect(metadataGroups(lines, '').map((g) => [g.group, g.lines.length])).toEqual([
      ['EXIF', 2],
      ['XMP', 1],
    ]);
    expect(metadataGroups(lines, 'x100').map((g) => g.lines.map((l) => l.name))).toEqual([['Model']]);
    expect(metadataGroups(lines, 'xmp').map((g) => g.group)).toEqual(['XMP']);
    expect(metadataGroups(lines, 'nothing')).toEqual([]);
  });
});

describe('stacks and panoramas', () => {
  it('removing frames from a three-frame stack allows one at most', () => {
    const m = ['a.jpg', 'b.jpg', 'c.jpg'];
    expect(canRemoveFrames(m, ['a.jpg'])).toBe(true);
    expect(canRemoveFrames(m, ['a.jpg', 'b.jpg'])).toBe(false);
    expect(canRemoveFrames(m, [])).toBe(false);
  });

  it.each([
    ['a plain click', [], null, 'b', { toggle: false, range: false }, ['b']],
    ['a click on the only selected frame', ['b'], 'b', 'b', { toggle: false, range: false }, []],
    ['Ctrl-click adds', ['a'], 'a', 'c', { toggle: true, range: false }, ['a', 'c']],
    ['Ctrl-click removes', ['a', 'c'], 'c', 'a', { toggle: true, range: false }, ['c']],
    ['Shift-click takes the run', ['d'], 'd', 'b', { toggle: false, range: true }, ['b', 'c', 'd']],
  ])('%s', (_what, selected, last, name, mods, out) => expect(clickFrames(['a', 'b', 'c', 'd'], selected, last, name, mods)).toEqual(out));

  it('reads records defensively and notes finished pictures in an HDR merge', () => {
    const r = readStackRecord({ members: ['a.jpg', 'b.cr2', 7], missing: [], mode: 'hdr', align: true, rendered: ['a.jpg'] })!;
    expect(r.members).toEqual(['a.jpg', 'b.cr2']);
    expect(renderedNote(r)).toMatch(/^1 of 2 frames are finished pictures, not RAW \(a\.jpg\)/);
    expect(renderedNote({ ...r, rendered: ['a.jpg', 'b.cr2'] })).toMatch(/^These frames are finished pictures/);
    expect(renderedNote({ ...r, mode: 'mean' })).toBeNull();
    expect(readStackRecord(null)).toBeNull();
  });

  const crop = (p: Record<string, number>) => ({ id: 'crop', type: 'tervix.crop_rotate', params: p }) as unknown as GraphNode;
  const auto = { x: 0.02, y: 0.05, w: 0.9, h: 0.8 };
  it.each([
    ['full frame, auto-crop on: applied', crop({}), null, true, auto],
    ['the crop auto-crop set, a new auto-crop: applied', crop({ crop_x: 0.1, crop_y: 0.1, crop_w: 0.5, crop_h: 0.5 }), { x: 0.1, y: 0.1, w: 0.5, h: 0.5 }, true, auto],
    ['a crop the user drew: left alone', crop({ crop_x: 0.1, crop_y: 0.1, crop_w: 0.5, crop_h: 0.5 }), null, true, null],
    ['a turned picture: left alone', crop({ angle: 2 }), null, true, null],
    ['off, still the remembered crop: back to full', crop({ crop_x: 0.02, crop_y: 0.05, crop_w: 0.9, crop_h: 0.8 }), auto, false, { x: 0, y: 0, w: 1, h: 1 }],
    ['off after the user widened the crop: left alone', crop({ crop_x: 0, crop_y: 0, crop_w: 0.98, crop_h: 0.95 }), auto, false, null],
  ])('%s', (_what, node, remembered, on, out) => expect(autoCropStep(node, remembered, on, auto)).toEqual(out));

  it('tells the lens profile line', () => {
    const r = readPanoRecord({ members: ['a', 'b', 'c'], lens_profile: 'XF23', lens_frames: 2 })!;
    expect([r.lens_correction, r.auto_crop]).toEqual([true, true]);
    expect(profileLine(r)).toBe('Profile: XF23 (2 of 3 frames)');
    expect(profileLine({ ...r, lens_frames: 3 })).toBe('Profile: XF23');
    expect(profileLine({ ...r, lens_profile: '' })).toBe('No lens profile found: frames stitch uncorrected');
  });
});
