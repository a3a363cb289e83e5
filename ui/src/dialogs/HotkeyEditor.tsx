// The hotkey editor of the preferences: every command of the hotkey table by group, its binding
// button (which captures the next chord), clear and reset, the filter, the conflict warning, and
// the export and import of the user's map.
import { useEffect, useRef, useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { HOTKEY_GROUPS, bindingFor, displayBinding, exportHotkeys, hotkeyEntry, isMacPlatform, type HotkeyOverrides } from '../index/hotkeys';
import { logMsg } from '../log/log';
import { HOTKEY_FILE_LIMIT, HOTKEY_FILE_NAME, captureChord, conflictWarning, filterHotkeys, nothingMatches, readHotkeyImport, withBinding, withoutOverride } from './hotkeyEdit';

function download(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export function HotkeyEditor() {
  const { dispatch } = useAppStore();
  const overrides = useSelect((s) => (s.prefs.hotkeys ?? {}) as HotkeyOverrides);
  const [query, setQuery] = useState('');
  const [capturing, setCapturing] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const mac = isMacPlatform();
  const store = (hotkeys: Record<string, unknown>) => dispatch({ type: 'set_prefs', prefs: { hotkeys } });

  // While a binding button captures, the next chord is taken before anything else sees it.
  useEffect(() => {
    if (capturing === null) return undefined;
    const key = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const got = captureChord(e);
      if (got.kind === 'wait') return;
      if (got.kind === 'bind') store(withBinding(overrides, capturing, got.chord));
      setCapturing(null);
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  });

  const importFile = async (f: File | undefined) => {
    if (!f) return;
    try {
      if (f.size > HOTKEY_FILE_LIMIT) throw new Error(`That is not a hotkey map: the file is larger than ${HOTKEY_FILE_LIMIT / 1024} KiB`);
      const read = readHotkeyImport(await f.text());
      store(read.hotkeys);
      logMsg('info', read.message);
    } catch (e) {
      logMsg('error', e instanceof Error ? e.message : String(e));
    }
  };

  const shown = filterHotkeys(query, overrides);
  const warning = conflictWarning(overrides);
  const changed = Object.keys(overrides).some((id) => hotkeyEntry(id) && bindingFor(id, overrides) !== hotkeyEntry(id)!.binding);
  return (
    <div className="hotkey-editor">
      <div className="hotkey-tools">
        <input type="search" placeholder="Filter shortcuts..." data-testid="hotkey-search" value={query} onChange={(e) => setQuery(e.target.value)} />
        <button
          className="btn"
          data-testid="hotkey-export"
          data-hint={`Save your shortcuts as ${HOTKEY_FILE_NAME}.`}
          onClick={() => {
            download(HOTKEY_FILE_NAME, exportHotkeys(overrides));
            logMsg('info', 'Exported hotkeys');
          }}
        >
          EXPORT
        </button>
        <button className="btn" data-testid="hotkey-import" data-hint="Read shortcuts from a file saved with EXPORT." onClick={() => file.current?.click()}>
          IMPORT
        </button>
        <input ref={file} type="file" accept=".json,application/json" hidden data-testid="hotkey-import-file" onChange={(e) => void importFile(e.target.files?.[0]).finally(() => (e.target.value = ''))} />
        <button className="btn" data-testid="hotkey-reset-all" disabled={!changed} data-hint={changed ? 'Put every shortcut back to its default.' : 'Put every shortcut back to its default. Nothing was changed yet.'} onClick={() => store({})}>
          RESET ALL
        </button>
      </div>
      {warning && (
        <div className="hotkey-conflicts" data-testid="hotkey-conflicts" role="alert">
          {warning}
        </div>
      )}
      <div data-testid="hotkey-list">
        {shown.length === 0 && <div className="prefs-note">{nothingMatches(query)}</div>}
        {HOTKEY_GROUPS.map((group) => {
          const rows = shown.filter((h) => h.group === group);
          if (rows.length === 0) return null;
          return (
            <div key={group} className="hotkey-group">
              <div className="prefs-heading">{group}</div>
              {rows.map((h) => {
                const binding = bindingFor(h.id, overrides);
                const own = Object.prototype.hasOwnProperty.call(overrides, h.id);
                return (
                  <div key={h.id} className="hotkey-row" data-testid={`hotkey-row-${h.id}`} data-hint={h.blurb}>
                    <span className="hotkey-label">{h.label}</span>
                    <button className={`btn hotkey-bind${capturing === h.id ? ' on' : ''}`} data-testid={`hotkey-bind-${h.id}`} data-hint="Press, then type the new shortcut; Escape keeps the old one." onClick={() => setCapturing(capturing === h.id ? null : h.id)}>
                      {capturing === h.id ? 'press keys...' : binding === '' ? 'unbound' : displayBinding(binding, mac)}
                    </button>
                    <button className="btn" data-testid={`hotkey-clear-${h.id}`} data-hint="Leave this command without a shortcut." disabled={binding === ''} onClick={() => store(withBinding(overrides, h.id, ''))}>
                      ✕
                    </button>
                    <button className="btn" data-testid={`hotkey-reset-${h.id}`} data-hint="Put this shortcut back to its default." disabled={!own} onClick={() => store(withoutOverride(overrides, h.id))}>
                      ↺
                    </button>
                  </div>
                );
              })}
            </div>
          );
        })}
      </div>
    </div>
  );
}
