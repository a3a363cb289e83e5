// The library's compare view: up to four of the selected photographs side by side inside the
// expanded catalog view, paged four at a time, with a stamp tag that the keys 1 to 4 toggle on
// the photograph in that slot.
import { useEffect, useState } from 'react';
import { useDispatch, useSelect } from '../app/store';
import { imageKeywords, setImageKeywords } from '../backend/wrappers';

export const COMPARE_PAGE = 4;

/** The keywords with a tag toggled: every keyword equal to it (ignoring case) removed, or the tag
 * appended when there is none. */
export function toggledTag(keywords: readonly string[], tag: string): string[] {
  const low = tag.toLowerCase();
  return keywords.some((k) => k.toLowerCase() === low) ? keywords.filter((k) => k.toLowerCase() !== low) : [...keywords, tag];
}

function Pane({ id, slot, stamp, keywords, onKeywords }: { id: string; slot: number; stamp: string; keywords: string[]; onKeywords(list: string[]): void }) {
  const entry = useSelect((s) => s.images.find((i) => i.id === id));
  if (!entry) return null;
  const on = stamp !== '' && keywords.some((k) => k.toLowerCase() === stamp.toLowerCase());
  const toggle = () => {
    const next = toggledTag(keywords, stamp);
    void setImageKeywords(id, next).then(() => onKeywords(next));
  };
  return (
    <div className="compare-pane" data-testid={`compare-pane-${slot}`}>
      {entry.src ? <img src={entry.src} alt={entry.name} draggable={false} /> : <img className="waiting" src="/tervix-icon.svg" alt="" />}
      <div className="compare-caption">
        <span className="compare-slot">{slot}</span>
        <span className="compare-name">{entry.name}</span>
        <span className="compare-stars">{'★'.repeat(Math.max(0, Number(entry.stars) || 0))}</span>
        {keywords.length > 0 && <span className="compare-keywords">{keywords.join(', ')}</span>}
        {stamp !== '' && (
          <button className={`chip${on ? ' on' : ''}`} data-testid={`compare-stamp-${slot}`} onClick={toggle}>
            {stamp}
          </button>
        )}
      </div>
    </div>
  );
}

export function CompareView() {
  const dispatch = useDispatch();
  const compare = useSelect((s) => s.catalogCompare as { ids: string[]; start: number } | null);
  const loaded = useSelect((s) => s.images);
  const [stamp, setStamp] = useState('');
  const [keywords, setKeywords] = useState<Record<string, string[]>>({});
  const ids = compare ? compare.ids.slice(compare.start, compare.start + COMPARE_PAGE).filter((id) => loaded.some((i) => i.id === id)) : [];
  const key = ids.join('|');
  useEffect(() => {
    let live = true;
    for (const id of ids) {
      void imageKeywords(id).then((list) => {
        if (live && Array.isArray(list)) setKeywords((k) => ({ ...k, [id]: list }));
      });
    }
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!compare) return undefined;
    const down = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      const typing = !!t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable);
      if (e.key === 'Escape') {
        if (typing) t.blur();
        else dispatch({ type: 'close_compare' });
        e.stopPropagation();
        return;
      }
      if (typing) return;
      if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
        e.preventDefault();
        e.stopPropagation();
        dispatch({ type: 'compare_step', by: (e.key === 'ArrowRight' ? 1 : -1) * (e.shiftKey ? 2 : 4) });
        return;
      }
      const slot = ['1', '2', '3', '4'].indexOf(e.key);
      if (slot < 0 || stamp === '' || slot >= ids.length) return;
      e.stopPropagation();
      const id = ids[slot];
      void imageKeywords(id).then((list) => {
        const next = toggledTag(Array.isArray(list) ? list : [], stamp);
        return setImageKeywords(id, next).then(() => setKeywords((k) => ({ ...k, [id]: next })));
      });
    };
    window.addEventListener('keydown', down, true);
    return () => window.removeEventListener('keydown', down, true);
  }, [compare, stamp, key, dispatch]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!compare) return null;
  const count = compare.ids.length;
  const first = compare.start + 1;
  const last = Math.min(count, compare.start + COMPARE_PAGE);
  return (
    <div className={`compare-view panes-${ids.length}`} data-testid="compare-view">
      <div className="compare-head">
        <span className="compare-title">Compare</span>
        <span data-testid="compare-range">{`${first} to ${last} of ${count}`}</span>
        <input data-testid="compare-stamp" placeholder="Tag to stamp with 1-4" value={stamp} onChange={(e) => setStamp(e.target.value.trim())} />
        <button className="btn" data-testid="compare-close" onClick={() => dispatch({ type: 'close_compare' })}>
          Close
        </button>
      </div>
      <div className="compare-panes">
        {ids.map((id, i) => (
          <Pane key={id} id={id} slot={i + 1} stamp={stamp} keywords={keywords[id] ?? []} onKeywords={(list) => setKeywords((k) => ({ ...k, [id]: list }))} />
        ))}
      </div>
    </div>
  );
}
