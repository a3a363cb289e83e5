// Canvas navigation in views: wheel and trackpad input coalesced to one update per animation
// frame, middle-button and hold-Space panning, and the resizable divider's drag.
import { useEffect, useRef, type RefObject } from 'react';
import { isMacPlatform } from '../index/hotkeys';
import { mergeWheel, wheelAction, type WheelAction } from './controls';

export interface CanvasNavOptions {
  onZoom(factor: number, cx: number, cy: number): void;
  onPan(dx: number, dy: number): void;
  onRotate?(degrees: number): void;
  onResetRotation?(): void;
  zoomRate?: number;
  rotationStep?: number;
  invertZoom?: boolean;
  /** Takes a wheel event first (the loupe); answers true when it took it. */
  claimWheel?(e: WheelEvent): boolean;
}

/** Wheel, trackpad and middle-button navigation of an element. */
export function useCanvasNav(ref: RefObject<HTMLElement | null>, options: CanvasNavOptions): void {
  const opts = useRef(options);
  opts.current = options;
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const mac = isMacPlatform();
    let queue: WheelAction[] = [];
    let point = { x: 0, y: 0 };
    let frame = 0;
    const flush = () => {
      frame = 0;
      const merged = mergeWheel(queue);
      queue = [];
      const o = opts.current;
      if (merged.dx !== 0 || merged.dy !== 0) o.onPan(merged.dx, merged.dy);
      if (merged.rotate !== 0) o.onRotate?.(merged.rotate);
      if (merged.zoom !== 1) o.onZoom(merged.zoom, point.x, point.y);
    };
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      const o = opts.current;
      if (o.claimWheel?.(e)) return;
      const action = wheelAction(e, { mac, zoomRate: o.zoomRate, rotationStep: o.rotationStep, invertZoom: o.invertZoom });
      if (!action) return;
      const r = el.getBoundingClientRect();
      point = { x: e.clientX - (r.left + r.width / 2), y: e.clientY - (r.top + r.height / 2) };
      queue.push(action);
      if (frame === 0) frame = requestAnimationFrame(flush);
    };
    let middle: { x: number; y: number } | null = null;
    const down = (e: PointerEvent) => {
      if (e.button !== 1) return;
      e.preventDefault();
      if (e.altKey && e.shiftKey) {
        opts.current.onResetRotation?.();
        return;
      }
      middle = { x: e.clientX, y: e.clientY };
      el.setPointerCapture?.(e.pointerId);
    };
    const move = (e: PointerEvent) => {
      if (!middle) return;
      opts.current.onPan(e.clientX - middle.x, e.clientY - middle.y);
      middle = { x: e.clientX, y: e.clientY };
    };
    const up = (e: PointerEvent) => {
      if (e.button === 1) middle = null;
    };
    const aux = (e: MouseEvent) => {
      if (e.button === 1) e.preventDefault();
    };
    el.addEventListener('wheel', wheel, { passive: false });
    el.addEventListener('pointerdown', down);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('auxclick', aux);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      el.removeEventListener('wheel', wheel);
      el.removeEventListener('pointerdown', down);
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('auxclick', aux);
    };
  }, [ref]);
}

const SPACE_REFUSED = 'input, textarea, select, [contenteditable="true"], [role="slider"], [role="switch"], [role="dialog"], [role="menu"]';

/** Listens to the window's key presses and releases and to its losing focus, while mounted. The
 * handlers are read when they are called, so they may change between renders. */
export function useWindowKeyHold(handlers: { down(e: KeyboardEvent): void; up(e: KeyboardEvent): void; blur(): void }): void {
  const current = useRef(handlers);
  current.current = handlers;
  useEffect(() => {
    const down = (e: KeyboardEvent) => current.current.down(e);
    const up = (e: KeyboardEvent) => current.current.up(e);
    const blur = () => current.current.blur();
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
    };
  }, []);
}

/** Whether Space is held for panning (not typing, no other modifier, not on a control). */
export function useHoldSpace(): RefObject<boolean> {
  const held = useRef(false);
  useWindowKeyHold({
    down: (e) => {
      if (e.key !== ' ' || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      const t = e.target as Element | null;
      if (t?.closest?.(SPACE_REFUSED)) return;
      if (t instanceof HTMLButtonElement && t.matches(':focus-visible')) return;
      held.current = true;
      e.preventDefault();
    },
    up: (e) => {
      if (e.key === ' ') held.current = false;
    },
    blur: () => (held.current = false),
  });
  return held;
}

/** A divider's drag: each change of the pointer along the axis is reported as a delta until the
 * button is released or the window loses focus. */
export function dividerDrag(e: { clientX: number; clientY: number; preventDefault(): void }, axis: 'x' | 'y', onDelta: (delta: number) => void, onEnd?: () => void): void {
  e.preventDefault();
  let last = axis === 'x' ? e.clientX : e.clientY;
  const move = (m: MouseEvent) => {
    const at = axis === 'x' ? m.clientX : m.clientY;
    if (at !== last) onDelta(at - last);
    last = at;
  };
  const stop = () => {
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', stop);
    window.removeEventListener('blur', stop);
    onEnd?.();
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', stop);
  window.addEventListener('blur', stop);
}
