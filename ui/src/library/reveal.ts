// Bringing the open photograph's tile into view ("Find in Thumbnails" and other callers): the
// strip opened first when asked, the tile centred in its list (the strip scrolls its own rows,
// which may not all exist in the page), and a short flash on it.
import type { Action, AppState } from '../store';

export const REVEAL_EVENT = 'tervix:reveal-thumbnail';
/** The wait after opening the strip, so its rows are in the page. */
export const REVEAL_OPEN_WAIT_MS = 80;
export const REVEAL_PULSE_MS = 1700;

export interface RevealOptions {
  pulse?: boolean;
  smooth?: boolean;
  onlyIfOffScreen?: boolean;
  expand?: boolean;
}

function whollyVisible(el: Element, list: Element | null): boolean {
  const r = el.getBoundingClientRect();
  const box = list ? list.getBoundingClientRect() : { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
  return r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right;
}

function flash(id: string): void {
  const el = document.querySelector(`.tile[data-id="${CSS.escape(id)}"]`);
  if (!el) return;
  el.classList.remove('reveal-pulse');
  void (el as HTMLElement).offsetWidth;
  el.classList.add('reveal-pulse');
  setTimeout(() => el.classList.remove('reveal-pulse'), REVEAL_PULSE_MS);
}

/** Scrolls the open photograph's tile to the centre of its list. */
export function revealThumbnail(state: () => AppState, dispatch: (a: Action) => void, opts: RevealOptions = {}): void {
  const { pulse = true, smooth = false, onlyIfOffScreen = false, expand = false } = opts;
  const s = state();
  if (!s.ribbonOpen && !expand) return;
  const go = () => {
    const id = state().activeImage;
    if (id === '') return;
    const tile = document.querySelector(`.tile[data-id="${CSS.escape(id)}"]`);
    const strip = document.querySelector('[data-testid="ribbon"]');
    const inStrip = !!strip && (!tile || strip.contains(tile));
    const list = tile?.closest('[data-scroll], .ribbon-list, .catalog-grid') ?? null;
    if (tile && onlyIfOffScreen && whollyVisible(tile, list)) {
      if (pulse) flash(id);
      return;
    }
    if (inStrip) window.dispatchEvent(new CustomEvent(REVEAL_EVENT));
    else tile?.scrollIntoView({ block: 'center', inline: 'nearest', behavior: smooth ? 'smooth' : 'auto' });
    if (pulse) requestAnimationFrame(() => flash(id));
  };
  if (!s.ribbonOpen) {
    dispatch({ type: 'toggle_ribbon' });
    setTimeout(go, REVEAL_OPEN_WAIT_MS);
  } else go();
}
