// The navigator: a small copy of the frame in a corner of the stage, with the part on screen
// outlined. Pressing moves the view so that part centres on the pointer (inside the outline, a
// drag keeps the grab offset); a right-click chooses the corner.
import { useRef, useState, type PointerEvent } from 'react';
import type { Action } from '../store';

export const NAV_CORNERS: ReadonlyArray<[corner: string, label: string]> = [
  ['tl', 'Top Left'],
  ['tr', 'Top Right'],
  ['bl', 'Bottom Left'],
  ['br', 'Bottom Right'],
];
const NAV_MARGIN = 10;

export interface NavigatorProps {
  src: string;
  filter?: string;
  stage: { w: number; h: number };
  /** The frame as laid out on screen (CSS pixels, scale included). */
  shown: { w: number; h: number };
  pan: { x: number; y: number };
  sizePercent: number;
  corner: string;
  dispatch: (action: Action) => void;
}

/** The item a key moves to in a menu of `count` items from `at` (arrows wrap, Home and End go to
 * the ends), or null for a key that moves nothing. */
export function menuKeyTarget(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  if (key === 'ArrowDown') return (at + 1) % count;
  if (key === 'ArrowUp') return (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

export function Navigator(p: NavigatorProps) {
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const grab = useRef<{ dx: number; dy: number } | null>(null);
  const aspect = p.shown.h > 0 ? p.shown.w / p.shown.h : 1;
  const boxW = Math.max(40, (p.stage.w * p.sizePercent) / 100);
  const w = aspect >= 1 ? boxW : boxW * aspect;
  const h = aspect >= 1 ? boxW / aspect : boxW;
  const k = w / p.shown.w;
  // The stage window in frame-box coordinates: the frame centre sits at stage centre + pan.
  const outline = {
    left: w / 2 + (-p.stage.w / 2 - p.pan.x) * k,
    top: h / 2 + (-p.stage.h / 2 - p.pan.y) * k,
    width: p.stage.w * k,
    height: p.stage.h * k,
  };
  const place: React.CSSProperties = { width: w, height: h };
  if (p.corner.startsWith('t')) place.top = NAV_MARGIN;
  else place.bottom = NAV_MARGIN;
  if (p.corner.endsWith('l')) place.left = NAV_MARGIN;
  else place.right = NAV_MARGIN;

  const panTo = (bx: number, by: number) => {
    // The outline's centre goes to (bx, by) in the box.
    const x = -((bx - w / 2) / k);
    const y = -((by - h / 2) / k);
    if (Number.isFinite(x) && Number.isFinite(y)) p.dispatch({ type: 'set_viewer_pan', x, y });
  };
  const point = (e: PointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: ((e.clientX - r.left) / r.width) * w, y: ((e.clientY - r.top) / r.height) * h };
  };
  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const at = point(e);
    const cx = outline.left + outline.width / 2;
    const cy = outline.top + outline.height / 2;
    const inside = at.x >= outline.left && at.x <= outline.left + outline.width && at.y >= outline.top && at.y <= outline.top + outline.height;
    grab.current = inside ? { dx: at.x - cx, dy: at.y - cy } : { dx: 0, dy: 0 };
    if (!inside) panTo(at.x, at.y);
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (!grab.current) return;
    const at = point(e);
    panTo(at.x - grab.current.dx, at.y - grab.current.dy);
  };
  return (
    <>
      <div
        className="navigator"
        data-testid="navigator"
        style={place}
        data-hint="Press to move the view there; drag the outline. Right-click to choose the corner."
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={() => (grab.current = null)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.nativeEvent.offsetX, y: e.nativeEvent.offsetY });
        }}
      >
        <img src={p.src} alt="" draggable={false} style={p.filter ? { filter: p.filter } : undefined} />
        <div className="outline" style={outline} />
      </div>
      {menu && (
        <div className="modal" role="menu" style={{ position: 'absolute', ...place, width: 130, height: 'auto', padding: 4, zIndex: 5 }} onMouseLeave={() => setMenu(null)}>
          {NAV_CORNERS.map(([corner, label]) => (
            <div
              key={corner}
              role="menuitemcheckbox"
              aria-checked={corner === p.corner}
              tabIndex={0}
              className={`folder-row${corner === p.corner ? ' on' : ''}`}
              onClick={() => {
                p.dispatch({ type: 'set_prefs', prefs: { navigatorCorner: corner } });
                setMenu(null);
              }}
              ref={(el) => {
                if (el && corner === p.corner && document.activeElement?.getAttribute('role') !== 'menuitemcheckbox') el.focus();
              }}
              onKeyDown={(e) => {
                const items = [...(e.currentTarget.parentElement?.querySelectorAll<HTMLElement>('[role="menuitemcheckbox"]') ?? [])];
                const at = items.indexOf(e.currentTarget);
                const next = menuKeyTarget(e.key, at, items.length);
                if (next !== null) {
                  e.preventDefault();
                  items[next]?.focus();
                } else if (e.key === 'Escape' || e.key === 'Tab') setMenu(null);
                else if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  p.dispatch({ type: 'set_prefs', prefs: { navigatorCorner: corner } });
                  setMenu(null);
                }
              }}
            >
              {label}
            </div>
          ))}
        </div>
      )}
    </>
  );
}
