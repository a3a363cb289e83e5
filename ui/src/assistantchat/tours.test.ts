import { describe, expect, it } from 'vitest';
import { afterTourContext, readTourPlan, wantsSteps, type Stop } from './tours';

const STOPS = new Map<string, Stop>(
  [
    { id: 'menu.photo', name: 'Photo menu', about: 'The Photo menu of the menu bar.' },
    { id: 'menu.photo.ratio', name: 'Crop to Aspect Ratio', about: 'Crops to a chosen ratio.' },
    { id: 'graph.add.blur', name: 'Add Blur', about: 'Adds a Blur node.' },
    { id: 'node.blur', name: 'Blur node', about: 'The Blur node.' },
    { id: 'graph.splice', name: 'Splice', about: 'Splices a node into the wire.', needs: ['from'] },
    { id: 'graph.connect', name: 'Connect', about: 'Connects two ports.', needs: ['from', 'to'] },
    { id: 'graph.disconnect', name: 'Disconnect', about: 'Takes a wire off.', needs: ['to'] },
    { id: 'port.blur.out', name: 'Blur output', about: 'Blur output.', port: { seat: 'out', dir: 'out', kind: 'image' } },
    { id: 'port.output.in', name: 'Output input', about: 'Output input.', port: { seat: 'in', dir: 'in', kind: 'image' } },
    { id: 'port.blur.mask', name: 'Blur mask', about: 'Blur mask.', port: { seat: 'mask', dir: 'in', kind: 'mask' } },
  ].map((s) => [s.id, s as Stop]),
);

describe('tour plans from the reply', () => {
  it('an output port followed by the input it feeds becomes one connect step', () => {
    const r = readTourPlan('{"steps": [{"stop": "port.blur.out", "say": "Drag from here"}, {"stop": "port.output.in", "say": "to here"}]}', STOPS);
    expect(r).toEqual({ ok: true, steps: [{ stop: 'graph.connect', say: 'Drag from here', from: 'port.blur.out', to: 'port.output.in' }], dropped: [] });
  });

  it('a trailing comma inside the JSON is still read, in a code fence with prose around it', () => {
    const r = readTourPlan('Sure:\n```json\n{"steps": [{"stop": "menu.photo", "say": "Open the Photo menu"},],}\n```', STOPS);
    expect(r.ok && r.steps.map((s) => s.stop)).toEqual(['menu.photo']);
  });

  it('a splice without "from" takes the node just added', () => {
    const r = readTourPlan('[{"stop": "graph.add.blur"}, {"stop": "graph.splice"}]', STOPS);
    expect(r.ok && r.steps).toEqual([
      { stop: 'graph.add.blur', say: 'Adds a Blur node.' },
      { stop: 'graph.splice', say: 'Splices a node into the wire.', from: 'node.blur' },
    ]);
  });

  it.each([
    ['nothing here', 'no JSON in the reply'],
    ['{"steps": [', 'no JSON in the reply'],
    ['{"steps": "menu.photo"}', 'no steps list'],
    ['{"steps": []}', 'no steps'],
    ['{"steps": ["menu.photo"]}', 'a step is not an object'],
    ['{"steps": [{"stop": "menu.nope"}]}', 'every step failed: unknown stop: menu.nope'],
    ['{"steps": [{"stop": "graph.connect", "from": "port.blur.out", "to": "port.blur.mask"}]}', 'every step failed: the ports do not connect: port.blur.out to port.blur.mask'],
    ['{"steps": [{"stop": "graph.disconnect", "to": "port.blur.out"}]}', 'every step failed: graph.disconnect needs an input port: port.blur.out'],
    ['{"steps": [{"stop": "graph.splice", "from": "menu.photo"}]}', 'every step failed: graph.splice needs a node: menu.photo'],
    ['{"steps": [{"stop": "graph.connect", "from": "port.blur.out"}]}', 'every step failed: graph.connect needs a known to: '],
  ])('%j is refused: %s', (reply, reason) => {
    expect(readTourPlan(reply, STOPS)).toEqual({ ok: false, reason });
  });

  it('reads at most 12 steps, drops repeats, and tidies the texts', () => {
    const many = JSON.stringify({ steps: Array.from({ length: 20 }, (_, i) => ({ stop: i % 2 ? 'menu.photo' : 'menu.photo.ratio', say: `Step ${i} \u2014 now` })) });
    const r = readTourPlan(many, STOPS);
    expect(r.ok && r.steps.length).toBe(12);
    expect(r.ok && r.steps[0].say).toBe('Step 0, now');
    const same = readTourPlan('[{"stop": "menu.photo", "say": "a"}, {"stop": "menu.photo", "say": "a"}]', STOPS);
    expect(same.ok && same.steps).toHaveLength(1);
    const long = readTourPlan(JSON.stringify([{ stop: 'menu.photo', say: 'x'.repeat(400) }]), STOPS);
    expect(long.ok && long.steps[0].say).toBe(`${'x'.repeat(297)}...`);
  });
});

describe('offering a tour', () => {
  it.each([
    ['How do I crop to 16:9?', 'It depends.', true],
    ['how to straighten', '', true],
    ['Where is the export panel?', '', true],
    ['Can you show me the curves?', '', true],
    ['What does clarity do?', 'Clarity adds local contrast.', false],
    ['What does clarity do?', '1. Open the Detail section.', true],
    ['Why is it dark?', 'It is underexposed. Then raise Exposure in Light.', true],
  ])('%j answered %j offers a tour: %s', (q, a, offer) => {
    expect(wantsSteps(q, a)).toBe(offer);
  });

  it('a question after a tour carries its steps', () => {
    expect(afterTourContext('How do I crop?', [{ stop: 'menu.photo', say: 'Open Photo.' }, { stop: 'menu.photo.ratio', say: 'Pick a ratio.' }])).toBe(
      '(Asked right after the guided tour for "How do I crop?", whose steps were: 1. Open Photo. 2. Pick a ratio.)',
    );
  });
});
