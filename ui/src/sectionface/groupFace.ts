// The decisions behind a group's face and the inspector's head, free of any view: how a published
// control reads and steps, which menu choice the members match, what the publish menu offers,
// what the controls editor's fields commit, the group dialog's suggested name, the node's place in
// its level, its kind text and mask wires, and the texts of the export ticks.
import { catalogueEntry, categoryLabel, displayName } from '../graph/catalogue';
import { isGroupNode, type GraphNode, type GraphWire, type PublishedControl } from '../graph/model';
import { menuChoices } from '../graph/params';
import type { Action, AppState } from '../store';

// ---- Published controls ----

export const DEFAULT_SPAN: readonly [number, number] = [0, 100];

export const controlSpan = (c: PublishedControl): readonly [number, number] => c.range ?? DEFAULT_SPAN;

/** The value a published slider shows: its member's parameter, else its default, else the
 * span's low end. */
export function publishedValue(group: GraphNode, c: PublishedControl): number {
  const member = group.groupNodes?.find((n) => n.id === c.node);
  return member?.params?.[c.param] ?? c.default ?? controlSpan(c)[0];
}

/** The readout: 2 decimals for a span of 2 or less, 1 decimal up to 20, else whole. */
export function publishedText(value: number, span: readonly [number, number]): string {
  const width = span[1] - span[0];
  return value.toFixed(width <= 2 ? 2 : width <= 20 ? 1 : 0);
}

/** Arrow keys step by a twentieth of the span (a two-hundredth with Shift), held to the span;
 * null for other keys. */
export function publishedKey(key: string, shift: boolean, value: number, span: readonly [number, number]): number | null {
  const dir = key === 'ArrowRight' || key === 'ArrowUp' ? 1 : key === 'ArrowLeft' || key === 'ArrowDown' ? -1 : 0;
  if (dir === 0) return null;
  const step = (span[1] - span[0]) / (shift ? 200 : 20);
  return Math.min(span[1], Math.max(span[0], value + dir * step));
}

/** The value under a fraction of the track. */
export const publishedAt = (fraction: number, span: readonly [number, number]): number => span[0] + Math.min(1, Math.max(0, fraction)) * (span[1] - span[0]);

/** The menu choice the members match (every write holds), or -1 ("Custom"). */
export function currentChoice(group: GraphNode, c: PublishedControl): number {
  const member = (id: string) => group.groupNodes?.find((n) => n.id === id);
  return (c.options ?? []).findIndex((o) =>
    o.writes.every((w) => {
      const n = member(w.node);
      return typeof w.value === 'string' ? n?.textParams?.[w.param] === w.value : n?.params?.[w.param] === w.value;
    }),
  );
}

/** The member parameters a control drives, in order. */
export function controlTargets(c: PublishedControl): Array<{ node: string; param: string }> {
  if (c.options) {
    const seen = new Set<string>();
    const out: Array<{ node: string; param: string }> = [];
    for (const o of c.options)
      for (const w of o.writes) {
        const k = `${w.node}|${w.param}`;
        if (!seen.has(k)) {
          seen.add(k);
          out.push({ node: w.node, param: w.param });
        }
      }
    return out;
  }
  return [{ node: c.node, param: c.param }, ...(c.also ?? [])];
}

const drives = (c: PublishedControl, node: string, param: string) => controlTargets(c).some((t) => t.node === node && t.param === param);

/** Whether a member's parameter is a menu (a text parameter with choices). */
export const isMenuParam = (type: string, param: string): boolean => (menuChoices(type, param) ?? []).length > 0;

export interface PublishMenuModel {
  heading: string;
  joins: string[];
  unpublishes: string[];
  width: number;
  height: number;
}

/** The publish menu for a member's control: joins offered by controls of the same kind that do
 * not drive it yet, unpublishes by those that do; sized 240 by 120 + 30 per entry, zoomed. */
export function publishMenu(group: GraphNode, member: GraphNode, param: string, label: string, zoom = 1): PublishMenuModel {
  const menu = isMenuParam(member.type, param);
  const controls = group.published ?? [];
  const joins = controls.filter((c) => (c.options !== undefined) === menu && !drives(c, member.id, param)).map((c) => c.label);
  const unpublishes = controls.filter((c) => drives(c, member.id, param)).map((c) => c.label);
  const entries = joins.length + unpublishes.length;
  return { heading: `${member.name ?? member.id} · ${label}`.toUpperCase(), joins, unpublishes, width: 240 * zoom, height: (120 + 30 * entries) * zoom };
}

export type RangeField = 'min' | 'max' | 'default';

/** Rounded to 3 decimals for the editor's fields. */
export const fieldText = (v: number | undefined): string => (v === undefined ? '' : String(Math.round(v * 1000) / 1000));

/** What leaving a Min, Max or Default field does: an action, nothing (null), or "restore" (the
 * text is not a number: the field shows the previous value again). An emptied Default clears
 * the default; an emptied Min or Max changes nothing. */
export function rangeFieldCommit(groupId: string, c: PublishedControl, field: RangeField, typed: string): Action | null | 'restore' {
  const t = typed.trim();
  const span = controlSpan(c);
  if (t === '') return field === 'default' && c.default !== undefined ? { type: 'set_published_range', id: groupId, label: c.label, default: null } : null;
  const n = Number(t);
  if (!Number.isFinite(n)) return 'restore';
  if (field === 'default') return n === c.default ? null : { type: 'set_published_range', id: groupId, label: c.label, default: n };
  const range: [number, number] = field === 'min' ? [n, span[1]] : [span[0], n];
  return range[0] === span[0] && range[1] === span[1] ? null : { type: 'set_published_range', id: groupId, label: c.label, range };
}

/** A name field's commit on leaving: a changed, non-blank name renames. */
export function renameCommit(groupId: string, label: string, typed: string): Action | null {
  const to = typed.trim();
  return to === '' || to === label ? null : { type: 'rename_published', id: groupId, label, to };
}

// ---- Group dialog ----

/** The name the group dialog starts with: the first "Group <n>" no card at this level uses. */
export function suggestedGroupName(nodes: readonly GraphNode[]): string {
  const taken = new Set(nodes.map((n) => n.name ?? ''));
  let n = 1;
  while (taken.has(`Group ${n}`)) n += 1;
  return `Group ${n}`;
}

// ---- Inspector head ----

/** The nodes of the level the inspector shows: the opened group's members, else the top level. */
export function levelNodes(state: Pick<AppState, 'nodes' | 'openedGroup'>): readonly GraphNode[] {
  const group = state.openedGroup === null ? undefined : state.nodes.find((n) => n.id === state.openedGroup);
  return group && isGroupNode(group) ? (group.groupNodes ?? []) : state.nodes;
}

/** The inspector's status line. */
export function inspectorStatus(selected: readonly GraphNode[], level: readonly GraphNode[]): string {
  if (selected.length > 1) return 'multi-select';
  if (selected.length === 0) return 'no selection';
  const at = level.findIndex((n) => n.id === selected[0].id);
  return `node ${at + 1} of ${level.length}`;
}

/** The wires into a node's mask port. */
export const maskWires = (node: GraphNode, wires: readonly GraphWire[]): GraphWire[] => wires.filter((w) => w.to === node.id && w.toPort === 'mask');

/** The head's kind text: "<category> / <tool or recipe>" for a group, else the catalogue name;
 * then " · <n> nodes" for a group and " · masked" when a wire enters the mask port. */
export function kindText(node: GraphNode, wires: readonly GraphWire[]): string {
  const group = isGroupNode(node);
  const base = group ? `${categoryLabel(node.cat ?? 'group')} / ${node.tool ?? node.recipe ?? node.name ?? 'group'}` : (catalogueEntry(node.type)?.name ?? displayName(node.type));
  return `${base}${group ? ` · ${(node.groupNodes ?? []).length} nodes` : ''}${maskWires(node, wires).length > 0 ? ' · masked' : ''}`;
}

/** The pop-out a node's head offers: a tool window, or the bend window. */
export const POPOUT_OF_TYPE: Readonly<Record<string, string>> = {
  'tervix.curves': 'curves',
  'tervix.color_balance': 'wheels',
  'tervix.tone_eq': 'toneeq',
  'tervix.recolor': 'recolor',
  'tervix.color_console': 'colorconsole',
  'tervix.color_bend': 'bend',
};

export const popoutAction = (tool: string, out: boolean): Action => (tool === 'bend' ? { type: 'set_bend_popped_out', out } : { type: 'set_tool_popped_out', tool, out });

/** An adjustment layer's node id ("layer_<n>_adj"). */
export const isLayerAdjustment = (id: string): boolean => /^layer_\d+_adj$/.test(id);

// ---- Export ticks ----

export interface TickText {
  label: string;
  hint: string;
}

const upperFirst = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

/** A layer's export tick: "Export <what>" or "Stop exporting <what>". */
export function layerTick(name: string | undefined, on: boolean): TickText {
  const what = name && name.trim() !== '' ? name : 'this layer';
  return on
    ? { label: `Stop exporting ${what}`, hint: `${upperFirst(what)} writes into the export as its own layer; click to stop` }
    : { label: `Export ${what}`, hint: `Write ${what} into the export as its own layer, in the EXR or as a sibling TIFF` };
}

/** What stands in an adjustment layer's place for the layer tick: it has no picture to export. */
export const NO_ADJUSTMENT_EXPORT: TickText = {
  label: 'No export for an adjustment layer',
  hint: 'An adjustment layer has no picture to export; Export Mask as Layer, under its Depth mask, writes its mask',
};

/** A mask's export tick, for a finishing layer's mask or an adjustment layer's. */
export function maskTick(kind: 'finish' | 'adjustment', on: boolean): TickText {
  const by = kind === 'finish' ? 'the painted mask, times the Depth mask when it is on, times the layer\'s opacity and clipping' : "its mask, times the Depth mask when it is on, times the layer's Opacity";
  return {
    label: 'Export Mask as Layer',
    hint: on ? `This layer's mask writes into the export as a gray layer: ${by}; click to stop` : `Writes this layer's mask into the export as a gray layer (not the picture): ${by}, in the EXR or as a sibling TIFF`,
  };
}

// ---- File lines ----

/** The file line of a path: its file name (the whole path as hint), or the empty text. */
export function fileLine(path: string, empty: string, emptyHint: string): TickText {
  if (path === '') return { label: empty, hint: emptyHint };
  const name = path.split(/[\\/]/).filter((p) => p !== '').pop() ?? path;
  return { label: name, hint: path };
}

/** The LUT info answer as the face reads it: a finite size and a title, else nothing. */
export function readLutInfo(answer: unknown): { size: number; title: string } | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { size, title } = answer as { size?: unknown; title?: unknown };
  if (typeof size !== 'number' || !Number.isFinite(size) || size < 1) return null;
  return { size, title: typeof title === 'string' ? title : '' };
}

/** The LUT info line: "<title> · <size>³ (<size³> entries)". */
export const lutLine = (info: { size: number; title: string }): string => `${info.title} · ${info.size}³ (${(info.size ** 3).toLocaleString('en-US')} entries)`;

/** The brush mask's stroke count. */
export const strokeCount = (n: number): string => `${n} ${n === 1 ? 'stroke' : 'strokes'}`;
