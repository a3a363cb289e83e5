// The catalog view (the strip expanded to the window): the shown photographs as a grid of tiles
// at least the chosen size wide, only the rows near the view laid out once there are more than
// 200; a double-click opens a photograph and returns to the editing view.
import { memo, useCallback, useRef, useState, useEffect } from 'react';
import { Slider } from '../chrome/Slider';
import { setUiPref } from '../index/uiPrefs';
import { useDispatch, useSelect } from '../app/store';
import { useLibrary } from './context';
import { useScrollView, useShownImages } from './Strip';
import { Tile } from './Tile';
import { gridColumns, rowWindow, TILE_FOOTER } from './virtual';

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
  const shown = images.slice(win.first * cols, win.end * cols);
  return (
    <div className="catalog-view" data-testid="catalog-view">
      <div className="catalog-head">
        <span className="label">{label || 'Folder'}</span>
        <span data-testid="catalog-count">
          {images.length} of {total}
          {selection.length > 1 ? ` · ${selection.length} selected` : ''}
        </span>
        <span style={{ flex: 1 }} />
        <div style={{ width: 220 }}>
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
        </div>
        <button className="btn" data-testid="back-to-photo" data-hint="Back to the photograph and its edits" onClick={() => dispatch({ type: 'toggle_ribbon_expanded' })}>
          Back to photo
        </button>
      </div>
      <div ref={grid} className="catalog-grid" data-testid="catalog-grid" data-virtual={win.virtual}>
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
