// The Develop panel's decisions beyond the section table, free of any view: the link-override
// keys of a section and of a row, the sections and controls "Adjust by Key" walks with their
// letters, the actions one navigation key makes, the tabs of the two panes and when the
// selection split shows.
import { adjustKeyNav, navLetters, nudgedValue, nudgedWheel, nudgeStep, type KeyNavSection, type KeyNavState, type KeyNavTarget } from '../index/keynav';
import type { Action, AppState } from '../store';
import { currentSelection } from '../store/branches/selections';
import { categoryNodes, rowNode, rowRange, sectionByTitle, sectionNode, sectionNodes, sectionOn, switchActions, type SectionSpec, type SectionState } from './sections';

// ---- Link overrides ----

/** Whether the open photograph belongs to a link group. */
export const photoLinked = (s: Pick<AppState, 'images' | 'activeImage'>): boolean => {
  const entry = s.images.find((i) => i.id === s.activeImage) as { linkGroup?: string | null } | undefined;
  return typeof entry?.linkGroup === 'string' && entry.linkGroup !== '';
};

/** The override keys of a section: "node:<id>" for each of its nodes in the graph. */
export const sectionOverrideKeys = (spec: SectionSpec, s: Pick<SectionState, 'nodes' | 'activeLayer'>): string[] => sectionNodes(spec, s).map((n) => `node:${n.id}`);

export const paramOverrideKey = (nodeId: string, param: string): string => `param:${nodeId}|${param}`;

/** Whether any of the keys is overridden (the section is outlined, the menu offers removal). */
export const overridden = (keys: readonly string[], overrides: readonly string[]): boolean => keys.length > 0 && keys.some((k) => overrides.includes(k));

// ---- Adjust by key ----

const WHEEL_RANGES: ReadonlyArray<readonly [string, string]> = [
  ['shadows', 'Shadows'],
  ['midtones', 'Mids'],
  ['highlights', 'Highs'],
];

/** The sections and their controls in display order: a section that is off offers its switch;
 * one that is on offers its shown rows (and the wheels of Color Wheels). Closed and missing
 * sections' rows are still offered: choosing one opens the section. */
export function keyNavSections(listed: readonly SectionSpec[], s: SectionState & Pick<AppState, 'nodes'>): KeyNavSection[] {
  return listed.map((spec) => {
    const main = sectionNode(spec, s);
    const exists = main !== undefined && s.nodes.includes(main);
    if (!sectionOn(spec, s) && spec.hideToggle !== true) return { title: spec.title, targets: exists || spec.recipe !== undefined || categoryNodes(spec).length > 0 ? [{ section: spec.title, param: 'enabled', label: spec.title, kind: 'switch', range: [0, 1] }] : [] };
    const rowNodes: Record<string, (typeof s.nodes)[number] | undefined> = {};
    for (const r of spec.rows) if (r.node) rowNodes[r.node] = rowNode(r, main, s);
    const targets: KeyNavTarget[] = spec.rows
      .filter((r) => (!r.when || r.when(main, rowNodes)) && rowNode(r, main, s) !== undefined)
      .map((r) => ({ section: spec.title, param: `${rowNode(r, main, s)!.id}|${r.param}`, label: r.label, kind: 'slider', range: rowRange(spec, r, rowNode(r, main, s)) }));
    if (spec.widgets.before.includes('colorWheels') && main) for (const [range, label] of WHEEL_RANGES) targets.push({ section: spec.title, param: `${main.id}|${range}`, label, kind: 'wheel', range: [0, 100] });
    return { title: spec.title, targets };
  });
}

/** The letters shown over sections (mode "sections") or over one section's controls. */
export function navLetterMap(nav: KeyNavState | null, sections: readonly KeyNavSection[]): Map<string, string> {
  const out = new Map<string, string>();
  if (nav === null) return out;
  const shown = sections.filter((x) => x.targets.length > 0);
  if (nav.mode === 'sections') navLetters(shown.map((x) => x.title)).forEach((l, i) => out.set(shown[i].title, l));
  else if (nav.mode === 'controls') {
    const section = shown.find((x) => x.title === nav.section);
    if (section) navLetters(section.targets.map((t) => t.label)).forEach((l, i) => out.set(section.targets[i].param, l));
  }
  return out;
}

const splitTarget = (t: KeyNavTarget): [string, string] => {
  const at = t.param.indexOf('|');
  return [t.param.slice(0, at), t.param.slice(at + 1)];
};

/** The actions one key makes while navigating, or null when the key is not for the navigation. */
export function keyNavActions(nav: KeyNavState, sections: readonly KeyNavSection[], s: AppState, key: string, alt: boolean, fine: boolean): Action[] | null {
  const answer = adjustKeyNav(nav, sections, key, alt);
  if (answer === null) return null;
  if (answer.kind === 'fold') return [{ type: 'toggle_section', title: answer.section }];
  if (answer.kind === 'state') return [{ type: 'set_keynav', nav: answer.nav }];
  const t = answer.target;
  const spec = sectionByTitle(t.section);
  if (t.kind === 'switch') {
    if (!spec || answer.delta < 0) return [];
    return sectionOn(spec, s) ? [] : switchActions(spec, s, true);
  }
  const [id, param] = splitTarget(t);
  const node = s.nodes.find((n) => n.id === id);
  if (!node) return [];
  if (t.kind === 'wheel') {
    const next = nudgedWheel(node.params?.[`${param}_hue`] ?? 0, node.params?.[`${param}_sat`] ?? 0, answer.axis, answer.delta, nudgeStep(t.range, fine));
    return [{ type: 'set_params', id, values: { [`${param}_hue`]: next.hue, [`${param}_sat`]: next.sat }, harmonize: true }];
  }
  return [{ type: 'set_param', id, param, value: nudgedValue(node.params?.[param] ?? 0, t, answer.delta, fine) }];
}


// ---- Panes and the selection split ----

/** The tabs of the upper and lower panes and each pane's active tab: the stored one when it is in
 * the pane, else its first (the lower pane falls back to "history"). */
export function paneTabs(s: Pick<AppState, 'panelTab' | 'panelTabBottom' | 'panelBottom'>, offered: readonly string[]): { top: string[]; bottom: string[]; topActive: string; bottomActive: string } {
  const bottom = offered.filter((t) => s.panelBottom.includes(t));
  const top = offered.filter((t) => !s.panelBottom.includes(t));
  const topActive = top.includes(s.panelTab) ? s.panelTab : (top[0] ?? 'adjust');
  const bottomActive = bottom.includes(s.panelTabBottom) ? s.panelTabBottom : bottom.includes('history') ? 'history' : (bottom[0] ?? 'history');
  return { top, bottom, topActive, bottomActive };
}

/** Whether the selection split shows: the select tool is active, the current selection (the one
 * the edit tools act on) has a region that is not off (or strokes, or a matte), or the active
 * layer is a selection mask, unless the user closed it. */
export function selectionSplitShown(s: AppState): boolean {
  if (s.selectionSplitClosed) return false;
  if (s.tool === 'select') return true;
  const active = s.activeLayer === null ? undefined : s.nodes.find((n) => n.id === s.activeLayer);
  if (active?.type === 'tervix.selection_mask') return true;
  const sel = currentSelection(s);
  if (!sel) return false;
  const regions = (sel.regions ?? []) as Array<{ off?: boolean }>;
  return regions.some((r) => r?.off !== true) || (sel.strokes ?? []).length > 0 || (sel.textParams?.matte_id ?? '') !== '';
}
