// The pictures of a live drag's frames, decoded off the page from their bytes as they are shown:
// the viewer puts each on a bitmap canvas the moment it is decoded, with no load of its address
// and no decode as it paints. Frames outside a drag go through the viewer's picture element.
import { pictureSlots } from '../backend/envelope';

/** The bytes of a stored picture by its address. */
export type PictureBytes = (url: string) => { bytes: Uint8Array; mime: string } | undefined;

export class LiveFrames {
  private asked = 0;
  private done = 0;

  constructor(
    private readonly bytesOf: PictureBytes,
    private readonly decode: ((blob: Blob) => Promise<ImageBitmap>) | null = typeof createImageBitmap === 'function' ? (blob) => createImageBitmap(blob) : null,
  ) {}

  /** The decoded picture at `url`; null when it cannot be decoded here (its address released, bytes
   * that are no picture, no decoder off the page) or when a picture asked after it was decoded
   * first, so a picture handed over is always newer than the ones before it. */
  async decodeNewest(url: string): Promise<ImageBitmap | null> {
    const stored = this.bytesOf(url);
    if (this.decode === null || stored === undefined) return null;
    const turn = ++this.asked;
    let bitmap: ImageBitmap;
    try {
      bitmap = await this.decode(new Blob([stored.bytes as BlobPart], { type: stored.mime }));
    } catch {
      return null;
    }
    if (turn < this.done) {
      bitmap.close();
      return null;
    }
    this.done = turn;
    return bitmap;
  }
}

/** The main viewer's live frames, over the stored previews. */
export const liveFrames = new LiveFrames((url) => pictureSlots.picture(url));
