// The chrome zoom: a CSS variable on the document element, stored as a UI preference.
export const CHROME_ZOOM_KEY = 'tervix.ui.chromeZoom';

export function applyChromeZoom(doc: Document, storage: Storage | undefined): void {
  let zoom = 1;
  try {
    const stored = Number(storage?.getItem(CHROME_ZOOM_KEY));
    if (Number.isFinite(stored) && stored >= 0.5 && stored <= 2) zoom = stored;
  } catch {
    zoom = 1;
  }
  doc.documentElement.style.setProperty('--chrome-zoom', String(zoom));
}
