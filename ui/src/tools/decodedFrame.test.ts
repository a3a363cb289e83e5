import { describe, expect, it } from 'vitest';
import { decodedFrame, decodedPicture } from './decodedFrame';

/** A stand-in bitmap that records being let go. */
function bitmap(name: string, width = 4, height = 3): ImageBitmap & { name: string; closed: boolean } {
  const b = { name, width, height, closed: false, close: () => void (b.closed = true) };
  return b as unknown as ImageBitmap & { name: string; closed: boolean };
}

describe('the decoded frame for pixel reads', () => {
  it('is null while decoding, then the decoded frame, decoded once per address', async () => {
    const asked: string[] = [];
    const a = bitmap('a');
    const decode = (url: string) => (asked.push(url), Promise.resolve(a));
    const told: string[] = [];
    expect(decodedFrame('frame-a', () => told.push('first'), decode)).toBeNull();
    expect(decodedFrame('frame-a', () => told.push('second'), decode)).toBeNull();
    await Promise.resolve();
    // The reader that asked last is told once the frame is decoded.
    expect(told).toEqual(['second']);
    expect(decodedFrame('frame-a', () => told.push('third'), decode)).toBe(a);
    expect(asked).toEqual(['frame-a']);
    expect(told).toEqual(['second']);
  });

  it('a new frame lets the last one go, and a decode that lands after its frame was left is let go', async () => {
    let land: (b: ImageBitmap) => void = () => {};
    const b = bitmap('b');
    const c = bitmap('c');
    decodedFrame('frame-b', undefined, () => Promise.resolve(b));
    await Promise.resolve();
    expect(decodedFrame('frame-b')).toBe(b);
    // frame-c starts decoding; frame-d is asked for before it lands.
    expect(decodedFrame('frame-c', undefined, () => new Promise((r) => (land = r)))).toBeNull();
    expect(b.closed).toBe(true);
    decodedFrame('frame-d', undefined, () => new Promise(() => {}));
    land(c);
    await Promise.resolve();
    expect(c.closed).toBe(true);
    expect(decodedFrame('frame-d')).toBeNull();
  });

  it('no address or an unreadable frame reads nothing', async () => {
    expect(decodedFrame('', undefined, () => Promise.resolve(bitmap('x')))).toBeNull();
    expect(decodedFrame('frame-e', undefined, () => Promise.reject(new Error('gone')))).toBeNull();
    await Promise.resolve();
    expect(decodedFrame('frame-e')).toBeNull();
  });
});

describe('a picture decoded for drawing', () => {
  it('is the decoded bitmap; a failed decode or an empty picture is null, and the empty one is let go', async () => {
    const good = bitmap('good');
    const empty = bitmap('empty', 0, 3);
    expect(await decodedPicture('good', () => Promise.resolve(good))).toBe(good);
    expect(good.closed).toBe(false);
    expect(await decodedPicture('empty', () => Promise.resolve(empty))).toBeNull();
    expect(empty.closed).toBe(true);
    expect(await decodedPicture('gone', () => Promise.reject(new Error('gone')))).toBeNull();
  });
});
