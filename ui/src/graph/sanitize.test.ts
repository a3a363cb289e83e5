import { describe, expect, it } from 'vitest';
import { MAX_GROUP_DEPTH, sanitizeBackdrop, sanitizeNode, sanitizeNodes, sanitizeWires } from './sanitize';

describe('reading graph records from outside', () => {
  it('drops entries without an id and type, and fields of the wrong shape', () => {
    const nodes = sanitizeNodes([null, { id: 1, type: 'x' }, { id: 'a', type: 'tervix.blur', params: { radius: 3, angle: 'left', k: Number.NaN }, textParams: { kind: 'box', n: 4 }, x: 'far', enabled: 'yes', name: 7, artKind: 'paint' }]);
    expect(nodes).toEqual([{ id: 'a', type: 'tervix.blur', params: { radius: 3 }, textParams: { kind: 'box' }, artKind: 'paint' }]);
  });

  it('keeps well-formed wires and drops ports of the wrong type', () => {
    expect(sanitizeWires([{ from: 'a', to: 'b', toPort: 3, kind: 'mask' }, { from: 'a' }, 'x'])).toEqual([{ from: 'a', to: 'b', kind: 'mask' }]);
  });

  it('reads nested groups only so deep', () => {
    let inner: Record<string, unknown> = { id: 'leaf', type: 'tervix.blur' };
    for (let i = 0; i < MAX_GROUP_DEPTH + 3; i += 1) inner = { id: `g${i}`, type: 'tervix.group', groupNodes: [inner] };
    let depth = 0;
    for (let n = sanitizeNode(inner); n?.groupNodes?.length; n = n.groupNodes[0]) depth += 1;
    expect(depth).toBe(MAX_GROUP_DEPTH);
  });

  it('keeps published controls with their text fields and finite ranges', () => {
    const n = sanitizeNode({ id: 'g', type: 'tervix.group', published: [{ label: 'R', node: 'b', param: 'radius', range: [0, 'x'], also: [{ node: 'c' }] }, { label: 3 }] });
    expect(n?.published).toEqual([{ label: 'R', node: 'b', param: 'radius', also: [] }]);
  });

  it('keeps a backdrop at least its minimum size with a colour index of the five', () => {
    expect(sanitizeBackdrop({ id: 'b', x: 0, y: 0, w: 10, h: 'x', color: 7 })).toEqual({ id: 'b', name: 'Backdrop', x: 0, y: 0, w: 120, h: 80, color: 2 });
    expect(sanitizeBackdrop({ id: 'b', x: 'a', y: 0 })).toBeNull();
  });
});
