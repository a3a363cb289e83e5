import { describe, expect, it } from 'vitest';
import { LiveFrames } from './liveFrames';

interface Stand {
  name: string;
  closed: boolean;
}

/** Live frames over stored bytes, with a decoder that finishes each picture when told to. */
function frames(stored: Record<string, number[]>, fails: string[] = []) {
  const waiting = new Map<string, () => void>();
  const made: Stand[] = [];
  const live = new LiveFrames(
    (url) => (url in stored ? { bytes: new Uint8Array(stored[url]), mime: 'image/jpeg' } : undefined),
    async (blob) => {
      const name = `b${new Uint8Array(await blob.arrayBuffer())[0]}`;
      await new Promise<void>((resolve) => waiting.set(name, resolve));
      if (fails.includes(name)) throw new Error('not a picture');
      const b: Stand & { close(): void } = { name, closed: false, close: () => void (b.closed = true) };
      made.push(b);
      return b as unknown as ImageBitmap;
    },
  );
  const finish = async (name: string) => {
    for (let i = 0; i < 5 && !waiting.has(name); i += 1) await Promise.resolve();
    waiting.get(name)!();
  };
  return { live, made, finish };
}

const nameOf = (b: ImageBitmap | null) => (b === null ? null : (b as unknown as Stand).name);

describe('live frames', () => {
  it('hands over each picture decoded in the order asked', async () => {
    const { live, finish } = frames({ 'blob:1': [1], 'blob:2': [2] });
    const first = live.decodeNewest('blob:1');
    const second = live.decodeNewest('blob:2');
    await finish('b1');
    expect(nameOf(await first)).toBe('b1');
    await finish('b2');
    expect(nameOf(await second)).toBe('b2');
  });

  it('drops and closes a picture that finishes after a newer one was handed over', async () => {
    const { live, made, finish } = frames({ 'blob:1': [1], 'blob:2': [2] });
    const first = live.decodeNewest('blob:1');
    const second = live.decodeNewest('blob:2');
    await finish('b2');
    expect(nameOf(await second)).toBe('b2');
    await finish('b1');
    expect(await first).toBeNull();
    expect(made.find((b) => b.name === 'b1')?.closed).toBe(true);
  });

  // Each of these is shown by the picture element instead.
  const refused = [
    { name: 'an address already released', stored: {} as Record<string, number[]>, fails: [] as string[] },
    { name: 'bytes that do not decode', stored: { 'blob:1': [1] }, fails: ['b1'] },
  ];
  it.each(refused)('answers no picture for $name', async ({ stored, fails }) => {
    const { live, finish } = frames(stored, fails);
    const answer = live.decodeNewest('blob:1');
    if ('blob:1' in stored) await finish('b1');
    expect(await answer).toBeNull();
  });

  it('answers no picture where the page cannot decode off its thread', async () => {
    const live = new LiveFrames(() => ({ bytes: new Uint8Array([1]), mime: 'image/jpeg' }), null);
    expect(await live.decodeNewest('blob:1')).toBeNull();
  });
});
