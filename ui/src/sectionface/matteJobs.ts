// The matte jobs of the main window, apart from the view: the automatic refresh of a selection's
// refined matte 450 ms after its matte strokes change (only while no gesture runs and no refresh is
// in flight; the first changed node goes first), the signature of a node's matte strokes, a
// refinement's answer landed on its selection, and the queue of full-resolution passes, which
// cancels a pass whose matte changes under it; and all of these run off the store.
import { markMatteBusy, matteRecipeOf, polishMatte } from '../backend/wrappers/vision';
import type { GraphNode, GraphWire } from '../graph/model';
import type { AppState } from '../store';
import type { Action } from '../store/state';
import { findMask } from '../store/branches/selections';
import { keepItems } from '../store/appStore';
import { publishBusy } from '../chrome/readouts';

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

/** The busy line while the matting model refines a selection's edge. */
export const REFINE_BUSY = 'REFINING · the matting model is at the edge';

/** Recomputes a selection's refined matte with the matting model and lands it on the node, unless
 * the photograph, its take or the node changed while the model ran. The node is marked busy
 * meanwhile, so bakes that read its matte wait for it, and the busy line says so. Failures reach
 * the caller. */
export async function refineSelectionMatte(store: { getState(): AppState; dispatch(a: Action): void }, id: string, ask: typeof polishMatte = polishMatte, busy: (text: string | null) => void = publishBusy): Promise<void> {
  const s = store.getState();
  const image = s.activeImage;
  const take = s.activeTakes[image] ?? '';
  markMatteBusy(image, id, true);
  busy(REFINE_BUSY);
  try {
    const answer = await ask(s, id);
    const now = store.getState();
    const node = findMask(now, id);
    if (!node || now.activeImage !== image || (now.activeTakes[image] ?? '') !== take) return;
    const action = matteLanding(node, answer);
    if (action) store.dispatch(action);
  } finally {
    busy(null);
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

// ---- The jobs at the store ----

export interface MatteStore {
  getState(): AppState;
  dispatch(action: Action): void;
  subscribe(listener: () => void): () => void;
}

/** What the jobs ask of the back end. */
export interface MatteWork {
  /** Recomputes a selection's refined matte and lands it; failures are reported by the caller. */
  refine(id: string): Promise<void>;
  pass(state: AppState, node: string): Promise<unknown>;
  cancel(image: string, node: string): Promise<unknown>;
  /** Bakes a hole's selection; answers its matte version. */
  bake(state: AppState, hole: string): Promise<unknown>;
  /** Fills an object removal; answers its fill id. */
  fill(state: AppState, id: string, hole: string): Promise<unknown>;
  report(tool: string, error: unknown): void;
  /** Offers the inpainting model's download when a fill found it missing; `retry` runs the
   * waiting removals again once it is installed. */
  missingFillModel?(retry: () => void): void;
  /** Shows (or, with null, clears) the busy status line of a removal's step. */
  busy?(text: string | null): void;
  /** Shows and logs the message of a full-resolution pass that kept the matte it had. */
  kept?(message: string): void;
  /** Runs a long back-end call under the operation watch of `kind` (its progress line). */
  watch?<T>(kind: string, run: () => Promise<T>): Promise<T>;
}

/** The operation watch a full-resolution matte pass runs under. */
export const FULL_MATTE_OP = 'matte';

/** How long the message of a full-resolution pass that kept its matte stays up. */
export const KEPT_FLASH_MS = 8000;

export const REMOVING_BAKE = 'REMOVING · snapshotting the selection';
export const REMOVING_FILL = 'REMOVING · the model is filling the hole';

/** An error's text without its "Error: " prefix. */
export const errorText = (e: unknown): string => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

/** Runs the main window's matte jobs off the store until the answer is called: the refresher
 * sees the selections whenever one of them changed, the full-resolution queue takes the store's
 * requests and watches its running pass when the graph, the takes or the photograph change, and
 * object removals are filled one at a time, each tried once per photograph. The jobs follow the
 * store rather than a view: a slider's drag changes the graph at every move, and a view would
 * re-render for each only to find nothing to do. Changes dispatched together are looked at once,
 * after the last of them. */
export function followMatteJobs(store: MatteStore, work: MatteWork): () => void {
  const refresher = new MatteRefresher({
    busy: () => store.getState().gesture !== null,
    setTimer: (f, ms) => setTimeout(f, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    refresh: (id) => work.refine(id),
  });
  const full = new FullMatteQueue({
    state: () => store.getState(),
    pass: (s, node) => (work.watch ? work.watch(FULL_MATTE_OP, () => work.pass(s, node)) : work.pass(s, node)),
    cancel: (image, node) => work.cancel(image, node),
    answered: (job, status, message) => {
      if (status === 'done' && store.getState().activeImage === job.image) store.dispatch({ type: 'poke_render' });
      else if (status === 'kept' && message !== '') work.kept?.(message);
    },
    failed: (e) => work.report('Full-resolution matte', e),
  });

  const removing = { image: '', tried: new Set<string>(), running: false };
  const removeNext = (image: string) => {
    const r = removing;
    if (r.image !== image) {
      r.image = image;
      r.tried = new Set();
    }
    if (r.running) return;
    const s = store.getState();
    const job = nextRemoval(s.nodes, s.wires, r.tried);
    if (!job) return;
    r.tried.add(job.id);
    r.running = true;
    void (async () => {
      try {
        if (job.needsBake) {
          work.busy?.(REMOVING_BAKE);
          const version = matteIdOf(await work.bake(store.getState(), job.hole));
          if (version === null || store.getState().activeImage !== image) return;
          store.dispatch({ type: 'set_text_param', id: job.hole, param: 'matte_id', value: `baked:${version.replace(/^baked:/, '')}` });
        }
        work.busy?.(REMOVING_FILL);
        const fill = matteIdOf(await work.fill(store.getState(), job.id, job.hole));
        if (fill === null || store.getState().activeImage !== image) return;
        store.dispatch({ type: 'set_text_param', id: job.id, param: 'fill_id', value: fill });
        store.dispatch({ type: 'set_text_param', id: job.id, param: 'model', value: 'lama' });
      } catch (e) {
        // Without the model the removal waits, and is tried again once the model is installed.
        if (/model not installed/i.test(errorText(e))) {
          r.tried.delete(job.id);
          if (work.missingFillModel) work.missingFillModel(() => live && removeNext(store.getState().activeImage));
          else work.report('Remove', e);
        } else work.report('Remove', e);
      } finally {
        r.running = false;
        work.busy?.(null);
      }
    })();
  };

  const keepSelections = keepItems<GraphNode>();
  let selections: readonly GraphNode[] | null = null;
  let seen: Pick<AppState, 'nodes' | 'wires' | 'activeTakes' | 'activeImage' | 'matteApply' | 'tool'> | null = null;
  let pending = false;
  let live = true;
  const look = () => {
    pending = false;
    if (!live) return;
    const s = store.getState();
    const was = seen;
    seen = { nodes: s.nodes, wires: s.wires, activeTakes: s.activeTakes, activeImage: s.activeImage, matteApply: s.matteApply, tool: s.tool };
    const nodes = s.nodes !== was?.nodes;
    const image = s.activeImage !== was?.activeImage;
    if (nodes) {
      // Only the selections' matte strokes matter to the refresher.
      const next = keepSelections(s.nodes.filter((n) => n.type === 'tervix.selection_mask'));
      if (next !== selections) refresher.see(next);
      selections = next;
    }
    if (nodes || image || s.activeTakes !== was?.activeTakes) full.watch();
    if (nodes || s.matteApply !== was?.matteApply || s.tool !== was?.tool) {
      full.ask(s.matteApply);
      full.next();
    }
    // A removal's hole may be wired after the removal was placed.
    if (nodes || image || s.wires !== was?.wires) removeNext(s.activeImage);
  };
  look();
  const unsubscribe = store.subscribe(() => {
    if (pending) return;
    pending = true;
    queueMicrotask(look);
  });
  return () => {
    live = false;
    unsubscribe();
    refresher.dispose();
  };
}
