// Why the polish panel's Contrast and Reach wait.
import { describe, expect, it } from 'vitest';
import { CONVERTED_REACH, NEEDS_MATTE_STROKES, polishDialReason, refineOnToolbar } from './polishPanel';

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

describe('where Refine edge stands', () => {
  it.each<[string, string, string, string | null, boolean]>([
    ['the polish tool with the Finish tab open: on the tool bar', 'polish', 'layers', null, true],
    ['the Finish tab in the lower pane', 'polish', 'adjust', 'layers', true],
    ['the polish tool from the Develop tab: in the panel', 'polish', 'adjust', null, false],
    ['the polish panel without the tool: in the panel', 'none', 'layers', null, false],
  ])('%s', (_name, tool, panelTab, panelTabBottom, toolbar) => expect(refineOnToolbar({ tool, panelTab, panelTabBottom } as never)).toBe(toolbar));
});
