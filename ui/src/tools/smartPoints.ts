// Smart clicks are kept in source-picture coordinates: a viewer position is mapped back through
// the frame's crop, rotation, turns and flips into the unedited picture (refused when it falls
// outside it), and stored clicks are mapped forward again for their markers. So a saved click
// stays on the same object after the crop changes.
import type { AppState } from '../store';
import { apply, frameMap, invert, readFrame, sourceAspectOf } from '../store/branches/geometry';
import { frameToSource } from '../sectionface/maskFaces';

export type Pt = { x: number; y: number };

const mapOf = (s: AppState) => frameMap(readFrame(s.nodes), sourceAspectOf(s, s.activeImage));

/** A frame point in source fractions; null when it falls outside the source picture. */
export const toSource = frameToSource;

/** A source point in frame fractions (for drawing its marker). */
export function toFrame(s: AppState, p: Pt): Pt {
  const [x, y] = apply(invert(mapOf(s)), p.x, p.y);
  return { x, y };
}

