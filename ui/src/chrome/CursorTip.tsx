// The cursor tip: the short tooltip of the nearest element with a `data-tip`, shown 250 ms after
// the pointer entered it and following the pointer; at once, under the element, when it gets the
// keyboard focus. Kept 6 pixels inside the window; above the pointer when it does not fit below.
import { useEffect, useRef, useState } from 'react';

const DELAY_MS = 250;
const RIGHT_OF_POINTER = 8;
const BELOW_POINTER = 13;
const ABOVE_GAP = 10;
const EDGE = 6;

interface Tip {
  text: string;
  x: number;
  y: number;
  below: boolean;
}

/** Where a tip box goes for a pointer position. */
export function tipPlace(x: number, y: number, w: number, h: number, winW: number, winH: number, preferBelow: boolean): { left: number; top: number } {
  const left = Math.max(EDGE, Math.min(x + RIGHT_OF_POINTER, winW - EDGE - w));
  const fitsBelow = y + BELOW_POINTER + h <= winH - EDGE;
  const top = fitsBelow || preferBelow ? Math.min(y + BELOW_POINTER, winH - EDGE - h) : Math.max(EDGE, y - ABOVE_GAP - h);
  return { left, top };
}

export function CursorTip() {
  const [tip, setTip] = useState<Tip | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number }>({ left: -9999, top: -9999 });

  useEffect(() => {
    let owner: Element | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last = { x: 0, y: 0 };
    const hide = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      owner = null;
      setTip(null);
    };
    const holder = (t: EventTarget | null) => (t instanceof Element ? t.closest('[data-tip]') : null);
    const over = (e: PointerEvent) => {
      last = { x: e.clientX, y: e.clientY };
      const el = holder(e.target);
      if (el === owner) {
        if (el) setTip((t) => (t ? { ...t, x: e.clientX, y: e.clientY } : t));
        return;
      }
      hide();
      if (!el) return;
      owner = el;
      timer = setTimeout(() => {
        setTip({ text: el.getAttribute('data-tip') ?? '', x: last.x, y: last.y, below: el.hasAttribute('data-tip-below') });
      }, DELAY_MS);
    };
    const focus = (e: FocusEvent) => {
      const el = holder(e.target);
      if (!el || !(e.target instanceof Element) || !e.target.matches(':focus-visible')) return;
      hide();
      owner = el;
      const r = el.getBoundingClientRect();
      setTip({ text: el.getAttribute('data-tip') ?? '', x: r.left, y: r.bottom, below: true });
    };
    const leaveDoc = (e: PointerEvent) => {
      if (e.relatedTarget === null) hide();
    };
    document.addEventListener('pointermove', over);
    document.addEventListener('focusin', focus);
    document.addEventListener('focusout', hide);
    document.addEventListener('pointerout', leaveDoc);
    window.addEventListener('blur', hide);
    return () => {
      hide();
      document.removeEventListener('pointermove', over);
      document.removeEventListener('focusin', focus);
      document.removeEventListener('focusout', hide);
      document.removeEventListener('pointerout', leaveDoc);
      window.removeEventListener('blur', hide);
    };
  }, []);

  useEffect(() => {
    if (!tip || !box.current) return;
    const r = box.current.getBoundingClientRect();
    setPlace(tipPlace(tip.x, tip.y, r.width, r.height, window.innerWidth, window.innerHeight, tip.below));
  }, [tip]);

  if (!tip || tip.text === '') return null;
  return (
    <div ref={box} className="cursor-tip" role="tooltip" data-testid="cursor-tip" style={{ left: place.left, top: place.top }}>
      {tip.text}
    </div>
  );
}
