// The brush tip's picture as the back end renders it, fetched once per settings and size and kept
// for the next strokes and the panel's dab preview, and its drawing on a canvas.
import { brushTipPreview } from '../backend/wrappers';
import { logMsg } from '../log/log';
import type { AppState } from '../store';
import { PREVIEW_TIP_SIZE, TipCache, tipKey, tipRaster, tipSettingsOf, type TipRaster } from './brush';

const tips = new TipCache();

/** The cached tip of a key, when it has arrived. */
export const cachedTip = (key: string): TipRaster | undefined => tips.get(key);
const pending = new Set<string>();
const TIP_ERROR_CHARS = 120;

/** Fetches the tip for the settings at a size (the strokes' preview size unless asked) once; the
 * cache answers the next strokes. */
export async function previewTip(s: AppState, size = PREVIEW_TIP_SIZE): Promise<TipRaster | null> {
  const t = tipSettingsOf(s);
  const key = tipKey(t, size);
  const hit = tips.get(key);
  if (hit || pending.has(key)) return hit ?? null;
  pending.add(key);
  try {
    const bytes = await brushTipPreview(t.tip, size, t.hardness, t.textureScale, t.textureDepth, t.textureAngle);
    const raster = tipRaster(Array.from(bytes, (b) => b / 255), size);
    if (raster) tips.set(key, raster);
    return raster;
  } catch (error) {
    logMsg('warn', `Brush tip preview failed, so the dab has nothing to draw with. (${String(error instanceof Error ? error.message : error).slice(0, TIP_ERROR_CHARS)})`);
    return null;
  } finally {
    pending.delete(key);
  }
}

/** Puts a tip raster on a canvas in white, each value times the flow. */
export function paintTip(ctx: CanvasRenderingContext2D, r: TipRaster, flow: number): void {
  const img = ctx.createImageData(r.size, r.size);
  for (let i = 0; i < r.values.length; i += 1) img.data.set([255, 255, 255, Math.round(r.values[i] * flow * 255)], 4 * i);
  ctx.putImageData(img, 0, 0);
}
