// The shared slider (`strack`): a track that a primary press drags, keys step, Shift snaps to a
// nice step; Alt held drags finely, a tenth of the pointer's movement from where the value was
// (pressed with Alt, the value does not jump to the pointer); a double-click sets the slider's
// reset value. The value it shows while dragging is its own, and the changes it delivers are
// low-priority updates so that the pointer stays responsive. It is a "slider" to assistive
// technology, with its range and value.
import { startTransition, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { sliderKeyValue, sliderValueAt } from './controls';

export interface SliderProps {
  label?: string;
  value: number;
  lo: number;
  hi: number;
  centered?: boolean;
  step?: number;
  disabled?: boolean;
  testid?: string;
  hint?: string;
  onBegin?: () => void;
  onChange: (value: number) => void;
  onEnd?: () => void;
  readout?: (value: number) => ReactNode;
  /** The value a double-click sets (none: a double-click is two presses). */
  resetTo?: number;
}

/** What a fine drag moves per pixel, as a share of a plain drag. */
export const FINE_DRAG = 0.1;

interface Drag {
  left: number;
  width: number;
  pointer: number;
  /** Moving relative to an anchor (once Alt was held): the pointer's x and the value there. */
  relative: boolean;
  fine: boolean;
  anchorX: number;
  anchorValue: number;
  value: number;
}

export function Slider(p: SliderProps) {
  const track = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const [dragValue, setDragValue] = useState<number | null>(null);
  const range = { lo: p.lo, hi: p.hi, step: p.step };
  const shown = dragValue ?? p.value;
  const span = p.hi - p.lo;
  const fraction = span > 0 ? Math.min(1, Math.max(0, (shown - p.lo) / span)) : 0;
  const centre = p.centered ? Math.min(1, Math.max(0, (0 - p.lo) / (span || 1))) : 0;

  const deliver = (value: number) => {
    setDragValue(value);
    startTransition(() => p.onChange(value));
  };

  const valueAt = (e: PointerEvent, d: Drag) => {
    if (d.width <= 0) return d.value;
    if (!d.relative) return sliderValueAt((e.clientX - d.left) / d.width, range, e.shiftKey);
    const moved = ((e.clientX - d.anchorX) / d.width) * (d.fine ? FINE_DRAG : 1);
    return sliderValueAt((d.anchorValue - p.lo) / (span || 1) + moved, range, e.shiftKey);
  };
  const take = (d: Drag, value: number) => {
    d.value = value;
    deliver(value);
  };

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (p.disabled || e.button !== 0 || (e.buttons & ~1) !== 0 || !track.current) return;
    const r = track.current.getBoundingClientRect();
    const d: Drag = { left: r.left, width: r.width, pointer: e.pointerId, relative: e.altKey, fine: e.altKey, anchorX: e.clientX, anchorValue: p.value, value: p.value };
    drag.current = d;
    track.current.setPointerCapture?.(e.pointerId);
    track.current.focus();
    p.onBegin?.();
    if (!d.relative) take(d, valueAt(e, d));
    e.preventDefault();
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointer) return;
    // Alt pressed or let go during the drag: the drag goes on from here, finely or not, without
    // a jump.
    if (e.altKey !== d.fine) {
      d.fine = e.altKey;
      d.relative = true;
      d.anchorX = e.clientX;
      d.anchorValue = d.value;
      return;
    }
    take(d, valueAt(e, d));
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || e.pointerId !== drag.current.pointer) return;
    drag.current = null;
    setDragValue(null);
    p.onEnd?.();
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (p.disabled) return;
    const next = sliderKeyValue(e.key, p.value, range, e.shiftKey);
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    p.onBegin?.();
    p.onChange(next);
    p.onEnd?.();
  };

  const lo = Math.min(fraction, centre);
  const hi = Math.max(fraction, centre);
  return (
    <div className={`strack${p.disabled ? ' disabled' : ''}`} data-hint={p.hint}>
      {p.label !== undefined && <span className="label">{p.label}</span>}
      <div
        ref={track}
        className="track"
        role="slider"
        tabIndex={p.disabled ? -1 : 0}
        aria-label={p.label}
        aria-valuemin={p.lo}
        aria-valuemax={p.hi}
        aria-valuenow={shown}
        aria-disabled={p.disabled || undefined}
        data-testid={p.testid}
        data-hint={p.hint}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={end}
        onPointerCancel={end}
        onLostPointerCapture={end}
        onKeyDown={key}
        onDoubleClick={() => {
          if (p.disabled || p.resetTo === undefined) return;
          p.onBegin?.();
          p.onChange(p.resetTo);
          p.onEnd?.();
        }}
      >
        <div className="fill" style={{ left: `${lo * 100}%`, width: `${(hi - lo) * 100}%` }} />
        {p.centered && <div className="centre" />}
        <div className="handle" style={{ left: `${fraction * 100}%` }} />
      </div>
      {p.readout && <span className="readout">{p.readout(shown)}</span>}
    </div>
  );
}
