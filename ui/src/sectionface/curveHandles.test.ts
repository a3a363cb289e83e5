// The curve editor's tangent handles and viewer pick against the real store: a handle drag sets
// the point's slope and mirrors the opposite handle unless the point is broken; clearing brings
// back the automatic slope; points inserted and removed keep one tangent and handle per point;
// the stored handles reach the compiled record as offset pairs; the pick arms per channel.
import { describe, expect, it } from 'vitest';
import { compileGraph } from '../graph/compile';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { autoTangents, clearHandle, curveValueAt, dragHandle, handleOffset, hitHandle, HANDLE_PIXELS, turnCurve, withInsertedPoint, withRemovedPoint, type ChannelCurve } from './curveMath';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const s3: ChannelCurve = { points: [[0, 0], [0.5, 0.5], [1, 1]] };

describe('tangent handles', () => {
  it.each([
    ['r', 0.1, 0.2, [0.1, 0.2], [-0.1, -0.2], 2],
    ['r', -0.3, 0.1, [0.02, 0.1], [-0.02, -0.1], 5],
    ['l', -0.1, 0.05, [-0.1, 0.05], [0.1, -0.05], -0.5],
    ['l', 0.4, 0.4, [-0.02, 0.4], [0.02, -0.4], -20],
    ['r', 0.02, 5, [0.02, 5], [-0.02, -5], 30],
  ] as const)('dragging the %s handle to (%d, %d) stores %j, mirrors %j, slope %d', (side, dx, dy, moved, mirrored, slope) => {
    const out = dragHandle(s3, 1, side, dx, dy);
    const h = out.handles![1]!;
    expect(h[side]).toEqual(moved);
    expect(h[side === 'r' ? 'l' : 'r']).toEqual(mirrored);
    expect(out.tangents![1]).toBeCloseTo(slope, 9);
    expect(out.handles![0]).toBeNull();
    expect(out.tangents![0]).toBe(autoTangents(s3.points)[0]);
  });

  it('a broken point moves its handles apart', () => {
    const broken = dragHandle(s3, 1, 'r', 0.1, 0.1, true);
    const left = dragHandle(broken, 1, 'l', -0.2, 0.3);
    expect(left.handles![1]).toEqual({ l: [-0.2, 0.3], r: [0.1, 0.1], broken: true });
  });

  it('clearing a point drops its handles and restores the automatic slope', () => {
    const bent = dragHandle(s3, 1, 'r', 0.1, 0.3);
    const cleared = clearHandle(bent, 1);
    expect(cleared.handles![1]).toBeNull();
    expect(cleared.tangents![1]).toBe(autoTangents(s3.points)[1]);
  });

  it('keeps one tangent and handle per point when points come and go', () => {
    const bent = dragHandle(s3, 1, 'r', 0.1, 0.3);
    const inserted = withInsertedPoint(bent, [[0, 0], [0.25, 0.4], [0.5, 0.5], [1, 1]], 1);
    expect(inserted.tangents).toHaveLength(4);
    expect(inserted.tangents![1]).toBeCloseTo(1, 9);
    expect(inserted.handles![1]).toBeNull();
    expect(inserted.handles![2]).toEqual(bent.handles![1]);
    const removed = withRemovedPoint(inserted, 1);
    expect(removed.points).toEqual(s3.points);
    expect(removed.handles).toEqual(bent.handles);
  });

  it('draws a handle without a vector along the tangent, 24 pixels long, and hits it there', () => {
    const [dx, dy] = handleOffset(null, 'r', 0, 272, 150);
    expect([dx * 272, dy * 150]).toEqual([HANDLE_PIXELS, 0]);
    const [lx, ly] = handleOffset(null, 'l', 1, 272, 150);
    expect(Math.hypot(lx * 272, ly * 150)).toBeCloseTo(HANDLE_PIXELS, 9);
    expect(lx).toBeLessThan(0);
    const hit = hitHandle(s3, 0.5 * 272 + Math.abs(lx * 272), 75 - Math.abs(ly * 150), 272, 150);
    expect(hit).toEqual({ index: 1, side: 'r' });
  });

  it('a handle bends the curve, and turns with the CMY face', () => {
    const bent = dragHandle(s3, 1, 'r', 0.15, 0.3);
    expect(curveValueAt(bent.points, 'tangent', bent.tangents, bent.handles, 0.6)).toBeGreaterThan(0.62);
    const turned = turnCurve(bent);
    expect(turned.handles![1]).toEqual({ l: [-0.15, -0.3], r: [0.15, 0.3] });
  });
});

describe('stored handles', () => {
  it('reach the compiled record as offset pairs, one per point', () => {
    const curve = dragHandle(s3, 1, 'r', 0.1, 0.2);
    const broken = { ...curve.handles![1]!, broken: true };
    const s = run(initialState(), { type: 'set_category', title: 'Curves', on: true }, { type: 'set_curve_interp', id: 'curves', interp: 'tangent' }, {
      type: 'set_curve',
      id: 'curves',
      channel: 'rgb',
      curve: curve.points.map((p) => [p[0], p[1]]),
      tangents: curve.tangents,
      handles: [null, broken, { l: 0.3 }],
    });
    const node = s.nodes.find((n) => n.id === 'curves')!;
    expect(node.curveHandles?.rgb).toEqual([null, { l: [-0.1, -0.2], r: [0.1, 0.2], broken: true }, null]);
    const record = compileGraph(s.nodes, s.wires, 'x_ui').nodes.find((n) => n.id === 'curves')!;
    const points = JSON.parse(record.params.points as string);
    expect(points.rgb_h).toEqual([null, { l: [-0.1, -0.2], r: [0.1, 0.2] }, null]);
    expect(points.rgb_m).toHaveLength(3);
  });
});

describe('the viewer pick', () => {
  it('arms per channel, disarms on the same pair, and takes hovers only while armed', () => {
    let s = run(initialState(), { type: 'set_curve_hover', x: 0.4 });
    expect(s.curveHoverX).toBeNull();
    s = run(s, { type: 'arm_curve_pick', nodeId: 'curves', channel: 'rgb' }, { type: 'set_curve_hover', x: 1.4 });
    expect(s.curvePick).toEqual({ nodeId: 'curves', channel: 'rgb' });
    expect(s.curveHoverX).toBe(1);
    s = run(s, { type: 'arm_curve_pick', nodeId: 'curves', channel: 'r' });
    expect(s.curvePick).toEqual({ nodeId: 'curves', channel: 'r' });
    expect(s.curveHoverX).toBeNull();
    s = run(s, { type: 'arm_curve_pick', nodeId: 'curves', channel: 'r' });
    expect(s.curvePick).toBeNull();
  });
});
