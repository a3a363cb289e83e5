// The inspector's plain rows for nodes of a type.
import { describe, expect, it } from 'vitest';
import { newNode } from '../graph/edit';
import { plainRows, takesPlainRows } from './nodeFace';

describe('plain rows', () => {
  it('orders a labelled type by its table and labels the others from the name', () => {
    const rows = plainRows(newNode('tervix.vignette', 'v'));
    expect(rows.sliders.map((r) => r.label)).toEqual(['Amount', 'Midpoint', 'Softness']);
    expect(rows.flags).toEqual([]);
    expect(rows.options).toEqual([]);
  });

  it('leaves the grain\'s by_frame and format to its own controls and gives its pattern a menu', () => {
    const rows = plainRows(newNode('tervix.grain', 'g'));
    expect(rows.flags.map((f) => f.param)).not.toContain('by_frame');
    expect(rows.options.map((o) => o.param)).not.toContain('format');
    expect(rows.sliders[0]).toEqual({ param: 'intensity', label: 'Grain amount' });
  });

  it('keeps depth-mask fields and never-shown parameters out of a mask\'s rows', () => {
    const rows = plainRows(newNode('tervix.hue_range_mask', 'h'));
    const all = [...rows.sliders, ...rows.flags].map((r) => r.param);
    expect(all.some((p) => p.startsWith('depth_'))).toBe(false);
    expect(all).not.toContain('invert');
  });

  it.each<[string, string]>([
    ['tervix.grain', 'Range ev'],
    ['tervix.tone_mask', 'Range ev'],
  ])('shows the tonal range offset of %s as its last slider, labelled from its name', (type, label) => {
    const rows = plainRows(newNode(type, 'x'));
    expect(rows.sliders.at(-1)).toEqual({ param: 'range_ev', label });
  });

  it('gives section and own-face types no plain rows', () => {
    for (const type of ['tervix.exposure', 'tervix.curves', 'tervix.color_balance', 'tervix.radial_mask']) expect(takesPlainRows(newNode(type, 'x'))).toBe(false);
    expect(takesPlainRows(newNode('tervix.vignette', 'x'))).toBe(true);
  });
});
