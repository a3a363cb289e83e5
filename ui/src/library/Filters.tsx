// The filter fields, in the strip's popover (`filter-menu`) or inline in the catalog view
// (`catalog-filters`): name, tag, rating, flags, kind, takes and the shot-date range, and
// "CLEAR ALL".
import { memo, useEffect, useState, type KeyboardEvent } from 'react';
import { allKeywords, imagesWithKeyword } from '../backend/wrappers';
import { useDispatch, useSelect } from '../store/appStore';
import { filterActive, TAKES_OR_MORE, unknownDateCount } from '../store/library';
import { dateCommit, dateNote, EDITED_LABELS, flagLabel } from './filterText';
import { keywordSuggestions } from './menu';

const FROM_HINT = 'Taken on or after this day, month or year (YYYY-MM-DD, a month as YYYY-MM, a year as YYYY); empty means no earlier limit';
const TO_HINT = 'Taken on or before this day, month or year, inclusive: 2025-05 to 2026-03 is May 2025 through March 2026; empty means no later limit';

/** A keyword field with suggestions: Arrow keys move the highlight, Enter takes it or the text. */
export function KeywordField({ value, testid, placeholder, onCommit }: { value: string; testid: string; placeholder: string; onCommit(term: string): void }) {
  const [text, setText] = useState(value);
  const [known, setKnown] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState(-1);
  useEffect(() => setText(value), [value]);
  const shown = open ? keywordSuggestions(known, text) : [];
  const commit = (term: string) => {
    setText(term);
    setOpen(false);
    // Leaving the field after Enter applies nothing again.
    if (term.trim() !== value.trim()) onCommit(term.trim());
  };
  const keys = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'ArrowDown') setAt(Math.min(shown.length - 1, at + 1));
    else if (e.key === 'ArrowUp') setAt(at - 1 < 0 ? -1 : at - 1);
    else if (e.key === 'Enter') commit(at >= 0 && shown[at] ? shown[at] : text);
    else if (e.key === 'Escape') setOpen(false);
    else return;
    e.preventDefault();
  };
  return (
    <span className="keyword-field" style={{ position: 'relative' }}>
      <input
        data-testid={testid}
        placeholder={placeholder}
        value={text}
        onFocus={() => {
          setOpen(true);
          void allKeywords().then(setKnown, () => setKnown([]));
        }}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
          setAt(-1);
        }}
        onBlur={() => commit(text)}
        onKeyDown={keys}
      />
      {shown.length > 0 && (
        <div className="menu" data-testid={`${testid}-suggestions`}>
          {shown.map((k, i) => (
            <div key={k} className={`menu-row${i === at ? ' focused' : ''}`} onMouseDown={(e) => e.preventDefault()} onClick={() => commit(k)}>
              {k}
            </div>
          ))}
        </div>
      )}
    </span>
  );
}

function DateInput({ which, value, testid }: { which: 'from' | 'to'; value: string; testid: string }) {
  const dispatch = useDispatch();
  const [text, setText] = useState(value);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (error === null) setText(value);
  }, [value]); // eslint-disable-line react-hooks/exhaustive-deps
  const commit = () => {
    const c = dateCommit(text);
    setText(c.text);
    setError(c.error);
    dispatch({ type: 'set_filter_dates', [which]: c.limit });
  };
  return (
    <input
      className={error ? 'warn' : undefined}
      data-testid={testid}
      placeholder="YYYY-MM-DD"
      data-hint={error ?? (which === 'from' ? FROM_HINT : TO_HINT)}
      title={error ?? undefined}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') {
          setText('');
          setError(null);
          dispatch({ type: 'set_filter_dates', [which]: '' });
        }
      }}
    />
  );
}

function TakesInput({ which, value }: { which: 'min' | 'max'; value: number }) {
  const dispatch = useDispatch();
  const shown = which === 'max' && value >= TAKES_OR_MORE ? '' : String(value);
  return (
    <input
      type="number"
      min={1}
      max={TAKES_OR_MORE}
      step={1}
      data-testid={`filter-takes-${which}`}
      aria-label={which === 'min' ? 'Minimum takes' : 'Maximum takes'}
      placeholder={which === 'max' ? 'any' : undefined}
      value={shown}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
          e.preventDefault();
          const step = (e.shiftKey ? 10 : 1) * (e.key === 'ArrowUp' ? 1 : -1);
          dispatch({ type: 'set_filter_takes', [which]: value + step });
        }
      }}
      onChange={(e) => {
        const t = e.target.value.trim();
        if (t === '') dispatch({ type: 'set_filter_takes', [which]: which === 'max' ? TAKES_OR_MORE : 1 });
        else if (Number.isFinite(Number(t))) dispatch({ type: 'set_filter_takes', [which]: Number(t) });
      }}
    />
  );
}

export const FilterFields = memo(function FilterFields({ inline }: { inline: boolean }) {
  const dispatch = useDispatch();
  const name = useSelect((s) => s.filterName);
  const tag = useSelect((s) => s.tagFilter) as { term: string; ids: string[] } | null;
  const stars = useSelect((s) => s.filterStars);
  const picks = useSelect((s) => s.filterPicksOnly);
  const rejects = useSelect((s) => s.filterHideRejected);
  const inverted = useSelect((s) => s.filterFlagInverted);
  const stacks = useSelect((s) => s.filterStacksOnly);
  const edited = useSelect((s) => s.filterEdited);
  const takesMin = useSelect((s) => s.filterTakesMin);
  const takesMax = useSelect((s) => s.filterTakesMax);
  const from = useSelect((s) => s.filterDateFrom);
  const to = useSelect((s) => s.filterDateTo);
  const unknown = useSelect(unknownDateCount);
  const active = useSelect(filterActive);
  const [clearKey, setClearKey] = useState(0);
  const applyTag = async (term: string) => {
    if (term === '') {
      dispatch({ type: 'set_tag_filter', filter: null });
      return;
    }
    const ids = await imagesWithKeyword(term).catch(() => [] as string[]);
    dispatch({ type: 'set_tag_filter', filter: { term, ids } });
  };
  const tagNote = tag ? (inline ? String(tag.ids.length) : `${tag.ids.length} tagged "${tag.term}"`) : inline ? '' : 'exact keyword; clear to show all';
  return (
    <div className={inline ? 'catalog-filters row' : 'filter-menu'} data-testid={inline ? 'catalog-filters' : 'filter-menu'} key={clearKey}>
      <label className="filter-row">
        <span className="kicker">Name</span>
        <input
          data-testid="filter-name"
          placeholder={inline ? 'Name, or IMG_43*' : 'part of a name, or IMG_43*'}
          value={name}
          onKeyDown={(e) => e.stopPropagation()}
          onChange={(e) => dispatch({ type: 'set_filter_name', text: e.target.value })}
        />
        {!inline && <span className="note">matches anywhere; * = anything, ? = one character</span>}
      </label>
      <label className="filter-row">
        <span className="kicker">Tag</span>
        <KeywordField value={tag?.term ?? ''} testid="filter-tag" placeholder="keyword" onCommit={(t) => void applyTag(t)} />
        <span className="note" data-testid="filter-tag-note">
          {tagNote}
        </span>
      </label>
      <div className="filter-row">
        <span className="kicker">Rating</span>
        {[1, 2, 3, 4, 5].map((n) => (
          <button key={n} className={`star${stars >= n ? ' on' : ''}`} data-testid={`filter-star-${n}`} data-hint={`Show ${n} stars and up`} onClick={() => dispatch({ type: 'set_filter_stars', stars: n })}>
            ★
          </button>
        ))}
        <span className="note" data-testid="filter-stars-note">
          {stars > 0 ? `${stars}+` : 'any'}
        </span>
      </div>
      <div className="filter-row">
        <span className="kicker">Flags</span>
        <button
          className={`btn chip${picks || rejects ? ' on' : ''}`}
          data-testid="filter-flag"
          data-hint="Click to cycle picks only, rejects hidden and off; Alt-click inverts"
          onClick={(e) => dispatch({ type: e.altKey ? 'invert_filter_flag' : 'cycle_filter_flag' })}
        >
          {flagLabel(picks, rejects, inverted)}
        </button>
      </div>
      <div className="filter-row">
        <span className="kicker">Kind</span>
        <button className={`btn chip${stacks ? ' on' : ''}`} data-testid="filter-merged" data-hint="Stacks and panoramas only" onClick={() => dispatch({ type: 'toggle_filter_stacks' })}>
          Merged
        </button>
        <button className={`btn chip${edited !== 'all' ? ' on' : ''}`} data-testid="filter-edited" data-hint="Click to show edited only, untouched only, or all" onClick={() => dispatch({ type: 'cycle_filter_edited' })}>
          {EDITED_LABELS[edited] ?? EDITED_LABELS.all}
        </button>
      </div>
      <div className="filter-row">
        <span className="kicker">Takes</span>
        <TakesInput which="min" value={takesMin} />
        <TakesInput which="max" value={takesMax} />
      </div>
      <div className="filter-row">
        <span className="kicker">Taken</span>
        <DateInput which="from" value={from} testid="filter-date-from" />
        <span>to</span>
        <DateInput which="to" value={to} testid="filter-date-to" />
        <span className="note" data-testid="filter-date-note">
          {dateNote(from, to, unknown)}
        </span>
      </div>
      <button
        className="btn"
        data-testid="filter-clear"
        data-hint="Turn every filter off"
        disabled={!inline && !active}
        onClick={() => {
          dispatch({ type: 'clear_filters' });
          setClearKey((k) => k + 1);
        }}
      >
        CLEAR ALL
      </button>
    </div>
  );
});

/** The strip's filter chip and its popover. */
export const FilterPopover = memo(function FilterPopover() {
  const [open, setOpen] = useState(false);
  const active = useSelect(filterActive);
  return (
    <span style={{ position: 'relative' }}>
      <button className={`btn chip${active ? ' on accent' : ''}`} data-testid="filter-open" data-hint="Filter the photographs shown" onClick={() => setOpen(!open)}>
        Filter{active ? ' •' : ''}
      </button>
      {open && (
        <div className="filter-popover" onMouseDown={(e) => e.stopPropagation()}>
          <FilterFields inline={false} />
          <button className="btn" data-testid="filter-close" data-hint="Close the filters" onClick={() => setOpen(false)}>
            Done
          </button>
        </div>
      )}
    </span>
  );
});
