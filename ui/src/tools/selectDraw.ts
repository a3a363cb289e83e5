// The select tool's drawing rules, apart from the view: the operation of a press, marquees from a
// drag (square with Shift, from the centre), path and colour-brush regions from a pointer trail,
// pen anchors closed into a bezier, and where a finished shape lands (or the notice that says why
// it does not).
import type { Action, AppState } from '../store';
import { DOCUMENT_SELECTION, editTarget, findMask, hasAddedContent, worksOnNothing } from '../store/branches/selections';
import { finishPanelShown } from '../store/branches/tools';
import { maskKindWord, subtractIntersectNotice } from '../selectionfield/outline';
import { thinPoints } from '../selectionfield/edges';
import { simplifyLoop, traceContours, type Loop } from '../selectionfield/contours';

export type Pt = { x: number; y: number };

/** Start and end closer than this in both directions make a click. */
export const CLICK_SPAN = 0.004;
/** A click this near the first pen anchor (with three or more) closes the shape. */
export const PEN_CLOSE = 0.015;
/** Pixels a pen press must move to pull a handle. */
export const PEN_HANDLE_PX = 3;
/** Colour-brush trails are thinned at this spacing. */
export const PAINT_SPACING = 0.006;

/** The methods that draw shapes (the others click a point of the picture). */
const DRAWING_METHODS: ReadonlySet<string> = new Set(['rect', 'ellipse', 'freehand', 'magnetic', 'paint', 'pen']);

/** What a press on the viewer stage beside the picture must not start a shape on: controls,
 * menus, dialogs, status lines, the viewer's tool bars and panels, and the picture's own frame
 * (its overlays take their own presses). */
export const STAGE_CONTROLS =
  'button, input, select, textarea, a, label, [role="menu"], [role="menuitem"], [role="dialog"], [role="status"], [role="toolbar"], .art-toolbar, .tool-menu, .navigator, .loupe, .inspect-panel, .smart-card, .stage-frame';

/** Whether a press on the stage (outside the picture's frame) starts a shape: the drawing methods
 * take presses anywhere on the stage but on its controls. */
export const stagePressDraws = (method: string, target: { closest(selector: string): unknown } | null): boolean =>
  DRAWING_METHODS.has(method) && target !== null && target.closest(STAGE_CONTROLS) === null;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const r6 = (v: number) => Math.round(v * 1e6) / 1e6;

/** The operation of a press: Shift and Alt together intersect, Shift adds, Alt subtracts, else
 * the tool's own operation. */
export function pressOp(mods: { shiftKey: boolean; altKey: boolean }, selectOp: string): string {
  if (mods.shiftKey && mods.altKey) return 'intersect';
  if (mods.shiftKey) return 'add';
  if (mods.altKey) return 'subtract';
  return selectOp;
}

export const isClick = (a: Pt, b: Pt): boolean => Math.abs(b.x - a.x) < CLICK_SPAN && Math.abs(b.y - a.y) < CLICK_SPAN;

/** A pointer trail is a click only when it never left the click span: a closed lasso ends where it
 * began and is no click. */
export const trailIsClick = (start: Pt, trail: readonly Pt[], end: Pt): boolean => isClick(start, end) && trail.every((p) => isClick(start, p));

/** The marquee of a drag in frame fractions: `square` keeps it square on the photograph (frame
 * aspect w / h), `fromCenter` grows it from the start point; null for one smaller than the click
 * span in both directions. */
export function marqueeOf(start: Pt, end: Pt, opts: { square: boolean; fromCenter: boolean; aspect: number; shape: 'rect' | 'ellipse'; op: string }): Record<string, unknown> | null {
  let dx = end.x - start.x;
  let dy = end.y - start.y;
  if (opts.square) {
    const side = Math.max(Math.abs(dx) * opts.aspect, Math.abs(dy));
    dx = (Math.sign(dx) || 1) * (side / opts.aspect);
    dy = (Math.sign(dy) || 1) * side;
  }
  let x0 = start.x;
  let y0 = start.y;
  let x1 = start.x + dx;
  let y1 = start.y + dy;
  if (opts.fromCenter) {
    x0 = start.x - dx;
    y0 = start.y - dy;
  }
  if (Math.abs(x1 - x0) < CLICK_SPAN && Math.abs(y1 - y0) < CLICK_SPAN) return null;
  [x0, x1] = [Math.min(x0, x1), Math.max(x0, x1)];
  [y0, y1] = [Math.min(y0, y1), Math.max(y0, y1)];
  return { kind: 'marquee', op: opts.op, x0: r6(clamp01(x0)), y0: r6(clamp01(y0)), x1: r6(clamp01(x1)), y1: r6(clamp01(y1)), shape: opts.shape };
}

/** A freehand (or magnetic) trail as a path region; null with fewer than three points. */
export function pathOf(trail: readonly Pt[], opts: { op: string; via: string; smooth?: number }): Record<string, unknown> | null {
  const pts = thinPoints(trail.map((p) => [clamp01(p.x), clamp01(p.y)] as [number, number]));
  if (pts.length < 3) return null;
  const region: Record<string, unknown> = { kind: 'path', op: opts.op, points: pts.map(([x, y]) => [r6(x), r6(y)]), via: opts.via };
  if (opts.smooth !== undefined) region.smooth = opts.smooth;
  return region;
}

/** A colour-brush trail as a samples region. */
export function samplesOf(trail: readonly Pt[], op: string, tolerance: number): Record<string, unknown> | null {
  const pts = thinPoints(trail.map((p) => [clamp01(p.x), clamp01(p.y)] as [number, number]), PAINT_SPACING);
  if (pts.length === 0) return null;
  return { kind: 'samples', op, points: pts.map(([x, y]) => [r6(x), r6(y)]), tolerance, space: 'color' };
}

/** A pen anchor: its point and its outgoing handle. */
export interface Anchor {
  x: number;
  y: number;
  dx: number;
  dy: number;
}

/** Whether a click at p closes the pen shape: three or more anchors and p near the first. */
export const closesPen = (anchors: readonly Anchor[], p: Pt): boolean => anchors.length >= 3 && Math.hypot(p.x - anchors[0].x, p.y - anchors[0].y) <= PEN_CLOSE;

/** The bezier region of closed pen anchors; null with fewer than three. */
export function penRegion(anchors: readonly Anchor[], op: string): Record<string, unknown> | null {
  if (anchors.length < 3) return null;
  return { kind: 'bezier', op, points: anchors.map((a) => [r6(a.x), r6(a.y), r6(a.dx), r6(a.dy)]) };
}

/** Closing the pen shape (a click on the first anchor, Enter or a double-click): the region it adds
 * and the anchors left open. With fewer than three anchors it does nothing: no region, and the
 * anchors stay for the next click. */
export function closePen(anchors: readonly Anchor[], op: string): { region: Record<string, unknown> | null; anchors: readonly Anchor[] } {
  const region = penRegion(anchors, op);
  return region === null ? { region: null, anchors } : { region, anchors: [] };
}

/** The open pen path as points, 16 per curve, for drawing while anchors are placed. */
export function penPreview(anchors: readonly Anchor[]): Pt[] {
  const out: Pt[] = [];
  for (let i = 0; i + 1 < anchors.length; i += 1) {
    const a = anchors[i];
    const b = anchors[i + 1];
    for (let s = 0; s <= 16; s += 1) {
      const t = s / 16;
      const u = 1 - t;
      const c1 = { x: a.x + a.dx, y: a.y + a.dy };
      const c2 = { x: b.x - b.dx, y: b.y - b.dy };
      out.push({ x: u * u * u * a.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * b.x, y: u * u * u * a.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * b.y });
    }
  }
  if (anchors.length === 1) out.push({ x: anchors[0].x, y: anchors[0].y });
  return out;
}

/** What a finished shape does: the actions that add it where it lands, and the notice shown. */
export function landRegion(state: AppState, region: Record<string, unknown>): { actions: Action[]; notice: string | null } {
  const op = typeof region.op === 'string' ? region.op : 'add';
  const target = editTarget(state, op);
  const finishMask = finishPanelShown(state) && state.artActive !== null;
  if (worksOnNothing(state, target, op)) return { actions: [], notice: subtractIntersectNotice(op, true, null, finishMask) };
  const actions: Action[] = [];
  if (target === DOCUMENT_SELECTION && !state.nodes.some((n) => n.id === DOCUMENT_SELECTION)) actions.push({ type: 'ensure_document_selection' });
  actions.push({ type: 'add_region', id: target, region });
  const mask = target === DOCUMENT_SELECTION ? null : findMask(state, target);
  const notice = mask && target.startsWith('art_') ? subtractIntersectNotice(op, false, maskKindWord(mask.type), false) : null;
  return { actions, notice };
}

/** What a click of a shape-drawing method (a marquee or a path) with the default operation does
 * when auto-clear is on: clears the selection it would land in; nothing when there is nothing to
 * clear. The colour brush has no click rule: its click is a sample like any dab. */
export function clickClears(state: AppState, op: string, method: string): Action[] {
  if (method === 'paint' || !state.selectAutoClear || op !== state.selectOp) return [];
  const doc = state.nodes.find((n) => n.id === DOCUMENT_SELECTION);
  if (!doc || (!hasAddedContent(doc) && (doc.regions ?? []).length === 0)) return [];
  return [{ type: 'clear_regions', id: DOCUMENT_SELECTION }];
}

/** The path region of a region-select answer: a side x side grid of coverage bytes traced at half,
 * its longest outline simplified; null for a grid of another size or with nothing in it. */
export function regionPath(field: ArrayLike<number>, side: number, op: string): Record<string, unknown> | null {
  if (field.length !== side * side) return null;
  const plane = new Float32Array(field.length);
  for (let i = 0; i < field.length; i += 1) plane[i] = field[i] / 255;
  const loops = traceContours(plane, 0.5, side);
  const longest = loops.reduce<Loop | null>((a, l) => (a === null || l.length > a.length ? l : a), null);
  if (!longest) return null;
  return { kind: 'path', op, points: simplifyLoop(longest, 0.5, side, side).map(([x, y]) => [r6(x), r6(y)]), via: 'region' };
}
