import { describe, expect, it } from 'vitest';
import { imageOffer, LiveFrames, type LiveBitmap } from './liveFrames';
import type { FrameOffer } from './frameSwap';

/** A bitmap that records its closing. */
class Bitmap implements LiveBitmap {
  width = 4;
  height = 3;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    this.closed = true;
  }
}

/** Frames whose decodes are settled by hand, in any order; what was drawn, in order. */
function frames(drawFails: (url: string) => boolean = () => false) {
  const pending = new Map<string, { resolve: (b: Bitmap) => void; reject: (e: unknown) => void }>();
  const bitmaps: Bitmap[] = [];
  const drawn: string[] = [];
  const live = new LiveFrames<Bitmap>(
    (url) =>
      new Promise<Bitmap>((resolve, reject) => {
        pending.set(url, { resolve, reject });
      }),
    (b) => {
      expect(b.closed).toBe(false);
      if (drawFails(b.url)) throw new Error('lost context');
      drawn.push(b.url);
    },
  );
  const settle = async (url: string, ok = true) => {
    const p = pending.get(url);
    if (!p) throw new Error(`${url} was never decoded`);
    pending.delete(url);
    if (ok) {
      const b = new Bitmap(url);
      bitmaps.push(b);
      p.resolve(b);
    } else p.reject(new Error('not a picture'));
    await new Promise((r) => setTimeout(r, 0));
  };
  return { live, settle, drawn, bitmaps, decoding: () => [...pending.keys()] };
}

describe('the frames drawn into the live canvas', () => {
  it('draws each frame and closes its bitmap at once', async () => {
    const f = frames();
    f.live.offer('a');
    await f.settle('a');
    f.live.offer('b');
    await f.settle('b');
    expect(f.drawn).toEqual(['a', 'b']);
    expect(f.live.drawn).toBe('b');
    expect(f.bitmaps.every((b) => b.closed)).toBe(true);
  });

  it('decodes one frame at a time and then only the newest offered meanwhile: no frame is drawn after a newer one', async () => {
    const f = frames();
    f.live.offer('a');
    f.live.offer('b');
    f.live.offer('c');
    expect(f.decoding()).toEqual(['a']);
    await f.settle('a');
    expect(f.decoding()).toEqual(['c']);
    await f.settle('c');
    expect(f.drawn).toEqual(['a', 'c']);
    // The frame being decoded offered again leaves nothing waiting.
    f.live.offer('d');
    f.live.offer('e');
    f.live.offer('d');
    await f.settle('d');
    expect(f.decoding()).toEqual([]);
    expect(f.drawn).toEqual(['a', 'c', 'd']);
  });

  it.each([
    ['cannot be decoded', false, () => false],
    ['cannot be drawn', true, (url: string) => url === 'b'],
  ])('keeps the last frame up when the next %s, and goes on with the one after', async (_name, decodes, drawFails) => {
    const f = frames(drawFails);
    f.live.offer('a');
    await f.settle('a');
    f.live.offer('b');
    f.live.offer('c');
    await f.settle('b', decodes);
    expect(f.live.drawn).toBe('a');
    await f.settle('c');
    expect(f.drawn).toEqual(['a', 'c']);
    expect(f.bitmaps.every((b) => b.closed)).toBe(true);
  });

  it('lets a decode under way go unseen once stopped, and starts afresh', async () => {
    const f = frames();
    f.live.offer('a');
    await f.settle('a');
    f.live.offer('b');
    f.live.stop();
    expect(f.live.drawn).toBeNull();
    f.live.offer('a');
    await f.settle('b');
    expect(f.bitmaps.at(-1)?.closed).toBe(true);
    await f.settle('a');
    expect(f.drawn).toEqual(['a', 'a']);
  });

  it('does not decode the frame already on the canvas again', async () => {
    const f = frames();
    f.live.offer('a');
    await f.settle('a');
    f.live.offer('a');
    expect(f.decoding()).toEqual([]);
  });
});

describe("the image element's picture while the canvas draws", () => {
  const offer = (url: string | null, key = 'p1'): FrameOffer => ({ url, engine: url !== null, key });
  it.each([
    ['holds its picture during the gesture', offer('a'), offer('z'), true, 'a'],
    ['takes the newest frame when the gesture ends', offer('a'), offer('z'), false, 'z'],
    ['takes another photograph at once', offer('a'), offer('x', 'p2'), true, 'x'],
  ])('%s', (_name, held, wanted, drawing, url) => {
    expect(imageOffer(held, wanted, drawing).url).toBe(url);
  });
});
