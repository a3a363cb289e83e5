import { describe, expect, it } from 'vitest';
import { contextMenuAllowed, suppressContextMenu } from './contextmenu';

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

describe('suppressContextMenu', () => {
  /** A document that records its listener, and a right click on an empty spot. */
  function installed(allowAlt: boolean) {
    let listener: ((e: MouseEvent) => void) | null = null;
    const doc = { addEventListener: (_type: string, fn: (e: MouseEvent) => void) => (listener = fn), getSelection: () => ({ toString: () => '' }) } as unknown as Document;
    suppressContextMenu(doc, allowAlt);
    return (altKey: boolean) => {
      let prevented = false;
      listener!({ altKey, target: element(false), preventDefault: () => (prevented = true) } as unknown as MouseEvent);
      return prevented;
    };
  }

  it('keeps the page menu away, but for an Alt click when that is allowed', () => {
    expect([installed(false)(false), installed(false)(true)]).toEqual([true, true]);
    expect([installed(true)(false), installed(true)(true)]).toEqual([true, false]);
  });
});
