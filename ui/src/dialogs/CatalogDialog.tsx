// "Catalogs and recovery": this catalog's path and size, making, opening, moving and importing
// catalogs, backups, restores and recovery bundles, and the catalogs this computer knows. Actions
// run one at a time; those that change the catalog flush saves and begin a session load first
// and bring the session back after. Opened because the catalog does not open (a reason given), it
// shows its backups and recovery bundles first, newest first, each restorable from its row.
import { memo, useCallback, useEffect, useState } from 'react';
import {
  backupCatalog,
  catalogInfo,
  clearRecentCatalogs,
  createCatalog,
  createRecoveryBundle,
  forgetRecentCatalog,
  importCatalog,
  moveCatalog,
  openCatalog,
  pickCatalogDestination,
  pickCatalogFile,
  pickExportFolder,
  pickRecoveryDestination,
  recentCatalogs,
  recoveryCopies,
  restoreCatalog,
  revealCatalog,
  verifyRecoveryBundle,
  type RecentCatalog,
  type RecoveryCopy,
} from '../backend/wrappers';
import { errorText } from '../backend/command';
import { useDispatch, useSelect } from '../store/appStore';
import { aroundCatalogChange, availabilityText, humanBytes, mergeKnown, recoveryCopyLine, recoveryNote, switchCatalog, type CatalogSwitchDeps } from './catalogParts';
import { tracker } from '../export/tracker';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const baseName = (p: string) => p.split(/[\\/]/).pop() || p;
const cut = (e: unknown) => errorText(e).replace(/^Error: /, '');

export type CatalogDeps = Omit<CatalogSwitchDeps, 'openCatalog'> & { forgetApproval(path: string): void };

const TABS: ReadonlyArray<[id: string, label: string]> = [
  ['this', 'This catalog'],
  ['backup', 'Backup and recovery'],
  ['known', 'Catalogs this computer knows'],
];

export const CatalogDialog = memo(function CatalogDialog({ deps }: { deps: CatalogDeps }) {
  const dispatch = useDispatch();
  const open = useSelect((s) => s.catalogsOpen);
  const reason = useSelect((s) => s.catalogsReason);
  const [tab, setTab] = useState('this');
  const [info, setInfo] = useState<Record<string, unknown> | null>(null);
  const [known, setKnown] = useState<RecentCatalog[] | null>(null);
  const [checking, setChecking] = useState(false);
  const [copies, setCopies] = useState<RecoveryCopy[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState('');
  const [copied, setCopied] = useState(false);
  const d: CatalogSwitchDeps = { ...deps, openCatalog };

  const reread = useCallback(async (knownToo: boolean): Promise<string> => {
    let extra = '';
    try {
      setInfo(await catalogInfo());
    } catch (error) {
      extra = ` Could not read catalog information: ${cut(error)}`;
    }
    if (knownToo) {
      setChecking(true);
      const list = await recentCatalogs(true).catch(() => [] as RecentCatalog[]);
      setChecking(false);
      setKnown((old) => mergeKnown(old, list));
    }
    return extra;
  }, []);
  useEffect(() => {
    if (open) void reread(true);
  }, [open, reread]);
  // A catalog that does not open: its copies are what the dialog offers first.
  useEffect(() => {
    if (!open || !reason) {
      setCopies(null);
      return;
    }
    setTab('backup');
    let live = true;
    void recoveryCopies().then(
      (list) => live && setCopies(list),
      () => live && setCopies([]),
    );
    return () => {
      live = false;
    };
  }, [open, reason]);
  if (!open) return null;

  /** One action at a time; `changes` wraps it in the flush, session load and session return. */
  const act = async (work: () => Promise<string | null>, changes: boolean, switching = false) => {
    if (busy) return;
    setBusy(true);
    try {
      let text: string | null;
      if (changes) {
        let picked = true;
        text = await aroundCatalogChange(d, async () => {
          const t = await work();
          if (t === null) picked = false;
          return t ?? '';
        });
        if (!picked && text === '') text = null;
      } else {
        text = await work().catch((e: unknown) => cut(e));
      }
      if (text !== null) setNote(text + (await reread(switching)));
    } finally {
      setBusy(false);
    }
  };
  const catalogPath = str(info?.path);
  const rest = Math.max(0, num(info?.total_bytes) - num(info?.irreplaceable_bytes));
  /** Restores the catalog from the copy at `file` and switches to the restored catalog. */
  const restoreFrom = async (file: string): Promise<string> => {
    const r = ((await tracker.watchOp('restore', () => restoreCatalog(file), 'Restoring the catalog')) ?? {}) as Record<string, unknown>;
    const restored = str(r.path) || catalogPath;
    deps.forgetApproval(restored);
    const switched = await switchCatalog(d, restored);
    // The catalog opens again: the reason it was offered copies for is gone.
    if (reason) dispatch({ type: 'open_catalogs' });
    // The answer names where the previous catalog went as `replaced` (empty when there was none).
    const replaced = str(r.replaced);
    const aside = replaced ? ` The previous catalog was renamed ${baseName(replaced)} beside it.` : '';
    return `Restored ${num(r.folders)} folders and ${num(r.images)} photographs from the copy.${aside} ${switched}`;
  };
  return (
    <div className="scrim">
      <div className="modal wide" role="dialog" data-testid="catalog-dialog">
        <h2>Catalogs and recovery</h2>
        {reason && (
          <p className="note" role="alert" data-testid="catalog-reason">
            {reason}
          </p>
        )}
        <div className="row">
          {TABS.map(([id, label]) => (
            <button key={id} className={`btn chip${tab === id ? ' on' : ''}`} data-testid={`catalog-tab-${id}`} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {tab === 'this' && (
          <div>
            <div className="row">
              <span data-testid="catalog-path">{catalogPath}</span>
              <button className="btn chip" disabled={busy} onClick={() => void revealCatalog().catch(() => {})}>
                Show on disk
              </button>
            </div>
            {info && (
              <p className="note" data-testid="catalog-stats">
                {num(info.images)} photographs · {num(info.folders)} folders · {num(info.hidden)} hidden · {humanBytes(num(info.total_bytes))} on disk. {humanBytes(num(info.irreplaceable_bytes))} of that cannot be regenerated. The other {humanBytes(rest)} is
                thumbnail cache, cleared from Preferences, Storage.
              </p>
            )}
            <div className="row">
              <button className="btn" disabled={busy} data-testid="catalog-new" onClick={() => void act(async () => {
                const dest = await pickCatalogDestination('catalog.sqlite');
                if (!dest) return null;
                await createCatalog(dest);
                return `Now using the new catalog at ${dest}.`;
              }, true, true)}>
                New catalog…
              </button>
              <button className="btn" disabled={busy} data-testid="catalog-open" onClick={() => void act(async () => {
                const file = await pickCatalogFile();
                return file ? switchCatalog(d, file) : null;
              }, false, true)}>
                Open catalog…
              </button>
              <button className="btn" disabled={busy} data-testid="catalog-move" onClick={() => void act(async () => {
                const dest = await pickCatalogDestination(baseName(catalogPath) || 'catalog.sqlite');
                if (!dest) return null;
                await tracker.watchOp('move', () => moveCatalog(dest), 'Moving the catalog');
                return `The catalog now lives at ${dest}. The old file was renamed beside its folder with the date.`;
              }, true, true)}>
                Move catalog…
              </button>
              <button className="btn" disabled={busy} data-testid="catalog-import" onClick={() => void act(async () => {
                const file = await pickCatalogFile();
                if (!file) return null;
                const r = ((await tracker.watchOp('import', () => importCatalog(file), 'Importing a catalog')) ?? {}) as Record<string, unknown>;
                return `Added ${num(r.images_added)} photographs and ${num(r.folders_added)} folders. ${num(r.images_skipped)} were already here and were left as they are.`;
              }, true)}>
                Import into this one…
              </button>
            </div>
          </div>
        )}
        {tab === 'backup' && copies !== null && (
          <div data-testid="catalog-copies">
            {copies.length === 0 ? (
              <p className="note">
                No backups or recovery bundles were found beside the catalog, in its backup folder or in your home folder. Restore catalog from copy… restores one kept elsewhere.
              </p>
            ) : (
              <>
                <p className="note">Backups and recovery bundles of this catalog, newest first:</p>
                {copies.map((c, i) => (
                  <div key={c.path} className="folder-row" data-testid={`catalog-copy-${i}`}>
                    <span className="name">{c.name}</span>
                    <span className="note">{recoveryCopyLine(c)}</span>
                    <button className="btn chip" disabled={busy} data-testid={`catalog-copy-restore-${i}`} onClick={() => void act(() => restoreFrom(c.path), false, true)}>
                      Restore
                    </button>
                  </div>
                ))}
              </>
            )}
          </div>
        )}
        {tab === 'backup' && (
          <div className="row">
            <button className="btn" disabled={busy} data-testid="catalog-backup" onClick={() => void act(async () => {
              const dest = await pickCatalogDestination('tervix-backup.sqlite');
              if (!dest) return null;
              const r = ((await tracker.watchOp('backup', () => backupCatalog(dest, false), 'Backing up the catalog')) ?? {}) as Record<string, unknown>;
              return `Backed up ${num(r.images)} photographs to ${str(r.path) || dest} (${humanBytes(num(r.bytes))}, ${num(r.thumbnails_dropped)} thumbnails left out).`;
            }, false)}>
              Catalog backup…
            </button>
            <button className="btn" disabled={busy} data-testid="catalog-restore" onClick={() => void act(async () => {
              const file = await pickCatalogFile();
              return file ? restoreFrom(file) : null;
            }, false, true)}>
              Restore catalog from copy…
            </button>
            <button className="btn" disabled={busy} data-testid="catalog-bundle" onClick={() => void act(async () => {
              const dest = await pickRecoveryDestination();
              if (!dest) return null;
              return recoveryNote(((await createRecoveryBundle(dest)) ?? {}) as Record<string, unknown>);
            }, false)}>
              Recovery bundle…
            </button>
            <button className="btn" disabled={busy} data-testid="catalog-verify" onClick={() => void act(async () => {
              const dir = await pickExportFolder();
              if (!dir) return null;
              return recoveryNote(((await verifyRecoveryBundle(dir)) ?? {}) as Record<string, unknown>);
            }, false)}>
              Verify recovery bundle…
            </button>
          </div>
        )}
        {tab === 'known' && (
          <div data-testid="catalog-known">
            {known === null ? (
              <p className="note">Reading remembered catalogs…</p>
            ) : known.length === 0 ? (
              <p className="note">Nothing yet. Catalogs you open appear here.</p>
            ) : (
              known.map((c) => {
                const active = c.active === true;
                const exists = availabilityText(c.exists, checking);
                return (
                  <div key={c.path} className="folder-row">
                    <span className="name">
                      {active ? '✓ ' : ''}
                      {str(c.name) || baseName(c.path)}
                      {exists}
                    </span>
                    <span className="note">{c.path}</span>
                    <button className="btn chip" disabled={busy || active || c.exists === false} onClick={() => void act(() => switchCatalog(d, c.path), false, true)}>
                      Switch
                    </button>
                    <button className="btn chip" disabled={busy} onClick={() => void forgetRecentCatalog(c.path).then((l) => setKnown((old) => mergeKnown(old, l)), () => {})}>
                      Remove
                    </button>
                  </div>
                );
              })
            )}
            <button className="btn" disabled={busy} onClick={() => void clearRecentCatalogs().then((l) => setKnown((old) => mergeKnown(old, l)), () => {})}>
              Clear list
            </button>
          </div>
        )}
        {busy && <p className="note">Working…</p>}
        {note && (
          <div className="row">
            <pre className="note" data-testid="catalog-note" style={{ whiteSpace: 'pre-wrap' }}>
              {note}
            </pre>
            <button
              className="btn chip"
              onClick={() =>
                void navigator.clipboard?.writeText(note).then(() => {
                  setCopied(true);
                  setTimeout(() => setCopied(false), 1500);
                })
              }
            >
              {copied ? '✓' : 'Copy'}
            </button>
          </div>
        )}
        <div className="buttons">
          <button className="btn" data-testid="catalog-close" disabled={busy} onClick={() => dispatch({ type: 'close_catalogs' })}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
});
