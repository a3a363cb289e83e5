// The trash view: the photographs in one folder's trash, or in the whole catalog's grouped by
// folder, each put back alone with its own button or together with the others ticked. Opened by
// the folder menu and the Edit menu through the window event of `openTrashView`.
import { memo, useCallback, useEffect, useState } from 'react';
import { shownError } from '../backend/command';
import type { TrashGroup } from './actions';
import { TRASH_VIEW_EVENT, useLibrary } from './context';

const baseName = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || path;

export const TrashView = memo(function TrashView() {
  const { actions } = useLibrary();
  const [open, setOpen] = useState<{ folder: string | null } | null>(null);
  const [groups, setGroups] = useState<TrashGroup[] | null>(null);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const load = useCallback(
    async (folder: string | null) => {
      setGroups(null);
      try {
        setGroups(await actions.trashListing(folder));
      } catch (error) {
        setProblem(`Could not read the trash: ${shownError(error)}`);
        setGroups([]);
      }
    },
    [actions],
  );

  useEffect(() => {
    const on = (e: Event) => {
      const detail = (e as CustomEvent<{ folder?: unknown }>).detail;
      const folder = typeof detail?.folder === 'string' ? detail.folder : null;
      setOpen({ folder });
      setTicked(new Set());
      setProblem(null);
      void load(folder);
    };
    window.addEventListener(TRASH_VIEW_EVENT, on);
    return () => window.removeEventListener(TRASH_VIEW_EVENT, on);
  }, [load]);

  const close = useCallback(() => {
    if (!busy) setOpen(null);
  }, [busy]);
  useEffect(() => {
    if (!open) return undefined;
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      close();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [open, close]);

  if (!open) return null;
  const rows = (groups ?? []).flatMap((g) => g.rows);
  const putBack = async (ids: string[]) => {
    if (busy || ids.length === 0) return;
    setBusy(true);
    const folders = (groups ?? []).filter((g) => g.rows.some((r) => ids.includes(r.id))).map((g) => g.folder);
    try {
      await actions.putBack(ids, folders);
    } finally {
      setBusy(false);
      setTicked(new Set());
    }
    await load(open.folder);
  };
  const tick = (id: string, on: boolean) =>
    setTicked((was) => {
      const next = new Set(was);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const allTicked = rows.length > 0 && rows.every((r) => ticked.has(r.id));

  return (
    <div className="scrim" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="modal trash-view" role="dialog" aria-modal="true" aria-label="Trash" data-testid="trash-view" data-folder={open.folder ?? ''}>
        <h2>{open.folder === null ? 'Trash' : `Trash of ${baseName(open.folder)}`}</h2>
        <p>Photographs moved to the trash wait in a .trash folder beside their own. Put Back returns each to the place it came from, with its ratings, flags and edits.</p>
        {groups === null && <p data-testid="trash-loading">Reading the trash…</p>}
        {groups !== null && rows.length === 0 && <p data-testid="trash-empty">{open.folder === null ? 'The trash is empty.' : 'Nothing of this folder is in the trash.'}</p>}
        {groups?.map((g) => (
          <section key={g.folder} className="trash-folder" data-testid="trash-folder" data-path={g.folder}>
            {open.folder === null && <h3 title={g.folder}>{g.folder}</h3>}
            {g.rows.map((r) => (
              <div key={r.id} className="trash-row" data-testid="trash-row" data-id={r.id} data-name={r.name}>
                <label>
                  <input type="checkbox" data-testid="trash-tick" checked={ticked.has(r.id)} disabled={busy} onChange={(e) => tick(r.id, e.target.checked)} /> {r.name}
                </label>
                <button className="btn" data-testid="trash-row-put-back" disabled={busy} onClick={() => void putBack([r.id])}>
                  Put Back
                </button>
              </div>
            ))}
          </section>
        ))}
        {problem && <div className="error" data-testid="trash-problem">{problem}</div>}
        <div className="buttons">
          <button className="btn" data-testid="trash-select-all" disabled={busy || rows.length === 0} onClick={() => setTicked(allTicked ? new Set() : new Set(rows.map((r) => r.id)))}>
            {allTicked ? 'Select none' : 'Select all'}
          </button>
          <button className="btn" data-testid="trash-close" disabled={busy} onClick={close}>
            Close
          </button>
          <button className="btn on" data-testid="trash-put-back" disabled={busy || ticked.size === 0} onClick={() => void putBack([...ticked])}>
            {busy ? 'Working…' : ticked.size > 1 ? `Put Back ${ticked.size}` : 'Put Back'}
          </button>
        </div>
      </div>
    </div>
  );
});
