// Node thumbnails: small renders of each enabled card of the level, asked 300 ms after the set of
// enabled cards changes, kept per photograph and node, with each replaced picture's object address
// given back.
import { useEffect, useRef, useState } from 'react';

export const THUMB_DELAY_MS = 300;

export type ThumbMap = ReadonlyMap<string, string>;

/** Object addresses of card pictures, per photograph and node. */
export class ThumbCache {
  private readonly urls = new Map<string, string>();
  constructor(private readonly revoke: (url: string) => void = (u) => URL.revokeObjectURL(u)) {}

  key = (image: string, node: string) => `${image}\u0000${node}`;

  get(image: string, node: string): string | undefined {
    return this.urls.get(this.key(image, node));
  }

  /** Keeps the address, giving back the one it replaces. */
  put(image: string, node: string, url: string): void {
    const key = this.key(image, node);
    const old = this.urls.get(key);
    if (old === url) return;
    if (old !== undefined && old.startsWith('blob:')) this.revoke(old);
    this.urls.set(key, url);
  }

  clear(): void {
    for (const url of this.urls.values()) if (url.startsWith('blob:')) this.revoke(url);
    this.urls.clear();
  }
}

/** A card picture as an object address: data addresses become blobs so they can be given back. */
export function pictureUrl(text: string): string {
  const m = /^data:([^;,]+)?(;base64)?,(.*)$/s.exec(text);
  if (!m || typeof URL.createObjectURL !== 'function') return text;
  try {
    const body = m[2] ? atob(m[3]) : decodeURIComponent(m[3]);
    const bytes = new Uint8Array(body.length);
    for (let i = 0; i < body.length; i++) bytes[i] = body.charCodeAt(i);
    return URL.createObjectURL(new Blob([bytes], { type: m[1] ?? 'image/jpeg' }));
  } catch {
    return text;
  }
}

/** The answer of the card renders: node id to picture text. */
export function readThumbAnswer(answer: unknown): Array<[string, string]> {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return [];
  return Object.entries(answer as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === 'string' && e[1] !== '');
}

const sharedCache = new ThumbCache();

/** The level's card pictures: asks `render` for the enabled ids 300 ms after that set (or the
 * photograph) changes. */
export function useNodeThumbs(image: string, enabledIds: readonly string[], render: (ids: string[]) => Promise<unknown>): ThumbMap {
  const key = enabledIds.join('\u0000');
  const [shown, setShown] = useState<ThumbMap>(new Map());
  const renderRef = useRef(render);
  renderRef.current = render;
  useEffect(() => {
    const ids = key === '' ? [] : key.split('\u0000');
    const known = new Map<string, string>();
    for (const id of ids) {
      const url = sharedCache.get(image, id);
      if (url) known.set(id, url);
    }
    setShown(known);
    if (ids.length === 0 || image === '') return;
    let live = true;
    const timer = setTimeout(() => {
      void renderRef.current(ids).then((answer) => {
        for (const [id, text] of readThumbAnswer(answer)) sharedCache.put(image, id, pictureUrl(text));
        if (!live) return;
        const next = new Map<string, string>();
        for (const id of ids) {
          const url = sharedCache.get(image, id);
          if (url) next.set(id, url);
        }
        setShown(next);
      });
    }, THUMB_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [image, key]);
  return shown;
}
