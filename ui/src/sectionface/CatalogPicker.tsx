// The Catalog node's photograph picker: the chosen photograph, and a folder browser over the
// catalog's folders whose pick sets the node's image. Thumbnails load as they scroll into view.
import { globMatcher } from './glob';
import { useEffect, useRef, useState } from 'react';
import type { Dispatch } from '../store/appStore';
import { useAppStore, useSelect } from '../store/appStore';
import { catalogFolderImages, imageMetadata, listSubfolders, loadThumbnail, type CatalogImage } from '../backend/wrappers';
import type { GraphNode } from '../graph/model';

const THUMB_EDGE = 240;
/** Thumbnails of the page, by photograph. */
const thumbCache = new Map<string, string | null>();
/** The view chosen last on this page. */
let lastView: 'thumbs' | 'list' = 'thumbs';

export const NOT_SCANNED = 'Not scanned yet. Open this folder in the Library to scan it and build its thumbnails.';

/** The folder above a path, or null at the top. */
export function parentFolder(path: string): string | null {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut <= 0) return cut === 0 && trimmed.length > 1 ? '/' : null;
  return trimmed.slice(0, cut);
}

/** Photographs whose name matches the filter (every one for a blank filter). */
export function filterImages(images: readonly CatalogImage[], pattern: string): CatalogImage[] {
  if (pattern.trim() === '') return [...images];
  const match = globMatcher(pattern.includes('*') || pattern.includes('?') ? pattern : `*${pattern}*`);
  return images.filter((i) => match(i.name));
}

function Thumb({ image }: { image: CatalogImage }) {
  const box = useRef<HTMLDivElement>(null);
  const [url, setUrl] = useState<string | null>(thumbCache.get(image.id) ?? null);
  useEffect(() => {
    if (thumbCache.has(image.id) || !box.current || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver((seen) => {
      if (!seen.some((s) => s.isIntersecting)) return;
      io.disconnect();
      void loadThumbnail(image.id, THUMB_EDGE)
        .catch(() => null)
        .then((u) => {
          thumbCache.set(image.id, u);
          setUrl(u);
        });
    });
    io.observe(box.current);
    return () => io.disconnect();
  }, [image.id]);
  return <div ref={box} className="picker-thumb">{url ? <img src={url} alt="" /> : null}</div>;
}

/** `onPick`, when given, takes the picked photograph instead of the node's image parameter. */
export function CatalogPicker({ node, dispatch, onPick }: { node: GraphNode; dispatch: Dispatch; onPick?: (image: CatalogImage) => void }) {
  const chosen = node.textParams?.image ?? '';
  const start = useSelect((s) => s.activeFolderPath);
  const known = useSelect((s) => s.images.find((i) => i.id === chosen)?.name ?? null);
  const [browsing, setBrowsing] = useState(false);
  const [folder, setFolder] = useState<string | null>(start);
  const [subfolders, setSubfolders] = useState<Array<{ name: string; path: string }>>([]);
  const [images, setImages] = useState<CatalogImage[] | null>([]);
  const [filter, setFilter] = useState('');
  const [view, setView] = useState(lastView);
  const [seenName, setSeenName] = useState<string | null>(null);

  useEffect(() => {
    if (!browsing || folder === null) return;
    let live = true;
    void Promise.all([listSubfolders(folder).catch(() => []), catalogFolderImages(folder).catch(() => null)]).then(([subs, imgs]) => {
      if (!live) return;
      setSubfolders(subs ?? []);
      setImages(imgs);
      const hit = imgs?.find((i) => i.id === chosen);
      if (hit) setSeenName(hit.name);
    });
    return () => {
      live = false;
    };
  }, [browsing, folder, chosen]);

  // A chosen photograph not among the loaded ones is looked up once: the catalog answers nothing
  // for an id it no longer holds.
  const store = useAppStore();
  const [gone, setGone] = useState<string | null>(null);
  useEffect(() => {
    if (chosen === '' || known !== null || seenName !== null) return;
    let live = true;
    void imageMetadata(store.getState(), chosen)
      .then((meta) => {
        if (!live) return;
        if (meta === null || meta === undefined) setGone(chosen);
        else if (typeof meta.name === 'string') setSeenName(meta.name);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [chosen, known, seenName, store]);
  const name = chosen === '' ? 'No photograph chosen' : (known ?? seenName ?? (gone === chosen ? 'Not in this catalog' : chosen));
  const shown = images ? filterImages(images, filter) : null;
  const pick = (image: CatalogImage) => {
    setSeenName(image.name);
    if (onPick) onPick(image);
    else dispatch({ type: 'set_text_param', id: node.id, param: 'image', value: image.id });
  };
  return (
    <div className="face-block catalog-picker" data-testid="face-block-catalog-picker">
      <div className="row">
        <span data-testid="catalog-picker-chosen">{name}</span>
        <button className="chip" data-testid="catalog-picker-browse" data-hint="Browse the folders for another photograph" onClick={() => setBrowsing(!browsing)}>
          Browse…
        </button>
      </div>
      {browsing && (
        <div className="catalog-browser" data-testid="catalog-picker-browser">
          <div className="row">
            <button className="chip" data-testid="catalog-picker-up" disabled={folder === null || parentFolder(folder) === null} onClick={() => folder && setFolder(parentFolder(folder))}>
              Up a folder
            </button>
            <span className="dim">{folder ?? ''}</span>
          </div>
          {subfolders.map((f) => (
            <button key={f.path} className="picker-folder" data-testid={`catalog-picker-folder-${f.name}`} onClick={() => setFolder(f.path)}>
              {f.name}
            </button>
          ))}
          <div className="row">
            <input data-testid="catalog-picker-filter" aria-label="Find by name" placeholder="Find by name (* and ? match)" value={filter} onChange={(e) => setFilter(e.target.value)} />
            {(['thumbs', 'list'] as const).map((v) => (
              <button
                key={v}
                className={view === v ? 'chip on' : 'chip'}
                data-testid={`catalog-picker-view-${v}`}
                onClick={() => {
                  lastView = v;
                  setView(v);
                }}
              >
                {v === 'thumbs' ? 'Thumbnails' : 'List'}
              </button>
            ))}
          </div>
          {shown === null ? (
            <div className="dim">{NOT_SCANNED}</div>
          ) : (
            <div className={view === 'thumbs' ? 'picker-grid' : 'picker-list'}>
              {shown.map((i) => (
                <button key={i.id} className={i.id === chosen ? 'picker-image on' : 'picker-image'} data-testid={`catalog-picker-image-${i.id}`} title={i.name} onClick={() => pick(i)}>
                  {view === 'thumbs' && <Thumb image={i} />}
                  <span>{i.name}</span>
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

