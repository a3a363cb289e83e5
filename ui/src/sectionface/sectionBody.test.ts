import { describe, expect, it } from 'vitest';
import type { GraphNode } from '../graph/model';
import { sameBody } from './SectionBody';
import { sectionByTitle } from './sections';

const node = (black: number) => ({ id: 'levels', type: 'tervix.levels', name: 'Levels', params: { black } }) as unknown as GraphNode;
const dispatch = () => undefined;

describe("a section body's parts at a change of the node's settings", () => {
  it.each([
    // A body part that shows nothing of the node is passed by at each step of a drag...
    ['Levels', 'before', false],
    ['Levels', 'after', false],
    ['Exposure', 'after', false],
    // ...one that shows the node's own controls or a block built from it follows it.
    ['Grain', 'before', true],
    ['Grain', 'after', true],
    ['Halation', 'after', true],
    ['Detail', 'after', true],
    ['Sharpening', 'before', true],
  ] as const)('%s %s: renders again %s', (title, side, again) => {
    const section = sectionByTitle(title)!;
    expect(section).toBeDefined();
    const before = { section, node: node(0), frameUrl: null, dispatch };
    expect(sameBody(side)(before, { ...before, node: node(0.1) })).toBe(!again);
  });

  it('follows a new frame, section or dispatch whatever the section', () => {
    const section = sectionByTitle('Levels')!;
    const before = { section, node: node(0), frameUrl: 'blob:a', dispatch };
    expect(sameBody('after')(before, { ...before })).toBe(true);
    expect(sameBody('after')(before, { ...before, frameUrl: 'blob:b' })).toBe(false);
    expect(sameBody('after')(before, { ...before, section: sectionByTitle('Exposure')! })).toBe(false);
    expect(sameBody('after')(before, { ...before, dispatch: () => undefined })).toBe(false);
  });
});
