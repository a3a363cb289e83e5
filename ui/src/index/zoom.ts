// The chrome zoom: one of a few steps, kept as the UI preference "chromeZoom", applied as the CSS
// variable --chrome-zoom on the document element and announced with a window event.
import { pageStorage, uiPref } from './uiPrefs';

export const CHROME_ZOOM_STEPS: readonly number[] = [1, 1.15, 1.3, 1.5];
export const CHROME_ZOOM_DEFAULT = 1.15;
export const CHROME_ZOOM_EVENT = 'tervix-chrome-zoom';
const CHROME_ZOOM_PREF = 'chromeZoom';

/** The value as a zoom step, or the default. */
export function chromeZoomStep(value: unknown): number {
  return typeof value === 'number' && CHROME_ZOOM_STEPS.includes(value) ? value : CHROME_ZOOM_DEFAULT;
}

/** The stored zoom step, or the default. */
export function chromeZoomFactor(storage: Storage | undefined = pageStorage()): number {
  return chromeZoomStep(uiPref<number>(CHROME_ZOOM_PREF, CHROME_ZOOM_DEFAULT, storage));
}

/** Applies the given zoom, or the stored one, held to the steps; answers the zoom applied. */
export function applyChromeZoom(zoom?: number, doc: Document = document, storage: Storage | undefined = pageStorage()): number {
  const applied = zoom === undefined ? chromeZoomFactor(storage) : chromeZoomStep(zoom);
  doc.documentElement.style.setProperty('--chrome-zoom', String(applied));
  doc.defaultView?.dispatchEvent(new CustomEvent(CHROME_ZOOM_EVENT, { detail: applied }));
  return applied;
}
