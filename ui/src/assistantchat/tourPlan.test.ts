import { describe, expect, it } from 'vitest';
import { portsConnect } from './tours';
import { stopCatalogue } from './stops';
import { readdirSync, readFileSync } from 'node:fs';
import { catalogueEntry } from '../graph/catalogue';
import { fileURLToPath } from 'node:url';
import { candidateStops, EXAMPLES_FILE, exampleNetworks, followUps, repairPlan, tourRequest, type TourMaterial } from './tourPlan';
import { readStatus, readTour } from './tourRelay';
import { simulatePlan } from './tourSim';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';

const STOPS = stopCatalogue();
const CHAPTER = { file: 'editing.md', title: 'Editing a photograph', text: 'Open a folder, pick a photograph and choose Edit.' };
const CROP: TourMaterial = { question: 'How do I crop to 16:9?', answer: '1. Choose Photo > Crop / Straighten > Crop to Aspect Ratio.\n2. Pick 16:9.', chapters: [CHAPTER], chars: 9000, workspace: 'Develop' };

describe('the stop catalogue', () => {
  it('holds the families with their ids, and port stops connect an output to an input of one kind', () => {
    for (const id of ['mode.develop', 'mode.canvas', 'tab.adjust', 'section.exposure', 'menu.photo', 'menu.photo.ratio', 'menu.photo.ratio.16-9', 'menu.photo.ratio.9-16', 'export.open', 'library.open', 'prefs.assistant', 'graph.connect', 'graph.add.blur', 'node.blur', 'port.blur.in', 'port.blur.out', 'port.output.in', 'port.image_source.out']) {
      expect(STOPS.has(id), id).toBe(true);
    }
    expect(STOPS.has('tab.tether')).toBe(false);
    expect(STOPS.has('graph.add.output')).toBe(false);
    expect(STOPS.has('graph.add.image_source')).toBe(false);
    expect(STOPS.has('port.output.out')).toBe(false);
    expect(portsConnect(STOPS.get('port.blur.out'), STOPS.get('port.output.in'))).toBe(true);
    expect(portsConnect(STOPS.get('port.output.in'), STOPS.get('port.blur.out'))).toBe(false);
    expect(portsConnect(STOPS.get('port.luminance_range_mask.mask-out'), STOPS.get('port.blur.in'))).toBe(false);
    expect(portsConnect(STOPS.get('port.luminance_range_mask.mask-out'), STOPS.get('port.blur.mask'))).toBe(true);
  });
});

describe('candidate stops and the request', () => {
  it('offers the Develop entries first, then the stops the answer names, the 16:9 row among them', () => {
    const ids = candidateStops(CROP, STOPS).map((s) => s.id);
    expect(ids.slice(0, 6)).toEqual(['mode.develop', 'tab.adjust', 'tab.layers', 'tab.history', 'tab.presets', 'tab.metadata']);
    expect(ids).toEqual(expect.arrayContaining(['menu.photo', 'menu.photo.crop', 'menu.photo.ratio', 'menu.photo.ratio.16-9', 'viewer.crop']));
    expect(ids).not.toContain('menu.photo.ratio.4-3');
    expect(ids).not.toContain('mode.graph');
    expect(ids.length).toBeLessThanOrEqual(90);
  });

  it('in the graph, the graph stops and the named node types with their ports come in; the cap holds', () => {
    const ids = candidateStops({ ...CROP, question: 'How do I blur the background?', answer: 'Add a Blur node and splice it into the wire.', workspace: 'Graph' }, STOPS).map((s) => s.id);
    expect(ids.slice(0, 2)).toEqual(['mode.graph', 'mode.canvas']);
    expect(ids).toEqual(expect.arrayContaining(['graph.splice', 'graph.add.blur', 'node.blur', 'port.blur.in', 'port.blur.out', 'port.output.in']));
    expect(ids).not.toContain('tab.adjust');
    expect(candidateStops({ ...CROP, chars: 24000, answer: `${CROP.answer} graph` }, STOPS).length).toBeLessThanOrEqual(220);
  });

  it('the request carries the question, the answer, the cut material and one line per stop, at temperature 0 by its caller', () => {
    const long = { ...CROP, chapters: [{ ...CHAPTER, text: 'x'.repeat(5000) }] };
    const [system, user] = tourRequest(long, candidateStops(long, STOPS));
    expect(system.content).toMatch(/^You turn an answer about Tervix/);
    expect(user.content).toContain('QUESTION: How do I crop to 16:9?');
    expect(user.content).toContain('menu.photo.ratio.16-9: 16:9: Crops at 16:9.');
    const material = user.content.split('GUIDE MATERIAL (an excerpt)\n')[1].split('\n\nTOUR STOPS')[0];
    expect(material.length).toBe(3150);
    expect(material.endsWith('...')).toBe(true);
  });
});

describe('repairing a plan', () => {
  it('a Blur added but never wired is spliced in right after its add', () => {
    const r = repairPlan([{ stop: 'graph.add.blur', say: 'Add a Blur node.' }, { stop: 'node.blur', say: 'Select it.' }], 'Add a Blur node, then select it.', STOPS);
    expect(r.steps.map((s) => [s.stop, s.from])).toEqual([
      ['graph.add.blur', undefined],
      ['graph.splice', 'node.blur'],
      ['node.blur', undefined],
    ]);
    expect(r.whole).toBe(true);
    expect(r.notes).toEqual(['spliced Blur in after its add']);
  });

  it('an add the answer does not name goes with its steps; an add it asks for comes in', () => {
    const r = repairPlan(
      [
        { stop: 'graph.add.vignette', say: 'Add a Vignette.' },
        { stop: 'graph.splice', say: 'Splice it.', from: 'node.vignette' },
      ],
      'Add a Blur node and splice it into the wire.',
      STOPS,
    );
    expect(r.steps.map((s) => s.stop)).toEqual(['graph.add.blur', 'graph.splice']);
    expect(r.steps[0].say).toBe('Add a Blur node: Gaussian, box or motion blur.');
    expect(r.steps[1].from).toBe('node.blur');
  });

  it('a mask node that nothing feeds gets the photograph as its input; plans without graph steps pass', () => {
    const r = repairPlan([{ stop: 'graph.add.luminance_range_mask', say: 'Add a Luminance Mask.' }], 'Add a Luminance Mask node.', STOPS);
    expect(r.steps[1]).toMatchObject({ stop: 'graph.connect', from: 'port.image_source.out', to: 'port.luminance_range_mask.in' });
    const plain = [{ stop: 'menu.photo', say: 'Open it.' }];
    expect(repairPlan(plain, 'Open Photo.', STOPS)).toEqual({ steps: plain, notes: [], whole: true });
    expect(repairPlan([], 'Nothing.', STOPS).whole).toBe(false);
  });
});

describe('repairing the wiring of a plan', () => {
  const add = (type: string) => ({ stop: `graph.add.${type}`, say: 'Add it.' });
  const BOTH = 'Add a Blur node and a Luminance Mask node.';
  const BLUR = 'Add a Blur node and splice it into the wire.';
  it.each([
    [
      'a lone output port whose text names one other node becomes the connect into its mask, which goes while the Blur is not there yet and comes back once it is',
      BOTH,
      [add('luminance_range_mask'), { stop: 'port.luminance_range_mask.mask-out', say: 'Plug this into the Blur mask.' }, add('blur')],
      [['graph.add.luminance_range_mask'], ['graph.connect', 'port.image_source.out', 'port.luminance_range_mask.in'], ['graph.add.blur'], ['graph.splice', 'node.blur'], ['graph.connect', 'port.luminance_range_mask.mask-out', 'port.blur.mask']],
    ],
    [
      'a lone port step that speaks of dragging goes',
      BLUR,
      [add('blur'), { stop: 'port.blur.out', say: 'Drag from here.' }, { stop: 'graph.splice', say: 'Splice.', from: 'node.blur' }],
      [['graph.add.blur'], ['graph.splice', 'node.blur']],
    ],
    [
      'a splice before its add moves to right after it',
      BLUR,
      [{ stop: 'graph.splice', say: 'Splice.', from: 'node.blur' }, add('blur'), { stop: 'node.blur', say: 'Select.' }],
      [['graph.add.blur'], ['graph.splice', 'node.blur'], ['node.blur']],
    ],
    [
      'a splice after a connect of its node moves to right after the add',
      BOTH,
      [add('blur'), add('luminance_range_mask'), { stop: 'graph.connect', say: 'Feed it.', from: 'port.image_source.out', to: 'port.luminance_range_mask.in' }, { stop: 'graph.connect', say: 'Mask it.', from: 'port.luminance_range_mask.mask-out', to: 'port.blur.mask' }, { stop: 'graph.splice', say: 'Splice.', from: 'node.blur' }],
      [['graph.add.blur'], ['graph.splice', 'node.blur'], ['graph.add.luminance_range_mask'], ['graph.connect', 'port.image_source.out', 'port.luminance_range_mask.in'], ['graph.connect', 'port.luminance_range_mask.mask-out', 'port.blur.mask']],
    ],
    [
      'a connect made twice goes, one into the Output already fed by the graph goes, and a disconnect frees the seat for the next',
      BLUR,
      [
        add('blur'),
        { stop: 'graph.connect', say: 'a', from: 'port.image_source.out', to: 'port.blur.in' },
        { stop: 'graph.connect', say: 'b', from: 'port.image_source.out', to: 'port.blur.in' },
        { stop: 'graph.connect', say: 'c', from: 'port.blur.out', to: 'port.output.in' },
        { stop: 'graph.disconnect', say: 'd', to: 'port.output.in' },
        { stop: 'graph.connect', say: 'e', from: 'port.blur.out', to: 'port.output.in' },
      ],
      [['graph.add.blur'], ['graph.connect', 'port.image_source.out', 'port.blur.in'], ['graph.disconnect', 'port.output.in'], ['graph.connect', 'port.blur.out', 'port.output.in']],
    ],
    [
      'a connect into a node neither in the graph nor added goes; the Blur left off the path is spliced in',
      BLUR,
      [add('blur'), { stop: 'graph.connect', say: 'Into Curves.', from: 'port.blur.out', to: 'port.curves.in' }],
      [['graph.add.blur'], ['graph.splice', 'node.blur']],
    ],
    [
      'a mask node the graph refuses to splice is fed instead, and the one maskable node the answer names is added, spliced and given the mask',
      'Add a Luminance Mask node and use it as the mask of a Blur.',
      [add('luminance_range_mask'), { stop: 'graph.splice', say: 'Drop it on the wire.', from: 'node.luminance_range_mask' }],
      [['graph.add.luminance_range_mask'], ['graph.connect', 'port.image_source.out', 'port.luminance_range_mask.in'], ['graph.add.blur'], ['graph.splice', 'node.blur'], ['graph.connect', 'port.luminance_range_mask.mask-out', 'port.blur.mask']],
    ],
    [
      'a Blur whose mask the answer describes gets the one mask node the answer names, fed and wired',
      'Add a Blur node and splice it in. Give the Blur a Luminance Mask as its mask, so only the shadows soften.',
      [add('blur'), { stop: 'graph.splice', say: 'Splice.', from: 'node.blur' }],
      [['graph.add.blur'], ['graph.splice', 'node.blur'], ['graph.add.luminance_range_mask'], ['graph.connect', 'port.image_source.out', 'port.luminance_range_mask.in'], ['graph.connect', 'port.luminance_range_mask.mask-out', 'port.blur.mask']],
    ],
  ])('%s', (_, answer, plan, want) => {
    const r = repairPlan(plan, answer, STOPS);
    const line = (w: ReadonlyArray<string | undefined>) => w.filter((x) => x !== undefined).join(' ');
    expect(r.steps.map((s) => line([s.stop, s.from, s.to]))).toEqual(want.map(line));
    expect(r.whole).toBe(true);
  });

  it('the copy is of the graph on screen: a Blur already in it takes the mask; without it the Blur is added', () => {
    const plan = [add('luminance_range_mask'), { stop: 'graph.connect', say: 'Into the Blur mask.', from: 'port.luminance_range_mask.mask-out', to: 'port.blur.mask' }];
    const answer = "Add a Luminance Mask node and wire it into the Blur's mask.";
    const base = initialState();
    const withBlur = reduce(reduce(base, { type: 'add_node', node: { id: 'b1', type: 'tervix.blur' } }), { type: 'splice_node_into_wire', id: 'b1', from: 'profile', to: 'output', toPort: 'in' });
    expect(withBlur.wires.some((w) => w.from === 'b1' && w.to === 'output')).toBe(true);
    const line = (s: { stop: string; from?: string; to?: string }) => [s.stop, s.from, s.to].filter(Boolean).join(' ');
    const onScreen = repairPlan(plan, answer, STOPS, withBlur);
    expect(onScreen.steps.map(line)).toEqual(['graph.add.luminance_range_mask', 'graph.connect port.image_source.out port.luminance_range_mask.in', 'graph.connect port.luminance_range_mask.mask-out port.blur.mask']);
    expect(onScreen.whole).toBe(true);
    const fresh = repairPlan(plan, answer, STOPS, base);
    expect(fresh.steps.map(line)).toEqual(['graph.add.luminance_range_mask', 'graph.connect port.image_source.out port.luminance_range_mask.in', 'graph.add.blur', 'graph.splice node.blur', 'graph.connect port.luminance_range_mask.mask-out port.blur.mask']);
    expect(fresh.notes).toContain('dropped the connect from port.luminance_range_mask.mask-out to port.blur.mask: a node it wires is not there yet');
  });

  it('a mask that nothing can take leaves the plan unwhole: no tour', () => {
    const r = repairPlan([add('luminance_range_mask')], 'Add a Luminance Mask node.', STOPS);
    expect(r.steps.map((s) => s.stop)).toEqual(['graph.add.luminance_range_mask', 'graph.connect']);
    expect(r.whole).toBe(false);
  });
});

describe('playing a plan on the graph', () => {
  const add = (type: string) => ({ stop: `graph.add.${type}`, say: '' });
  const connect = (from: string, to: string) => ({ stop: 'graph.connect', say: '', from, to });
  it.each([
    ['redundant', [connect('port.image_source.out', 'port.standard_color.in')], 0],
    ['refused', [add('blur'), connect('port.blur.out', 'port.output.in')], 1],
    ['refused', [add('blur'), { stop: 'graph.splice', say: '', from: 'node.blur' }, connect('port.exposure.out', 'port.blur.in')], 2],
    ['missing', [{ stop: 'graph.splice', say: '', from: 'node.vignette' }], 0],
    ['redundant', [add('blur'), { stop: 'graph.splice', say: '', from: 'node.blur' }, { stop: 'graph.splice', say: '', from: 'node.blur' }], 2],
  ] as const)('a step the graph does not take: %s at %i', (why, steps, index) => {
    expect(simulatePlan(initialState(), steps).drop).toEqual({ index, why });
  });

  it('the problems of the added nodes come in repair order, and a clean plan has none', () => {
    const played = simulatePlan(initialState(), [add('luminance_range_mask'), add('blur'), add('vignette'), connect('port.vignette.out', 'port.blur.in')]);
    expect(played.drop).toBeNull();
    expect(played.problems.map((p) => [p.kind, p.type.replace('tervix.', '')])).toEqual([
      ['off-path', 'blur'],
      ['off-path', 'vignette'],
      ['mask-unfed', 'luminance_range_mask'],
      ['mask-unused', 'luminance_range_mask'],
    ]);
    const clean = simulatePlan(initialState(), [add('blur'), { stop: 'graph.splice', say: '', from: 'node.blur' }]);
    expect(clean.problems).toEqual([]);
    const blur = clean.added[0].id;
    expect(clean.state.wires.filter((w) => w.from === blur || w.to === blur).map((w) => `${w.from}>${w.to}`)).toEqual(['profile>' + blur, blur + '>output']);
  });

  it('a picture node on the path with nothing in its picture seat has no picture in', () => {
    const played = simulatePlan(initialState(), [add('blur'), { stop: 'graph.disconnect', say: '', to: 'port.output.in' }, connect('port.blur.out', 'port.output.in')]);
    expect(played.problems.map((p) => p.kind)).toEqual(['no-picture-in']);
  });
});

describe('follow-ups', () => {
  it('a menu tour suggests its chapter and a related control; a node tour the neighbouring node', () => {
    expect(followUps([{ stop: 'menu.photo.ratio.16-9', say: '' }], STOPS, [CHAPTER])).toEqual([
      { label: 'How Editing a photograph works', kind: 'help', file: 'editing.md' },
      { label: 'How do I use Copy Edits?', kind: 'ask', question: 'How do I use Copy Edits?' },
    ]);
    const graph = followUps([{ stop: 'graph.add.blur', say: '' }], STOPS, []);
    expect(graph).toHaveLength(1);
    expect(graph[0]).toMatchObject({ kind: 'ask' });
    expect(graph[0].label).toMatch(/^What the .+ node does$/);
  });
});

describe('example networks of the guide', () => {
  const page = readFileSync(fileURLToPath(new URL('../../../docs/user-guide/graph/examples.md', import.meta.url)), 'utf8');
  const GUIDE = [{ file: EXAMPLES_FILE, title: 'Example networks', text: page }];

  it('the guide page lists its networks with the node types their wires name, not the section on building your own', () => {
    const nets = exampleNetworks(page);
    expect(nets.map((n) => n.title)).toEqual(['Soften only the shadows', 'Darken a bright sky', 'Blur the background by distance', 'Grain over the finished tones']);
    expect(nets[0].types).toEqual(expect.arrayContaining(['tervix.blur', 'tervix.luminance_range_mask', 'tervix.exposure', 'tervix.tone_profile', 'tervix.image_source']));
    expect(nets[2].types).toEqual(expect.arrayContaining(['tervix.depth_map', 'tervix.dof']));
    // Every wire of every network joins two cards the catalogue knows or a renamed card.
    for (const n of nets) for (const line of n.wiring.split('\n')) expect(line).toMatch(/^[A-Z][\w ]*\.\w+ -> [A-Z][\w ]*\.\w+$/);
  });

  it.each([
    ['a code block before any section, a section without one and the one on building your own', '```\nBlur.out -> Output.in\n```\n## Plain\nNo code.\n## Building your own\n```\nGrain.out -> Output.in\n```\n', []],
    ['only the first code block of a section', '## Two blocks\n```\nBlur.out -> Output.in\n```\n```\nGrain.out -> Output.in\n```\n', [['Two blocks', ['tervix.output', 'tervix.blur']]]],
    ['an unclosed block', '## Open\n```\nBlur.out -> Output.in\n', []],
  ])('reading skips %s', (_, text, want) => {
    expect(exampleNetworks(text).map((n) => [n.title, n.types])).toEqual(want);
  });

  it.each([
    ['graph.add.blur', 'Soften only the shadows'],
    ['graph.add.linear_mask', 'Darken a bright sky'],
    ['graph.add.dof', 'Blur the background by distance'],
    ['graph.add.grain', 'Grain over the finished tones'],
  ])('a tour adding %s follows up with the example network %s', (stop, title) => {
    const ups = followUps([{ stop, say: '' }], STOPS, GUIDE);
    expect(ups).toEqual([{ label: `Example network: ${title}`, kind: 'ask', question: `How do I build the "${title}" example network in the graph?` }]);
  });

  it('every page of the node reference is named for a type of the catalogue, titled with its name, and a tour of that type opens it first', () => {
    const folder = fileURLToPath(new URL('../../../docs/user-guide/graph/nodes/', import.meta.url));
    const files = readdirSync(folder).filter((f) => f.endsWith('.md'));
    expect(files.length).toBeGreaterThan(0);
    const chapters = files.map((f) => {
      const text = readFileSync(`${folder}${f}`, 'utf8');
      return { file: `graph/nodes/${f}`, title: /^# (.+)$/m.exec(text)?.[1] ?? '', text };
    });
    for (const c of chapters) {
      const type = `tervix.${c.file.slice('graph/nodes/'.length, -3)}`;
      expect(catalogueEntry(type)?.name, c.file).toBe(c.title);
    }
    expect(followUps([{ stop: 'graph.add.blur', say: '' }], STOPS, [...GUIDE, ...chapters])).toEqual([
      { label: 'Blur in the node reference', kind: 'help', file: 'graph/nodes/blur.md' },
      { label: 'Example network: Soften only the shadows', kind: 'ask', question: 'How do I build the "Soften only the shadows" example network in the graph?' },
    ]);
  });

  it('a node no example wires follows up with its neighbour, and the material with the examples page offers their node types', () => {
    const ups = followUps([{ stop: 'graph.add.vignette', say: '' }], STOPS, GUIDE);
    expect(ups).toHaveLength(1);
    expect(ups[0].label).toMatch(/^What the .+ node does$/);
    const ids = candidateStops({ ...CROP, question: 'How do I use the graph?', answer: 'See the examples.', chapters: GUIDE, workspace: 'Graph' }, STOPS).map((s) => s.id);
    expect(ids).toEqual(expect.arrayContaining(['graph.add.luminance_range_mask', 'node.dof', 'port.depth_map.depth-out']));
  });
});

describe('tours between windows', () => {
  it('a received tour keeps known stops only, at most 16 steps, with bounded texts; anything else is no tour', () => {
    const known = (id: string) => STOPS.has(id);
    const steps = Array.from({ length: 30 }, (_, i) => ({ stop: i % 2 ? 'menu.photo' : 'menu.nope', say: 'y'.repeat(1000) }));
    const t = readTour({ id: 'tour-1', question: 'q', steps, followUps: [{ label: 'a', kind: 'help', file: 'editing.md' }, { label: 'b', kind: 'other' }] }, known);
    expect(t?.steps).toHaveLength(8);
    expect(t?.steps[0].say).toHaveLength(600);
    expect(t?.followUps).toEqual([{ label: 'a', kind: 'help', file: 'editing.md', question: undefined }]);
    for (const bad of [null, 'tour', { id: 1, steps: [] }, { id: 'x', steps: [{ stop: 'menu.nope' }] }, { id: 'x', steps: [null, 3] }]) expect(readTour(bad, known)).toBeNull();
    expect(readStatus({ id: 'tour-1', status: 'stopped', steps: 3 })).toEqual({ id: 'tour-1', status: 'stopped', steps: 3 });
    expect(readStatus({ id: 'tour-1', status: 'lost' })).toBeNull();
  });
});
