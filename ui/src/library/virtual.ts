// Layout of the thumbnail strip and the catalog grid: tile and row sizes, and which rows exist in
// the page. Up to 200 photographs every row is laid out; beyond that only the rows in view plus
// a margin, absolutely placed in a box of full height.

/** Lists up to this many photographs lay out every row. */
export const VIRTUAL_ABOVE = 200;
export const ROWS_BEFORE = 4;
export const ROWS_AFTER = 9;
/** Height under a strip tile (stars, flags, name) and of a list row. */
export const TILE_FOOTER = 18;
export const LIST_ROW = 29;
export const DEFAULT_RIBBON_MAX = 380;

/** The strip's tile: width from the strip (at most the preference), 4:3 pictures. */
export function stripTile(stripWidth: number, ribbonMaxWidth: number | undefined): { width: number; height: number } {
  const max = typeof ribbonMaxWidth === 'number' && ribbonMaxWidth > 0 ? ribbonMaxWidth : DEFAULT_RIBBON_MAX;
  const width = Math.max(60, Math.round(Math.min(stripWidth, max) - 24));
  return { width, height: Math.round((width * 3) / 4) };
}

/** A strip row: the tile and its footer, or a list row. */
export function stripRowHeight(listView: boolean, tileHeight: number): number {
  return listView ? LIST_ROW : tileHeight + TILE_FOOTER;
}

export interface RowWindow {
  /** First row laid out. */
  first: number;
  /** One past the last row laid out. */
  end: number;
  /** Whether the rows are placed absolutely in a box of full height. */
  virtual: boolean;
}

/** The rows of a list that exist in the page for a scroll position. */
export function rowWindow(rows: number, items: number, rowHeight: number, scrollTop: number, viewHeight: number): RowWindow {
  if (items <= VIRTUAL_ABOVE || rowHeight <= 0) return { first: 0, end: rows, virtual: false };
  const top = Math.max(0, scrollTop);
  const first = Math.max(0, Math.floor(top / rowHeight) - ROWS_BEFORE);
  const end = Math.min(rows, Math.ceil((top + Math.max(0, viewHeight)) / rowHeight) + ROWS_AFTER);
  return { first, end: Math.max(first, end), virtual: true };
}

/** Columns of the catalog grid: tiles at least `tile` wide filling the width. */
export function gridColumns(width: number, tile: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (tile + gap)));
}

/** The scroll position that puts a row in the middle of the view, or null when it is already
 * wholly in view. */
export function centredScroll(row: number, rowHeight: number, scrollTop: number, viewHeight: number): number | null {
  const top = row * rowHeight;
  if (top >= scrollTop && top + rowHeight <= scrollTop + viewHeight) return null;
  return Math.max(0, top - (viewHeight - rowHeight) / 2);
}

/** Where a key moves the focus in a grid of `count` tiles in `cols` columns from tile `at`:
 * the arrows by one tile across and one row down or up (held at the ends), Home and End to the
 * first and last; null for any other key. */
export function gridStep(key: string, at: number, count: number, cols: number): number | null {
  if (count === 0) return null;
  const last = count - 1;
  const from = at < 0 ? 0 : Math.min(at, last);
  switch (key) {
    case 'ArrowRight':
      return Math.min(last, from + 1);
    case 'ArrowLeft':
      return Math.max(0, from - 1);
    case 'ArrowDown':
      return from + cols <= last ? from + cols : from;
    case 'ArrowUp':
      return from - cols >= 0 ? from - cols : from;
    case 'Home':
      return 0;
    case 'End':
      return last;
    default:
      return null;
  }
}
