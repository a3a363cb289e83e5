// The View depth button beside a layer's depth mask: what a click and an Alt-click do, and the
// hint that says so, from whether the viewer shows this mask, the depth map over it, or neither.
// Also the mask eye of a layer's settings, which shows or hides that layer's mask in the viewer.
import type { Action, AppState } from '../../store';

export type DepthViewState = Pick<AppState, 'maskView' | 'maskRed' | 'depthView'>;

/** How the button stands: the mask shown, the depth map over the shown mask, a mask not shown,
 * or no mask to show. */
export type DepthViewStand = 'mask-shown' | 'depth-over-mask' | 'mask' | 'none';

export function depthViewStand(s: DepthViewState, maskId: string | null): DepthViewStand {
  if (maskId === null) return 'none';
  if (s.maskView === maskId) return s.depthView ? 'depth-over-mask' : 'mask-shown';
  return 'mask';
}

/** The button's hint; `whose` names the mask ("layer's mask"), `alt` the Alt key's name. */
export function depthViewHint(s: DepthViewState, maskId: string | null, alt: string, whose = "layer's mask"): string {
  const flavour = s.maskRed ? 'as a red tint over the photograph' : 'as black/white, white near';
  switch (depthViewStand(s, maskId)) {
    case 'mask-shown':
      return `This ${whose} shows in ${s.maskRed ? 'red' : 'black/white'}, depth mask applied; click to see the depth map over it, ${alt}-click for ${s.maskRed ? 'black/white' : 'red'}`;
    case 'depth-over-mask':
      return `Showing the depth map over this ${whose}: its mask view stays on, hidden while View depth is. Turn View depth off to see the mask, depth mask applied`;
    case 'mask':
      return `Show the depth map ${flavour}; ${alt}-click shows this ${whose} in red, depth mask applied`;
    case 'none':
      return `Show the depth map ${flavour}, flipping with Invert Depth; ${alt}-click switches black/white and the red overlay`;
  }
}

/** What a click (or an Alt-click) on the button dispatches. A click over the shown mask lays the
 * depth map over it and keeps the mask view for when the depth map goes. */
export function depthViewClick(s: DepthViewState, maskId: string | null, alt: boolean): Action {
  if (maskId === null) return alt ? { type: 'toggle_depth_view', flavor: s.maskRed ? 'bw' : 'red' } : { type: 'toggle_depth_view' };
  if (alt) return { type: 'toggle_depth_view', mask: maskId, flavor: 'red' };
  return depthViewStand(s, maskId) === 'mask' ? { type: 'toggle_depth_view' } : { type: 'toggle_depth_view', mask: maskId };
}

/** What the mask eye of a layer's settings dispatches: the layer made the active one when it is
 * not (the viewer shows the active layer's mask), then the view of its mask switched. */
export function maskEyeActions(s: Pick<AppState, 'artActive'>, layerId: string, maskId: string): Action[] {
  const show: Action = { type: 'toggle_mask_view', mask: maskId };
  return s.artActive === layerId ? [show] : [{ type: 'select_art_layer', id: layerId }, show];
}

/** The mask eye's hint: whether it shows or hides the layer's mask. */
export const maskEyeHint = (s: Pick<AppState, 'maskView'>, maskId: string): string =>
  s.maskView === maskId ? "Hide this layer's mask: the viewer shows the photograph again" : "Show this layer's mask in the viewer, over the photograph";
