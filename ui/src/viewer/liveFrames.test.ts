import { describe, expect, it } from 'vitest';
import { LiveFrames } from './liveFrames';

/** A stand-in bitmap that records being closed. */
function bitmap(name: string) {
  const b = { name, width: 4, height: 3, closed: false, close() { b.closed = true; } };
  return b;
}

function frames(stored: Record<string, number[]>, fails: string[] = []) {
  const made: Array<ReturnType<typeof bitmap>> = [];
  const live = new LiveFrames(
    (url) => (url in stored ? { bytes: new Uint8Array(stored[url]), mime: 'image/jpeg' } : undefined),
    async (blob) => {
      const first = new Uint8Array(await blob.arrayBuffer())[0];
      const name = `b${first}`;
      if (fails.includes(name)) throw new Error('not a picture');
      const b = bitmap(name);
      made.push(b);
      return b as unknown as ImageBitmap;
    },
  );
  return { live, made };
}

describe('live frames', () => {
  it('hands the decoded picture of an address over once', async () => {
    const { live } = frames({ 'blob:1': [1] });
    expect(await live.prepare('blob:1')).toBe(true);
    expect(live.take('blob:2')).toBeNull();
    expect((live.take('blob:1') as unknown as { name: string }).name).toBe('b1');
    expect(live.take('blob:1')).toBeNull();
  });

  it('holds only the newest picture and closes one that was never shown', async () => {
    const { live, made } = frames({ 'blob:1': [1], 'blob:2': [2] });
    await live.prepare('blob:1');
    await live.prepare('blob:2');
    expect(made.map((b) => b.closed)).toEqual([true, false]);
    expect(live.take('blob:1')).toBeNull();
    expect(live.take('blob:2')).not.toBeNull();
  });

  // Each case answers true, so the frame is still shown, by the picture element.
  const fallbacks = [
    { name: 'an address already released', stored: {}, fails: [] as string[] },
    { name: 'bytes that do not decode', stored: { 'blob:1': [1] }, fails: ['b1'] },
  ];
  it.each(fallbacks)('leaves $name to the picture element', async ({ stored, fails }) => {
    const { live } = frames(stored, fails);
    expect(await live.prepare('blob:1')).toBe(true);
    expect(live.take('blob:1')).toBeNull();
  });

  it('leaves every frame to the picture element where the page cannot decode off its thread', async () => {
    const live = new LiveFrames(() => ({ bytes: new Uint8Array([1]), mime: 'image/jpeg' }), null);
    expect(await live.prepare('blob:1')).toBe(true);
    expect(live.take('blob:1')).toBeNull();
  });
});
