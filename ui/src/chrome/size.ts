// An element's client size, measured on mount and whenever it resizes.
import { useLayoutEffect, useState, type DependencyList, type RefObject } from 'react';

export function useElementSize(ref: RefObject<HTMLElement | null>, initial: { w: number; h: number }, deps: DependencyList = []): { w: number; h: number } {
  const [size, setSize] = useState(initial);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize((s) => (s.w === el.clientWidth && s.h === el.clientHeight ? s : { w: el.clientWidth, h: el.clientHeight }));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
    // The caller names what may swap the element.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return size;
}
