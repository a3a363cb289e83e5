// Selections in the real store: the document selection, region actions, which mask an edit lands
// in, conversions, and the polish of a Finish layer's mask with its history rules.
import { beforeAll, describe, expect, it } from 'vitest';
import type { GraphNode } from '../graph/model';
import { currentSelection, DOCUMENT_SELECTION, editTarget, polishOf, selectionInUse, worksOnNothing } from './branches/selections';
import { art } from './finish/finish.testkit';
import { maskOf } from './finish/stack';
import { initialState } from './initial';
import { reduce } from './pipeline';
import { installStoreSeams } from './seams';
import type { Action, AppState } from './state';

beforeAll(() => installStoreSeams());

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const docSel = (s: AppState) => s.nodes.find((n) => n.id === DOCUMENT_SELECTION);
const anyNode = (s: AppState, id: string): GraphNode | undefined => s.nodes.find((n) => n.id === id) ?? art(s)?.groupNodes?.find((n) => n.id === id);
const marquee = (op: string, extra: Record<string, unknown> = {}) => ({ kind: 'marquee', op, x0: 0.25, y0: 0.25, x1: 0.75, y1: 0.75, shape: 'rect', ...extra });
const path = (op = 'add') => ({ kind: 'path', op, points: [[0.1, 0.1], [0.5, 0.1], [0.3, 0.6]], smooth: 0.5 });

const armed = () => run(initialState(), { type: 'arm_document_selection' });

describe('the document selection', () => {
  it('is made once, fed from the picture, placed by the Output card, and the select tool comes up', () => {
    const s = run(initialState(), { type: 'arm_document_selection' }, { type: 'arm_document_selection' }, { type: 'ensure_document_selection' });
    const nodes = s.nodes.filter((n) => n.id === DOCUMENT_SELECTION);
    expect(nodes).toHaveLength(1);
    const output = s.nodes.find((n) => n.id === 'output')!;
    expect(nodes[0]).toMatchObject({ type: 'tervix.selection_mask', name: 'Selection', regions: [], x: (output.x ?? 0) - 200, y: (output.y ?? 0) + 320 });
    expect(nodes[0].params?.antialias).toBe(1);
    expect(s.wires.filter((w) => w.to === DOCUMENT_SELECTION)).toHaveLength(1);
    expect([s.tool, s.selection]).toEqual(['select', [DOCUMENT_SELECTION]]);
  });

  it('takes its antialias from the setting, and follows the setting while it is edited', () => {
    const s = run({ ...initialState(), selectAntialias: false }, { type: 'ensure_document_selection' });
    expect(docSel(s)?.params?.antialias).toBe(0);
    const on = run(s, { type: 'set_ui_setting', key: 'selectAntialias', value: true });
    expect([on.selectAntialias, docSel(on)?.params?.antialias]).toEqual([true, 1]);
  });

  it('loading a mask into it twice keeps one document selection node', () => {
    const s0 = run(initialState(), { type: 'add_layer', maskType: 'radial' });
    const s = run(s0, { type: 'load_selection_from_mask', maskId: 'layer_1_mask', version: 3 }, { type: 'load_selection_from_mask', maskId: 'layer_1_mask', version: 4 });
    expect(s.nodes.filter((n) => n.id === DOCUMENT_SELECTION)).toHaveLength(1);
    expect(docSel(s)).toMatchObject({ regions: [], textParams: { matte_id: 'baked:4' } });
    expect([s.tool, s.selection]).toEqual(['select', [DOCUMENT_SELECTION]]);
  });
});

describe('region actions', () => {
  it('a "replace" region on a mask with strokes leaves one region and no strokes', () => {
    let s = armed();
    s = { ...s, nodes: s.nodes.map((n) => (n.id === DOCUMENT_SELECTION ? { ...n, strokes: [{ mode: 'fg', points: [] }], regions: [path(), path()] } : n)) };
    const out = run(s, { type: 'add_region', id: DOCUMENT_SELECTION, region: marquee('replace') });
    expect(docSel(out)?.regions).toEqual([marquee('replace')]);
    expect(docSel(out)?.strokes).toEqual([]);
    expect(out.undoStack.length).toBe(s.undoStack.length + 1);
  });

  it.each<[string, Action, unknown]>([
    ['x 1.7 stores 1, y -2 stores 0', { type: 'move_region_point', id: DOCUMENT_SELECTION, index: 0, point: 1, x: 1.7, y: -2 }, [[0.1, 0.1], [1, 0], [0.3, 0.6]]],
    ['a point past the end changes nothing', { type: 'move_region_point', id: DOCUMENT_SELECTION, index: 0, point: 9, x: 0.5, y: 0.5 }, null],
  ])('moving a path point: %s', (_name, action, points) => {
    const s = run(armed(), { type: 'add_region', id: DOCUMENT_SELECTION, region: path() });
    const out = run(s, action);
    if (points === null) expect(out).toBe(s);
    else expect((docSel(out)?.regions?.[0] as { points: unknown }).points).toEqual(points);
  });

  it('smooth is clamped and only for paths; op, off and order change as asked', () => {
    let s = run(armed(), { type: 'add_region', id: DOCUMENT_SELECTION, region: path() }, { type: 'add_region', id: DOCUMENT_SELECTION, region: marquee('add') });
    s = run(s, { type: 'set_region_smooth', id: DOCUMENT_SELECTION, index: 0, smooth: 3 }, { type: 'set_region_op', id: DOCUMENT_SELECTION, index: 1, op: 'subtract' }, { type: 'set_region_off', id: DOCUMENT_SELECTION, index: 0, off: true });
    const r = docSel(s)!.regions as Array<Record<string, unknown>>;
    expect([r[0].smooth, r[0].off, r[1].op]).toEqual([1, true, 'subtract']);
    expect(run(s, { type: 'set_region_smooth', id: DOCUMENT_SELECTION, index: 1, smooth: 0.2 })).toBe(s);
    const moved = run(s, { type: 'move_region', id: DOCUMENT_SELECTION, from: 1, to: 0 });
    expect((docSel(moved)!.regions as Array<Record<string, unknown>>).map((x) => x.kind)).toEqual(['marquee', 'path']);
    for (const bad of [{ from: 0, to: 0 }, { from: 0, to: 5 }, { from: -1, to: 0 }]) expect(run(s, { type: 'move_region', id: DOCUMENT_SELECTION, ...bad })).toBe(s);
    const back = run(s, { type: 'set_region_off', id: DOCUMENT_SELECTION, index: 0, off: false });
    expect('off' in (docSel(back)!.regions![0] as object)).toBe(false);
  });

  it('clear empties regions, strokes, matte, prompts and mode; unknown nodes and indexes change nothing', () => {
    let s = run(armed(), { type: 'add_region', id: DOCUMENT_SELECTION, region: path() });
    s = { ...s, nodes: s.nodes.map((n) => (n.id === DOCUMENT_SELECTION ? { ...n, strokes: [{}], textParams: { matte_id: 'baked:1', prompts: '[{"x":1}]', mode: 'subject' } } : n)) };
    const out = run(s, { type: 'clear_regions', id: DOCUMENT_SELECTION });
    expect(docSel(out)).toMatchObject({ regions: [], strokes: [], textParams: { matte_id: '', prompts: '[]', mode: 'click' } });
    expect(run(out, { type: 'clear_regions', id: DOCUMENT_SELECTION })).toBe(out);
    for (const a of [
      { type: 'add_region', id: 'nope', region: path() },
      { type: 'remove_region', id: DOCUMENT_SELECTION, index: 3 },
      { type: 'update_region', id: DOCUMENT_SELECTION, index: 1, region: path() },
      { type: 'set_regions', id: DOCUMENT_SELECTION, regions: Array.from({ length: 1001 }, () => path()) },
      { type: 'add_region', id: DOCUMENT_SELECTION, region: { kind: 'path', op: 'add', points: Array.from({ length: 20001 }, () => [0, 0]) } },
    ])
      expect(run(s, a)).toBe(s);
  });

  it('reset writes the mask type\'s starting values: a radial mask gets its ellipse back', () => {
    let s = run(initialState(), { type: 'add_layer', maskType: 'radial' });
    s = run(s, { type: 'set_text_param', id: 'layer_1_mask', param: 'shape', value: 'cross' }, { type: 'set_param', id: 'layer_1_mask', param: 'invert', value: 1 });
    const out = run(s, { type: 'reset_mask', id: 'layer_1_mask', maskType: 'radial' });
    const m = anyNode(out, 'layer_1_mask')!;
    expect([m.textParams?.shape, m.params?.invert, m.regions, m.strokes]).toEqual(['ellipse', 0, [], []]);
  });
});

describe('which mask an edit lands in', () => {
  it.each<[string, (s: AppState) => AppState, string, string]>([
    ['replace always goes to the document selection', (s) => run(s, { type: 'add_layer', maskType: 'radial' }), 'replace', DOCUMENT_SELECTION],
    ['add with an empty document selection goes to the active layer\'s mask with content', (s) => run(s, { type: 'add_layer', maskType: 'radial' }), 'add', 'layer_1_mask'],
    ['add with a document selection that adds goes there', (s) => run(s, { type: 'add_layer', maskType: 'radial' }, { type: 'add_region', id: DOCUMENT_SELECTION, region: marquee('add') }), 'add', DOCUMENT_SELECTION],
    ['a Selection layer being edited takes its first shape', (s) => run(s, { type: 'add_layer', maskType: 'selection' }), 'add', 'layer_1_mask'],
    ['a Selection layer being edited takes a "replace" too', (s) => run(s, { type: 'add_layer', maskType: 'selection' }), 'replace', 'layer_1_mask'],
  ])('%s', (_name, setup, op, want) => {
    const s = setup(armed());
    // A radial mask has content through its own parameters once it has a region that is on.
    const withContent = s.nodes.some((n) => n.id === 'layer_1_mask' && n.type === 'tervix.radial_mask')
      ? run(s, { type: 'add_region', id: 'layer_1_mask', region: marquee('add') })
      : s;
    expect(editTarget(withContent, op)).toBe(want);
  });

  it('subtract or intersect into an empty document selection works on nothing', () => {
    const s = armed();
    expect([worksOnNothing(s, DOCUMENT_SELECTION, 'subtract'), worksOnNothing(s, DOCUMENT_SELECTION, 'intersect'), worksOnNothing(s, DOCUMENT_SELECTION, 'add')]).toEqual([true, true, false]);
    const drawn = run(s, { type: 'add_region', id: DOCUMENT_SELECTION, region: marquee('add') });
    expect(worksOnNothing(drawn, DOCUMENT_SELECTION, 'subtract')).toBe(false);
    const layer = run(s, { type: 'add_layer', maskType: 'selection' });
    expect(worksOnNothing(layer, 'layer_1_mask', 'intersect')).toBe(true);
    expect(worksOnNothing(run(layer, { type: 'add_region', id: 'layer_1_mask', region: marquee('add') }), 'layer_1_mask', 'intersect')).toBe(false);
  });
});

describe('conversions', () => {
  it('a develop mask becomes a selection mask with the matte; a brush mask keeps its depth settings', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'range' });
    const sel = run(s, { type: 'convert_mask_to_selection', maskId: 'layer_1_mask', version: 9 });
    expect(anyNode(sel, 'layer_1_mask')).toMatchObject({ type: 'tervix.selection_mask', name: 'Selection Mask', regions: [], strokes: [], textParams: { matte_id: 'baked:9' } });
    expect([sel.tool, sel.selection]).toEqual(['select', ['layer_1_mask']]);
    expect(run(sel, { type: 'convert_mask_to_selection', maskId: 'layer_1_mask', version: 10 })).toBe(sel);
    const px = run(run(s, { type: 'set_param', id: 'layer_1_mask', param: 'depth_center', value: 0.3 }), { type: 'convert_mask_to_pixels', maskId: 'layer_1_mask', version: 2 });
    expect(anyNode(px, 'layer_1_mask')).toMatchObject({ type: 'tervix.brush_mask', name: 'Brush Mask', textParams: { matte_id: 'baked:2' } });
    expect(anyNode(px, 'layer_1_mask')?.params).toMatchObject({ depth_center: 0.3, invert: 0, base_invert: 0 });
    expect(px.tool).toBe('brush');
  });

  it('pointing a matte at a bake keeps only the foreground, background and feather strokes', () => {
    let s = armed();
    s = { ...s, nodes: s.nodes.map((n) => (n.id === DOCUMENT_SELECTION ? { ...n, regions: [path()], strokes: [{ mode: 'foreground' }, { mode: 'matte' }, { mode: 'feather' }] } : n)) };
    const out = run(s, { type: 'point_matte_at_bake', id: DOCUMENT_SELECTION, version: 'abc' });
    expect(docSel(out)).toMatchObject({ regions: [], strokes: [{ mode: 'foreground' }, { mode: 'feather' }], textParams: { matte_id: 'baked:abc' } });
  });

  it('a Finish mask stored as a Selection Mask reads back as a Brush Mask holding the selection in base_selection', () => {
    let s = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_mask', id: 'art_b1' }, { type: 'art_add_layer', kind: 'fix' });
    const fixLayer = s.artActive!;
    s = run(s, { type: 'art_add_mask', id: fixLayer });
    const doc = { nodes: s.nodes, wires: s.wires };
    const paintMask = maskOf(doc, 'art_b1')!;
    const fixMask = maskOf(doc, fixLayer)!;
    const regions = [path(), { ...marquee('subtract'), off: true }];
    const stored = (m: GraphNode, extra: Partial<GraphNode>): GraphNode => ({
      ...m,
      type: 'tervix.selection_mask',
      params: { antialias: 1, invert: 0, feather: 0.2, depth_on: 1, depth_center: 0.3 },
      textParams: { source: 'sel_doc' },
      regions,
      ...extra,
    });
    const nodes = s.nodes.map((n) =>
      n.id === 'art'
        ? { ...n, groupNodes: n.groupNodes!.map((m) => (m.id === paintMask ? stored(m, {}) : m.id === fixMask ? stored(m, { textParams: { matte_id: 'baked:7' }, strokes: [{ mode: 'foreground', points: [] }] }) : m)) }
        : n,
    );
    const read = run(s, { type: 'replace_graph', nodes, wires: s.wires });
    // Plain paint layer: inverted, depth settings and source kept, its region that is on stays.
    const paint = anyNode(read, paintMask)!;
    expect(paint).toMatchObject({ type: 'tervix.brush_mask', regions: [path()], strokes: [], textParams: { source: 'sel_doc' } });
    expect(paint.params).toMatchObject({ invert: 1, base_invert: 1, depth_on: 1, depth_center: 0.3 });
    expect(paint.params).not.toHaveProperty('feather', 0.2);
    expect(JSON.parse(paint.textParams!.base_selection)).toEqual({ antialias: true, invert: false, feather: 0.2, regions: JSON.stringify([path()]), strokes: '[]' });
    // Inpaint layer: not inverted; with a matte and strokes its regions leave the mask.
    const fix = anyNode(read, fixMask)!;
    expect(fix).toMatchObject({ type: 'tervix.brush_mask', regions: [], strokes: [], textParams: { matte_id: 'baked:7' } });
    expect(fix.params).toMatchObject({ invert: 0, base_invert: 0 });
    expect(JSON.parse(fix.textParams!.base_selection)).toMatchObject({ regions: JSON.stringify([path()]), strokes: JSON.stringify([{ mode: 'foreground', points: [] }]) });
  });
});

describe('settings', () => {
  it.each<[Action, Partial<AppState>]>([
    [{ type: 'set_select_tolerance', tolerance: 0 }, { selectTolerance: 0.01 }],
    [{ type: 'set_select_brush_radius', radius: 9 }, { selectBrushRadius: 0.3 }],
    [{ type: 'set_select_method', method: 'rect' }, { selectMethod: 'rect' }],
    [{ type: 'set_polish_open', open: true }, { polishOpen: true, tool: 'none' }],
    [{ type: 'set_polish_radius', radius: 0 }, { polishRadius: 0.002 }],
  ])('%o', (action, want) => {
    expect(run({ ...initialState(), tool: 'select' }, action)).toMatchObject(want);
  });

  it('refuses unknown methods and operations, and reset puts the dials back', () => {
    const s = initialState();
    expect(run(s, { type: 'set_select_method', method: 'lasso' })).toBe(s);
    expect(run(s, { type: 'set_select_op', op: 'xor' })).toBe(s);
    const moved = run(s, { type: 'set_select_tolerance', tolerance: 0.7 }, { type: 'set_select_smooth', smooth: 0.1 });
    expect(run(moved, { type: 'reset_select_settings' })).toMatchObject({ selectTolerance: 0.2, selectMagnetSense: 0.5, selectSmooth: 0.5, selectBrushRadius: 0.04 });
  });

  it('a range dialog puts the depth view back as it was when it closes', () => {
    const s = run({ ...initialState(), depthView: true }, { type: 'open_select_dialog', dialog: { kind: 'range', mode: 'depth' } });
    const out = run({ ...s, depthView: false }, { type: 'close_select_dialog' });
    expect([out.selectDialog, out.depthView]).toEqual([null, true]);
  });
});

describe('polishing a layer\'s mask', () => {
  /** A photograph with a smart layer whose mask has clicks, and a history of one step. */
  function smartLayer(): { s: AppState; maskId: string } {
    let s = run(initialState(), { type: 'art_add_smart_layer' });
    const maskId = maskOf({ nodes: s.nodes, wires: s.wires }, s.artActive!)!;
    s = run(s, { type: 'set_text_param', id: maskId, param: 'prompts', value: '[{"x":0.5,"y":0.5,"positive":true}]' });
    return { s, maskId };
  }

  it('Escape leaves the history, the redo list and the document selection exactly as they were', () => {
    const { s: s0, maskId } = smartLayer();
    const s = run(s0, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 }, { type: 'undo' });
    expect(s.redoStack.length).toBe(1);
    const p = run(s, { type: 'polish_layer_mask', maskId, version: 5 });
    expect(p.tool).toBe('polish');
    expect(polishOf(p)).toMatchObject({ maskId, depth: s.undoStack.length, applying: 0 });
    expect(docSel(p)?.textParams?.matte_id).toBe('baked:5');
    expect(p.undoStack).toBe(s.undoStack);
    expect(p.redoStack).toEqual([]);
    const drawn = run(p, { type: 'add_region', id: DOCUMENT_SELECTION, region: { kind: 'brush', op: 'add', points: [[0.5, 0.5]], radius: 0.03 } });
    expect(drawn.undoStack.length).toBe(s.undoStack.length + 1);
    const back = run(drawn, { type: 'cancel_tool' });
    expect(back.undoStack).toEqual(s.undoStack);
    expect(back.redoStack).toEqual(s.redoStack);
    expect(docSel(back)).toBeUndefined();
    expect(back.wires.filter((w) => w.from === DOCUMENT_SELECTION || w.to === DOCUMENT_SELECTION)).toEqual([]);
    expect(polishOf(back)).toBeNull();
    expect(anyNode(back, maskId)?.type).toBe('tervix.smart_mask');
  });

  it('undo refuses below where the polish began and while the refined matte is computed', () => {
    const { s, maskId } = smartLayer();
    const p = run(s, { type: 'polish_layer_mask', maskId, version: 5 });
    expect(run(p, { type: 'undo' })).toBe(p);
    const leaving = run(p, { type: 'set_tool', tool: 'none' });
    expect(polishOf(leaving)!.applying).toBeGreaterThan(0);
    expect(run(leaving, { type: 'undo' })).toBe(leaving);
  });

  it('apply lands the refined matte on the layer as one step that one undo removes; an old sequence is ignored', () => {
    const { s, maskId } = smartLayer();
    const leaving = run(s, { type: 'polish_layer_mask', maskId, version: 5 }, { type: 'set_tool', tool: 'none' });
    const seq = polishOf(leaving)!.applying;
    expect(run(leaving, { type: 'polish_layer_mask_land', seq: seq + 7, version: 'x' })).toBe(leaving);
    const landed = run(leaving, { type: 'polish_layer_mask_land', seq, version: 'r1' });
    expect(anyNode(landed, maskId)).toMatchObject({ type: 'tervix.brush_mask', textParams: { matte_id: 'baked:r1' } });
    expect(landed.undoStack.length).toBe(s.undoStack.length + 1);
    expect(landed.undoStack[landed.undoStack.length - 1].label).toMatch(/^Polish .*'s mask$/);
    expect(docSel(landed)).toBeUndefined();
    expect(polishOf(landed)).toBeNull();
    const undone = run(landed, { type: 'undo' });
    expect(anyNode(undone, maskId)?.type).toBe('tervix.smart_mask');
  });

  it('is refused while another runs, for a mask without content, and when the document selection adds', () => {
    const { s, maskId } = smartLayer();
    const p = run(s, { type: 'polish_layer_mask', maskId, version: 5 });
    expect(run(p, { type: 'polish_layer_mask', maskId, version: 6 })).toBe(p);
    const empty = run(initialState(), { type: 'art_add_smart_layer' });
    const emptyMask = maskOf({ nodes: empty.nodes, wires: empty.wires }, empty.artActive!)!;
    expect(run(empty, { type: 'polish_layer_mask', maskId: emptyMask, version: 1 })).toBe(empty);
    const drawn = run(s, { type: 'arm_document_selection' }, { type: 'add_region', id: DOCUMENT_SELECTION, region: marquee('add') });
    expect(polishOf(run(drawn, { type: 'polish_layer_mask', maskId, version: 1 }))).toBeNull();
  });
});

describe('the selection the edit tools act on', () => {
  it('is the first with content: the document selection, else the active Finish layer\'s smart mask', () => {
    expect(currentSelection(armed())?.id).toBe(DOCUMENT_SELECTION);
    const smart = run(armed(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_mask', id: 'art_b1', kind: 'smart' });
    const maskId = maskOf({ nodes: smart.nodes, wires: smart.wires }, 'art_b1')!;
    const clicked = run(smart, { type: 'set_text_param', id: maskId, param: 'prompts', value: '[{"x":0.5,"y":0.5}]' });
    expect(currentSelection(clicked)?.id).toBe(maskId);
    const drawn = run(clicked, { type: 'add_region', id: DOCUMENT_SELECTION, region: marquee('add') });
    expect(currentSelection(drawn)?.id).toBe(DOCUMENT_SELECTION);
  });

  it('is told apart as a selection, a Finish layer\'s mask with its layer, or a develop mask', () => {
    expect(selectionInUse(initialState())).toBeUndefined();
    expect(selectionInUse(armed())).toMatchObject({ kind: 'selection', layer: null, node: { id: DOCUMENT_SELECTION } });
    const smart = run(armed(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_mask', id: 'art_b1', kind: 'smart' });
    const maskId = maskOf({ nodes: smart.nodes, wires: smart.wires }, 'art_b1')!;
    const clicked = run(smart, { type: 'set_text_param', id: maskId, param: 'prompts', value: '[{"x":0.5,"y":0.5}]' });
    expect(selectionInUse(clicked)).toMatchObject({ kind: 'finish', layer: 'art_b1', node: { id: maskId } });
    const radial = run(initialState(), { type: 'add_layer', maskType: 'radial' }, { type: 'add_region', id: 'layer_1_mask', region: path() });
    expect(selectionInUse(radial)).toMatchObject({ kind: 'develop', layer: null, node: { id: 'layer_1_mask' } });
  });
});
