// The thumbnail strip beside the photograph: the shown photographs as tiles (or list rows), only
// the rows near the view laid out once there are more than 200, the open photograph kept in view,
// the thumbnail progress, the sort and the fold. Folded it is a column of bars.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { shownImages } from '../store/library';
import type { AppState, StoreImage } from '../store/state';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { openThumbMenu, useLibrary } from './context';
import { FileName } from './fileName';
import { RatingFlags, rowTargets, Tile } from './Tile';
import { FilterPopover } from './Filters';
import { centredScroll, LIST_ROW, rowWindow, stripRowHeight, stripTile } from './virtual';
import { REVEAL_EVENT } from './reveal';

export { REVEAL_EVENT };

const shownInputs = (s: AppState): readonly unknown[] => [
  s.images, s.takes, s.tagFilter, s.filterName, s.filterDateFrom, s.filterDateTo, s.shotDates, s.filterStars, s.filterPicksOnly,
  s.filterHideRejected, s.filterFlagInverted, s.filterStacksOnly, s.filterEdited, s.filterTakesMin, s.filterTakesMax, s.ribbonSort,
];

let lastInputs: readonly unknown[] | null = null;
let lastShown: StoreImage[] = [];

/** The shown photographs of the state; the same list while none of their inputs changed, so the
 * views that read it re-render only then. */
export function selectShown(s: AppState): StoreImage[] {
  const inputs = shownInputs(s);
  if (lastInputs !== null && inputs.every((v, i) => Object.is(v, lastInputs![i]))) return lastShown;
  lastInputs = inputs;
  lastShown = shownImages(s);
  return lastShown;
}

export const useShownImages = (): StoreImage[] => useSelect(selectShown);

/** The scroll position and view height of a scrolling element, read once per frame. */
export function useScrollView(ref: React.RefObject<HTMLElement | null>) {
  const [view, setView] = useState({ top: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    let frame = 0;
    const read = () => {
      frame = 0;
      setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    };
    const later = () => {
      if (frame === 0) frame = requestAnimationFrame(read);
    };
    read();
    el.addEventListener('scroll', later, { passive: true });
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(later) : null;
    observer?.observe(el);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      el.removeEventListener('scroll', later);
      observer?.disconnect();
    };
  }, [ref]);
  return view;
}

function StripBars({ onOpen }: { onOpen(): void }) {
  const images = useShownImages();
  const active = useSelect((s) => s.activeImage);
  const dispatch = useDispatch();
  return (
    <div className="ribbon folded" data-testid="ribbon" data-folded="true">
      <button className="btn" data-testid="ribbon-open" data-hint="Show the thumbnail strip" onClick={onOpen}>
        ›
      </button>
      <div className="strip-bars">
        {images.slice(0, 400).map((img) => (
          <div
            key={img.id}
            className={img.id === active ? 'open' : undefined}
            style={{ height: img.id === active ? 18 : img.edited ? 10 : 6 }}
            data-hint={img.name}
            onClick={() => dispatch({ type: 'select_image', id: img.id })}
          />
        ))}
      </div>
    </div>
  );
}

export const Strip = memo(function Strip({ width }: { width: number }) {
  const dispatch = useDispatch();
  const lib = useLibrary();
  const open = useSelect((s) => s.ribbonOpen);
  const images = useShownImages();
  const total = useSelect((s) => s.images.length);
  const active = useSelect((s) => s.activeImage);
  const selection = useSelect((s) => s.imageSelection);
  const listView = useSelect((s) => s.ribbonView) === 'list';
  const desc = useSelect((s) => s.ribbonSort.desc);
  const maxWidth = useSelect((s) => s.prefs.ribbonMaxWidth);
  const progress = useSelect((s) => s.thumbProgress) as { done: number; total: number } | null;
  const list = useRef<HTMLDivElement>(null);
  const view = useScrollView(list);
  const tile = stripTile(width, maxWidth);
  const rowHeight = stripRowHeight(listView, tile.height);
  const win = rowWindow(images.length, images.length, rowHeight, view.top, view.height);
  const activeRow = images.findIndex((i) => i.id === active);

  const reveal = useCallback(
    (force: boolean) => {
      const el = list.current;
      if (!el || activeRow < 0) return;
      const top = centredScroll(activeRow, rowHeight, el.scrollTop, el.clientHeight);
      if (top !== null && (force || top !== el.scrollTop)) el.scrollTop = top;
    },
    [activeRow, rowHeight],
  );
  // A new open photograph comes into view when it is off screen; a virtual list also keeps it in
  // view when the count or the row height changes.
  useLayoutEffect(() => reveal(false), [active]); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (win.virtual) reveal(false);
  }, [images.length, rowHeight]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const on = () => reveal(true);
    window.addEventListener(REVEAL_EVENT, on);
    return () => window.removeEventListener(REVEAL_EVENT, on);
  }, [reveal]);

  const select = useCallback((id: string, additive: boolean, range: boolean) => dispatch({ type: 'select_image_range', id, additive, range }), [dispatch]);
  const store = useAppStore();

  // One focus: the row the keys move to is opened, so the photograph shown, the row in focus and
  // the one the rating keys act on are the same (Shift extends the selection to it).
  const keys = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const go = (i: number) => {
      const el = list.current;
      if (!el || images.length === 0) return;
      const index = Math.min(images.length - 1, Math.max(0, i));
      el.scrollTop = centredScroll(index, rowHeight, el.scrollTop, el.clientHeight) ?? el.scrollTop;
      select(images[index].id, false, e.shiftKey);
      requestAnimationFrame(() => list.current?.querySelector<HTMLElement>(`[data-id="${CSS.escape(images[index].id)}"]`)?.focus());
    };
    // From the open photograph as the store holds it now: a key pressed before the last one's
    // render moves on from where that one went.
    const open = store.getState().activeImage;
    const current = images.findIndex((i) => i.id === open);
    if (e.key === 'ArrowDown') go(current + 1);
    else if (e.key === 'ArrowUp') go(current - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(images.length - 1);
    else if ((e.key === 'Enter' || e.key === ' ') && !e.shiftKey && current >= 0) go(current);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  if (!open) return <StripBars onOpen={() => dispatch({ type: 'toggle_ribbon' })} />;
  const rows = images.slice(win.first, win.end);
  const selectedCount = selection.length;
  return (
    <div className="ribbon" data-testid="ribbon" style={{ width }}>
      <div className="ribbon-head">
        <span data-testid="ribbon-count">
          {images.length}/{total}
        </span>
        {selectedCount > 1 && <span data-testid="ribbon-selected">{selectedCount} selected</span>}
        <button className="btn chip" data-testid="ribbon-expand" data-hint="Fill the window with the folder and its metadata" onClick={() => dispatch({ type: 'toggle_ribbon_expanded' })}>
          ⤢
        </button>
      </div>
      <div className="ribbon-head">
        <div className="seg">
          <button className={`btn${!listView ? ' on' : ''}`} data-testid="ribbon-view-thumbs" data-hint="Thumbnails" onClick={() => dispatch({ type: 'set_ribbon_view', view: 'thumbs' })}>
            ▦
          </button>
          <button className={`btn${listView ? ' on' : ''}`} data-testid="ribbon-view-list" data-hint="List" onClick={() => dispatch({ type: 'set_ribbon_view', view: 'list' })}>
            ☰
          </button>
        </div>
        <FilterPopover />
      </div>
      <div ref={list} className="ribbon-list" data-testid="ribbon-list" data-virtual={win.virtual} onKeyDown={keys}>
        <div style={win.virtual ? { position: 'relative', height: images.length * rowHeight } : undefined}>
          {rows.map((img, i) => {
            const index = win.first + i;
            const style = win.virtual ? { position: 'absolute' as const, top: index * rowHeight, left: 0 } : undefined;
            if (listView) {
              return (
                <div
                  key={img.id}
                  className={`list-row${img.id === active ? ' open' : ''}`}
                  style={{ ...style, height: LIST_ROW, width }}
                  data-id={img.id}
                  data-testid={`thumb-${img.id}`}
                  role="button"
                  tabIndex={img.id === active ? 0 : -1}
                  onClick={(e) => select(img.id, e.ctrlKey || e.metaKey, e.shiftKey)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    if (!selection.includes(img.id)) select(img.id, false, false);
                    openThumbMenu(img.id, e.clientX, e.clientY);
                  }}
                >
                  {img.src ? <img src={img.src} alt="" style={{ width: 26, height: 20, objectFit: 'contain' }} /> : <span style={{ width: 26 }} />}
                  <FileName name={img.name} />
                  <span style={{ marginLeft: 'auto' }} onDoubleClick={(e) => e.stopPropagation()}>
                    <RatingFlags entry={img} testid={`thumb-${img.id}`} targets={() => rowTargets(img.id, selection)} onRate={lib.rate} onFlag={lib.flag} />
                  </span>
                </div>
              );
            }
            return (
              <Tile
                key={img.id}
                entry={img}
                open={img.id === active}
                selected={selection.includes(img.id)}
                selection={selection}
                width={width}
                pictureHeight={tile.height}
                testid={`thumb-${img.id}`}
                root={list}
                style={{ ...style, height: rowHeight }}
                onSelect={select}
                onRate={lib.rate}
                onFlag={lib.flag}
              />
            );
          })}
        </div>
      </div>
      {progress && progress.total > 0 && (
        <div className="thumb-progress" data-testid="thumb-progress">
          Developing thumbnails {progress.done}/{progress.total}
          <div className="bar">
            <div style={{ width: `${(progress.done / progress.total) * 100}%` }} />
          </div>
        </div>
      )}
      <div className="ribbon-foot">
        <button
          className={`btn${!desc ? ' on' : ''}`}
          data-testid="sort-asc"
          data-hint="Oldest first: the strip runs in file-name order, which on any camera is the order they were taken."
          onClick={() => dispatch({ type: 'set_ribbon_sort', column: 'name', desc: false })}
        >
          A-Z
        </button>
        <button
          className={`btn${desc ? ' on' : ''}`}
          data-testid="sort-desc"
          data-hint="Newest first: the same list read from the other end, so the last frame of the shoot is at the top."
          onClick={() => dispatch({ type: 'set_ribbon_sort', column: 'name', desc: true })}
        >
          Z-A
        </button>
      </div>
      <button className="btn" data-testid="ribbon-collapse" data-hint="Fold the strip to a column of bars" onClick={() => dispatch({ type: 'toggle_ribbon' })}>
        COLLAPSE
      </button>
    </div>
  );
});
