// Groups: making one from a selection, flattening one into its parent (ungroup, and the compile
// step), copying nodes with fresh ids (inside copied groups too), and the group's published
// controls.
import { seatOf, type GraphNode, type GraphWire, type PublishedControl, GROUP_TYPE, isGroupNode, opOf } from './model';
import { dedupeWires, isMaskSource, type Doc, type Point } from './edit';
import { menuChoices, paramRange, publishControlFor, SWITCH_PARAMS } from './params';

/** Nested groups are flattened this many levels deep at most. */
export const MAX_FLATTEN_PASSES = 8;

/** How many outside pictures and masks one group card can take. */
const PICTURE_SEATS = ['in', 'in2', 'in3'];
const MASK_SEATS = ['mask', 'alpha', 'depth'];

export interface GroupMade {
  doc: Doc;
  group: GraphNode;
}

/** The graph with the selected nodes made one group card, or a refusal text. Inner wires move in;
 * crossing wires become the boundary; outside wires are re-aimed at the card. */
export function groupNodes(doc: Doc, ids: readonly string[], groupId: string, name: string, note?: string): GroupMade | string {
  const inside = new Set(ids.filter((id) => doc.nodes.some((n) => n.id === id)));
  const members = doc.nodes.filter((n) => inside.has(n.id));
  const x = Math.min(...members.map((n) => n.x ?? 0));
  const y = Math.min(...members.map((n) => n.y ?? 0));
  const innerWires = doc.wires.filter((w) => inside.has(w.from) && inside.has(w.to));
  const incoming = doc.wires.filter((w) => !inside.has(w.from) && inside.has(w.to));
  const outgoing = doc.wires.filter((w) => inside.has(w.from) && !inside.has(w.to));

  // Each distinct outside source takes one card seat of its kind.
  const seatBySource = new Map<string, string>();
  const sourceKey = (w: GraphWire) => `${w.from}\u0000${w.fromPort ?? ''}`;
  const pictures: string[] = [];
  const masks: string[] = [];
  for (const w of incoming) {
    const key = sourceKey(w);
    if (seatBySource.has(key)) continue;
    const mask = w.kind === 'mask' || isMaskSource(doc.nodes.find((n) => n.id === w.from), w.fromPort);
    const list = mask ? masks : pictures;
    const seats = mask ? MASK_SEATS : PICTURE_SEATS;
    if (list.length >= seats.length) return 'A group takes at most three pictures and three masks from outside';
    seatBySource.set(key, seats[list.length]);
    list.push(key);
  }
  const outKinds = new Map<string, 'out' | 'mask'>();
  for (const w of outgoing) {
    const key = sourceKey(w);
    if (outKinds.has(key)) continue;
    const mask = w.kind === 'mask' || isMaskSource(doc.nodes.find((n) => n.id === w.from), w.fromPort);
    const port = mask ? 'mask' : 'out';
    if ([...outKinds.values()].includes(port)) return 'A group gives one picture and one mask to the outside';
    outKinds.set(key, port);
  }

  const boundary: GraphWire[] = [
    ...incoming.map((w) => {
      const b: GraphWire = { from: '', to: w.to, toPort: seatOf(w), kind: w.kind ?? 'image', groupPort: seatBySource.get(sourceKey(w))!, source: w.from };
      return b;
    }),
    ...[...outKinds].map(([key, port]) => {
      const [from, fromPort] = key.split('\u0000');
      const b: GraphWire = { from, to: '', toPort: 'in', kind: port === 'mask' ? 'mask' : 'image', groupPort: port };
      if (fromPort) b.fromPort = fromPort;
      return b;
    }),
  ];
  const rewired: GraphWire[] = [];
  const placedSeat = new Set<string>();
  for (const w of doc.wires) {
    if (inside.has(w.from) && inside.has(w.to)) continue;
    if (inside.has(w.to)) {
      const seat = seatBySource.get(sourceKey(w))!;
      if (placedSeat.has(seat)) continue;
      placedSeat.add(seat);
      const card: GraphWire = { from: w.from, to: groupId, toPort: seat, kind: w.kind ?? 'image' };
      if (w.fromPort !== undefined) card.fromPort = w.fromPort;
      rewired.push(card);
    } else if (inside.has(w.from)) {
      const port = outKinds.get(sourceKey(w))!;
      const card: GraphWire = { from: groupId, to: w.to, toPort: seatOf(w), kind: port === 'mask' ? 'mask' : 'group' };
      if (port === 'mask') card.fromPort = 'mask';
      rewired.push(card);
    } else {
      rewired.push(w);
    }
  }
  const seats = new Set(seatBySource.values());
  const group: GraphNode = {
    id: groupId,
    type: GROUP_TYPE,
    name,
    cat: 'group',
    x,
    y,
    enabled: true,
    params: {},
    textParams: {},
    isGroup: true,
    groupNodes: members.map((n) => ({ ...n, x: (n.x ?? 0) - x + 24, y: (n.y ?? 0) - y + 24 })),
    groupWires: innerWires,
    groupBoundary: boundary,
    published: [],
    hasIn: true,
    hasIn2: seats.has('in2'),
    hasIn3: seats.has('in3'),
    hasOut: true,
    maskIn: seats.has('mask'),
    maskOut: [...outKinds.values()].includes('mask'),
    depthIn: seats.has('depth'),
    depthOut: false,
    alphaIn: seats.has('alpha'),
    fileMaskOut: false,
  };
  if (note !== undefined && note.trim() !== '') group.note = note.trim();
  const nodes = doc.nodes.filter((n) => !inside.has(n.id));
  nodes.push(group);
  return { doc: { nodes, wires: rewired }, group };
}

/** The group card's inside with positions shifted so its top-left lies at `at`. */
function placeInside(inner: readonly GraphNode[], at: Point): GraphNode[] {
  if (inner.length === 0) return [];
  const x0 = Math.min(...inner.map((n) => n.x ?? 0));
  const y0 = Math.min(...inner.map((n) => n.y ?? 0));
  return inner.map((n) => ({ ...n, x: (n.x ?? 0) - x0 + at.x, y: (n.y ?? 0) - y0 + at.y }));
}

/** The parent level with one group flattened into it: a disabled group becomes a bypass; an
 * enabled one brings its inner nodes and wires, wires into the card re-aimed at the inner seats
 * its boundary names, wires out of it leaving from the boundary's inner source. With `place`
 * the inner nodes move to where the card was. */
export function flattenGroup(doc: Doc, groupId: string, place = false): Doc {
  const group = doc.nodes.find((n) => n.id === groupId);
  if (!group) return doc;
  const into = doc.wires.filter((w) => w.to === groupId);
  const outOf = doc.wires.filter((w) => w.from === groupId);
  const rest = doc.wires.filter((w) => w.to !== groupId && w.from !== groupId);
  const nodes = doc.nodes.filter((n) => n.id !== groupId);
  if (group.enabled === false) {
    const input = into.find((w) => seatOf(w) === 'in') ?? into.find((w) => w.kind !== 'mask');
    const bypass = input
      ? outOf.filter((w) => w.fromPort !== 'mask').map((w) => {
          const b: GraphWire = { from: input.from, to: w.to, toPort: seatOf(w), kind: input.kind === 'group' ? 'group' : input.kind ?? 'image' };
          if (input.fromPort !== undefined) b.fromPort = input.fromPort;
          return b;
        })
      : [];
    return { nodes, wires: dedupeWires([...rest, ...bypass]) };
  }
  const inner = place ? placeInside(group.groupNodes ?? [], { x: group.x ?? 0, y: group.y ?? 0 }) : [...(group.groupNodes ?? [])];
  const innerWires = group.groupWires ?? [];
  const boundary = group.groupBoundary ?? [];
  const innerIds = new Set(inner.map((n) => n.id));
  const fedInside = new Set(innerWires.map((w) => w.to));
  const feedingInside = new Set(innerWires.map((w) => w.from));
  const firstWithoutInput = inner.find((n) => !fedInside.has(n.id));
  const lastWithoutOutput = [...inner].reverse().find((n) => !feedingInside.has(n.id));

  const entering: GraphWire[] = [];
  for (const w of into) {
    const seat = seatOf(w);
    const ins = boundary.filter((b) => b.from === '' && innerIds.has(b.to));
    const forSeat = ins.filter((b) => (b.groupPort ?? b.toPort) === seat);
    let targets = forSeat.filter((b) => b.source === w.from);
    if (targets.length === 0) targets = forSeat.filter((b) => (b.kind ?? 'image') === (w.kind === 'group' ? 'image' : w.kind ?? 'image'));
    if (targets.length === 0) targets = forSeat;
    const aims = targets.length > 0 ? targets.map((b) => ({ to: b.to, toPort: b.toPort ?? 'in' })) : firstWithoutInput ? [{ to: firstWithoutInput.id, toPort: 'in' }] : [];
    for (const aim of aims) {
      const re: GraphWire = { from: w.from, to: aim.to, toPort: aim.toPort, kind: w.kind === 'group' ? 'group' : w.kind ?? 'image' };
      if (w.fromPort !== undefined) re.fromPort = w.fromPort;
      entering.push(re);
    }
  }
  const leaving: GraphWire[] = [];
  for (const w of outOf) {
    const port = w.fromPort === 'mask' ? 'mask' : 'out';
    const outs = boundary.filter((b) => b.to === '' && innerIds.has(b.from));
    const source = outs.find((b) => (b.groupPort ?? 'out') === port) ?? (port === 'out' ? outs.find((b) => b.groupPort === undefined) : undefined) ?? outs[0];
    const from = source?.from ?? lastWithoutOutput?.id;
    if (from === undefined) continue;
    const re: GraphWire = { from, to: w.to, toPort: seatOf(w), kind: w.kind === 'group' ? 'image' : w.kind ?? 'image' };
    if (source?.fromPort !== undefined) re.fromPort = source.fromPort;
    leaving.push(re);
  }
  return { nodes: [...nodes, ...inner], wires: dedupeWires([...rest, ...innerWires, ...entering, ...leaving]) };
}

/** The level with every group flattened, nested ones too (at most eight levels). */
export function flattenAllGroups(doc: Doc): Doc {
  let next = doc;
  for (let pass = 0; pass < MAX_FLATTEN_PASSES; pass += 1) {
    const groups = next.nodes.filter(isGroupNode);
    if (groups.length === 0) break;
    for (const g of groups) next = flattenGroup(next, g.id);
  }
  return next;
}

/** Makes fresh ids: "<type without prefix>_<five base-36 digits>", unique against `taken`. */
export type FreshId = (type: string, taken: ReadonlySet<string>) => string;

/** A copy of a node with a fresh id; inside a copied group every inner id ending in "_<old group
 * id>" (or starting with "<old group id>_") takes the new group id in that place, other inner ids
 * get fresh ids, and inner wires, the boundary and the published controls follow. */
export function copyWithFreshIds(node: GraphNode, freshId: FreshId, taken: Set<string>): GraphNode {
  const newId = freshId(node.type, taken);
  taken.add(newId);
  if (!isGroupNode(node)) return structuredClone({ ...node, id: newId });
  const oldId = node.id;
  const map = new Map<string, string>();
  for (const inner of node.groupNodes ?? []) {
    let next: string;
    if (inner.id.endsWith(`_${oldId}`)) next = inner.id.slice(0, inner.id.length - oldId.length) + newId;
    else if (inner.id.startsWith(`${oldId}_`)) next = newId + inner.id.slice(oldId.length);
    else next = freshId(inner.type, taken);
    taken.add(next);
    map.set(inner.id, next);
  }
  const follow = (id: string) => map.get(id) ?? id;
  const followWire = (w: GraphWire): GraphWire => ({ ...w, from: w.from === '' ? '' : follow(w.from), to: w.to === '' ? '' : follow(w.to) });
  const copy = structuredClone(node);
  copy.id = newId;
  copy.groupNodes = (copy.groupNodes ?? []).map((n) => ({ ...n, id: follow(n.id) }));
  copy.groupWires = (copy.groupWires ?? []).map(followWire);
  copy.groupBoundary = (copy.groupBoundary ?? []).map(followWire);
  copy.published = (copy.published ?? []).map((c) => followControl(c, follow));
  return copy;
}

function followControl(c: PublishedControl, follow: (id: string) => string): PublishedControl {
  const next: PublishedControl = { ...c, node: follow(c.node) };
  if (c.also) next.also = c.also.map((a) => ({ ...a, node: follow(a.node) }));
  if (c.options) next.options = c.options.map((o) => ({ ...o, writes: o.writes.map((w) => ({ ...w, node: follow(w.node) })) }));
  return next;
}

/** The fresh-id base of a type: its op name. */
export function freshIdBase(type: string): string {
  return opOf(type);
}

// ---- Published controls ----

const round3 = (v: number) => String(Math.round(v * 1000) / 1000);

export type PublishResult = { published: PublishedControl[] } | { refusal: string };

function isMenuParam(type: string, param: string): boolean {
  return menuChoices(type, param) !== undefined || SWITCH_PARAMS.has(param);
}

/** The group's controls with {node, param} published under `label`, or the refusal text. */
export function publishParam(group: GraphNode, inner: GraphNode | undefined, nodeId: string, param: string, rawLabel: string): PublishResult {
  const label = rawLabel.trim();
  if (label === '') return { refusal: 'A published control needs a name' };
  const groupName = group.name ?? group.id;
  if (!inner) return { refusal: `${nodeId} is not inside ${groupName}` };
  const controls = group.published ?? [];
  const innerName = inner.name ?? inner.id;
  const at = controls.findIndex((c) => c.label === label);
  if (at < 0) return { published: [...controls, publishControlFor(inner, param, label)] };
  const control = controls[at];
  const drives = (c: PublishedControl) =>
    (c.node === nodeId && c.param === param) ||
    (c.also ?? []).some((a) => a.node === nodeId && a.param === param) ||
    (c.options ?? []).some((o) => o.writes.some((w) => w.node === nodeId && w.param === param));
  if (drives(control)) return { refusal: `${innerName} ${param} already drives ${label}` };
  const controlIsMenu = control.options !== undefined;
  const paramIsMenu = isMenuParam(inner.type, param);
  if (controlIsMenu && !paramIsMenu) return { refusal: `${label} is a menu; ${innerName} ${param} is a number, so publish it under its own name` };
  if (!controlIsMenu && paramIsMenu) return { refusal: `${label} is a number; ${innerName} ${param} is a menu, so publish it under its own name` };
  let next: PublishedControl;
  if (controlIsMenu) {
    const own = publishControlFor(inner, param, label).options ?? [];
    const options = [];
    for (const option of control.options ?? []) {
      const match = own.find((o) => o.label.toLowerCase() === option.label.toLowerCase());
      if (!match) return { refusal: `${innerName} ${param} has no ${option.label} choice, so it cannot join ${label}` };
      options.push({ ...option, writes: [...option.writes, ...match.writes] });
    }
    next = { ...control, options };
  } else {
    const [low, high] = paramRange(param, inner.type);
    const range = control.range ?? paramRange(control.param, '');
    if (range[0] < low || range[1] > high) {
      return {
        refusal: `${label} runs ${round3(range[0])} to ${round3(range[1])}, past ${innerName} ${param}'s ${round3(low)} to ${round3(high)}; publish it under its own name`,
      };
    }
    next = { ...control, also: [...(control.also ?? []), { node: nodeId, param }] };
  }
  const published = controls.slice();
  published[at] = next;
  return { published };
}

/** The controls with one pair removed (the control moves to its next pair; a control with none
 * left disappears), or the whole control removed when no pair is named. Null when nothing
 * matched. */
export function unpublishParam(controls: readonly PublishedControl[], label: string, node?: string, param?: string): PublishedControl[] | null {
  const at = controls.findIndex((c) => c.label === label);
  if (at < 0) return null;
  if (node === undefined || param === undefined) return controls.filter((_, i) => i !== at);
  const control = controls[at];
  let next: PublishedControl | null;
  if (control.options) {
    const options = control.options.map((o) => ({ ...o, writes: o.writes.filter((w) => !(w.node === node && w.param === param)) }));
    if (options.every((o, i) => o.writes.length === control.options![i].writes.length)) return null;
    const rest = options.flatMap((o) => o.writes);
    next = rest.length === 0 ? null : { ...control, node: rest[0].node, param: rest[0].param, options };
  } else {
    const pairs = [{ node: control.node, param: control.param }, ...(control.also ?? [])];
    const left = pairs.filter((p) => !(p.node === node && p.param === param));
    if (left.length === pairs.length) return null;
    if (left.length === 0) next = null;
    else {
      next = { ...control, node: left[0].node, param: left[0].param };
      if (left.length > 1) next.also = left.slice(1);
      else delete next.also;
    }
  }
  return next === null ? controls.filter((_, i) => i !== at) : controls.map((c, i) => (i === at ? next! : c));
}

/** Every inner {node, param} the control writes as a number, with the value for `value`. */
export function publishedWrites(control: PublishedControl): Array<{ node: string; param: string }> {
  return [{ node: control.node, param: control.param }, ...(control.also ?? [])];
}
