// The Develop panel's decisions: the section table against the store's section nodes and the
// catalogue, the listing, Reset and the switch as one step each, and the typed readout.
import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { hasKnownRange } from '../graph/params';
import { SECTION_NODES } from '../store/branches/develop';
import { isGroupNode, type GraphNode } from '../graph/model';
import { newNode } from '../graph/edit';
import { beyondTrack, listedSections, nodeById, nodeListed, parseReadout, readoutText, resetActions, rowDefault, rowNode, rowNodesOf, rowRange, sectionByTitle, sectionDraft, sectionNode, sectionNodes, sectionOn, sectionSlug, SECTION_DESCRIPTIONS, SECTIONS, switchActions, throughBuild, TOOL_NODES, type SectionSpec } from './sections';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const spec = (title: string) => sectionByTitle(title)!;
const node = (s: AppState, id: string) => s.nodes.find((n) => n.id === id);

describe('the section table', () => {
  it('lists the 29 sections, and every switchable one has the store\'s category nodes', () => {
    expect(SECTIONS).toHaveLength(29);
    for (const title of Object.keys(SECTION_NODES)) expect(sectionByTitle(title), title).toBeDefined();
  });

  it('names only parameters with a catalogue range on their node type', () => {
    // Rows whose node is a recipe node or a group tool carry their own spans.
    const state = run(initialState(), ...Object.keys(SECTION_NODES).map((title) => ({ type: 'set_category', title, on: true }) as Action));
    for (const s of SECTIONS) {
      const main = sectionNode(s, state);
      for (const row of s.rows) {
        const n = rowNode(row, main, state);
        if (!n || n.type === 'tervix.group' || row.range) continue;
        expect(hasKnownRange(row.param, n.type), `${s.title}: ${row.param} on ${n.type}`).toBe(true);
      }
    }
  });

  it('makes test ids from titles', () => {
    expect(sectionSlug('Tone Equalizer')).toBe('tone-equalizer');
    expect(sectionSlug('Lens vig. range')).toBe('lens-vig-range');
  });

  it('resets rows to the develop default of the node', () => {
    const s = initialState();
    const color = spec('Color');
    expect(rowDefault(color, color.rows[0], sectionNode(color, s))).toBe(6500);
    const vignette = spec('Vignette');
    expect(rowDefault(vignette, vignette.rows[1], undefined)).toBe(50);
    expect(rowRange(spec('Exposure'), spec('Exposure').rows[0], sectionNode(spec('Exposure'), s))).toEqual([-5, 5]);
  });
});

describe('looking up a section\'s nodes', () => {
  // The plain reading: walks of the graph from the front.
  const walkNode = (sp: SectionSpec, s: AppState): GraphNode | undefined => {
    if (sp.tool !== null) {
      const layer = s.activeLayer === null ? null : /^(layer_\d+)_/.exec(s.activeLayer);
      if (layer) return s.nodes.find((n) => n.id === `${layer[1]}_${sp.tool}`) ?? ({ id: `${layer[1]}_${sp.tool}`, placeholder: true } as unknown as GraphNode);
      return s.nodes.find((n) => n.id === TOOL_NODES[sp.tool!]);
    }
    if (sp.nodeId !== undefined) return s.nodes.find((n) => n.id === sp.nodeId);
    return s.nodes.find((n) => n.type === sp.nodeType && !isGroupNode(n));
  };
  const walkNodes = (sp: SectionSpec, s: AppState): GraphNode[] => {
    const main = sectionNode(sp, s);
    const ids = new Set<string>([...(sp.alsoToggles ?? []), ...(SECTION_NODES[sp.title] ?? []), ...sp.rows.flatMap((r) => (r.node ? [r.node] : []))]);
    const out = main && s.nodes.includes(main) ? [main] : [];
    for (const n of s.nodes) if (ids.has(n.id) && !out.includes(n)) out.push(n);
    return out;
  };

  const everything = run(initialState(), ...Object.keys(SECTION_NODES).map((title) => ({ type: 'set_category', title, on: true }) as Action));
  const layered = run(everything, { type: 'add_layer', maskType: 'radial' });
  // A group of a section's type ahead of its node, which the section never edits.
  const grouped: AppState = { ...everything, nodes: [{ id: 'g1', type: 'tervix.vignette', isGroup: true, params: {} } as GraphNode, ...everything.nodes] };
  const STATES: ReadonlyArray<readonly [string, AppState]> = [
    ['the first graph', initialState()],
    ['every category on', everything],
    ['some switched off', run(everything, ...['detail', 'sharpen', 'levels'].map((id) => ({ type: 'set_enabled', id, enabled: false }) as Action))],
    ['a layer active', layered],
    ['a group ahead', grouped],
  ];

  it.each(STATES)('answers as walks of the graph do: %s', (_, s) => {
    for (const sp of SECTIONS) {
      const found = sectionNode(sp, s);
      const walked = walkNode(sp, s);
      if ((walked as { placeholder?: boolean } | undefined)?.placeholder) expect(found, sp.title).toMatchObject({ id: walked!.id, enabled: false });
      else expect(found, sp.title).toBe(walked);
      expect(sectionNodes(sp, s), sp.title).toEqual(walkNodes(sp, s));
      const rows = rowNodesOf(sp, s.nodes);
      for (const id of Object.keys(rows)) expect(rows[id], `${sp.title}: ${id}`).toBe(s.nodes.find((n) => n.id === id));
    }
    for (const n of s.nodes) expect(nodeById(s.nodes, n.id)).toBe(s.nodes.find((x) => x.id === n.id));
  });

  it('follows each new version of the graph, and knows a record no longer in it', () => {
    const levels = spec('Levels');
    const before = sectionNode(levels, everything)!;
    const moved = run(everything, { type: 'set_param', id: before.id, param: 'black', value: 0.1 });
    const after = sectionNode(levels, moved)!;
    expect(after).not.toBe(before);
    expect(after.params?.black).toBe(0.1);
    expect(nodeListed(moved.nodes, after)).toBe(true);
    expect(nodeListed(moved.nodes, before)).toBe(false);
    expect(nodeListed(everything.nodes, before)).toBe(true);
    expect(sectionOn(levels, moved)).toBe(true);
    // The other sections keep the very records they had.
    for (const sp of SECTIONS) if (sp !== levels) expect(sectionNode(sp, moved), sp.title).toBe(sectionNode(sp, everything));
    const off = run(moved, { type: 'set_enabled', id: after.id, enabled: false });
    expect(sectionOn(levels, off)).toBe(false);
  });
});

describe('listing', () => {
  it('puts pinned sections first and keeps only those switched on under "on"', () => {
    const s = initialState();
    const pinned = { ...s, prefs: { ...s.prefs, pinnedSections: ['Vignette', 'Curves'] } };
    const all = listedSections(pinned);
    expect(all.sections.slice(0, 3).map((x) => x.title)).toEqual(['Vignette', 'Curves', 'Source']);
    expect(all.pinnedCount).toBe(2);
    expect(listedSections({ ...pinned, sectionFilter: 'pinned' }).sections.map((x) => x.title)).toEqual(['Vignette', 'Curves']);
    const on = listedSections({ ...s, sectionFilter: 'on' }).sections.map((x) => x.title);
    expect(on).toEqual(['Source', 'Exposure', 'Color']);
    const nothing = run(s, ...['src', 'exposure', 'stdcolor'].map((id) => ({ type: 'set_enabled', id, enabled: false }) as Action));
    expect(listedSections({ ...nothing, sectionFilter: 'on' })).toEqual({ sections: [], pinnedCount: 0 });
  });

  it('leaves hidden sections out of the listing, never the Source', () => {
    const s = initialState();
    const hidden = { ...s, prefs: { ...s.prefs, hiddenSections: ['Grain', 'Source'] } };
    const titles = listedSections(hidden).sections.map((x) => x.title);
    expect(titles).not.toContain('Grain');
    expect(titles).toContain('Source');
  });
});

describe('header clicks', () => {
  it('Reset is one undo step and leaves a disabled section disabled', () => {
    const s = run(
      initialState(),
      { type: 'set_param', id: 'stdcolor', param: 'temperature', value: 4000 },
      { type: 'set_param', id: 'stdcolor', param: 'saturation', value: 30 },
      { type: 'set_enabled', id: 'stdcolor', enabled: false },
    );
    const depth = s.undoStack.length;
    const reset = run(s, ...resetActions(spec('Color'), s));
    expect(reset.undoStack.length).toBe(depth + 1);
    expect(node(reset, 'stdcolor')).toMatchObject({ enabled: false, params: expect.objectContaining({ temperature: 6500, saturation: 0 }) });
    expect(reset.gesture).toBeNull();
    expect(node(reduce(reset, { type: 'undo' }), 'stdcolor')?.params?.temperature).toBe(4000);
  });

  it('Reset of Color Wheels zeroes all nine values and of Curves clears the curves', () => {
    const s = run(initialState(), { type: 'set_category', title: 'Color Wheels', on: true }, { type: 'set_params', id: 'cbal', values: { shadows_hue: 40, highlights_sat: 50 } });
    const reset = run(s, ...resetActions(spec('Color Wheels'), s));
    expect(node(reset, 'cbal')?.params).toMatchObject({ shadows_hue: 0, highlights_sat: 0 });
    const curved = run(initialState(), { type: 'set_curve', id: 'curves', channel: 'rgb', curve: [[0, 0], [0.5, 0.7], [1, 1]] });
    expect(node(run(curved, ...resetActions(spec('Curves'), curved)), 'curves')?.curves).toEqual({});
  });

  it.each<[string, string, (s: AppState) => AppState, (s: AppState) => void]>([
    ['Exposure', 'leaves zone placing', (s) => run(s, { type: 'arm_zone_place', zone: 3 }), (r) => expect(r.zonePlace).toBeNull()],
    [
      'Print', 'gets the paper\'s defaults and no toner',
      (s) => run(s, ...switchActions(spec('Print'), s, true), { type: 'set_params', id: 'paper', values: { grade: 4, toning: 60 }, text: { toner: 'selenium' } }),
      (r) => {
        expect(node(r, 'paper')?.params).toMatchObject({ grade: 2, toning: 0 });
        expect(node(r, 'paper')?.textParams?.toner ?? '').toBe('');
      },
    ],
    [
      'Geometry', 'undoes the flips and turns the photograph back',
      (s) => run(s, { type: 'flip_photo', axis: 'h' }, { type: 'turn_photo', quarters: 1 }, { type: 'flip_photo', axis: 'h' }),
      (r) => expect(r.nodes.find((n) => n.type === 'tervix.crop_rotate')?.params).toMatchObject({ flip_h: 0, flip_v: 0, turn: 0 }),
    ],
    [
      'Color Checker', 'gets its defaults, no quad, patches or fit, and leaves chart placing',
      (s) => {
        const placed = run(s, { type: 'add_node', node: newNode('tervix.color_checker', 'checker1') }, { type: 'set_params', id: 'checker1', values: { amount: 40, m00: 1.2 }, text: { quad: '[[0,0],[1,0],[1,1],[0,1]]', fit: '{}' } });
        return run(placed, { type: 'toggle_chart_place', id: 'checker1' });
      },
      (r) => {
        expect(node(r, 'checker1')?.params).toMatchObject({ amount: 100, m00: 1 });
        expect(node(r, 'checker1')?.textParams).toMatchObject({ quad: '', patches: '', fit: '' });
        expect(r.chartPlace).toBeNull();
      },
    ],
    [
      'Detail', 'gets the equaliser\'s defaults and every per-scale weight at 100',
      (s) => run(s, ...switchActions(spec('Detail'), s, true), { type: 'set_params', id: 'detaileq', values: { fine: 30, shadows: 150 } }, { type: 'set_params', id: 'detail', values: { texture_shadows: 40, dehaze_blue: 180 } }),
      (r) => {
        expect(node(r, 'detaileq')?.params).toMatchObject({ fine: 0, shadows: 100 });
        expect(node(r, 'detail')?.params).toMatchObject({ texture_shadows: 100, dehaze_blue: 100 });
      },
    ],
  ])('Reset of %s %s', (title, _, edit, check) => {
    const s = edit(initialState());
    const section = spec(title);
    const depth = s.undoStack.length;
    const reset = run(s, ...resetActions(section, s));
    check(reset);
    expect(reset.undoStack.length).toBeLessThanOrEqual(depth + 1);
    expect(reset.gesture).toBeNull();
  });

  it('the switch is one undo step, building a section the first time and switching also-switched nodes', () => {
    const s = initialState();
    const on = run(s, ...switchActions(spec('Vignette'), s, true));
    expect(on.undoStack).toHaveLength(1);
    expect(sectionOn(spec('Vignette'), on)).toBe(true);
    expect(on.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`)).toEqual(expect.arrayContaining(['exposure>vignette', 'vignette>profile']));
    const off = run(on, ...switchActions(spec('Vignette'), on, false));
    expect(off.undoStack).toHaveLength(2);
    expect(sectionOn(spec('Vignette'), off)).toBe(false);
    const exposureOff = run(s, ...switchActions(spec('Exposure'), s, false));
    expect(node(exposureOff, 'exposure')?.enabled).toBe(false);
    expect(exposureOff.undoStack).toHaveLength(1);
  });

  it('edits the active layer\'s node for a layer tool, a disabled placeholder when it has none', () => {
    const s = reduce(initialState(), { type: 'add_layer', maskType: 'radial' });
    expect(sectionNode(spec('Exposure'), s)?.id).toBe('layer_1_adj');
    expect(sectionNode(spec('Color'), s)).toMatchObject({ id: 'layer_1_color', enabled: false });
    expect(sectionNode(spec('Vignette'), s)).toBeUndefined();
  });
});

describe('the typed readout', () => {
  it.each([
    ['exposure', -0.5, [-5, 5], '\u22120.50'],
    ['exposure', 0, [-5, 5], '+0.00'],
    ['shadows', 12, [-100, 100], '+12'],
    ['angle', 12, [-45, 45], '12.0°'],
    ['temperature', 1500, [2000, 50000], '1,500'],
    ['vignette_mid', 50, [0, 100], '50'],
    ['softness', 0.5, [0, 1], '0.50'],
  ] as const)('%s %d reads "%s"', (param, value, range, text) => {
    expect(readoutText(param, value, range)).toBe(text);
  });

  it.each([
    ['\u22120.75', [-5, 5], -0.75],
    ['7', [-5, 5], 7],
    ['-20', [0, 100], 0],
    ['1,500', [2000, 50000], 1500],
    ['+12', [-100, 100], 12],
    ['12.0°', [-45, 45], 12],
    ['abc', [-5, 5], null],
    ['', [-5, 5], null],
    ['1e400', [-5, 5], null],
  ] as const)('typing "%s" on %j gives %s', (text, range, value) => {
    expect(parseReadout(text, range)).toBe(value);
  });

  it('reads back every display it writes', () => {
    for (const [param, range] of [['exposure', [-5, 5]], ['shadows', [-100, 100]], ['temperature', [2000, 50000]], ['angle', [-45, 45]]] as const) {
      for (const v of [range[0], -1.5, 0, 3, range[1]].filter((x) => range[0] < 0 || x >= 0)) {
        const text = readoutText(param, v, range);
        expect(readoutText(param, parseReadout(text, range)!, range)).toBe(text);
      }
    }
    expect(beyondTrack(7, [-5, 5])).toBe(true);
    expect(beyondTrack(5, [-5, 5])).toBe(false);
  });
});

describe('a section not built yet', () => {
  const vignette = sectionByTitle('Vignette')!;
  it('shows a switched-off draft of its node, the same record each time', () => {
    const draft = sectionDraft(vignette);
    expect(draft).toMatchObject({ id: 'vignette', type: 'tervix.vignette', enabled: false });
    expect(sectionDraft(vignette)).toBe(draft);
    // A recipe section has no single node to show.
    expect(sectionDraft(sectionByTitle('Noise Reduction')!)).toBeUndefined();
  });

  it('builds on the first edit as one step, and edits go straight once it is there', () => {
    const s = initialState();
    const edit = { type: 'set_param', id: 'vignette', param: 'vignette', value: -30 };
    const routed = throughBuild(vignette, s, edit);
    expect(routed).toEqual({ type: 'set_category', title: 'Vignette', on: true, then: edit });
    const built = reduce(s, routed);
    expect(built.nodes.find((n) => n.id === 'vignette')).toMatchObject({ enabled: true, params: { vignette: -30 } });
    expect(built.undoStack.length).toBe(s.undoStack.length + 1);
    expect(throughBuild(vignette, built, edit)).toBe(edit);
    expect(throughBuild(vignette, s, { type: 'set_enabled', id: 'vignette', enabled: true })).toEqual({ type: 'set_category', title: 'Vignette', on: true });
    const other = { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 };
    expect(throughBuild(vignette, s, other)).toBe(other);
  });
});

describe('section descriptions', () => {
  it('every section has a one-sentence description for its title hint, and no description names a section that is gone', () => {
    const titles = SECTIONS.map((x) => x.title);
    expect(titles.filter((t) => !SECTION_DESCRIPTIONS[t])).toEqual([]);
    expect(Object.keys(SECTION_DESCRIPTIONS).filter((t) => !titles.includes(t))).toEqual([]);
    for (const text of Object.values(SECTION_DESCRIPTIONS)) expect(text).toMatch(/^[A-Z][^.]*\.$/);
  });
});
