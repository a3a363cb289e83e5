import { describe, expect, test } from 'vitest';
import { newNode } from '../graph/edit';
import type { GraphNode, GraphWire } from '../graph/model';
import { DEPTH_CONVENTION, cardLines, inputSeatHint, maskHeads, outputSeatHint } from './cardNotes';
import { inputSeats, type Level } from './layout';

const at = (type: string, id: string, x: number, y = 24, extra: Partial<GraphNode> = {}) => newNode(type, id, { x, y, ...extra });

describe('card lines', () => {
  const smart = (textParams: Record<string, string>, extra: Partial<GraphNode> = {}) => {
    const n = at('tervix.smart_mask', 'sm', 0);
    return { ...n, ...extra, textParams: { ...n.textParams, ...textParams } };
  };
  test.each([
    ['model missing', smart({ mode: 'click', prompts: '[]' }), false, 'Model not installed: mask empty'],
    ['subject not detected', smart({ mode: 'subject' }), true, 'Not detected yet: Detect in the Inspector'],
    ['phrase not found', smart({ mode: 'text' }), true, 'No phrase found yet: mask empty'],
    ['no clicks', smart({ mode: 'click', prompts: '[]' }), true, 'No clicks yet: mask empty'],
    ['computed mask', smart({ mode: 'click', prompts: '[]', model: 'mobile_sam' }), true, null],
    ['disabled mask', smart({ mode: 'click', prompts: '[]' }, { enabled: false }), false, null],
    ['status not known yet', smart({ mode: 'click', prompts: '[]' }), null, null],
  ] as const)('smart mask: %s', (_, node, installed, line) => {
    expect(cardLines(node, installed).smart).toBe(line);
  });

  test.each([
    ['a Linux path', '/photos/shoot/plate_02.exr', 'plate_02.exr'],
    ['a Windows path', 'C:\\renders\\pass\\beauty.exr', 'beauty.exr'],
    ['a trailing separator', '/photos/folder/', 'folder'],
    ['no file chosen', '  ', null],
  ])('file node: %s', (_, path, line) => {
    const n = at('tervix.file', 'f', 0);
    expect(cardLines({ ...n, textParams: { ...n.textParams, path } }, null).file).toBe(line);
  });

  test('only file nodes carry a file line, badges are trimmed, mask off is read from its switch', () => {
    const ex = at('tervix.exposure', 'exposure', 0);
    expect(cardLines({ ...ex, textParams: { path: '/x/y.jpg' } }, null).file).toBeNull();
    expect(cardLines({ ...ex, badge: ' JPEG ' }, null).badge).toBe('JPEG');
    expect(cardLines({ ...ex, badge: '' }, null).badge).toBeNull();
    expect(cardLines(ex, null).maskOff).toBe(false);
    expect(cardLines({ ...ex, params: { ...ex.params, mask_off: 1 } }, null).maskOff).toBe(true);
  });
});

describe('seat hints', () => {
  test('each seat names the node and port and says what it takes', () => {
    const map = at('tervix.depth_map', 'depthmap', 0);
    expect(map.depthOut).toBe(true);
    expect(outputSeatHint(map, 'depth')).toContain('farness 0 near to 1 far');
    expect(DEPTH_CONVENTION).toMatch(/0 NEAR.*1 FAR/);
    const fog = at('tervix.fog', 'fog', 200);
    expect(inputSeatHint(fog, 'depth')).toContain('the farness plane this node reads');
    const ex = at('tervix.exposure', 'exposure', 0, 24, { name: 'Exposure' });
    expect(inputSeatHint(ex, 'in')).toMatch(/^Exposure\.\w+ · Image input: takes rgb/);
    expect(inputSeatHint(ex, 'mask')).toContain('limits where this node applies');
    expect(outputSeatHint(ex, 'out')).toContain('Image output: rgb');
    const radial = at('tervix.radial_mask', 'radial', 0);
    expect(outputSeatHint(radial, 'out')).toContain('Field output: alpha');
  });
});

describe('mask heads', () => {
  const level = (): Level => {
    const nodes = [
      at('tervix.image_source', 'src', 24),
      at('tervix.exposure', 'exposure', 224),
      at('tervix.radial_mask', 'radial', 24, 200),
      at('tervix.depth_map', 'depthmap', 24, 400),
      at('tervix.fog', 'fog', 424),
      at('tervix.output', 'output', 624),
    ];
    const wires: GraphWire[] = [
      { from: 'src', to: 'exposure', toPort: 'in', kind: 'image' },
      { from: 'radial', to: 'exposure', toPort: 'mask', kind: 'mask' },
      { from: 'depthmap', fromPort: 'depth', to: 'fog', toPort: 'depth', kind: 'mask' },
      { from: 'exposure', to: 'fog', toPort: 'in', kind: 'image' },
      { from: 'fog', to: 'output', toPort: 'in', kind: 'image' },
    ];
    return { nodes, wires, group: null };
  };

  test('one head per mask wire into a mask, alpha or depth seat, at that seat', () => {
    const lv = level();
    const heads = maskHeads(lv);
    expect(heads.map((h) => h.testId)).toEqual(['mask-head-exposure-mask', 'mask-head-fog-depth']);
    const exposure = lv.nodes.find((n) => n.id === 'exposure')!;
    expect(heads[0].at).toEqual(inputSeats(exposure).find((s) => s.seat === 'mask')!.at);
    expect(heads[1].wire.fromPort).toBe('depth');
  });

  test('image wires and wires whose card is not on the level get no head', () => {
    const lv = level();
    const heads = maskHeads({ ...lv, nodes: lv.nodes.filter((n) => n.id !== 'radial') });
    expect(heads.map((h) => h.testId)).toEqual(['mask-head-fog-depth']);
    expect(maskHeads({ ...lv, wires: lv.wires.filter((w) => w.kind === 'image') })).toEqual([]);
  });
});
