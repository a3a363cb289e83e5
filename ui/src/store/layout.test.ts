import { describe, expect, it } from 'vitest';
import { EXR_LAYERS_NOTE, fileLayerOffer, PRIVATE_TIFF_NOTE } from './branches/layout';
import { initialState, reduce } from './index';
import { fitLayout, offeredTabs } from './layout';
import { defaultPrefs } from './prefs';
import { previewRequestEdge, sanitizePrefs } from './sanitizePrefs';
import type { Action, AppState } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);

describe('the preferences sanitiser', () => {
  const d = defaultPrefs();
  // key, stored or typed value, what is kept
  const cases: Array<[string, unknown, unknown]> = [
    ['previewEdge', 9000, 4096],
    ['previewEdge', 1500.6, 1501],
    ['previewEdge', 'big', 2048],
    ['shapeLineWidth', 250, 3],
    ['shapeLineWidth', 0, 1],
    ['shapeLineWidth', 6.4, 6],
    ['lineColor', '#ABCdef', '#abcdef'],
    ['lineColor', 'red', '#ffffff'],
    ['lineColorAuto', 'yes', false],
    ['consoleNameFormat', 'HEX', 'rgb'],
    ['curveMode', 'cmy', 'cmy'],
    ['depthEdges', 140, 100],
    ['depthModel', 'mystery', 'v2_small'],
    ['depthSize', 690, 700],
    ['backupEveryDays', 3, 0],
    ['backupEveryDays', 14, 14],
    ['backupFolder', 7, ''],
    ['keepBakedInBackups', null, true],
    ['pinnedSections', ['Relight', 'Curves', 'Tone Equalizer', 4], ['Tone Equalizer', 'Curves']],
    ['hiddenSections', 'Curves', []],
    ['navigatorOn', 'true', false],
    ['navigatorOn', true, true],
    ['navigatorCorner', 'tl', 'tl'],
    ['navigatorCorner', 'middle', 'br'],
    ['navigatorSize', 9, 10],
    ['loupeMagnification', 40, 16],
    ['loupeMagnification', 2.25, 2.25],
    ['loupeRadius', 12, 40],
    ['viewerZoomRate', 1, 0.004],
    ['viewerRotationStep', 7.7, 8],
    ['settledPreview', 'full', 'full'],
    ['settleQuality', 'best', 'balanced'],
    ['thumbnailEdge', 5000, 1200],
    ['autosaveDelayMs', 10, 100],
    ['maskOverlayColor', 'cyan', 'cyan'],
    ['maskOverlayColor', 'blue', 'red'],
    ['maskOverlayOpacity', 101, 100],
    ['tetherPollMs', 100, 500],
    ['tetherAutoAdvance', 0, true],
    ['exportDefaultFormat', 'tiff32', 'tiff32'],
    ['exportDefaultFormat', 'gif', 'jpeg'],
    ['exportTemplate', null, '{name}'],
    ['assistantAddress', 5, d.assistantAddress],
    // Kept as given elsewhere, but held to their type.
    ['hotkeys', 'Ctrl+S', {}],
    ['hotkeys', { 'file.open': 'Ctrl+O', 'rate.1': 1, 'edit.undo': '' }, { 'file.open': 'Ctrl+O', 'edit.undo': '' }],
    ['quickQuality', Number.NaN, 92],
    ['quickQuality', 150, 150],
    ['quickEdge', '4000', 2048],
    ['quickResize', 'edge', 'edge'],
    ['brushGrainStep', Number.POSITIVE_INFINITY, 15],
    ['exportNeverOverwrite', 'no', true],
    ['confirmDeleteTake', false, false],
    ['paletteRecents', null, 10],
    ['cropLineColor', '#FFAA00', '#ffaa00'],
    ['cropLineColor', 'orange', '#ffffff'],
  ];
  it.each(cases)('%s given %j keeps %j', (key, value, kept) => {
    expect(sanitizePrefs(d, { [key]: value })[key as keyof typeof d]).toEqual(kept);
  });

  it('holds the gesture preview to the preview edge and the ribbon maximum to its minimum', () => {
    expect(sanitizePrefs(d, { gesturePreviewEdge: 3000, previewEdge: 1024 }).gesturePreviewEdge).toBe(1024);
    const ribbon = sanitizePrefs(d, { ribbonMinWidth: 250, ribbonMaxWidth: 200 });
    expect([ribbon.ribbonMinWidth, ribbon.ribbonMaxWidth]).toEqual([250, 250]);
    expect(sanitizePrefs(d, { depthModel: 'da3_mono_large', depthSize: 1000 }).depthSize).toBe(1008);
  });

  it('keeps saved crop ratios that are named, unique, not built in, and within 1:1000', () => {
    const ratios = [
      { name: '  Cinema wide  ', w: 2.76, h: 1 },
      { name: 'cinema WIDE', w: 3, h: 1 },
      { name: '16:9', w: 16, h: 9 },
      { name: 'Free', w: 1, h: 1 },
      { name: '', w: 1, h: 2 },
      { name: 'Sliver', w: 1, h: 2000 },
      { name: 'Zero', w: 0, h: 1 },
      { name: 'x'.repeat(40), w: 5, h: 4 },
      'Square',
    ];
    expect(sanitizePrefs(d, { cropRatios: ratios }).cropRatios).toEqual([
      { name: 'Cinema wide', w: 2.76, h: 1 },
      { name: 'x'.repeat(32), w: 5, h: 4 },
    ]);
  });

  it('drops keys the record does not know', () => {
    expect(sanitizePrefs(d, { notAPref: 1 })).toEqual(d);
  });

  it('asks previews at the preference, or the viewer rounded up to 256, at most 4096', () => {
    expect(previewRequestEdge({ previewEdge: 2048 }, 1200, 800)).toBe(2048);
    expect(previewRequestEdge({ previewEdge: 2048 }, 2100, 1400)).toBe(2304);
    expect(previewRequestEdge({ previewEdge: 2048 }, 5000, 1000)).toBe(4096);
  });
});

describe('"set_prefs"', () => {
  it('stores previewEdge 9000 as 4096 and leaves the record alone when nothing changes', () => {
    const s = reduce(initialState(), { type: 'set_prefs', prefs: { previewEdge: 9000 } });
    expect(s.prefs.previewEdge).toBe(4096);
    expect(reduce(s, { type: 'set_prefs', prefs: { previewEdge: 4096 } })).toBe(s);
  });

  it('sets the brush overlay from the mask opacity, clears the line colour, re-clamps the ribbon', () => {
    let s = initialState();
    s = { ...s, lineColor: { color: '#123456' } };
    s = reduce(s, { type: 'set_prefs', prefs: { maskOverlayOpacity: 30, lineColorAuto: true, ribbonMinWidth: 200 } });
    expect(s.brushOverlayStrength).toBeCloseTo(0.3);
    expect(s.lineColor).toEqual({ color: null });
    expect(s.panelSizes.ribbon).toBe(200);
  });
});

describe('the panel fit', () => {
  const room = (s: AppState, width: number, zoom = 1) => reduce(s, { type: 'set_layout_room', width, zoom });
  const withExport = () => ({ ...initialState(), exportOpen: true });

  it('folds nothing before the window\'s width is known', () => {
    expect(fitLayout(withExport()).folded).toEqual([]);
  });

  it.each([
    [1400, []],
    [1300, ['library']],
    [1000, ['library', 'export']],
    [700, ['library', 'export', 'ribbon']],
  ])('a window %i wide folds %j, in the order library, export, ribbon', (width, folded) => {
    expect(fitLayout(room(withExport(), width)).folded).toEqual(folded);
  });

  it('then shrinks the panels still open towards their bounds, and scales with the zoom', () => {
    const narrow = fitLayout(room(withExport(), 700));
    expect(narrow.sizes.right).toBe(301);
    expect(narrow.centerWidth).toBeCloseTo(320);
    const zoomed = fitLayout(room(initialState(), 1000, 1.15));
    expect(zoomed.centerMin).toBeCloseTo(368);
    expect(zoomed.folded).toEqual(['library']);
  });

  it('opening the library in a narrow window pins it and folds the ribbon instead', () => {
    let s = room(initialState(), 1000);
    expect(fitLayout(s).folded).toEqual(['library']);
    s = reduce(s, { type: 'toggle_browser' });
    expect(s.layoutPinned).toEqual(['library']);
    const fit = fitLayout(s);
    expect([fit.library, fit.ribbon, fit.folded]).toEqual([true, false, ['ribbon']]);
    // Shown now: the next toggle closes it and drops the pin.
    s = reduce(s, { type: 'toggle_browser' });
    expect([s.browserOpen, s.layoutPinned]).toEqual([false, []]);
  });

  it('drops the pins once nothing would fold without them', () => {
    let s = reduce(room(initialState(), 1000), { type: 'toggle_browser' });
    s = room(s, 900);
    expect(s.layoutPinned).toEqual(['library']);
    s = room(s, 2000);
    expect(s.layoutPinned).toEqual([]);
    expect(room(s, 0)).toBe(s);
    expect(room(s, Number.NaN)).toBe(s);
  });
});

describe('panels, tabs and windows', () => {
  it('rounds and clamps panel sizes, the ribbon to the preference bounds', () => {
    const s = run(
      initialState(),
      { type: 'set_panel_size', panel: 'library', size: 5000 },
      { type: 'set_panel_size', panel: 'inspect', size: 300.4 },
      { type: 'set_panel_size', panel: 'ribbon', size: 50 },
    );
    expect([s.panelSizes.library, s.panelSizes.inspect, s.panelSizes.ribbon]).toEqual([420, 300, 124]);
    expect(reduce(s, { type: 'set_panel_size', panel: 'nope', size: 1 })).toBe(s);
  });

  it('restores a saved layout field by field, taking only well-formed values', () => {
    const s = reduce(initialState(), {
      type: 'restore_layout',
      layout: {
        browserOpen: false,
        ribbonOpen: 'no',
        ribbonView: 'list',
        mode: 'advanced',
        panelSizes: { library: 5000, rightSplit: 0, selectionSplit: 50, right: Number.NaN, bogus: 3 },
        panelTab: 'tether',
        panelBottom: ['history', 'tether', 'presets'],
        panelTabBottom: 'presets',
        sectionFilter: 'on',
        inspectSide: 'middle',
        inspectorHome: 'graph',
        popouts: { graph: false, takes: true, tools: { curves: true, wheels: 'yes' } },
      },
    });
    expect(s.browserOpen).toBe(false);
    expect(s.ribbonOpen).toBe(true);
    expect(s.ribbonView).toBe('list');
    expect(s.mode).toBe('advanced');
    expect(s.panelSizes).toMatchObject({ library: 420, rightSplit: 0, selectionSplit: 120, right: 320 });
    expect(s.panelTab).toBe('adjust');
    expect(s.panelBottom).toEqual(['history', 'presets']);
    expect(s.panelTabBottom).toBe('presets');
    expect(s.sectionFilter).toBe('on');
    expect(s.inspectSide).toBe('right');
    expect(s.inspectorHome).toBe('main');
    expect(s.takesPoppedOut).toBe(true);
    expect(s.toolPopouts).toMatchObject({ curves: true, wheels: false });
  });

  it('moving every tab down leaves the bottom panel empty and shows the last moved tab on top', () => {
    const tabs = offeredTabs();
    expect(tabs).toEqual(['adjust', 'layers', 'history', 'presets', 'metadata']);
    let s = initialState();
    for (const tab of tabs.slice(0, -1)) s = reduce(s, { type: 'move_tab_down', tab });
    expect(s.panelBottom).toEqual(['adjust', 'layers', 'history', 'presets']);
    expect([s.panelTab, s.panelTabBottom]).toEqual(['metadata', 'presets']);
    s = reduce(s, { type: 'move_tab_down', tab: 'metadata' });
    expect([s.panelBottom, s.panelTab]).toEqual([[], 'metadata']);
  });

  it('moving a tab up shows it on top and the bottom keeps one of its own', () => {
    let s = run(initialState(), { type: 'move_tab_down', tab: 'history' }, { type: 'move_tab_down', tab: 'presets' });
    expect([s.panelBottom, s.panelTabBottom]).toEqual([['history', 'presets'], 'presets']);
    s = reduce(s, { type: 'move_tab_up', tab: 'presets' });
    expect([s.panelBottom, s.panelTab, s.panelTabBottom]).toEqual([['history'], 'presets', 'history']);
  });

  it('reset_layout brings back the start layout', () => {
    let s = run(initialState(), { type: 'toggle_browser' }, { type: 'move_tab_down', tab: 'history' }, { type: 'set_panel_size', panel: 'right', size: 500 });
    s = reduce(s, { type: 'reset_layout' });
    const start = initialState();
    expect([s.browserOpen, s.panelBottom, s.panelTabBottom, s.panelSizes]).toEqual([true, [], 'history', start.panelSizes]);
  });

  it('pops windows out and docks them, with the inspector\'s home following the graph window', () => {
    let s = reduce(initialState(), { type: 'set_graph_popped_out', out: true });
    expect([s.graphPoppedOut, s.inspectorHome]).toEqual([true, 'graph']);
    s = run(s, { type: 'set_tool_popped_out', tool: 'curves', out: true }, { type: 'set_console_window', open: true });
    s = { ...s, curveHoverX: 0.4 };
    s = reduce(s, { type: 'set_tool_popped_out', tool: 'curves', out: false });
    expect([s.toolPopouts.curves, s.curveHoverX]).toEqual([false, null]);
    s = reduce(s, { type: 'dock_all_windows' });
    expect([s.graphPoppedOut, s.consoleWindowOpen, s.inspectorHome]).toEqual([false, false, 'main']);
  });

  it('cycles the modes, wrapping', () => {
    expect(run(initialState(), { type: 'cycle_mode', delta: -1 }).mode).toBe('canvas');
    expect(run(initialState(), { type: 'cycle_mode', delta: 4 }).mode).toBe('advanced');
    expect(run(initialState(), { type: 'set_mode', mode: 'darkroom' }).mode).toBe('simple');
  });

  it('keeps the section lists: toggling, pinning, hiding and the key navigation\'s section', () => {
    let s = run(initialState(), { type: 'toggle_section', title: 'Curves' }, { type: 'toggle_pinned_section', title: 'Curves' }, { type: 'toggle_hidden_section', title: 'Grain' });
    expect(s.sectionsClosed).not.toContain('Curves');
    expect([s.prefs.pinnedSections, s.prefs.hiddenSections]).toEqual([['Curves'], ['Grain']]);
    s = run(s, { type: 'show_all_sections' }, { type: 'set_keynav', nav: { mode: 'controls', section: 'Levels', target: null } });
    expect(s.prefs.hiddenSections).toEqual([]);
    expect(s.sectionsClosed).not.toContain('Levels');
    s = run(s, { type: 'seed_preset_folds', keys: ['mine'] }, { type: 'seed_preset_folds', keys: ['other'] }, { type: 'toggle_preset_fold', key: 'mine' });
    expect(s.presetFolds).toEqual({ mine: false });
  });
});

describe('dialogs', () => {
  it('a confirmation runs its action after its steps: two for "flush_folder", one for others', () => {
    let s = reduce(initialState(), { type: 'ask_confirm', action: { type: 'flush_folder', path: '/p' } });
    s = reduce(s, { type: 'advance_confirm' });
    expect(s.confirm).toMatchObject({ step: 2 });
    expect(reduce(s, { type: 'advance_confirm' }).confirm).toBeNull();
    s = run(initialState(), { type: 'ask_confirm', action: { type: 'set_notice', text: 'Done' } }, { type: 'advance_confirm', at: 5 });
    expect([s.confirm, s.notice?.text]).toEqual([null, 'Done']);
  });

  it('offers the layers of an image file by its kind', () => {
    const exr = fileLayerOffer('/r/shot.exr', { layers: ['', 'diffuse', 'spec'], channels: ['Z'], mattes: [] });
    expect(exr).toEqual({
      path: '/r/shot.exr',
      choices: [
        { name: 'shot.exr', layer: '' },
        { name: 'diffuse', layer: 'diffuse' },
        { name: 'spec', layer: 'spec' },
      ],
      note: EXR_LAYERS_NOTE,
    });
    expect(fileLayerOffer('C:\\r\\scan.tif', { layered: true, pages: ['page 2'] })).toEqual({ path: 'C:\\r\\scan.tif', choices: [{ name: 'scan.tif', layer: '' }], note: PRIVATE_TIFF_NOTE });
    expect(fileLayerOffer('/r/multi.TIFF', { pages: ['page 2', 'page 3'] }).choices.map((c) => c.name)).toEqual(['multi.TIFF', 'Page 2', 'Page 3']);
    expect(fileLayerOffer('/r/a.jpg', null)).toEqual({ path: '/r/a.jpg', choices: [{ name: 'a.jpg', layer: '' }], note: '' });
  });

  it('takes UI settings only of their kind', () => {
    const s = run(initialState(), { type: 'set_ui_setting', key: 'rawProfile', value: 'film' }, { type: 'set_ui_setting', key: 'deleteHeals', value: 'no' }, { type: 'set_ui_setting', key: 'tool', value: 'brush' });
    expect([s.rawProfile, s.deleteHeals, s.tool]).toEqual(['film', true, 'none']);
  });
});

describe('the experimental gate of the Tether tab', () => {
  it('offers the tab only while experimental features are on, and takes it away when they go off', () => {
    expect(offeredTabs()).not.toContain('tether');
    expect(offeredTabs(true)).toEqual(['adjust', 'layers', 'history', 'presets', 'metadata', 'tether']);
    const off = initialState();
    expect(reduce(off, { type: 'set_panel_tab', tab: 'tether' })).toBe(off);
    const on = run(off, { type: 'set_prefs', prefs: { experimentalFeatures: true } }, { type: 'set_panel_tab', tab: 'tether' }, { type: 'move_tab_down', tab: 'history' });
    expect(on.panelTab).toBe('tether');
    const closed = reduce(on, { type: 'set_prefs', prefs: { experimentalFeatures: false } });
    expect(closed.panelTab).toBe('adjust');
    expect(closed.panelBottom).toEqual(['history']);
  });
});
