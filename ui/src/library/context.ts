// What the library's views are handed by the main window: the thumbnail queue, the flows that load
// folders, and the rating and flag helpers that persist each change.
import { createContext, useContext, useEffect, useRef, type RefObject } from 'react';
import type { LibraryActions } from './actions';
import type { CollectionSteps } from './collections';
import type { LibraryFlows } from './flows';
import type { LinkSync } from './links';
import type { ThumbQueue } from './thumbQueue';

export interface LibraryServices {
  thumbs: ThumbQueue;
  flows: LibraryFlows;
  collections: CollectionSteps;
  actions: LibraryActions;
  /** Rates photographs and persists each. */
  rate(ids: string[], stars: number): void;
  flag(ids: string[], flag: string): void;
  /** Link Selected and Unlink. */
  links: Pick<LinkSync, 'link' | 'unlink'>;
  /** Opens two to four photographs side by side in Develop. */
  editTogether(ids: string[]): void;
}

/** The window event that opens the photograph menu: {id, x, y}. */
export const THUMB_MENU_EVENT = 'tervix:thumb-menu';

export function openThumbMenu(id: string, x: number, y: number): void {
  window.dispatchEvent(new CustomEvent(THUMB_MENU_EVENT, { detail: { id, x, y } }));
}

/** The window event that opens the trash view: {folder} (null: the whole catalog's trash). */
export const TRASH_VIEW_EVENT = 'tervix:trash-view';

export function openTrashView(folder: string | null): void {
  window.dispatchEvent(new CustomEvent(TRASH_VIEW_EVENT, { detail: { folder } }));
}

export const LibraryContext = createContext<LibraryServices | null>(null);

export function useLibrary(): LibraryServices {
  const services = useContext(LibraryContext);
  if (!services) throw new Error('the library services are not mounted');
  return services;
}

/** Thumbnails load when a tile comes within this distance of the view. */
export const THUMB_MARGIN_PX = 320;

/** Queues the tile's picture while it is within range of the view (at once without an observer),
 * and drops it from the waiting list when it leaves before its turn. */
export function useThumbWhenNear(ref: RefObject<HTMLElement | null>, id: string, wanted: boolean, root: RefObject<HTMLElement | null> | null = null): void {
  const { thumbs } = useLibrary();
  const idRef = useRef(id);
  idRef.current = id;
  useEffect(() => {
    const el = ref.current;
    if (!wanted || !el) return undefined;
    if (typeof IntersectionObserver !== 'function') {
      thumbs.queue(id);
      return undefined;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (e.isIntersecting) thumbs.queue(idRef.current);
          else thumbs.drop(idRef.current);
        }
      },
      { root: root?.current ?? null, rootMargin: `${THUMB_MARGIN_PX}px` },
    );
    observer.observe(el);
    return () => {
      observer.disconnect();
      thumbs.drop(idRef.current);
    };
  }, [ref, id, wanted, thumbs, root]);
}
