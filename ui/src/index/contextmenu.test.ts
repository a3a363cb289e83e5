import { describe, expect, it } from 'vitest';
import { contextMenuAllowed } from './contextmenu';

// Elements stand in through `closest`, which is all the rule reads.
const element = (inText: boolean) => ({ closest: () => (inText ? {} : null) }) as unknown as EventTarget;

describe('contextMenuAllowed', () => {
  it.each([
    ['empty page, no selection', element(false), '', false],
    ['text field', element(true), '', true],
    ['selected text anywhere', element(false), 'abc', true],
    ['no target', null, '', false],
  ] as const)('%s', (_name, target, selection, allowed) => {
    expect(contextMenuAllowed(target, selection)).toBe(allowed);
  });
});
