// The updates dialog: shown while the update check runs or has an outcome.
import { memo, useEffect, useSyncExternalStore } from 'react';
import { openReleaseUrl } from '../backend/wrappers';
import { releaseNotes, type UpdateCheck } from './updates';

export const UpdatesDialog = memo(function UpdatesDialog({ updates }: { updates: UpdateCheck }) {
  const record = useSyncExternalStore(updates.subscribe, updates.current);
  useEffect(() => {
    if (!record) return undefined;
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') updates.dismiss();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [record, updates]);
  if (!record) return null;
  const o = record.outcome;
  let title = 'Checking for updates';
  let body = 'Asking the release list whether a newer Tervix exists.';
  if (o?.kind === 'available') {
    title = `Tervix ${o.latest} is available`;
    body = `You are running Tervix ${o.current}. `;
  } else if (o?.kind === 'current') {
    title = "You're up to date";
    body = `Tervix ${o.current} is the newest release.`;
  } else if (o?.kind === 'unreachable') {
    title = 'Could not check for updates';
    body = 'The release list could not be reached. Check your connection, then try Help > Check for Updates again.';
  }
  const notes = o?.kind === 'available' && o.notes ? releaseNotes(o.notes) : null;
  return (
    <div className="scrim">
      <div className="modal" role="dialog" data-testid="updates-dialog">
        <h2>{title}</h2>
        <p>{body}</p>
        {notes && ('list' in notes ? <ul>{notes.list.map((l, i) => <li key={i}>{l}</li>)}</ul> : <p className="note">{notes.text}</p>)}
        {o?.kind === 'unreachable' && <p className="note">{o.detail}</p>}
        <div className="buttons">
          {o?.kind === 'available' ? (
            <>
              {record.trigger === 'launch' && (
                <button className="btn" data-testid="updates-skip" onClick={() => updates.skipVersion(o.latest)}>
                  Skip this version
                </button>
              )}
              <button className="btn" data-testid="updates-later" onClick={() => updates.dismiss()}>
                Later
              </button>
              <button
                className="btn on"
                data-testid="updates-download"
                onClick={() => {
                  void openReleaseUrl(o.url).catch(() => {});
                  updates.dismiss();
                }}
              >
                Download
              </button>
            </>
          ) : (
            <button className="btn on" data-testid="updates-ok" disabled={o === null} onClick={() => updates.dismiss()}>
              {o === null ? 'Checking…' : 'OK'}
            </button>
          )}
        </div>
      </div>
    </div>
  );
});
