// The viewer header's tool buttons and notes: crop and straighten, the flips of the selected
// Finish layer, the picking label, the brush size stepper, the link note, and the probe badge
// in the stage's corner.
import { memo } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import { displayName } from '../graph/catalogue';
import type { AppState } from '../store';
import { flipRefusal, type Axis } from '../store/finish/flipActions';
import { findLayer, finishGroup, FINISH_IN, innerOf, maskOf, readStack } from '../store/finish/stack';

/** How much one press of the brush size stepper changes the radius. */
export const BRUSH_STEP = 0.01;
const BRUSH_MIN = 0.005;
const BRUSH_MAX = 0.3;

/** Why the selected Finish layer cannot be flipped along an axis (null: it can); undefined when
 * no Finish layer is selected, and the flips are not offered. */
export function layerFlipWhy(s: AppState, axis: Axis): string | null | undefined {
  const art = finishGroup(s.nodes);
  if (!art || s.artActive === null) return undefined;
  const found = findLayer(readStack(innerOf(art), FINISH_IN), s.artActive);
  if (!found) return undefined;
  return flipRefusal(found.layer, axis, maskOf(s, found.layer.blend.id) !== null);
}

/** The number of other photographs in the active photograph's link group, and whether it is
 * pinned out of the group's edits. */
export function linkNote(s: AppState): { others: number; pinned: boolean } | null {
  const group = s.images.find((i) => i.id === s.activeImage)?.linkGroup ?? null;
  if (!group) return null;
  const others = s.images.filter((i) => i.id !== s.activeImage && i.linkGroup === group).length;
  return others > 0 ? { others, pinned: s.linkPinned.includes(s.activeImage) } : null;
}

/** The brush radius after one press of the stepper, held to the brush's range. */
export const steppedRadius = (radius: number, sign: 1 | -1): number => Math.min(BRUSH_MAX, Math.max(BRUSH_MIN, Math.round((radius + sign * BRUSH_STEP) * 1000) / 1000));

function FlipButton({ axis }: { axis: Axis }) {
  const dispatch = useDispatch();
  const why = useSelect((s) => layerFlipWhy(s, axis));
  const id = useSelect((s) => s.artActive);
  if (why === undefined || id === null) return null;
  const what = axis === 'h' ? 'Flip the selected layer left to right' : 'Flip the selected layer upside down';
  return (
    <button className="btn" data-testid={`btn-flip-${axis}`} disabled={why !== null} data-hint={why === null ? what : `${what}. ${why}`} onClick={() => dispatch({ type: 'art_flip_layer', id, axis })}>
      {axis === 'h' ? 'Flip H' : 'Flip V'}
    </button>
  );
}

/** Crop, straighten and the layer flips, between the inspect button and before/after. */
export const ViewerToolButtons = memo(function ViewerToolButtons() {
  const dispatch = useDispatch();
  const tool = useSelect((s) => s.tool);
  const finishTab = useSelect((s) => s.panelTab === 'layers' || s.panelTabBottom === 'layers');
  return (
    <>
      <button className={`btn${tool === 'crop' ? ' on' : ''}`} data-testid="btn-tool-crop" data-hint="Crop: draw the frame the photograph keeps, and turn it by its ring" data-hint-cmd="tool.crop" onClick={() => dispatch({ type: 'set_tool', tool: 'crop' })}>
        Crop
      </button>
      <button className={`btn${tool === 'straighten' ? ' on' : ''}`} data-testid="btn-tool-straighten" data-hint="Straighten: draw along something that should be level" data-hint-cmd="tool.straighten" onClick={() => dispatch({ type: 'set_tool', tool: 'straighten' })}>
        Straighten
      </button>
      {finishTab && (
        <>
          <FlipButton axis="h" />
          <FlipButton axis="v" />
        </>
      )}
    </>
  );
});

/** The picking label and the brush size stepper, after the loupe button. */
export const ViewerToolNotes = memo(function ViewerToolNotes() {
  const dispatch = useDispatch();
  const tool = useSelect((s) => s.tool);
  // The pick tool aimed at an object mask picks objects, not a tone or hue.
  const target = useSelect((s) => (s.nodes.some((n) => n.id === s.pickNode && n.type === 'tervix.matte_mask') ? 'objects' : s.pickTarget));
  const radius = useSelect((s) => s.brushRadius);
  return (
    <>
      {tool === 'pick' && (
        <span className="viewer-note" data-testid="viewer-picking">
          PICKING {target.toUpperCase()}
        </span>
      )}
      {(tool === 'brush' || tool === 'fill') && (
        <span className="seg" data-testid="viewer-brush-size">
          <button className="btn" data-testid="viewer-brush-smaller" data-hint="A smaller brush" onClick={() => dispatch({ type: 'set_brush_radius', radius: steppedRadius(radius, -1) })}>
            −
          </button>
          <span className="viewer-note" data-testid="viewer-brush-size-value">
            {Math.round(radius * 200)}
          </span>
          <button className="btn" data-testid="viewer-brush-larger" data-hint="A larger brush" onClick={() => dispatch({ type: 'set_brush_radius', radius: steppedRadius(radius, 1) })}>
            +
          </button>
        </span>
      )}
    </>
  );
});

/** "LINKED · <n>" when the photograph is linked to others, dimmed while it is pinned out. */
export const LinkNote = memo(function LinkNote() {
  const note = useSelect((s) => {
    const n = linkNote(s);
    return n === null ? null : `${n.others}|${n.pinned ? 1 : 0}`;
  });
  if (note === null) return null;
  const [others, pinned] = note.split('|');
  return (
    <span className={`viewer-note${pinned === '1' ? ' dim' : ''}`} data-testid="viewer-linked" data-hint={pinned === '1' ? 'Linked, but pinned out: edits of the group do not reach this photograph' : 'Linked: edits here reach the other photographs of the link'}>
      LINKED · {others}
    </span>
  );
});

/** "PROBE · <NODE NAME>" in the stage's corner while a node's output is probed; a click ends it. */
export const ProbeBadge = memo(function ProbeBadge() {
  const dispatch = useDispatch();
  const name = useSelect((s) => {
    if (s.probeNode === null) return null;
    const node = s.nodes.find((n) => n.id === s.probeNode);
    return node ? (node.name ?? displayName(node.type)) : s.probeNode;
  });
  if (name === null) return null;
  return (
    <button className="chip probe-badge" data-testid="probe-badge" data-hint="The viewer shows this node's output; click to show the whole edit again" style={{ position: 'absolute', left: 8, top: 8, zIndex: 5 }} onClick={() => dispatch({ type: 'probe_node', id: null })}>
      PROBE · {name.toUpperCase()}
    </button>
  );
});
