// The frame of the large dialogs with a search field (preferences, the user guide): the veil
// (a click on it closes), the title, the search field, CLOSE and Escape, and the body below.
import type { ReactNode } from 'react';

export interface SearchDialogProps {
  title: string;
  testid: string;
  /** The test ids of the search field and the close button begin with this. */
  idPrefix: string;
  className: string;
  placeholder: string;
  query: string;
  onQuery(query: string): void;
  onClose(): void;
  children: ReactNode;
}

export function SearchDialog({ title, testid, idPrefix, className, placeholder, query, onQuery, onClose, children }: SearchDialogProps) {
  return (
    <div className="scrim" data-testid={`${testid}-backdrop`} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className={`search-dialog ${className}`} role="dialog" aria-label={title} data-testid={testid} onKeyDown={(e) => {
          // Escape closes the dialog and goes no further (the window's keys would cancel a tool).
          if (e.key !== 'Escape' || e.defaultPrevented) return;
          e.stopPropagation();
          onClose();
        }}
      >
        <div className="prefs-head">
          <b>{title}</b>
          <input type="search" className="prefs-search" placeholder={placeholder} data-testid={`${idPrefix}-search`} value={query} onChange={(e) => onQuery(e.target.value)} />
          <button className="btn" data-testid={`${idPrefix}-close`} onClick={onClose}>
            CLOSE
          </button>
        </div>
        <div className="prefs-main">{children}</div>
      </div>
    </div>
  );
}
