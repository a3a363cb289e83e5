// The loupe: a round glass under the pointer that shows the picture magnified, turned like the
// view: the frame first, then the full-resolution patch where there is one. It draws on the next
// animation frame after something it shows changed, and only then.
import { useEffect, useRef } from 'react';

export interface LoupeSource {
  /** The picture, read when the glass draws (the element on screen then). */
  image(): HTMLImageElement | null;
  /** The part of the frame the image covers, in frame fractions [x, y, w, h]. */
  rect: readonly number[];
}

export interface LoupeProps {
  /** Pointer in stage coordinates (from the stage's top-left corner). */
  at: { x: number; y: number };
  /** The pointer in frame fractions. */
  frameAt: { x: number; y: number };
  radius: number;
  magnification: number;
  rotation: number;
  /** The frame's shown width in CSS pixels, and its full width in frame pixels. */
  shownW: number;
  fullW: number;
  fullH: number;
  dpr: number;
  sources: readonly LoupeSource[];
  percent: number | null;
}

/** The label under the glass. */
export function loupeLabel(magnification: number, percent: number | null): string {
  const mag = magnification >= 10 ? String(Math.round(magnification)) : magnification.toFixed(1);
  return percent === null ? `${mag}×` : `${mag}× · ${Math.round(percent * magnification)}%`;
}

export function Loupe(p: LoupeProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const props = useRef(p);
  props.current = p;
  const size = Math.round(p.radius * 2);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const c = canvas.current;
      const q = props.current;
      if (!c) return;
      const px = Math.round(size * q.dpr);
      if (c.width !== px) c.width = px;
      if (c.height !== px) c.height = px;
      const g = c.getContext('2d');
      if (!g) return;
      g.clearRect(0, 0, px, px);
      g.save();
      g.beginPath();
      g.arc(px / 2, px / 2, px / 2, 0, Math.PI * 2);
      g.clip();
      g.translate(px / 2, px / 2);
      g.rotate((q.rotation * Math.PI) / 180);
      // Canvas pixels per frame pixel: screen pixels per frame pixel times the magnification.
      const perFramePx = ((q.shownW * q.dpr) / Math.max(1, q.fullW)) * q.magnification;
      for (const s of q.sources) {
        const img = s.image();
        if (!img || !img.complete || img.naturalWidth === 0) continue;
        const [rx, ry, rw, rh] = s.rect;
        const fullRegionW = rw * q.fullW;
        g.imageSmoothingEnabled = img.naturalWidth < 0.98 * fullRegionW;
        const dx = (rx - q.frameAt.x) * q.fullW * perFramePx;
        const dy = (ry - q.frameAt.y) * q.fullH * perFramePx;
        g.drawImage(img, dx, dy, rw * q.fullW * perFramePx, rh * q.fullH * perFramePx);
      }
      g.restore();
    });
    return () => cancelAnimationFrame(frame);
  }, [size, p.at.x, p.at.y, p.frameAt.x, p.frameAt.y, p.magnification, p.rotation, p.shownW, p.fullW, p.fullH, p.dpr, p.sources]);

  return (
    <>
      <canvas
        ref={canvas}
        className="loupe"
        data-testid="loupe"
        style={{ left: p.at.x - p.radius, top: p.at.y - p.radius, width: size, height: size }}
      />
      <div className="loupe-label" style={{ left: p.at.x, top: p.at.y + p.radius + 4 }}>
        {loupeLabel(p.magnification, p.percent)}
      </div>
    </>
  );
}
