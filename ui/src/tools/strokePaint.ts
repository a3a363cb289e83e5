// The mask brush's stroke: which node the painter paints into, the stroke record it writes, and
// the point's reach (half the picture past each edge, so a stroke can run off it cleanly).
import { findNodeDeep } from '../graph/model';
import type { AppState } from '../store';
import type { Point } from '../sectionface/brush';

const BRUSH_MASK = 'tervix.brush_mask';

/** The brush mask the painter paints into: the selected one, else the active layer's; null when
 * neither is a brush mask. */
export function brushTargetOf(s: AppState): string | null {
  for (const id of [s.selection[0], s.activeLayer?.replace(/_adj$/, '_mask')]) {
    if (typeof id === 'string' && findNodeDeep(s.nodes, id)?.type === BRUSH_MASK) return id;
  }
  return null;
}

/** A pointer's place on the picture kept within half the picture past each edge. */
export const strokeReach = (v: number) => Math.min(1.5, Math.max(-0.5, v));

/** Whether a stroke erases: asked for outright, or Alt against the swap setting (so Alt erases
 * normally, and with the swap on a plain stroke erases). */
export const strokeErases = (eraseAll: boolean, alt: boolean, swap: boolean) => eraseAll || alt !== swap;

/** The stroke record: its points and the brush as set; erase and blend only when true, the tip
 * and its texture only for a tip other than the round one. */
export function maskStroke(s: AppState, points: readonly Point[], erase: boolean, blend = false): Record<string, unknown> {
  const out: Record<string, unknown> = { points: points.map(([x, y]) => [x, y]), radius: s.brushRadius, hardness: s.brushHardness, flow: s.brushFlow };
  if (erase) out.erase = true;
  else if (blend) out.blend = true;
  if (s.brushTip !== 'circle') {
    Object.assign(out, { brush: s.brushTip, texture_scale: s.brushTextureScale, texture_depth: s.brushTextureDepth });
    if (s.brushTextureAngle !== 0) out.texture_angle = s.brushTextureAngle;
  }
  return out;
}
