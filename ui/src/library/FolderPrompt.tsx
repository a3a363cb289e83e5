// The Open Folder prompt of a page without the desktop's folder dialog: a path field (typing the
// whole path still works), the folders opened before, and a browser of the folders on disk that
// starts at the open folder (else the most recent one, else the home folder). Enter or Open
// answers the path in the field, Escape or Cancel answers nothing.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { homeDir } from '../../shell/path';
import { setFolderPrompt } from '../../shell/transport';
import { listFolders, listSubfolders, type FolderRecord } from '../backend/wrappers';
import { errorText } from '../backend/command';
import { useSelect } from '../store/appStore';

interface Asked {
  title: string;
  answer(path: string | null): void;
}

interface Entry {
  name: string;
  path: string;
}

/** The folder a path lies in, or null at the top of its tree. */
export function parentFolder(path: string): string | null {
  const cut = path.replace(/[\\/]+$/, '');
  const at = Math.max(cut.lastIndexOf('/'), cut.lastIndexOf('\\'));
  if (at < 0) return null;
  // "/x" goes up to "/", "C:\x" to "C:\".
  const parent = cut.slice(0, at + 1);
  const trimmed = parent.replace(/[\\/]+$/, '');
  return trimmed === '' || /^[A-Za-z]:$/.test(trimmed) ? parent : trimmed;
}

/** Arrow Down and Up, Home and End move between the rows of a list; Enter runs `open`. */
function rowKeys(e: KeyboardEvent<HTMLElement>, open: () => void): void {
  const rows = [...(e.currentTarget.parentElement?.children ?? [])] as HTMLElement[];
  const i = rows.indexOf(e.currentTarget);
  const to = e.key === 'ArrowDown' ? i + 1 : e.key === 'ArrowUp' ? i - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? rows.length - 1 : null;
  if (to !== null) rows[Math.max(0, Math.min(rows.length - 1, to))]?.focus();
  else if (e.key === 'Enter') open();
  else return;
  e.preventDefault();
  e.stopPropagation();
}

/** Installs the prompt for the page's transport and shows it while a folder is asked for. */
export const FolderPrompt = memo(function FolderPrompt() {
  const [asked, setAsked] = useState<Asked | null>(null);
  useEffect(() => {
    setFolderPrompt(
      (title) =>
        new Promise((resolve) => {
          setAsked({
            title,
            answer: (path) => {
              setAsked(null);
              resolve(path);
            },
          });
        }),
    );
    return () => setFolderPrompt(null);
  }, []);
  return asked ? <FolderPromptDialog asked={asked} /> : null;
});

function FolderPromptDialog({ asked }: { asked: Asked }) {
  const open = useSelect((s) => (s.activeCollection === null ? s.activeFolderPath : null));
  const [path, setPath] = useState('');
  const [recent, setRecent] = useState<FolderRecord[]>([]);
  const [dir, setDir] = useState<string | null>(null);
  const [entries, setEntries] = useState<Entry[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  // Where the browser starts: the open folder, else the most recent folder, else home.
  useEffect(() => {
    let live = true;
    void listFolders()
      .catch(() => [] as FolderRecord[])
      .then(async (folders) => {
        if (!live) return;
        setRecent(folders);
        const start = open ?? folders[0]?.path ?? (await homeDir().catch(() => null));
        if (live && start) setDir(start);
      });
    return () => {
      live = false;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (dir === null) return undefined;
    let live = true;
    listSubfolders(dir).then(
      (list) => {
        if (!live) return;
        setEntries(list);
        setProblem(null);
      },
      (error: unknown) => {
        if (!live) return;
        setEntries([]);
        setProblem(`Cannot read ${dir}: ${errorText(error).replace(/^Error: /, '')}`);
      },
    );
    return () => {
      live = false;
    };
  }, [dir]);

  const browse = (to: string) => {
    setDir(to);
    setPath(to);
  };
  const choose = (to: string) => asked.answer(to);
  const keys = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      asked.answer(null);
    }
  };
  const up = dir === null ? null : parentFolder(dir);
  return (
    <div className="scrim" onMouseDown={(e) => e.target === e.currentTarget && asked.answer(null)}>
      <div className="modal wide folder-prompt" role="dialog" aria-modal="true" aria-label={asked.title} data-testid="folder-prompt" onKeyDown={keys}>
        <h2>Open folder</h2>
        <p className="dim">{asked.title}</p>
        <input
          ref={field}
          className="folder-prompt-path"
          data-testid="folder-prompt-path"
          aria-label="Folder path"
          placeholder="The full path of a folder of photographs"
          value={path}
          autoFocus
          onChange={(e) => setPath(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            choose(path);
          }}
        />
        <div className="folder-prompt-lists">
          <div className="folder-prompt-recent">
            <div className="kicker">Recent</div>
            {recent.length === 0 ? (
              <div className="panel-note">Folders you open appear here.</div>
            ) : (
              <div role="listbox" aria-label="Recent folders" data-testid="folder-prompt-recent">
                {recent.map((f) => (
                  <div key={f.path} className="folder-row" role="option" aria-selected={f.path === path} tabIndex={0} data-testid="folder-prompt-recent-row" data-path={f.path} title={f.path} onClick={() => browse(f.path)} onDoubleClick={() => choose(f.path)} onKeyDown={(e) => rowKeys(e, () => choose(f.path))}>
                    <span>{f.name}</span>
                    <span className="count">{f.count}</span>
                  </div>
                ))}
              </div>
            )}
          </div>
          <div className="folder-prompt-browse">
            <div className="row folder-prompt-where">
              <button className="btn" data-testid="folder-prompt-up" disabled={up === null} onClick={() => up !== null && browse(up)} data-hint="The folder above">
                ↑ Up
              </button>
              <span className="dim" data-testid="folder-prompt-dir" title={dir ?? ''}>
                {dir ?? ''}
              </span>
            </div>
            {problem !== null ? (
              <div className="panel-note" data-testid="folder-prompt-problem">
                {problem}
              </div>
            ) : entries.length === 0 ? (
              <div className="panel-note">No folders inside.</div>
            ) : (
              <div role="listbox" aria-label="Folders inside" data-testid="folder-prompt-entries">
                {entries.map((f) => (
                  <div key={f.path} className="folder-row" role="option" aria-selected={false} tabIndex={0} data-testid="folder-prompt-entry" data-path={f.path} title={f.path} onClick={() => setPath(f.path)} onDoubleClick={() => browse(f.path)} onKeyDown={(e) => rowKeys(e, () => browse(f.path))}>
                    <span>{f.name}</span>
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>
        <div className="buttons">
          <button className="btn" data-testid="folder-prompt-cancel" onClick={() => asked.answer(null)}>
            Cancel
          </button>
          <button className="btn on" data-testid="folder-prompt-open" disabled={path.trim() === ''} onClick={() => choose(path)}>
            Open
          </button>
        </div>
      </div>
    </div>
  );
}
