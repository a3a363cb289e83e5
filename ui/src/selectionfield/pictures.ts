// Pixels of pictures shown on the page, for the colour regions of a selection and the edge map of
// magnetic drawing: drawn at most 600 pixels wide (a rendered mask at most 2048) and kept for the
// four most recent addresses.
import type { FieldPicture } from './field';

export const PICTURE_MAX_W = 600;
export const MASK_MAX_W = 2048;
const KEPT = 4;

const kept = new Map<string, FieldPicture>();

function drawn(img: CanvasImageSource, w: number, h: number, maxW: number): FieldPicture | null {
  if (w <= 0 || h <= 0 || typeof document === 'undefined') return null;
  const scale = Math.min(1, maxW / w);
  const cw = Math.max(1, Math.round(w * scale));
  const ch = Math.max(1, Math.round(h * scale));
  const c = document.createElement('canvas');
  c.width = cw;
  c.height = ch;
  const g = c.getContext('2d', { willReadFrequently: true });
  if (!g) return null;
  try {
    g.drawImage(img, 0, 0, cw, ch);
    return { w: cw, h: ch, rgba: g.getImageData(0, 0, cw, ch).data };
  } catch {
    return null;
  }
}

/** The pixels of a loaded picture element, by its address. */
export function pictureOf(img: HTMLImageElement | null, maxW = PICTURE_MAX_W): FieldPicture | null {
  if (!img || !img.complete || img.naturalWidth === 0) return null;
  const key = `${maxW}|${img.currentSrc || img.src}`;
  const hit = kept.get(key);
  if (hit) {
    kept.delete(key);
    kept.set(key, hit);
    return hit;
  }
  const pic = drawn(img, img.naturalWidth, img.naturalHeight, maxW);
  if (!pic) return null;
  kept.set(key, pic);
  while (kept.size > KEPT) kept.delete(kept.keys().next().value as string);
  return pic;
}

/** The pixels of a picture at an address, loaded afresh (a rendered mask). */
export function loadPicture(url: string, maxW = MASK_MAX_W): Promise<FieldPicture | null> {
  return new Promise((resolve) => {
    if (typeof Image === 'undefined') return resolve(null);
    const img = new Image();
    img.onload = () => resolve(drawn(img, img.naturalWidth, img.naturalHeight, maxW));
    img.onerror = () => resolve(null);
    img.src = url;
  });
}
