// The pictures of a live drag's frames, decoded off the page as they land: the viewer puts the
// newest one on screen in a bitmap canvas at once, with no load of its address and no decode as
// it paints. Frames outside a drag go through the viewer's picture element as before.
import { pictureSlots } from '../backend/envelope';

/** The bytes of a stored picture by its address. */
export type PictureBytes = (url: string) => { bytes: Uint8Array; mime: string } | undefined;

export class LiveFrames {
  private held: { url: string; bitmap: ImageBitmap } | null = null;

  constructor(
    private readonly bytesOf: PictureBytes,
    private readonly decode: ((blob: Blob) => Promise<ImageBitmap>) | null = typeof createImageBitmap === 'function' ? (blob) => createImageBitmap(blob) : null,
  ) {}

  /** Decodes the picture at `url` and holds it for the viewer, in place of any picture held and
   * not yet shown. Always answers true: a picture that cannot be decoded here is shown by the
   * viewer's picture element instead. */
  async prepare(url: string): Promise<boolean> {
    const stored = this.bytesOf(url);
    if (this.decode === null || stored === undefined) return true;
    let bitmap: ImageBitmap;
    try {
      bitmap = await this.decode(new Blob([stored.bytes as BlobPart], { type: stored.mime }));
    } catch {
      return true;
    }
    this.held?.bitmap.close();
    this.held = { url, bitmap };
    return true;
  }

  /** The decoded picture of `url`, handed over once; null when none is held for it. */
  take(url: string): ImageBitmap | null {
    if (this.held === null || this.held.url !== url) return null;
    const { bitmap } = this.held;
    this.held = null;
    return bitmap;
  }
}

/** The main viewer's live frames, over the stored previews. */
export const liveFrames = new LiveFrames((url) => pictureSlots.picture(url));
