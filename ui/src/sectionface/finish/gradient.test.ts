// Gradient stops as the panel edits them: read from a stored list (bounded, clamped) or the two
// colours, the ramp drawn with its blend points, the midpoint under the pointer, a stop added in the widest gap, the fewest stops, and the way back to two colours
// applied through the real store.
import { describe, expect, it } from 'vitest';
import { layers, run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
import { newNode } from '../../graph/edit';
import { backToTwo, blendPoint, midpointAt, parseStops, rampBackground, stopsOf, stopsText, STOPS_TEXT_LIMIT, withBlendAt, withNewStop, withoutStop, withStopAt, type Stop } from './gradient';

useFinishSlots();

const five: Stop[] = [
  { pos: 0, color: '#112233', alpha: 90, mid: 40 },
  { pos: 20, color: '#ff0000', alpha: 100, mid: 50 },
  { pos: 30, color: '#00ff00', alpha: 100, mid: 50 },
  { pos: 80, color: '#0000ff', alpha: 100, mid: 50 },
  { pos: 100, color: '#ffeedd', alpha: 10, mid: 50 },
];

describe('the gradient ramp', () => {
  it.each([
    ['two colours, the far one clear', [five[0], { ...five[4], pos: 100 }], 'linear-gradient(to right, #112233e6 0%, 40%, #ffeedd1a 100%)'],
    ['five stops, a hint between each pair', five, 'linear-gradient(to right, #112233e6 0%, 8%, #ff0000ff 20%, 25%, #00ff00ff 30%, 55%, #0000ffff 80%, 90%, #ffeedd1a 100%)'],
  ])('%s', (_what, stops, css) => {
    expect(rampBackground(stops)).toBe(css);
  });

  it.each([
    [0.5, 50],
    [0.333, 33],
    [0, 5],
    [-2, 5],
    [1.4, 95],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
  ])('a pointer at %s of the ramp sets the midpoint %s', (at, mid) => {
    expect(midpointAt(at)).toBe(mid);
  });

  it("a Gradient node's midpoint dragged along its ramp is one undo step", () => {
    const s = run(initialState(), { type: 'add_node', node: newNode('tervix.gradient', 'gradient1') });
    const node = s.nodes.find((n) => n.type === 'tervix.gradient')!;
    const moved = run(
      s,
      { type: 'begin_gesture', key: `${node.id}.midpoint` },
      { type: 'set_param', id: node.id, param: 'midpoint', value: midpointAt(0.3)! },
      { type: 'set_param', id: node.id, param: 'midpoint', value: midpointAt(0.2)! },
      { type: 'end_gesture' },
    );
    expect(moved.nodes.find((n) => n.id === node.id)?.params?.midpoint).toBe(20);
    expect(moved.undoStack.length - s.undoStack.length).toBe(1);
  });
});

describe('gradient stops', () => {
  it('reads a stored list sorted and clamped, and refuses what is not a list of two or more', () => {
    const text = JSON.stringify([{ pos: 120, color: 'red', alpha: -5, mid: 99 }, { pos: 10, color: '#ABCDEF' }]);
    expect(parseStops(text)).toEqual([
      { pos: 10, color: '#abcdef', alpha: 100, mid: 50 },
      { pos: 100, color: '#808080', alpha: 0, mid: 95 },
    ]);
    for (const bad of ['', '{', '{"pos":1}', JSON.stringify([{ pos: 1 }]), `[${' '.repeat(STOPS_TEXT_LIMIT)}]`]) expect(parseStops(bad)).toBeNull();
  });

  it('reads the two colours when there is no custom list', () => {
    const s = run(initialState(), { type: 'art_add_layer', kind: 'gradient' });
    expect(stopsOf(layers(s)[0].content)).toEqual({
      custom: false,
      stops: [
        { pos: 0, color: '#000000', alpha: 100, mid: 50 },
        { pos: 100, color: '#ffffff', alpha: 0, mid: 50 },
      ],
    });
  });

  it('adds a grey stop in the middle of the widest gap', () => {
    const next = withNewStop(five);
    expect(next.map((s) => s.pos)).toEqual([0, 20, 30, 55, 80, 100]);
    expect(next[3]).toEqual({ pos: 55, color: '#808080', alpha: 100, mid: 50 });
    expect(withNewStop([five[0]]).map((s) => s.pos)).toEqual([0, 50]);
  });

  it('keeps two stops at the fewest', () => {
    expect(withoutStop(five, 2)).toHaveLength(4);
    expect(withoutStop(five.slice(0, 2), 0)).toHaveLength(2);
  });

  it('holds a dragged stop between its neighbours, and a dragged diamond to mid 5..95', () => {
    expect(withStopAt(five, 2, 90)[2].pos).toBe(80);
    expect(withStopAt(five, 2, 25)[2].pos).toBe(25);
    expect(withStopAt(five, 0, -10)[0].pos).toBe(0);
    expect(withBlendAt(five, 3, 90)[3].mid).toBe(50);
    expect(withBlendAt(five, 3, 81)[3].mid).toBe(5);
    expect(blendPoint(withBlendAt(five, 1, 27), 1)).toBeCloseTo(27, 9);
  });

  it('draws the blend point at pos + gap x mid / 100, mid held to 5..95', () => {
    expect(blendPoint(five, 0)).toBe(8);
    expect(blendPoint([{ ...five[0], mid: 1 }, five[1]], 0)).toBe(1);
  });

  it('"Back to two colors" on a five-stop gradient keeps the first and last colours only', () => {
    let s = run(initialState(), { type: 'art_add_layer', kind: 'gradient' }, { type: 'art_content_set', id: 'art_b1', param: 'stops', value: stopsText(five) });
    expect(stopsOf(layers(s)[0].content).stops).toHaveLength(5);
    s = run(s, ...backToTwo(five).map(([param, value]) => ({ type: 'art_content_set', id: 'art_b1', param, value })));
    const back = stopsOf(layers(s)[0].content);
    expect(back.custom).toBe(false);
    expect(back.stops.map((x) => [x.color, x.alpha])).toEqual([
      ['#112233', 90],
      ['#ffeedd', 10],
    ]);
  });
});
