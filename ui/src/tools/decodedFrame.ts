// A decoded copy of the frame on screen for the page to read and draw from (the pixel readout, the
// transform preview): the frame's file fetched again and decoded as a bitmap off the page's
// thread, once per address, so the first pointer move or drag frame over a newly landed frame
// never waits on a decode of the whole picture. Other pictures the page draws from during a drag
// (the transform preview's renders) are decoded the same way.

interface Slot {
  url: string;
  bitmap: ImageBitmap | null;
  ready: (() => void) | null;
}
let held: Slot | null = null;

/** The decoded frame at `url`, or null while it is decoding (the decode is started then, and
 * `ready`, the last one given, runs when it lands) or when it cannot be read. One frame is held at
 * a time: asking for another lets the last one go. */
export function decodedFrame(url: string, ready: () => void = () => {}, decode: (url: string) => Promise<ImageBitmap> = decodeAddress): ImageBitmap | null {
  if (url === '') return null;
  if (held?.url === url) {
    if (!held.bitmap) held.ready = ready;
    return held.bitmap;
  }
  held?.bitmap?.close();
  const slot: Slot = { url, bitmap: null, ready };
  held = slot;
  decode(url).then(
    (bitmap) => {
      if (held !== slot) return bitmap.close();
      slot.bitmap = bitmap;
      const then = slot.ready;
      slot.ready = null;
      then?.();
    },
    () => undefined,
  );
  return null;
}

/** The picture at `url` decoded as a bitmap off the page's thread: drawing it later costs no
 * decode on the page's thread, where an image element's first draw would decode it there. */
export async function decodeAddress(url: string): Promise<ImageBitmap> {
  return createImageBitmap(await (await fetch(url)).blob());
}

/** The picture at `url` decoded off the page's thread, or null when it cannot be read or has no
 * pixels (an empty bitmap is let go). */
export function decodedPicture(url: string, decode: (url: string) => Promise<ImageBitmap> = decodeAddress): Promise<ImageBitmap | null> {
  return decode(url).then(
    (bitmap) => (bitmap.width > 0 && bitmap.height > 0 ? bitmap : (bitmap.close(), null)),
    () => null,
  );
}
