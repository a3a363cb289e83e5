// Applying a preset: outside input refused when malformed, scrubbed of this computer's files and
// catalog entries, and laid over the photograph's own source, geometry and adjustment layers as
// one undo step.
import { describe, expect, it } from 'vitest';
import { buildDefaultGraph } from '../graph/defaultGraph';
import { newNode } from '../graph/edit';
import type { GraphNode, GraphWire } from '../graph/model';
import { MAX_PRESET_NODES } from './branches/preset';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { Action, AppState } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const node = (s: AppState, id: string) => s.nodes.find((n) => n.id === id);
const chain = (s: AppState) => s.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`);

/** A preset made from the default graph with some changes. */
function preset(extra: { nodes?: GraphNode[]; wires?: GraphWire[]; params?: Record<string, Record<string, number>>; cropped?: boolean } = {}) {
  const base = buildDefaultGraph();
  if (extra.cropped) {
    const crop = { ...newNode('tervix.crop_rotate', 'crop'), params: { angle: -9, crop_x: 0.2 } };
    base.nodes = [...base.nodes, crop];
    base.wires = [...base.wires.filter((w) => !(w.from === 'src' && w.to === 'stdcolor')), { from: 'src', to: 'crop', toPort: 'in', kind: 'image' }, { from: 'crop', to: 'stdcolor', toPort: 'in', kind: 'image' }];
  }
  const nodes = base.nodes.map((n) => (extra.params?.[n.id] ? { ...n, params: { ...n.params, ...extra.params[n.id] } } : n));
  return { schema: 1, name: 'Look', nodes: [...nodes, ...(extra.nodes ?? [])], wires: [...base.wires, ...(extra.wires ?? [])] };
}

describe('presets', () => {
  it('drops File paths and Catalog images, and the photograph texts, so a preset opens nothing', () => {
    const file = { ...newNode('tervix.file', 'f1'), textParams: { path: '/etc/shadow', layer: '', space: 'scene', matte_id: 'm9' } };
    const catalog = { ...newNode('tervix.catalog', 'c1'), textParams: { image: 'abcdef0123456789', mode: 'developed' } };
    const s = reduce(initialState(), { type: 'apply_preset', preset: preset({ nodes: [file, catalog] }) });
    expect(node(s, 'f1')?.textParams).toEqual({ path: '', layer: '', space: 'scene' });
    expect(node(s, 'c1')?.textParams?.image).toBe('');
  });

  it.each([
    ['a newer schema', { ...preset(), schema: 2 }],
    ['no node list', { schema: 1, name: 'x' }],
    ['no Output', { schema: 1, name: 'x', nodes: [newNode('tervix.exposure', 'exposure')], wires: [] }],
    ['too many nodes', { schema: 1, name: 'x', nodes: Array.from({ length: MAX_PRESET_NODES + 1 }, (_, i) => newNode('tervix.vignette', `v${i}`)), wires: [] }],
    ['not a record', 'preset'],
  ])('refuses %s', (_name, p) => {
    const s = initialState();
    expect(reduce(s, { type: 'apply_preset', preset: p })).toBe(s);
  });

  it("keeps the photograph's crop and adjustment layers and takes the preset's looks, as one step", () => {
    const s = run(
      initialState(),
      { type: 'set_param', id: 'crop', param: 'angle', value: 3 },
      { type: 'add_layer', maskType: 'radial' },
      { type: 'set_param', id: 'layer_1_adj', param: 'exposure', value: 0.5 },
    );
    const steps = s.undoStack.length;
    const applied = reduce(s, { type: 'apply_preset', preset: preset({ cropped: true, params: { exposure: { exposure: 1.5 } }, nodes: [{ ...newNode('tervix.exposure', 'layer_9_adj') }] }) });
    expect(applied.undoStack.length).toBe(steps + 1);
    expect(node(applied, 'exposure')?.params?.exposure).toBe(1.5);
    expect(node(applied, 'crop')?.params?.angle).toBe(3);
    expect(node(applied, 'layer_9_adj')).toBeUndefined();
    expect(node(applied, 'layer_1_adj')?.params?.exposure).toBe(0.5);
    expect(chain(applied)).toEqual(expect.arrayContaining(['src>crop', 'crop>stdcolor', 'exposure>layer_1_adj', 'layer_1_adj>profile', 'crop>layer_1_mask']));
    expect(applied.images.find((i) => i.id === applied.activeImage)?.edited).toBe(true);
  });

  it('keeps an Inpaint that follows the Finish group after it', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'brush' }, { type: 'art_add_layer', kind: 'paint' }, { type: 'add_inpaint_for', maskId: 'layer_1_mask' });
    expect(chain(s)).toEqual(expect.arrayContaining(['art>inpaint_layer_1_mask', 'inpaint_layer_1_mask>output']));
    const applied = reduce(s, { type: 'apply_preset', preset: preset() });
    expect(chain(applied)).toEqual(expect.arrayContaining(['art>inpaint_layer_1_mask', 'inpaint_layer_1_mask>output']));
  });

  it('leaves no picker armed and nothing selected', () => {
    const armed = run(initialState(), { type: 'arm_wb_pick', id: 'stdcolor' }, { type: 'select_node', id: 'exposure' });
    expect(armed.wbPick).toBe('stdcolor');
    const applied = reduce(armed, { type: 'apply_preset', preset: preset() });
    expect(applied.wbPick).toBeNull();
    expect(applied.selection).toEqual([]);
  });
});
