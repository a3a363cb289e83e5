// The shared slider (`strack`): a track that a primary press drags, keys step, Shift snaps to a
// nice step; the value it shows while dragging is its own, and the changes it delivers are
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
}

export function Slider(p: SliderProps) {
  const track = useRef<HTMLDivElement>(null);
  const drag = useRef<{ left: number; width: number; pointer: number } | null>(null);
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

  const valueAt = (e: PointerEvent, box: { left: number; width: number }) => sliderValueAt(box.width > 0 ? (e.clientX - box.left) / box.width : 0, range, e.shiftKey);

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (p.disabled || e.button !== 0 || (e.buttons & ~1) !== 0 || !track.current) return;
    const r = track.current.getBoundingClientRect();
    drag.current = { left: r.left, width: r.width, pointer: e.pointerId };
    track.current.setPointerCapture?.(e.pointerId);
    track.current.focus();
    p.onBegin?.();
    deliver(valueAt(e, drag.current));
    e.preventDefault();
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || e.pointerId !== drag.current.pointer) return;
    deliver(valueAt(e, drag.current));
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
      >
        <div className="fill" style={{ left: `${lo * 100}%`, width: `${(hi - lo) * 100}%` }} />
        {p.centered && <div className="centre" />}
        <div className="handle" style={{ left: `${fraction * 100}%` }} />
      </div>
      {p.readout && <span className="readout">{p.readout(shown)}</span>}
    </div>
  );
}
