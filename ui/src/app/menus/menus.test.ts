import { describe, expect, it, vi } from 'vitest';
import { runCommand } from '../commands';
import { recordingStore } from '../runner.testkit';
import { HOTKEY_TABLE } from '../../index/hotkeys';
import { initialState } from '../../store/initial';
import type { AppState } from '../../store/state';
import { paletteTree } from '../../graph/catalogue';
import { PASTE_EVENT } from '../../library/pasteEdits';
import { buildMenu, buildMenus, menuTitles } from './index';
import { cleanItems, hintLine, rowKeys, stepFocus, type MenuItem } from '../../chrome/menus/model';
import { type MenuEnv, type MenuFlows } from './env';
import { NOTHING_TO_UNDO, copyableNode, DUPLICATE_NONE_COPYABLE, DUPLICATE_NOTHING, DUPLICATE_WORKSPACE } from './fileEdit';
import { FILTER_HIDES, NOTHING_MISSING, NONE_SELECTED_LINKED, NOT_A_RATIO, NO_COLLECTIONS, NO_COLLECTION_OPEN, OPEN_NOT_LINKED, parseRatio, ratioNote } from './photo';
import { DRAW_SELECTION, PICK_ADJUSTMENT_LAYER, menuDropPoint } from './layerNode';
import { newNodeId } from '../../graph/edit';
import { FINISH_TAB, MASK_WITH_CONTENT } from './select';
import type { LayerCopy } from '../../backend/wrappers/vision';
import { fakeFlows } from '../../sectionface/finish/flows.testkit';
import { NO_LAYER, stackLayers } from '../../sectionface/finish/layerMenu';
import { MASK_OFF_FLASH } from '../../sectionface/finish/flows';
import type { FlowDeps } from '../../sectionface/finish/flows';

function harness(over: Partial<AppState> = {}, flows: MenuFlows = {}) {
  const s = recordingStore(over);
  const logged: Array<[string, string]> = [];
  const env = (): MenuEnv => ({
    state: s.state,
    dispatch: s.dispatch,
    command: (id) => runCommand(id, s.state, s.dispatch, { finish: flows.finish }),
    mac: false,
    inShell: false,
    log: (level, text) => logged.push([level, text]),
    flows,
  });
  return Object.assign(s, { env, logged });
}

/** The row at a path of test ids, through submenus. */
function row(env: MenuEnv, menu: string, ...path: string[]): MenuItem {
  let items = buildMenu(menu, env)!.items;
  let found: MenuItem | undefined;
  for (const id of path) {
    found = items.find((i) => i.testid === id);
    if (!found) throw new Error(`no row ${id} in ${items.map((i) => i.testid).join(', ')}`);
    items = found.items ?? [];
  }
  return found!;
}

function allRows(items: readonly MenuItem[]): MenuItem[] {
  const out: MenuItem[] = [];
  const work = [...items];
  while (work.length > 0) {
    const it = work.pop()!;
    out.push(it);
    if (it.items) work.push(...it.items);
  }
  return out;
}

describe('menu bar', () => {
  it.each([
    ['simple', ['File', 'Edit', 'Select', 'Photo', 'Layer', 'View', 'Window', 'Help']],
    ['advanced', ['File', 'Edit', 'Select', 'Photo', 'Node', 'View', 'Window', 'Help']],
    ['canvas', ['File', 'Edit', 'Select', 'Photo', 'Node', 'View', 'Window', 'Help']],
  ])('in mode %s the menus are %j', (mode, labels) => {
    expect(menuTitles(mode).map((t) => t.label)).toEqual(labels);
    const h = harness({ mode });
    expect(buildMenus(h.env()).map((m) => m.label)).toEqual(labels);
  });

  it('every row that names a command names one of the hotkey table, in every workspace', () => {
    const ids = new Set(HOTKEY_TABLE.map((h) => h.id));
    for (const mode of ['simple', 'advanced', 'canvas']) {
      const h = harness({ mode });
      for (const m of buildMenus(h.env())) for (const r of allRows(m.items)) if (r.cmd) expect(ids, `${m.id} > ${r.label}`).toContain(r.cmd);
    }
  });

  it('every disabled row but the placeholders carries its reason', () => {
    for (const mode of ['simple', 'advanced']) {
      const h = harness({ mode, activeImage: '' });
      for (const m of buildMenus(h.env()))
        for (const r of allRows(m.items)) if (r.disabled && r.kind === 'item' && !/^No |^Reading/.test(r.label)) expect(r.why, `${m.id} > ${r.label}`).toBeTruthy();
    }
  });
});

describe('menu rows', () => {
  const it_ = (kind: MenuItem['kind'], testid: string): MenuItem => ({ kind, label: testid, testid });
  it.each([
    [['sep', 'a', 'sep', 'sep', 'b', 'sep'], ['a', 'sep', 'b']],
    [['sep', 'sep'], []],
    [['a', 'b'], ['a', 'b']],
  ])('separators are cleaned: %j gives %j', (input, want) => {
    const items = input.map((k) => (k === 'sep' ? it_('sep', 'sep') : it_('item', k)));
    expect(cleanItems(items).map((i) => i.testid)).toEqual(want);
  });

  it('the hint line of a disabled row reads "<hint> <why>"', () => {
    expect(hintLine({ kind: 'item', label: 'x', testid: 'x', hint: 'Take back the last change.', why: NOTHING_TO_UNDO, disabled: true })).toBe(`Take back the last change. ${NOTHING_TO_UNDO}`);
    expect(hintLine({ kind: 'item', label: 'x', testid: 'x', hint: 'Go.', why: 'ignored', disabled: false })).toBe('Go.');
  });

  it.each([
    [{}, false, 'Shift+C'],
    [{ 'tool.crop': 'Shift+K' }, false, 'Shift+K'],
    [{ 'tool.crop': 'Ctrl+Shift+K' }, true, '⇧⌘K'],
    [{ 'tool.crop': '' }, false, ''],
  ])('the crop row with overrides %j (mac %s) shows "%s"', (overrides, mac, want) => {
    const h = harness();
    const crop = row(h.env(), 'photo', 'menu-photo-crop', 'menu-tool-crop');
    expect(rowKeys(crop, overrides, mac)).toBe(want);
  });

  it('the arrow keys walk the enabled rows and wrap; Home and End jump to the ends', () => {
    const items: MenuItem[] = [
      { kind: 'item', label: 'a', testid: 'a' },
      { kind: 'sep', label: '', testid: 's' },
      { kind: 'item', label: 'b', testid: 'b', disabled: true },
      { kind: 'submenu', label: 'c', testid: 'c', items: [] },
      { kind: 'item', label: 'd', testid: 'd' },
    ];
    expect(stepFocus(items, 0, 'ArrowDown')).toBe(3);
    expect(stepFocus(items, 4, 'ArrowDown')).toBe(0);
    expect(stepFocus(items, 0, 'ArrowUp')).toBe(4);
    expect(stepFocus(items, 3, 'Home')).toBe(0);
    expect(stepFocus(items, 0, 'End')).toBe(4);
    expect(stepFocus([{ kind: 'item', label: 'x', testid: 'x', disabled: true }], -1, 'ArrowDown')).toBe(-1);
  });
});

describe('Edit menu', () => {
  it('Undo is disabled on a fresh photograph and runs once there is an edit', () => {
    const h = harness();
    const undo = row(h.env(), 'edit', 'menu-edit-undo');
    expect(undo.disabled).toBe(true);
    expect(hintLine(undo)).toContain(NOTHING_TO_UNDO);
    const env = h.env();
    env.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 1 });
    const ready = row(h.env(), 'edit', 'menu-edit-undo');
    expect(ready.disabled).toBe(false);
    ready.act!();
    expect(h.state.nodes.find((n) => n.id === 'exposure')?.params?.exposure ?? 0).toBe(0);
  });

  it.each([
    [{ mode: 'simple', selection: ['exposure'] }, DUPLICATE_WORKSPACE],
    [{ mode: 'advanced', selection: [] }, DUPLICATE_NOTHING],
    [{ mode: 'advanced', selection: ['src', 'output'] }, DUPLICATE_NONE_COPYABLE],
    [{ mode: 'canvas', selection: ['exposure'] }, undefined],
  ])('Duplicate Nodes with %j is disabled for %s', (over, why) => {
    const h = harness(over as Partial<AppState>);
    expect(row(h.env(), 'edit', 'menu-edit-duplicate').why).toBe(why);
  });

  it.each([
    ['src', false],
    ['output', false],
    ['art', false],
    ['sel_doc', false],
    ['layer_2_mask', false],
    ['art_paint_1', false],
    ['inpaint_x', false],
    ['exposure', true],
    ['layer_tool', true],
  ])('node %s can be copied: %s', (id, want) => {
    expect(copyableNode(id)).toBe(want);
  });
});

describe('Photo menu', () => {
  it('Rating > 3 Stars rates the selection 3', () => {
    const h = harness();
    h.env().dispatch({ type: 'select_image_range', id: '4873', range: true });
    row(h.env(), 'photo', 'menu-photo-rating', 'menu-rate-3').act!();
    expect(h.state.images.filter((i) => i.stars === 3).map((i) => i.id)).toEqual(expect.arrayContaining(['4871', '4872', '4873']));
  });

  it('Rotate > 90° Right sends a quarter turn; with no photograph open it is disabled with the runner\'s refusal', () => {
    const h = harness();
    row(h.env(), 'photo', 'menu-photo-rotate', 'menu-photo-rotate_right').act!();
    expect(h.sent).toContainEqual({ type: 'turn_photo', quarters: 1 });
    const none = harness({ activeImage: '' });
    const r = row(none.env(), 'photo', 'menu-photo-rotate', 'menu-photo-rotate_right');
    expect(r.disabled).toBe(true);
    expect(r.why).toBe('Open a photograph to rotate it.');
  });

  it('Flip is refused while the Crop & Rotate node is bypassed, and shows the flips swapped on a quarter turn', () => {
    const base = initialState();
    const crop = { id: 'crop', type: 'tervix.crop_rotate', enabled: false, params: { flip_h: 1, flip_v: 0, turn: 1 } };
    const h = harness({ nodes: [...base.nodes, crop] });
    const flip = row(h.env(), 'photo', 'menu-photo-flip_h');
    expect(flip.why).toBe('The Crop & Rotate node is bypassed in the graph; switch it on and the photograph flips with its crop.');
    expect(runCommand('photo.flip_h', h.state, () => {})).toBe(false);
    h.set({ nodes: [...base.nodes, { ...crop, enabled: true }] });
    expect(row(h.env(), 'photo', 'menu-photo-flip_h').checked).toBe(false);
    expect(row(h.env(), 'photo', 'menu-photo-flip_v').checked).toBe(true);
  });

  it.each([
    ['4x5', 0.8],
    ['5:4', 1.25],
    ['3/2', 1.5],
    ['2.39', 2.39],
    [' 1.5 : 1 ', 1.5],
    ['abc', null],
    ['4:0', null],
    ['0x5', null],
    ['4:5:6', null],
    ['', null],
  ])('ratio text "%s" reads %s', (text, want) => {
    const r = parseRatio(text);
    if (want === null) expect(r).toBeNull();
    else expect(r).toBeCloseTo(want, 9);
  });

  it('a custom ratio "4x5" arms the crop tool at 0.8; "abc" reads "not a ratio" and Enter does nothing', () => {
    const h = harness();
    const field = row(h.env(), 'photo', 'menu-photo-crop', 'menu-crop-ratio', 'menu-crop-custom').field!;
    expect(ratioNote('')).toBe('custom');
    expect(field.note('abc')).toBe(NOT_A_RATIO);
    expect(field.note('4x5')).toBe('0.800');
    expect(field.apply('abc')).toBe(false);
    expect(h.sent).toEqual([]);
    expect(field.apply('4x5')).toBe(true);
    expect(h.sent).toEqual([
      { type: 'set_tool', tool: 'crop' },
      { type: 'set_crop_aspect', aspect: 0.8 },
    ]);
  });

  it('the ratio submenu lists Free, the built-in and cinema ratios, then the saved ones', () => {
    const prefs = { ...initialState().prefs, cropRatios: [{ name: 'Square-ish', w: 10, h: 9 }] };
    const h = harness({ prefs });
    const items = row(h.env(), 'photo', 'menu-photo-crop', 'menu-crop-ratio').items!;
    expect(items.filter((i) => i.kind === 'item').map((i) => i.label)).toEqual(['Free', '1:1', '3:2', '4:3', '5:4', '16:9', '2:3', '3:4', '9:16', '1.85', '2.00', '2.35', '2.39', '2.40', '2.50', '2.76', 'Square-ish']);
    items.find((i) => i.label === 'Square-ish')!.act!();
    expect(h.sent.at(-1)).toEqual({ type: 'set_crop_aspect', aspect: 10 / 9 });
  });

  it.each([
    [['4871'], 'Select between two and four photographs in the thumbnails.'],
    [['4871', '4872'], undefined],
    [['4871', '4872', '4873', '4874', '4875'], 'That is 5 selected; it takes two to four. Narrow the selection down.'],
  ])('Edit Together with %j selected: %s', (sel, why) => {
    const asked: string[][] = [];
    const h = harness({ imageSelection: sel }, { editTogether: (ids) => void asked.push(ids) });
    const r = row(h.env(), 'photo', 'menu-edit-together');
    expect(r.why).toBe(why);
    if (!r.disabled) r.act!();
    expect(asked).toEqual(why === undefined ? [sel] : []);
  });


  it('link rows: with nothing linked they say why; with the open photograph linked they act on its link and the selection', () => {
    const asked: string[] = [];
    const flows: MenuFlows = { links: { link: (ids) => void asked.push(`link ${ids.join(',')}`), unlink: (ids) => void asked.push(`unlink ${ids.join(',')}`) } };
    const s0 = initialState();
    const [a, b, c] = s0.images.map((i) => i.id);
    const plain = harness({ activeImage: a, imageSelection: [a, b] }, flows);
    expect(['menu-select-linked', 'menu-link-match', 'menu-unlink'].map((id) => row(plain.env(), 'photo', id).why)).toEqual([OPEN_NOT_LINKED, OPEN_NOT_LINKED, NONE_SELECTED_LINKED]);
    row(plain.env(), 'photo', 'menu-link-selected').act!();
    const images = s0.images.map((i) => (i.id === a || i.id === c ? { ...i, linkGroup: 'L' } : i));
    const linked = harness({ images, activeImage: c, imageSelection: [b, c] }, flows);
    for (const id of ['menu-unlink', 'menu-link-selected', 'menu-link-match', 'menu-select-linked']) row(linked.env(), 'photo', id).act!();
    expect(asked).toEqual([`link ${a},${b}`, `unlink ${b},${c}`, `link ${b},${c}`]);
    expect(linked.sent.slice(-2)).toEqual([
      { type: 'link_match', id: c },
      { type: 'select_images', ids: [c, a] },
    ]);
  });

  it('collection rows name the open collection and change its membership; without one they say why', () => {
    const calls: string[] = [];
    const collections = {
      add: (id: number, ids: string[]) => void calls.push(`add ${id} ${ids}`),
      remove: (id: number, ids: string[]) => void calls.push(`remove ${id} ${ids}`),
      removeFromAll: (ids: string[]) => void calls.push(`all ${ids}`),
    };
    const closed = harness({}, { collections });
    expect(row(closed.env(), 'photo', 'menu-collection-add').why).toBe(NO_COLLECTION_OPEN);
    expect(row(closed.env(), 'photo', 'menu-collection-remove-all').why).toBe(NO_COLLECTIONS);
    const open = harness({ activeCollection: 3, collections: [{ id: 3, name: 'Trip', count: 1 }] }, { collections });
    const add = row(open.env(), 'photo', 'menu-collection-add');
    expect(add.label).toBe('Add to "Trip"');
    add.act!();
    row(open.env(), 'photo', 'menu-collection-remove').act!();
    row(open.env(), 'photo', 'menu-collection-remove-all').act!();
    expect(calls).toEqual(['add 3 4871', 'remove 3 4871', 'all 4871']);
  });

  it('Paste Edits waits for a copy, then names where it came from and asks what to paste onto the targets', () => {
    const h = harness();
    expect(row(h.env(), 'photo', 'menu-paste-edits').why).toBe('Nothing copied yet: use Copy Edits on the photograph to copy from.');
    row(h.env(), 'photo', 'menu-copy-edits').act!();
    const paste = row(h.env(), 'photo', 'menu-paste-edits');
    expect(paste.label).toMatch(/^Paste Edits \(from .+\)$/);
    const asked: unknown[] = [];
    const page = new EventTarget();
    page.addEventListener(PASTE_EVENT, (e) => asked.push((e as CustomEvent).detail));
    vi.stubGlobal('window', page);
    try {
      paste.act!();
      // A selection of several photographs is the target, not just the open one.
      h.set({ imageSelection: ['4871', '4872'] });
      row(h.env(), 'photo', 'menu-paste-edits').act!();
    } finally {
      vi.unstubAllGlobals();
    }
    expect(asked).toEqual([{ ids: ['4871'] }, { ids: ['4871', '4872'] }]);
  });

  it('Relink… runs the relink flow on the missing targets only', () => {
    const relinked: string[][] = [];
    const h = harness({}, { relink: (ids) => relinked.push(ids) });
    expect(row(h.env(), 'photo', 'menu-photo-relink').why).toBe(NOTHING_MISSING);
    h.set({ images: h.state.images.map((i, k) => (k === 1 ? { ...i, missing: true } : i)), imageSelection: h.state.images.slice(0, 2).map((i) => i.id) });
    const relink = row(h.env(), 'photo', 'menu-photo-relink');
    expect(relink.disabled).toBe(false);
    relink.act!();
    expect(relinked).toEqual([[h.state.images[1].id]]);
  });

  it('Find in Thumbnails says so when the filter hides the open photograph', () => {
    const h = harness();
    expect(row(h.env(), 'photo', 'menu-find-in-thumbnails').disabled).toBe(false);
    h.dispatch({ type: 'set_filter_stars', stars: 5 });
    expect(row(h.env(), 'photo', 'menu-find-in-thumbnails').why).toBe(FILTER_HIDES);
  });
});

describe('Node menu', () => {
  it('offers every palette node type once, and a row adds the node at the menu point', () => {
    const h = harness({ mode: 'advanced', graphView: { x: 40, y: 20, zoom: 2 } }, { random: () => 0.5 });
    const menu = buildMenu('node', h.env())!;
    const rows = allRows(menu.items).filter((r) => r.testid.startsWith('menu-node-') && r.kind === 'item' && !r.cmd);
    const types = paletteTree().flatMap((f) => f.sections.flatMap((s) => s.entries.map((e) => e.type)));
    expect(rows.length).toBe(types.length);
    expect(new Set(rows.map((r) => r.testid)).size).toBe(types.length);
    const exposure = rows.find((r) => r.testid === 'menu-node-exposure')!;
    exposure.act!();
    const add = h.sent.find((a) => a.type === 'add_node') as unknown as { node: { id: string; x: number; y: number } };
    expect(add.node).toMatchObject({ id: 'exposure_iiiii', x: 80, y: 60 });
    expect(h.sent.at(-1)).toEqual({ type: 'note_recent_node', nodeType: 'tervix.exposure' });
  });

  it('the custom recipes: import, "None saved yet", and per recipe an add row whose own menu exports, renames and removes it', () => {
    const exported: unknown[] = [];
    const flows: MenuFlows = { importRecipes: vi.fn(), exportRecipe: (r) => exported.push(r) };
    const empty = row(harness({ mode: 'advanced' }, flows).env(), 'node', 'menu-node-recipes', 'menu-node-recipes-custom').items!;
    expect(empty.map((r) => [r.kind, r.label, r.disabled === true])).toEqual([
      ['item', 'Import…', false],
      ['sep', '', false],
      ['item', 'None saved yet', true],
    ]);
    empty[0].act!();
    expect(flows.importRecipes).toHaveBeenCalledOnce();

    const good = { id: 'user:Personal/soft.tervixrecipe', name: 'Soft', blurb: 'b' };
    const broken = { id: 'user:Personal/bad.tervixrecipe', name: 'bad.tervixrecipe', blurb: 'line 3: x', error: 'line 3: x' };
    const h = harness({ mode: 'advanced', userRecipes: [good, broken] as unknown as AppState['userRecipes'] }, flows);
    const [, , soft, bad] = row(h.env(), 'node', 'menu-node-recipes', 'menu-node-recipes-custom').items!;
    expect([soft.label, soft.disabled, bad.label, bad.disabled, bad.why]).toEqual(['Soft', false, 'bad.tervixrecipe', true, 'line 3: x']);
    expect(soft.context!.items.map((r) => r.label)).toEqual(['Export…', 'Rename', 'Remove']);
    expect(bad.context!.items.map((r) => r.label)).toEqual(['Remove']);
    soft.context!.items[0].act!();
    expect(exported).toEqual([good]);
    const rename = soft.context!.items[1].field!;
    expect([rename.apply('   '), rename.apply(' Softer ')]).toEqual([false, true]);
    bad.context!.items[0].act!();
    expect(h.sent.filter((a) => a.type === 'rename_recipe' || a.type === 'remove_recipe')).toEqual([
      { type: 'rename_recipe', id: good.id, name: 'Softer' },
      { type: 'remove_recipe', id: broken.id },
    ]);
  });

  it('new node ids and the drop point', () => {
    expect(newNodeId('tervix.curves', () => 0)).toBe('curves_00000');
    expect(menuDropPoint({ x: 0, y: 0, zoom: 1 })).toEqual({ x: 200, y: 140 });
    expect(menuDropPoint({ x: 10, y: 10, zoom: 0 })).toEqual({ x: 190, y: 130 });
  });
});

describe('Window and View menus', () => {
  it('Spectrums window flips its pop-out flag; the graph window row is disabled in Develop while docked', () => {
    const h = harness();
    row(h.env(), 'window', 'menu-window-spectrums').act!();
    expect(h.state.spectrumsPoppedOut).toBe(true);
    expect(row(h.env(), 'window', 'menu-window-spectrums').checked).toBe(true);
    expect(row(h.env(), 'window', 'menu-window-graph').why).toBe('Switch to Graph or Canvas first.');
    expect(row(harness({ mode: 'advanced' }).env(), 'window', 'menu-window-graph').disabled).toBe(false);
  });

  it('Center main window is disabled in a browser; the tool windows are titled without the product name', () => {
    const h = harness();
    expect(row(h.env(), 'window', 'menu-view-center_window').why).toBe('Available in the desktop app.');
    expect(row(h.env(), 'window', 'menu-tool-windows').items!.map((i) => i.label)).toEqual(['Color Wheels', 'Curves', 'Tone Equalizer', 'Recolor', 'Color Tune']);
  });

  it('Navigator Position sets the corner and checks it', () => {
    const h = harness();
    row(h.env(), 'view', 'menu-navigator-position', 'menu-navigator-tl').act!();
    expect(h.state.prefs.navigatorCorner).toBe('tl');
    expect(row(h.env(), 'view', 'menu-navigator-position', 'menu-navigator-tl').checked).toBe(true);
  });
});

describe('Layer menu', () => {
  /** The menus with the FINISH flows' fakes working on the harness store. */
  function withFlows(over: Partial<AppState> = {}, answers: Partial<FlowDeps> = {}) {
    let h: ReturnType<typeof harness> | null = null;
    const flows = fakeFlows(initialState(), { getState: () => h!.state, dispatch: (a) => h!.dispatch(a), ...answers });
    h = harness({ mode: 'simple', ...over }, { finish: flows });
    return Object.assign(h, { flows });
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const select = (h: ReturnType<typeof harness>, off: boolean) => {
    h.dispatch({ type: 'arm_document_selection' });
    h.dispatch({ type: 'add_region', id: 'sel_doc', region: { kind: 'marquee', op: 'replace', x0: 0.1, y0: 0.1, x1: 0.4, y1: 0.5, shape: 'rect', ...(off ? { off: true } : {}) } });
  };

  it('Select > Selection from Mask waits for a mask with something in it, then loads it as the selection', async () => {
    const h = withFlows({ panelTab: 'layers' }, { bakeMaskRaster: async () => '00000000000000aa' });
    h.dispatch({ type: 'art_add_layer', kind: 'fill' });
    h.dispatch({ type: 'art_add_mask', id: 'art_b1' });
    expect([row(h.env(), 'select', 'menu-selection-from-mask').disabled, row(h.env(), 'select', 'menu-selection-from-mask').why]).toEqual([true, MASK_WITH_CONTENT]);
    h.dispatch({ type: 'add_region', id: 'art_m_art_b1', region: { kind: 'marquee', op: 'replace', x0: 0.1, y0: 0.1, x1: 0.4, y1: 0.5, shape: 'rect' } });
    const from = row(h.env(), 'select', 'menu-selection-from-mask');
    expect(from.disabled).toBe(false);
    from.act!();
    await settle();
    expect(h.state.nodes.find((n) => n.id === 'sel_doc')?.textParams?.matte_id).toBe('baked:00000000000000aa');
  });

  it("outside the FINISH tab the mask switch works on the active adjustment layer's mask", () => {
    const h = withFlows({ panelTab: 'adjust' });
    const mask = () => row(h.env(), 'layer', 'menu-layer-active-mask-disable');
    expect(mask().why).toBe(PICK_ADJUSTMENT_LAYER);
    h.dispatch({ type: 'add_layer', maskType: 'brush' });
    const id = /^layer_(\d+)_/.exec(h.state.activeLayer ?? '')?.[1];
    expect(h.state.nodes.some((n) => n.id === `layer_${id}_mask`)).toBe(true);
    expect([mask().label, mask().disabled]).toEqual(['Disable Layer Mask', false]);
    mask().act!();
    expect(h.state.nodes.find((n) => n.id === `layer_${id}_mask`)?.params?.mask_off).toBe(1);
    expect(h.flows.flashes).toEqual([MASK_OFF_FLASH]);
    expect(mask().label).toBe('Enable Layer Mask');
  });

  it('From File… adds the picked file as an image layer named after it', async () => {
    const h = withFlows({}, { pickImageFile: async () => '/photos/Sky Plate.tif', imageLayerProbe: async () => ({ width: 300, height: 200 }) });
    const from = row(h.env(), 'layer', 'menu-layer-new-finish', 'menu-layer-new-image', 'menu-layer-image-file');
    expect(from.disabled).toBe(false);
    from.act!();
    await settle();
    expect(stackLayers(h.state).map((l) => [l.blend.name, l.content.textParams?.path])).toEqual([['Sky Plate', '/photos/Sky Plate.tif']]);
  });

  it('Layers from File… reads the picked file\'s passes and offers them', async () => {
    const passes = { passes: ['page 1', 'page 2'] };
    const asked: string[] = [];
    const h = withFlows({}, {
      pickImageFile: async () => '/scans/book.tif',
      filePassesAt: async (path) => {
        asked.push(path);
        return passes;
      },
    });
    row(h.env(), 'layer', 'menu-layers-from-file').act!();
    await settle();
    expect(asked).toEqual(['/scans/book.tif']);
    expect(h.sent).toContainEqual({ type: 'open_file_layers', path: '/scans/book.tif', passes });
  });

  it('without the flows on hand the file rows are disabled with their reason', () => {
    const h = harness({ mode: 'simple' });
    for (const r of [row(h.env(), 'layer', 'menu-layer-new-finish', 'menu-layer-new-image', 'menu-layer-image-file'), row(h.env(), 'layer', 'menu-layers-from-file')])
      expect([r.disabled, r.why]).toEqual([true, 'Not available in this window.']);
  });

  it.each([
    ['outside the FINISH tab', 'adjust', 'live', FINISH_TAB],
    ['without a selection', 'layers', 'none', DRAW_SELECTION],
    ['with only a switched-off region', 'layers', 'off', DRAW_SELECTION],
    ['with a rectangle', 'layers', 'live', undefined],
  ] as const)('New Layer via Copy %s: %s', (_what, tab, selection, why) => {
    const h = withFlows({ panelTab: tab });
    if (selection !== 'none') select(h, selection === 'off');
    const copy = row(h.env(), 'layer', 'menu-layer-via_copy');
    expect([copy.disabled, copy.why]).toEqual([why !== undefined, why]);
  });

  it('New Layer via Copy with a rectangle copies it into a layer through the runner', async () => {
    const h = withFlows({ panelTab: 'layers' }, { bakeLayerCopy: async () => ({ path: '/cache/copy.png', box: [0.1, 0.1, 0.3, 0.4], aspect: 1.5, bytes: 10 }) as LayerCopy });
    select(h, false);
    row(h.env(), 'layer', 'menu-layer-via_copy').act!();
    await settle();
    expect(stackLayers(h.state).map((l) => l.blend.name)).toEqual(['Picture copy']);
    expect(h.logged).toEqual([]);
  });

  it('without an active layer the layer rows are disabled with their reason, and there is no Rename', () => {
    const h = withFlows({ panelTab: 'layers' });
    const items = buildMenu('layer', h.env())!.items;
    expect(items.some((r) => /rename/.test(r.testid))).toBe(false);
    for (const id of ['menu-layer-active-duplicate', 'menu-layer-active-bake-warp', 'menu-layer-active-up', 'menu-layer-active-mask-add', 'menu-layer-active-mask-disable', 'menu-layer-active-delete'])
      expect([row(h.env(), 'layer', id).disabled, row(h.env(), 'layer', id).why]).toEqual([true, NO_LAYER]);
  });

  it("the image layer rows carry the layer menu's lines", () => {
    const h = withFlows();
    expect(row(h.env(), 'layer', 'menu-layer-new-finish', 'menu-layer-new-image', 'menu-layer-image-file').hint).toBe('Pick an image on disk; it stays where it is and the layer reads it from there');
    expect(row(h.env(), 'layer', 'menu-layer-new-finish', 'menu-layer-new-image', 'menu-layer-image-catalog').hint).toBe('Pick a photograph of this catalog; the layer shows it through its own edits');
  });

  it('Bake Warp on the active Warp layer runs the bake flow on it', async () => {
    const asked: string[] = [];
    const h = withFlows({}, {
      bakeWarpLayer: async (_s, carrier) => {
        asked.push(carrier);
        return null;
      },
    });
    h.dispatch({ type: 'art_add_layer', kind: 'warp' });
    const bake = row(h.env(), 'layer', 'menu-layer-active-bake-warp');
    expect(bake.disabled).toBe(false);
    bake.act!();
    await settle();
    expect(asked).toEqual([h.state.artActive]);
    expect(h.flows.busyLines).toEqual(['BAKE WARP · baking the warp', null]);
  });

  it('in the FINISH tab Disable Layer Mask turns the active Finish layer\'s own mask off with its flash', () => {
    const h = withFlows({ panelTab: 'layers' });
    h.dispatch({ type: 'art_add_layer', kind: 'paint' });
    h.dispatch({ type: 'art_add_mask', id: h.state.artActive });
    row(h.env(), 'layer', 'menu-layer-active-mask-disable').act!();
    expect(h.sent.at(-1)).toEqual({ type: 'set_param', id: `art_m_${h.state.artActive}`, param: 'mask_off', value: 1 });
    expect(h.flows.flashes).toEqual([MASK_OFF_FLASH]);
  });
});
