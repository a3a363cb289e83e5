// A gesture's frames drawn into one canvas laid over the viewer's picture. Each landed frame is
// decoded off the page's thread as a bitmap, drawn and let go at once; the image element keeps the
// picture it had and takes the newest frame when the gesture ends. Given a new address per frame,
// the element would load, cache and later collect one picture resource per frame, and a drag's
// few hundred of them make the collection that ends up clearing them one long pause.
import type { StoredPicture } from '../backend/envelope';
import type { FrameOffer } from './frameSwap';
import { decodeAddress } from '../tools/decodedFrame';

/** A decoded frame: what is drawn, its size, and the letting go of its pixels. */
export interface LiveBitmap {
  width: number;
  height: number;
  close(): void;
}

export interface LivePicture extends LiveBitmap {
  source: CanvasImageSource;
}

/** One decode at a time, the newest frame offered meanwhile next: a frame is never drawn after a
 * newer one, and a frame that cannot be decoded or drawn leaves the last one up. */
export class LiveFrames<B extends LiveBitmap = LivePicture> {
  private decoding: string | null = null;
  private waiting: string | null = null;
  private drawnUrl: string | null = null;
  private epoch = 0;

  constructor(
    private readonly decode: (url: string) => Promise<B>,
    private readonly draw: (bitmap: B) => void,
  ) {}

  /** The address of the frame on the canvas; null before one is drawn. */
  get drawn(): string | null {
    return this.drawnUrl;
  }

  offer(url: string): void {
    if (this.decoding !== null) {
      this.waiting = url === this.decoding ? null : url;
      return;
    }
    if (url !== this.drawnUrl) this.start(url);
  }

  /** Forgets the frames: decodes under way are let go unseen. */
  stop(): void {
    this.epoch += 1;
    this.decoding = null;
    this.waiting = null;
    this.drawnUrl = null;
  }

  private start(url: string): void {
    this.decoding = url;
    this.waiting = null;
    const epoch = this.epoch;
    this.decode(url).then(
      (bitmap) => {
        if (epoch !== this.epoch) return bitmap.close();
        try {
          this.draw(bitmap);
          this.drawnUrl = url;
        } catch {
          // the last frame stays up
        } finally {
          bitmap.close();
        }
        this.next(epoch);
      },
      () => this.next(epoch),
    );
  }

  private next(epoch: number): void {
    if (epoch !== this.epoch) return;
    this.decoding = null;
    const url = this.waiting;
    this.waiting = null;
    if (url !== null && url !== this.drawnUrl) this.start(url);
  }
}

/** What the image element is given: while the canvas draws the frames, the picture it held
 * (unless the photograph changed); otherwise the picture wanted. */
export function imageOffer(held: FrameOffer, wanted: FrameOffer, drawing: boolean): FrameOffer {
  return drawing && held.key === wanted.key ? held : wanted;
}

/** A frame's picture decoded off the page's thread. From its bytes where the page holds them (an
 * inline address is then never handed to the page's picture machinery), by the web view's image
 * decoder where it has one: a blob's bitmap would first carry the bytes through the browser's blob
 * store and back, tens of milliseconds on a loaded machine. Else fetched from its address. */
export async function decodeLive(url: string, picture: StoredPicture | null): Promise<LivePicture> {
  if (picture && typeof ImageDecoder === 'function') {
    const decoder = new ImageDecoder({ data: picture.bytes, type: picture.mime });
    try {
      const { image } = await decoder.decode();
      return { source: image, width: image.displayWidth, height: image.displayHeight, close: () => image.close() };
    } finally {
      decoder.close();
    }
  }
  const bitmap = picture ? await createImageBitmap(new Blob([picture.bytes as BlobPart], { type: picture.mime })) : await decodeAddress(url);
  return { source: bitmap, width: bitmap.width, height: bitmap.height, close: () => bitmap.close() };
}

/** Draws a frame over the whole canvas, sized to it, and shows the canvas. */
export function drawInto(canvas: HTMLCanvasElement, picture: LivePicture): void {
  if (canvas.width !== picture.width || canvas.height !== picture.height) {
    canvas.width = picture.width;
    canvas.height = picture.height;
  }
  const g = canvas.getContext('2d');
  if (!g) throw new Error('no 2d context');
  g.drawImage(picture.source, 0, 0, picture.width, picture.height);
  canvas.style.visibility = 'visible';
}
