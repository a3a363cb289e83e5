// The overlay line style the viewer hands its tool overlays: the chosen line colour, or the
// automatic one worked out from the shown preview's mean colour, and the line thickness, as CSS
// custom properties on the stage so that every overlay's lines follow them.
import { autoLineColor, hexToRgb, meanColor, MeanColorCache, overlayLineColor, overlayLineWidth } from '../sectionface/faceKit';
import { pictureOf } from '../selectionfield/pictures';
import type { AppState } from '../store';

let means: MeanColorCache | null = null;

/** The automatic line colour over a loaded picture: its mean colour, cached by address. */
export function autoColorOver(img: HTMLImageElement | null): string {
  const url = img?.currentSrc || img?.src || '';
  if (url === '') return autoLineColor(null);
  means ??= new MeanColorCache();
  let mean = means.get(url);
  if (!mean) {
    const pic = pictureOf(img);
    if (!pic) return autoLineColor(null);
    mean = meanColor(pic.rgba);
    means.set(url, mean);
  }
  return autoLineColor(mean);
}

/** The line colour the overlays draw in: the chosen one, or null for automatic. */
export const chosenLineColor = (s: Pick<AppState, 'lineColor' | 'prefs'>): string | null => overlayLineColor(s);

/** The stage's custom properties: the line colour as an "r, g, b" triple and the thickness in
 * stage pixels that shows at the thickness on screen (at least 0.5) under the stage's scale. */
export function lineStyleVars(color: string, width: number, scale: number): Record<string, string> {
  const [r, g, b] = hexToRgb(color);
  const px = Math.max(0.5, Number.isFinite(width) ? width : 1) / (scale > 0 ? scale : 1);
  return { '--line-rgb': `${r}, ${g}, ${b}`, '--line-w': `${px}` };
}

export { overlayLineWidth };
