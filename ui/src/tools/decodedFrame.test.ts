import { describe, expect, it } from 'vitest';
import { decodedFrame } from './decodedFrame';

/** A stand-in bitmap that records being let go. */
function bitmap(name: string): ImageBitmap & { name: string; closed: boolean } {
  const b = { name, closed: false, close: () => void (b.closed = true) };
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
