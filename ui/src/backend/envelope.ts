// The binary answer of "render_preview" and "render_original": "TPRV", a little-endian 32-bit
// header length H, H bytes of UTF-8 JSON header, then the encoded picture.

export const ENVELOPE_MAGIC = 'TPRV';
const PREFIX_BYTES = 8;

/** Header fields the pages read; the back end may send more. */
export interface PreviewMeta {
  image_id?: string;
  mime?: string;
  ms?: number;
  backend?: string;
  source_identity?: string;
  memory_notice?: string;
  roi?: [number, number, number, number];
  frame?: unknown;
  [key: string]: unknown;
}

export interface PreviewEnvelope {
  meta: PreviewMeta;
  /** The picture: a view into the same buffer as the input. */
  bytes: Uint8Array;
}

/** Reads an envelope in place: the picture is a view of the input's bytes, never a copy (a drag's
 * frames would otherwise each leave a second buffer of their size for the collector). Fails with
 * "not a preview envelope", "preview envelope truncated", or the JSON reader's error. */
export function parsePreviewEnvelope(input: Uint8Array | ArrayBuffer): PreviewEnvelope {
  const data = input instanceof Uint8Array ? input : new Uint8Array(input);
  if (data.byteLength < PREFIX_BYTES) throw new Error('not a preview envelope');
  for (let i = 0; i < ENVELOPE_MAGIC.length; i += 1) {
    if (data[i] !== ENVELOPE_MAGIC.charCodeAt(i)) throw new Error('not a preview envelope');
  }
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const headerBytes = view.getUint32(4, true);
  // Compared as numbers so a length near 2^32 cannot wrap.
  if (PREFIX_BYTES + headerBytes > data.byteLength) throw new Error('preview envelope truncated');
  const headerText = new TextDecoder('utf-8').decode(data.subarray(PREFIX_BYTES, PREFIX_BYTES + headerBytes));
  const meta: unknown = JSON.parse(headerText);
  if (typeof meta !== 'object' || meta === null || Array.isArray(meta)) throw new Error('preview envelope header is not an object');
  return { meta: meta as PreviewMeta, bytes: data.subarray(PREFIX_BYTES + headerBytes) };
}

/** Builds an envelope (tests and demonstration answers). */
export function makePreviewEnvelope(meta: Record<string, unknown>, picture: Uint8Array): Uint8Array {
  const header = new TextEncoder().encode(JSON.stringify(meta));
  const out = new Uint8Array(PREFIX_BYTES + header.byteLength + picture.byteLength);
  for (let i = 0; i < ENVELOPE_MAGIC.length; i += 1) out[i] = ENVELOPE_MAGIC.charCodeAt(i);
  new DataView(out.buffer).setUint32(4, header.byteLength, true);
  out.set(header, PREFIX_BYTES);
  out.set(picture, PREFIX_BYTES + header.byteLength);
  return out;
}

/** The largest picture stored as an inline address. */
export const INLINE_PICTURE_MAX_BYTES = 512 * 1024;

const BASE64_DIGITS = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 0x3d;
const ascii = new TextDecoder();

/** The bytes' standard base64 digits (with padding) as ASCII, written into `out` from `at`. */
function writeBase64(bytes: Uint8Array, out: Uint8Array, at: number): void {
  const n = bytes.length;
  let o = at;
  let i = 0;
  for (; i + 2 < n; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o] = BASE64_DIGITS[v >> 18];
    out[o + 1] = BASE64_DIGITS[(v >> 12) & 63];
    out[o + 2] = BASE64_DIGITS[(v >> 6) & 63];
    out[o + 3] = BASE64_DIGITS[v & 63];
    o += 4;
  }
  if (i < n) {
    const two = i + 1 < n;
    const v = (bytes[i] << 16) | ((two ? bytes[i + 1] : 0) << 8);
    out[o] = BASE64_DIGITS[v >> 18];
    out[o + 1] = BASE64_DIGITS[(v >> 12) & 63];
    out[o + 2] = two ? BASE64_DIGITS[(v >> 6) & 63] : PAD;
    out[o + 3] = PAD;
  }
}

/** The web view's own encoder of a byte array as standard base64 (with padding), where it has one. */
type NativeBase64 = (this: Uint8Array) => string;
const nativeBase64 = (): NativeBase64 | undefined => {
  const own = (Uint8Array.prototype as { toBase64?: unknown }).toBase64;
  return typeof own === 'function' ? (own as NativeBase64) : undefined;
};

/** `head` followed by the bytes' base64 text, made as one string: a drag's frames are encoded on
 * the page's thread, so no per-byte strings and no joining of long ones. The web view's own
 * encoder writes the very same digits several times faster; without one, the digits are written
 * here into one buffer. */
function withBase64(head: string, bytes: Uint8Array): string {
  const own = nativeBase64();
  if (own) return head + own.call(bytes);
  const prefix = new TextEncoder().encode(head);
  const out = new Uint8Array(prefix.length + Math.ceil(bytes.length / 3) * 4);
  out.set(prefix);
  writeBase64(bytes, out, prefix.length);
  return ascii.decode(out);
}

/** The standard base64 text of the bytes (with padding). */
export const base64Of = (bytes: Uint8Array): string => withBase64('', bytes);

/** A `data:` address holding the picture itself. */
export function inlinePictureUrl(bytes: Uint8Array, mime: string): string {
  const type = /^image\/[a-z0-9.+-]{1,40}$/i.test(mime) ? mime : 'application/octet-stream';
  return withBase64(`data:${type};base64,`, bytes);
}

/** An encoded picture as it came in. */
export interface StoredPicture {
  bytes: Uint8Array;
  mime: string;
}

/** Addresses of rendered pictures, two per slot name: storing a new one releases the outgoing
 * address, so the picture on screen stays valid while its successor loads. A picture stored
 * inline (a drag's small live frames) gets a `data:` address the page decodes by itself, without
 * the object-address fetch; it has nothing to release. */
export class PictureSlots {
  private slots = new Map<string, { current: string | null; outgoing: string | null }>();
  /** The pictures behind the inline addresses held, by address. */
  private pictures = new Map<string, StoredPicture>();

  constructor(
    private create: (bytes: Uint8Array, mime: string) => string = (bytes, mime) =>
      URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime })),
    private release: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  /** Stores a picture in `slot`; answers its address, inline when asked and the picture is at
   * most INLINE_PICTURE_MAX_BYTES. */
  store(slot: string, bytes: Uint8Array, mime: string, inline = false): string {
    const entry = this.slots.get(slot) ?? { current: null, outgoing: null };
    const url = inline && bytes.byteLength <= INLINE_PICTURE_MAX_BYTES ? inlinePictureUrl(bytes, mime) : this.create(bytes, mime);
    if (url.startsWith('data:')) this.pictures.set(url, { bytes, mime });
    this.slots.set(slot, { current: url, outgoing: entry.current });
    if (entry.outgoing) this.free(entry.outgoing);
    return url;
  }

  /** The encoded picture behind an inline address the slots hold (its bytes, not a copy), or null
   * for any other address: the viewer decodes a drag's frames from it without handing the page's
   * picture machinery the address. */
  pictureOf(url: string | null | undefined): StoredPicture | null {
    return url ? (this.pictures.get(url) ?? null) : null;
  }

  /** True when the address is the current or the outgoing one of the slot. */
  isLive(slot: string, url: string | null | undefined): boolean {
    const entry = this.slots.get(slot);
    return !!url && !!entry && (entry.current === url || entry.outgoing === url);
  }

  /** Releases the slot's current address; the outgoing one becomes current. */
  discardCurrent(slot: string): void {
    const entry = this.slots.get(slot);
    if (!entry) return;
    this.slots.set(slot, { current: entry.outgoing, outgoing: null });
    if (entry.current) this.free(entry.current);
  }

  /** Releases both addresses and forgets the slot. */
  releaseSlot(slot: string): void {
    const entry = this.slots.get(slot);
    if (!entry) return;
    this.slots.delete(slot);
    for (const url of [entry.current, entry.outgoing]) if (url) this.free(url);
  }

  /** Lets an address go. An inline address is the picture's own text, so the same picture stored
   * twice is one address: its bytes are kept while any slot still holds it. */
  private free(url: string): void {
    if (!url.startsWith('data:')) this.release(url);
    else if (![...this.slots.values()].some((e) => e.current === url || e.outgoing === url)) this.pictures.delete(url);
  }
}

export const pictureSlots = new PictureSlots();

/** Settled-frame helpers over the "settle" slot. */
export const settleFrameIsLive = (url: string | null | undefined): boolean => pictureSlots.isLive('settle', url);
export const discardSettleFrame = (url: string | null | undefined): void => {
  if (settleFrameIsLive(url)) pictureSlots.discardCurrent('settle');
};
export const releaseSettleFrames = (): void => pictureSlots.releaseSlot('settle');
