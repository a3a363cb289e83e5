// One photograph in the strip or the grid: the picture (contain-fit; the program's icon while it
// loads), the edited, missing and link marks, and under it the stars, the flags and the name. A click
// selects (Ctrl adds, Shift a range); a right-click on a photograph outside the selection selects
// it alone.
import { memo, useRef, type MouseEvent, type RefObject } from 'react';
import { useSelect } from '../store/appStore';
import { LINK_MARK_TEXT, linkMarkOf } from '../store/linkPlan';
import type { StoreImage } from '../store/state';
import { openThumbMenu, useThumbWhenNear } from './context';
import { starClick } from './menu';
import { FileName } from './fileName';

export interface TileProps {
  entry: StoreImage;
  open: boolean;
  selected: boolean;
  /** The selection, to rate or flag it together when it holds this photograph. */
  selection: readonly string[];
  width: number;
  pictureHeight: number;
  testid: string;
  root: RefObject<HTMLElement | null>;
  style?: React.CSSProperties;
  className?: string;
  onSelect(id: string, additive: boolean, range: boolean): void;
  onOpen?(id: string): void;
  onRate(ids: string[], stars: number): void;
  onFlag(ids: string[], flag: string): void;
}

/** The photographs a row's stars and flags act on: the selection when it holds more than one and
 * this one, else this one alone. */
export function rowTargets(id: string, selection: readonly string[]): string[] {
  return selection.length > 1 && selection.includes(id) ? [...selection] : [id];
}

const stop = (e: MouseEvent) => e.stopPropagation();

/** A row's five stars and its pick and reject buttons; they act on `targets()`. */
export function RatingFlags({ entry, testid, targets, onRate, onFlag }: { entry: StoreImage; testid: string; targets(): string[]; onRate(ids: string[], stars: number): void; onFlag(ids: string[], flag: string): void }) {
  const flagButton = (flag: 'pick' | 'reject', label: string, hint: string) => (
    <button
      className={`flag ${flag}${entry.flag === flag ? ' on' : ''}`}
      data-testid={`${testid}-${flag}`}
      data-hint={hint}
      tabIndex={-1}
      onClick={(e) => {
        e.stopPropagation();
        onFlag(targets(), entry.flag === flag ? '' : flag);
      }}
    >
      {label}
    </button>
  );
  return (
    <>
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          className={`star${entry.stars >= n ? ' on' : ''}`}
          data-testid={`${testid}-star-${n}`}
          data-hint={entry.stars === n ? 'Clear the rating' : `Rate ${n} star${n === 1 ? '' : 's'}`}
          tabIndex={-1}
          onClick={(e) => {
            e.stopPropagation();
            onRate(targets(), starClick(entry.stars, n));
          }}
        >
          ★
        </button>
      ))}
      {flagButton('pick', '⚑', 'Pick: a keeper')}
      {flagButton('reject', '✖', 'Reject: out of the running')}
    </>
  );
}

export const Tile = memo(function Tile(p: TileProps) {
  const { entry } = p;
  const ref = useRef<HTMLDivElement>(null);
  useThumbWhenNear(ref, entry.id, entry.src === '', p.root);
  const link = useSelect((s) => linkMarkOf(s, entry));
  const targets = () => rowTargets(entry.id, p.selection);
  const mac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);
  const click = (e: MouseEvent) => p.onSelect(entry.id, e.ctrlKey || e.metaKey, e.shiftKey);
  const context = (e: MouseEvent) => {
    e.preventDefault();
    if (mac && e.ctrlKey) return;
    if (!p.selection.includes(entry.id)) p.onSelect(entry.id, false, false);
    openThumbMenu(entry.id, e.clientX, e.clientY);
  };
  const keys = (e: React.KeyboardEvent) => {
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const r = e.currentTarget.getBoundingClientRect();
      if (!p.selection.includes(entry.id)) p.onSelect(entry.id, false, false);
      openThumbMenu(entry.id, r.left, r.bottom);
    }
  };
  return (
    <div
      ref={ref}
      className={`tile${p.open ? ' open' : ''}${p.selected ? ' selected' : ''}${p.className ? ` ${p.className}` : ''}`}
      style={{ width: p.width, ...p.style }}
      role="button"
      tabIndex={p.open ? 0 : -1}
      aria-pressed={p.selected}
      aria-label={entry.name}
      data-testid={p.testid}
      data-id={entry.id}
      data-hint={entry.missing ? 'The file has moved or been renamed. Right-click to relink it.' : entry.unreadable}
      onClick={click}
      onDoubleClick={() => p.onOpen?.(entry.id)}
      onContextMenu={context}
      onKeyDown={keys}
    >
      <div className="pic" style={{ height: p.pictureHeight }}>
        {entry.src ? (
          <img src={entry.src} alt="" draggable={false} decoding="async" style={entry.filter && entry.filter !== 'none' ? { filter: entry.filter } : undefined} />
        ) : entry.unreadable ? (
          <div className="unreadable" data-testid={`${p.testid}-unreadable`} title={entry.unreadable}>
            <span className="what">CANNOT READ</span>
            <span className="message">{entry.unreadable}</span>
          </div>
        ) : (
          <img className="waiting" src="/tervix-icon.svg" alt="" />
        )}
        {entry.edited && <span className="mark edited">EDITED</span>}
        {entry.missing && <span className="mark missing">MISSING</span>}
        {link && (
          <span className={`mark link ${link}`} data-testid={`${p.testid}-link`} data-link={link} title={LINK_MARK_TEXT[link]} data-hint={LINK_MARK_TEXT[link]}>
            LINK
          </span>
        )}
      </div>
      <div className="under" onDoubleClick={stop}>
        <RatingFlags entry={entry} testid={p.testid} targets={targets} onRate={p.onRate} onFlag={p.onFlag} />
        <FileName name={entry.name} />
      </div>
    </div>
  );
});
