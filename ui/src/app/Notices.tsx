// The notices above the workspace (unsaved edits, saved edits that need the user's choice) and the
// catalog update dialog.
import { useSyncExternalStore } from 'react';
import type { EditSync } from './editSync';
import { useSelect } from '../store/appStore';
import type { Signal } from './mainWindow';
import { backupDoneText, upgradeText, type UpgradeQueue } from './upgrade';

export function SaveNotices({ edits, changed }: { edits: EditSync; changed: Signal<number> }) {
  useSyncExternalStore(changed.subscribe, changed.get);
  const errors = edits.saveErrors();
  const notice = edits.recoveryNotice();
  const name = useSelect((s) => (notice ? (s.images.find((i) => i.id === notice.imageId)?.name ?? notice.imageId) : ''));
  return (
    <>
      {errors.length > 0 && (
        <div className="save-recovery" role="alert" data-testid="save-recovery-errors">
          <span className="title">Edits are still unsaved.</span>
          <span>{errors.join('; ')}</span>
          <button className="btn" data-testid="save-retry" data-hint="Save the latest edits again; the window stays open until saving succeeds" onClick={() => edits.retrySaves()}>
            Retry save
          </button>
        </div>
      )}
      {notice && (
        <div className="save-recovery" role="alert" data-testid="save-recovery-notice">
          <span className="title">Saved edits need attention: {name}</span>
          <span>
            {notice.path}: {notice.error} Automatic saving is paused for this photograph.{' '}
            {notice.broken ? `The original bytes are also preserved at ${notice.broken}.` : 'The saved file stays protected. Restore access to it, then try reading again.'}
          </span>
          <button className="btn" data-testid="recovery-retry" data-hint="Read the saved edits again, after restoring access to the file or repairing it" onClick={() => edits.retryReading()}>
            Try reading again
          </button>
          <button
            className="btn"
            data-testid="recovery-last-good"
            disabled={!notice.lastGood}
            data-hint={
              notice.lastGood
                ? 'Restore the previous successful save, takes included'
                : 'Restore the previous successful save. Not available: no valid previous copy exists for this photograph'
            }
            onClick={() => void edits.useLastGood()}
          >
            Use previous saved edits
          </button>
          <button
            className="btn"
            data-testid="recovery-save-current"
            data-hint="Save the edit on screen and keep the damaged file beside it under a .broken name; takes that cannot be read are not included"
            onClick={() => void edits.saveCurrent()}
          >
            Save current edit instead
          </button>
        </div>
      )}
    </>
  );
}

export function UpgradeDialog({ queue }: { queue: UpgradeQueue }) {
  const prompt = useSyncExternalStore(queue.subscribe, queue.shown);
  if (!prompt) return null;
  return (
    <div className="scrim">
      <div className="modal" role="dialog" aria-modal="true" data-testid="catalog-upgrade-dialog">
        {prompt.done ? (
          <>
            <h2>Backup written, catalog updated</h2>
            <p>{backupDoneText(prompt.done)}</p>
            <div className="buttons">
              <button className="btn on" data-testid="upgrade-ok" onClick={() => queue.acknowledge()}>
                OK
              </button>
            </div>
          </>
        ) : (
          <>
            <h2>This catalog needs an update</h2>
            <p>{upgradeText(prompt.pending)}</p>
            {prompt.error && <p className="error">{prompt.error}</p>}
            <div className="buttons">
              <button className="btn" data-testid="upgrade-quit" disabled={prompt.busy} onClick={() => queue.quit()}>
                Quit
              </button>
              <button className="btn" data-testid="upgrade-no-backup" disabled={prompt.busy} onClick={() => void queue.approve(false)}>
                {prompt.busy ? 'Working…' : 'Update Without Backup'}
              </button>
              <button className="btn on" data-testid="upgrade-backup" disabled={prompt.busy} onClick={() => void queue.approve(true)}>
                {prompt.busy ? 'Working…' : 'Back Up and Update'}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
