// The History tab: the undo steps of the active photograph, newest first, each a way back to
// before it in one dispatch, and Clear (which keeps the edit itself).
import { useAppStore, useSelect } from '../../store/appStore';
import { HISTORY_DEPTH } from '../../store/history';
import { historyRows } from './panels';

export function HistoryTab() {
  const dispatch = useAppStore().dispatch;
  const stack = useSelect((s) => s.undoStack);
  const rows = historyRows(stack);
  return (
    <div className="tab-panel" data-testid="history-tab">
      <div className="tab-head">
        <span className="kicker" data-testid="history-count">
          {stack.length}/{HISTORY_DEPTH}
        </span>
        <button className="chip" data-testid="history-clear" data-hint="Purge undo history for this image (keeps the edit itself)" disabled={stack.length === 0} onClick={() => dispatch({ type: 'clear_history' })}>
          Clear
        </button>
      </div>
      <div className="history-list" role="list">
        <div className="history-row current" role="listitem" data-testid="history-current">
          Current
        </div>
        {rows.map((r) => (
          <button key={r.index} role="listitem" className="history-row" data-testid={`history-step-${r.index}`} data-hint="Revert to before this step" onClick={() => dispatch({ type: 'jump_history', index: r.index })}>
            {r.label}
          </button>
        ))}
        {rows.length === 0 && (
          <div className="panel-note" data-testid="history-empty">
            No edits yet.
          </div>
        )}
      </div>
    </div>
  );
}
