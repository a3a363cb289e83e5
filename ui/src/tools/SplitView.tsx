// The split view: the edit laid over the untouched original, cut by a line, a checkerboard, a
// radial slice, or shown twice beside it; and the SPLIT controls in the viewer's sub-bar.
import type { CSSProperties, PointerEvent as ReactPointerEvent } from 'react';
import { useRef } from 'react';
import { useDispatch, useSelect } from '../app/store';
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

/** The edit over the original inside the viewer's frame; dragging sets the line's position. */
export function SplitAfter({ url, before }: { url: string; before: string }) {
  const dispatch = useDispatch();
  const split = useSelect((s) => s.split);
  const pos = useSelect((s) => s.view.splitPos);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef(false);
  const place = (e: ReactPointerEvent) => {
    const r = ref.current?.getBoundingClientRect();
    if (!r || r.width === 0) return;
    dispatch({ type: 'set_split_pos', pos: (e.clientX - r.left) / r.width });
  };
  if (split.mode === 'twin') {
    return (
      <div className={`split-view split-twin${split.twinVertical ? ' vertical' : ''}`} data-testid="split-view">
        <img className="split-twin-pane" src={split.reverse ? url : before} alt="" draggable={false} />
        <img className="split-twin-pane" data-testid="split-after" src={split.reverse ? before : url} alt="" draggable={false} />
      </div>
    );
  }
  const style: CSSProperties = split.mode === 'line' ? { clipPath: lineClip(pos, split.angle, split.reverse) } : splitMask(split);
  return (
    <div
      ref={ref}
      className="split-view"
      data-testid="split-view"
      onPointerDown={(e) => {
        if (split.mode !== 'line' || e.button !== 0) return;
        drag.current = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        place(e);
      }}
      onPointerMove={(e) => drag.current && place(e)}
      onPointerUp={() => (drag.current = false)}
    >
      <img className="split-after" data-testid="split-after" src={url} alt="" draggable={false} style={style} />
      {split.mode === 'line' && split.angle === 0 && split.barShown && <div className="split-bar" style={{ left: pct(pos), background: split.barColor }} />}
    </div>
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
      {split.mode === 'twin' && (
        <button className="btn" data-testid="split-twin-orient" data-hint="Stack the two panes, or place them side by side" onClick={() => set({ twinVertical: !split.twinVertical })}>
          {split.twinVertical ? 'Side by side' : 'Stacked'}
        </button>
      )}
    </div>
  );
}
