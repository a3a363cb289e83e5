// The one-time adjustments of a loaded graph: older profile and stack defaults, the rendered
// bypass, old checker fits, neutral Curves and Levels moved after the Tone Profile, and the
// Black & White curve faces; none is a history step, and a graph they do not concern is returned
// as it was.
import { describe, expect, it } from 'vitest';
import type { GraphNode, GraphWire } from '../graph/model';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { AppState } from './state';

const node = (s: AppState, id: string) => s.nodes.find((n) => n.id === id);
const chain = (s: AppState) => s.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`);
const withProfileParams = (s: AppState, params: Record<string, number>): AppState => ({
  ...s,
  nodes: s.nodes.map((n) => (n.id === 'profile' ? { ...n, params } : n)),
});

describe('one-time adjustments of loaded graphs', () => {
  it('gives an old profile the baseline, toe and at least 25 of roll-off, and leaves a current one', () => {
    const s = withProfileParams(initialState(), { contrast: 100, highlight_rolloff: 0, development: 0 });
    const t = reduce(s, { type: 'apply_profile_defaults', id: s.activeImage });
    expect(node(t, 'profile')?.params).toEqual({ contrast: 100, highlight_rolloff: 25, development: 0, baseline_ev: 1.3, shadow_toe: 50 });
    expect(t.undoStack).toHaveLength(0);
    const current = withProfileParams(initialState(), { contrast: 100, highlight_rolloff: 70, development: 0, baseline_ev: 0.5 });
    expect(reduce(current, { type: 'apply_profile_defaults', id: current.activeImage })).toBe(current);
    const changed = withProfileParams(initialState(), { contrast: 80, highlight_rolloff: 0, development: 0 });
    expect(reduce(changed, { type: 'apply_profile_defaults', id: changed.activeImage })).toBe(changed);
    expect(reduce(s, { type: 'apply_profile_defaults', id: 'another photograph' })).toBe(s);
  });

  it('gives an unedited stack photograph the stack roll-off in place of an old default', () => {
    const base = withProfileParams(initialState(), { contrast: 100, highlight_rolloff: 25, development: 0, baseline_ev: 1.3 });
    const stack = (edited: boolean): AppState => ({ ...base, images: base.images.map((i) => (i.id === base.activeImage ? { ...i, name: 'merged.stack', edited } : i)) });
    expect(node(reduce(stack(false), { type: 'apply_merged_defaults', id: base.activeImage }), 'profile')?.params?.highlight_rolloff).toBe(70);
    const edited = stack(true);
    expect(reduce(edited, { type: 'apply_merged_defaults', id: base.activeImage })).toBe(edited);
    expect(reduce(base, { type: 'apply_merged_defaults', id: base.activeImage })).toBe(base);
  });

  it('switches the Tone Profile off for the rendered bypass', () => {
    const s = initialState();
    expect(node(reduce(s, { type: 'apply_rendered_bypass', id: s.activeImage }), 'profile')?.enabled).toBe(false);
  });

  it('converts an old checker fit by the white-balance gains', () => {
    const s = initialState();
    const checker: GraphNode = { id: 'colorchecker', type: 'tervix.color_checker', params: {}, textParams: { fit: JSON.stringify({ matrix: [1, 0, 0, 0, 1, 0, 0, 0, 1], set_wb: true, gains: [2, 1, 4] }) } };
    const t = reduce({ ...s, nodes: [...s.nodes, checker] }, { type: 'convert_legacy_fits', id: s.activeImage });
    expect(node(t, 'colorchecker')?.params).toMatchObject({ m00: 1, m11: 1, m22: 1 });
    expect(JSON.parse(node(t, 'colorchecker')!.textParams!.fit).order).toBe('checker_then_wb');
    const again = reduce(t, { type: 'convert_legacy_fits', id: s.activeImage });
    expect(again).toBe(t);
  });

  it('moves neutral Curves from before the Tone Profile to right after it, but not edited ones', () => {
    const s = initialState();
    const curves: GraphNode = { id: 'curves', type: 'tervix.curves', params: {}, curves: { rgb: [[0, 0], [1, 1]] } };
    const wires: GraphWire[] = [...s.wires.filter((w) => !(w.from === 'exposure' && w.to === 'profile')), { from: 'exposure', to: 'curves', toPort: 'in', kind: 'image' }, { from: 'curves', to: 'profile', toPort: 'in', kind: 'image' }];
    const early = { ...s, nodes: [...s.nodes, curves], wires };
    const late = reduce(early, { type: 'move_curves_late', id: s.activeImage });
    expect(chain(late)).toEqual(expect.arrayContaining(['exposure>profile', 'profile>curves', 'curves>output']));
    const bent = { ...early, nodes: [...s.nodes, { ...curves, curves: { rgb: [[0, 0], [0.5, 0.7], [1, 1]] as Array<[number, number]> } }] };
    expect(reduce(bent, { type: 'move_curves_late', id: s.activeImage })).toBe(bent);
  });

  it('fills the Black & White infrared and depth curve faces from its interpolation', () => {
    const s = initialState();
    const bw: GraphNode = { id: 'bw', type: 'tervix.black_white', params: {}, curveInterp: 'linear', textParams: { depth_interp: 'smooth' } };
    const t = reduce({ ...s, nodes: [...s.nodes, bw] }, { type: 'split_curve_faces', id: s.activeImage });
    expect(node(t, 'bw')?.textParams).toEqual({ ir_interp: 'linear', depth_interp: 'smooth' });
  });
});
