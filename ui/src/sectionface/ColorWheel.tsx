// The colour wheel of one tonal range: a press and drag sets the range's hue and saturation as
// one gesture "<node id>.batch" (snapped to the colour harmony), arrows turn and strengthen it,
// and the luminance bar under it is a gesture of its own.
import { memo, useRef, type KeyboardEvent, type PointerEvent } from 'react';
import type { Action } from '../store';
import { lumAt, lumKey, signedText, wheelKey, wheelMarker, wheelPick, WHEEL_SIZE } from './faceMath';

export interface ColorWheelProps {
  nodeId: string;
  range: string;
  title: string;
  hue: number;
  sat: number;
  lum: number;
  showLum?: boolean;
  size?: number;
  dispatch: (action: Action) => void;
}

export const ColorWheel = memo(function ColorWheel(p: ColorWheelProps) {
  const wheel = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const pointer = useRef<number | null>(null);
  const lumPointer = useRef<number | null>(null);
  const size = p.size ?? WHEEL_SIZE;
  const marker = wheelMarker(p.hue, p.sat);
  const set = (hue: number, sat: number) => p.dispatch({ type: 'set_params', id: p.nodeId, values: { [`${p.range}_hue`]: hue, [`${p.range}_sat`]: sat }, harmonize: true });

  const pick = (e: PointerEvent) => {
    const r = wheel.current!.getBoundingClientRect();
    const v = wheelPick(e.clientX - (r.left + r.width / 2), e.clientY - (r.top + r.height / 2), r.width || size);
    set(v.hue, v.sat);
  };
  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !wheel.current) return;
    pointer.current = e.pointerId;
    wheel.current.setPointerCapture?.(e.pointerId);
    p.dispatch({ type: 'begin_gesture', key: `${p.nodeId}.batch` });
    pick(e);
    e.preventDefault();
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (pointer.current === e.pointerId) pick(e);
  };
  const up = (e: PointerEvent<HTMLDivElement>) => {
    if (pointer.current !== e.pointerId) return;
    pointer.current = null;
    p.dispatch({ type: 'end_gesture' });
  };
  const key = (e: KeyboardEvent) => {
    const next = wheelKey(e.key, p.hue, p.sat);
    if (!next) return;
    e.preventDefault();
    set(next.hue, next.sat);
  };

  const setLum = (value: number) => p.dispatch({ type: 'set_param', id: p.nodeId, param: `${p.range}_lum`, value });
  const lumPick = (e: PointerEvent) => {
    const r = bar.current!.getBoundingClientRect();
    setLum(lumAt(r.width > 0 ? (e.clientX - r.left) / r.width : 0.5));
  };
  const lumDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !bar.current) return;
    lumPointer.current = e.pointerId;
    bar.current.setPointerCapture?.(e.pointerId);
    p.dispatch({ type: 'begin_gesture', key: `${p.nodeId}.${p.range}_lum` });
    lumPick(e);
  };
  const lumUp = (e: PointerEvent<HTMLDivElement>) => {
    if (lumPointer.current !== e.pointerId) return;
    lumPointer.current = null;
    p.dispatch({ type: 'end_gesture' });
  };

  return (
    <div className="color-wheel" data-testid={`wheel-${p.range}`} data-node={p.nodeId}>
      <div className="wheel-title">{p.title}</div>
      <div
        ref={wheel}
        className="wheel"
        role="slider"
        tabIndex={0}
        aria-label={`${p.title} hue and strength`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={marker.strength}
        data-testid={`wheel-${p.range}-disc`}
        style={{ width: size, height: size }}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
        onLostPointerCapture={up}
        onKeyDown={key}
      >
        <div className="wheel-marker" style={{ left: `${marker.x}%`, top: `${marker.y}%` }} />
      </div>
      {p.showLum !== false && (
        <div
          ref={bar}
          className="wheel-lum"
          role="slider"
          tabIndex={0}
          aria-label={`${p.title} brightness`}
          aria-valuemin={-100}
          aria-valuemax={100}
          aria-valuenow={p.lum}
          data-testid={`wheel-${p.range}-lum`}
          onPointerDown={lumDown}
          onPointerMove={(e) => lumPointer.current === e.pointerId && lumPick(e)}
          onPointerUp={lumUp}
          onPointerCancel={lumUp}
          onLostPointerCapture={lumUp}
          onKeyDown={(e) => {
            const v = lumKey(e.key, p.lum);
            if (v === null) return;
            e.preventDefault();
            setLum(v);
          }}
        >
          <div className="wheel-lum-handle" style={{ left: `${(p.lum + 100) / 2}%` }} />
        </div>
      )}
      <div className="wheel-readout">
        <span>H {marker.hue}°</span> <span>S {marker.strength}</span>
        {p.showLum !== false && <span> L {signedText(p.lum)}</span>}
      </div>
    </div>
  );
});
