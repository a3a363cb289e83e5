// The select tool's drawing rules on the real store.
import { beforeAll, describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { installStoreSeams } from '../store/seams';
import type { Action, AppState } from '../store/state';
import { DOCUMENT_SELECTION } from '../store/branches/selections';
import { clickClears, closePen, closesPen, isClick, landRegion, regionPath, trailIsClick, marqueeOf, pathOf, penPreview, penRegion, pressOp, samplesOf, stagePressDraws } from './selectDraw';

beforeAll(() => installStoreSeams());

const run = (s: AppState, ...a: Action[]) => a.reduce(reduce, s);
const applied = (s: AppState, region: Record<string, unknown>) => {
  const { actions, notice } = landRegion(s, region);
  return { s: run(s, ...actions), notice };
};
const doc = (s: AppState) => s.nodes.find((n) => n.id === DOCUMENT_SELECTION);

describe('presses and marquees', () => {
  it.each<[boolean, boolean, string]>([
    [true, true, 'intersect'],
    [true, false, 'add'],
    [false, true, 'subtract'],
    [false, false, 'replace'],
  ])('shift %s alt %s gives %s', (shiftKey, altKey, want) => {
    expect(pressOp({ shiftKey, altKey }, 'replace')).toBe(want);
  });

  it('a Shift-drawn rectangle is square on the photograph', () => {
    const m = marqueeOf({ x: 0.2, y: 0.2 }, { x: 0.5, y: 0.3 }, { square: true, fromCenter: false, aspect: 1.5, shape: 'rect', op: 'add' })!;
    const w = ((m.x1 as number) - (m.x0 as number)) * 1.5;
    const h = (m.y1 as number) - (m.y0 as number);
    expect(w).toBeCloseTo(h, 6);
    expect(w).toBeCloseTo(0.45, 6);
  });

  it('from the centre the start point is the centre; a drag backwards still orders the corners', () => {
    expect(marqueeOf({ x: 0.5, y: 0.5 }, { x: 0.6, y: 0.7 }, { square: false, fromCenter: true, aspect: 1, shape: 'ellipse', op: 'add' })).toEqual({ kind: 'marquee', op: 'add', x0: 0.4, y0: 0.3, x1: 0.6, y1: 0.7, shape: 'ellipse' });
    expect(marqueeOf({ x: 0.6, y: 0.7 }, { x: 0.5, y: 0.5 }, { square: false, fromCenter: false, aspect: 1, shape: 'rect', op: 'add' })).toMatchObject({ x0: 0.5, y0: 0.5, x1: 0.6, y1: 0.7 });
    expect(marqueeOf({ x: 0.5, y: 0.5 }, { x: 0.503, y: 0.502 }, { square: false, fromCenter: false, aspect: 1, shape: 'rect', op: 'add' })).toBeNull();
    expect(isClick({ x: 0.5, y: 0.5 }, { x: 0.503, y: 0.502 })).toBe(true);
  });

  it('a closed lasso that ends where it began is no click; a trail that stayed put is', () => {
    const start = { x: 0.5, y: 0.5 };
    expect(trailIsClick(start, [start, { x: 0.7, y: 0.5 }, { x: 0.6, y: 0.7 }], start)).toBe(false);
    expect(trailIsClick(start, [start, { x: 0.501, y: 0.5 }], { x: 0.502, y: 0.501 })).toBe(true);
  });

  it('a trail of fewer than three thinned points adds nothing; freehand keeps its smoothing', () => {
    expect(pathOf([{ x: 0.1, y: 0.1 }, { x: 0.1001, y: 0.1 }, { x: 0.2, y: 0.2 }], { op: 'add', via: 'freehand', smooth: 0.5 })).toBeNull();
    expect(pathOf([{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.1 }, { x: 0.2, y: 0.2 }], { op: 'add', via: 'freehand', smooth: 0.5 })).toEqual({ kind: 'path', op: 'add', points: [[0.1, 0.1], [0.2, 0.1], [0.2, 0.2]], via: 'freehand', smooth: 0.5 });
    expect(samplesOf([{ x: 0.1, y: 0.1 }, { x: 0.103, y: 0.1 }, { x: 0.2, y: 0.1 }], 'add', 0.3)).toEqual({ kind: 'samples', op: 'add', points: [[0.1, 0.1], [0.2, 0.1]], tolerance: 0.3, space: 'color' });
  });

  it('a pen path of two anchors adds nothing; three close near the first anchor', () => {
    const two = [{ x: 0.1, y: 0.1, dx: 0, dy: 0 }, { x: 0.5, y: 0.1, dx: 0, dy: 0 }];
    expect(penRegion(two, 'add')).toBeNull();
    expect(closesPen(two, { x: 0.1, y: 0.1 })).toBe(false);
    const three = [...two, { x: 0.3, y: 0.5, dx: 0.05, dy: 0 }];
    expect(closesPen(three, { x: 0.11, y: 0.105 })).toBe(true);
    expect(closesPen(three, { x: 0.13, y: 0.1 })).toBe(false);
    expect(penRegion(three, 'add')).toEqual({ kind: 'bezier', op: 'add', points: [[0.1, 0.1, 0, 0], [0.5, 0.1, 0, 0], [0.3, 0.5, 0.05, 0]] });
    expect(penPreview(three)).toHaveLength(34);
  });

  it('closing a pen path of two anchors does nothing: no region, the anchors stay; three close and clear', () => {
    const two = [{ x: 0.1, y: 0.1, dx: 0, dy: 0 }, { x: 0.5, y: 0.1, dx: 0, dy: 0 }];
    expect(closePen(two, 'add')).toEqual({ region: null, anchors: two });
    const three = [...two, { x: 0.3, y: 0.5, dx: 0, dy: 0 }];
    expect(closePen(three, 'subtract')).toEqual({ region: { kind: 'bezier', op: 'subtract', points: [[0.1, 0.1, 0, 0], [0.5, 0.1, 0, 0], [0.3, 0.5, 0, 0]] }, anchors: [] });
  });
});

describe('where a shape lands', () => {
  const square = { kind: 'marquee', op: 'add', x0: 0.4, y0: 0.4, x1: 0.6, y1: 0.6, shape: 'rect' };

  it('the first shape makes the document selection and lands in it as one step', () => {
    const s = initialState();
    const { s: out, notice } = applied(s, square);
    expect(doc(out)?.regions).toEqual([square]);
    expect(notice).toBeNull();
    expect(out.undoStack.length).toBe(s.undoStack.length + 1);
  });

  it.each(['subtract', 'intersect'])('a %s into an empty selection shows the notice and changes nothing', (op) => {
    const s = run(initialState(), { type: 'arm_document_selection' });
    const { s: out, notice } = applied(s, { ...square, op });
    expect(out).toBe(s);
    expect(notice).toBe(op === 'subtract' ? 'Subtract has nothing to take the shape out of: nothing is selected.' : 'Intersect has nothing to keep: nothing is selected.');
  });

  it.each(['rect', 'ellipse', 'freehand', 'magnetic'])('a %s click with auto-clear on clears; with a modifier or auto-clear off it does not', (method) => {
    const s = run(initialState(), { type: 'arm_document_selection' }, { type: 'add_region', id: DOCUMENT_SELECTION, region: square });
    const out = run(s, ...clickClears(s, s.selectOp, method));
    expect(doc(out)?.regions).toEqual([]);
    expect(clickClears(s, 'subtract', method)).toEqual([]);
    expect(clickClears({ ...s, selectAutoClear: false }, s.selectOp, method)).toEqual([]);
  });

  it("a colour-brush click keeps the selection and adds its sample to it", () => {
    const s = run(initialState(), { type: 'arm_document_selection' }, { type: 'add_region', id: DOCUMENT_SELECTION, region: square });
    expect(clickClears(s, s.selectOp, 'paint')).toEqual([]);
    const dab = samplesOf([{ x: 0.7, y: 0.7 }], s.selectOp, s.selectTolerance)!;
    const out = run(s, ...landRegion(s, dab).actions);
    expect(doc(out)?.regions).toEqual([square, dab]);
  });
});

describe('region select answers', () => {
  it('a square of coverage becomes one path round it; a grid of another size or an empty one adds nothing', () => {
    const side = 224;
    const field = new Uint8Array(side * side);
    for (let y = 70; y < 154; y += 1) for (let x = 84; x < 140; x += 1) field[y * side + x] = 255;
    const r = regionPath(field, side, 'add')!;
    const pts = r.points as Array<[number, number]>;
    const xs = pts.map((p) => p[0]);
    const ys = pts.map((p) => p[1]);
    expect([r.kind, r.via, r.op]).toEqual(['path', 'region', 'add']);
    expect(Math.min(...xs)).toBeCloseTo(84 / side, 2);
    expect(Math.max(...xs)).toBeCloseTo(140 / side, 2);
    expect(Math.min(...ys)).toBeCloseTo(70 / side, 2);
    expect(Math.max(...ys)).toBeCloseTo(154 / side, 2);
    expect(pts.length).toBeLessThanOrEqual(8);
    expect(regionPath(new Uint8Array(100), side, 'add')).toBeNull();
    expect(regionPath(new Uint8Array(side * side), side, 'add')).toBeNull();
  });
});

describe('presses beside the picture', () => {
  // A stand-in for an element: the selectors it sits inside.
  const at = (...inside: string[]) => ({ closest: (sel: string) => (sel.split(',').map((x) => x.trim()).some((x) => inside.includes(x)) ? {} : null) });
  it.each<[string, string, ReturnType<typeof at> | null, boolean]>([
    ['a rectangle on the bare stage', 'rect', at(), true],
    ['a freehand trail on the bare stage', 'freehand', at(), true],
    ['a pen anchor on the bare stage', 'pen', at(), true],
    ['a colour pick (a click on the picture only)', 'wand', at(), false],
    ['a region select (a click on the picture only)', 'region', at(), false],
    ['a press on a button', 'rect', at('button'), false],
    ['a press in a menu', 'rect', at('[role="menu"]'), false],
    ['a press on the retouch tool bar', 'rect', at('.art-toolbar'), false],
    ['a press on the navigator', 'rect', at('.navigator'), false],
    ['a press on the picture (its overlay takes it)', 'rect', at('.stage-frame'), false],
    ['no element', 'rect', null, false],
  ])('%s', (_, method, target, draws) => expect(stagePressDraws(method, target)).toBe(draws));
});
