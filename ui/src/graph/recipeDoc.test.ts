import { describe, expect, test } from 'vitest';
import { newNode } from './edit';
import type { GraphNode, GraphWire } from './model';
import { groupFromRecipeDoc, localIds, recipeDocFromGroup, recipesFromList, slugOf, type RecipeDoc } from './recipeDoc';

function group(id: string, inner: GraphNode[], wires: GraphWire[], boundary: GraphWire[], extra: Partial<GraphNode> = {}): GraphNode {
  return { ...newNode('tervix.group', id), name: 'Look', isGroup: true, groupNodes: inner, groupWires: wires, groupBoundary: boundary, published: [], ...extra };
}

const exposure = (id: string, extra: Partial<GraphNode> = {}) => newNode('tervix.exposure', id, extra);
const chain = (a: string, b: string): GraphWire => ({ from: a, to: b, toPort: 'in', kind: 'image' });
const into = (to: string, port = 'in'): GraphWire => ({ from: '', to, toPort: port, kind: 'image', groupPort: port });
const outOf = (from: string): GraphWire => ({ from, to: '', toPort: 'in', kind: 'image', groupPort: 'out' });

const ok = <T,>(r: T | { error: string }): T => {
  if (typeof r === 'object' && r !== null && 'error' in r) throw new Error(`unexpected refusal: ${(r as { error: string }).error}`);
  return r as T;
};

describe('group to recipe document', () => {
  test('inner ids that end with the group id keep the part before it', () => {
    const g = group('g1', [exposure('exposure_g1'), newNode('tervix.curves', 'curves_g1')], [chain('exposure_g1', 'curves_g1')], [into('exposure_g1'), outOf('curves_g1')]);
    const { doc } = ok(recipeDocFromGroup(g, { name: 'Look' }));
    expect(doc.nodes.map((n) => n.id)).toEqual(['exposure', 'curves']);
    expect(doc.wires).toEqual([{ from: 'exposure.out', to: 'curves.in' }]);
    expect(doc.inputs).toEqual([{ port: 'in', to: ['exposure.in'] }]);
    expect(doc.output).toBe('curves');
  });

  test.each([
    ['two nodes named alike', ['Blur', 'Blur'], ['blur', 'blur_2']],
    ['three alike', ['Blur', 'Blur', 'Blur'], ['blur', 'blur_2', 'blur_3']],
    ['punctuation and case', ['Soft -- Glow!', '2nd pass'], ['soft_glow', 'n_2nd_pass']],
  ])('local ids from names: %s', (_label, names, want) => {
    const inner = names.map((name, i) => newNode('tervix.blur', `b${i}`, { name }));
    expect([...localIds(group('g', inner, [], [])).values()]).toEqual(want);
  });

  test('slugs of odd names', () => {
    expect(slugOf('___')).toBe('n_');
    expect(slugOf('Ünïcode Tone')).toBe('n_code_tone');
    expect(slugOf('_keep')).toBe('keep');
  });

  test('only values that differ from the defaults are written; disabled nodes say so', () => {
    const n = exposure('e_g', { params: { ...exposure('x').params, exposure: 0.5 }, enabled: false, name: 'Lift', note: 'warm', tint: '#ff0000' });
    const { doc } = ok(recipeDocFromGroup(group('g', [n], [], [outOf('e_g')]), { name: 'L', description: 'about', category: 'Mine', keywords: 'a b' }));
    expect(doc.nodes[0]).toEqual({ id: 'e', type: 'tervix.exposure', name: 'Lift', note: 'warm', tint: '#ff0000', at: [0, 0], enabled: false, params: { exposure: 0.5 } });
    expect(Object.keys(doc)).toEqual(['tervix_recipe', 'name', 'description', 'category', 'keywords', 'output', 'nodes']);
  });

  test.each<[string, () => GraphNode, string]>([
    ['an empty group', () => group('g', [], [], []), 'Look has no nodes inside'],
    ['a nested group', () => group('g', [{ ...group('inner', [exposure('e')], [], []), name: 'Inner' }], [], []), 'Inner is a group inside the group; a recipe file holds one level'],
    [
      'brush strokes',
      () => group('g', [exposure('e', { name: 'Dodge', strokes: [{}] })], [], [outOf('e')]),
      'Dodge carries brush strokes or selections, which belong to a photograph, not a recipe; clear them first',
    ],
    ['an unknown type', () => group('g', [{ ...exposure('e'), type: 'tervix.future', name: 'F' }], [], []), 'F is a tervix.future, which this version of Tervix does not have'],
    ['nothing feeding the output', () => group('g', [exposure('e')], [], []), 'nothing inside Look feeds its output'],
    [
      'two outputs',
      () => group('g', [exposure('a_g'), exposure('b_g')], [], [outOf('a_g'), { ...outOf('b_g'), fromPort: 'mask' }]),
      'Look has 2 outputs (a, b.mask); a recipe has one',
    ],
  ])('refuses %s', (_label, make, error) => {
    expect(recipeDocFromGroup(make(), { name: 'Look' })).toEqual({ error });
  });

  test('published controls keep their inner targets only', () => {
    const g = group('g', [exposure('e_g'), newNode('tervix.blur', 'b_g')], [chain('e_g', 'b_g')], [into('e_g'), outOf('b_g')], {
      published: [
        { label: 'Bright', node: 'e_g', param: 'exposure', also: [{ node: 'elsewhere', param: 'x' }, { node: 'b_g', param: 'radius' }], range: [-2, 2], default: 0 },
        { label: 'Gone', node: 'elsewhere', param: 'x' },
        { label: 'Soft', node: 'b_g', param: 'radius', options: [{ label: 'Off', writes: [{ node: 'elsewhere', param: 'r', value: 0 }] }, { label: 'On', writes: [{ node: 'e_g', param: 'contrast', value: 3 }] }] },
      ],
    });
    const { doc } = ok(recipeDocFromGroup(g, { name: 'L' }));
    expect(doc.controls).toEqual([
      { label: 'Bright', drives: ['e.exposure', 'b.radius'], range: [-2, 2], default: 0 },
      { label: 'Soft', options: [{ label: 'On', set: [{ target: 'e.contrast', value: 3 }] }], reads: 'b.radius' },
    ]);
  });
});

// A parsed recipe file as the back end answers it: the document and the line of each field.
function parsed(doc: Record<string, unknown>, lines: Record<string, number> = {}) {
  return { doc: { tervix_recipe: 1, name: 'Warm', output: 'e', nodes: [{ id: 'e', type: 'tervix.exposure' }], ...doc }, lines };
}
const where = { id: 'user:Personal/warm.tervixrecipe', category: 'Personal', path: '/r/Personal/warm.tervixrecipe' };

describe('recipe document to group', () => {
  test('a document and its group round trip', () => {
    const g = group('g1', [exposure('exposure_g1', { params: { ...exposure('x').params, exposure: 1.25 }, x: 40, y: 8 }), newNode('tervix.curves', 'curves_g1')], [chain('exposure_g1', 'curves_g1')], [into('exposure_g1'), outOf('curves_g1')], {
      published: [{ label: 'Bright', node: 'exposure_g1', param: 'exposure', range: [-3, 3] }],
    });
    const { doc } = ok(recipeDocFromGroup(g, { name: 'Warm', description: 'A warm look' }));
    const { recipe } = ok(groupFromRecipeDoc({ doc: JSON.parse(JSON.stringify(doc)), lines: {} }, where));
    expect(recipe).toMatchObject({ schema: 1, id: where.id, name: 'Warm', blurb: 'A warm look', builtin: false, category: 'Personal', path: where.path });
    const inner = recipe.group.groupNodes!;
    expect(inner.map((n) => [n.id, n.x, n.y, n.params?.exposure])).toEqual([
      ['exposure_recipe', 40, 8, 1.25],
      ['curves_recipe', 0, 0, undefined],
    ]);
    expect(recipe.group.groupWires).toEqual([{ from: 'exposure_recipe', to: 'curves_recipe', toPort: 'in', kind: 'image' }]);
    expect(recipe.group.groupBoundary).toEqual([
      { from: '', to: 'exposure_recipe', toPort: 'in', kind: 'image' },
      { from: 'curves_recipe', to: '', toPort: 'in', kind: 'image', groupPort: 'out' },
    ]);
    expect(recipe.group.published).toEqual([{ label: 'Bright', node: 'exposure_recipe', param: 'exposure', range: [-3, 3] }]);
    expect(recipe.group).toMatchObject({ id: 'recipe', type: 'tervix.group', note: 'A warm look', hasIn: true, hasIn2: false, maskIn: false, hasOut: true, maskOut: false, recipe: where.id });
    expect(ok(recipeDocFromGroup({ ...recipe.group, id: 'recipe' }, { name: 'Warm', description: 'A warm look' })).doc.nodes.map((n) => n.id)).toEqual(['exposure', 'curves']);
  });

  test('blurb counts the nodes when there is no description; booleans become 1 and 0', () => {
    const one = ok(groupFromRecipeDoc(parsed({ nodes: [{ id: 'e', type: 'tervix.exposure', params: { exposure: true } }] }), where)).recipe;
    expect(one.blurb).toBe('Your recipe: 1 node');
    expect(one.group.groupNodes![0].params!.exposure).toBe(1);
    const two = ok(groupFromRecipeDoc(parsed({ nodes: [{ id: 'e', type: 'tervix.exposure' }, { id: 'b', type: 'tervix.blur' }] }), where)).recipe;
    expect(two.blurb).toBe('Your recipe: 2 nodes');
  });

  test('a menu text value is checked against its choices', () => {
    const r = groupFromRecipeDoc(
      parsed({ output: 'd', nodes: [{ id: 'd', type: 'tervix.displacement_map', params: { edges: 'sideways' } }] }, { 'nodes.d.params.edges': 7 }),
      where,
    );
    expect(r).toEqual({ error: 'line 7: "sideways" is not a edges of Displacement Map; it takes clamp, transparent' });
    const fine = ok(groupFromRecipeDoc(parsed({ output: 'd', nodes: [{ id: 'd', type: 'tervix.displacement_map', params: { edges: 'transparent' } }] }), where));
    expect(fine.recipe.group.groupNodes![0].textParams!.edges).toBe('transparent');
  });

  test.each<[string, Record<string, unknown>, Record<string, number>, string]>([
    [
      'a wire into a missing mask input',
      { output: 'c', nodes: [{ id: 'e', type: 'tervix.exposure' }, { id: 'c', type: 'tervix.crop_rotate' }], wires: [{ from: 'e', to: 'c.mask' }] },
      { 'wires.0': 11, 'wires.0.to': 12 },
      'line 12: Crop & Rotate (node "c") has no "mask" input',
    ],
    ['a wire line when the field has none', { wires: [{ from: 'e.depth', to: 'e' }] }, { 'wires.0': 9 }, 'line 9: Exposure (node "e") has no "depth" output'],
    ['a group node', { nodes: [{ id: 'g', type: 'tervix.group' }] }, { 'nodes.g.type': 3 }, 'line 3: node "g" is a group; a recipe file holds one level of nodes'],
    ['an unknown type', { nodes: [{ id: 'z', type: 'tervix.zap' }] }, { 'nodes.z': 4 }, 'line 4: node "z" is a tervix.zap, which this version of Tervix does not have'],
    ['a wire to a node it does not have', { wires: [{ from: 'e', to: 'q' }] }, {}, '"q" names node "q", which this recipe does not have'],
    ['an output of an unknown port', { output: 'e.side' }, { output: 2 }, 'line 2: Exposure (node "e") has no "side" output'],
    ['an unknown group input', { inputs: [{ port: 'alpha', to: ['e'] }] }, { 'inputs.alpha': 5 }, 'line 5: "alpha" is not one of a group\'s inputs; a group has in, in2, in3, mask, depth'],
    [
      'a drive on a menu setting',
      { output: 'd', nodes: [{ id: 'd', type: 'tervix.displacement_map' }], controls: [{ label: 'Edge', drives: ['d.edges'] }] },
      { 'controls.0': 20 },
      'line 20: edges on node "d" is a menu setting; give Edge options instead of drives',
    ],
    ['two nodes of one id', { nodes: [{ id: 'e', type: 'tervix.exposure' }, { id: 'e', type: 'tervix.blur' }] }, {}, 'two nodes are called "e"'],
    ['no nodes', { nodes: [] }, { nodes: 1 }, 'line 1: the recipe has no nodes'],
    ['a later version', { tervix_recipe: 2 }, { tervix_recipe: 1 }, 'line 1: tervix_recipe should be 1'],
  ])('refuses %s', (_label, doc, lines, error) => {
    expect(groupFromRecipeDoc(parsed(doc, lines), where)).toEqual({ error });
  });

  test('inputs to mask and depth seats are mask boundary wires and set the group seats', () => {
    const r = ok(
      groupFromRecipeDoc(parsed({ inputs: [{ port: 'in', to: ['e'] }, { port: 'mask', to: ['e.mask'] }, { port: 'in2', to: ['e.in'] }], output: 'e' }), where),
    ).recipe;
    expect(r.group.groupBoundary!.slice(0, 3)).toEqual([
      { from: '', to: 'e_recipe', toPort: 'in', kind: 'image' },
      { from: '', to: 'e_recipe', toPort: 'mask', kind: 'mask' },
      { from: '', to: 'e_recipe', toPort: 'in', kind: 'image', groupPort: 'in2' },
    ]);
    expect(r.group).toMatchObject({ hasIn: true, hasIn2: true, maskIn: true, depthIn: false });
  });

  test('a mask-making output makes a mask output', () => {
    const r = ok(groupFromRecipeDoc(parsed({ output: 'm', nodes: [{ id: 'm', type: 'tervix.radial_mask' }] }), where)).recipe;
    expect(r.group.maskOut).toBe(true);
    expect(r.group.groupBoundary).toEqual([{ from: 'm_recipe', to: '', toPort: 'in', kind: 'mask', groupPort: 'mask' }]);
  });

  test('size limits are checked before any node is read', () => {
    const nodes = Array.from({ length: 501 }, (_, i) => ({ id: `n${i}`, type: 'tervix.exposure' }));
    expect(groupFromRecipeDoc(parsed({ nodes }, { nodes: 3 }), where)).toEqual({ error: 'line 3: the recipe has 501 nodes; a recipe may have at most 500' });
    const wires = Array.from({ length: 5001 }, () => ({ from: 'e', to: 'e' }));
    expect(groupFromRecipeDoc(parsed({ wires }), where)).toEqual({ error: 'the recipe has 5001 wires; a recipe may have at most 5000' });
    const controls = Array.from({ length: 201 }, () => ({ label: 'x', drives: ['e.exposure'] }));
    expect(groupFromRecipeDoc(parsed({ controls }), where)).toEqual({ error: 'the recipe has 201 controls; a recipe may have at most 200' });
  });
});

// Hostile documents: every one is refused with a text or read into a record, never thrown.
const hostile: unknown[] = [
  null,
  42,
  'text',
  [],
  { doc: null },
  { doc: [] },
  { doc: { tervix_recipe: '1' } },
  { doc: { tervix_recipe: 1, name: 7 } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: 'many' } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [null, 3] } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: '../../etc', type: 'tervix.exposure' }] } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'constructor', type: 'tervix.exposure' }], output: 'constructor.__proto__' } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: '__proto__', type: 'tervix.exposure' }], output: '__proto__' } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure', params: [1, 2] }], output: 'e' } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure', params: { exposure: null } }], output: 'e' } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure', at: ['a', {}], curves: { l: [[0, 0], 'x', [1]] } }], output: 'e' } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure' }], output: 42 } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure' }], output: 'e', wires: [{}] } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure' }], output: 'e', inputs: [{ port: 'in', to: 'e' }] } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure' }], output: 'e', controls: [{ label: 'a', options: [{ label: 'b', set: [{ target: 'e', value: {} }] }] }] } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure' }], output: 'e', controls: [{ label: 'a', options: [] }] } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure' }], output: 'e' }, lines: { output: 'seven', nodes: Infinity } },
  { doc: { tervix_recipe: 1, name: 'x', nodes: [{ id: 'e', type: 'tervix.exposure' }], output: `e.${'x'.repeat(100_000)}` } },
];

describe('hostile recipe documents', () => {
  test.each(hostile.map((h, i) => [i, h]))('case %i gives a record or an error', (_i, doc) => {
    const r = groupFromRecipeDoc(doc, where);
    if ('error' in r) expect(typeof r.error).toBe('string');
    else expect(r.recipe.group.groupNodes!.length).toBeGreaterThan(0);
    expect(Object.prototype).not.toHaveProperty('polluted');
  });

  test('random mutations of a good document never throw', () => {
    const good = parsed({ inputs: [{ port: 'in', to: ['e'] }], wires: [{ from: 'e', to: 'b' }], output: 'b', nodes: [{ id: 'e', type: 'tervix.exposure' }, { id: 'b', type: 'tervix.blur' }], controls: [{ label: 'R', drives: ['b.radius'] }] });
    const junk: unknown[] = [null, -1, 1e308, NaN, '', 'e', 'b.out', 'e.mask', [], {}, [[0, 1]], true, 'tervix.group', { id: 'q' }];
    let seed = 12345;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    for (let round = 0; round < 400; round++) {
      const doc = JSON.parse(JSON.stringify(good)) as { doc: Record<string, unknown> };
      for (let k = 0; k < 3; k++) {
        // Pick a random container inside the document and replace one of its members.
        let at: unknown = doc.doc;
        for (let depth = 0; depth < 4; depth++) {
          const keys = at && typeof at === 'object' ? Object.keys(at) : [];
          if (keys.length === 0) break;
          const key = keys[rand(keys.length)];
          const next = (at as Record<string, unknown>)[key];
          if (next && typeof next === 'object' && rand(2) === 0) at = next;
          else {
            (at as Record<string, unknown>)[key] = junk[rand(junk.length)];
            break;
          }
        }
      }
      expect(() => groupFromRecipeDoc(doc, where)).not.toThrow();
    }
  });
});

describe('the listing of recipe files', () => {
  test('unreadable files are listed with their reason, readable ones as groups', () => {
    const list = recipesFromList([
      { path: '/r/Personal/warm.tervixrecipe', category: 'Personal', file: 'warm.tervixrecipe', parsed: parsed({}), error: null },
      { path: '/r/Looks/bad.tervixrecipe', category: 'Looks', file: 'bad.tervixrecipe', parsed: null, error: 'line 2: nodes should be a list' },
      { path: '/r/Looks/odd.tervixrecipe', category: 'Looks', file: 'odd.tervixrecipe', parsed: null, error: null },
      { path: '/r/Looks/late.tervixrecipe', category: 'Looks', file: 'late.tervixrecipe', parsed: parsed({ tervix_recipe: 3 } as Record<string, unknown>, { tervix_recipe: 1 }), error: null },
      'junk',
    ]);
    expect(list.map((r) => [r.id, r.name, r.error ?? null])).toEqual([
      ['user:Personal/warm.tervixrecipe', 'Warm', null],
      ['user:Looks/bad.tervixrecipe', 'bad.tervixrecipe', 'line 2: nodes should be a list'],
      ['user:Looks/odd.tervixrecipe', 'odd.tervixrecipe', 'the file could not be read'],
      ['user:Looks/late.tervixrecipe', 'late.tervixrecipe', 'line 1: tervix_recipe should be 1'],
    ]);
    expect(list[1]).toMatchObject({ blurb: 'line 2: nodes should be a list', category: 'Looks', path: '/r/Looks/bad.tervixrecipe' });
    expect(list[1].group.groupNodes).toEqual([]);
  });
});
