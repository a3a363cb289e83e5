// The Collections section of the Library panel: the "+" chip and its name field, and one row per
// collection: its name (a click opens it, a double-click renames it), the look badge, the button
// that adds the open photograph (or takes it out of the open collection), the count and delete.
import { memo, useEffect, useState, type KeyboardEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { errorText } from '../backend/command';
import { exportTo, loadCollection, pickExportFolder, revealFolder, serveCacheDir, serveStart, serveStatus, serveStop, writeGallery } from '../backend/wrappers';
import type { CollectionRecord } from '../backend/wrappers/library';
import { logMsg } from '../log/log';
import { useLibrary } from './context';
import { graphFor } from '../export/graphChoice';
import { shareCollection, shareStatusOf, writeWebGallery, type ShareDeps, type ShareStatus } from './share';

function ShareBanner({ status, onStop }: { status: ShareStatus; onStop(): void }) {
  const dispatch = useDispatch();
  const live = useSelect((s) => s.serveLive);
  const [copied, setCopied] = useState(false);
  return (
    <div className="serve-banner" data-testid="serve-banner">
      <div className="row">
        <span className="kicker">SERVING · {status.name}</span>
        <button
          className="btn chip"
          data-hint="Copy the link"
          onClick={() =>
            void navigator.clipboard?.writeText(status.url).then(() => {
              setCopied(true);
              setTimeout(() => setCopied(false), 1200);
            })
          }
        >
          {copied ? '✓' : 'Copy'}
        </button>
        <button className={`btn chip${live ? ' on' : ''}`} data-hint="LIVE: re-render into the share as you edit; /live shows the active photo full screen" onClick={() => dispatch({ type: 'toggle_serve_live' })}>
          LIVE
        </button>
        <button className="btn chip" data-testid="serve-stop" onClick={onStop}>
          Stop
        </button>
      </div>
      <div className="note">{status.url}</div>
      <div className="note">
        {status.count} photos, view only. Anyone on your network with this link can see them.
        {live ? ' Live: edits re-render into the share; add /live to the link for the proofing view.' : ''}
      </div>
    </div>
  );
}

function NameField({ initial, placeholder, testid, onDone }: { initial: string; placeholder: string; testid: string; onDone(name: string | null): void }) {
  const [text, setText] = useState(initial);
  const keys = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter') onDone(text.trim() === '' ? null : text.trim());
    else if (e.key === 'Escape') onDone(null);
  };
  return (
    <input
      className="name-field"
      data-testid={testid}
      autoFocus
      placeholder={placeholder}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onFocus={(e) => e.currentTarget.select()}
      onKeyDown={keys}
      onBlur={() => onDone(null)}
    />
  );
}

export const Collections = memo(function Collections() {
  const dispatch = useDispatch();
  const { collections: steps, flows } = useLibrary();
  const rows = useSelect((s) => s.collections) as unknown as CollectionRecord[];
  const open = useSelect((s) => s.activeCollection);
  const active = useSelect((s) => s.activeImage);
  const [making, setMaking] = useState(false);
  const [renaming, setRenaming] = useState<number | null>(null);
  const store = useAppStore();
  const [status, setStatus] = useState<ShareStatus | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  useEffect(() => {
    void serveStatus().then((v) => setStatus(shareStatusOf(v)), () => {});
  }, []);
  const shareDeps: ShareDeps = {
    loadCollection,
    serveCacheDir,
    graphFor: async (id) => (await graphFor(store.getState(), id)).graph,
    exportTo,
    serveStart: (name, items, dir, simple) => serveStart(name, items, dir, simple),
    pickExportFolder,
    writeGallery,
    revealFolder,
    simpleLink: () => store.getState().prefs.serveSimpleLink === true,
    progress: setProgress,
    log: (level, text) => logMsg(level, text),
  };
  const share = (c: CollectionRecord) =>
    void shareCollection(shareDeps, c.id, c.name).then(
      (st) => st && setStatus(st),
      (e: unknown) => logMsg('error', `Could not share "${c.name}": ${errorText(e).replace(/^Error: /, '')}`),
    );
  const gallery = (c: CollectionRecord) =>
    void writeWebGallery(shareDeps, c.id, c.name).catch((e: unknown) => logMsg('error', `Could not write the gallery: ${errorText(e).replace(/^Error: /, '')}`));

  const toggleMember = async (c: CollectionRecord) => {
    if (!active) return;
    if (open === c.id) await steps.changeMembership([active], 'remove', { id: c.id, name: c.name });
    else await steps.changeMembership([active], 'add', { id: c.id, name: c.name });
  };
  const askDelete = (c: CollectionRecord) =>
    dispatch({
      type: 'ask_confirm',
      action: { type: 'delete_collection', kind: 'delete_collection', id: c.id, name: c.name, count: c.count, open: open === c.id, back: flows.lastFolder },
    });

  return (
    <div
      className="collections"
      data-testid="collections-list"
      onClick={(e) => {
        if (e.target === e.currentTarget && typeof open === 'number') void flows.leaveCollection();
      }}
    >
      <div className="row" style={{ justifyContent: 'flex-end' }}>
        <button className="btn chip" data-testid="collection-new" data-hint="Make a new collection" onClick={() => setMaking(true)}>
          +
        </button>
      </div>
      {making && (
        <NameField
          initial=""
          placeholder="Collection name"
          testid="collection-name"
          onDone={(name) => {
            setMaking(false);
            if (name) void steps.create(name);
          }}
        />
      )}
      {status && <ShareBanner status={status} onStop={() => void serveStop().then(() => setStatus(null), () => {})} />}
      {progress && (
        <div className="note" data-testid="serve-progress">
          Preparing share… {progress.done}/{progress.total}
        </div>
      )}
      {rows.length === 0 && !making && <div className="panel-note">No collections yet.</div>}
      {rows.map((c) => (
        <div key={c.id} className={`folder-row${open === c.id ? ' on' : ''}`} data-testid="collection-row" data-name={c.name}>
          {renaming === c.id ? (
            <NameField
              initial={c.name}
              placeholder="Collection name"
              testid="collection-rename"
              onDone={(name) => {
                setRenaming(null);
                if (name && name !== c.name) void steps.rename(c.id, name);
              }}
            />
          ) : (
            <span
              className="name"
              data-testid="collection-open"
              data-hint="Show this collection's photographs; double-click to rename it"
              onClick={() => void flows.openCollection(c.id, c.name)}
              onDoubleClick={() => setRenaming(c.id)}
            >
              {c.name}
            </span>
          )}
          {c.hasLook && <span className="kicker">LOOK</span>}
          <button
            className="btn chip"
            data-testid="collection-member"
            disabled={!active}
            data-hint={open === c.id ? 'Take the open photograph out of this collection' : 'Add the open photograph to this collection'}
            onClick={() => void toggleMember(c)}
          >
            {open === c.id ? '−' : '+'}
          </button>
          <span className="count" data-testid="collection-count">
            {c.count}
          </span>
          <button className="btn chip" data-testid="collection-share" data-hint="Share this collection view-only on your network" onClick={() => share(c)}>
            ⇪
          </button>
          <button className="btn chip" data-testid="collection-gallery" data-hint="Write this collection as a web gallery into a folder" onClick={() => gallery(c)}>
            ▦
          </button>
          <button className="btn chip" data-testid="collection-delete" data-hint="Delete this collection (its photographs stay); Undo brings it back" onClick={() => askDelete(c)}>
            ✕
          </button>
        </div>
      ))}
    </div>
  );
});
