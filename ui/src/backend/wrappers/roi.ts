// The full-resolution patch of a magnified picture: 120 ms after the view holds still, the part
// of the picture on screen is asked at full resolution; a newer view cancels the request in
// flight; an empty answer is asked again up to three more times, 1.5 s apart. The viewer's patch,
// the loupe's slices and the zoomed compare panes each have a requester of their own.
import type { RegionFrame } from './previews';

export const ROI_SETTLE_MS = 120;
export const ROI_RETRIES = 3;
export const ROI_RETRY_MS = 1500;

export interface RoiWanted {
  /** Region, photograph, version, nonce, mask node and look: an unchanged key asks nothing. */
  key: string;
  rect: readonly number[];
}

export interface RoiDeps {
  render(rect: readonly number[], token: string): Promise<RegionFrame | null>;
  cancel(token: string): void;
  decode(url: string): Promise<boolean>;
  uuid(): string;
  /** The answered patch, for the wanted key. */
  land(frame: RegionFrame, key: string): void;
  prefix?: string;
  /** Asks after an empty answer (default 3); a key that failed them all is not asked again. */
  retries?: number;
}

export class RoiRequester {
  private key: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private token: string | null = null;
  private landedKey: string | null = null;
  private failed = new Set<string>();

  constructor(private readonly deps: RoiDeps) {}

  /** The wanted region changed (null: no patch is wanted now). */
  update(wanted: RoiWanted | null): void {
    if (wanted !== null && wanted.key === this.key) return;
    this.key = wanted?.key ?? null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.token !== null) {
      this.deps.cancel(this.token);
      this.token = null;
    }
    if (wanted === null || wanted.key === this.landedKey || this.failed.has(wanted.key)) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.ask(wanted, 0);
    }, ROI_SETTLE_MS);
  }

  /** The patch on screen is gone (another photograph, a new edit): the next view asks again. */
  forget(): void {
    this.landedKey = null;
  }

  stop(): void {
    this.update(null);
  }

  private async ask(wanted: RoiWanted, attempt: number): Promise<void> {
    if (this.key !== wanted.key) return;
    const token = `${this.deps.prefix ?? 'roi'}:${this.deps.uuid()}`;
    this.token = token;
    const frame = await this.deps.render(wanted.rect, token);
    if (this.token !== token) return;
    this.token = null;
    if (frame === null) {
      if (attempt < (this.deps.retries ?? ROI_RETRIES)) this.timer = setTimeout(() => void this.ask(wanted, attempt + 1), ROI_RETRY_MS);
      else this.failed.add(wanted.key);
      return;
    }
    await this.deps.decode(frame.url);
    if (this.key !== wanted.key) return;
    this.landedKey = wanted.key;
    this.deps.land(frame, wanted.key);
  }
}

/** A request token's unique part. */
export const requestUuid = () => (globalThis.crypto?.randomUUID ? globalThis.crypto.randomUUID() : `${Date.now()}-${Math.random()}`);

/** Decodes a picture before it is shown (false when it does not decode). */
export function decodePicture(url: string): Promise<boolean> {
  const img = new Image();
  img.src = url;
  return img.decode().then(
    () => true,
    () => false,
  );
}
