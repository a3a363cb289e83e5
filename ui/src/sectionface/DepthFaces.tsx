// The depth faces: when the page reads the photograph's depth (once per photograph, map key,
// depth epoch and geometry, never during a gesture, a late answer dropped), the progress line of a
// read, the Depth Map block (model, detail, view, the model card and the failure sheet), the
// depth-tool rows of the depth sections, the Depth of Field's focus pick, and the Depth Lighting
// rig's controls. The rig's lights live in the key light's list text; every change writes the
// list whole and a track drag is one gesture "<node id>.lights".
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { shownError } from '../backend/command';
import { depthAt, depthForget, depthHistogram, depthMap, depthSubject, filePasses, smartModelDownload, smartModelStatus, surfaceNormals } from '../backend/wrappers';
import { Slider } from '../chrome/Slider';
import { tracker } from '../export/tracker';
import { DEPTH_MAP_ID, usesDepth } from '../graph/depth';
import { allNodes, findNodeDeep, type GraphNode, type GraphWire } from '../graph/model';
import { DEPTH_MODELS, depthModel } from '../graph/params';
import { logMsg } from '../log/log';
import { reportToolError } from '../hints/hints';
import type { Action, AppState } from '../store';
import { ColorSwatchButton } from './ColorField';
import { DepthViewChip, ModelConsent } from './FaceControls';
import type { ConsentModel } from './faceKit';
import { MenuField } from './MenuField';
import { useSmartModel } from './smartModel';
import { FlagRow } from './Rows';
import { LevelsEditor } from './MeasureFaces';
import { LEVELS_BINS } from './toneMath';
import { depthHistKey, depthMapNode, useDepthBars } from './depthBars';
import { cellOf } from './colorFaces';
import {
  depthLabel, depthMapKey, depthProgressFill, histogramBars, depthProgressLine, lightLabel, LIGHT_KINDS, modelMissing, newLight, estimatesAfterRead, readFilePasses, rigOf, rigToExtend, writeLights, type FilePassInfo, type Light, type LightKind,
} from './opticsMath';

type Dispatch = (a: Action) => void;
type BlockProps = { node: GraphNode | undefined; dispatch: Dispatch };

// ---- The depth job ----

export interface DepthJob {
  running: { startedAt: number; estimateMs: number | undefined; label: string; image: string } | null;
  estimates: Readonly<Record<number, number>>;
  lastMs: number | null;
  failure: { image: string; message: string } | null;
  missing: { image: string; model: string } | null;
}

let job: DepthJob = { running: null, estimates: {}, lastMs: null, failure: null, missing: null };
const jobListeners = new Set<() => void>();
const setJob = (patch: Partial<DepthJob>) => {
  job = { ...job, ...patch };
  for (const l of [...jobListeners]) l();
};

export function useDepthJob(): DepthJob {
  return useSyncExternalStore(
    (l) => {
      jobListeners.add(l);
      return () => jobListeners.delete(l);
    },
    () => job,
  );
}

const GEOMETRY_IDS = ['modeldenoise', 'merge', 'lens', 'gridwarp', 'shapewarp'];
const EXPORT_LAYER_TYPE = 'tervix.export_layer';

export { depthMapNode };

/** Whether an enabled export layer (at the top or inside a group) takes a wire from the depth map. */
function exportTakesDepth(nodes: readonly GraphNode[], wires: readonly GraphWire[]): boolean {
  // A stack of levels, not recursion: the group nesting comes from a stored graph.
  const levels: Array<{ nodes: readonly GraphNode[]; wires: readonly GraphWire[] }> = [{ nodes, wires }];
  while (levels.length > 0) {
    const level = levels.pop()!;
    const exports = new Set(level.nodes.filter((n) => n.type === EXPORT_LAYER_TYPE && n.enabled !== false).map((n) => n.id));
    if (level.wires.some((w) => w.from === DEPTH_MAP_ID && exports.has(w.to))) return true;
    for (const n of level.nodes) if (n.enabled !== false && Array.isArray(n.groupNodes)) levels.push({ nodes: n.groupNodes, wires: Array.isArray(n.groupWires) ? n.groupWires : [] });
  }
  return false;
}

/** Whether the page needs a depth map now: the depth view, a recompute asked for this photograph,
 * a pick that reads depth (focus, a depth band, Recolor's pick on a Depth cell), an export layer
 * fed by the depth map, or any enabled node that reads depth. */
export function needsDepth(s: AppState): boolean {
  if (s.activeImage === '') return false;
  const recompute = s.depthRecompute as { image?: unknown } | null;
  if (s.depthView || recompute?.image === s.activeImage || s.dofPick || s.depthBandPick !== null) return true;
  if (s.recolorPick !== null && cellOf(s.recolorCell).input === 'depth') return true;
  if (exportTakesDepth(s.nodes, s.wires)) return true;
  return allNodes(s.nodes).some(usesDepth);
}

/** What a depth read is keyed by: the photograph, the map key, the depth epoch and the enabled
 * geometry-changing nodes (the crop only while a warp is on). */
export function depthReadKey(s: AppState): string {
  const warp = s.nodes.some((n) => (n.id === 'gridwarp' || n.id === 'shapewarp') && n.enabled !== false);
  const geometry = s.nodes
    .filter((n) => n.enabled !== false && (GEOMETRY_IDS.includes(n.id) || (warp && n.id === 'crop')))
    .map((n) => `${n.id}:${JSON.stringify(n.params ?? {})}:${JSON.stringify(n.textParams ?? {})}`);
  return [s.activeImage, depthMapKey(depthMapNode(s)), s.depthEpoch, ...geometry].join('|');
}

/** The file passes known for the active photograph. */
const filePassInfo = (s: AppState): FilePassInfo | null => {
  const known = s.filePasses as { image?: unknown; passes?: unknown; depth?: unknown; normals?: unknown; camera?: unknown } | null;
  if (!known || known.image !== s.activeImage || !Array.isArray(known.passes)) return null;
  const listed = readFilePasses(known.passes);
  return {
    passes: listed.passes,
    depth: typeof known.depth === 'string' ? known.depth : listed.depth,
    normals: typeof known.normals === 'string' ? known.normals : listed.normals,
    camera: known.camera === true,
    objects: listed.objects,
  };
};

const filePassOf = (s: AppState): string | null => filePassInfo(s)?.depth ?? null;

/** Reads the depth when the page needs it: one read per key, not during a gesture. */
export const DepthJobs = memo(function DepthJobs() {
  const store = useAppStore();
  const dispatch = useDispatch();
  // No read starts during a gesture: a drag does not walk the graph for depth readers at every move.
  const wanted = useSelect((s) => (s.gesture === null && needsDepth(s) ? depthReadKey(s) : null));
  const image = useSelect((s) => s.activeImage);
  const done = useRef<string | null>(null);
  const asked = useRef<Set<string>>(new Set());
  useEffect(() => {
    // The file's own render passes, asked once per photograph.
    if (image === '' || asked.current.has(image)) return;
    asked.current.add(image);
    void filePasses(store.getState())
      .then((passes) => {
        const info = readFilePasses(passes);
        if (store.getState().activeImage === image) dispatch({ type: 'file_passes_known', image, passes: info.passes, depth: info.depth, normals: info.normals, camera: info.camera, objectIds: info.objects });
      })
      .catch(() => undefined);
  }, [image, store, dispatch]);
  useEffect(() => {
    if (job.failure && job.failure.image !== image) setJob({ failure: null });
  }, [image]);
  useEffect(() => {
    if (wanted === null || done.current === wanted) return;
    done.current = wanted;
    const s = store.getState();
    const map = depthMapNode(s);
    const key = depthMapKey(map);
    const label = depthLabel(filePassOf(s) !== null, key === 'raw');
    const size = Math.round(map?.params?.size ?? 518);
    const started = Date.now();
    const forImage = s.activeImage;
    setJob({ running: { startedAt: started, estimateMs: job.estimates[size], label, image: forImage } });
    void tracker
      .watchOp('depth', () => depthMap(s), `DEPTH · ${label.toLowerCase()}`)
      .then((answer) => {
        const now = store.getState();
        setJob({ estimates: estimatesAfterRead(job.estimates, size, answer, Date.now() - started), lastMs: Date.now() - started, missing: null });
        if (now.activeImage !== forImage) return;
        if ((now.depthRecompute as { image?: unknown } | null)?.image === forImage) dispatch({ type: 'depth_settled' });
        dispatch({ type: 'poke_render' });
      })
      .catch((e: unknown) => {
        const message = shownError(e);
        if (modelMissing(message)) setJob({ missing: { image: forImage, model: map?.textParams?.model ?? 'v2_small' } });
        else {
          setJob({ failure: { image: forImage, message } });
          reportToolError('Depth', message);
        }
        // A failed read may be tried again once something changes.
        if (done.current === wanted) done.current = null;
      })
      .finally(() => setJob({ running: null }));
  }, [wanted, store, dispatch]);
  return null;
});

/** The line of a running read, or the map's readiness. */
export function DepthProgress() {
  const j = useDepthJob();
  const image = useSelect((s) => s.activeImage);
  const [, tick] = useState(0);
  useEffect(() => {
    if (!j.running) return;
    const t = setInterval(() => tick((n) => n + 1), 250);
    return () => clearInterval(t);
  }, [j.running]);
  if (j.running) {
    const fill = depthProgressFill(Date.now() - j.running.startedAt, j.running.estimateMs);
    return (
      <div className="depth-progress" data-testid="depth-progress">
        <progress max={1} value={fill} />
        <div className="dim">{depthProgressLine(j.running.label, j.running.estimateMs)}</div>
      </div>
    );
  }
  // A map that could not be read is not ready: the model card or the failure sheet says why.
  if (j.missing?.image === image || j.failure?.image === image) return null;
  return (
    <div className="depth-progress dim" data-testid="depth-progress">
      Depth map ready{j.lastMs !== null ? ` · last read ${j.lastMs < 950 ? 'under a second' : `${Math.round(j.lastMs / 1000)} s`}` : ''}
    </div>
  );
}

// ---- Depth readiness for looks ----

/** Whether the photograph's depth map is ready, checked with the map's histogram once per
 * photograph, depth epoch and map key; and "Read depth", which reads it and checks again. */
export function useDepthReady(): { ready: boolean; read: () => void; reading: boolean; modelMissing: boolean } {
  const store = useAppStore();
  const key = useSelect(depthHistKey);
  const [known, setKnown] = useState<{ key: string; ready: boolean } | null>(null);
  const [tick, setTick] = useState(0);
  const [reading, setReading] = useState(false);
  // The depth model was missing when this photograph's depth was last read.
  const [missingFor, setMissingFor] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void depthHistogram(store.getState())
      .then((bins) => live && setKnown({ key, ready: histogramBars(bins, 4) !== null }))
      .catch(() => live && setKnown({ key, ready: false }));
    return () => {
      live = false;
    };
  }, [key, tick, store]);
  const read = () => {
    if (reading) return;
    setReading(true);
    void tracker
      .watchOp('depth', () => depthMap(store.getState()), "DEPTH · reading the scene's depth")
      .catch((e: unknown) => {
        const text = shownError(e);
        if (modelMissing(text)) {
          setMissingFor(key);
          setJob({ missing: { image: store.getState().activeImage, model: depthMapNode(store.getState())?.textParams?.model ?? 'v2_small' } });
        } else reportToolError('Depth', text);
      })
      .finally(() => {
        setReading(false);
        setTick((t) => t + 1);
      });
  };
  return { ready: known?.key === key && known.ready, read, reading, modelMissing: missingFor === key };
}

// ---- Depth Map block ----

function useDepthDownload(dispatch: Dispatch): { downloading: boolean; download: (model: string) => void } {
  const [downloading, setDownloading] = useState(false);
  const download = (id: string) => {
    const m = depthModel(id);
    setDownloading(true);
    smartModelDownload(m.downloadId)
      .then(() => {
        logMsg('info', `${m.label} installed`);
        setJob({ missing: null });
        dispatch({ type: 'recompute_depth' });
      })
      .catch((e: unknown) => reportToolError('Download', shownError(e)))
      .finally(() => setDownloading(false));
  };
  return { downloading, download };
}

/** A depth model's entry of the model list: whether it is installed (null until known) and its
 * consent card's record. */
function useDepthModelStatus(id: string, tick: number): { installed: boolean | null; consent: ConsentModel } {
  const m = depthModel(id);
  const [entry, setEntry] = useState<Record<string, unknown> | null>(null);
  useEffect(() => {
    let live = true;
    void smartModelStatus()
      .then((all) => live && setEntry((all?.[m.status] as Record<string, unknown>) ?? null))
      .catch(() => live && setEntry(null));
    return () => {
      live = false;
    };
  }, [m.status, tick]);
  const text = (k: string, d: string) => (typeof entry?.[k] === 'string' ? (entry[k] as string) : d);
  return {
    installed: entry === null ? null : entry.installed === true,
    consent: { id: m.downloadId, label: text('label', m.label), bytes: typeof entry?.bytes === 'number' ? entry.bytes : 0, license: text('license', ''), url: text('url', '') },
  };
}

/** The subject matte the depth view fits its range to, made once per photograph and map while
 * the fit is on; true while its model is missing. */
function useDepthSubject(on: boolean, dispatch: Dispatch): { missing: boolean; retry: () => void } {
  const store = useAppStore();
  const image = useSelect((s) => s.activeImage);
  const key = useSelect(depthHistKey);
  const [missing, setMissing] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  const asked = useRef<string | null>(null);
  useEffect(() => {
    if (!on || image === '' || asked.current === key) return;
    asked.current = key;
    void tracker
      .watchOp('depth-subject', () => depthSubject(store.getState()), 'DEPTH · finding the subject')
      .then(() => {
        setMissing(null);
        if (store.getState().activeImage === image) dispatch({ type: 'poke_render' });
      })
      .catch((e: unknown) => {
        const text = shownError(e);
        asked.current = null;
        if (modelMissing(text)) setMissing(key);
        else reportToolError('Depth subject', text);
      });
  }, [on, image, key, tick, store, dispatch]);
  return { missing: on && missing === key, retry: () => setTick((t) => t + 1) };
}

export function DepthMapBlock({ node, dispatch }: BlockProps) {
  const store = useAppStore();
  const j = useDepthJob();
  const image = useSelect((s) => s.activeImage);
  const depthView = useSelect((s) => s.depthView);
  const subject = useSelect((s) => (s as unknown as { depthViewFit?: string | null }).depthViewFit === 'subject');
  const filePass = useSelect(filePassOf);
  const { downloading, download } = useDepthDownload(dispatch);
  const [changed, setChanged] = useState<{ from: string; to: string } | null>(null);
  const modelId = node?.textParams?.model ?? 'v2_small';
  const model = depthModel(modelId);
  const { installed, consent } = useDepthModelStatus(modelId, downloading ? 1 : 0);
  const missing = (j.missing?.image === image && j.missing.model === modelId) || installed === false ? { model: modelId } : null;
  const failure = j.failure?.image === image ? j.failure : null;
  const fit = useDepthSubject(depthView && subject, dispatch);
  const matte = useSmartModel('matte', { id: 'birefnet_dynamic', label: 'Subject matting model' });
  const [matteDownloading, setMatteDownloading] = useState(false);
  const downloadMatte = () => {
    setMatteDownloading(true);
    smartModelDownload(matte.model.id)
      .then(() => {
        logMsg('info', `${matte.model.label} installed`);
        matte.refresh();
        fit.retry();
      })
      .catch((e: unknown) => reportToolError('Download', shownError(e)))
      .finally(() => setMatteDownloading(false));
  };
  const recompute = () =>
    void depthForget(store.getState())
      .then(() => dispatch({ type: 'recompute_depth' }))
      .catch((e: unknown) => reportToolError('Depth Map', shownError(e)));
  return (
    <div className="face-block" data-testid="face-block-depth-tools">
      {missing && modelId === 'v2_small' ? (
        <ModelConsent title="THE DEPTH TOOLS NEED THEIR MODEL" model={consent} testid="depth-model-card" downloading={downloading} onDownload={() => download(modelId)} />
      ) : missing ? (
        <ModelConsent title="THIS PHOTOGRAPH'S DEPTH MODEL IS NOT INSTALLED" model={consent} testid="depth-model-card" downloading={downloading} onDownload={() => download(modelId)} />
      ) : null}
      <div className="row option-row">
        <span className="label">Model</span>
        {filePass !== null ? (
          <span className="badge" data-testid="depth-from-file" data-hint={`The depth map is the file's own ${filePass} pass, exact to the pixel: nothing to model, so Detail does not apply`}>
            FROM FILE
          </span>
        ) : (
          <MenuField
            value={modelId}
            options={DEPTH_MODELS.map((m) => ({ id: m.id, label: m.short, hint: m.hint }))}
            label="Depth model"
            hint="Which model reads the scene's depth for this photograph"
            testid="depth-model-menu"
            onChange={(id) => {
              if (!node || id === modelId) return;
              setChanged({ from: model.short, to: depthModel(id).short });
              dispatch({ type: 'set_params', id: node.id, values: { size: depthModel(id).sizes[0] }, text: { model: id } });
            }}
          />
        )}
        <button
          className="chip"
          data-testid="depth-recompute"
          data-hint={filePass !== null ? 'Recompute: read the depth pass from the file again and refine it at the current settings' : "Recompute: read the scene's depth again from scratch; the model runs fresh and the map is refined at the current settings"}
          onClick={recompute}
        >
          Recompute
        </button>
      </div>
      {missing && modelId !== 'v2_small' && (
        <div className="row" data-testid="depth-not-installed">
          <span className="face-note">{model.label} is not installed yet: until it is, the depth tools keep the map they had</span>
          <span className="badge">NOT INSTALLED</span>
          <button className="chip" data-testid="depth-use-small" onClick={() => node && dispatch({ type: 'set_params', id: node.id, values: { size: 518 }, text: { model: 'v2_small' } })}>
            USE V2 SMALL
          </button>
        </div>
      )}
      {changed && <div className="face-note">{`Levels and depth masks were set on ${changed.from}'s map and may land differently on ${changed.to}.`}</div>}
      {filePass === null && node && (
        <div className="row" data-testid="depth-detail">
          <span className="label">Detail</span>
          {model.sizes.map((size) => (
            <button key={size} className={(node.params?.size ?? 518) === size ? 'chip on' : 'chip'} data-testid={`depth-size-${size}`} data-hint={model.sizeHints[size]} onClick={() => dispatch({ type: 'set_param', id: node.id, param: 'size', value: size })}>
              {size}
            </button>
          ))}
        </div>
      )}
      <div className="row" data-testid="depth-view">
        <span className="label">View</span>
        <DepthViewChip on={depthView} dispatch={dispatch} />
        <button
          className={subject ? 'chip on' : 'chip'}
          data-testid="depth-view-subject"
          data-hint="View depth over the subject's own depth, so the relief inside it shows (a face, a beak). Only the view changes; the map the tools read does not"
          onClick={() => dispatch({ type: 'toggle_depth_view_subject' })}
        >
          SUBJECT
        </button>
      </div>
      {fit.missing && <ModelConsent title="FITTING THE VIEW TO THE SUBJECT NEEDS THE SUBJECT MODEL" model={matte.model} testid="depth-subject-model-card" downloading={matteDownloading} onDownload={downloadMatte} />}
      {node && <DepthLevels node={node} hint="Levels on the map itself, read by every depth tool and depth mask: below Black is farthest, above White nearest, Gamma bends the depths between" dispatch={dispatch} />}
      <DepthProgress />
      {failure && (
        <div className="sheet" role="alert" data-testid="depth-failure">
          <div className="face-heading">DEPTH MAP FAILED</div>
          <div>{failure.message}</div>
          <button className="chip" data-testid="depth-failure-dismiss" onClick={() => setJob({ failure: null })}>
            DISMISS
          </button>
        </div>
      )}
    </div>
  );
}

// ---- Depth levels ----

const LEVEL_NAMES = ['black', 'white', 'gamma', 'black_soft', 'white_soft'] as const;

/** The levels editor over a node's depth levels ("depth_black" …) on the depth map's own
 * histogram, asked per photograph, depth epoch and map key, and again every 1.5 s (40 times at
 * most) while the map is still being made; the end of a depth job asks afresh. */
export function DepthLevels({ node, hint, dispatch }: { node: GraphNode; hint: string; dispatch: Dispatch }) {
  const running = useDepthJob().running !== null;
  const bins = useDepthBars(LEVELS_BINS, running);
  const view = useMemo(() => ({ ...node, params: Object.fromEntries(LEVEL_NAMES.map((n) => [n, node.params?.[`depth_${n}`] ?? (n === 'white' || n === 'gamma' ? 1 : 0)])) }), [node]);
  const renamed = (a: Action): Action => {
    if (a.type === 'set_param' && typeof a.param === 'string') return { ...a, param: `depth_${a.param}` };
    if (a.type === 'begin_gesture' && typeof a.key === 'string') return { ...a, key: a.key.replace(`${node.id}.`, `${node.id}.depth_`) };
    return a;
  };
  return (
    <div data-testid={`depth-levels-${node.id}`} data-hint={hint}>
      <LevelsEditor node={view} frameUrl={null} histogram={bins} dispatch={(a) => dispatch(renamed(a))} />
    </div>
  );
}

// ---- Depth-tool rows ----

const OWN_LEVELS: Readonly<Record<string, string>> = {
  'tervix.fog': 'Levels on the map as Fog reads it: below Black no fog, above White the thickest, Gamma bends the depths between; this section only',
  'tervix.key_light': 'Levels on the map as Depth Lighting reads it: below Black the far floor, above White the nearest relief, Gamma bends between; this section only',
};

/** The view-depth chip, "NO DEPTH MAP" when the section's node has no depth wire, for Depth of
 * Field the focus pick, and for Fog and Depth Lighting their own levels on the map. */
export function DepthToolRows({ node, dispatch }: BlockProps) {
  const depthView = useSelect((s) => s.depthView);
  const wired = useSelect((s) => (node ? s.wires.some((w) => w.to === node.id && (w.toPort === 'depth' || w.kind === 'depth')) : true));
  const dofPick = useSelect((s) => s.dofPick);
  const missing = useSelect((s) => job.missing?.image === s.activeImage);
  return (
    <div className="face-block" data-testid="face-block-depth-rows">
      <div className="row">
        <DepthViewChip on={depthView} dispatch={dispatch} />
        {node?.type === 'tervix.dof' && (
          <button className={dofPick ? 'chip on' : 'chip'} aria-pressed={dofPick} data-testid="dof-set-focus" data-hint="Set focus: click the photograph where it should be sharp" onClick={() => dispatch({ type: 'toggle_dof_pick' })}>
            Set focus
          </button>
        )}
        {node && !wired && (
          <span className="badge" data-testid="no-depth-map" data-hint="This section reads the Depth Map through its depth input and no wire carries one: it renders flat. Enable the Depth Map section (or a depth section) to wire it.">
            NO DEPTH MAP
          </span>
        )}
      </div>
      {missing && <div className="face-note" data-testid="depth-rows-missing">THE DEPTH TOOLS NEED THEIR MODEL</div>}
      {node && OWN_LEVELS[node.type] && <DepthLevels node={node} hint={OWN_LEVELS[node.type]} dispatch={dispatch} />}
      <DepthProgress />
    </div>
  );
}

/** The answer of a depth read under a point: a number in 0..1, or null. */
export const depthValue = (answer: unknown): number | null => {
  const v = typeof answer === 'number' ? answer : typeof answer === 'object' && answer !== null ? (answer as { depth?: unknown }).depth : null;
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : null;
};

/** Resolves once no depth read is running (at once when none is). */
export function depthIdle(): Promise<void> {
  if (!job.running) return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (job.running) return;
      jobListeners.delete(check);
      resolve();
    };
    jobListeners.add(check);
  });
}

/** Reads the depth at a picture point for a pick, after a read in flight has landed; the answer is
 * dropped when the photograph or the node changed meanwhile. */
export async function pickDepth(store: { getState: () => AppState }, nodeId: string, x: number, y: number): Promise<number | null> {
  const asked = store.getState().activeImage;
  await depthIdle();
  const before = store.getState();
  if (before.activeImage !== asked) return null;
  const image = before.activeImage;
  const answer = await depthAt(before, x, y, 3);
  const now = store.getState();
  if (now.activeImage !== image || !findNodeDeep(now.nodes, nodeId)) return null;
  return depthValue(answer);
}

// ---- Normals ----

const WITH_FILE = [
  ['auto', 'FILE', "Shade with the normals the render wrote into the file, when it also says which way its camera faces; else from the depth map"],
  ['camera', 'CAMERA', "Treat the file's normals as camera space already, the way a compositor's Vector Transform writes them"],
  ['model', 'MODEL', 'Shade with the surfaces a normals model reads in the photograph: flat walls stay flat and silhouettes draw no rim; the depth map\'s estimate stands in until it lands'],
  ['off', 'OFF', 'Shade from the depth map alone, as for any photograph'],
] as const;
const WITHOUT_FILE = [
  ['auto', 'DEPTH', "Shade with the surfaces estimated from the depth map's slopes"],
  ['model', 'MODEL', 'Shade with the surfaces a normals model reads in the photograph: flat walls stay flat and silhouettes draw no rim; the depth map\'s estimate stands in until it lands'],
] as const;


/** Where Depth Lighting's surfaces come from; the model source reads them once per photograph. */
export function NormalsRow({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const store = useAppStore();
  const fileNormals = useSelect((s) => (filePassInfo(s)?.normals ?? null) !== null);
  const fileCamera = useSelect((s) => filePassInfo(s)?.camera === true);
  const image = useSelect((s) => s.activeImage);
  const source = node.textParams?.normals ?? 'auto';
  const [missing, setMissing] = useState<string | null>(null);
  const [downloading, setDownloading] = useState(false);
  const read = useRef<string | null>(null);
  useEffect(() => {
    if (source !== 'model' || image === '' || read.current === image) return;
    read.current = image;
    void tracker
      .watchOp('normals', () => surfaceNormals(store.getState()), 'NORMALS · reading the surfaces')
      .then(() => {
        setMissing(null);
        if (store.getState().activeImage === image) dispatch({ type: 'poke_render' });
      })
      .catch((e: unknown) => {
        const text = shownError(e);
        read.current = null;
        if (modelMissing(text)) setMissing(image);
        else reportToolError('Normals', text);
      });
  }, [source, image, store, dispatch]);
  const choices = fileNormals ? WITH_FILE : WITHOUT_FILE;
  return (
    <>
      <div className="row" data-testid="normals-source">
        <span className="label">Normals</span>
        {choices.map(([id, label, hint]) => (
          <button key={id} className={source === id ? 'chip on' : 'chip'} data-testid={`normals-${id}`} data-hint={hint} onClick={() => dispatch({ type: 'set_text_param', id: node.id, param: 'normals', value: id })}>
            {label}
          </button>
        ))}
      </div>
      {fileNormals && !fileCamera && source === 'auto' && (
        <div className="row" data-testid="normals-no-camera">
          <span className="badge warn" data-hint="World-space normals need the camera to face the right way; a file without one shades from the depth map unless you say the pass is camera space">
            NO CAMERA IN THE FILE
          </span>
        </div>
      )}
      {missing === image && source === 'model' && (
        <ModelConsent
          title="MODEL NORMALS NEED THEIR MODEL"
          model={{ id: 'moge_2_vits_normal', label: 'MoGe-2 ViT-S', bytes: 0, license: '', url: '' }}
          testid="normals-model-card"
          downloading={downloading}
          onDownload={() => {
            setDownloading(true);
            smartModelDownload('moge_2_vits_normal')
              .then(() => {
                logMsg('info', 'MoGe-2 ViT-S installed');
                setMissing(null);
                read.current = null;
                dispatch({ type: 'poke_render' });
              })
              .catch((e: unknown) => reportToolError('Download', shownError(e)))
              .finally(() => setDownloading(false));
          }}
        />
      )}
    </>
  );
}

// ---- Light rig controls ----

const KIND_LABEL: Readonly<Record<LightKind, readonly [string, string]>> = {
  point: ['Point light', 'A lamp IN the scene: sits at a spot, pushes light that fades with distance'],
  spot: ['Spot light', 'A spot: a lamp aimed at a target, lighting only inside its cone'],
  directional: ['Directional light', 'A sun: one direction over the whole scene, aimed from its target'],
};

type LightField = 'strength' | 'depth' | 'target_depth' | 'cone' | 'softness' | 'range' | 'elevation' | 'sun_depth' | 'sun_reach' | 'flare_strength';

const FIELDS_BY_KIND: Readonly<Record<LightKind, ReadonlyArray<readonly [LightField, string, number, number]>>> = {
  point: [['depth', 'Depth', 0, 100], ['range', 'Reach', 0, 100]],
  spot: [['depth', 'Depth', 0, 100], ['target_depth', 'Target depth', 0, 100], ['cone', 'Cone', 1, 89], ['softness', 'Softness', 0, 100], ['range', 'Reach', 0, 100]],
  directional: [['elevation', 'Elevation', 5, 90], ['sun_depth', 'Sun depth', 0, 100], ['sun_reach', 'Sun reach', 0, 100]],
};

const DEPTH_FIELDS: ReadonlySet<LightField> = new Set(['depth', 'target_depth', 'sun_depth']);

/** Writes the rig of a key light node whole. The first write also sets the node's own strength to
 * 0; later ones write only the list, so a drag's writes are one gesture "<node id>.lights". */
export function writeRig(dispatch: Dispatch, node: GraphNode, lights: readonly Light[]): void {
  const text = writeLights(lights);
  if ((node.params?.strength ?? 0) !== 0 || node.textParams?.lights === undefined || node.textParams.lights === '') dispatch({ type: 'set_params', id: node.id, values: { strength: 0 }, text: { lights: text } });
  else dispatch({ type: 'set_text_param', id: node.id, param: 'lights', value: text });
}

export function LightListBlock({ node, dispatch }: BlockProps) {
  const store = useAppStore();
  const sel = useSelect((s) => s.keyLightSel);
  const showing = useSelect((s) => s.keyLightPick);
  const flareOn = useSelect((s) => s.nodes.some((n) => n.type === 'tervix.flare' && n.enabled !== false));
  const lights = useMemo(() => (node ? rigOf(node) : []), [node]);
  if (!node) return <div className="face-block" data-testid="face-block-light-list" />;
  const index = sel !== null && sel >= 0 && sel < lights.length ? sel : null;
  const light = index === null ? null : lights[index];
  const current = () => findNodeDeep(store.getState().nodes, node.id) ?? node;
  const fresh = () => rigOf(current());
  const update = (patch: Partial<Light>) => {
    if (index === null) return;
    writeRig(dispatch, current(), fresh().map((l, i) => (i === index ? { ...l, ...patch } : l)));
  };
  const fromScene = async (field: LightField) => {
    if (!light) return;
    const target = field === 'depth' ? { x: light.px, y: light.py } : { x: light.tx, y: light.ty };
    try {
      const d = await pickDepth(store, node.id, target.x, target.y);
      if (d !== null) update({ [field]: Math.round(d * 100) });
    } catch (e) {
      const text = shownError(e);
      if (!modelMissing(text)) reportToolError('Depth from scene', text);
    }
  };
  const track = (field: LightField, label: string, lo: number, hi: number) => (
    <div key={field} className="row param-row" data-testid={`light-${field}`}>
      <Slider
        label={label}
        value={light![field]}
        lo={lo}
        hi={hi}
        centered={lo < 0}
        testid={`light-${field}-track`}
        onBegin={() => dispatch({ type: 'begin_gesture', key: `${node.id}.lights` })}
        onChange={(v) => update({ [field]: Math.round(v) })}
        onEnd={() => dispatch({ type: 'end_gesture' })}
      />
      <input
        className="edit-field"
        type="number"
        style={{ width: 52 }}
        aria-label={`${label} value`}
        data-testid={`light-${field}-value`}
        value={Math.round(light![field])}
        onChange={(e) => {
          const v = Number(e.target.value);
          if (e.target.value !== '' && Number.isFinite(v)) update({ [field]: Math.round(Math.min(hi, Math.max(lo, v))) });
        }}
      />
      {DEPTH_FIELDS.has(field) && (
        <button className="chip" data-testid={`light-${field}-from-scene`} onClick={() => void fromScene(field)}>
          From scene
        </button>
      )}
    </div>
  );
  return (
    <div className="face-block" data-testid="face-block-light-list">
      <div className="row">
        <button
          className={showing ? 'chip on' : 'chip'}
          aria-pressed={showing}
          data-testid="light-position"
          data-hint="Show the light rig in the viewer: drag a handle to aim, Alt-drag up/down for strength (below zero the light emits dark), Shift-click removes"
          onClick={() => dispatch({ type: 'toggle_keylight_pick' })}
        >
          Position lights
        </button>
        <button
          className="chip"
          data-testid="light-add"
          onClick={() => {
            const next = [...rigToExtend(current()), newLight()];
            writeRig(dispatch, current(), next);
            dispatch({ type: 'select_keylight', index: next.length - 1 });
            if (!store.getState().keyLightPick) dispatch({ type: 'toggle_keylight_pick' });
          }}
        >
          Add light
        </button>
        <FlagRow node={node} param="invert" label="Invert depth" hint="Flip the depth: the BACKGROUND becomes the lit relief instead of the subject" dispatch={dispatch} />
      </div>
      <NormalsRow node={node} dispatch={dispatch} />
      <div className="row option-row">
        <span className="label">Light</span>
        <MenuField
          value={index === null ? '' : String(index)}
          options={lights.map((l, i) => ({ id: String(i), label: lightLabel(i, l) }))}
          label="Which light the controls steer"
          hint="Which light the controls steer"
          placeholder="Select a light…"
          testid="light-roster"
          onChange={(v) => dispatch({ type: 'select_keylight', index: Number(v) })}
        />
      </div>
      {light && (
        <>
          <div className="row">
            <button className={light.on ? 'chip on' : 'chip'} data-testid="light-on" data-hint="Switch this light off; its settings stay" onClick={() => update({ on: !light.on })}>
              {light.on ? 'On' : 'Off'}
            </button>
            <button
              className="chip"
              data-testid="light-remove"
              data-hint="Remove this light from the rig"
              onClick={() => {
                writeRig(dispatch, current(), fresh().filter((_, i) => i !== index));
                dispatch({ type: 'select_keylight', index: null });
              }}
            >
              Remove
            </button>
            <ColorSwatchButton value={light.color} label="Light color" testid="light-color" compact hint="The light's color; white pushes plain exposure" onChange={(color) => update({ color })} />
          </div>
          <div className="row" data-testid="light-kind">
            {LIGHT_KINDS.map((k) => (
              <button key={k} className={light.kind === k ? 'chip on' : 'chip'} data-testid={`light-kind-${k}`} data-hint={KIND_LABEL[k][1]} onClick={() => update({ kind: k })}>
                {KIND_LABEL[k][0]}
              </button>
            ))}
          </div>
          {track('strength', 'Strength', -100, 100)}
          {FIELDS_BY_KIND[light.kind].map(([f, label, lo, hi]) => track(f, label, lo, hi))}
          <div className="row">
            <button className={light.flare ? 'chip on' : 'chip'} aria-pressed={light.flare} data-testid="light-flare" data-hint="Let the Lens Flare section draw this light's flare" onClick={() => update({ flare: !light.flare })}>
              Flare
            </button>
          </div>
          {light.flare && track('flare_strength', 'Flare strength', 0, 100)}
          {light.flare && !flareOn && <div className="face-note">The Lens Flare section is off, so this light draws no flare.</div>}
        </>
      )}
    </div>
  );
}
