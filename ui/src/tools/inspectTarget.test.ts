import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { inspectClickActions, inspectClickText, inspectTarget } from './inspectTarget';

describe('a traced node opens where the Develop panel edits it', () => {
  it('a develop node opens its section, flashed on the adjust tab', () => {
    const s = initialState();
    const t = inspectTarget(s, 'exposure');
    expect(t).toEqual({ section: 'Exposure', layerId: null, layerName: null });
    expect(inspectClickText(t, true)).toBe('click to open Exposure');
    expect(inspectClickActions(t, 'exposure', true).map((a) => a.type)).toEqual(['select_nodes', 'set_panel_tab', 'open_section', 'flash_control']);
  });

  it("a layer's node names its layer and makes it active first", () => {
    const s = reduce(initialState(), { type: 'add_layer', maskType: 'radial' });
    const layer = s.nodes.find((n) => n.id === 'layer_1_adj');
    expect(layer).toBeDefined();
    const t = inspectTarget(s, 'layer_1_adj');
    expect(t.layerId).toBe('layer_1_adj');
    expect(inspectClickText(t, true)).toBe(`click to open Exposure on ${layer!.name}`);
    expect(inspectClickActions(t, 'layer_1_adj', true)[1]).toEqual({ type: 'set_active_layer', id: 'layer_1_adj' });
  });

  it('outside the Develop workspace a click only selects the node', () => {
    const t = inspectTarget(initialState(), 'exposure');
    expect(inspectClickText(t, false)).toBe('click to select the node');
    expect(inspectClickActions(t, 'exposure', false)).toEqual([{ type: 'select_nodes', ids: ['exposure'] }]);
  });
});
