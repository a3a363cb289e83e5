// The catalog view (the strip expanded to the window): the shown photographs as a grid of tiles
// at least the chosen size wide, only the rows near the view laid out once there are more than
// 200; a double-click opens a photograph and returns to the editing view. In the grid the arrows
// move the open photograph across and down the grid (Shift extends the selection), Enter or Space
// opens it and Escape goes back to it.
import { memo, useCallback, useRef, useState, useEffect } from 'react';
import { Slider } from '../chrome/Slider';
import { setUiPref } from '../index/uiPrefs';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { useLibrary } from './context';
import { useScrollView, useShownImages } from './Strip';
import { Tile } from './Tile';
import { CatalogTable } from './CatalogTable';
import { CompareView } from './CompareView';
import { FilterFields } from './Filters';
import { isTypingTarget, type KeyEventLike } from '../index/hotkeys';
import { centredScroll, gridColumns, gridStep, rowWindow, TILE_FOOTER } from './virtual';

const GAP = 8;
const TILE_RANGE: readonly [number, number] = [96, 300];

export const CatalogView = memo(function CatalogView() {
  const dispatch = useDispatch();
  const lib = useLibrary();
  const images = useShownImages();
  const total = useSelect((s) => s.images.length);
  const label = useSelect((s) => s.libraryLabel);
  const active = useSelect((s) => s.activeImage);
  const selection = useSelect((s) => s.imageSelection);
  const tileSize = useSelect((s) => s.expandedTile);
  const mode = useSelect((s) => s.expandedView);
  const desc = useSelect((s) => s.ribbonSort.desc);
  // With the strip in its list view, the expanded view is the table alone.
  const listStrip = useSelect((s) => s.ribbonView) === 'list';
  const table = mode === 'table' || listStrip;
  const compareIds = images.filter((i) => selection.includes(i.id)).map((i) => i.id);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (e.key !== 'c' && e.key !== 'C') return;
      if (e.ctrlKey || e.metaKey || e.altKey || (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable))) return;
      if (compareIds.length >= 2) dispatch({ type: 'open_compare', ids: compareIds });
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [compareIds.join('|'), dispatch]); // eslint-disable-line react-hooks/exhaustive-deps
  const grid = useRef<HTMLDivElement>(null);
  const view = useScrollView(grid);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = grid.current;
    if (!el) return undefined;
    const read = () => setWidth(el.clientWidth);
    read();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(read) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);
  const cols = gridColumns(Math.max(0, width - GAP), tileSize, GAP);
  const tileW = width > 0 ? Math.floor((width - GAP) / cols) : tileSize;
  const pictureH = Math.round(((tileW - 8) * 3) / 4);
  const rowHeight = pictureH + TILE_FOOTER + 12;
  const rows = Math.ceil(images.length / cols);
  const win = rowWindow(rows, images.length, rowHeight, view.top, view.height);
  const select = useCallback((id: string, additive: boolean, range: boolean) => dispatch({ type: 'select_image_range', id, additive, range }), [dispatch]);
  const openPhoto = useCallback(
    (id: string) => {
      dispatch({ type: 'select_image', id });
      dispatch({ type: 'toggle_ribbon_expanded' });
    },
    [dispatch],
  );
  const shown = table ? [] : images.slice(win.first * cols, win.end * cols);
  const store = useAppStore();
  const gridKeys = useRef<(e: KeyboardEvent) => void>(() => undefined);
  gridKeys.current = (e: KeyboardEvent) => {
    const s = store.getState();
    if (table || s.catalogCompare !== null || e.ctrlKey || e.metaKey || e.altKey) return;
    const target = e.target as HTMLElement | null;
    const here = target === document.body || target === null || !!grid.current?.contains(target);
    if (!here) return;
    const enter = e.key === 'Enter' || e.key === ' ';
    // The grid's own tiles take Enter and Space; anything else typed into stays its own.
    if (!enter && (isTypingTarget(e as unknown as KeyEventLike) || target?.closest?.('[role="slider"], input, select'))) return;
    const at = images.findIndex((i) => i.id === s.activeImage);
    if (e.key === 'Escape') dispatch({ type: 'toggle_ribbon_expanded' });
    else if (enter && !e.shiftKey) {
      if (at >= 0) openPhoto(images[at].id);
    } else {
      const to = gridStep(e.key, at, images.length, cols);
      if (to === null) return;
      select(images[to].id, false, e.shiftKey);
      const el = grid.current;
      const row = Math.floor(to / cols);
      if (el) el.scrollTop = centredScroll(row, rowHeight, el.scrollTop, el.clientHeight) ?? el.scrollTop;
      const id = images[to].id;
      requestAnimationFrame(() => grid.current?.querySelector<HTMLElement>(`[data-id="${CSS.escape(id)}"]`)?.focus());
    }
    e.preventDefault();
    e.stopPropagation();
  };
  useEffect(() => {
    const key = (e: KeyboardEvent) => gridKeys.current(e);
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);
  return (
    <div className="catalog-view" data-testid="catalog-view">
      <CompareView />
      <div className="catalog-head">
        <span className="label">{label || 'Folder'}</span>
        <span data-testid="catalog-count">
          {images.length} of {total}
          {selection.length > 1 ? ` · ${selection.length} selected` : ''}
        </span>
        <div className="seg">
          <button className={`btn${!table ? ' on' : ''}`} data-testid="catalog-grid-mode" data-hint="Show the photographs as a grid of pictures" onClick={() => dispatch({ type: 'set_expanded_view', view: 'grid' })}>
            Grid
          </button>
          <button className={`btn${table ? ' on' : ''}`} data-testid="catalog-table-mode" data-hint="Show the photographs as a table of their metadata" onClick={() => dispatch({ type: 'set_expanded_view', view: 'table' })}>
            Table
          </button>
        </div>
        <button className="btn" data-testid="catalog-compare" disabled={compareIds.length < 2} data-hint="Compare the selected photographs side by side" onClick={() => dispatch({ type: 'open_compare', ids: compareIds })}>
          Compare
        </button>
        <button
          className="btn"
          data-testid="catalog-edit-together"
          disabled={selection.length < 2 || selection.length > 4}
          data-hint="Edit two to four selected photographs side by side"
          onClick={() => {
            dispatch({ type: 'toggle_ribbon_expanded' });
            lib.editTogether([...selection]);
          }}
        >
          Edit together
        </button>
        <button className="btn chip" data-testid="catalog-sort" data-hint="Flip the order: oldest or newest first" onClick={() => dispatch({ type: 'set_ribbon_sort', column: 'name', desc: !desc })}>
          {desc ? 'Newest first' : 'Oldest first'}
        </button>
        <span style={{ flex: 1 }} />
        {!table && <div style={{ width: 220 }}>
          <Slider
            label="Size"
            value={tileSize}
            lo={TILE_RANGE[0]}
            hi={TILE_RANGE[1]}
            step={4}
            testid="expanded-tile-size"
            hint="How wide each picture of the grid is"
            onChange={(px) => {
              dispatch({ type: 'set_expanded_tile', px });
              setUiPref('expandedTile', Math.min(TILE_RANGE[1], Math.max(TILE_RANGE[0], Math.round(px))));
            }}
          />
        </div>}
        <button className="btn" data-testid="back-to-photo" data-hint="Back to the photograph and its edits" onClick={() => dispatch({ type: 'toggle_ribbon_expanded' })}>
          Back to photo
        </button>
      </div>
      <FilterFields inline />
      {table && <CatalogTable onOpen={openPhoto} />}
      <div ref={grid} className="catalog-grid" data-testid="catalog-grid" data-virtual={win.virtual} style={table ? { display: 'none' } : undefined}>
        <div style={{ position: 'relative', height: rows * rowHeight }}>
          {shown.map((img, i) => {
            const index = win.first * cols + i;
            const row = Math.floor(index / cols);
            const col = index % cols;
            return (
              <Tile
                key={img.id}
                className="grid-tile"
                entry={img}
                open={img.id === active}
                selected={selection.includes(img.id)}
                selection={selection}
                width={tileW}
                pictureHeight={pictureH}
                testid={`grid-${img.id}`}
                root={grid}
                style={{ position: 'absolute', top: row * rowHeight, left: GAP / 2 + col * tileW, height: rowHeight, padding: 4 }}
                onSelect={select}
                onOpen={openPhoto}
                onRate={lib.rate}
                onFlag={lib.flag}
              />
            );
          })}
        </div>
      </div>
    </div>
  );
});
