// Demonstration answers for a plain browser: folder-name checks, the stand-in scripting console
// and the in-memory script files.

const FORBIDDEN_IN_NAMES = ['\\', '/', ':', '*', '?', '"', '<', '>', '|'];

/** Why a new folder name is refused, or null when it is fine. */
export function demoFolderNameError(rawName: string, existing: readonly string[]): string | null {
  const name = rawName.trim();
  if (name === '' || name === '.' || name === '..') return 'Give the folder a name.';
  const bad = FORBIDDEN_IN_NAMES.find((c) => name.includes(c));
  if (bad) return `A folder name cannot contain "${bad}".`;
  if (name.startsWith('.')) return 'A folder name starting with a dot would be hidden.';
  if (name.endsWith('.')) return 'A folder name cannot end with a dot.';
  if (existing.includes(name)) return `${name} is already there.`;
  return null;
}

/** The demonstration's folders: each known folder path with the names of its subfolders. */
const demoTree = new Map<string, string[]>([
  ['/Demo Photos', ['Family', 'Trips']],
  ['/Demo Photos/Family', []],
  ['/Demo Photos/Trips', []],
]);

const parentOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf('/'))) || '/';
const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** The subfolders of a demonstration folder. */
export function demoSubfolders(path: string): Array<{ name: string; path: string }> {
  return (demoTree.get(path) ?? []).map((name) => ({ name, path: `${path}/${name}` }));
}

/** Makes a demonstration folder; answers its path or fails with the refusal. */
export function demoCreateFolder(parent: string, rawName: string): string {
  const siblings = demoTree.get(parent);
  if (!siblings) throw new Error(`${parent} is not there`);
  const refusal = demoFolderNameError(rawName, siblings);
  if (refusal) throw new Error(refusal);
  const name = rawName.trim();
  siblings.push(name);
  siblings.sort();
  demoTree.set(`${parent}/${name}`, []);
  return `${parent}/${name}`;
}

/** Renames a demonstration folder (and the folders below it); answers its new path. */
export function demoRenameFolder(path: string, rawName: string): string {
  const parent = parentOf(path);
  const siblings = demoTree.get(parent);
  if (!demoTree.has(path) || !siblings) throw new Error(`${path} is not there`);
  const refusal = demoFolderNameError(rawName, siblings.filter((n) => n !== baseName(path)));
  if (refusal) throw new Error(refusal);
  const target = `${parent}/${rawName.trim()}`;
  siblings.splice(siblings.indexOf(baseName(path)), 1, rawName.trim());
  siblings.sort();
  for (const [folder, children] of [...demoTree]) {
    if (folder !== path && !folder.startsWith(`${path}/`)) continue;
    demoTree.delete(folder);
    demoTree.set(target + folder.slice(path.length), children);
  }
  return target;
}

/** The in-memory script files of the demonstration (steerable from outside). */
export const mockScripts = new Map<string, string>([['mock.tervix', 'print("hello from the mock console")\n']]);

export interface ConsoleAnswer {
  out: string;
  err: string;
  value: unknown;
}

const names = new Map<string, number>();
const ARITHMETIC = /^[0-9+\-*/(). ]+$/;
const IDENT = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** Evaluates digits, the four operators, parentheses and dots (nothing else reaches here). */
function evaluate(expression: string): number {
  const tokens = expression.match(/\d+(?:\.\d+)?|\.\d+|[-+*/()]/g) ?? [];
  let i = 0;
  const peek = () => tokens[i];
  const next = () => tokens[i++];
  const primary = (): number => {
    const t = next();
    if (t === '(') {
      const v = sum();
      if (next() !== ')') throw new Error('syntax');
      return v;
    }
    if (t === '-') return -primary();
    if (t === '+') return primary();
    if (t === undefined || Number.isNaN(Number(t))) throw new Error('syntax');
    return Number(t);
  };
  const product = (): number => {
    let v = primary();
    while (peek() === '*' || peek() === '/') v = next() === '*' ? v * primary() : v / primary();
    return v;
  };
  const sum = (): number => {
    let v = product();
    while (peek() === '+' || peek() === '-') v = next() === '+' ? v + product() : v - product();
    return v;
  };
  const value = sum();
  if (i !== tokens.length) throw new Error('syntax');
  return value;
}

function substitute(expression: string): string {
  return expression.replace(/[A-Za-z_][A-Za-z0-9_]*/g, (name) => (names.has(name) ? `(${names.get(name)})` : name));
}

/** The demonstration console: numbers and print only. */
export function demoPyExec(code: string): ConsoleAnswer {
  let out = '';
  let value: unknown = null;
  for (const raw of code.split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    const print = /^print\((["'])(.*)\1\)$/.exec(line);
    if (print) {
      out += `${print[2]}\n`;
      continue;
    }
    const assign = /^([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.+)$/.exec(line);
    const target = assign ? assign[1] : null;
    const expression = substitute(assign ? assign[2] : line);
    if (!assign && IDENT.test(line) && !names.has(line)) return { out, err: `NameError: name '${line}' is not defined\n`, value };
    let result: number | null = null;
    if (ARITHMETIC.test(expression)) {
      try {
        result = evaluate(expression);
      } catch {
        result = null;
      }
    }
    if (result === null) return { out, err: 'mock console: only numbers here; the real one is Python\n', value };
    if (target) names.set(target, result);
    else value = result;
  }
  return { out, err: '', value };
}

export function demoPyReset(): void {
  names.clear();
}
