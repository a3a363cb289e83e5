// The faces' back-end roads without a page: the bright-spot search against a stubbed answer (the
// command is not in the program yet), the depth read's key and need, what a lens profile and a
// chart fit write.
import { describe, expect, it } from 'vitest';
import type { GraphNode } from '../graph/model';
import { initialState } from '../store/initial';
import type { Action, AppState } from '../store/state';
import { fitRecordOf } from './CheckerFaces';
import { depthReadKey, needsDepth } from './DepthFaces';
import { profileWrite, searchSpots, spotSearchKey } from './OpticsFaces';

const flare = (params: Record<string, number>, text: Record<string, string> = {}): GraphNode =>
  ({ id: 'flare', type: 'tervix.flare', enabled: true, params, textParams: text }) as GraphNode;

const withNodes = (nodes: GraphNode[], image = 'p1'): AppState => ({ ...initialState(), activeImage: image, nodes });

function spotRun(state: AppState, answer: () => Promise<unknown>) {
  let current = state;
  const dispatched: Action[] = [];
  const reports: string[] = [];
  const asked: string[] = [];
  const deps = {
    state: () => current,
    flareSpots: (_s: AppState, id: string) => (asked.push(id), answer()),
    dispatch: (a: Action) => dispatched.push(a),
    report: (op: string, e: string) => reports.push(`${op} failed: ${e}`),
  };
  return { deps, dispatched, reports, asked, set: (s: AppState) => (current = s) };
}

describe('the bright-spot search', () => {
  const spots = [{ x: 0.25, y: 0.5, strength: 0.9, color: [1, 0.8, 0.6], size: 0.01 }, { x: 'bad' }];

  it('lands the answer, bounded and read, as flare_spots_found for the photograph asked about', async () => {
    const s = withNodes([flare({ bright: 1 })]);
    const run = spotRun(s, async () => ({ spots }));
    const last = { key: null as string | null };
    await searchSpots(run.deps, spotSearchKey(s), last);
    expect(run.asked).toEqual(['flare']);
    expect(run.dispatched).toEqual([{ type: 'flare_spots_found', id: 'flare', image: 'p1', spots: [{ x: 0.25, y: 0.5, strength: 0.9, color: [1, 0.8, 0.6], size: 0.01 }] }]);
    expect(last.key).toBe(spotSearchKey(s));
  });

  it('the found spots and those switched off do not change the key, other edits do', () => {
    const s = withNodes([flare({ bright: 1 })]);
    expect(spotSearchKey(withNodes([flare({ bright: 1 }, { spots: '[{"x":1}]', spots_off: '[[0.1,0.1]]' })]))).toBe(spotSearchKey(s));
    expect(spotSearchKey(withNodes([flare({ bright: 1, spot_threshold: 80 })]))).not.toBe(spotSearchKey(s));
    expect(spotSearchKey(withNodes([flare({ bright: 1 })], 'p2'))).not.toBe(spotSearchKey(s));
  });

  it('drops an answer that comes after the graph changed, and lets the next key search again', async () => {
    const s = withNodes([flare({ bright: 1 })]);
    let release: (v: unknown) => void = () => undefined;
    const run = spotRun(s, () => new Promise((r) => (release = r)));
    const last = { key: null as string | null };
    const done = searchSpots(run.deps, spotSearchKey(s), last);
    run.set(withNodes([flare({ bright: 1, spot_threshold: 70 })]));
    release({ spots });
    await done;
    expect(run.dispatched).toEqual([]);
    expect(last.key).toBeNull();
  });

  it('asks nothing for a key that is already stale, and reports a failure leaving the spots alone', async () => {
    const s = withNodes([flare({ bright: 1 }, { spots: '[]' })]);
    const stale = spotRun(s, async () => ({ spots }));
    await searchSpots(stale.deps, 'another key', { key: null });
    expect(stale.asked).toEqual([]);
    const failing = spotRun(s, async () => {
      throw new Error('Error: no picture');
    });
    await searchSpots(failing.deps, spotSearchKey(s), { key: null });
    expect(failing.dispatched).toEqual([]);
    expect(failing.reports).toEqual(['Lens Flare failed: no picture']);
  });

  it('searches only enabled flares with bright spots on', async () => {
    const off = { ...flare({ bright: 1 }), id: 'flare_2', enabled: false } as GraphNode;
    const s = withNodes([flare({ bright: 0 }), off, { ...flare({ bright: 1 }), id: 'flare_3' } as GraphNode]);
    const run = spotRun(s, async () => []);
    await searchSpots(run.deps, spotSearchKey(s), { key: null });
    expect(run.asked).toEqual(['flare_3']);
  });
});

describe('when the depth is read', () => {
  const dof = { id: 'dof', type: 'tervix.dof', enabled: true, params: {} } as GraphNode;
  const map = (edges: number) => ({ id: 'depthmap', type: 'tervix.depth_map', enabled: true, params: { edges, flatten: 25, size: 518 }, textParams: { model: 'v2_small' } }) as GraphNode;

  it('needs a depth map for a depth tool, the depth view or an armed focus pick, and not otherwise', () => {
    expect(needsDepth(withNodes([map(50)]))).toBe(false);
    expect(needsDepth(withNodes([map(50), dof]))).toBe(true);
    expect(needsDepth(withNodes([map(50), { ...dof, enabled: false } as GraphNode]))).toBe(false);
    expect(needsDepth({ ...withNodes([map(50)]), depthView: true })).toBe(true);
    expect(needsDepth({ ...withNodes([map(50)]), dofPick: true })).toBe(true);
    expect(needsDepth({ ...withNodes([map(50), dof]), activeImage: '' })).toBe(false);
  });

  it('needs it for Recolor picking on a Depth cell and for an export layer fed by the depth map', () => {
    const recolor = { id: 'recolor', type: 'tervix.recolor', enabled: true, params: {}, textParams: {} } as GraphNode;
    const picking = (cell: string): AppState => ({ ...withNodes([map(50), recolor]), recolorPick: 'recolor', recolorCell: cell });
    expect(needsDepth(picking('depth_sat'))).toBe(true);
    expect(needsDepth(picking('hue_sat'))).toBe(false);
    const layer = (enabled: boolean) => ({ id: 'exportlayer', type: 'tervix.export_layer', enabled, params: {} }) as GraphNode;
    const wired = (nodes: GraphNode[]): AppState => ({ ...withNodes(nodes), wires: [{ from: 'depthmap', to: 'exportlayer', toPort: 'mask', kind: 'mask' }] });
    expect(needsDepth(wired([map(50), layer(true)]))).toBe(true);
    expect(needsDepth(wired([map(50), layer(false)]))).toBe(false);
    const group = { id: 'g', type: 'tervix.group', enabled: true, params: {}, groupNodes: [layer(true)], groupWires: [{ from: 'depthmap', to: 'exportlayer', toPort: 'mask', kind: 'mask' }] } as unknown as GraphNode;
    expect(needsDepth(withNodes([map(50), group]))).toBe(true);
  });

  it('reads again for another photograph, map key, epoch or warp, not for another dial', () => {
    const s = withNodes([map(50), dof]);
    const key = depthReadKey(s);
    expect(depthReadKey(withNodes([map(50), { ...dof, params: { aperture: 80 } } as GraphNode]))).toBe(key);
    expect(depthReadKey(withNodes([map(60), dof]))).not.toBe(key);
    expect(depthReadKey({ ...s, depthEpoch: s.depthEpoch + 1 })).not.toBe(key);
    expect(depthReadKey(withNodes([map(50), dof], 'p2'))).not.toBe(key);
    const lens = { id: 'lens', type: 'tervix.lens_correct', enabled: true, params: { distortion: 5 } } as GraphNode;
    expect(depthReadKey(withNodes([map(50), dof, lens]))).not.toBe(key);
    const crop = { id: 'crop', type: 'tervix.crop_rotate', enabled: true, params: { crop_w: 0.5 } } as GraphNode;
    expect(depthReadKey(withNodes([map(50), dof, crop]))).toBe(key);
  });
});

describe('what the faces write', () => {
  it('a matched lens profile writes its distortion, fringes and vignetting', () => {
    const w = profileWrite({ model: 'ptlens', a: 0.01, b: -0.02, c: 0, scale: 1, tca: [1, 0, 0, 1, 0, 0.001], vig: [-0.3, 0.1, 0] });
    expect(w.values).toMatchObject({ dist_a: 0.01, dist_b: -0.02, tca_bb: 0.001, vig_k1: -0.3 });
    expect(w.text).toEqual({ dist_model: 'ptlens', lens_preset: '', dng_warp: '' });
    expect(w.what).toEqual(['distortion', 'chromatic aberration', 'vignetting']);
    expect(profileWrite({ tca: [1, 'x'], vig: [NaN, 0, 0] }).what).toEqual([]);
  });

  it('a calibration answer becomes the fit record with its provenance; a matrix that is not nine numbers is no answer', () => {
    const answer = { fit: { matrix: [1, 0, 0, 0, 1, 0, 0, 0, 1], exposure: 0.5, mean_de: 2.1 }, patches: [{ index: 0, de: 1 }], camera: 'Cam' };
    const rec = fitRecordOf(answer, { chart: 'colorchecker-passport', photo: 'p1', setWb: true, when: '2026-12-20T12:00:00Z' })!;
    expect(rec.matrix).toEqual([1, 0, 0, 0, 1, 0, 0, 0, 1]);
    expect(rec.exposure).toBe(0.5);
    expect(rec.fit).toMatchObject({ mean_de: 2.1, chart: 'colorchecker-passport', photo: 'p1', camera: 'Cam', set_wb: true, order: 'checker_then_wb', patches: [{ index: 0, de: 1 }] });
    expect(fitRecordOf({ fit: { matrix: [1, 2] } }, { chart: '', photo: '', setWb: false, when: '' })).toBeNull();
    expect(fitRecordOf({ fit: { matrix: [1, 0, 0, 0, 1, 0, 0, 0, null] } }, { chart: '', photo: '', setWb: false, when: '' })).toBeNull();
    expect(fitRecordOf('text', { chart: '', photo: '', setWb: false, when: '' })).toBeNull();
  });
});
