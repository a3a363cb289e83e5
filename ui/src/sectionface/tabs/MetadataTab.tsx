// The Metadata tab: what this workspace knows of the photograph, its keywords, the camera's
// readings, every line of the file's metadata, and WRITE SIDECAR, which puts the rating, flag
// and takes into an XMP file beside the photograph (never into the photograph).
import { useCallback, useEffect, useState } from 'react';
import { shownError } from '../../backend/command';
import { isDesktopShell } from '../../port/shellPort';
import { allKeywords, imageKeywords, imageMetadata, imageMetadataAll, setImageKeywords, writeImageMetadata } from '../../backend/wrappers';
import { useAppStore, useSelect } from '../../store/appStore';
import { logDebug, logMsg } from '../../log/log';
import { cameraRows, FILTER_AFTER, keywordSuggestions, metadataGroups, takeRecords, withKeyword, workspaceRows, type MetaLine, type Row } from './panels';

/** Most file-metadata lines shown. */
const LINES_LIMIT = 4000;

function Rows({ rows, testid }: { rows: readonly Row[]; testid: string }) {
  return (
    <div className="meta-rows" data-testid={testid}>
      {rows.map(([label, value], i) => (
        <div key={`${label}-${i}`} className="meta-row" data-testid={`${testid}-${label.toLowerCase().replace(/\s+/g, '-')}`}>
          <span className="meta-label">{label}</span>
          <span className="meta-value">{value}</span>
        </div>
      ))}
    </div>
  );
}

/** The sidecar's path beside a photograph: its extension replaced by ".xmp". */
export const sidecarPath = (path: string): string => path.replace(/\.[^./\\]*$/, '') + '.xmp';

function Keywords({ imageId }: { imageId: string }) {
  const [mine, setMine] = useState<string[]>([]);
  const [all, setAll] = useState<string[]>([]);
  const [typed, setTyped] = useState('');
  const load = useCallback(async () => {
    try {
      const [k, a] = await Promise.all([imageKeywords(imageId), allKeywords()]);
      setMine(Array.isArray(k) ? k.filter((x) => typeof x === 'string') : []);
      setAll(Array.isArray(a) ? a.filter((x) => typeof x === 'string') : []);
    } catch (error) {
      logMsg('warn', `Could not read the keywords: ${shownError(error)}`);
    }
  }, [imageId]);
  useEffect(() => void load(), [load]);
  const write = async (next: string[]) => {
    setMine(next);
    try {
      await setImageKeywords(imageId, next);
    } catch (error) {
      logMsg('error', `Could not save the keywords: ${shownError(error)}`);
    }
    await load();
  };
  const commit = () => {
    const next = withKeyword(mine, typed);
    setTyped('');
    if (next) void write(next);
  };
  const suggestions = keywordSuggestions(all, mine);
  return (
    <div className="meta-keywords" data-testid="meta-keywords">
      <div className="face-heading">Keywords</div>
      <div className="chips">
        {mine.map((k) => (
          <span key={k} className="chip keyword" data-testid={`meta-keyword-${k}`}>
            {k}
            <button className="chip-x" aria-label={`Remove keyword ${k}`} data-testid={`meta-keyword-remove-${k}`} onClick={() => void write(mine.filter((x) => x !== k))}>
              ✕
            </button>
          </span>
        ))}
        {mine.length === 0 && <span className="panel-note">No keywords yet.</span>}
      </div>
      <input className="edit-field" list="meta-keyword-suggestions" data-testid="meta-keyword-add" placeholder="Add a keyword…" aria-label="Add a keyword" value={typed} onChange={(e) => setTyped(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && commit()} onBlur={commit} />
      <datalist id="meta-keyword-suggestions">
        {suggestions.slice(0, 200).map((k) => (
          <option key={k} value={k} />
        ))}
      </datalist>
    </div>
  );
}

export function MetadataTab() {
  const store = useAppStore();
  const imageId = useSelect((s) => s.activeImage);
  const img = useSelect((s) => s.images.find((i) => i.id === s.activeImage));
  const takesKey = useSelect((s) => JSON.stringify([s.takes[s.activeImage]?.map((t) => t.name) ?? null, s.activeTakes[s.activeImage] ?? null]));
  const [meta, setMeta] = useState<Record<string, unknown> | null | undefined>(undefined);
  const [lines, setLines] = useState<MetaLine[] | null>(null);
  const [filter, setFilter] = useState('');
  const [writing, setWriting] = useState(false);
  const stamp = img ? `${img.stars}|${img.flag}|${img.edited}` : '';

  const read = useCallback(async () => {
    if (imageId === '') return;
    setMeta(undefined);
    try {
      setMeta((await imageMetadata(store.getState(), imageId)) ?? null);
    } catch (error) {
      logMsg('warn', `Could not read the camera data: ${shownError(error)}`);
      setMeta(null);
    }
  }, [imageId, store]);
  useEffect(() => void read(), [read, stamp]);
  useEffect(() => {
    if (imageId === '') return;
    let live = true;
    setLines(null);
    imageMetadataAll(imageId).then(
      (all) => live && setLines((Array.isArray(all) ? all : []).slice(0, LINES_LIMIT).filter((l) => l && typeof l.name === 'string').map((l) => ({ group: String(l.group ?? ''), name: l.name, value: String(l.value ?? '') }))),
      () => live && setLines([]),
    );
    return () => {
      live = false;
    };
  }, [imageId]);

  if (!img || imageId === '') return <div className="panel-note" data-testid="metadata-tab">No photograph open.</div>;
  const s = store.getState();
  const write = async () => {
    if (!isDesktopShell()) {
      logMsg('info', 'Writing metadata needs the desktop app.');
      return;
    }
    setWriting(true);
    try {
      const st = store.getState();
      await writeImageMetadata(imageId, st.activeTakes[imageId] ?? '', takeRecords(st, imageId));
      const path = typeof meta?.path === 'string' ? sidecarPath(meta.path) : `${img.name}.xmp`;
      logDebug(`Wrote ${path}`);
      await read();
    } catch (error) {
      logMsg('error', `Could not write metadata: ${shownError(error)}`);
    } finally {
      setWriting(false);
    }
  };
  const camera = meta ? cameraRows(img, meta) : [];
  const groups = lines ? metadataGroups(lines, lines.length > FILTER_AFTER ? filter : '') : [];
  const hasXmp = meta ? meta.sidecar === true || (typeof meta.sidecar === 'string' && meta.sidecar !== '') : false;
  return (
    <div className="tab-panel" data-testid="metadata-tab" data-takes={takesKey}>
      <div className="face-heading">This workspace</div>
      <Rows rows={workspaceRows(s, img, meta ?? null)} testid="meta-workspace" />
      <Keywords imageId={imageId} />
      <div className="face-heading">Camera</div>
      {meta === undefined ? <div className="panel-note">Reading…</div> : camera.length === 0 ? <div className="panel-note">No camera data in this file.</div> : <Rows rows={camera} testid="meta-camera" />}
      <div className="face-heading">File metadata</div>
      {lines !== null && lines.length > FILTER_AFTER && <input className="edit-field" data-testid="meta-filter" placeholder="Filter by name or value" aria-label="Filter by name or value" value={filter} onChange={(e) => setFilter(e.target.value)} />}
      {lines === null ? (
        <div className="panel-note">Reading…</div>
      ) : lines.length === 0 ? (
        <div className="panel-note">Nothing beyond the camera readings in this file.</div>
      ) : groups.length === 0 ? (
        <div className="panel-note">Nothing matches.</div>
      ) : (
        groups.map((g) => (
          <div key={g.group} className="meta-group" data-testid={`meta-group-${g.group}`}>
            <div className="kicker">{g.group.toUpperCase()}</div>
            <Rows rows={g.lines.map((l) => [l.name, l.value] as const)} testid={`meta-lines-${g.group}`} />
          </div>
        ))
      )}
      <div className="meta-sidecar">
        <button className="chip" data-testid="meta-write-sidecar" data-hint="Write the rating, flag and takes to an XMP file beside the photograph" disabled={writing} onClick={() => void write()}>
          {writing ? 'WRITING…' : 'WRITE SIDECAR'}
        </button>
        <span className="kicker" data-testid="meta-sidecar-state">
          {hasXmp ? 'XMP on disk' : 'no XMP yet'}
        </span>
        <div className="panel-note">The rating and status go out as standard XMP, so other photo apps read them. Takes and their notes go in Tervix&apos;s own namespace. Your photograph is never written to.</div>
      </div>
    </div>
  );
}
