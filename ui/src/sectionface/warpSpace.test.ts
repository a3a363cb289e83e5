import { beforeAll, describe, expect, it } from 'vitest';
import { allNodes } from '../graph/model';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { installStoreSeams } from '../store/seams';
import type { Action, AppState } from '../store/state';
import { identityMesh, offsetAt, readShapes, type Shape } from '../store/branches/warps';
import { nearestVertex, vertexAt } from '../tools/GridWarpOverlay';
import { frameField, patchToPicture, placedSpace, reachIn, shapeToFrame, shownAspect, stepIn, warpAspectOf, warpSpaceOf, type Pt } from './warpSpace';

beforeAll(() => installStoreSeams());
const run = (s: AppState, ...actions: Action[]) => actions.reduce(reduce, s);
const close = (p: readonly number[], q: readonly number[], digits = 9) => p.forEach((v, i) => expect(v).toBeCloseTo(q[i], digits));

/** A box's corners turned by `deg` about its centre (frame fractions, on a frame `aspect` wide). */
function turned(box: { x: number; y: number; w: number; h: number }, deg: number, aspect: number): Pt[] {
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  const t = (deg * Math.PI) / 180;
  return [
    [box.x, box.y],
    [box.x + box.w, box.y],
    [box.x + box.w, box.y + box.h],
    [box.x, box.y + box.h],
  ].map(([x, y]) => {
    const dx = (x - cx) * aspect;
    const dy = y - cy;
    return [cx + (dx * Math.cos(t) - dy * Math.sin(t)) / aspect, cy + dx * Math.sin(t) + dy * Math.cos(t)] as Pt;
  });
}

const BOX = { x: 0.2, y: 0.1, w: 0.4, h: 0.4 };
const mirrorH = (c: Pt[]): Pt[] => [c[1], c[0], c[3], c[2]];
const mirrorV = (c: Pt[]): Pt[] => [c[3], c[2], c[1], c[0]];

describe("a placed picture's warp handles in the frame", () => {
  // [placement, corners, picture point, where it lands in the frame]
  it.each([
    ['a scaled box', turned(BOX, 0, 1.5), [0.5, 0.5], [0.4, 0.3]],
    ['a scaled box, its top third', turned(BOX, 0, 1.5), [1 / 3, 0], [0.2 + 0.4 / 3, 0.1]],
    ['a box turned a quarter', turned(BOX, 90, 1), [0, 0], [0.6, 0.1]],
    ['a box turned a quarter, along its top edge', turned(BOX, 90, 1), [0.5, 0], [0.6, 0.3]],
    ['a flipped box (left for right)', mirrorH(turned(BOX, 0, 1.5)), [0.25, 0.5], [0.5, 0.3]],
    ['a flipped box (top for bottom)', mirrorV(turned(BOX, 0, 1.5)), [0.5, 0.25], [0.4, 0.4]],
    ['a box turned 30 degrees on a 3:2 frame, its middle', turned(BOX, 30, 1.5), [0.5, 0.5], [0.4, 0.3]],
  ] as const)('%s: picture %j lands at %j and comes back', (_name, corners, p, want) => {
    const space = placedSpace(corners, BOX, 1.5)!;
    close(space.toFrame(p), want);
    close(space.toPicture(space.toFrame(p)), p);
    // The picture's corners land on the placement's corners, in order.
    ([[0, 0], [1, 0], [1, 1], [0, 1]] as const).forEach((c, i) => close(space.toFrame(c), corners[i]));
  });

  it('turns a handle 30 degrees with its placement: the top edge runs at 30 degrees on screen', () => {
    const space = placedSpace(turned(BOX, 30, 1.5), BOX, 1.5)!;
    const a = space.toFrame([0, 0]);
    const b = space.toFrame([1, 0]);
    expect((Math.atan2(b[1] - a[1], (b[0] - a[0]) * 1.5) * 180) / Math.PI).toBeCloseTo(30, 9);
  });

  it("measures distances at the picture's own aspect", () => {
    expect(placedSpace(turned(BOX, 0, 1.5), BOX, 1.5)!.aspect).toBeCloseTo(1.5, 9);
    expect(placedSpace(turned({ x: 0, y: 0, w: 0.5, h: 1 }, 0, 2), { w: 0.5, h: 1 }, 2)!.aspect).toBeCloseTo(1, 9);
  });

  it('has no space for a placement that spans no area', () => {
    expect(placedSpace([[0.1, 0.1], [0.5, 0.1], [0.9, 0.1], [0.3, 0.1]], BOX, 1.5)).toBeNull();
  });

  it('hits a handle where it is drawn, not where its picture fractions would put it in the frame', () => {
    const space = placedSpace(turned(BOX, 90, 1), BOX, 1)!;
    const mesh = identityMesh(2, 2);
    // Vertex 0 (the picture's top-left) is drawn at the turned box's first corner.
    const [fx, fy] = space.toFrame(vertexAt(mesh, 0));
    expect(nearestVertex(mesh, fx, fy, 0.01, 0.01, space.toFrame)).toBe(0);
    expect(nearestVertex(mesh, 0, 0, 0.01, 0.01, space.toFrame)).toBeNull();
  });

  it('carries reaches and nudges into the picture: a half-size placement doubles them, a quarter turn swaps their axes', () => {
    const half = placedSpace(turned(BOX, 0, 1), BOX, 1)!;
    close(Object.values(reachIn(half, [0.4, 0.3], 9, 100, 100)), [9 / 40, 9 / 40], 6);
    close(stepIn(half, [0.4, 0.3], [0.01, 0]), [0.025, 0], 9);
    const quarter = placedSpace(turned(BOX, 90, 1), BOX, 1)!;
    // Right on screen runs down the turned picture, whose x axis points down.
    close(stepIn(quarter, [0.4, 0.3], [0, 0.01]), [0.025, 0], 9);
  });

  it("bends the frame inside the placed picture only, by the picture's own field", () => {
    const space = placedSpace(turned(BOX, 0, 1), BOX, 1)!;
    const field = frameField(space, () => [0.1, 0]);
    close(field(0.4, 0.3), [0.04, 0]);
    expect(field(0.1, 0.9)).toEqual([0, 0]);
    const mesh = identityMesh(2, 2);
    expect(frameField(space, (u, v) => offsetAt(mesh, u, v))(0.4, 0.3)).toEqual([0, 0]);
  });
});

describe('the space of the warp the tools edit', () => {
  it("is the placed layer's for its picture warp, and the frame's for a Warp layer", () => {
    let s = run(initialState(), { type: 'art_add_image_layer', source: { kind: 'file', path: '/p/a.png' }, name: 'A', box: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 } });
    const placed = s.artActive!;
    s = run(s, { type: 'art_layer_warp', id: placed, on: true, edit: true });
    const warp = allNodes(s.nodes).find((n) => n.type === 'tervix.layer_warp' && n.textParams?.space === 'picture')!;
    expect(s.warpTarget).toBe(warp.id);
    const space = warpSpaceOf(s, 1.5)!;
    close(space.toFrame([0, 0]), [0.1, 0.2]);
    close(space.toFrame([1, 1]), [0.4, 0.6]);
    // Twists and pinches of its handles are measured at the picture's own proportions.
    expect(warpAspectOf(s, 1.5, warp.id)).toBeCloseTo((0.3 * 1.5) / 0.4, 9);
    expect(warpAspectOf(s, 1.5, null)).toBe(1.5);
    s = run(s, { type: 'art_flip_layer', id: placed, axis: 'h' });
    // Mirrored across the frame, the picture's top-left corner now lies on the right.
    close(warpSpaceOf(s, 1.5)!.toFrame([0, 0]), [0.9, 0.2]);
    close(warpSpaceOf(s, 1.5)!.toFrame([1, 0]), [0.6, 0.2]);
    const frameWarp = run(initialState(), { type: 'art_add_layer', kind: 'warp' }, { type: 'set_tool', tool: 'gridwarp', target: 'art_p1' });
    expect(frameWarp.warpTarget).toBe('art_p1');
    expect(warpSpaceOf(frameWarp, 1.5)).toBeNull();
  });
});

describe("a placed picture's warp shapes in the frame", () => {
  const shape: Shape = { ...readShapes({ id: 'w', type: 'tervix.layer_warp', textParams: { shapes: JSON.stringify([{ id: 'shape_1' }]) } })[0], cx: 0.25, cy: 0.5, radius: 0.2, rotation: 10, dx: 0.1, dy: 0 };
  it.each([
    // [placement, frame aspect, centre, radius, rotation, move]
    ['a box at 0.4 of a square frame', turned(BOX, 0, 1), 1, [0.3, 0.3], 0.08, 10, [0.04, 0]],
    ['the box turned a quarter', turned(BOX, 90, 1), 1, [0.4, 0.2], 0.08, 100, [0, 0.04]],
    ['the box flipped left for right', mirrorH(turned(BOX, 0, 1)), 1, [0.5, 0.3], 0.08, -170, [-0.04, 0]],
  ] as const)('%s: centre, radius, turn and move follow the placement, and a patch comes back', (_name, corners, aspect, centre, radius, rotation, move) => {
    const space = placedSpace(corners, BOX, aspect)!;
    const f = shapeToFrame(space, shape);
    close([f.cx, f.cy], centre);
    expect(f.radius).toBeCloseTo(radius, 9);
    expect(f.rotation).toBeCloseTo(rotation, 6);
    close([f.dx, f.dy], move);
    const back = patchToPicture(space, f, { cx: f.cx, cy: f.cy, radius: f.radius, rotation: f.rotation, dx: f.dx, dy: f.dy, feather: 0.3 });
    close([back.cx, back.cy, back.radius, back.rotation, back.dx, back.dy], [0.25, 0.5, 0.2, 10, 0.1, 0]);
    expect(back.feather).toBe(0.3);
  });

  it('a shape dragged in the frame lands where the pointer put it inside the picture', () => {
    const space = placedSpace(turned(BOX, 90, 1), BOX, 1)!;
    const f = shapeToFrame(space, shape);
    // Moved to the frame point the picture's (0.5, 0.5) shows at.
    const patch = patchToPicture(space, f, { cx: 0.4, cy: 0.3 });
    close([patch.cx, patch.cy], [0.5, 0.5]);
    expect(patch).not.toHaveProperty('radius');
  });
});

describe("a picture warp's shape preview", () => {
  it('bends the placed picture where its shape moves it, and nothing outside the placement', async () => {
    const { pictureField } = await import('../tools/ShapeWarpOverlay');
    const space = placedSpace(turned(BOX, 0, 1), BOX, 1)!;
    const base: Shape = { ...readShapes({ id: 'w', type: 'tervix.layer_warp', textParams: { shapes: JSON.stringify([{ id: 'shape_1' }]) } })[0], cx: 0.5, cy: 0.5, radius: 0.3, dx: 0.1, dy: 0, feather: 0 };
    const field = pictureField(space, [shapeToFrame(space, base)]);
    // The picture's middle (the frame's 0.4, 0.3) moves a tenth of the picture: 0.04 of the frame.
    close(field(0.4, 0.3), [0.04, 0], 3);
    expect(field(0.9, 0.9)).toEqual([0, 0]);
  });
});

describe("the shown frame's aspect", () => {
  it("is the photograph's remembered one, else the laid-out overlay's once it has a size", () => {
    const s = initialState();
    const remembered = { ...s, view: { ...s.view, frameDims: { [s.activeImage]: { w: 600, h: 450 } } } } as AppState;
    expect(shownAspect(remembered, 300, 300)).toBeCloseTo(4 / 3, 9);
    expect(shownAspect(s, 300, 200)).toBe(1.5);
    expect(shownAspect(s, 1, 1)).toBe(1.5);
  });
});
