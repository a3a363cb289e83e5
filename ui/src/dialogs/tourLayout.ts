// Where the guided tour's overlay cuts its holes and puts its card: holes around the step's
// targets (and the node palette while it is open), and the card beside them where it covers no
// hole, else where it covers the least of the targets and then of the palette.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const HOLE_MARGIN = 6;
export const HOLE_RADIUS = 4;
export const CARD_GAP = 18;
export const CARD_MARGIN = 8;
export const CARD_WIDTH_TOUR = 300;
export const CARD_WIDTH_AFTER = 400;
export const OFF_SCREEN = 'Not on screen right now. NEXT goes on without it.';

const grow = (r: Rect, by: number): Rect => ({ x: r.x - by, y: r.y - by, w: r.w + 2 * by, h: r.h + 2 * by });

function union(rects: readonly Rect[]): Rect | null {
  if (rects.length === 0) return null;
  const x0 = Math.min(...rects.map((r) => r.x));
  const y0 = Math.min(...rects.map((r) => r.y));
  const x1 = Math.max(...rects.map((r) => r.x + r.w));
  const y1 = Math.max(...rects.map((r) => r.y + r.h));
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

function overlap(a: Rect, b: Rect): number {
  const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

export interface TourLayoutInput {
  /** The visible targets of the step, measured on screen. */
  targets: readonly Rect[];
  palette: Rect | null;
  view: { w: number; h: number };
  card: { w: number; h: number };
}

export interface TourLayout {
  holes: Rect[];
  paletteHole: Rect | null;
  card: { x: number; y: number };
  /** The note shown when no target is on screen, else null. */
  note: string | null;
}

export function tourLayout({ targets, palette, view, card }: TourLayoutInput): TourLayout {
  const holes = targets.filter((t) => t.w > 0 && t.h > 0).map((t) => grow(t, HOLE_MARGIN));
  const paletteHole = palette ? grow(palette, HOLE_MARGIN) : null;
  const note = holes.length === 0 ? OFF_SCREEN : null;
  const clampX = (x: number) => Math.min(Math.max(CARD_MARGIN, x), Math.max(CARD_MARGIN, view.w - card.w - CARD_MARGIN));
  const clampY = (y: number) => Math.min(Math.max(CARD_MARGIN, y), Math.max(CARD_MARGIN, view.h - card.h - CARD_MARGIN));
  if (holes.length === 0) return { holes, paletteHole, card: { x: clampX((view.w - card.w) / 2), y: clampY(view.h / 3) }, note };

  const all = paletteHole ? [...holes, paletteHole] : holes;
  const beside = (r: Rect) => [
    { x: r.x + r.w + CARD_GAP, y: r.y },
    { x: r.x - CARD_GAP - card.w, y: r.y },
    { x: r.x, y: r.y + r.h + CARD_GAP },
    { x: r.x, y: r.y - CARD_GAP - card.h },
  ];
  const m = CARD_MARGIN;
  const fixed = [
    { x: m, y: m },
    { x: view.w - card.w - m, y: m },
    { x: m, y: view.h - card.h - m },
    { x: view.w - card.w - m, y: view.h - card.h - m },
    { x: (view.w - card.w) / 2, y: m },
    { x: (view.w - card.w) / 2, y: view.h - card.h - m },
    { x: m, y: (view.h - card.h) / 2 },
    { x: view.w - card.w - m, y: (view.h - card.h) / 2 },
    { x: (view.w - card.w) / 2, y: (view.h - card.h) / 2 },
  ];
  const candidates = [...beside(union(all)!), ...beside(union(holes)!), ...all.flatMap(beside), ...fixed].map((p) => ({ x: clampX(p.x), y: clampY(p.y) }));
  let best = candidates[0];
  let bestCost: [number, number] = [Infinity, Infinity];
  for (const p of candidates) {
    const box = { x: p.x, y: p.y, w: card.w, h: card.h };
    const onTargets = holes.reduce((a, h) => a + overlap(box, h), 0);
    const onPalette = paletteHole ? overlap(box, paletteHole) : 0;
    if (onTargets === 0 && onPalette === 0) return { holes, paletteHole, card: p, note };
    if (onTargets < bestCost[0] || (onTargets === bestCost[0] && onPalette < bestCost[1])) {
      best = p;
      bestCost = [onTargets, onPalette];
    }
  }
  return { holes, paletteHole, card: best, note };
}

/** The outline of the darkened layer with its holes (an even-odd path over the whole view). */
export function veilPath(view: { w: number; h: number }, holes: readonly Rect[]): string {
  const r = HOLE_RADIUS;
  const hole = (h: Rect) =>
    `M${h.x + r},${h.y}H${h.x + h.w - r}Q${h.x + h.w},${h.y} ${h.x + h.w},${h.y + r}V${h.y + h.h - r}Q${h.x + h.w},${h.y + h.h} ${h.x + h.w - r},${h.y + h.h}H${h.x + r}Q${h.x},${h.y + h.h} ${h.x},${h.y + h.h - r}V${h.y + r}Q${h.x},${h.y} ${h.x + r},${h.y}Z`;
  return `M0,0H${view.w}V${view.h}H0Z${holes.map(hole).join('')}`;
}
