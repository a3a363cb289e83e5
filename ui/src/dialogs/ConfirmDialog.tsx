// The confirmation dialog every destructive library action goes through: its texts by kind and
// step, a second confirmation where the kind asks for one, and "Working…" while the confirmed
// action runs.
import { memo, useEffect, useState } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import type { Action } from '../store';
import { CONFIRM_STEPS, confirmCopy } from './confirmCopy';

export const ConfirmDialog = memo(function ConfirmDialog({ onConfirm }: { onConfirm(action: Action): Promise<void> }) {
  const dispatch = useDispatch();
  const confirm = useSelect((s) => s.confirm);
  const [busy, setBusy] = useState(false);
  const [dontAsk, setDontAsk] = useState(false);
  useEffect(() => {
    if (!confirm) return undefined;
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !busy) {
        e.stopPropagation();
        dispatch({ type: 'close_confirm' });
      }
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [confirm, busy, dispatch]);
  if (!confirm) return null;
  let copy;
  try {
    copy = confirmCopy(confirm.action, confirm.step);
  } catch (error) {
    copy = { title: 'Cannot ask', body: String((error as Error).message), confirm: 'Close', cancel: 'Close', danger: false };
  }
  const steps = CONFIRM_STEPS[confirm.action.type] ?? 1;
  const go = async () => {
    if (busy) return;
    if (confirm.step < steps) {
      dispatch({ type: 'advance_confirm' });
      return;
    }
    setBusy(true);
    try {
      if (confirm.action.type === 'delete_take' && dontAsk) dispatch({ type: 'set_prefs', prefs: { confirmDeleteTake: false } });
      await onConfirm(confirm.action);
    } finally {
      setBusy(false);
      dispatch({ type: 'close_confirm' });
    }
  };
  return (
    <div className="scrim" onMouseDown={(e) => e.target === e.currentTarget && !busy && dispatch({ type: 'close_confirm' })}>
      <div className="modal" role="dialog" aria-modal="true" data-testid="confirm-dialog" data-kind={confirm.action.type} data-step={confirm.step}>
        {confirm.step > 1 && <div className="kicker">SECOND CONFIRMATION</div>}
        <h2>{copy.title}</h2>
        <p data-testid="confirm-body">{copy.body}</p>
        {copy.listed && copy.listed.length > 0 && (
          <ul className="confirm-list">
            {copy.listed.slice(0, 200).map((p) => (
              <li key={p}>{p}</li>
            ))}
          </ul>
        )}
        {confirm.action.type === 'delete_take' && (
          <label className="row">
            <input type="checkbox" checked={dontAsk} onChange={(e) => setDontAsk(e.target.checked)} /> Don't show this again
          </label>
        )}
        <div className="buttons">
          <button className="btn" data-testid="confirm-cancel" disabled={busy} onClick={() => dispatch({ type: 'close_confirm' })}>
            {copy.cancel}
          </button>
          <button className={`btn on${copy.danger ? ' danger' : ''}`} data-testid="confirm-ok" disabled={busy} autoFocus onClick={() => void go()}>
            {busy ? 'Working…' : copy.confirm}
          </button>
        </div>
      </div>
    </div>
  );
});
