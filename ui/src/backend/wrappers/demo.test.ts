import { beforeEach, describe, expect, it } from 'vitest';
import { demoFolderNameError, demoPyExec, demoPyReset } from './demo';

describe('demonstration folder names', () => {
  const cases: Array<[string, string | null]> = [
    ['  Trips  ', null],
    ['', 'Give the folder a name.'],
    ['..', 'Give the folder a name.'],
    ['a/b', 'A folder name cannot contain "/".'],
    ['what?', 'A folder name cannot contain "?".'],
    ['.hidden', 'A folder name starting with a dot would be hidden.'],
    ['trailing.', 'A folder name cannot end with a dot.'],
    [' Raw ', 'Raw is already there.'],
  ];
  it.each(cases)('%j -> %s', (name, error) => {
    expect(demoFolderNameError(name, ['Raw'])).toBe(error);
  });
});

describe('demonstration console', () => {
  beforeEach(() => demoPyReset());
  const cases: Array<[string, { out: string; err: string; value: unknown }]> = [
    ['print("hi")', { out: 'hi\n', err: '', value: null }],
    ['x = 2 + 3\nx * (4 - 1)', { out: '', err: '', value: 15 }],
    ['1.5 / 3', { out: '', err: '', value: 0.5 }],
    ['y', { out: '', err: "NameError: name 'y' is not defined\n", value: null }],
    ['print("a")\nimport os\nprint("b")', { out: 'a\n', err: 'mock console: only numbers here; the real one is Python\n', value: null }],
    ['2 +', { out: '', err: 'mock console: only numbers here; the real one is Python\n', value: null }],
  ];
  it.each(cases)('%j', (code, answer) => {
    expect(demoPyExec(code)).toEqual(answer);
  });

  it('forgets its names on reset', () => {
    demoPyExec('z = 7');
    expect(demoPyExec('z').value).toBe(7);
    demoPyReset();
    expect(demoPyExec('z').err).toMatch(/NameError/);
  });
});
