// The Export panel: batch groups as tabs, each with its queue, its settings and its folder; the
// file-name preview and the collision note; "EXPORT <n>" runs the group (its queue, else the
// selection, else the open photograph) and "STOP" ends the run before its next photograph.
import { memo, useEffect, useState, useSyncExternalStore } from 'react';
import { loadExportPresets, pickExportFolder, saveExportPresets } from '../backend/wrappers';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import type { ExportGroup } from '../store/state';
import { exportPath } from './naming';
import { EXPORT_SIZES } from './sizes';
import { alphaWarning, exportLayerCount, exportLayersLine } from './layersLine';
import { collisionNote, exportCountText, exportRunView, exportTargets, runExportGroup, stopExport, subscribeExportRun } from './run';

type Settings = ExportGroup['settings'];

export const EXPORT_FORMATS: ReadonlyArray<[id: string, label: string]> = [
  ['jpeg', 'JPEG'],
  ['webp', 'WebP'],
  ['png', 'PNG'],
  ['png16', 'PNG 16-bit'],
  ['tiff', 'TIFF 16-bit'],
  ['tiff32', 'TIFF 32-bit float'],
  ['dng', 'Linear DNG'],
  ['exr', 'EXR (multi-channel)'],
];

export interface ExportPreset {
  id: string;
  name: string;
  format: string;
  quality: number;
  maxEdge: number | null;
  template: string;
  keepMetadata: boolean;
  dpi?: number;
  matte?: boolean;
  exportLayers?: boolean;
}

export const BUILTIN_PRESETS: readonly ExportPreset[] = [
  { id: 'web', name: 'Web JPEG 2048', format: 'jpeg', quality: 85, maxEdge: 2048, template: '{name}', keepMetadata: true },
  { id: 'full', name: 'Full quality JPEG', format: 'jpeg', quality: 100, maxEdge: null, template: '{name}', keepMetadata: true },
  { id: 'print', name: 'PNG, full size', format: 'png', quality: 100, maxEdge: null, template: '{name}', keepMetadata: true },
  { id: 'archive', name: 'Archive TIFF 16-bit', format: 'tiff', quality: 100, maxEdge: null, template: '{name}', keepMetadata: true },
];

/** The hint of a format. */
export function formatHint(format: string): string {
  if (format === 'png16' || format === 'tiff') return '16 bits per channel: the archival formats, for files going somewhere else to be graded or printed';
  if (format === 'tiff32') return '32-bit float, scene-linear: the compositing format. No camera record or keywords are carried';
  if (format === 'exr') return 'One file, many layers: the beauty plus every Export Layer node as a named layer, 16-bit float (depth in 32). No camera record or keywords are carried';
  if (format === 'dng') return 'Linear DNG: the edit baked into a raw-like file another editor can develop further';
  if (format === 'webp') return "The web's format: JPEG quality at roughly half the bytes";
  return 'What the finished file is: JPEG for sharing, the rest for archives and other software';
}

/** Presets read from their stored text; the built-in list when none are stored or it is unreadable. */
export function readPresets(text: string | null): ExportPreset[] {
  if (!text) return [...BUILTIN_PRESETS];
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v)) return [...BUILTIN_PRESETS];
    const out = v.filter((p): p is ExportPreset => typeof p === 'object' && p !== null && typeof p.name === 'string' && typeof p.format === 'string').slice(0, 500);
    return out.length > 0 ? out : [...BUILTIN_PRESETS];
  } catch {
    return [...BUILTIN_PRESETS];
  }
}

const MATTE_FORMATS: readonly string[] = ['png', 'png16', 'tiff', 'tiff32', 'exr'];
const LAYER_FORMATS: readonly string[] = ['exr', 'tiff', 'tiff32'];


function GroupTab({ group, index, on }: { group: ExportGroup; index: number; on: boolean }) {
  const dispatch = useDispatch();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(group.name);
  if (editing)
    return (
      <input
        autoFocus
        data-testid={`export-tab-rename-${index}`}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => setEditing(false)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            dispatch({ type: 'export_group_rename', index, name: text });
            setEditing(false);
          } else if (e.key === 'Escape') setEditing(false);
        }}
      />
    );
  return (
    <button
      className={`btn chip${on ? ' on' : ''}`}
      data-testid={`export-tab-${index}`}
      onClick={() => dispatch({ type: 'export_group_select', index })}
      onDoubleClick={() => {
        setText(group.name);
        setEditing(true);
      }}
    >
      {group.name} <span className="count">{group.queued.length}</span>
    </button>
  );
}

export const ExportPanel = memo(function ExportPanel({ width }: { width: number }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const queue = useSelect((s) => s.exportQueue);
  const countText = useSelect(exportCountText);
  // The targets follow the selection, the open photograph and the loaded list.
  useSelect((s) => s.imageSelection);
  useSelect((s) => s.activeImage);
  useSelect((s) => s.images);
  const nodes = useSelect((s) => s.nodes);
  const wires = useSelect((s) => s.wires);
  const run = useSyncExternalStore(subscribeExportRun, exportRunView);
  const [presets, setPresets] = useState<ExportPreset[]>([...BUILTIN_PRESETS]);
  const [naming, setNaming] = useState<string | null>(null);
  useEffect(() => {
    void loadExportPresets().then((t) => setPresets(readPresets(t)), () => {});
  }, []);
  const group = queue.groups[queue.active];
  if (!group) return null;
  const st = group.settings;
  const set = (settings: Partial<Settings>) => dispatch({ type: 'export_group_settings', settings });
  const { images } = exportTargets(store.getState());
  const lossy = st.format === 'jpeg' || st.format === 'webp';
  const preview = images.length > 0 ? exportPath(group.folder ?? '…', st, images[0], 0, images.length) : '';
  const collision = collisionNote(st, images);
  const choose = async () => {
    const folder = await pickExportFolder().catch(() => null);
    if (folder) dispatch({ type: 'export_group_folder', folder });
  };
  return (
    <div className="export-panel ui-zoom" data-testid="export-panel" style={{ width }}>
      <div className="row" style={{ flexWrap: 'wrap', gap: 4 }}>
        {queue.groups.map((g, i) => (
          <GroupTab key={g.id} group={g} index={i} on={i === queue.active} />
        ))}
        <button className="btn chip" data-testid="export-tab-new" data-hint="A new batch group" onClick={() => dispatch({ type: 'export_group_new' })}>
          +
        </button>
        <button
          className="btn chip"
          data-testid="export-tab-remove"
          data-hint={queue.groups.length > 1 ? 'Remove this batch group (photos stay in the catalog)' : 'Delete this batch; a fresh empty one takes its place'}
          onClick={() => dispatch({ type: 'export_group_remove', index: queue.active })}
        >
          ✕
        </button>
      </div>
      <div className="kicker" data-testid="export-count">
        {countText}
      </div>
      <label className="field-row">
        <span>Preset</span>
        <select
          data-testid="export-preset"
          value=""
          onChange={(e) => {
            const p = presets.find((x) => x.id === e.target.value);
            if (p)
              set({
                format: p.format,
                quality: p.quality,
                maxEdge: p.maxEdge,
                template: p.template,
                keepMetadata: p.keepMetadata !== false,
                matte: p.matte === true,
                exportLayers: p.exportLayers !== false,
                ...(typeof p.dpi === 'number' ? { dpi: p.dpi } : {}),
              });
          }}
        >
          <option value="">Choose…</option>
          {presets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <button className="btn chip" data-testid="export-preset-add" data-hint="Keep these settings as a preset" onClick={() => setNaming('')}>
          + PRESET
        </button>
      </label>
      {naming !== null && (
        <input
          autoFocus
          data-testid="export-preset-name"
          placeholder="Preset name"
          value={naming}
          onChange={(e) => setNaming(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Escape') setNaming(null);
            if (e.key === 'Enter' && naming.trim() !== '') {
              const next = [...presets, { ...st, id: `p${Date.now()}`, name: naming.trim() }];
              setPresets(next);
              setNaming(null);
              void saveExportPresets(JSON.stringify(next)).catch(() => {});
            }
          }}
        />
      )}
      <label className="field-row" data-hint={formatHint(st.format)}>
        <span>Format</span>
        <select data-testid="export-format" value={st.format} onChange={(e) => set({ format: e.target.value })}>
          {EXPORT_FORMATS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label
        className="field-row"
        data-hint={
          lossy
            ? 'How hard the encoder squeezes. 92 is where most people stop being able to tell; below 70 it starts to show on skies and skin.'
            : 'Quality is a lossy-format dial; PNG, TIFF and DNG keep every bit whatever it says.'
        }
      >
        <span>Quality</span>
        <input type="number" min={1} max={100} step={1} disabled={!lossy} data-testid="export-quality" value={st.quality} onChange={(e) => set({ quality: Math.min(100, Math.max(1, Math.round(Number(e.target.value) || 92))) })} />
      </label>
      <div
        className="field-row"
        data-hint={
          MATTE_FORMATS.includes(st.format)
            ? 'Transparent background: the photograph matted through its Smart mask. Needs a Smart layer with a computed mask.'
            : 'Transparency needs an alpha format: PNG, TIFF or EXR'
        }
      >
        <span>Matte</span>
        <button className={`btn chip${st.matte ? ' on' : ''}`} data-testid="export-matte" disabled={!MATTE_FORMATS.includes(st.format)} onClick={() => set({ matte: !st.matte })}>
          {st.matte ? 'Transparent' : 'Opaque'}
        </button>
      </div>
      {LAYER_FORMATS.includes(st.format) && exportLayerCount(nodes, wires) > 0 && (
        <div className="field-row">
          <span>Layers</span>
          <button className={`btn chip${st.exportLayers ? ' on' : ''}`} data-testid="export-layers-toggle" onClick={() => set({ exportLayers: !st.exportLayers })}>
            {st.exportLayers ? 'Included' : 'Left out'}
          </button>
        </div>
      )}
      {exportLayersLine(exportLayerCount(nodes, wires), st.format, st.exportLayers) && (
        <div className="note" data-testid="export-layers-line">
          {exportLayersLine(exportLayerCount(nodes, wires), st.format, st.exportLayers)}
        </div>
      )}
      {alphaWarning(wires, st.format) && (
        <div className="note warn" data-testid="export-alpha-warning">
          {alphaWarning(wires, st.format)}
        </div>
      )}
      <div className="field-row">
        <span>Size</span>
        {EXPORT_SIZES.map(([key, edge]) => (
          <button key={key} className={`btn chip${st.maxEdge === edge ? ' on' : ''}`} data-testid={`export-size-${key}`} data-hint={edge === null ? 'Export at the full size' : `Longest edge at most ${edge} pixels`} onClick={() => set({ maxEdge: edge })}>
            {edge === null ? 'Full' : edge}
          </button>
        ))}
      </div>
      <label className="field-row">
        <span>DPI</span>
        <input type="number" min={1} max={65535} data-testid="export-dpi" value={st.dpi} onChange={(e) => set({ dpi: Math.min(65535, Math.max(1, Math.round(Number(e.target.value) || 300))) })} />
      </label>
      <div className="field-row">
        <span>Metadata</span>
        <button className={`btn chip${st.keepMetadata ? ' on' : ''}`} data-testid="export-metadata-keep" data-hint="Camera, lens and exposure ride along in the file" onClick={() => set({ keepMetadata: true })}>
          Keep
        </button>
        <button className={`btn chip${!st.keepMetadata ? ' on' : ''}`} data-testid="export-metadata-strip" data-hint="No EXIF: nothing about the camera, the place or the time leaves with the file" onClick={() => set({ keepMetadata: false })}>
          Strip
        </button>
      </div>
      <label className="field-row">
        <span>Name</span>
        <input data-testid="export-template" value={st.template} onKeyDown={(e) => e.stopPropagation()} onChange={(e) => set({ template: e.target.value })} />
      </label>
      <div className="note">{'{name} {n} {stars} {flag}'}</div>
      <div className="field-row">
        <span>Folder</span>
        <button className="btn" data-testid="export-folder" data-hint={group.folder ?? 'Where the files go'} onClick={() => void choose()}>
          {group.folder ?? 'Choose…'}
        </button>
      </div>
      {preview && (
        <div className="note" data-testid="export-preview">
          {preview}
        </div>
      )}
      {collision && (
        <div className="note warn" data-testid="export-collision">
          {collision}
        </div>
      )}
      <div className="export-queue" data-testid="export-queue-list">
        {group.queued.length === 0 ? (
          <div className="panel-note">Queue photos here: right-click a thumbnail and choose Add to Export Queue, or use the Photo menu. An empty queue exports the current selection.</div>
        ) : (
          group.queued.map((q, i) => (
            <div key={q.id} className="folder-row" data-testid="export-queue-row">
              <span className="name">{q.name}</span>
              <button className="btn chip" disabled={i === 0} onClick={() => dispatch({ type: 'export_queue_move', from: i, to: i - 1 })}>
                ▲
              </button>
              <button className="btn chip" disabled={i === group.queued.length - 1} onClick={() => dispatch({ type: 'export_queue_move', from: i, to: i + 1 })}>
                ▼
              </button>
              <button className="btn chip" data-hint={`Remove ${q.name} from the queue`} onClick={() => dispatch({ type: 'export_queue_remove', id: q.id })}>
                ✕
              </button>
            </div>
          ))
        )}
      </div>
      <div className="row">
        <button
          className="btn on"
          data-testid="export-run"
          disabled={images.length === 0 || run.running}
          data-hint={group.folder ? 'Export the photographs of this batch' : 'No folder on this batch yet: asks where to write, then exports'}
          onClick={() => void runExportGroup(store.getState, dispatch)}
        >
          {run.running ? 'EXPORTING…' : `EXPORT ${images.length}`}
        </button>
        {run.running && (
          <button className="btn danger" data-testid="export-stop" data-hint="Stop before the next photograph" onClick={stopExport}>
            STOP
          </button>
        )}
      </div>
      {run.progress && run.running && (
        <div data-testid="export-progress">
          {run.progress.done}/{run.progress.total} {run.progress.current}
          <div className="bar">
            <div style={{ width: `${run.progress.total > 0 ? (run.progress.done / run.progress.total) * 100 : 0}%` }} />
          </div>
        </div>
      )}
      {run.report && (
        <div className="note" data-testid="export-report">
          {run.report}
        </div>
      )}
    </div>
  );
});
