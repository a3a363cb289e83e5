// The polish brush over the picture: the selection shown by the polish view (red over the
// selected area, black or white outside, or the mask alone), and painting that adds or erases a
// brush region of the polish radius, one undo step per stroke; a round cursor shows the radius.
import { useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { loopPathText } from '../selectionfield/contours';
import { thinPoints } from '../selectionfield/edges';
import { selectionAnts } from '../selectionfield/outline';
import { currentSelection, DOCUMENT_SELECTION } from '../store/branches/selections';
import type { OverlayProps } from './CropOverlay';
import { useFrame } from './MaskGizmos';
import { landRegion } from './selectDraw';

const TINTS: Readonly<Record<string, { fill: string; outside: boolean }>> = {
  overlay: { fill: 'rgba(214, 64, 64, 0.5)', outside: false },
  black: { fill: '#000', outside: true },
  white: { fill: '#fff', outside: true },
  mask: { fill: '#000', outside: true },
};

export function PolishOverlay(props: OverlayProps & { aspect: number }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture } = useFrame(props);
  const view = useSelect((s) => s.polishView);
  const add = useSelect((s) => s.polishAdd);
  const radius = useSelect((s) => s.polishRadius);
  const node = useSelect(currentSelection);
  const [trail, setTrail] = useState<Array<[number, number]> | null>(null);
  const [hover, setHover] = useState<{ x: number; y: number } | null>(null);
  const drawing = useRef<Array<[number, number]> | null>(null);
  const outline = useMemo(() => (node ? selectionAnts(node, null, props.aspect) : null), [node, props.aspect]);
  const tint = TINTS[view] ?? TINTS.overlay;
  const loops = (outline?.shown ?? []).map((l) => loopPathText(l)).join(' ');
  const tinted = tint.outside ? `M0 0H100V100H0Z ${loops}` : loops;

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = picture(e);
    drawing.current = [[p.x, p.y]];
    setTrail(drawing.current);
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = picture(e);
    setHover(p);
    if (!drawing.current) return;
    drawing.current = [...drawing.current, [p.x, p.y]];
    setTrail(drawing.current);
  };
  const up = () => {
    const pts = drawing.current;
    drawing.current = null;
    setTrail(null);
    if (!pts) return;
    const s = store.getState();
    const region = { kind: 'brush', op: s.polishAdd ? 'add' : 'subtract', points: thinPoints(pts, s.polishRadius / 4).map(([x, y]) => [Math.round(x * 1e6) / 1e6, Math.round(y * 1e6) / 1e6]), radius: s.polishRadius };
    const target = currentSelection(s)?.id ?? DOCUMENT_SELECTION;
    if (target === DOCUMENT_SELECTION) {
      const { actions, notice } = landRegion(s, region);
      if (notice) dispatch({ type: 'set_notice', text: notice });
      for (const a of actions) dispatch(a);
    } else dispatch({ type: 'add_region', id: target, region });
  };
  const rx = radius * 100 * Math.min(1, 1 / props.aspect);
  const ry = radius * 100 * Math.min(1, props.aspect);
  return (
    <div ref={ref} className="tool-overlay polish-overlay" data-testid="polish-overlay" data-view={view} style={{ cursor: 'none' }} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up} onPointerLeave={() => setHover(null)}>
      <svg className="selection-live" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
        {view === 'mask' && <rect x={0} y={0} width={100} height={100} fill="#fff" />}
        {tinted !== '' && <path d={tinted} fill={tint.fill} fillRule="evenodd" />}
        {trail && trail.length > 1 && <path className="ants-over" d={`M${trail.map(([x, y]) => `${(x * 100).toFixed(3)} ${(y * 100).toFixed(3)}`).join('L')}`} />}
        {hover && <ellipse className="select-brush" data-testid="polish-cursor" data-add={add ? 'true' : 'false'} cx={hover.x * 100} cy={hover.y * 100} rx={rx} ry={ry} />}
      </svg>
    </div>
  );
}
