// The split view: the edit laid over the untouched original, cut by a line, a checkerboard, a
// radial slice, or shown twice beside it; and the SPLIT controls in the viewer's sub-bar.
import type { CSSProperties, KeyboardEvent as ReactKeyboardEvent, PointerEvent as ReactPointerEvent } from 'react';
import { useEffect, useRef, useState } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import type { SplitSettings } from '../store/state';

export const SPLIT_MODES = ['line', 'grid', 'radial', 'twin'] as const;

/** The frame's corners (fractions) on the kept side of a line through `point` with normal `n`. */
function halfPlane(point: [number, number], n: [number, number]): Array<[number, number]> {
  const corners: Array<[number, number]> = [[0, 0], [1, 0], [1, 1], [0, 1]];
  const side = (p: [number, number]) => {
    const v = (p[0] - point[0]) * n[0] + (p[1] - point[1]) * n[1];
    return Math.abs(v) < 1e-12 ? 0 : v;
  };
  const out: Array<[number, number]> = [];
  for (let i = 0; i < 4; i += 1) {
    const a = corners[i];
    const b = corners[(i + 1) % 4];
    const sa = side(a);
    const sb = side(b);
    if (sa >= 0) out.push(a);
    if ((sa > 0 && sb < 0) || (sa < 0 && sb > 0)) {
      const t = sa / (sa - sb);
      out.push([a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t]);
    }
  }
  return out;
}

const pct = (v: number) => `${+(v * 100).toFixed(4)}%`;

/** The clip of the edit in line mode: at angle 0 an inset at the position (the edit on the
 * right, on the left when reversed); otherwise the frame cut by the line as a polygon. */
export function lineClip(pos: number, angle: number, reverse: boolean): string {
  if (angle === 0) return reverse ? `inset(0 ${pct(1 - pos)} 0 0)` : `inset(0 0 0 ${pct(pos)})`;
  const t = (angle * Math.PI) / 180;
  const n: [number, number] = [Math.cos(t), Math.sin(t)];
  const point: [number, number] = [0.5 + (pos - 0.5) * n[0], 0.5 + (pos - 0.5) * n[1]];
  const kept = halfPlane(point, reverse ? [-n[0], -n[1]] : n);
  return kept.length < 3 ? 'inset(50% 50% 50% 50%)' : `polygon(${kept.map(([x, y]) => `${pct(x)} ${pct(y)}`).join(', ')})`;
}

/** The mask of the edit in grid and radial modes. */
export function splitMask(split: SplitSettings): CSSProperties {
  if (split.mode === 'grid') {
    const [on, off] = split.gridInvert ? ['transparent', '#000'] : ['#000', 'transparent'];
    const image = `conic-gradient(${on} 0 25%, ${off} 0 50%, ${on} 0 75%, ${off} 0)`;
    const size = `${200 / split.gridX}% ${200 / split.gridY}%`;
    return { maskImage: image, WebkitMaskImage: image, maskSize: size, WebkitMaskSize: size } as CSSProperties;
  }
  const span = (((split.radialTo - split.radialFrom) % 360) + 360) % 360;
  const [on, off] = split.radialInvert ? ['transparent', '#000'] : ['#000', 'transparent'];
  const image = `conic-gradient(from ${split.radialFrom + 90}deg at ${pct(split.radialX)} ${pct(split.radialY)}, ${on} 0 ${span}deg, ${off} 0)`;
  return { maskImage: image, WebkitMaskImage: image } as CSSProperties;
}

/** The rotate handle's distance from the divider's centre, as a share of the frame's shorter side. */
export const ROTATE_HANDLE_SHARE = 0.3;
/** Pixels of drag that add or remove one grid column or row. */
export const GRID_DRAG_PX = 48;
/** How near a grid line, in pixels, a press must be to drag it. */
const GRID_LINE_REACH_PX = 8;

const wrapDegrees = (a: number): number => {
  const w = ((((a + 180) % 360) + 360) % 360) - 180;
  return w === -180 ? 180 : w;
};
const snapTo = (v: number, step: number) => Math.round(v / step) * step;

/** The line's position for a pointer at frame fractions (x, y): its distance along the normal. */
export function linePosAt(x: number, y: number, angle: number): number {
  const t = (angle * Math.PI) / 180;
  return Math.min(1, Math.max(0, 0.5 + (x - 0.5) * Math.cos(t) + (y - 0.5) * Math.sin(t)));
}

/** The line's angle when its rotate handle is dragged to frame fractions (x, y) (pixel size
 * w × h), the divider turning about its centre; Shift snaps to 10 degrees. */
export function lineAngleAt(x: number, y: number, pos: number, angle: number, w: number, h: number, shift = false): number {
  const t = (angle * Math.PI) / 180;
  const cx = (0.5 + (pos - 0.5) * Math.cos(t)) * w;
  const cy = (0.5 + (pos - 0.5) * Math.sin(t)) * h;
  const a = wrapDegrees((Math.atan2(y * h - cy, x * w - cx) * 180) / Math.PI - 90);
  return shift ? wrapDegrees(snapTo(a, 10)) : +a.toFixed(1);
}

/** A grid count after a drag of `px` pixels from `start`: one per 48 pixels, 1 to 12. */
export const gridCountAfter = (start: number, px: number): number => Math.min(12, Math.max(1, start + Math.round(px / GRID_DRAG_PX)));

/** The radial slice's edge angle for a pointer at (x, y) pixels about the centre (cx, cy). */
export function edgeAngleAt(x: number, y: number, cx: number, cy: number, shift = false): number {
  const a = (Math.atan2(y - cy, x - cx) * 180) / Math.PI;
  return shift ? wrapDegrees(snapTo(a, 5)) : +wrapDegrees(a).toFixed(1);
}

type SplitDrag =
  | { kind: 'pos' }
  | { kind: 'rotate' }
  | { kind: 'grid'; axis: 'x' | 'y'; from: number; start: number }
  | { kind: 'centre' }
  | { kind: 'edge'; which: 'radialFrom' | 'radialTo' };

/** The edit over the original inside the viewer's frame: dragging moves the line (or turns it by
 * its handle), changes the grid's counts from its lines, or moves and turns the radial slice. */
export function SplitAfter({ url, before }: { url: string; before: string }) {
  const dispatch = useDispatch();
  const split = useSelect((s) => s.split);
  const pos = useSelect((s) => s.view.splitPos);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<SplitDrag | null>(null);
  // The frame's own size (before the viewer's scale), for placing the handles.
  const [box, setBox] = useState<{ width: number; height: number } | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const measure = () => setBox({ width: el.offsetWidth, height: el.offsetHeight });
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, [split.mode]);
  const set = (changes: Partial<SplitSettings>) => dispatch({ type: 'set_split', changes });
  const at = (e: ReactPointerEvent) => {
    const r = ref.current?.getBoundingClientRect();
    return r && r.width > 0 && r.height > 0 ? { x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height, w: r.width, h: r.height, px: e.clientX - r.left, py: e.clientY - r.top } : null;
  };
  const follow = (e: ReactPointerEvent) => {
    const d = drag.current;
    const p = at(e);
    if (!d || !p) return;
    if (d.kind === 'pos') dispatch({ type: 'set_split_pos', pos: linePosAt(p.x, p.y, split.angle) });
    else if (d.kind === 'rotate') set({ angle: lineAngleAt(p.x, p.y, pos, split.angle, p.w, p.h, e.shiftKey) });
    else if (d.kind === 'grid') set(d.axis === 'x' ? { gridX: gridCountAfter(d.start, p.px - d.from) } : { gridY: gridCountAfter(d.start, p.py - d.from) });
    else if (d.kind === 'centre') set({ radialX: Math.min(1, Math.max(0, p.x)), radialY: Math.min(1, Math.max(0, p.y)) });
    else set({ [d.which]: edgeAngleAt(p.px, p.py, split.radialX * p.w, split.radialY * p.h, e.shiftKey) });
  };
  const begin = (e: ReactPointerEvent, d: SplitDrag) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    drag.current = d;
    ref.current?.setPointerCapture?.(e.pointerId);
    follow(e);
  };
  if (split.mode === 'twin') {
    return (
      <div className={`split-view split-twin${split.twinVertical ? ' vertical' : ''}`} data-testid="split-view">
        <img className="split-twin-pane" src={split.reverse ? url : before} alt="" draggable={false} />
        <img className="split-twin-pane" data-testid="split-after" src={split.reverse ? before : url} alt="" draggable={false} />
      </div>
    );
  }
  const press = (e: ReactPointerEvent) => {
    const p = at(e);
    if (e.button !== 0 || !p) return;
    if (split.mode === 'line') return begin(e, { kind: 'pos' });
    if (split.mode === 'grid') {
      const near = (v: number, size: number, n: number) => Math.abs(v - Math.round((v / size) * n) * (size / n)) <= GRID_LINE_REACH_PX;
      if (near(p.px, p.w, split.gridX)) return begin(e, { kind: 'grid', axis: 'x', from: p.px, start: split.gridX });
      if (near(p.py, p.h, split.gridY)) return begin(e, { kind: 'grid', axis: 'y', from: p.py, start: split.gridY });
    }
  };
  const style: CSSProperties = split.mode === 'line' ? { clipPath: lineClip(pos, split.angle, split.reverse) } : splitMask(split);
  const t = (split.angle * Math.PI) / 180;
  const r = box;
  const short = r ? Math.min(r.width, r.height) : 0;
  const handle =
    split.mode === 'line' && r && r.width > 0
      ? {
          left: (0.5 + (pos - 0.5) * Math.cos(t)) * r.width - Math.sin(t) * ROTATE_HANDLE_SHARE * short,
          top: (0.5 + (pos - 0.5) * Math.sin(t)) * r.height + Math.cos(t) * ROTATE_HANDLE_SHARE * short,
        }
      : null;
  const edge = (angle: number) => {
    const a = (angle * Math.PI) / 180;
    return r ? { left: split.radialX * r.width + Math.cos(a) * 0.25 * short, top: split.radialY * r.height + Math.sin(a) * 0.25 * short } : null;
  };
  const knob = (testid: string, place: { left: number; top: number } | null, d: SplitDrag, hint: string, onDoubleClick?: () => void) =>
    place && (
      <div className="split-knob" data-testid={testid} data-hint={hint} style={{ position: 'absolute', left: place.left - 7, top: place.top - 7, width: 14, height: 14, borderRadius: '50%', background: split.barColor, border: '1px solid #000', cursor: 'grab' }} onPointerDown={(e) => begin(e, d)} onDoubleClick={onDoubleClick} />
    );
  return (
    <div ref={ref} className="split-view" data-testid="split-view" onPointerDown={press} onPointerMove={follow} onPointerUp={() => (drag.current = null)}>
      <img className="split-after" data-testid="split-after" src={url} alt="" draggable={false} style={style} />
      {split.mode === 'line' && split.angle === 0 && split.barShown && <div className="split-bar" style={{ left: pct(pos), background: split.barColor }} />}
      {split.mode === 'line' &&
        knob('split-rotate', handle, { kind: 'rotate' }, 'Drag to turn the divider (Shift snaps to 10 degrees); double-click puts it back upright in the middle', () => {
          set({ angle: 0 });
          dispatch({ type: 'set_split_pos', pos: 0.5 });
        })}
      {split.mode === 'radial' && (
        <>
          {knob('split-radial-centre', r ? { left: split.radialX * r.width, top: split.radialY * r.height } : null, { kind: 'centre' }, 'Drag to move the slice')}
          {knob('split-radial-from', edge(split.radialFrom), { kind: 'edge', which: 'radialFrom' }, 'Drag to turn this edge of the slice (Shift snaps to 5 degrees)')}
          {knob('split-radial-to', edge(split.radialTo), { kind: 'edge', which: 'radialTo' }, 'Drag to turn this edge of the slice (Shift snaps to 5 degrees)')}
        </>
      )}
    </div>
  );
}

/** A scrubber's numbers: its range, how far one pixel of drag moves it, the Shift snap and the
 * rounding of what it writes. */
export interface ScrubRule {
  lo: number;
  hi: number;
  perPx: number;
  snap?: number;
  round: number;
}

/** Pixels of horizontal movement before a press on a scrubber becomes a drag. */
export const SCRUB_DEAD_PX = 3;
export const ANGLE_SCRUB: ScrubRule = { lo: -180, hi: 180, perPx: 0.5, snap: 5, round: 0.5 };
export const GRID_SCRUB: ScrubRule = { lo: 1, hi: 12, perPx: 1 / 24, round: 1 };
export const POINT_SCRUB: ScrubRule = { lo: 0, hi: 100, perPx: 0.5, round: 0.5 };

/** A scrubber's value held to its range and rounding (Shift snapping where the rule has one). */
export function scrubValue(rule: ScrubRule, value: number, shift = false): number {
  const step = shift && rule.snap ? rule.snap : rule.round;
  const v = Math.round(value / step) * step;
  return Math.min(rule.hi, Math.max(rule.lo, +v.toFixed(4)));
}

/** The value after a drag of `dx` pixels from `start`, or null inside the dead zone. */
export function scrubDrag(rule: ScrubRule, start: number, dx: number, shift = false): number | null {
  return Math.abs(dx) < SCRUB_DEAD_PX ? null : scrubValue(rule, start + dx * rule.perPx, shift);
}

/** A text field that also drags horizontally; Enter or leaving applies what was typed. */
function Scrubber({ rule, value, testid, label, hint, onChange }: { rule: ScrubRule; value: number; testid: string; label: string; hint: string; onChange: (v: number) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const press = useRef<{ x: number; start: number; dragged: boolean } | null>(null);
  const apply = () => {
    if (draft === null) return;
    const v = Number(draft);
    setDraft(null);
    if (draft.trim() !== '' && Number.isFinite(v)) onChange(scrubValue(rule, v));
  };
  const key = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      apply();
      e.currentTarget.blur();
    } else if (e.key === 'Escape') {
      setDraft(null);
      e.currentTarget.blur();
    }
  };
  return (
    <label className="split-scrub">
      <span>{label}</span>
      <input
        type="text"
        data-testid={testid}
        data-hint={hint}
        value={draft ?? String(value)}
        size={5}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={key}
        onBlur={apply}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          press.current = { x: e.clientX, start: value, dragged: false };
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const at = press.current;
          if (!at) return;
          const next = scrubDrag(rule, at.start, e.clientX - at.x, e.shiftKey);
          if (next === null) return;
          at.dragged = true;
          e.preventDefault();
          if (next !== value) onChange(next);
        }}
        onPointerUp={() => (press.current = null)}
      />
    </label>
  );
}

/** "VS": what the before side shows, the original or another take of the photograph. */
function CompareSource() {
  const dispatch = useDispatch();
  const takes = useSelect((s) => s.takes[s.activeImage]);
  const active = useSelect((s) => s.activeTakes[s.activeImage] ?? 'take_1');
  const chosen = useSelect((s) => s.compareTake);
  const others = (takes ?? []).filter((t) => t.id !== active);
  if (others.length === 0) return null;
  return (
    <label className="split-scrub">
      <span>VS</span>
      <select data-testid="compare-source" data-hint="What the before side shows: the photograph as it came, or another take" value={chosen ?? ''} onChange={(e) => dispatch({ type: 'set_compare_take', id: e.target.value === '' ? null : e.target.value })}>
        <option value="">Original</option>
        {others.map((t) => (
          <option key={t.id} value={t.id}>
            {t.name}
          </option>
        ))}
      </select>
    </label>
  );
}

/** The SPLIT controls: the four modes, reset, reverse and the divider. */
export function SplitControls() {
  const dispatch = useDispatch();
  const split = useSelect((s) => s.split);
  const set = (changes: Partial<SplitSettings>) => dispatch({ type: 'set_split', changes });
  const reset = () => {
    if (split.mode === 'line') {
      set({ angle: 0 });
      dispatch({ type: 'set_split_pos', pos: 0.5 });
    } else if (split.mode === 'twin') set({ twinVertical: true });
    else if (split.mode === 'grid') set({ gridX: 3, gridY: 3 });
    else set({ radialX: 0.5, radialY: 0.5, radialFrom: -22.5, radialTo: 22.5 });
  };
  const reverse = () => {
    if (split.mode === 'grid') set({ gridInvert: !split.gridInvert });
    else if (split.mode === 'radial') set({ radialInvert: !split.radialInvert });
    else set({ reverse: !split.reverse });
  };
  return (
    <div className="split-controls" data-testid="split-controls">
      <span className="split-title">SPLIT</span>
      {SPLIT_MODES.map((mode) => (
        <button key={mode} className={`btn${split.mode === mode ? ' on' : ''}`} data-testid={`split-mode-${mode}`} data-hint={`Split the view: ${mode}`} onClick={() => set({ mode })}>
          {mode[0].toUpperCase() + mode.slice(1)}
        </button>
      ))}
      <button className="btn" data-testid="split-reset" data-hint="Put this split back to its start" onClick={reset}>
        Reset
      </button>
      <button className="btn" data-testid="split-reverse" data-hint="Swap the before and after sides" onClick={reverse}>
        Reverse
      </button>
      <button className={`btn${split.barShown ? ' on' : ''}`} data-testid="split-bar-toggle" data-hint="Show or hide the divider lines" onClick={() => set({ barShown: !split.barShown })}>
        Divider
      </button>
      <input type="color" data-testid="split-bar-color" aria-label="Divider color" data-hint="The color of the divider lines" value={split.barColor} onChange={(e) => set({ barColor: e.target.value })} />
      {split.mode === 'line' && <Scrubber rule={ANGLE_SCRUB} value={split.angle} testid="split-angle" label="Angle" hint="The divider's angle in degrees: type it or drag sideways (Shift snaps to 5)" onChange={(angle) => set({ angle })} />}
      {split.mode === 'grid' && (
        <>
          <Scrubber rule={GRID_SCRUB} value={split.gridX} testid="split-grid-x" label="Columns" hint="Columns of the checkerboard: type them or drag sideways" onChange={(gridX) => set({ gridX })} />
          <Scrubber rule={GRID_SCRUB} value={split.gridY} testid="split-grid-y" label="Rows" hint="Rows of the checkerboard: type them or drag sideways" onChange={(gridY) => set({ gridY })} />
        </>
      )}
      {split.mode === 'radial' && (
        <>
          <Scrubber rule={POINT_SCRUB} value={+(split.radialX * 100).toFixed(2)} testid="split-radial-x" label="X" hint="The slice's point across the frame, in percent: type it or drag sideways" onChange={(x) => set({ radialX: x / 100 })} />
          <Scrubber rule={POINT_SCRUB} value={+(split.radialY * 100).toFixed(2)} testid="split-radial-y" label="Y" hint="The slice's point down the frame, in percent: type it or drag sideways" onChange={(y) => set({ radialY: y / 100 })} />
        </>
      )}
      <CompareSource />
      {split.mode === 'twin' && (
        <button className="btn" data-testid="split-twin-orient" data-hint="Stack the two panes, or place them side by side" onClick={() => set({ twinVertical: !split.twinVertical })}>
          {split.twinVertical ? 'Side by side' : 'Stacked'}
        </button>
      )}
    </div>
  );
}
