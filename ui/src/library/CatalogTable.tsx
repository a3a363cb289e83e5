// The catalog table: the shown photographs with their metadata, sorted by any column (a heading
// click; the same one again flips it), only the rows near the view laid out, and the metadata read
// in chunks of 256 with the rows in view first.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { folderMetadata } from '../backend/wrappers';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { LIST_COLUMNS } from '../store/library';
import { openThumbMenu } from './context';
import { useScrollView, useShownImages } from './Strip';
import { cellText, nextMetaChunk, tableOrder, type TableMeta } from './table';
import { rowWindow } from './virtual';

const ROW = 24;

export const CatalogTable = memo(function CatalogTable({ onOpen }: { onOpen(id: string): void }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const images = useShownImages();
  const takes = useSelect((s) => s.takes);
  const sort = useSelect((s) => s.ribbonSort);
  const active = useSelect((s) => s.activeImage);
  const selection = useSelect((s) => s.imageSelection);
  const box = useRef<HTMLDivElement>(null);
  const view = useScrollView(box);
  const metas = useRef(new Map<string, TableMeta>());
  const asked = useRef(new Set<string>());
  const [version, setVersion] = useState(0);
  const [reading, setReading] = useState(false);

  // The order is found once per change of its inputs, never per render.
  const rows = useMemo(() => tableOrder(images, metas.current, takes as Record<string, unknown[]>, sort), [images, takes, sort, version]); // eslint-disable-line react-hooks/exhaustive-deps
  const win = rowWindow(rows.length, Math.max(rows.length, 201), ROW, view.top, view.height || 600);

  useEffect(() => {
    if (reading) return;
    const ids = rows.map((r) => r.id);
    const chunk = nextMetaChunk(ids, win.first, win.end, asked.current);
    if (chunk.length === 0) return;
    for (const id of chunk) asked.current.add(id);
    setReading(true);
    void folderMetadata(store.getState(), chunk)
      .then((records) => {
        for (const r of records) if (r && typeof r.id === 'string') metas.current.set(r.id, r);
      })
      .catch(() => {})
      .finally(() => {
        setReading(false);
        setVersion((v) => v + 1);
      });
  }, [rows, win.first, win.end, reading, store]);

  const width = LIST_COLUMNS.reduce((a, c) => a + c.width, 0);
  return (
    <div ref={box} className="catalog-table" data-testid="catalog-table" style={{ overflow: 'auto', flex: 1 }}>
      <div style={{ width, position: 'relative' }}>
        <div className="table-head" style={{ position: 'sticky', top: 0, zIndex: 2, display: 'flex' }}>
          {LIST_COLUMNS.map((c) => (
            <button
              key={c.id}
              className="th"
              style={{ width: c.width, textAlign: c.numeric ? 'right' : 'left' }}
              data-testid={`table-head-${c.id}`}
              data-hint={`Sort by ${c.label}`}
              onClick={() => dispatch({ type: 'set_ribbon_sort', column: c.id })}
            >
              {c.label}
              {sort.column === c.id ? (sort.desc ? ' ↓' : ' ↑') : ''}
            </button>
          ))}
        </div>
        {metas.current.size === 0 && rows.length > 0 && <div className="panel-note">Reading metadata…</div>}
        <div style={{ position: 'relative', height: rows.length * ROW }}>
          {rows.slice(win.first, win.end).map((img, i) => {
            const index = win.first + i;
            const meta = metas.current.get(img.id);
            const n = (takes[img.id] as unknown[] | undefined)?.length ?? 1;
            return (
              <div
                key={img.id}
                className={`tr${img.id === active ? ' open' : ''}${selection.includes(img.id) ? ' selected' : ''}`}
                style={{ position: 'absolute', top: index * ROW, height: ROW, display: 'flex' }}
                data-testid={`table-row-${img.id}`}
                data-row={index}
                data-id={img.id}
                onClick={(e) => dispatch({ type: 'select_image_range', id: img.id, additive: e.ctrlKey || e.metaKey, range: e.shiftKey })}
                onDoubleClick={() => onOpen(img.id)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  if (!selection.includes(img.id)) dispatch({ type: 'select_image_range', id: img.id, additive: false, range: false });
                  openThumbMenu(img.id, e.clientX, e.clientY);
                }}
              >
                {LIST_COLUMNS.map((c) => (
                  <span key={c.id} className="td" data-col={c.id} style={{ width: c.width, textAlign: c.numeric ? 'right' : 'left' }}>
                    {cellText(c.id, img, meta, n)}
                  </span>
                ))}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
});
