// The "takes" window: every take of the open photograph, to switch, rename, rate, compare and
// annotate; each change goes to the main window as an action.
import { useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { AuxWindow } from '../chrome/AuxWindow';
import { DockButton, PopoutBody } from '../popout/PopoutBody';
import { usePopoutStore } from '../popout/popoutStore';
import { askDeleteTake } from '../store/branches/takes';
import type { Take } from '../store/state';
import { TAKES_LABEL } from '../transport/windows';

export const COMPARE_LIMIT = 4;
const NOTE_HINT = 'Notes: what this take is trying, what the client said, what to check before it ships';

/** The takes shown: the photograph's own, or one "Take 1" when it has none. */
export function shownTakes(takes: readonly Take[] | undefined): ReadonlyArray<Pick<Take, 'id' | 'name' | 'note' | 'rating'>> {
  return takes && takes.length > 0 ? takes : [{ id: 'take_1', name: 'Take 1' }];
}

/** Whether a take's compare toggle is off limits: four are compared and it is not one. */
export const compareRefused = (compared: readonly string[], id: string) => compared.length >= COMPARE_LIMIT && !compared.includes(id);

/** A field that commits on Enter or leaving, only when changed; Escape restores it. Incoming
 * snapshots do not overwrite it while it is being edited. */
function TakeField({ value, multiline, label, testid, hint, commit }: { value: string; multiline?: boolean; label: string; testid: string; hint?: string; commit(v: string): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const shown = draft ?? value;
  const done = () => {
    if (draft !== null && draft !== value) commit(draft);
    setDraft(null);
  };
  const onKey = (e: React.KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    if (e.key === 'Escape') {
      setDraft(null);
      (e.target as HTMLElement).blur();
    } else if (e.key === 'Enter' && (!multiline || e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      (e.target as HTMLElement).blur();
    }
  };
  const props = { 'aria-label': label, 'data-testid': testid, 'data-hint': hint, value: shown, onFocus: () => setDraft(value), onBlur: done, onKeyDown: onKey };
  return multiline ? (
    <textarea className="edit-field" {...props} onChange={(e) => setDraft(e.target.value)} />
  ) : (
    <input className="edit-field" {...props} onChange={(e) => setDraft(e.target.value)} />
  );
}

function TakesBody() {
  const dispatch = useAppStore().dispatch;
  const photo = useSelect((s) => s.images.find((i) => i.id === s.activeImage)?.name ?? '');
  const takes = shownTakes(useSelect((s) => s.takes[s.activeImage]));
  const active = useSelect((s) => s.activeTakes[s.activeImage]) ?? takes[0]?.id;
  const compared = useSelect((s) => s.multiTakes);
  const count = `${takes.length} ${takes.length === 1 ? 'TAKE' : 'TAKES'}${compared.length > 0 ? ` · ${compared.length} COMPARED` : ''}`;
  return (
    <div className="takes-window popout-fill" data-testid="takes-window">
      <div className="graph-window-head">
        <span data-testid="takes-photo">{photo}</span>
        <span className="dim" data-testid="takes-count">
          {count}
        </span>
        <button className="chip" data-testid="takes-new" data-hint="Branch a new take from the active one; name it in its row" onClick={() => dispatch({ type: 'new_take' })}>
          New take
        </button>
        {compared.length > 0 && (
          <button className="chip" data-testid="takes-clear-compare" onClick={() => dispatch({ type: 'clear_multi_takes' })}>
            Clear compare
          </button>
        )}
        <DockButton label={TAKES_LABEL} testid="takes-dock" hint="Close the Takes window" />
      </div>
      <p className="panel-note">
        {`Each take is a complete edit of this photograph. Switch to work in one, rate them against each other, and keep the reasoning in the note. Compare shows up to ${COMPARE_LIMIT} side by side in the viewer.`}
      </p>
      {takes.map((t) => {
        const rating = t.rating ?? 0;
        const on = compared.includes(t.id);
        const refused = compareRefused(compared, t.id);
        return (
          <div key={t.id} className="take-row" data-testid={`take-row-${t.id}`}>
            <TakeField value={t.name} label="Take name" testid={`take-name-${t.id}`} commit={(name) => dispatch({ type: 'update_take', takeId: t.id, name, note: t.note ?? '' })} />
            {t.id === active ? (
              <span className="chip on" data-testid={`take-active-${t.id}`}>
                ACTIVE
              </span>
            ) : (
              <button className="chip" data-testid={`take-switch-${t.id}`} onClick={() => dispatch({ type: 'switch_take', takeId: t.id })}>
                Switch
              </button>
            )}
            <span className="take-stars">
              {[1, 2, 3, 4, 5].map((n) => (
                <button key={n} className={n <= rating ? 'on' : undefined} data-testid={`take-star-${t.id}-${n}`} onClick={() => dispatch({ type: 'set_take_rating', takeId: t.id, rating: rating === n ? 0 : n })}>
                  ★
                </button>
              ))}
            </span>
            <button
              className={on ? 'chip on' : 'chip'}
              data-testid={`take-compare-${t.id}`}
              disabled={refused}
              data-hint={refused ? `${COMPARE_LIMIT} at once is the limit` : 'Compare this take in the viewer'}
              onClick={() => dispatch({ type: 'toggle_multi_take', takeId: t.id })}
            >
              Compare
            </button>
            {takes.length > 1 && (
              <button className="chip" data-testid={`take-delete-${t.id}`} onClick={() => dispatch(askDeleteTake(t))}>
                Delete
              </button>
            )}
            <TakeField value={t.note ?? ''} multiline label="Notes" hint={NOTE_HINT} testid={`take-note-${t.id}`} commit={(note) => dispatch({ type: 'update_take', takeId: t.id, name: t.name, note })} />
          </div>
        );
      })}
    </div>
  );
}

export function TakesWindow() {
  const { store, ready } = usePopoutStore();
  return (
    <AuxWindow role="takes" title="Tervix Takes">
      <PopoutBody store={store} ready={ready}>
        <TakesBody />
      </PopoutBody>
    </AuxWindow>
  );
}
