import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getEntries, setLogLevel } from '../log/log';
import { housekeeping } from './housekeeping';
import { stampAction, type IdSource } from './ids';
import { initialState } from './initial';
import { reduce, reduceQuiet } from './pipeline';
import { installPipelineSlots } from './slots';
import type { Action, AppState } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const setExposure = (value: number): Action => ({ type: 'set_param', id: 'exposure', param: 'exposure', value });

describe('pipeline order and skip lists', () => {
  let calls: string[] = [];
  let restore: () => void = () => {};

  beforeEach(() => {
    calls = [];
    const note = (name: string) => (_before: AppState, after: AppState, action: Action) => (calls.push(`${name}:${action.type}`), after);
    restore = installPipelineSlots({
      finishSurface: {
        surface: (s) => (calls.push('surface'), s),
        restore: (s) => (calls.push('restore'), s),
      },
      lazyLayerTool: (s, a) => (calls.push(`lazy:${a.type}`), s),
      polishCheck: note('polish'),
      geometryFollow: note('follow'),
      exportTapCleanup: note('taps'),
      layerToolSync: note('toolsync'),
      linkPropagation: note('links'),
    });
  });
  afterEach(() => restore());

  it('runs every step in its place for a parameter change', () => {
    reduce(initialState(), setExposure(1));
    expect(calls).toEqual([
      'surface',
      'lazy:set_param',
      'polish:set_param',
      'follow:set_param',
      'taps:set_param',
      'toolsync:set_param',
      'restore',
      'links:set_param',
    ]);
  });

  it('does not surface for moves and propagates no picture-neutral change', () => {
    reduce(initialState(), { type: 'move_node', id: 'exposure', x: 5, y: 5 });
    expect(calls).toEqual(['polish:move_node', 'follow:move_node', 'taps:move_node', 'toolsync:move_node']);
  });

  it('skips the geometry follow and the links for a photograph switch', () => {
    reduce(initialState(), { type: 'select_image', id: '4866' });
    expect(calls).toEqual(['surface', 'polish:select_image', 'taps:select_image', 'toolsync:select_image', 'restore']);
  });

  it('skips surfacing for graph edits while the Finish group is open', () => {
    const s = { ...initialState(), openedGroup: 'art' };
    reduce(s, { type: 'delete_nodes', ids: ['nope'] });
    reduce(s, { type: 'set_node_note', id: 'exposure', note: 'x' });
    expect(calls.filter((c) => c === 'surface')).toEqual([]);
  });

  it('returns the record it was given when the branch left the surfaced state unchanged', () => {
    restore();
    restore = installPipelineSlots({ finishSurface: { surface: (s) => ({ ...s }), restore: (s) => ({ ...s }) } });
    const s = initialState();
    expect(reduce(s, setExposure(0))).toBe(s);
    expect(reduce(s, setExposure(1))).not.toBe(s);
  });

  it('runs no post-step and returns the very record when nothing changed', () => {
    const s = initialState();
    expect(reduce(s, setExposure(0))).toBe(s);
    expect(calls).toEqual(['surface', 'lazy:set_param']);
  });
});

describe('identity and unknown actions', () => {
  it('returns the state as given for an unknown type', () => {
    const s = initialState();
    expect(reduce(s, { type: 'no_such_action', id: 'exposure' })).toBe(s);
  });

  it('raises the render version only when the graph changed', () => {
    const s = initialState();
    expect(reduce(s, setExposure(1)).renderVersion).toBe(1);
    expect(reduce(s, { type: 'select_nodes', ids: ['src'] }).renderVersion).toBe(0);
    expect(reduce(s, { type: 'move_node', id: 'src', x: 1, y: 1 }).renderVersion).toBe(0);
  });

  it('marks the active photograph edited on an undoable change', () => {
    const s = initialState();
    expect(s.images.find((i) => i.id === '4871')?.edited).toBe(true);
    const t = reduce(s, { type: 'select_image', id: '4869' });
    expect(t.images.find((i) => i.id === '4869')?.edited).toBe(false);
    expect(reduce(t, setExposure(1)).images.find((i) => i.id === '4869')?.edited).toBe(true);
  });

  it('empties the library redo list when a new step follows a library undo', () => {
    const s = { ...initialState(), libraryRedo: [{ kind: 'rating' }] };
    expect(reduce(s, setExposure(1)).libraryRedo).toEqual([]);
    expect(reduce(s, { type: 'select_nodes', ids: ['src'] }).libraryRedo).toHaveLength(1);
  });
});

describe('purity', () => {
  let n = 0;
  const source: IdSource = { now: () => 1_700_000_000_000 + n, seed: () => `seed${(n += 1)}` };

  it.each<Action>([
    { type: 'duplicate_nodes', ids: ['exposure', 'stdcolor'] },
    { type: 'group_selection', name: 'Pair' },
    { type: 'set_notice', text: 'Hello' },
    { type: 'save_recipe', id: 'grp', name: 'Mine' },
  ])('reduces %j twice to equal states', (action) => {
    let s = run(initialState(), { type: 'select_nodes', ids: ['stdcolor', 'exposure'] });
    if (action.type === 'save_recipe') s = run(s, { type: 'group_selection', name: 'G', at: 5, seed: 's' });
    const a = action.type === 'save_recipe' ? { ...action, id: s.selection[0] } : action;
    const stamped = stampAction(a, source);
    expect(reduce(s, stamped)).toEqual(reduce(s, stamped));
    const plain = { ...a };
    expect(reduce(s, plain)).toEqual(reduce(s, { ...plain }));
    expect(reduce(s, stamped)).not.toBe(s);
  });

  it('makes group ids from the stamp time and duplicate ids from the seed', () => {
    const s = run(initialState(), { type: 'select_nodes', ids: ['stdcolor', 'exposure'] });
    const grouped = reduce(s, { type: 'group_selection', name: 'G', at: 36 ** 3, seed: 'x' });
    expect(grouped.selection).toEqual(['grp_1000']);
    const dup = reduce(s, { type: 'duplicate_nodes', ids: ['exposure'], seed: 'abc' });
    expect(dup.selection[0]).toMatch(/^exposure_[0-9a-z]{5}$/);
  });
});

describe('debug trail', () => {
  afterEach(() => setLogLevel('info'));

  it('logs an action record once even when it is reduced twice, and skips busy types', () => {
    setLogLevel('debug');
    const before = getEntries().length;
    const action = { type: 'set_node_note', id: 'exposure', note: 'warm' };
    const s = initialState();
    reduce(s, action);
    reduce(s, action);
    reduce(s, setExposure(2));
    reduceQuiet(s, { type: 'clear_selection' });
    reduce(s, { type: 'clear_selection' });
    const lines = getEntries().slice(before).map((e) => e.message);
    expect(lines).toEqual(['reduce: set_node_note id=exposure (graph changed)', 'reduce: clear_selection was a no-op']);
  });
});

describe('dangling references', () => {
  it('clears the probe, the curve pick and the active layer when their node is deleted', () => {
    const s: AppState = {
      ...run(initialState(), { type: 'add_node', node: { id: 'layer_1_adj', type: 'tervix.exposure' } }),
      probeNode: 'exposure',
      curvePick: { nodeId: 'exposure', channel: 'rgb' },
      curveHoverX: 0.4,
      activeLayer: 'layer_1',
      tool: 'brush',
    };
    const t = reduce(s, { type: 'delete_nodes', ids: ['exposure', 'layer_1_adj'] });
    expect([t.probeNode, t.curvePick, t.curveHoverX, t.activeLayer, t.tool]).toEqual([null, null, null, null, 'none']);
    expect(t.pickerDisarms).toEqual({ curvePick: 1 });
    expect(t.pickerEpoch).toBe(1);
  });
});

describe('tool and picker housekeeping', () => {
  it('disarms every other picker when one is armed', () => {
    const before: AppState = { ...initialState(), curvePick: { nodeId: 'curves', channel: 'rgb' } };
    const after = housekeeping(before, { ...before, wbPick: 'stdcolor' }, { type: 'arm_wb_pick', id: 'stdcolor' });
    expect([after.curvePick, after.wbPick]).toEqual([null, 'stdcolor']);
    expect(after.pickerDisarms).toEqual({ curvePick: 1 });
  });

  it('creates a Depth Map in its place when depth work is switched on, wired to the node', () => {
    const s = run(
      initialState(),
      { type: 'add_node', node: { id: 'mask1', type: 'tervix.radial_mask', x: 400, y: 300 } },
      { type: 'set_param', id: 'mask1', param: 'depth_on', value: 1 },
    );
    expect(s.nodes.find((n) => n.id === 'depthmap')).toMatchObject({ type: 'tervix.depth_map', textParams: { model: 'v2_small' }, params: { size: 518, edges: 50 } });
    expect(s.wires).toEqual(expect.arrayContaining([{ from: 'depthmap', fromPort: 'depth', to: 'mask1', toPort: 'depth', kind: 'mask' }]));
    expect(s.wires.find((w) => w.to === 'stdcolor')?.from).toBe('depthmap');
  });

  it('gives up the warp tool when its node is switched off', () => {
    const s: AppState = { ...run(initialState(), { type: 'add_node', node: { id: 'gw', type: 'tervix.grid_warp' } }), tool: 'gridwarp', warpTarget: 'gw' };
    const t = reduce(s, { type: 'set_enabled', id: 'gw', enabled: false });
    expect([t.tool, t.warpTarget]).toEqual(['none', null]);
  });

});

describe('top-level wrap-up', () => {
  it('closes the library and ribbon while inspecting and reopens them after', () => {
    // A stand-in for the inspect actions: the geometry slot sets or clears the inspect point.
    const restore = installPipelineSlots({
      geometryFollow: (_b, after, action) => (action.value === 9 ? { ...after, inspectPoint: { x: 0.5, y: 0.5 } } : action.value === 8 ? { ...after, inspectPoint: null } : after),
    });
    try {
      const start = { ...initialState(), layoutPinned: ['library', 'export'] };
      const inspecting = reduce(start, setExposure(9));
      expect([inspecting.browserOpen, inspecting.ribbonOpen, inspecting.layoutPinned]).toEqual([false, false, ['export']]);
      const done = reduce(inspecting, setExposure(8));
      expect([done.browserOpen, done.ribbonOpen, done.layoutPinned, done.inspectRestore]).toEqual([true, true, ['library', 'export'], null]);
    } finally {
      restore();
    }
  });
});

describe('compound actions', () => {
  it('ignores a file lens warp for another photograph or when a Lens Correction exists', () => {
    const s = initialState();
    expect(reduce(s, { type: 'apply_file_lens_warp', imageId: '4866', warp: 'w' })).toBe(s);
  });

  it('APPLY writes the file lens warp over an existing Lens Correction in one step', () => {
    const s0 = { ...initialState(), activeImage: 'a1' };
    const first = reduce(s0, { type: 'apply_file_lens_warp', imageId: 'a1', warp: 'w1' });
    const lens = (st: typeof first) => st.nodes.find((n) => n.type === 'tervix.lens_correct');
    expect(lens(first)?.textParams?.dng_warp).toBe('w1');
    const edited = reduce(first, { type: 'set_param', id: lens(first)!.id, param: 'distortion', value: 12 });
    expect(reduce(edited, { type: 'apply_file_lens_warp', imageId: 'a1', warp: 'w2' })).toBe(edited);
    const again = reduce(edited, { type: 'apply_file_lens_warp', imageId: 'a1', warp: 'w2', reapply: true });
    expect(lens(again)).toMatchObject({ params: expect.objectContaining({ distortion: 0 }), textParams: expect.objectContaining({ dng_warp: 'w2', lens_preset: '' }) });
    expect(again.undoStack.length).toBe(edited.undoStack.length + 1);
    expect(reduce(edited, { type: 'apply_file_lens_warp', imageId: 'other', warp: 'w2', reapply: true })).toBe(edited);
  });

  it('keeps the follow-up step of a pair when the first action made none', () => {
    const s = reduce(initialState(), { type: 'set_category', title: 'Exposure', on: true, then: setExposure(1) });
    expect(s.undoStack.map((e) => e.label)).toEqual(['Exposure: exposure']);
  });
});
