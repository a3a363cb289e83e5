// The picture a pop-out shows: the main window's frame, asked every 700 ms until one arrives (or
// once, for the windows that need it only to start), then followed on every frame message.
import { useEffect, useState } from 'react';
import { FRAME_CHANNEL, FRAME_REQUEST, transport } from '../transport/transport';

export const FRAME_REQUEST_MS = 700;

export interface PopoutFrame {
  frame: string | null;
  /** False when the frame is an approximation the engine has not confirmed. */
  engine: boolean;
  /** Raised on every frame message. */
  count: number;
}

export function readFrameMessage(m: unknown): { frame: string | null; engine: boolean } | null {
  if (typeof m !== 'object' || m === null) return null;
  const { frame, engine } = m as { frame?: unknown; engine?: unknown };
  if (frame !== null && typeof frame !== 'string') return null;
  return { frame, engine: engine !== false };
}

export function useFrame(keepAsking: boolean): PopoutFrame {
  const [shown, setShown] = useState<PopoutFrame>({ frame: null, engine: true, count: 0 });
  useEffect(() => {
    const t = transport();
    let asking: ReturnType<typeof setInterval> | null = null;
    const end = t.subscribe(FRAME_CHANNEL, (m) => {
      const read = readFrameMessage(m);
      if (!read) return;
      if (asking !== null) clearInterval(asking);
      asking = null;
      setShown((s) => ({ ...read, count: s.count + 1 }));
    });
    t.send(FRAME_REQUEST, true);
    if (keepAsking) asking = setInterval(() => t.send(FRAME_REQUEST, true), FRAME_REQUEST_MS);
    return () => {
      if (asking !== null) clearInterval(asking);
      end();
    };
  }, [keepAsking]);
  return shown;
}
