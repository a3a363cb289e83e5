// Linked photographs from the library's side: the plan and flows of Link Selected and Unlink, and
// the keeper of linked edits, which reads the graphs of members that have edits waiting, saves
// every member the propagation changed and every quad-edit pane whose graph changed (under its own
// id on the keyed save scheduler, with the stored takes kept), and renders its thumbnail again.
import type { GraphLoadResult, SavedGraph } from '../backend/wrappers/graphs';
import type { SaveScheduler } from '../store/saveScheduler';
import { groupOf, linkPlan } from '../store/linkPlan';
import { freshGraphFor } from '../store/helpers';
import type { Action, AppState } from '../store/state';

export { linkPlan, type LinkPlan, type LinkPlanKind } from '../store/linkPlan';

/** A new link group's id: "link_" and the time in milliseconds in base 36. */
export const newLinkId = (nowMs: number) => `link_${nowMs.toString(36)}`;

export interface LinkDeps {
  state(): AppState;
  dispatch(action: Action): void;
  scheduler: SaveScheduler;
  loadGraphResult(id: string): Promise<GraphLoadResult>;
  saveGraph(id: string, record: SavedGraph, edited: boolean): Promise<unknown>;
  setImageLinkGroup(ids: string[], group: string | null): Promise<void>;
  refreshThumbnail(id: string): void;
  log(level: 'info' | 'warn' | 'error', text: string): void;
  now(): number;
  /** The delay before a linked save, in milliseconds. */
  delayMs(): number;
}

/** The stored record of a photograph that is not open, with new nodes and wires in its active
 * take; null when its saved edits cannot be read ("blocked"), which are then left as they are. */
export async function linkedRecord(d: Pick<LinkDeps, 'loadGraphResult'>, id: string, nodes: unknown[], wires: unknown[], overrides?: string[]): Promise<SavedGraph | null> {
  const stored = await d.loadGraphResult(id);
  if (stored.status === 'blocked') return null;
  const base = (stored.status === 'ready' ? (stored as { graph: SavedGraph }).graph : {}) as SavedGraph;
  const active = typeof base.activeVersion === 'string' ? base.activeVersion : null;
  const versions = Array.isArray(base.versions) ? base.versions.map((v) => (v.id === active ? { ...v, nodes, wires } : v)) : undefined;
  const record = { ...base, nodes, wires } as SavedGraph;
  if (versions) record.versions = versions as SavedGraph['versions'];
  if (overrides) record.linkOverrides = overrides;
  return record;
}

/** Link Selected: a new group, the one the linked ones share, or the first of several merged. */
export async function linkSelected(d: LinkDeps, ids: readonly string[]): Promise<number> {
  const s = d.state();
  const plan = linkPlan(s, ids);
  if (plan.kind === 'none') return 0;
  const group = plan.kind === 'new' ? newLinkId(d.now()) : plan.groups[0];
  const involved = plan.kind === 'merge' ? s.images.filter((i) => plan.groups.includes(groupOf(s, i.id) ?? '')).map((i) => i.id) : [];
  const members = [...new Set([...plan.ids, ...involved])].filter((id) => groupOf(s, id) !== group);
  const before = s.images.filter((i) => groupOf(s, i.id) === group).length;
  try {
    await clearOverrides(d, plan.newcomers);
    await d.setImageLinkGroup(members, group);
  } catch (error) {
    d.log('error', `Could not save the link: ${String(error instanceof Error ? error.message : error).replace(/^Error: /, '')}`);
    return 0;
  }
  d.dispatch({ type: 'set_link_group', ids: members, group });
  const total = before + members.length;
  if (plan.kind === 'new') d.log('info', `Linked ${plan.ids.length} photographs: edits to one land on the others`);
  else if (plan.kind === 'join') d.log('info', `Added ${members.length} to the link, now ${total} photographs`);
  else d.log('info', `Merged ${plan.groups.length} links into one of ${total} photographs`);
  return members.length;
}

/** Unlink: the linked ones among `ids` leave their groups. */
export async function unlink(d: LinkDeps, ids: readonly string[]): Promise<number> {
  const s = d.state();
  const linked = [...new Set(ids)].filter((id) => groupOf(s, id) !== null);
  if (linked.length === 0) return 0;
  try {
    await clearOverrides(d, linked);
    await d.setImageLinkGroup(linked, null);
  } catch (error) {
    d.log('error', `Could not save the unlink: ${String(error instanceof Error ? error.message : error).replace(/^Error: /, '')}`);
    return 0;
  }
  d.dispatch({ type: 'set_link_group', ids: linked, group: null });
  return linked.length;
}

/** Clears the stored link overrides of photographs entering or leaving a link. */
async function clearOverrides(d: LinkDeps, ids: readonly string[]): Promise<void> {
  await d.scheduler.flush();
  for (const id of ids) {
    if (id === d.state().activeImage) continue;
    const stored = await d.loadGraphResult(id);
    if (stored.status !== 'ready') continue;
    const graph = (stored as { graph: SavedGraph }).graph;
    if (!Array.isArray(graph.linkOverrides) || graph.linkOverrides.length === 0) continue;
    const entry = d.state().images.find((i) => i.id === id);
    await d.saveGraph(id, { ...graph, linkOverrides: [] }, entry?.edited === true || d.state().linkDirty.includes(id));
  }
  await d.scheduler.flush();
}

/** Keeps linked members' graphs read and saved as the propagation changes them. */
export class LinkSync {
  private readonly armed = new Map<string, unknown>();
  private readonly reading = new Set<string>();
  private readonly quadArmed = new Map<string, unknown>();

  constructor(private readonly d: LinkDeps) {}

  /** Link Selected on `ids`; answers the number of photographs written. */
  link(ids: readonly string[]): Promise<number> {
    return linkSelected(this.d, ids);
  }

  /** Unlink on `ids`; answers the number unlinked. */
  unlink(ids: readonly string[]): Promise<number> {
    return unlink(this.d, ids);
  }

  onState(): void {
    const s = this.d.state();
    for (const id of Object.keys(s.linkPending)) {
      if (id !== s.activeImage && !this.reading.has(id) && (s.linkPending[id]?.length ?? 0) > 0) void this.read(id);
    }
    if ((s.linkPending[s.activeImage]?.length ?? 0) > 0 && s.graphLoading !== s.activeImage) this.d.dispatch({ type: 'settle_link_edits', id: s.activeImage });
    for (const id of s.linkDirty) {
      const entry = s.graphs[id];
      if (!entry || this.armed.get(id) === entry.nodes) continue;
      this.armed.set(id, entry.nodes);
      this.arm(id);
    }
    for (const id of [...this.armed.keys()]) if (!s.linkDirty.includes(id)) this.armed.delete(id);
    // Quad edit: every other pane's graph is saved as it changes.
    const quad = s.quadEdit;
    for (const [id, g] of Object.entries(s.quadGraphs)) {
      if (!quad || id === quad.driver || this.quadArmed.get(id) === g) continue;
      const first = !this.quadArmed.has(id);
      this.quadArmed.set(id, g);
      if (!first) this.armQuad(id);
    }
    if (!quad) this.quadArmed.clear();
  }

  private armQuad(id: string): void {
    this.d.scheduler.arm(id, this.d.delayMs(), async () => {
      const g = this.d.state().quadGraphs[id];
      if (!g) return;
      const record = await linkedRecord(this.d, id, g.nodes, g.wires);
      const name = this.d.state().images.find((i) => i.id === id)?.name ?? id;
      if (record === null) {
        this.d.log('warn', `${name}: its saved edits could not be read, so the quad edit was not saved to it.`);
        return;
      }
      await this.d.saveGraph(id, record, true);
      this.d.dispatch({ type: 'mark_edited', id });
      this.d.refreshThumbnail(id);
    });
  }

  /** Reads a member's stored graph so its waiting edits can be replayed on it. */
  private async read(id: string): Promise<void> {
    this.reading.add(id);
    try {
      const stored = await this.d.loadGraphResult(id);
      if (stored.status === 'blocked') {
        const b = stored as { path?: unknown; error?: unknown };
        this.d.log('warn', `Could not read a linked photograph's edits: ${String(b.path ?? id)}: ${String(b.error ?? '')}`);
        return;
      }
      const graph = stored.status === 'ready' ? (stored as { graph: SavedGraph }).graph : null;
      const s = this.d.state();
      // Without a file the member starts from its own default graph (its RAW or rendered-file
      // defaults), not from the generic one.
      const g = graph ?? { nodes: freshGraphFor(s, id).nodes as SavedGraph['nodes'], wires: structuredClone(s.defaultGraph.wires) as SavedGraph['wires'], backdrops: [] };
      this.d.dispatch({ type: 'stash_graphs', graphs: { [id]: { nodes: g.nodes, wires: g.wires, backdrops: g.backdrops ?? [], linkOverrides: graph?.linkOverrides ?? [] } } });
    } finally {
      this.reading.delete(id);
    }
  }

  private arm(id: string): void {
    this.d.scheduler.arm(id, this.d.delayMs(), async () => {
      const s = this.d.state();
      const entry = s.graphs[id];
      if (!entry || id === s.activeImage) return;
      const record = await linkedRecord(this.d, id, entry.nodes, entry.wires, entry.overrides);
      const name = s.images.find((i) => i.id === id)?.name ?? id;
      if (record === null) {
        this.d.log('warn', `${name}: its saved edits could not be read, so the linked edit was not saved to it.`);
        return;
      }
      await this.d.saveGraph(id, record, true);
      this.d.dispatch({ type: 'link_saved', id, graph: { nodes: entry.nodes, wires: entry.wires } });
      this.d.dispatch({ type: 'mark_edited', id });
      this.d.refreshThumbnail(id);
    });
  }
}

