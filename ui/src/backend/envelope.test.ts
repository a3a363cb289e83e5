import { describe, expect, it } from 'vitest';
import { INLINE_PICTURE_MAX_BYTES, PictureSlots, base64Of, inlinePictureUrl, makePreviewEnvelope, parsePreviewEnvelope } from './envelope';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);

function prefix(magic: string, headerLength: number, rest: number[] = []): Uint8Array {
  const out = new Uint8Array(8 + rest.length);
  for (let i = 0; i < 4; i += 1) out[i] = magic.charCodeAt(i);
  new DataView(out.buffer).setUint32(4, headerLength, true);
  out.set(rest, 8);
  return out;
}

describe('parsePreviewEnvelope', () => {
  it('reads the header and keeps the picture bytes', () => {
    const env = makePreviewEnvelope({ image_id: 'img_1', mime: 'image/png', ms: 12, roi: [0, 0, 0.5, 0.5] }, PNG);
    const read = parsePreviewEnvelope(env);
    expect(read.meta).toEqual({ image_id: 'img_1', mime: 'image/png', ms: 12, roi: [0, 0, 0.5, 0.5] });
    expect([...read.bytes]).toEqual([...PNG]);
  });

  it('reads a buffer and a byte array in place', () => {
    const env = makePreviewEnvelope({ mime: 'image/jpeg' }, PNG);
    const fromBuffer = parsePreviewEnvelope(env.buffer as ArrayBuffer);
    expect(fromBuffer.bytes.buffer).toBe(env.buffer);
    const fromArray = parsePreviewEnvelope(env);
    expect(fromArray.bytes.buffer).toBe(env.buffer);
    expect(fromArray.bytes.byteOffset + fromArray.bytes.byteLength).toBe(env.byteLength);
  });

  it('reads an envelope that sits inside a larger buffer', () => {
    const env = makePreviewEnvelope({ mime: 'image/png' }, PNG);
    const framed = new Uint8Array(env.length + 4);
    framed.set(env, 4);
    expect([...parsePreviewEnvelope(framed.subarray(4)).bytes]).toEqual([...PNG]);
  });

  it('reads a picture of zero bytes', () => {
    const read = parsePreviewEnvelope(makePreviewEnvelope({ mime: 'image/png' }, new Uint8Array()));
    expect(read.bytes.length).toBe(0);
  });

  const bad: Array<[string, Uint8Array, RegExp]> = [
    ['empty input', new Uint8Array(), /^not a preview envelope$/],
    ['7 bytes', new Uint8Array([84, 80, 82, 86, 0, 0, 0]), /^not a preview envelope$/],
    ['wrong magic', prefix('TPRX', 0), /^not a preview envelope$/],
    ['lower-case magic', prefix('tprv', 0), /^not a preview envelope$/],
    ['header past the end', prefix('TPRV', 3, [0x7b, 0x7d]), /^preview envelope truncated$/],
    ['header length near 2^32', prefix('TPRV', 0xffffffff, [0x7b, 0x7d]), /^preview envelope truncated$/],
    ['header length 0', prefix('TPRV', 0, [1, 2]), /JSON/],
    ['header not JSON', prefix('TPRV', 2, [0x7b, 0x7b]), /JSON/],
  ];
  it.each(bad)('refuses %s', (_name, bytes, message) => {
    expect(() => parsePreviewEnvelope(bytes)).toThrow(message);
  });
});

describe('PictureSlots', () => {
  function slots() {
    const released: string[] = [];
    let n = 0;
    const s = new PictureSlots(
      () => `blob:${++n}`,
      (url) => released.push(url),
    );
    return { s, released };
  }

  it('keeps the current and the outgoing picture and releases the one before', () => {
    const { s, released } = slots();
    const urls = [1, 2, 3].map(() => s.store('preview', PNG, 'image/png'));
    expect(released).toEqual([urls[0]]);
    expect(urls.map((u) => s.isLive('preview', u))).toEqual([false, true, true]);
  });

  it('keeps slots apart and forgets a released slot', () => {
    const { s, released } = slots();
    const a = s.store('settle', PNG, 'image/png');
    const b = s.store('preview', PNG, 'image/png');
    s.releaseSlot('settle');
    expect(released).toEqual([a]);
    expect(s.isLive('settle', a)).toBe(false);
    expect(s.isLive('preview', b)).toBe(true);
  });

  it('discarding the current picture makes the outgoing one current', () => {
    const { s, released } = slots();
    const a = s.store('settle', PNG, 'image/png');
    const b = s.store('settle', PNG, 'image/png');
    s.discardCurrent('settle');
    expect(released).toEqual([b]);
    expect(s.isLive('settle', a)).toBe(true);
  });

  it('stores a small picture inline when asked, with nothing to release, and a large one as an object address', () => {
    const { s, released } = slots();
    const big = new Uint8Array(INLINE_PICTURE_MAX_BYTES + 1);
    const stored = [s.store('preview', PNG, 'image/png', true), s.store('preview', PNG, 'image/png'), s.store('preview', big, 'image/jpeg', true), s.store('preview', PNG, 'image/png', true)];
    expect(stored[0]).toBe(`data:image/png;base64,${Buffer.from(PNG).toString('base64')}`);
    expect(stored.map((u) => u.slice(0, 5))).toEqual(['data:', 'blob:', 'blob:', 'data:']);
    // The inline one went first and the first object address second; only the latter is released.
    expect(released).toEqual([stored[1]]);
    s.releaseSlot('preview');
    expect(released).toEqual([stored[1], stored[2]]);
  });

  it('hands back the bytes behind an inline address while a slot holds it, and nothing for other addresses', () => {
    const { s } = slots();
    const bytes = PNG.subarray(0);
    const first = s.store('preview', bytes, 'image/png', true);
    const second = s.store('preview', PNG, 'image/jpeg', true);
    const object = s.store('settle', PNG, 'image/png');
    expect(s.pictureOf(first)?.bytes).toBe(bytes);
    expect(s.pictureOf(second)).toEqual({ bytes: PNG, mime: 'image/jpeg' });
    expect([s.pictureOf(object), s.pictureOf(null), s.pictureOf('data:image/png;base64,AAAA')]).toEqual([null, null, null]);
    // The same picture again is the same address: letting the outgoing copy go keeps it.
    expect([s.store('preview', PNG, 'image/jpeg', true), s.store('preview', PNG, 'image/jpeg', true)]).toEqual([second, second]);
    expect(s.pictureOf(first)).toBeNull();
    expect(s.pictureOf(second)?.mime).toBe('image/jpeg');
    s.discardCurrent('preview');
    expect(s.pictureOf(second)).not.toBeNull();
    s.releaseSlot('preview');
    expect(s.pictureOf(second)).toBeNull();
  });

  it('writes every byte of an inline picture, across its encoding chunks, under a picture type only', () => {
    const bytes = Uint8Array.from({ length: 0x8000 * 2 + 7 }, (_, i) => (i * 131) % 256);
    const url = inlinePictureUrl(bytes, 'image/jpeg');
    expect(Buffer.from(url.slice(url.indexOf(',') + 1), 'base64').equals(Buffer.from(bytes))).toBe(true);
    expect(url.slice(url.indexOf(',') + 1)).toBe(Buffer.from(bytes).toString('base64'));
    for (const mime of ['text/html', 'image/jpeg;charset=x,', '']) expect(inlinePictureUrl(PNG, mime).startsWith('data:application/octet-stream;base64,')).toBe(true);
  });

  it.each([0, 1, 2, 3, 4, 5, 6, 65537])('encodes %i bytes as the standard base64 text, every byte value and padding', (length) => {
    // Every byte value appears, the high ones (0x80 to 0xff) among them.
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 167 + 255) % 256);
    expect(base64Of(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it("takes the web view's own base64 encoder where there is one, for the same address from a picture inside a larger buffer", () => {
    const proto = Uint8Array.prototype as { toBase64?: (this: Uint8Array) => string };
    expect(proto.toBase64).toBeUndefined();
    const envelope = makePreviewEnvelope({ ms: 3 }, Uint8Array.from({ length: 65537 }, (_, i) => (i * 167 + 255) % 256));
    const cases = [PNG, parsePreviewEnvelope(envelope.buffer as ArrayBuffer).bytes, new Uint8Array(0), PNG.subarray(1, 3)];
    const plain = cases.map((bytes) => inlinePictureUrl(bytes, 'image/jpeg'));
    const seen: Uint8Array[] = [];
    proto.toBase64 = function (this: Uint8Array) {
      seen.push(this);
      return Buffer.from(this.buffer, this.byteOffset, this.byteLength).toString('base64');
    };
    try {
      expect(cases.map((bytes) => inlinePictureUrl(bytes, 'image/jpeg'))).toEqual(plain);
      expect(seen).toEqual(cases);
      expect(base64Of(PNG)).toBe(Buffer.from(PNG).toString('base64'));
    } finally {
      delete proto.toBase64;
    }
  });

  it('makes real object addresses by default', () => {
    const s = new PictureSlots();
    const url = s.store('preview', PNG, 'image/png');
    expect(url.startsWith('blob:')).toBe(true);
    s.releaseSlot('preview');
  });
});
