// The polish panel's tables: view modes, edge dials with their hints and ranges, and why Contrast
// and Reach wait.
import type { GraphNode } from '../graph/model';
import type { AppState } from '../store';
import { hasMatteStrokes } from '../backend/wrappers/vision';

export const POLISH_VIEWS: ReadonlyArray<{ id: string; label: string; hint: string }> = [
  { id: 'overlay', label: 'Overlay', hint: 'Red over the photograph, so you can see both' },
  { id: 'black', label: 'On black', hint: 'Everything unselected goes black' },
  { id: 'white', label: 'On white', hint: 'Everything unselected goes white' },
  { id: 'mask', label: 'Mask', hint: 'The mask on its own, white for selected' },
];

export const POLISH_DIALS: ReadonlyArray<{ param: string; label: string; hint: string; range: readonly [number, number] }> = [
  { param: 'grow', label: 'Grow', hint: 'Push the edge outward, or inward below zero', range: [-1, 1] },
  { param: 'smooth', label: 'Smooth', hint: 'Round off the jagged steps of the edge', range: [0, 1] },
  { param: 'feather', label: 'Feather', hint: 'Soften the edge without moving it', range: [0, 1] },
  { param: 'ramp', label: 'Ramp', hint: 'Harden the soft part of the edge, or soften it below zero', range: [-100, 100] },
  { param: 'matte_contrast', label: 'Contrast', hint: 'How sharply the refined edge turns from inside to outside', range: [0, 100] },
  { param: 'matte_reach', label: 'Reach', hint: 'How far past a stroke a strand is followed', range: [0, 100] },
];

export const POLISH_NOTE = 'Zoom and pan as usual while you work. Every stroke is another region on the selection, so anything here can be undone or taken off the list afterwards.';
export const NEEDS_MATTE_STROKES = 'Paint with the matte brush first: Reach says how far past a stroke a strand is followed';
export const CONVERTED_REACH = 'A converted selection is coverage already: paint with the matte brush to refine it, and Contrast shapes that refinement';

/** Why a dial is disabled for a node, or null when it is not. */
export function polishDialReason(node: GraphNode, param: string): string | null {
  if (param !== 'matte_contrast' && param !== 'matte_reach') return null;
  const strokes = (node.strokes ?? []) as Array<{ mode?: string; points?: unknown[] }>;
  if (param === 'matte_reach' && (node.textParams?.matte_id ?? '').startsWith('baked:')) return CONVERTED_REACH;
  return hasMatteStrokes(strokes) ? null : NEEDS_MATTE_STROKES;
}

/** Whether Refine edge stands on the retouch tool bar: the polish tool is up while the Finish tab
 * shows the bar (the viewer shows it whenever the layers tab is open). Otherwise the polish panel
 * carries it, so a selection polished from the Develop tab can still be refined. */
export const refineOnToolbar = (s: Pick<AppState, 'tool' | 'panelTab' | 'panelTabBottom'>): boolean => s.tool === 'polish' && (s.panelTab === 'layers' || s.panelTabBottom === 'layers');
