import { describe, expect, it } from 'vitest';
import { portsConnect } from './tours';
import { stopCatalogue } from './stops';
import { candidateStops, followUps, repairPlan, tourRequest, type TourMaterial } from './tourPlan';
import { readStatus, readTour } from './tourRelay';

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
  it.each([
    [
      'a lone output port whose text names one other node becomes the connect into its mask; the mask is fed, the Blur spliced in',
      [add('luminance_range_mask'), { stop: 'port.luminance_range_mask.mask-out', say: 'Plug this into the Blur mask.' }, add('blur')],
      [['graph.add.luminance_range_mask'], ['graph.connect', 'port.image_source.out', 'port.luminance_range_mask.in'], ['graph.connect', 'port.luminance_range_mask.mask-out', 'port.blur.mask'], ['graph.add.blur'], ['graph.splice', 'node.blur']],
    ],
    [
      'a lone port step that speaks of dragging goes',
      [add('blur'), { stop: 'port.blur.out', say: 'Drag from here.' }, { stop: 'graph.splice', say: 'Splice.', from: 'node.blur' }],
      [['graph.add.blur'], ['graph.splice', 'node.blur']],
    ],
    [
      'a splice before its add moves to right after it',
      [{ stop: 'graph.splice', say: 'Splice.', from: 'node.blur' }, add('blur'), { stop: 'node.blur', say: 'Select.' }],
      [['graph.add.blur'], ['graph.splice', 'node.blur'], ['node.blur']],
    ],
    [
      'a connect made twice, and one into an input already fed, go; a disconnect in between frees it',
      [
        add('blur'),
        { stop: 'graph.connect', say: 'a', from: 'port.image_source.out', to: 'port.blur.in' },
        { stop: 'graph.connect', say: 'b', from: 'port.image_source.out', to: 'port.blur.in' },
        { stop: 'graph.connect', say: 'c', from: 'port.blur.out', to: 'port.output.in' },
        { stop: 'graph.connect', say: 'd', from: 'port.image_source.out', to: 'port.output.in' },
        { stop: 'graph.disconnect', say: 'e', to: 'port.output.in' },
        { stop: 'graph.connect', say: 'f', from: 'port.image_source.out', to: 'port.output.in' },
      ],
      [['graph.add.blur'], ['graph.connect', 'port.image_source.out', 'port.blur.in'], ['graph.connect', 'port.blur.out', 'port.output.in'], ['graph.disconnect', undefined, 'port.output.in'], ['graph.connect', 'port.image_source.out', 'port.output.in']],
    ],
  ])('%s', (_, plan, want) => {
    const r = repairPlan(plan, 'Add a Blur node and a Luminance Mask node.', STOPS);
    const line = (w: ReadonlyArray<string | undefined>) => w.filter((x) => x !== undefined).join(' ');
    expect(r.steps.map((s) => line([s.stop, s.from, s.to]))).toEqual(want.map(line));
    expect(r.whole).toBe(true);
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
