// The inspector and the Develop sections against the back end's node-type registry (as the built
// `tervix-dev registry` prints it): for every type, a fresh node's plain rows show only declared
// parameters, each slider over the declared span with the node's value (else the declared
// default), and a type with nothing to set shows the port guide; the sections' rows name only
// declared parameters. Without the built tool the checks are skipped.
import { describe, expect, it } from 'vitest';
import { newNode } from '../graph/edit';
import { paramRange, initialValue, numericDefault } from '../graph/params';
import { readRegistry, registryToolPath, warnSkipped, type RegistryType } from '../graph/registryTool.testkit';
import { SECTION_NODES } from '../store/branches/develop';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action } from '../store/state';
import { MASK_ROWS } from './NodeFace';
import { NEVER_SHOWN, plainRows, takesPlainRows } from './nodeFace';
import { rowNode, sectionNode, SECTIONS } from './sections';

const tool = registryToolPath();
if (!tool) warnSkipped('the inspector registry table');
const registry: RegistryType[] = tool ? readRegistry(tool) : [];
type Declared = RegistryType['params'][number] & { hard_min?: number | null; options?: unknown[] };
const declared = (type: string, name: string): Declared | undefined => registry.find((t) => t.id === type)?.params.find((p) => p.name === name) as Declared | undefined;

/** Parameters the faces show that the registry does not declare, with the reason. */
const UNDECLARED: Readonly<Record<string, string>> = {
  'tervix.image_source camera_wb': "read by the back end's develop options, not declared in its registry",
  'tervix.image_source camera_matrix': "read by the back end's develop options, not declared in its registry",
  'tervix.catalog fit': "the pages' menu table offers a fit choice for Catalog nodes that the registry does not declare",
};

describe.skipIf(!tool)('faces against the node-type registry', () => {
  it('holds the 112 types', () => {
    expect(registry).toHaveLength(112);
  });

  it.each(registry.map((t) => [t.id, t] as const))('a fresh %s shows only declared parameters with the declared span and value', (id, t) => {
    const node = newNode(id, 'n');
    if (!takesPlainRows(node)) return;
    const rows = plainRows(node);
    const names = [...rows.options, ...rows.flags, ...rows.sliders].map((r) => r.param);
    for (const name of names) expect(declared(id, name) ?? UNDECLARED[`${id} ${name}`], `${id} ${name}`).toBeDefined();
    const sliderOrder = rows.sliders.map((s) => t.params.findIndex((p) => p.name === s.param));
    if (!['tervix.vignette', 'tervix.sharpen', 'tervix.detail_eq', 'tervix.grain', 'tervix.fog', 'tervix.dof', 'tervix.lens_correct'].includes(id)) expect(sliderOrder, `${id} order`).toEqual([...sliderOrder].sort((a, b) => a - b));
    for (const s of rows.sliders) {
      const d = declared(id, s.param)!;
      if (d.min === null || d.max === null) continue;
      expect(paramRange(s.param, id), `${id} ${s.param} span`).toEqual([d.min, d.max]);
      const shown = node.params?.[s.param] ?? initialValue(id, s.param) ?? numericDefault(id, s.param);
      expect(shown, `${id} ${s.param} value`).toBe(node.params?.[s.param] ?? d.default);
    }
    // The port guide stands in only when the type declares nothing a plain row would show.
    if (names.length === 0) expect(t.params.filter((p) => (p.kind === 'number' || p.kind === 'bool') && !NEVER_SHOWN.has(p.name)).map((p) => p.name)).toEqual([]);
  });

  it('gives mask faces only declared parameters', () => {
    for (const [type, rows] of Object.entries(MASK_ROWS)) for (const [, name] of rows) expect(declared(type, name), `${type} ${name}`).toBeDefined();
  });

  it('names only declared parameters in the 29 sections\' rows', () => {
    const state = (Object.keys(SECTION_NODES) as string[]).reduce((s, title) => reduce(s, { type: 'set_category', title, on: true } as Action), initialState());
    for (const s of SECTIONS) {
      const main = sectionNode(s, state);
      for (const row of s.rows) {
        const n = rowNode(row, main, state);
        if (!n || n.type === 'tervix.group') continue;
        expect(declared(n.type, row.param) ?? UNDECLARED[`${n.type} ${row.param}`], `${s.title}: ${n.type} ${row.param}`).toBeDefined();
      }
    }
  });
});
