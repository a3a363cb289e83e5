// The library's compare view: up to four of the selected photographs side by side inside the
// expanded catalog view, paged four at a time, with a stamp tag that the keys 1 to 4 toggle on
// the photograph in that slot. A click makes a pane the active one, which the rating and flag
// keys act on; each pane shows its rating and flags; the wheel zooms all panes together about
// the pointer and a drag pans them together, so the same detail is compared; a double-click
// fits them again. Zoomed in past what a pane's picture holds, each pane loads the part of its
// photograph on screen at full resolution, as the viewer does at 100%.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { graphFor } from '../export/graphChoice';
import { cancelRender, imageKeywords, renderPhotoRegion, setImageKeywords } from '../backend/wrappers';
import { decodePicture, requestUuid, RoiRequester } from '../backend/wrappers/roi';
import { compareActive } from '../store/branches/library';
import { KeywordField } from './Filters';
import { useLibrary } from './context';
import { RatingFlags } from './Tile';

export const COMPARE_PAGE = 4;
/** The long edge of the pictures the panes load over their thumbnails, sharp enough to zoom. */
export const COMPARE_EDGE = 1600;
export const COMPARE_ZOOM: readonly [number, number] = [1, 16];
const ZOOM_RATE = 0.0015;
/** A press that moves further than this (pixels) pans instead of choosing the pane. */
const DRAG_SLOP = 3;

/** The shared view of the panes: zoom (1 = the whole picture) and pan, in pane fractions. */
export interface CompareZoom {
  zoom: number;
  x: number;
  y: number;
}
export const COMPARE_FIT: CompareZoom = { zoom: 1, x: 0, y: 0 };

/** The view zoomed by `factor` about a point given as its offset from the pane's centre (pane
 * fractions): the picture point under it stays put. Back at 1 the picture is fitted again. */
export function zoomedAbout(v: CompareZoom, factor: number, px: number, py: number): CompareZoom {
  const zoom = Math.min(COMPARE_ZOOM[1], Math.max(COMPARE_ZOOM[0], v.zoom * factor));
  if (zoom <= COMPARE_ZOOM[0]) return COMPARE_FIT;
  const k = zoom / v.zoom;
  return { zoom, x: px - (px - v.x) * k, y: py - (py - v.y) * k };
}

/** The view panned by a move in pane fractions (a fitted view does not move). */
export function pannedBy(v: CompareZoom, dx: number, dy: number): CompareZoom {
  return v.zoom <= COMPARE_ZOOM[0] ? v : { ...v, x: v.x + dx, y: v.y + dy };
}

/** The keywords with a tag toggled: every keyword equal to it (ignoring case) removed, or the tag
 * appended when there is none. */
export function toggledTag(keywords: readonly string[], tag: string): string[] {
  const low = tag.toLowerCase();
  return keywords.some((k) => k.toLowerCase() === low) ? keywords.filter((k) => k.toLowerCase() !== low) : [...keywords, tag];
}

interface PaneProps {
  id: string;
  slot: number;
  stamp: string;
  keywords: string[];
  active: boolean;
  view: CompareZoom;
  picture: string | null;
  onKeywords(list: string[]): void;
  onPress(e: ReactPointerEvent<HTMLDivElement>, id: string): void;
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A region edge is snapped outward to this fraction of the picture, so small pans ask nothing. */
const REGION_SNAP = 64;

/** The part of a picture on screen inside its pane, in picture fractions [x, y, w, h], snapped
 * outward; null when the screen shows the picture no larger than the pixels it holds (nothing
 * sharper to load) or none of it. */
export function paneRegion(picture: Box, pane: Box, pixelWidth: number, ratio = 1): [number, number, number, number] | null {
  if (picture.width <= 0 || picture.height <= 0 || picture.width * ratio <= pixelWidth) return null;
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  const x0 = clamp(Math.floor(((pane.left - picture.left) / picture.width) * REGION_SNAP) / REGION_SNAP);
  const y0 = clamp(Math.floor(((pane.top - picture.top) / picture.height) * REGION_SNAP) / REGION_SNAP);
  const x1 = clamp(Math.ceil(((pane.left + pane.width - picture.left) / picture.width) * REGION_SNAP) / REGION_SNAP);
  const y1 = clamp(Math.ceil(((pane.top + pane.height - picture.top) / picture.height) * REGION_SNAP) / REGION_SNAP);
  return x1 > x0 && y1 > y0 ? [x0, y0, x1 - x0, y1 - y0] : null;
}

interface PanePatch {
  url: string;
  rect: readonly number[];
}

/** The full-resolution patch of a zoomed pane: asked once the view holds still (the requester
 * waits for that), dropped when the pane shows its picture at or under its pixels again. Measured
 * after every render: the shared view's changes render every pane. */
function usePanePatch(id: string, slot: number, pane: React.RefObject<HTMLDivElement | null>, img: React.RefObject<HTMLImageElement | null>): PanePatch | null {
  const store = useAppStore();
  const [patch, setPatch] = useState<PanePatch | null>(null);
  const requester = useMemo(
    () =>
      new RoiRequester({
        // The photograph's edit as it stands: the live one, the stashed or saved one, or fresh.
        render: async (rect, token) => renderPhotoRegion((await graphFor(store.getState(), id)).graph, id, rect, token, `compare-${slot}`),
        cancel: (t) => void cancelRender(t),
        decode: decodePicture,
        uuid: requestUuid,
        land: (f) => setPatch({ url: f.url, rect: f.rect }),
        prefix: 'compare',
      }),
    [store, id, slot],
  );
  useEffect(() => () => requester.stop(), [requester]);
  useLayoutEffect(() => {
    const p = pane.current;
    const picture = img.current;
    const region = p && picture && picture.naturalWidth > 0 ? paneRegion(picture.getBoundingClientRect(), p.getBoundingClientRect(), picture.naturalWidth, window.devicePixelRatio || 1) : null;
    if (region === null) {
      requester.update(null);
      requester.forget();
      setPatch(null);
      return;
    }
    requester.update({ key: JSON.stringify([id, region]), rect: region });
  });
  return patch;
}

function Pane({ id, slot, stamp, keywords, active, view, picture, onKeywords, onPress }: PaneProps) {
  const entry = useSelect((s) => s.images.find((i) => i.id === id));
  const lib = useLibrary();
  const paneRef = useRef<HTMLDivElement>(null);
  const imgRef = useRef<HTMLImageElement>(null);
  const patch = usePanePatch(id, slot, paneRef, imgRef);
  if (!entry) return null;
  const on = stamp !== '' && keywords.some((k) => k.toLowerCase() === stamp.toLowerCase());
  const toggle = () => {
    const next = toggledTag(keywords, stamp);
    void setImageKeywords(id, next).then(() => onKeywords(next));
  };
  const src = picture ?? entry.src;
  return (
    <div
      ref={paneRef}
      className={`compare-pane${active ? ' active' : ''}`}
      data-testid={`compare-pane-${slot}`}
      data-image-id={id}
      data-active={active ? 'true' : undefined}
      onPointerDown={(e) => onPress(e, id)}
    >
      <div
        className="compare-frame"
        data-testid={`compare-frame-${slot}`}
        data-zoom={view.zoom}
        data-pan={`${view.x},${view.y}`}
        style={{ transform: `translate(${view.x * 100}%, ${view.y * 100}%) scale(${view.zoom})` }}
      >
        {src ? <img ref={imgRef} src={src} alt={entry.name} draggable={false} /> : <img className="waiting" src="/tervix-icon.svg" alt="" />}
        {patch && imgRef.current && (
          <img
            className="compare-patch"
            data-testid={`compare-patch-${slot}`}
            src={patch.url}
            alt=""
            draggable={false}
            style={{
              left: imgRef.current.offsetLeft + patch.rect[0] * imgRef.current.offsetWidth,
              top: imgRef.current.offsetTop + patch.rect[1] * imgRef.current.offsetHeight,
              width: patch.rect[2] * imgRef.current.offsetWidth,
              height: patch.rect[3] * imgRef.current.offsetHeight,
            }}
          />
        )}
      </div>
      <div className="compare-caption" onPointerDown={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
        <span className="compare-slot">{slot}</span>
        <span className="compare-name">{entry.name}</span>
        <span className="compare-rating" data-testid={`compare-rating-${slot}`} data-stars={entry.stars} data-flag={entry.flag}>
          <RatingFlags entry={entry} testid={`compare-${slot}`} targets={() => [id]} onRate={lib.rate} onFlag={lib.flag} />
        </span>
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
  const lib = useLibrary();
  const compare = useSelect((s) => s.catalogCompare as { ids: string[]; start: number } | null);
  const active = useSelect(compareActive);
  const loaded = useSelect((s) => s.images);
  const [stamp, setStamp] = useState('');
  const [keywords, setKeywords] = useState<Record<string, string[]>>({});
  const [pictures, setPictures] = useState<Record<string, string>>({});
  const [view, setView] = useState<CompareZoom>(COMPARE_FIT);
  const panes = useRef<HTMLDivElement>(null);
  const ids = compare ? compare.ids.slice(compare.start, compare.start + COMPARE_PAGE).filter((id) => loaded.some((i) => i.id === id)) : [];
  const key = ids.join('|');
  useEffect(() => {
    let live = true;
    for (const id of ids) {
      void imageKeywords(id).then((list) => {
        if (live && Array.isArray(list)) setKeywords((k) => ({ ...k, [id]: list }));
      });
      if (pictures[id] === undefined) {
        void lib.thumbs.picture(id, COMPARE_EDGE).then((src) => {
          if (live && src) setPictures((p) => ({ ...p, [id]: src }));
        });
      }
    }
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  // A new page starts fitted; a closed compare lets its pictures go.
  useEffect(() => setView(COMPARE_FIT), [key]);
  useEffect(() => {
    if (compare === null) setPictures({});
  }, [compare === null]); // eslint-disable-line react-hooks/exhaustive-deps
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
      // 1 to 4 belong to the stamp here: with no stamp tag they do nothing.
      const slot = ['1', '2', '3', '4'].indexOf(e.key);
      if (slot < 0 || e.ctrlKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      e.stopPropagation();
      if (stamp === '' || slot >= ids.length) return;
      const id = ids[slot];
      void imageKeywords(id).then((list) => {
        const next = toggledTag(Array.isArray(list) ? list : [], stamp);
        return setImageKeywords(id, next).then(() => setKeywords((k) => ({ ...k, [id]: next })));
      });
    };
    window.addEventListener('keydown', down, true);
    return () => window.removeEventListener('keydown', down, true);
  }, [compare, stamp, key, dispatch]); // eslint-disable-line react-hooks/exhaustive-deps
  // The wheel zooms every pane about the pointer's place in the pane under it.
  useEffect(() => {
    const el = panes.current;
    if (!el) return undefined;
    const wheel = (e: WheelEvent) => {
      const pane = (e.target as HTMLElement | null)?.closest?.('.compare-pane');
      if (!pane || e.deltaY === 0) return;
      e.preventDefault();
      const r = pane.getBoundingClientRect();
      const px = (e.clientX - r.left) / r.width - 0.5;
      const py = (e.clientY - r.top) / r.height - 0.5;
      setView((v) => zoomedAbout(v, Math.exp(-e.deltaY * ZOOM_RATE), px, py));
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, [compare !== null]); // eslint-disable-line react-hooks/exhaustive-deps
  // A press that stays put chooses the pane; one that moves pans every pane.
  const press = useCallback(
    (e: ReactPointerEvent<HTMLDivElement>, id: string) => {
      if (e.button !== 0) return;
      const pane = e.currentTarget;
      const r = pane.getBoundingClientRect();
      const start = { x: e.clientX, y: e.clientY };
      let last = start;
      let dragging = false;
      pane.setPointerCapture?.(e.pointerId);
      const move = (m: PointerEvent) => {
        if (!dragging && Math.hypot(m.clientX - start.x, m.clientY - start.y) <= DRAG_SLOP) return;
        dragging = true;
        const dx = (m.clientX - last.x) / r.width;
        const dy = (m.clientY - last.y) / r.height;
        last = { x: m.clientX, y: m.clientY };
        setView((v) => pannedBy(v, dx, dy));
      };
      const up = () => {
        pane.removeEventListener('pointermove', move);
        pane.removeEventListener('pointerup', up);
        pane.removeEventListener('pointercancel', up);
        if (!dragging) dispatch({ type: 'set_compare_active', id });
      };
      pane.addEventListener('pointermove', move);
      pane.addEventListener('pointerup', up);
      pane.addEventListener('pointercancel', up);
    },
    [dispatch],
  );
  if (!compare) return null;
  const count = compare.ids.length;
  const first = compare.start + 1;
  const last = Math.min(count, compare.start + COMPARE_PAGE);
  return (
    <div className={`compare-view panes-${ids.length}`} data-testid="compare-view">
      <div className="compare-head">
        <span className="compare-title">Compare</span>
        <span data-testid="compare-range">{`${first} to ${last} of ${count}`}</span>
        <KeywordField value={stamp} testid="compare-stamp" placeholder="Tag to stamp (keys 1 to 4)…" onCommit={setStamp} />
        <span className="compare-help">arrows page 4 · shift+arrows slide 2 · esc back</span>
        <span style={{ flex: 1 }} />
        <button className="btn" data-testid="compare-close" onClick={() => dispatch({ type: 'close_compare' })}>
          BACK TO GRID
        </button>
      </div>
      <div ref={panes} className="compare-panes" onDoubleClick={() => setView(COMPARE_FIT)}>
        {ids.map((id, i) => (
          <Pane
            key={id}
            id={id}
            slot={i + 1}
            stamp={stamp}
            keywords={keywords[id] ?? []}
            active={id === active}
            view={view}
            picture={pictures[id] ?? null}
            onKeywords={(list) => setKeywords((k) => ({ ...k, [id]: list }))}
            onPress={press}
          />
        ))}
      </div>
    </div>
  );
}
