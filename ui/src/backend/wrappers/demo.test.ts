import { beforeEach, describe, expect, it } from 'vitest';
import { demoFolderNameError, demoPyExec, demoPyReset } from './demo';
import { FakeShellPort } from '../../port/fakeShellPort';
import { realShellPort, setShellPort } from '../../port/shellPort';
import { listDocs, readDoc, readDocAsset } from './services';
import { createFolder, listSubfolders, renameFolder } from './library';

const browserPort = Object.assign(new FakeShellPort(), { inShell: false });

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

describe('the demonstration guide', () => {
  it('lists eleven pages by path with the titles of their first heading', async () => {
    setShellPort(browserPort);
    try {
      const pages = await listDocs();
      expect(pages).toHaveLength(11);
      expect(pages.map((p) => p.file)).toEqual([...pages.map((p) => p.file)].sort());
      expect(pages).toContainEqual({ file: 'adjustments/curves.md', title: 'Curves' });
      expect(pages).toContainEqual({ file: 'legal/README.md', title: 'Legal Documents' });
      // Every page but the contents is linked from some page, except one.
      const texts = await Promise.all(pages.map((p) => readDoc(p.file)));
      const linked = new Set(
        texts.flatMap((text, i) => [...(text ?? '').matchAll(/\]\(([^)]+\.md)\)/g)].map((m) => joinPath(pages[i].file, m[1]))),
      );
      expect(pages.map((p) => p.file).filter((f) => f !== 'README.md' && !linked.has(f))).toEqual(['shortcuts.md']);
      await expect(readDoc('nope.md')).resolves.toBeNull();
      await expect(readDocAsset('images/a.png')).resolves.toBeNull();
    } finally {
      setShellPort(realShellPort);
    }
  });
});

/** Resolves a link target against the linking page's folder. */
function joinPath(from: string, target: string): string {
  const folder = from.includes('/') ? from.slice(0, from.lastIndexOf('/') + 1) : '';
  return folder + target;
}

describe('the demonstration folders', () => {
  it('create, refuse and rename folders like the desktop app', async () => {
    setShellPort(browserPort);
    try {
      await expect(createFolder('/Demo Photos', '  Winter  ')).resolves.toBe('/Demo Photos/Winter');
      await expect(createFolder('/Demo Photos', 'Trips')).rejects.toThrow('Trips is already there.');
      await expect(createFolder('/Demo Photos', 'a:b')).rejects.toThrow('A folder name cannot contain ":".');
      await expect(createFolder('/Gone', 'New')).rejects.toThrow('/Gone is not there');
      await createFolder('/Demo Photos/Winter', 'Snow');
      await expect(renameFolder('/Demo Photos/Winter', 'Trips')).rejects.toThrow('Trips is already there.');
      await expect(renameFolder('/Demo Photos/Winter', 'Winter')).resolves.toBe('/Demo Photos/Winter');
      await expect(renameFolder('/Demo Photos/Winter', 'Alps')).resolves.toBe('/Demo Photos/Alps');
      await expect(listSubfolders('/Demo Photos')).resolves.toEqual([
        { name: 'Alps', path: '/Demo Photos/Alps' },
        { name: 'Family', path: '/Demo Photos/Family' },
        { name: 'Trips', path: '/Demo Photos/Trips' },
      ]);
      await expect(listSubfolders('/Demo Photos/Alps')).resolves.toEqual([{ name: 'Snow', path: '/Demo Photos/Alps/Snow' }]);
      await expect(renameFolder('/Demo Photos/Winter', 'Again')).rejects.toThrow('/Demo Photos/Winter is not there');
      expect(browserPort.calls).toEqual([]);
    } finally {
      setShellPort(realShellPort);
    }
  });
});
