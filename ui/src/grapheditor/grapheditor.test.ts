import { describe, expect, test } from 'vitest';
import { newNode } from '../graph/edit';
import type { GraphNode, GraphWire } from '../graph/model';
import { recipeDocFromGroup, type RecipeRecord } from '../graph/recipeDoc';
import { settingsPlace } from './CanvasWorkspace';
import { backdropFor, canTake, connectSteps, dropSeat, dropSource, inputSeats, litSeats, marqueeHits, menuHeading, outputSeat, searchNodes, shapedWires, spliceCandidate, toGraph, wireHint, type Level } from './layout';
import { globMatcher } from '../sectionface/glob';
import { paletteRows, pickable } from './paletteRows';
import { RecipeShelf, type RecipeBackend } from './recipeOps';

const at = (type: string, id: string, x: number, y = 24, extra: Partial<GraphNode> = {}) => newNode(type, id, { x, y, ...extra });
const wire = (from: string, to: string, toPort = 'in', kind = 'image'): GraphWire => ({ from, to, toPort, kind });

/** The default chain: photograph, colour, exposure, tone profile, output. */
function chain(): Level {
  const nodes = [
    at('tervix.image_source', 'src', 24),
    at('tervix.exposure', 'exposure', 224),
    at('tervix.tone_profile', 'profile', 424),
    at('tervix.output', 'output', 624),
    at('tervix.radial_mask', 'radial', 224, 200),
    at('tervix.levels', 'levels', 424, 300),
  ];
  return { nodes, wires: [wire('src', 'exposure'), wire('exposure', 'profile'), wire('profile', 'output')], group: null };
}

describe('seats', () => {
  test.each<[string, Partial<GraphNode>, Array<[string, number, number, boolean]>]>([
    ['one picture input', { hasIn: true }, [['in', 0, 39.5, false]]],
    ['two', { hasIn: true, hasIn2: true }, [['in', 0, 30.5, false], ['in2', 0, 52.5, false]]],
    ['three', { hasIn: true, hasIn2: true, hasIn3: true }, [['in', 0, 24.5, false], ['in2', 0, 40.5, false], ['in3', 0, 56.5, false]]],
    ['mask, alpha and depth along the bottom', { hasIn: true, maskIn: true, alphaIn: true, depthIn: true }, [['in', 0, 39.5, false], ['mask', 9, 78, true], ['alpha', 39, 78, true], ['depth', 69, 78, true]]],
    ['depth without a mask', { hasIn: true, depthIn: true }, [['in', 0, 39.5, false], ['depth', 9, 78, true]]],
  ])('%s', (_l, flags, want) => {
    const n: GraphNode = { id: 'n', type: 'tervix.blur', x: 0, y: 0, hasIn: false, maskIn: false, ...flags };
    expect(inputSeats(n).map((s) => [s.seat, s.at.x, s.at.y, s.bottom])).toEqual(want);
  });

  test('the output sits higher when the card also gives depth', () => {
    expect(outputSeat({ id: 'a', type: 't', x: 10, y: 0, hasOut: true }, 'out')).toEqual({ x: 150, y: 39.5 });
    expect(outputSeat({ id: 'a', type: 't', x: 10, y: 0, hasOut: true, depthOut: true }, 'out')).toEqual({ x: 150, y: 28.5 });
    expect(outputSeat({ id: 'a', type: 't', x: 0, y: 0, hasOut: true }, 'depth')).toBeNull();
  });

  test('pointer positions become graph units', () => {
    expect(toGraph({ x: 150, y: 90 }, { x: 50, y: 10, zoom: 2 })).toEqual({ x: 50, y: 40 });
  });
});

describe('wiring', () => {
  test('a seat that would close a loop never lights', () => {
    const lv = chain();
    const lit = litSeats(lv, { from: 'profile' });
    expect(lit.has('exposure:in')).toBe(false);
    expect(lit.has('levels:in')).toBe(true);
    expect(canTake(lv, { from: 'profile' }, lv.nodes[1], 'in')).toBe(false);
  });

  test('lifting a wire leaves it out of the loop check', () => {
    const lv = chain();
    const lifted = lv.wires[1];
    // exposure -> profile lifted: profile may now feed... nothing upstream of itself still.
    expect(canTake(lv, { from: 'exposure', lifted }, lv.nodes[2], 'in')).toBe(true);
    expect(canTake(lv, { from: 'exposure' }, lv.nodes[2], 'in')).toBe(true);
    expect(canTake({ ...lv, wires: [...lv.wires, wire('profile', 'levels')] }, { from: 'levels' }, lv.nodes[1], 'in')).toBe(false);
  });

  test.each<[string, string, string, boolean]>([
    ['a picture into a picture seat', 'exposure', 'levels:in', true],
    ['a mask into a mask seat', 'radial', 'levels:mask', true],
    ['a mask into a picture seat', 'radial', 'levels:in', false],
    ['a picture into a mask seat', 'exposure', 'levels:mask', false],
    ['into the photograph', 'exposure', 'src:in', false],
    ['into itself', 'levels', 'levels:in', false],
  ])('%s', (_l, from, target, ok) => {
    const lv = chain();
    const [id, seat] = target.split(':');
    const node = lv.nodes.find((n) => n.id === id)!;
    expect(canTake(lv, { from }, node, seat)).toBe(ok);
  });

  test('groups take wires only when they are recipes, and only into picture or depth seats', () => {
    const plain = { ...newNode('tervix.group', 'g', { x: 700, y: 200 }), isGroup: true, hasIn: true, maskIn: true, groupNodes: [] };
    const recipe = { ...plain, id: 'r', recipe: 'user:Personal/warm.tervixrecipe' };
    const lv: Level = { nodes: [...chain().nodes, plain, recipe], wires: chain().wires, group: null };
    expect(canTake(lv, { from: 'exposure' }, plain, 'in')).toBe(false);
    expect(canTake(lv, { from: 'exposure' }, recipe, 'in')).toBe(true);
    expect(canTake(lv, { from: 'radial' }, recipe, 'mask')).toBe(false);
  });

  test('a wire dropped on the seat it already holds from the same source changes nothing', () => {
    const lv = chain();
    expect(connectSteps(lv, { from: 'exposure' }, 'profile', 'in')).toEqual([]);
  });

  test('a wire dropped on a held seat replaces the wire there in one list of steps', () => {
    const lv = chain();
    expect(connectSteps(lv, { from: 'src' }, 'profile', 'in')).toEqual([
      { type: 'disconnect', to: 'profile', toPort: 'in' },
      { type: 'connect', wire: { from: 'src', to: 'profile', toPort: 'in' } },
    ]);
  });

  test("the invert-mask node's in and mask seats hold one wire", () => {
    const inv = at('tervix.invert_mask', 'inv', 600, 300);
    const lv: Level = { nodes: [...chain().nodes, inv], wires: [...chain().wires, wire('radial', 'inv', 'mask', 'mask')], group: null };
    const steps = connectSteps(lv, { from: 'radial' }, 'inv', 'in');
    expect(steps[0]).toEqual({ type: 'disconnect', to: 'inv', toPort: 'mask' });
  });

  test('a drop takes the nearest lit seat within reach, else the side seat nearest in height over a card', () => {
    const lv = chain();
    const lit = litSeats(lv, { from: 'exposure' });
    expect(dropSeat(lv, lit, { x: 426, y: 340 })).toEqual({ node: 'levels', seat: 'in' });
    expect(dropSeat(lv, lit, { x: 520, y: 310 })).toEqual({ node: 'levels', seat: 'in' });
    expect(dropSeat(lv, lit, { x: 900, y: 900 })).toBeNull();
  });
});

describe('a wire drawn backwards from an empty seat', () => {
  test('lands on the nearest output that can feed the seat, or the card under the pointer', () => {
    const lv = chain();
    const levels = lv.nodes[5];
    expect(dropSource(lv, levels, 'in', { x: 364, y: 63 })).toEqual({ from: 'exposure' });
    expect(dropSource(lv, levels, 'in', { x: 260, y: 40 })).toEqual({ from: 'exposure' });
    expect(dropSource(lv, levels, 'mask', { x: 364, y: 239 })).toEqual({ from: 'radial' });
    // A picture output into the mask seat, or a source downstream of the target (a loop), refuse.
    expect(dropSource(lv, levels, 'mask', { x: 260, y: 40 })).toBeNull();
    const looped = { ...lv, wires: [...lv.wires, wire('levels', 'profile', 'in2')] };
    expect(dropSource(looped, levels, 'in', { x: 460, y: 40 })).toBeNull();
    expect(dropSource(lv, levels, 'in', { x: 2000, y: 2000 })).toBeNull();
  });
});

describe('moving cards', () => {
  test('an unwired card near a wire would splice; a wired one only while wanted', () => {
    const lv = chain();
    const levels = { ...lv.nodes[5], x: 324 - 70 + 70, y: 24 };
    const near = { ...lv, nodes: lv.nodes.map((n) => (n.id === 'levels' ? levels : n)) };
    expect(spliceCandidate(near, levels, false)).toEqual(lv.wires[1]);
    const wired = { ...near, wires: [...near.wires, wire('levels', 'output', 'in2')] };
    expect(spliceCandidate(wired, levels, false)).toBeNull();
    expect(spliceCandidate(wired, levels, true)).toEqual(lv.wires[1]);
  });

  test('the photograph, the output and mask makers never splice into a picture wire', () => {
    const lv = chain();
    const radial = { ...lv.nodes[4], x: 324, y: 24 };
    const level = { ...lv, nodes: lv.nodes.map((n) => (n.id === 'radial' ? radial : n)) };
    expect(spliceCandidate(level, radial, true)).toBeNull();
  });

  test('far from every wire nothing is offered', () => {
    const lv = chain();
    expect(spliceCandidate(lv, lv.nodes[5], true)).toBeNull();
  });

  test('a marquee selects every card it overlaps; one touching no card selects none', () => {
    const lv = chain();
    expect(marqueeHits(lv.nodes, { x: 200, y: 0, w: 250, h: 40 })).toEqual(['exposure', 'profile']);
    expect(marqueeHits(lv.nodes, { x: 1000, y: 1000, w: 50, h: 50 })).toEqual([]);
  });
});

describe('the surface around the cards', () => {
  test('wire hints name both ends and their forms', () => {
    const lv = chain();
    const [src, exposure] = lv.nodes;
    expect(wireHint(lv.wires[0], src, exposure, { shaped: false, unnamed: false })).toBe(
      'Image Source.rgb > Exposure.rgb · click selects (DELETE removes), drag an end to re-route',
    );
    const m = wire('radial', 'levels', 'mask', 'mask');
    expect(wireHint(m, lv.nodes[4], lv.nodes[5], { shaped: false, unnamed: false })).toMatch(/^Radial Mask\.alpha > Levels\.alpha · /);
    expect(wireHint(lv.wires[2], lv.nodes[2], lv.nodes[3], { shaped: true, unnamed: false })).toContain(' · display-shaped: the Tone Profile has already rendered this for the screen');
  });

  test('wires after an enabled tone profile carry display-shaped values; a disabled one shapes nothing', () => {
    const lv = chain();
    expect([...shapedWires(lv)]).toEqual([lv.wires[2]]);
    const off = { ...lv, nodes: lv.nodes.map((n) => (n.id === 'profile' ? { ...n, enabled: false } : n)) };
    expect(shapedWires(off).size).toBe(0);
  });

  test.each<[string, string, boolean]>([
    ['exp', 'Exposure', true],
    ['EXP', 'Exposure', true],
    ['ex*re', 'Exposure', true],
    ['e?posure', 'Exposure', true],
    ['ex*x', 'Exposure', false],
    ['(', '(x)', true],
    ['', 'anything', false],
  ])('search "%s" against "%s"', (pattern, name, hit) => {
    expect(globMatcher(pattern)(name)).toBe(hit);
  });

  test('search selects by name or id', () => {
    expect(searchNodes(chain().nodes, 'prof*')).toEqual(['profile']);
  });

  test('a backdrop takes the number above the highest and wraps the selection with its margins', () => {
    const lv = chain();
    const made = backdropFor([{ id: 'bd_4', name: 'Backdrop 4', x: 0, y: 0, w: 200, h: 100, color: 0 }, { id: 'odd', name: 'x', x: 0, y: 0, w: 200, h: 100, color: 0 }], [lv.nodes[1], lv.nodes[2]], { x: 0, y: 0 }, 5);
    expect(made).toEqual({ id: 'bd_5', name: 'Backdrop 5', color: 2, x: 200, y: -16, w: 388, h: 142 });
    expect(backdropFor([], [], { x: 10.4, y: 20.6 }, 5)).toEqual({ id: 'bd_1', name: 'Backdrop 1', color: 0, x: 10, y: 21, w: 340, h: 220 });
  });

  test('the menu heading counts the selection', () => {
    expect([0, 1, 3].map(menuHeading)).toEqual(['NO NODES SELECTED', '1 NODE SELECTED', '3 NODES SELECTED']);
  });
});

describe('canvas floating settings', () => {
  const view = { x: 0, y: 0, zoom: 1 };
  test('a node near the right edge gets its settings on its left', () => {
    expect(settingsPlace({ x: 900, y: 100 }, view, { w: 1200, h: 800 })).toEqual({ left: 900 - 12 - 312, top: 100, width: 312 });
  });
  test('a node with room gets them on its right, the top held inside its bounds', () => {
    expect(settingsPlace({ x: 100, y: 0 }, view, { w: 1200, h: 800 })).toEqual({ left: 100 + 190 + 12, top: 52, width: 312 });
    expect(settingsPlace({ x: 100, y: 790 }, { x: 0, y: 0, zoom: 1 }, { w: 1200, h: 800 }).top).toBe(580);
    expect(settingsPlace({ x: 100, y: 100 }, view, { w: 1200, h: 800 }, 1.25).width).toBe(390);
  });
});

describe('the node palette', () => {
  const recipes = [
    { id: 'user:Personal/warm', name: 'Warm look', blurb: 'A warm look' },
    { id: 'user:Personal/bad', name: 'bad.tervixrecipe', blurb: 'line 3: oops', error: 'line 3: oops' },
  ];

  test('recent nodes first with an empty query, filled up by name and cut to the setting (5 to 20, else 10)', () => {
    const list = paletteRows('', null, ['tervix.levels', 'tervix.blur', 'tervix.curves'], 2, recipes);
    expect(list.heading).toBe('Recent');
    expect(list.nodes).toHaveLength(5);
    expect(list.nodes.slice(0, 3).map((e) => e.type)).toEqual(['tervix.levels', 'tervix.blur', 'tervix.curves']);
    const rest = list.nodes.slice(3).map((e) => e.name);
    expect(rest).toEqual([...rest].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' })));
    expect(paletteRows('', null, [], 99, []).nodes).toHaveLength(20);
    expect(paletteRows('', null, [], Number.NaN, []).nodes).toHaveLength(10);
    expect(paletteRows('', null, Array(12).fill('tervix.levels'), 7.4, []).nodes.filter((e) => e.type === 'tervix.levels')).toHaveLength(1);
  });

  test('"Lev" finds Levels first; a category keeps to its nodes', () => {
    expect(paletteRows('Lev', null, [], 10, recipes).nodes[0].type).toBe('tervix.levels');
    const color = paletteRows('', 'color', ['tervix.levels', 'tervix.blur'], 10, recipes);
    expect(color.heading).toBe('Color');
    expect(color.nodes.every((e) => e.cat === 'color')).toBe(true);
    // A category lists every one of its node types by name, past the count and without recents first.
    expect(color.nodes.length).toBeGreaterThan(10);
    const names = color.nodes.map((e) => e.name);
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' })));
    expect(paletteRows('', null, [], 10, []).heading).toBe('Nodes');
  });

  test('a recipe that failed to read is listed but skipped by the keys; nothing matching gives no rows', () => {
    const list = paletteRows('', null, [], 10, recipes);
    expect(list.recipes).toHaveLength(2);
    expect(pickable(list).filter((r) => r.kind === 'recipe')).toHaveLength(1);
    const none = paletteRows('zzqqxx', null, [], 10, recipes);
    expect(pickable(none)).toEqual([]);
  });
});

describe('recipe operations', () => {
  function shelfWith(backend: Partial<RecipeBackend>) {
    const actions: Array<{ type: string; [k: string]: unknown }> = [];
    const full: RecipeBackend = { list: async () => [], save: async () => '/r/x', rename: async () => null, trash: async () => null, import: async () => ({ imported: 0, failed: [] }), export: async () => '/out/x', loadSettings: async () => null, saveSettings: async () => null, ...backend };
    return { shelf: new RecipeShelf((a) => actions.push(a), full), actions };
  }
  const group = (): GraphNode => ({
    ...newNode('tervix.group', 'g1'),
    name: 'Warm',
    isGroup: true,
    groupNodes: [newNode('tervix.exposure', 'exposure_g1')],
    groupWires: [],
    groupBoundary: [{ from: '', to: 'exposure_g1', toPort: 'in', kind: 'image', groupPort: 'in' }, { from: 'exposure_g1', to: '', toPort: 'in', kind: 'image', groupPort: 'out' }],
  });
  const record = (g: GraphNode): RecipeRecord => ({ schema: 1, id: 'user_1', name: 'Warm', blurb: 'x', builtin: false, group: g });
  const notices = (actions: Array<{ type: string; text?: unknown }>) => actions.filter((a) => a.type === 'set_notice').map((a) => a.text);

  test('a save writes the document and refreshes the list', async () => {
    const saved: string[] = [];
    const { shelf, actions } = shelfWith({ save: async (_c, doc) => void saved.push(doc) });
    await shelf.runOps([{ kind: 'save', recipe: record(group()) }]);
    expect(JSON.parse(saved[0])).toEqual((recipeDocFromGroup(group(), { name: 'Warm', category: 'Personal' }) as { doc: unknown }).doc);
    expect(notices(actions)).toEqual(['Saved recipe "Warm": it is in the node palette under Recipes']);
    expect(actions.at(-1)?.type).toBe('set_user_recipes');
  });

  test('a group that cannot be a recipe is refused; a failing write keeps it as not saved', async () => {
    const refused = shelfWith({});
    await refused.shelf.runOps([{ kind: 'save', recipe: record({ ...group(), groupNodes: [] }) }]);
    expect(refused.actions.map((a) => a.type)).toEqual(['recipe_refused', 'set_notice']);
    expect(notices(refused.actions)).toEqual(['Recipe "Warm" was not saved: Warm has no nodes inside']);

    const failing = shelfWith({ save: async () => Promise.reject(new Error('Error: disk full')) });
    await failing.shelf.runOps([{ kind: 'save', recipe: record(group()) }]);
    expect(failing.actions.find((a) => a.type === 'recipe_not_saved')?.recipe).toMatchObject({ id: 'user_1', error: 'Not saved: disk full' });
    expect(notices(failing.actions)).toEqual(['Recipe "Warm" was not saved: disk full']);
    expect(failing.shelf.notSaved).toHaveLength(1);
  });

  test('only the newest refresh lands', async () => {
    let release: (v: unknown) => void = () => undefined;
    const slow = new Promise((r) => (release = r));
    let calls = 0;
    const { shelf, actions } = shelfWith({ list: () => (++calls === 1 ? slow : Promise.resolve([])) });
    const first = shelf.refresh();
    await shelf.refresh();
    release([{ file: 'late.tervixrecipe', category: 'Personal', parsed: null, error: 'x' }]);
    await first;
    expect(actions.filter((a) => a.type === 'set_user_recipes')).toEqual([{ type: 'set_user_recipes', recipes: [] }]);
  });

  test('a settings recipe that converts and writes is marked moved, and its old id finds the new file recipe', async () => {
    const good = record(group());
    const broken = { ...record({ ...group(), groupNodes: [] }), id: 'user_2', name: 'Empty' };
    const earlier = { id: 'user_0', movedTo: '/r/Personal/old.tervixrecipe' };
    let written: unknown = null;
    const parsed = recipeDocFromGroup(group(), { name: 'Warm', category: 'Personal' }) as { doc: unknown };
    const { shelf, actions } = shelfWith({
      loadSettings: async () => JSON.stringify([good, broken, earlier]),
      save: async () => '/r/Personal/Warm.tervixrecipe',
      saveSettings: async (json) => void (written = JSON.parse(json)),
      list: async () => [
        { path: '/r/Personal/Warm.tervixrecipe', category: 'Personal', file: 'Warm.tervixrecipe', parsed: { doc: parsed.doc, lines: {} }, error: null },
        { path: '/r/Personal/old.tervixrecipe', category: 'Personal', file: 'old.tervixrecipe', parsed: null, error: 'x' },
      ],
    });
    await shelf.moveSettingsRecipesToFiles();
    expect(written).toEqual([
      { ...good, movedTo: '/r/Personal/Warm.tervixrecipe', movedId: 'user:Personal/Warm.tervixrecipe' },
      broken,
      earlier,
    ]);
    await shelf.refresh();
    const listed = actions.at(-1)?.recipes as Array<{ id: string; aliases?: string[] }>;
    expect(listed.map((r) => [r.id, r.aliases])).toEqual([
      ['user:Personal/Warm.tervixrecipe', ['user_1']],
      ['user:Personal/old.tervixrecipe', ['user_0']],
      ['user_2', undefined],
    ]);
  });

  test.each([
    ['its own category', 'Portraits', 'Portraits'],
    ['no category', undefined, undefined],
  ])('a settings recipe with %s is written into the default folder with its document as the settings store had it', async (_what, category, written) => {
    const saves: Array<[string, { category?: string }]> = [];
    const stored = { ...record(group()), ...(category === undefined ? {} : { category }) };
    const { shelf } = shelfWith({ loadSettings: async () => JSON.stringify([stored]), save: async (c, doc) => (saves.push([c, JSON.parse(doc)]), '/r/Personal/Warm.tervixrecipe') });
    await shelf.moveSettingsRecipesToFiles();
    expect(saves.map(([c, doc]) => [c, doc.category])).toEqual([['Personal', written]]);
  });

  test('an unreadable settings list moves nothing', async () => {
    let saves = 0;
    const { shelf } = shelfWith({ loadSettings: async () => '{broken', save: async () => void (saves += 1) });
    await shelf.moveSettingsRecipesToFiles();
    expect(saves).toBe(0);
    expect(shelf.settingsRecipes).toEqual([]);
  });

  test('import and export notices', async () => {
    const { shelf, actions } = shelfWith({ import: async () => ({ imported: 2, failed: [['a.tervixrecipe', 'line 1: no']] }) });
    await shelf.importFiles();
    expect(notices(actions)).toEqual(['Imported 2 recipes. Not imported: a.tervixrecipe: line 1: no']);
    await shelf.exportRecipe(record(group()));
    await shelf.exportRecipe(record({ ...group(), groupNodes: [] }));
    expect(notices(actions).slice(1)).toEqual(['Exported Warm to /out/x', 'Warm cannot be exported: Warm has no nodes inside']);
  });
});

describe('node thumbnails', () => {
  test('a replaced picture gives its object address back; the same one is kept', async () => {
    const { ThumbCache, readThumbAnswer } = await import('./thumbs');
    const revoked: string[] = [];
    const cache = new ThumbCache((u) => revoked.push(u));
    cache.put('p1', 'exposure', 'blob:a');
    cache.put('p1', 'exposure', 'blob:a');
    cache.put('p2', 'exposure', 'blob:b');
    expect(revoked).toEqual([]);
    cache.put('p1', 'exposure', 'blob:c');
    expect(revoked).toEqual(['blob:a']);
    expect([cache.get('p1', 'exposure'), cache.get('p2', 'exposure')]).toEqual(['blob:c', 'blob:b']);
    cache.clear();
    expect(revoked.sort()).toEqual(['blob:a', 'blob:b', 'blob:c']);
    expect(readThumbAnswer({ a: 'data:x', b: '', c: 3 })).toEqual([['a', 'data:x']]);
    expect(readThumbAnswer(['x'])).toEqual([]);
  });
});

describe('catalog photo picker', () => {
  test('up a folder and the name filter', async () => {
    const { filterImages, parentFolder } = await import('../sectionface/CatalogPicker');
    expect(parentFolder('/photos/2024/trip/')).toBe('/photos/2024');
    expect(parentFolder('/photos')).toBe('/');
    expect(parentFolder('/')).toBeNull();
    expect(parentFolder('C:\\Photos\\Trip')).toBe('C:\\Photos');
    const images = ['IMG_4301.jpg', 'IMG_4302.jpg', 'beach.tif'].map((name, i) => ({ id: String(i), name, folderId: 1, edited: false }));
    expect(filterImages(images, 'IMG_43*').map((i) => i.name)).toEqual(['IMG_4301.jpg', 'IMG_4302.jpg']);
    expect(filterImages(images, 'beach').map((i) => i.name)).toEqual(['beach.tif']);
    expect(filterImages(images, 'IMG_430?.jpg')).toHaveLength(2);
    expect(filterImages(images, '  ')).toHaveLength(3);
  });
});
