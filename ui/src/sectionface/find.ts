// The entries of the find control and the search over them: the View commands of the hotkey
// table, the Develop sections and their rows, a few named tool actions and the Finish tool bar.
import { HOTKEY_TABLE } from '../index/hotkeys';
import { sectionByTitle } from './sections';
import { SECTIONS_CLOSED_AT_START } from '../store/initial';

export type FindEntry =
  | { kind: 'command'; name: string; tip: string; place: 'View'; id: string }
  | { kind: 'section'; name: string; tip: string; place: string; section: string; param: string | null }
  | { kind: 'finish'; name: string; tip: string; place: 'Finish · toolbar' };

export const FIND_LIMIT = 12;
export const NOTHING_FOUND = 'Nothing by that name. Try what the control does: "blur", "warm", "sky".';
export const FIND_PLACEHOLDER = 'Find a control: exposure, fog, blades, vibrance…';

/** The Develop sections, in panel order. */
export const DEVELOP_SECTIONS: readonly string[] = ['Exposure', 'Color', ...SECTIONS_CLOSED_AT_START];

const EXTRA: ReadonlyArray<[name: string, section: string]> = [
  ['View depth', 'Fog'],
  ['Position lights', 'Depth Lighting'],
  ['Add light', 'Depth Lighting'],
  ['Invert depth', 'Depth Lighting'],
  ['Set focus', 'Depth of Field'],
];

const FINISH_TOOLS = ['Pixel layer', 'Cutout layer', 'Fill brush', 'Paint', 'Clone', 'Heal', 'Dodge & Burn', 'Layer effects', 'Smart selection layer', 'Layer mask'];

/** Every entry, in order; sections hidden for the photograph are left out. */
export function findEntries(hiddenSections: readonly string[] = []): FindEntry[] {
  const out: FindEntry[] = [];
  for (const h of HOTKEY_TABLE) if (h.id.startsWith('view.sections.')) out.push({ kind: 'command', name: h.label, tip: h.blurb ?? '', place: 'View', id: h.id });
  for (const s of DEVELOP_SECTIONS) {
    if (hiddenSections.includes(s)) continue;
    out.push({ kind: 'section', name: s, tip: '', place: 'Adjustments', section: s, param: null });
    for (const row of sectionByTitle(s)?.rows ?? []) out.push({ kind: 'section', name: row.label, tip: '', place: `Adjustments · ${s}`, section: s, param: row.param });
  }
  for (const [name, section] of EXTRA) if (!hiddenSections.includes(section)) out.push({ kind: 'section', name, tip: '', place: section, section, param: null });
  for (const name of FINISH_TOOLS) out.push({ kind: 'finish', name, tip: '', place: 'Finish · toolbar' });
  return out;
}

/** The entries whose name or tip holds the query (any case), at most twelve, in entry order. */
export function findHits(entries: readonly FindEntry[], query: string): FindEntry[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  return entries.filter((e) => e.name.toLowerCase().includes(q) || e.tip.toLowerCase().includes(q)).slice(0, FIND_LIMIT);
}
