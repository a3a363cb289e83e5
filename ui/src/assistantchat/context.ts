// What the assistant is told about the user's situation: the open photograph's facts (read from
// its edit) and where the user is in the program, read from the main window's state, passed to
// the console as plain records, and written as the blocks of the answer request.
import { catalogueEntry, displayName } from '../graph/catalogue';
import { SECTIONS, sectionOn } from '../sectionface/sections';
import { FINISH_IN, innerOf, readStack } from '../store/finish/stack';
import { PANEL_TABS } from '../store/layout';
import type { AppState } from '../store/state';
import type { Workspace } from './retrieval';

export interface PhotoFacts {
  fileType: string;
  /** Converted to black and white. */
  mono: boolean;
  /** Titles of the Develop sections switched on. */
  develop: string[];
  /** Names of the Finish layers switched on. */
  finish: string[];
}

export interface SelectedNode {
  kind: string;
  type: string;
  name: string;
  /** Its node reference chapter. */
  ref: string;
}

export interface WhereUser {
  workspace: Exclude<Workspace, null>;
  tab: string;
  layer: string | null;
  group: string | null;
  selected: SelectedNode[];
  tool: string;
}

const MODES: Readonly<Record<string, WhereUser['workspace']>> = { simple: 'Develop', advanced: 'Graph', canvas: 'Canvas' };
const LIST_CAP = 12;
const ITEM_CAP = 40;
const MAX_SELECTED = 24;

/** The facts of the open photograph, or null when none is open. */
export function factsOf(s: AppState): PhotoFacts | null {
  const image = s.images.find((i) => i.id === s.activeImage);
  if (!image) return null;
  const ext = /\.([A-Za-z0-9]+)$/.exec(image.name ?? '')?.[1] ?? '';
  const art = s.nodes.find((n) => n.id === 'art');
  const layers = art ? readStack(innerOf(art), FINISH_IN) : [];
  return {
    fileType: ext.toUpperCase() || 'unknown',
    mono: s.nodes.some((n) => n.id === 'bw' && n.enabled !== false),
    develop: SECTIONS.filter((spec) => sectionOn(spec, s)).map((spec) => spec.title),
    finish: layers.filter((l) => l.blend.enabled !== false).map((l) => l.content.name ?? displayName(l.content.type)),
  };
}

/** Where the user is: workspace, tab, layer, open group, selected nodes and the tool in hand. */
export function whereOf(s: AppState): WhereUser {
  const node = (id: string | null) => (id ? s.nodes.find((n) => n.id === id) : undefined);
  return {
    workspace: MODES[s.mode] ?? 'Develop',
    tab: PANEL_TABS.find((t) => t.id === s.panelTab)?.label ?? s.panelTab,
    layer: node(s.activeLayer)?.name ?? null,
    group: node(s.openedGroup)?.name ?? null,
    selected: s.selection
      .map((id) => node(id))
      .filter((n) => n !== undefined)
      .slice(0, MAX_SELECTED)
      .map((n) => ({ kind: n.cat ?? catalogueEntry(n.type)?.cat ?? 'utility', type: n.type, name: n.name ?? displayName(n.type), ref: `graph/nodes/${n.type.replace(/^tervix\./, '')}.md` })),
    tool: s.tool,
  };
}

const text = (v: unknown, cap = 200) => (typeof v === 'string' ? v.slice(0, cap) : '');
const texts = (v: unknown) => (Array.isArray(v) ? v.slice(0, 64).filter((x): x is string => typeof x === 'string').map((x) => x.slice(0, 200)) : []);

/** Facts as received from another window, or null. */
export function readFacts(v: unknown): PhotoFacts | null {
  if (typeof v !== 'object' || v === null) return null;
  const p = v as Record<string, unknown>;
  return { fileType: text(p.fileType, 16) || 'unknown', mono: p.mono === true, develop: texts(p.develop), finish: texts(p.finish) };
}

/** Where the user is, as received from another window, or null. */
export function readWhere(v: unknown): WhereUser | null {
  if (typeof v !== 'object' || v === null) return null;
  const p = v as Record<string, unknown>;
  const workspace = p.workspace === 'Graph' || p.workspace === 'Canvas' ? p.workspace : 'Develop';
  const selected = (Array.isArray(p.selected) ? p.selected.slice(0, MAX_SELECTED) : [])
    .filter((x): x is Record<string, unknown> => typeof x === 'object' && x !== null)
    .map((x) => ({ kind: text(x.kind, 40), type: text(x.type, 80), name: text(x.name, 80), ref: text(x.ref, 120) }));
  return { workspace, tab: text(p.tab, 40), layer: text(p.layer, 80) || null, group: text(p.group, 80) || null, selected, tool: text(p.tool, 40) };
}

/** A list cut to 12 entries of at most 40 characters, "none" when empty. */
export function listText(items: readonly string[]): string {
  if (items.length === 0) return 'none';
  const cut = items.slice(0, LIST_CAP).map((i) => (i.length > ITEM_CAP ? `${i.slice(0, ITEM_CAP - 3)}...` : i));
  return items.length > LIST_CAP ? `${cut.join(', ')}, and ${items.length - LIST_CAP} more` : cut.join(', ');
}

export const PHOTO_HEADING = 'THE OPEN PHOTOGRAPH (facts read from its edit; you cannot see the picture itself)';
export const NO_PHOTO = 'No photograph is open.';

export function photoBlock(f: PhotoFacts | null): string {
  if (!f) return NO_PHOTO;
  return [PHOTO_HEADING, `File type: ${f.fileType}`, `Color: ${f.mono ? 'converted to black and white' : 'in color'}`, `Develop sections on: ${listText(f.develop)}`, `Finish layers on: ${listText(f.finish)}`].join('\n');
}

export function whereBlock(w: WhereUser): string {
  const lines = ['WHERE THE USER IS', `Workspace: ${w.workspace}`];
  if (w.workspace === 'Develop') {
    lines.push(`Right panel tab: ${w.tab || 'none'}`, `Layer: ${w.layer ?? 'none'}`);
  } else {
    lines.push(`Open group: ${w.group ?? 'none'}`, `Selected nodes: ${listText(w.selected.map((n) => `${n.name} (${displayName(n.type)})`))}`);
  }
  lines.push(`Tool in hand: ${w.tool || 'none'}`);
  return lines.join('\n');
}

/** The rules that depend on where the user is and on the photograph: those that follow the
 * menu-path rule, and those that follow the rule against assuming a treatment. */
export function situationRules(w: WhereUser, f: PhotoFacts | null, vision: boolean): { lead: string[]; after: string[] } {
  const lead: string[] = [];
  if (w.workspace === 'Develop') lead.push("- The user is in the Develop workspace (sections, sliders and layers): give Develop's steps, not the graph's, unless the question is about the graph or nodes.");
  else lead.push(`- The user is in the ${w.workspace === 'Canvas' ? 'Canvas workspace (the graph drawn over the picture)' : 'Graph workspace'}: give the steps in the graph, naming nodes and ports as the node reference writes them.`);
  if (w.workspace !== 'Develop' && w.selected.length > 0) lead.push('- "This node", "the selected node", "these nodes" and "it" mean the selected nodes listed under WHERE THE USER IS.');
  const after: string[] = [];
  if (f?.mono) after.push('- The photograph is converted to black and white: lead with the Black and White mix for tones of one colour (for a blue sky, lower Blue).');
  after.push(
    vision
      ? '- You cannot see the photograph; you have only the numbers and the machine description below. Asked to change the picture, say that you cannot and name the tool, Smart Selection (Click, Subject or Sky) for selecting a thing.'
      : '- You cannot see the photograph; you have only its facts and numbers. Asked to change the picture, say that you cannot and name the tool, Smart Selection (Click, Subject or Sky) for selecting a thing.',
  );
  return { lead, after };
}

/** The routing hints that depend on where the user is and on the photograph. */
export function routingHints(w: WhereUser, f: PhotoFacts | null): string[] {
  const hints: string[] = [];
  if (f?.mono) hints.push('The photograph is converted to black and white: for its tones, choose the Black and White chapter first.');
  if (w.workspace === 'Develop') hints.push('The user is in the Develop workspace (sections, sliders and layers): for how to do something, choose the Adjustments and Finish chapters, not the graph chapters, unless the question is about the graph or nodes.');
  else hints.push(`The user is in the ${w.workspace} workspace: choose the node reference (graph/nodes/...) and graph chapters first.`);
  return hints;
}
