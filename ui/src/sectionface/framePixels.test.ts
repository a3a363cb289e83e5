import { describe, expect, it } from 'vitest';
import { measureWhenStill, type GestureWatch, type Pixels } from './framePixels';

/** A gesture that the test starts and ends, telling its listeners as a store would. */
function gesture(dragging: boolean) {
  const listeners = new Set<() => void>();
  const state = { on: dragging };
  const watch: GestureWatch = { dragging: () => state.on, subscribe: (l) => (listeners.add(l), () => void listeners.delete(l)) };
  const set = (on: boolean) => {
    state.on = on;
    for (const l of [...listeners]) l();
  };
  return { watch, set, listeners };
}

/** A frame read the test answers. */
function frameRead() {
  const asked: Array<(p: Pixels | null) => void> = [];
  return { asked, read: () => new Promise<Pixels | null>((resolve) => asked.push(resolve)) };
}

const pixels = (v: number): Pixels => ({ data: new Uint8ClampedArray([v, v, v, 255]), width: 1, height: 1 });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('measuring the frame outside gestures', () => {
  it('reads and measures at once while no gesture runs', async () => {
    const g = gesture(false);
    const f = frameRead();
    const landed: number[] = [];
    measureWhenStill(g.watch, f.read, (p) => p.data[0], (v) => landed.push(v));
    expect(f.asked.length).toBe(1);
    f.asked[0](pixels(7));
    await settle();
    expect(landed).toEqual([7]);
    expect(g.listeners.size).toBe(0);
  });

  it('a read asked during a drag starts at its end, and not at its other changes', async () => {
    const g = gesture(true);
    const f = frameRead();
    const landed: number[] = [];
    measureWhenStill(g.watch, f.read, (p) => p.data[0], (v) => landed.push(v));
    g.set(true);
    expect(f.asked.length).toBe(0);
    g.set(false);
    // Not inside the dispatch that ends the drag: in a task of its own after it.
    expect(f.asked.length).toBe(0);
    await settle();
    expect(f.asked.length).toBe(1);
    f.asked[0](pixels(3));
    await settle();
    expect(landed).toEqual([3]);
    g.set(false);
    expect(f.asked.length).toBe(1);
  });

  it('a copy that lands during a drag is measured only at its end', async () => {
    const g = gesture(false);
    const f = frameRead();
    const measured: number[] = [];
    measureWhenStill(g.watch, f.read, (p) => (measured.push(p.data[0]), p.data[0]), () => undefined);
    g.set(true);
    f.asked[0](pixels(9));
    await settle();
    expect(measured).toEqual([]);
    g.set(false);
    expect(measured).toEqual([]);
    await settle();
    expect(measured).toEqual([9]);
  });

  it.each([
    ['before the read lands', 'read'],
    ['while the landed copy waits for the drag to end', 'drag'],
    ['after the drag ended, before its measure ran', 'ended'],
  ])('cancelled %s, nothing lands and nothing stays subscribed', async (_, when) => {
    const g = gesture(false);
    const f = frameRead();
    const landed: number[] = [];
    const cancel = measureWhenStill(g.watch, f.read, (p) => p.data[0], (v) => landed.push(v));
    if (when === 'drag' || when === 'ended') {
      g.set(true);
      f.asked[0](pixels(1));
      await settle();
      if (when === 'ended') g.set(false);
      cancel();
    } else {
      cancel();
      f.asked[0](pixels(1));
      await settle();
    }
    g.set(false);
    await settle();
    expect(landed).toEqual([]);
    expect(g.listeners.size).toBe(0);
  });

  it('an unreadable frame measures nothing', async () => {
    const g = gesture(false);
    const f = frameRead();
    const landed: number[] = [];
    measureWhenStill(g.watch, f.read, (p) => p.data[0], (v) => landed.push(v));
    f.asked[0](null);
    await settle();
    expect(landed).toEqual([]);
  });
});
