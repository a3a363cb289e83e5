// The preferences dialog: the categories, their rows and controls, the search over every row, the
// landing on a row asked for by a menu or the assistant, and the hotkey editor. Store settings go
// through "set_prefs" (whose sanitiser holds each range), the few UI settings through
// "set_ui_setting", the app zoom is the page's own preference.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { clearProxies, clearSmartRasters, clearThumbnails, revealCatalog, revealProxies, revealSmartRasters, storageInfo } from '../backend/wrappers';
import { tracker } from '../export/tracker';
import { logMsg } from '../log/log';
import { CHROME_ZOOM_STEPS, applyChromeZoom, chromeZoomFactor } from '../index/zoom';
import { setUiPref } from '../index/uiPrefs';
import { HotkeyEditor } from './HotkeyEditor';
import { NumberBox, PrefsPanel, hasPrefsPanel } from './PrefsPanels';
import { SearchDialog } from './SearchDialog';
import { NO_PREFS_MATCH, PREFS_CATEGORIES, PREFS_ROWS, STORAGE_CACHES, numberHint, prefsRow, rowListed, searchPrefs, storageSizeText, type PrefsCategory, type PrefsRow } from './prefsRows';

const LANDING_SCROLL_MS = 40;
const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');
const LANDING_HIGHLIGHT_MS = 2200;

function StoragePanel() {
  const [info, setInfo] = useState<Record<string, unknown> | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [why, setWhy] = useState<string | null>(null);
  const load = () =>
    void storageInfo().then(
      (v) => (setInfo(v), setWhy(null)),
      (e: unknown) => (setInfo(null), setWhy(errorText(e))),
    );
  useEffect(load, []);
  const clear = (id: string, label: string, task: () => Promise<unknown>) => {
    setBusy(id);
    tracker
      .watchOp(`clear-${id}`, task, `Clearing ${label.toLowerCase()}`)
      .catch((e: unknown) => logMsg('error', `Could not clear the ${label.toLowerCase()}: ${errorText(e)}`))
      .finally(() => {
        setBusy(null);
        load();
      });
  };
  const clearers = { thumbnails: clearThumbnails, proxies: clearProxies, rasters: clearSmartRasters } as const;
  // The thumbnails live in the catalog file, so theirs is the catalog's folder.
  const revealers = { thumbnails: revealCatalog, proxies: revealProxies, rasters: revealSmartRasters } as const;
  const reveal = (label: string, task: () => Promise<unknown>) => void task().catch((e: unknown) => logMsg('error', `Could not show the ${label.toLowerCase()}: ${errorText(e)}`));
  return (
    <div data-testid="prefs-storage">
      {why !== null && <div className="prefs-note">The cache sizes cannot be read now: {why}</div>}
      {STORAGE_CACHES.map(({ id, label, bytes }) => (
        <div key={id} className="prefs-storage-row">
          <span>{label}</span>
          <span data-testid={`prefs-storage-size-${id}`}>{storageSizeText(info, bytes)}</span>
          <button className="btn" disabled={busy !== null} data-testid={`prefs-storage-clear-${id}`} data-hint={`Delete the ${label.toLowerCase()}; they are made again when needed.`} onClick={() => clear(id, label, clearers[id])}>
            {busy === id ? 'Clearing...' : 'CLEAR'}
          </button>
          <button className="btn" data-testid={`prefs-storage-reveal-${id}`} data-hint={`Show where the ${label.toLowerCase()} are kept, in the file manager.`} onClick={() => reveal(label, revealers[id])}>
            SHOW ON DISK
          </button>
        </div>
      ))}
    </div>
  );
}

function RowControl({ row }: { row: PrefsRow }) {
  const { dispatch } = useAppStore();
  const prefs = useSelect((s) => s.prefs) as unknown as Record<string, unknown>;
  const ui = useSelect((s) => s) as unknown as Record<string, unknown>;
  const [zoom, setZoom] = useState(chromeZoomFactor);
  const c = row.control;
  const set = (key: string, value: unknown, isUi?: boolean) => dispatch(isUi ? { type: 'set_ui_setting', key, value } : { type: 'set_prefs', prefs: { [key]: value } });
  switch (c.kind) {
    case 'switch': {
      const raw = c.ui ? ui[c.key] : prefs[c.key];
      const on = typeof raw === 'boolean' ? raw : c.fallback === true;
      return (
        <button className={`switch${on ? ' on' : ''}`} role="switch" aria-checked={on} aria-label={row.label} data-testid={`prefs-switch-${row.id}`} data-hint={c.hints ? c.hints[on ? 0 : 1] : undefined} onClick={() => set(c.key, !on, c.ui)} />
      );
    }
    case 'numbers':
      return (
        <div className="prefs-numbers">
          {c.fields.map((f) => (
            <NumberBox key={f.key} spec={f} value={prefs[f.key]} onValue={(v) => set(f.key, v)} />
          ))}
        </div>
      );
    case 'choice': {
      const current = c.ui ? ui[c.key] : prefs[c.key];
      return (
        <div className="seg">
          {c.options.map(([value, label]) => (
            <button key={String(value)} className={`btn${current === value ? ' on' : ''}`} aria-pressed={current === value} data-testid={`prefs-choice-${row.id}-${value}`} onClick={() => set(c.key, value, c.ui)}>
              {label}
            </button>
          ))}
        </div>
      );
    }
    case 'color':
      return <input type="color" data-testid={`prefs-color-${row.id}`} value={typeof prefs[c.key] === 'string' ? (prefs[c.key] as string) : '#ffffff'} onChange={(e) => set(c.key, e.target.value)} />;
    case 'zoom':
      return (
        <div className="seg">
          {CHROME_ZOOM_STEPS.map((z) => (
            <button
              key={z}
              className={`btn${Math.abs(zoom - z) < 0.001 ? ' on' : ''}`}
              data-testid={`prefs-zoom-${Math.round(z * 100)}`}
              onClick={() => {
                setUiPref('chromeZoom', z);
                setZoom(applyChromeZoom(z));
              }}
            >
              {Math.round(z * 100)}%
            </button>
          ))}
        </div>
      );
    case 'panel':
      if (c.panel === 'hotkeys') return <HotkeyEditor />;
      if (c.panel === 'storage') return <StoragePanel />;
      if (hasPrefsPanel(c.panel)) return <PrefsPanel name={c.panel} />;
      return <div className="prefs-note">Set in its own panel where the feature lives.</div>;
    default:
      return null;
  }
}

function Row({ row, lit }: { row: PrefsRow; lit: boolean }) {
  const prefs = useSelect((s) => s.prefs) as unknown as Record<string, unknown>;
  return (
    <div className={`prefs-row${lit ? ' lit' : ''}`} data-testid={`prefs-row-${row.id}`} data-hint={numberHint(row, prefs)}>
      <div className="prefs-row-text">
        <div className="prefs-label">{row.label}</div>
        <div className="prefs-desc">{row.description}</div>
      </div>
      <RowControl row={row} />
    </div>
  );
}

export function Preferences() {
  const { dispatch } = useAppStore();
  const landing = useSelect((s) => s.prefsLanding);
  const experimental = useSelect((s) => s.prefs.experimentalFeatures);
  const features = useMemo(() => ({ experimental: experimental === true, tether: experimental === true }), [experimental]);
  const [tab, setTab] = useState<PrefsCategory>(() => prefsRow(landing)?.category ?? 'general');
  const [query, setQuery] = useState('');
  const [lit, setLit] = useState<string | null>(null);
  const body = useRef<HTMLDivElement>(null);

  const land = (id: string) => {
    const row = prefsRow(id);
    if (!row) return;
    setQuery('');
    setTab(row.category);
    setLit(id);
  };
  useEffect(() => {
    if (landing) land(landing);
  }, [landing]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (lit === null) return undefined;
    const scroll = setTimeout(() => body.current?.querySelector(`[data-testid="prefs-row-${lit}"]`)?.scrollIntoView({ block: 'center' }), LANDING_SCROLL_MS);
    const end = setTimeout(() => setLit(null), LANDING_HIGHLIGHT_MS);
    return () => {
      clearTimeout(scroll);
      clearTimeout(end);
    };
  }, [lit, tab]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) dispatch({ type: 'close_prefs' });
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [dispatch]);

  const results = searchPrefs(query, features);
  const rows = PREFS_ROWS.filter((row) => row.category === tab && rowListed(row, features));
  return (
    <SearchDialog idPrefix="prefs" title="Preferences" testid="preferences" className="prefs-dialog" placeholder="Search preferences..." query={query} onQuery={setQuery} onClose={() => dispatch({ type: 'close_prefs' })}>
          <div className="prefs-tabs" role="tablist">
            {PREFS_CATEGORIES.map(([id, label]) => (
              <button key={id} role="tab" aria-selected={tab === id && query === ''} className={`prefs-tab${tab === id ? ' on' : ''}${id === 'adjust-sections' ? ' sub' : ''}`} data-testid={`prefs-tab-${id}`} onClick={() => (setQuery(''), setTab(id))}>
                {label}
              </button>
            ))}
          </div>
          <div className="prefs-body" ref={body}>
            {query.trim() !== '' ? (
              <div data-testid="prefs-search-results">
                <div className="prefs-heading">Search results</div>
                {results.length === 0 ? (
                  <div className="prefs-note">{NO_PREFS_MATCH}</div>
                ) : (
                  results.map((row) => (
                    <button key={row.id} className="prefs-result" data-testid={`prefs-result-${row.id}`} onClick={() => land(row.id)}>
                      <b>{row.label}</b> <span>{PREFS_CATEGORIES.find(([c]) => c === row.category)?.[1]}</span>
                    </button>
                  ))
                )}
              </div>
            ) : (
              rows.map((row) => <Row key={row.id} row={row} lit={lit === row.id} />)
            )}
          </div>
    </SearchDialog>
  );
}
