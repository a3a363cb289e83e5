// The Develop panel's panes, link overrides, selection split and "Adjust by Key" against the real
// store: which tabs each pane shows, which keys a section's and a row's override toggle, when the
// selection split shows, and what each navigation key does to the graph.
import { describe, expect, it } from 'vitest';
import type { KeyNavState } from '../index/keynav';
import { initialState } from '../store/initial';
import { offeredTabs } from '../store/layout';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { keyNavActions, keyNavSections, navLetterMap, overridden, paneTabs, paramOverrideKey, photoLinked, sectionOverrideKeys, selectionSplitShown } from './panelNav';
import { listedSections, sectionByTitle } from './sections';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const param = (s: AppState, id: string, p: string) => s.nodes.find((n) => n.id === id)?.params?.[p];

/** Runs keys through the navigation as the panel does, from the state the keys find. */
function press(state: AppState, ...keys: Array<string | [string, { alt?: boolean; shift?: boolean }]>): AppState {
  let s = state;
  for (const k of keys) {
    const [key, mods] = typeof k === 'string' ? [k, {}] : k;
    const nav = s.keynav as KeyNavState | null;
    if (nav === null) throw new Error('navigation is off');
    const actions = keyNavActions(nav, keyNavSections(listedSections(s).sections, s), s, key, mods.alt ?? false, mods.shift ?? false);
    if (actions === null) continue;
    s = run(s, ...actions);
  }
  return s;
}
const startNav = (s: AppState) => run(s, { type: 'set_keynav', nav: { mode: 'sections', section: null, target: null } });

describe('panes', () => {
  it('moves a tab into a lower pane and back, each pane keeping a shown tab', () => {
    const offered = offeredTabs();
    let s = initialState();
    expect(paneTabs(s, offered)).toMatchObject({ bottom: [], topActive: 'adjust' });
    s = run(s, { type: 'move_tab_down', tab: 'history' });
    let panes = paneTabs(s, offered);
    expect(panes.bottom).toEqual(['history']);
    expect(panes.top).not.toContain('history');
    expect(panes.bottomActive).toBe('history');
    s = run(s, { type: 'move_tab_down', tab: 'presets' }, { type: 'set_panel_tab_bottom', tab: 'presets' });
    panes = paneTabs(s, offered);
    expect(panes.bottom).toEqual(['history', 'presets']);
    expect(panes.bottomActive).toBe('presets');
    s = run(s, { type: 'move_tab_up', tab: 'presets' });
    expect(paneTabs(s, offered)).toMatchObject({ bottom: ['history'], bottomActive: 'history', topActive: 'presets' });
  });

  it('falls back to the first tab when the stored one is not in the pane', () => {
    expect(paneTabs({ panelTab: 'history', panelTabBottom: 'adjust', panelBottom: ['history', 'metadata'] }, ['adjust', 'layers', 'history', 'metadata'])).toEqual({
      top: ['adjust', 'layers'],
      bottom: ['history', 'metadata'],
      topActive: 'adjust',
      bottomActive: 'history',
    });
  });
});

describe('link overrides', () => {
  const linked = (s: AppState): AppState => ({ ...s, activeImage: 'a', images: [{ id: 'a', linkGroup: 'L1' } as unknown as AppState['images'][number]] });

  it('knows a linked photograph', () => {
    expect(photoLinked(initialState())).toBe(false);
    expect(photoLinked(linked(initialState()))).toBe(true);
  });

  it('a section toggles the keys of all its nodes, a row the key of its parameter', () => {
    let s = linked(run(initialState(), { type: 'set_category', title: 'Detail', on: true }));
    const own = sectionOverrideKeys(sectionByTitle('Detail')!, s);
    expect(own).toContain('node:detail');
    expect(own.every((k) => /^node:/.test(k))).toBe(true);
    const keys = [...own, paramOverrideKey('detail', 'clarity')];
    s = run(s, { type: 'toggle_link_override', keys: [keys[0]] });
    expect(overridden(keys, s.linkOverrides)).toBe(true);
    // Any key set: the section's toggle removes them all.
    s = run(s, { type: 'toggle_link_override', keys });
    expect(s.linkOverrides).toEqual([]);
    s = run(s, { type: 'toggle_link_override', keys: [...keys, keys[0]] });
    expect(s.linkOverrides).toEqual(keys);
    s = run(s, { type: 'toggle_link_override', keys: [paramOverrideKey('exposure', 'exposure')] });
    expect(s.linkOverrides).toContain('param:exposure|exposure');
    expect(run(s, { type: 'toggle_link_override', keys: [] })).toBe(s);
  });
});

describe('the selection split', () => {
  it('shows with the select tool or a selection with content, unless closed', () => {
    const s = initialState();
    expect(selectionSplitShown(s)).toBe(false);
    const select = { ...s, tool: 'select' };
    expect(selectionSplitShown(select)).toBe(true);
    const closed = run(select, { type: 'close_selection_split' });
    expect(closed.tool).toBe('none');
    expect(selectionSplitShown(closed)).toBe(false);
    const withRegion = { ...s, nodes: [...s.nodes, { id: 'sel_doc', type: 'tervix.selection_mask', regions: [{ off: false }] }] };
    expect(selectionSplitShown(withRegion)).toBe(true);
    const allOff = { ...s, nodes: [...s.nodes, { id: 'sel_doc', type: 'tervix.selection_mask', regions: [{ off: true }] }] };
    expect(selectionSplitShown(allOff)).toBe(false);
    const baked = { ...s, nodes: [...s.nodes, { id: 'sel_doc', type: 'tervix.selection_mask', regions: [], textParams: { matte_id: 'baked:3' } }] };
    expect(selectionSplitShown(baked)).toBe(true);
    expect(run(s, { type: 'toggle_selection_split' }).selectionSplitMin).toBe(true);
  });

  const mask = (id: string, regions: Array<{ off: boolean }>) => ({ id, type: 'tervix.selection_mask', regions });
  it.each([
    ['another selection mask with a region, none else', [mask('sel_2', [{ off: false }])], [], true],
    ['a selected selection mask with a region beside an empty document selection', [mask('sel_doc', []), mask('sel_2', [{ off: false }])], ['sel_2'], true],
    ['a selected selection mask whose regions are all off', [mask('sel_doc', []), mask('sel_2', [{ off: true }])], ['sel_2'], false],
    ["an adjustment layer's selection mask with a region, none else", [mask('layer_1_mask', [{ off: false }])], [], false],
  ])('follows the current selection: %s', (_name, masks, selection, shown) => {
    const s = initialState();
    expect(selectionSplitShown({ ...s, nodes: [...s.nodes, ...masks], selection })).toBe(shown);
  });
});

describe('adjust by key', () => {
  it('letters sections, then controls, and nudges Exposure by a twentieth of its track', () => {
    let s = startNav(initialState());
    const letters = navLetterMap(s.keynav as KeyNavState, keyNavSections(listedSections(s).sections, s));
    expect(letters.get('Exposure')).toBe('E');
    expect(letters.get('Color')).toBe('C');
    s = press(s, 'e');
    expect(s.keynav).toMatchObject({ mode: 'controls', section: 'Exposure' });
    const controls = navLetterMap(s.keynav as KeyNavState, keyNavSections(listedSections(s).sections, s));
    expect(controls.get('exposure|exposure')).toBe('E');
    s = press(s, 'e', 'd', 'd');
    expect(param(s, 'exposure', 'exposure')).toBeCloseTo(1, 9);
    s = press(s, ['a', { shift: true }]);
    expect(param(s, 'exposure', 'exposure')).toBeCloseTo(0.95, 9);
    s = press(s, 'j');
    expect((s.keynav as KeyNavState).target?.label).toBe('Luminance');
    s = press(s, 'Escape');
    expect(s.keynav).toBeNull();
  });

  it('a section that is off offers its switch: "d" turns it on as one step', () => {
    let s = startNav(initialState());
    const sections = keyNavSections(listedSections(s).sections, s);
    const vignette = sections.find((x) => x.title === 'Vignette');
    expect(vignette?.targets.map((t) => t.kind)).toEqual(['switch']);
    const letter = navLetterMap(s.keynav as KeyNavState, sections).get('Vignette')!;
    const depth = s.undoStack.length;
    s = press(s, letter.toLowerCase(), 'd');
    expect(s.nodes.find((n) => n.id === 'vignette')?.enabled).not.toBe(false);
    expect(s.undoStack.length).toBe(depth + 1);
  });

  it('nudges a colour wheel in Cartesian steps and folds a section with Alt', () => {
    let s = startNav(run(initialState(), { type: 'set_category', title: 'Color Wheels', on: true }));
    const sections = keyNavSections(listedSections(s).sections, s);
    const wheels = sections.find((x) => x.title === 'Color Wheels')!;
    expect(wheels.targets.map((t) => t.label)).toEqual(['Shadows', 'Mids', 'Highs']);
    const letter = navLetterMap(s.keynav as KeyNavState, sections).get('Color Wheels')!.toLowerCase();
    const id = wheels.targets[0].param.split('|')[0];
    s = press(s, letter, 's', 'd', 'd');
    expect([param(s, id, 'shadows_hue'), param(s, id, 'shadows_sat')]).toEqual([0, 10]);
    s = press(s, 'w');
    expect(param(s, id, 'shadows_hue')).toBe(27);
    const closedBefore = s.sectionsClosed.includes('Exposure');
    s = press(s, 'Backspace', ['e', { alt: true }]);
    expect(s.sectionsClosed.includes('Exposure')).toBe(!closedBefore);
  });
});
