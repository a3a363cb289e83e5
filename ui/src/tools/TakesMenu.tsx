// The takes menu of the viewer header: the active take's name opens the list, where a take's
// name switches to it, its compare chip puts it in the take grid (four at once at most), its pencil
// opens the take dialog and, while there is more than one take, its bin asks to delete it; the
// list's "+" adds a take (Shift names it first) and its window button pops the Takes window out.
import { useState } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import type { AppState } from '../store';
import { activeTakeId, askDeleteTake } from '../store/branches/takes';
import type { Take } from '../store/state';
import './tools.css';
import { TrashIcon } from '../chrome/icons';

/** How many takes the grid shows at once. */
export const MULTI_LIMIT = 4;

/** What one take's compare chip does: its hint, and whether it is refused. */
export function compareChip(s: Pick<AppState, 'multiTakes'>, id: string): { on: boolean; refused: boolean; hint: string } {
  const on = s.multiTakes.includes(id);
  const full = !on && s.multiTakes.length >= MULTI_LIMIT;
  return { on, refused: full, hint: full ? 'Four at once is the limit' : on ? 'Take this take out of the compare grid' : 'Show this take beside the others in the compare grid' };
}

interface DialogState {
  take: Take | null;
  name: string;
  note: string;
}

function TakeDialog({ dialog, onClose }: { dialog: DialogState; onClose: () => void }) {
  const dispatch = useDispatch();
  const [name, setName] = useState(dialog.name);
  const save = () => {
    dispatch(dialog.take ? { type: 'update_take', takeId: dialog.take.id, name, note: dialog.note } : { type: 'new_take', name, note: dialog.note });
    onClose();
  };
  return (
    <div className="take-dialog dialog" role="dialog" data-testid="take-dialog">
      <div className="dialog-title">{dialog.take ? 'Edit take' : 'New take'}</div>
      <input
        autoFocus
        data-testid="take-dialog-name"
        placeholder="Take name"
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') save();
          else if (e.key === 'Escape') onClose();
          e.stopPropagation();
        }}
      />
      <div className="row chips">
        <button className="chip" data-testid="take-dialog-cancel" onClick={onClose}>
          Cancel
        </button>
        <button className="chip" data-testid="take-dialog-save" onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}

export function TakesMenu() {
  const dispatch = useDispatch();
  // The stored list (a stable record) or none: the one implicit take is made here.
  const stored = useSelect((s) => s.takes[s.activeImage]);
  const active = useSelect((s) => (s.activeImage === '' ? '' : activeTakeId(s)));
  const takes: Take[] = stored ?? [{ id: 'take_1', name: 'Take 1', nodes: [], wires: [] }];
  const multi = useSelect((s) => s.multiTakes);
  const popped = useSelect((s) => s.takesPoppedOut === true);
  const [open, setOpen] = useState(false);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const shown = takes.find((t) => t.id === active)?.name ?? 'Take 1';
  return (
    <div className="takes-menu" data-testid="takes-menu">
      <button className="btn" data-testid="takes-menu-button" data-hint="The takes of this photograph: switch, compare, rename or delete them" aria-expanded={open} onClick={() => setOpen(!open)}>
        {shown} ▾
      </button>
      {open && (
        <div className="takes-list" role="menu" data-testid="takes-list">
          <div className="row take-tools">
            <button
              className="btn"
              data-testid="new-take"
              data-hint="A new take from the edit as it stands; Shift names it first"
              onClick={(e) => (e.shiftKey ? setDialog({ take: null, name: '', note: '' }) : dispatch({ type: 'new_take' }))}
            >
              + New take
            </button>
            <button className={popped ? 'btn on' : 'btn'} data-testid="takes-popout" data-hint="The takes in a window of their own" onClick={() => dispatch({ type: 'set_takes_popped_out', out: !popped })}>
              Takes window
            </button>
          </div>
          {takes.map((t) => {
            const chip = compareChip({ multiTakes: multi }, t.id);
            return (
              <div key={t.id} className="row take-row" data-testid={`take-row-${t.id}`}>
                <button className="take-name" data-testid={`take-${t.id}`} onClick={() => (dispatch({ type: 'switch_take', takeId: t.id }), setOpen(false))}>
                  {t.name}
                </button>
                {t.id === active && <span className="badge">ACTIVE</span>}
                <button className={chip.on ? 'chip on' : 'chip'} data-testid={`compare-take-${t.id}`} data-hint={chip.hint} aria-disabled={chip.refused} onClick={() => !chip.refused && dispatch({ type: 'toggle_multi_take', takeId: t.id })}>
                  Compare
                </button>
                <button className="chip icon" data-testid={`edit-take-${t.id}`} data-hint="Rename this take or change its note" onClick={() => setDialog({ take: t, name: t.name, note: t.note ?? '' })}>
                  ✎
                </button>
                {takes.length > 1 && (
                  <button className="chip icon" data-testid={`delete-take-${t.id}`} data-hint="Delete this take" onClick={() => dispatch(askDeleteTake(t))}>
                    <TrashIcon />
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
      {dialog && <TakeDialog dialog={dialog} onClose={() => setDialog(null)} />}
    </div>
  );
}
