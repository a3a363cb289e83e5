// What the graph window's side panel shows, free of React: with nothing selected, the level's
// counts; with several cards, their names; with one card, its type and place in the palette, each
// input seat with the card that feeds it, each output with the cards it feeds, and its settings
// as they stand, read-only (the inspector edits them).
import { defaultDisplay } from '../chrome/controls';
import { breadcrumb, catalogueEntry, displayName } from '../graph/catalogue';
import { isGroupNode, seatOf, type GraphNode, type GraphWire } from '../graph/model';
import { newNode } from '../graph/edit';
import { knownRange, menuChoices, SWITCH_PARAMS } from '../graph/params';
import { outputPort, seatPort, seatRole } from '../graph/ports';
import { NEVER_SHOWN, plainLabel, SLIDER_LABELS } from '../sectionface/nodeFace';
import { inputSeats, outputPorts, type Level, type OutPort } from './layout';

/** The far end of a wire: the card's id (null for the group's own edge) and how it reads. */
export interface WireEnd {
  id: string | null;
  text: string;
}

export interface InputLine {
  /** The card's seat ("in", "mask", ...). */
  seat: string;
  /** The back end's port name the seat stands for. */
  port: string;
  /** The seat's role on this type of card, when it has one. */
  role: string | null;
  from: WireEnd | null;
}

export interface OutputLine {
  port: OutPort;
  /** The back end's port name. */
  name: string;
  to: WireEnd[];
}

export interface SettingLine {
  param: string;
  label: string;
  value: string;
  /** True when the value is not the type's starting value. */
  changed: boolean;
}

export type SidePanelView =
  | { kind: 'none'; nodes: number; wires: number }
  | { kind: 'many'; names: string[] }
  | {
      kind: 'node';
      id: string;
      name: string;
      typeName: string;
      /** "<family> > <section> > <name>", or null for cards the palette does not offer. */
      place: string | null;
      blurb: string;
      enabled: boolean;
      note: string;
      inputs: InputLine[];
      outputs: OutputLine[];
      settings: SettingLine[];
      /** For a group: how many cards it holds. */
      inner: number | null;
    };

/** Text values longer than this are cut; structured values (regions, points) are JSON text. */
const TEXT_SHOWN = 48;

const nameOf = (n: GraphNode | undefined, id: string) => n?.name ?? (n ? displayName(n.type) : id);

function endOf(level: Level, id: string, port: string | undefined, main: string): WireEnd {
  if (id === '') return { id: null, text: 'the group’s edge' };
  const n = level.nodes.find((m) => m.id === id);
  return { id, text: port !== undefined && port !== main ? `${nameOf(n, id)}.${port}` : nameOf(n, id) };
}

/** The wire's source port as the output list names it. */
const outOfWire = (w: GraphWire): OutPort => (w.fromPort === 'depth' ? 'depth' : w.fromPort === 'mask' ? 'fileMask' : 'out');

const sliderLabel = (type: string, param: string) => SLIDER_LABELS[type]?.find(([p]) => p === param)?.[1] ?? plainLabel(param);

/** The settings of a card; a value counts as changed against a fresh card of the same type. */
function settingsOf(node: GraphNode): SettingLine[] {
  const fresh = newNode(node.type, node.id);
  const out: SettingLine[] = [];
  for (const [param, value] of Object.entries(node.params ?? {})) {
    if (NEVER_SHOWN.has(param) || typeof value !== 'number' || !Number.isFinite(value)) continue;
    const start = fresh.params?.[param];
    const text = SWITCH_PARAMS.has(param) ? (value !== 0 ? 'on' : 'off') : defaultDisplay(param, value, knownRange(param, node.type) ?? undefined);
    out.push({ param, label: sliderLabel(node.type, param), value: text, changed: start !== undefined && start !== value });
  }
  for (const [param, value] of Object.entries(node.textParams ?? {})) {
    if (NEVER_SHOWN.has(param) || typeof value !== 'string') continue;
    const choice = menuChoices(node.type, param)?.find((c) => c.id === value)?.label;
    const shown = choice ?? (value.length > TEXT_SHOWN ? `${value.slice(0, TEXT_SHOWN - 1)}…` : value);
    const start = fresh.textParams?.[param] ?? '';
    out.push({ param, label: plainLabel(param), value: shown === '' ? '—' : shown, changed: start !== value });
  }
  return out;
}

/** The side panel of a level with the given selection. */
export function sidePanelOf(level: Level, selection: readonly string[]): SidePanelView {
  const picked = selection.map((id) => level.nodes.find((n) => n.id === id)).filter((n): n is GraphNode => n !== undefined);
  if (picked.length === 0) return { kind: 'none', nodes: level.nodes.length, wires: level.wires.length };
  if (picked.length > 1) return { kind: 'many', names: picked.map((n) => nameOf(n, n.id)) };
  const node = picked[0];
  const into = (seat: string) => level.wires.find((w) => w.to === node.id && seatOf(w) === seat);
  const inputs: InputLine[] = inputSeats(node).map(({ seat }) => {
    const w = into(seat);
    return { seat, port: seatPort(node.type, seat), role: seatRole(node.type, seat), from: w ? endOf(level, w.from, w.fromPort, 'out') : null };
  });
  // A group's boundary wires enter from its edge; inside the group the level's own wires hold.
  for (const b of level.group?.groupBoundary ?? []) {
    if (b.from !== '' || b.to !== node.id) continue;
    const line = inputs.find((l) => l.seat === seatOf(b));
    if (line && line.from === null) line.from = endOf(level, '', undefined, 'out');
  }
  const outputs: OutputLine[] = outputPorts(node).map((port) => ({
    port,
    name: outputPort(node.type, port),
    to: level.wires.filter((w) => w.from === node.id && outOfWire(w) === port).map((w) => endOf(level, w.to, seatOf(w), 'in')),
  }));
  if (level.group?.groupBoundary?.some((b) => b.from === node.id && b.to === '')) outputs[0]?.to.push(endOf(level, '', undefined, 'in'));
  const group = isGroupNode(node);
  const entry = catalogueEntry(node.type);
  return {
    kind: 'node',
    id: node.id,
    name: nameOf(node, node.id),
    typeName: group ? 'Group' : displayName(node.type),
    place: group ? null : breadcrumb(node.type),
    blurb: entry?.blurb ?? '',
    enabled: node.enabled !== false,
    note: (node.note ?? '').trim(),
    inputs,
    outputs,
    settings: group ? [] : settingsOf(node),
    inner: group ? (node.groupNodes ?? []).length : null,
  };
}
