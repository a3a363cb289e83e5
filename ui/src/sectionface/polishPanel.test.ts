// Why the polish panel's Contrast and Reach wait.
import { describe, expect, it } from 'vitest';
import { CONVERTED_REACH, NEEDS_MATTE_STROKES, polishDialReason } from './polishPanel';

const node = (strokes: unknown[], matte = '') => ({ id: 's', type: 'tervix.selection_mask', strokes, textParams: { matte_id: matte } });

describe('polish dials', () => {
  it.each<[string, ReturnType<typeof node>, string, string | null]>([
    ['grow never waits', node([]), 'grow', null],
    ['contrast waits for matte strokes', node([]), 'matte_contrast', NEEDS_MATTE_STROKES],
    ['foreground strokes are no matte strokes', node([{ mode: 'foreground', points: [[0, 0]] }]), 'matte_reach', NEEDS_MATTE_STROKES],
    ['a matte stroke frees contrast', node([{ mode: 'matte', points: [[0, 0]] }]), 'matte_contrast', null],
    ['a converted selection keeps reach off', node([{ mode: 'matte', points: [[0, 0]] }], 'baked:3'), 'matte_reach', CONVERTED_REACH],
  ])('%s', (_name, n, param, want) => expect(polishDialReason(n, param)).toBe(want));
});
