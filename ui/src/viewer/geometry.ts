// The viewer's geometry, free of any view: the fit and true-pixel sizes of the frame, the zoom
// and resolution readouts, the region of the frame on screen (for full-resolution patches), the
// pointer's frame pixel and the pixel readout's slots.

export const STAGE_PADDING = 16;
const FIT_MARGIN = 32;
const FIT_MIN = 50;
const ROI_GROW = 0.2;
const ROI_SNAP = 64;
const ROI_START_MAX = 0.95;
const ROI_SIZE_MIN = 0.05;

export interface Size {
  w: number;
  h: number;
}

/** The natural frame scaled to fit the stage less 32 pixels each way (never below 50 pixels). */
export function fitSize(natural: Size, stage: Size): Size {
  if (natural.w <= 0 || natural.h <= 0) return { w: FIT_MIN, h: FIT_MIN };
  const scale = Math.min(Math.max(FIT_MIN, stage.w - FIT_MARGIN) / natural.w, Math.max(FIT_MIN, stage.h - FIT_MARGIN) / natural.h);
  return { w: Math.max(FIT_MIN, natural.w * scale), h: Math.max(FIT_MIN, natural.h * scale) };
}

export interface FrameLayout {
  /** The laid-out size in CSS pixels (before the CSS scale). */
  w: number;
  h: number;
  /** The CSS scale on top of the laid-out size. */
  cssScale: number;
  /** The size on screen in CSS pixels. */
  shownW: number;
}

/** The frame's layout: at "100" the base is the full frame in true pixels, else the fit size; the
 * laid-out picture grows up to true pixels before any CSS scaling is used. */
export function frameLayout(zoom: string | number, zoomScale: number, natural: Size, full: Size | null, stage: Size, dpr: number): FrameLayout {
  const fullSize = full ?? natural;
  const base = zoom === '100' ? { w: fullSize.w / dpr, h: fullSize.h / dpr } : fitSize(natural, stage);
  const a = Math.min(Math.max(1, zoomScale), base.w > 0 ? fullSize.w / (dpr * base.w) : 1);
  return { w: base.w * a, h: base.h * a, cssScale: zoomScale / a, shownW: base.w * zoomScale };
}

/** The true-pixel percentage: screen pixels per frame pixel, times 100. */
export function truePercent(shownW: number, fullW: number, dpr: number): number {
  return fullW > 0 ? (shownW * dpr * 100) / fullW : 0;
}

/** The zoom readout: "FIT · <n>%" at fit with scale 1, "<n>%" otherwise; before the frame size is
 * known "FIT", "100%", or the choice with "×<scale>". */
export function zoomReadout(zoom: string | number, zoomScale: number, percent: number | null): string {
  const fit = zoom !== '100';
  if (percent === null) {
    const name = fit ? 'FIT' : '100%';
    return zoomScale === 1 ? name : `${name} ×${zoomScale.toFixed(2)}`;
  }
  const n = Math.round(percent);
  return fit && zoomScale === 1 ? `FIT · ${n}%` : `${n}%`;
}

/** Which zoom button reads active. */
export function zoomButtons(zoom: string | number, zoomScale: number, percent: number | null): { fit: boolean; hundred: boolean } {
  const fit = zoom === 'fit' && zoomScale === 1;
  const hundred = percent !== null ? Math.abs(percent - 100) <= 0.5 : zoom === '100' && zoomScale === 1;
  return { fit, hundred };
}

/** "<w> × <h>" of the cropped frame, else the natural frame, else "-". */
export function resolutionReadout(cropped: Size | null, natural: Size | null): string {
  const s = cropped ?? natural;
  return s ? `${Math.round(s.w)} × ${Math.round(s.h)}` : '-';
}

/** The scale at which one frame pixel is one screen pixel (the wheel zoom snaps to it). */
export function trueScale(zoom: string | number, fullW: number, fitW: number, dpr: number): number {
  return zoom === '100' || fitW <= 0 ? 1 : fullW / (dpr * fitW);
}

export interface ViewPose {
  pan: { x: number; y: number };
  rotation: number;
  cssScale: number;
  /** The laid-out frame size in CSS pixels. */
  frame: Size;
}

/** A point given from the stage's centre, as normalised frame coordinates (may lie outside 0..1). */
export function toFrame(p: { x: number; y: number }, pose: ViewPose): { x: number; y: number } {
  const dx = (p.x - pose.pan.x) / pose.cssScale;
  const dy = (p.y - pose.pan.y) / pose.cssScale;
  const r = (-pose.rotation * Math.PI) / 180;
  const lx = dx * Math.cos(r) - dy * Math.sin(r);
  const ly = dx * Math.sin(r) + dy * Math.cos(r);
  return { x: lx / pose.frame.w + 0.5, y: ly / pose.frame.h + 0.5 };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The part of the frame on screen, as [x, y, w, h] in frame fractions: the stage's corners
 * mapped back, grown by a fifth of that region each side, held to the frame, snapped to 1/64,
 * starting at most at 0.95 and at least 0.05 wide and high. */
export function visibleRegion(stage: Size, pose: ViewPose): [number, number, number, number] {
  const corners = [
    { x: -stage.w / 2, y: -stage.h / 2 },
    { x: stage.w / 2, y: -stage.h / 2 },
    { x: -stage.w / 2, y: stage.h / 2 },
    { x: stage.w / 2, y: stage.h / 2 },
  ].map((c) => toFrame(c, pose));
  // Grown by a fifth of the whole area the stage covers, also where it reaches past the frame,
  // and only then held to the frame.
  const rx0 = Math.min(...corners.map((c) => c.x));
  const ry0 = Math.min(...corners.map((c) => c.y));
  const rx1 = Math.max(...corners.map((c) => c.x));
  const ry1 = Math.max(...corners.map((c) => c.y));
  const gx = (rx1 - rx0) * ROI_GROW;
  const gy = (ry1 - ry0) * ROI_GROW;
  let x0 = clamp01(rx0 - gx);
  let y0 = clamp01(ry0 - gy);
  let x1 = clamp01(rx1 + gx);
  let y1 = clamp01(ry1 + gy);
  x0 = Math.min(ROI_START_MAX, Math.floor(x0 * ROI_SNAP) / ROI_SNAP);
  y0 = Math.min(ROI_START_MAX, Math.floor(y0 * ROI_SNAP) / ROI_SNAP);
  x1 = Math.ceil(x1 * ROI_SNAP) / ROI_SNAP;
  y1 = Math.ceil(y1 * ROI_SNAP) / ROI_SNAP;
  return [x0, y0, Math.max(ROI_SIZE_MIN, x1 - x0), Math.max(ROI_SIZE_MIN, y1 - y0)];
}

/** The frame pixel under a normalised point, clamped to the last pixel. */
export function framePixel(u: number, v: number, size: Size): { x: number; y: number } {
  return {
    x: Math.min(size.w - 1, Math.max(0, Math.floor(u * size.w))),
    y: Math.min(size.h - 1, Math.max(0, Math.floor(v * size.h))),
  };
}

/** Luminance of an sRGB pixel as a whole percentage. */
export function lumaPercent(r: number, g: number, b: number): number {
  return Math.round(((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255) * 100);
}

export type ReadoutPart = 'pos' | 'rgb' | 'luma';

/** What the pixel readout is given: the pixel under the pointer (its colour when it can be
 * read) and the size of the frame it is counted in. */
export interface ReadoutProps {
  pixel: { x: number; y: number; rgb: readonly [number, number, number] | null } | null;
  size: Size | null;
}

/** Two readouts show the same text: the same position, colour and frame size. */
export function sameReadout(a: ReadoutProps, b: ReadoutProps): boolean {
  const p = a.pixel;
  const q = b.pixel;
  const sameRgb = (x: ReadoutProps['pixel'] & object, y: ReadoutProps['pixel'] & object) => x.rgb === y.rgb || (x.rgb !== null && y.rgb !== null && x.rgb.every((v, i) => v === y.rgb![i]));
  const samePixel = p === q || (p !== null && q !== null && p.x === q.x && p.y === q.y && sameRgb(p, q));
  const s = a.size;
  const t = b.size;
  return samePixel && (s === t || (s !== null && t !== null && s.w === t.w && s.h === t.h));
}

/** The readout parts that fit a slot: luma goes first, then the position, then the colour. */
export function readoutParts(slotWidth: number, widths: Readonly<Record<ReadoutPart, number>>, gap = 8): ReadoutPart[] {
  const order: ReadoutPart[] = ['pos', 'rgb', 'luma'];
  const dropOrder: ReadoutPart[] = ['luma', 'pos', 'rgb'];
  let shown = [...order];
  const need = (parts: ReadoutPart[]) => parts.reduce((sum, p) => sum + widths[p], 0) + gap * Math.max(0, parts.length - 1);
  for (const drop of dropOrder) {
    if (need(shown) <= slotWidth) return shown;
    shown = shown.filter((p) => p !== drop);
  }
  return shown;
}

/** Characters a number slot holds: the digits of the largest value, at least three. */
export function slotChars(largest: number): number {
  return Math.max(3, String(Math.max(0, Math.floor(largest))).length);
}
