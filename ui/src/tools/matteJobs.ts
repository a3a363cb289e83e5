// The matte jobs of the main window, apart from the view: the automatic refresh of a selection's
// refined matte 450 ms after its matte strokes change (only while no gesture runs and no refresh is
// in flight; the first changed node goes first), the signature of a node's matte strokes, a
// refinement's answer landed on its selection, and the queue of full-resolution passes, which
// cancels a pass whose matte changes under it.
import { markMatteBusy, matteRecipeOf, polishMatte } from '../backend/wrappers/vision';
import type { GraphNode, GraphWire } from '../graph/model';
import type { AppState } from '../store';
import type { Action } from '../store/state';
import { findMask } from '../store/branches/selections';

export const MATTE_REFRESH_MS = 450;
const NOT_MATTE: ReadonlySet<string> = new Set(['foreground', 'background', 'feather']);

/** The matte strokes of a node (strokes other than foreground, background and feather), as text. */
export function matteStrokeKey(node: GraphNode): string {
  const strokes = (node.strokes ?? []).filter((s) => !(s && typeof s === 'object' && NOT_MATTE.has(String((s as { mode?: unknown }).mode))));
  return strokes.length === 0 ? '' : JSON.stringify(strokes);
}

/** The matte id an answer names: a text, or a record's matte_id, id or version. */
export function matteIdOf(answer: unknown): string | null {
  if (typeof answer === 'string' && answer !== '') return answer;
  if (answer && typeof answer === 'object') {
    const r = answer as Record<string, unknown>;
    for (const k of ['matte_id', 'matteId', 'id', 'version']) {
      const v = r[k];
      if (typeof v === 'string' && v !== '') return v;
      if (typeof v === 'number' && Number.isFinite(v)) return String(v);
    }
  }
  return null;
}

/** How a refinement's answer lands on its selection: a baked matte is pointed at the new version,
 * any other matte id is replaced; an answer that names no matte changes nothing. */
export function matteLanding(node: GraphNode, answer: unknown): Action | null {
  const matte = matteIdOf(answer);
  if (matte === null) return null;
  if ((node.textParams?.matte_id ?? '').startsWith('baked:')) return { type: 'point_matte_at_bake', id: node.id, version: matte.replace(/^baked:/, '') };
  return { type: 'set_text_param', id: node.id, param: 'matte_id', value: matte };
}

/** Recomputes a selection's refined matte with the matting model and lands it on the node, unless
 * the photograph, its take or the node changed while the model ran. The node is marked busy
 * meanwhile, so bakes that read its matte wait for it. Failures reach the caller. */
export async function refineSelectionMatte(store: { getState(): AppState; dispatch(a: Action): void }, id: string, ask: typeof polishMatte = polishMatte): Promise<void> {
  const s = store.getState();
  const image = s.activeImage;
  const take = s.activeTakes[image] ?? '';
  markMatteBusy(image, id, true);
  try {
    const answer = await ask(s, id);
    const now = store.getState();
    const node = findMask(now, id);
    if (!node || now.activeImage !== image || (now.activeTakes[image] ?? '') !== take) return;
    const action = matteLanding(node, answer);
    if (action) store.dispatch(action);
  } finally {
    markMatteBusy(image, id, false);
  }
}

/** What a full-resolution matte pass is computed from: the photograph, its take, the node's
 * matte id and its matte recipe. A pass whose signature changes is out of date and is cancelled;
 * a node that is gone has no signature. */
export function matteSignature(image: string, take: string, node: GraphNode | undefined): string | null {
  if (!node) return null;
  const matteId = node.textParams?.matte_id ?? '';
  const recipe = matteRecipeOf({ params: { ...(node.params ?? {}), matte_id: matteId }, regions: node.regions, strokes: node.strokes });
  return JSON.stringify([image, take, matteId, recipe]);
}

// ---- Full-resolution mattes ----

export interface FullMatteHost {
  state(): AppState;
  /** Runs the full-resolution pass of a node of the active photograph. */
  pass(state: AppState, node: string): Promise<unknown>;
  cancel(image: string, node: string): Promise<unknown>;
  /** A pass answered (any status but "wait"), for a photograph that may no longer be active. */
  answered(job: { image: string; node: string }, status: string, message: string): void;
  failed(error: unknown): void;
}

interface RunningPass {
  image: string;
  node: string;
  signature: string | null;
  cancelled: boolean;
}

/** The full-resolution mattes the store asks for: queued per photograph and node, run one at a
 * time for the active photograph's nodes that have a matte, and never while the polish tool is
 * up ("wait" puts a node back at the end). A running pass whose matte signature changes is
 * cancelled and its answer dropped. */
export class FullMatteQueue {
  private queue: Array<{ image: string; node: string }> = [];
  private running: RunningPass | null = null;
  private seq = 0;

  constructor(private readonly host: FullMatteHost) {}

  /** Takes the store's newest request (`matteApply`), once per sequence number. */
  ask(apply: unknown): void {
    const a = apply as { image?: unknown; node?: unknown; seq?: unknown } | null;
    if (!a || typeof a.seq !== 'number' || a.seq === this.seq || typeof a.node !== 'string' || typeof a.image !== 'string') return;
    this.seq = a.seq;
    const { image, node } = a as { image: string; node: string };
    if (!this.queue.some((q) => q.node === node && q.image === image)) this.queue.push({ image, node });
  }

  /** Starts the next pass when none runs. */
  next(): void {
    const s = this.host.state();
    if (this.running || s.tool === 'polish') return;
    const at = this.queue.findIndex((q) => q.image === s.activeImage && (findMask(s, q.node)?.textParams?.matte_id ?? '') !== '');
    if (at < 0) return;
    const [job] = this.queue.splice(at, 1);
    const pass: RunningPass = { ...job, signature: passSignature(s, job), cancelled: false };
    this.running = pass;
    this.host
      .pass(s, job.node)
      .then((answer) => {
        if (pass.cancelled) return;
        const record = answer as { status?: unknown; message?: unknown } | null;
        const status = typeof answer === 'string' ? answer : typeof record?.status === 'string' ? record.status : '';
        if (status === 'wait') this.queue.push(job);
        else this.host.answered(job, status, typeof record?.message === 'string' ? record.message : '');
      })
      .catch((e: unknown) => {
        if (!pass.cancelled) this.host.failed(e);
      })
      .finally(() => {
        this.running = null;
        this.next();
      });
  }

  /** Cancels the running pass when what it computes from changed (another photograph or take, a
   * new matte id, other regions or strokes). */
  watch(): void {
    const pass = this.running;
    if (!pass || pass.cancelled || passSignature(this.host.state(), pass) === pass.signature) return;
    pass.cancelled = true;
    this.host.cancel(pass.image, pass.node).catch((e: unknown) => this.host.failed(e));
  }
}

const passSignature = (s: AppState, job: { image: string; node: string }) =>
  matteSignature(job.image, s.activeTakes[job.image] ?? '', job.image === s.activeImage ? findMask(s, job.node) : undefined);

export interface RefreshHost {
  /** True while a gesture (a drag) runs. */
  busy(): boolean;
  /** Recomputes one node's matte; resolves when done. */
  refresh(nodeId: string): Promise<void>;
  setTimer(f: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/** Watches the matte strokes of selection nodes and recomputes a changed node's matte once the
 * strokes have been still for 450 ms. */
export class MatteRefresher {
  private known = new Map<string, string>();
  private changed: string[] = [];
  private timer: unknown = null;
  private running = false;

  constructor(private readonly host: RefreshHost) {}

  /** Tells the refresher the current selection nodes. */
  see(nodes: readonly GraphNode[]): void {
    let any = false;
    const seen = new Set<string>();
    for (const n of nodes) {
      if (n.type !== 'tervix.selection_mask') continue;
      seen.add(n.id);
      const key = matteStrokeKey(n);
      const was = this.known.get(n.id);
      this.known.set(n.id, key);
      if (was === undefined || was === key || key === '') continue;
      if (!this.changed.includes(n.id)) this.changed.push(n.id);
      any = true;
    }
    for (const id of [...this.known.keys()]) if (!seen.has(id)) this.known.delete(id);
    if (any) this.arm();
  }

  private arm(): void {
    if (this.timer !== null) this.host.clearTimer(this.timer);
    this.timer = this.host.setTimer(() => this.fire(), MATTE_REFRESH_MS);
  }

  private fire(): void {
    this.timer = null;
    if (this.changed.length === 0) return;
    if (this.running || this.host.busy()) {
      this.arm();
      return;
    }
    const id = this.changed.shift()!;
    this.running = true;
    void this.host
      .refresh(id)
      .catch(() => undefined)
      .finally(() => {
        this.running = false;
        if (this.changed.length > 0) this.arm();
      });
  }

  dispose(): void {
    if (this.timer !== null) this.host.clearTimer(this.timer);
    this.timer = null;
  }
}

// ---- Object removals ----

export interface Removal {
  /** The inpaint node. */
  id: string;
  /** The selection of the hole it fills (wired into its mask seat). */
  hole: string;
  /** Whether the hole still needs its baked matte. */
  needsBake: boolean;
}

/** The next object removal to fill: an inpaint node without a fill, not tried yet for this
 * photograph; its hole's selection first needs a baked matte when it has none. */
export function nextRemoval(nodes: readonly GraphNode[], wires: readonly GraphWire[], tried: ReadonlySet<string>): Removal | null {
  for (const n of nodes) {
    if (n.type !== 'tervix.inpaint' || !n.id.startsWith('inpaint_') || n.enabled === false) continue;
    if ((n.textParams?.fill_id ?? '') !== '' || tried.has(n.id)) continue;
    const hole = wires.find((w) => w.to === n.id && (w.toPort === 'mask' || w.kind === 'mask'))?.from;
    if (!hole) continue;
    const holeNode = nodes.find((x) => x.id === hole);
    return { id: n.id, hole, needsBake: !(holeNode?.textParams?.matte_id ?? '').startsWith('baked:') };
  }
  return null;
}
