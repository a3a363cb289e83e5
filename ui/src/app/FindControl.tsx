// The find control: type a control's name, move with the arrows, Enter (or a click) takes you to
// it; Escape or a click on the backdrop closes it.
import { useMemo, useState } from 'react';
import type { Action } from '../store';
import { FIND_PLACEHOLDER, findEntries, findHits, NOTHING_FOUND, type FindEntry } from '../sectionface/find';

export interface FindControlProps {
  hiddenSections: readonly string[];
  dispatch: (action: Action) => void;
  runCommand: (id: string) => void;
}

export function FindControl({ hiddenSections, dispatch, runCommand }: FindControlProps) {
  const [query, setQuery] = useState('');
  const [at, setAt] = useState(0);
  const entries = useMemo(() => findEntries(hiddenSections), [hiddenSections]);
  const hits = findHits(entries, query);
  const close = () => dispatch({ type: 'toggle_find_control' });
  const take = (hit: FindEntry) => {
    if (hit.kind === 'command') runCommand(hit.id);
    else if (hit.kind === 'finish') dispatch({ type: 'set_panel_tab', tab: 'layers' });
    else {
      dispatch({ type: 'set_panel_tab', tab: 'adjust' });
      dispatch({ type: 'open_section', title: hit.section });
      dispatch({ type: 'flash_control', section: hit.section, param: hit.param ?? '' });
    }
    close();
  };
  return (
    <div className="scrim" style={{ background: 'transparent' }} onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="find-control" data-testid="find-control" role="dialog" aria-label="Find a control">
        <input
          autoFocus
          placeholder={FIND_PLACEHOLDER}
          data-testid="find-input"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setAt(0);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Escape') close();
            else if (e.key === 'ArrowDown') setAt((i) => Math.min(hits.length - 1, i + 1));
            else if (e.key === 'ArrowUp') setAt((i) => Math.max(0, i - 1));
            else if (e.key === 'Enter' && hits[at]) take(hits[at]);
            else return;
            e.preventDefault();
          }}
        />
        {hits.map((hit, i) => (
          <div key={`${i}:${hit.place}:${hit.name}`} className={`hit${i === at ? ' on' : ''}`} data-testid="find-hit" onMouseEnter={() => setAt(i)} onClick={() => take(hit)}>
            <span>{hit.name}</span>
            <span className="place">{hit.place}</span>
          </div>
        ))}
        {query.trim() !== '' && hits.length === 0 && <div className="nothing">{NOTHING_FOUND}</div>}
      </div>
    </div>
  );
}
