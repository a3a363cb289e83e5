// The page modules import one another one way: no module reaches itself through its imports
// (static, dynamic and type-only imports count: a type-only import vanishes at build time, but the
// module that names another's types still depends on it), and a folder imports only folders of
// lower layers of ui/layers.txt (type-only imports count there too).
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, normalize, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = dirname(fileURLToPath(import.meta.url));
const IMPORT = /(?:^|[\s;])(?:import|export)\s+(type\s+)?(?:[\w*{}\s,$]*?\s+from\s+)?['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** Each module's local imports (files under src/), by path; type-only imports only when asked. */
function importGraph(files: readonly string[], read: (path: string) => string, withTypes = false): Map<string, string[]> {
  const known = new Set(files);
  const resolve = (from: string, spec: string): string | null => {
    if (!spec.startsWith('.')) return null;
    const base = normalize(join(dirname(from), spec));
    for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
      if (known.has(candidate)) return candidate;
    }
    return null;
  };
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const targets = new Set<string>();
    for (const match of read(file).matchAll(IMPORT)) {
      if (match[1] && !withTypes) continue;
      const target = resolve(file, match[2] ?? match[3]);
      if (target) targets.add(target);
    }
    graph.set(file, [...targets]);
  }
  return graph;
}

/** One cycle per strongly connected group of two or more modules (or a module importing itself),
 * found without recursion. */
function importCycles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  let next = 0;
  for (const root of graph.keys()) {
    if (index.has(root)) continue;
    const work: { node: string; edge: number }[] = [{ node: root, edge: 0 }];
    index.set(root, next);
    low.set(root, next++);
    stack.push(root);
    onStack.add(root);
    while (work.length > 0) {
      const frame = work[work.length - 1];
      const edges = graph.get(frame.node) ?? [];
      if (frame.edge < edges.length) {
        const target = edges[frame.edge++];
        if (!index.has(target)) {
          index.set(target, next);
          low.set(target, next++);
          stack.push(target);
          onStack.add(target);
          work.push({ node: target, edge: 0 });
        } else if (onStack.has(target)) {
          low.set(frame.node, Math.min(low.get(frame.node)!, index.get(target)!));
        }
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1].node;
        low.set(parent, Math.min(low.get(parent)!, low.get(frame.node)!));
      }
      if (low.get(frame.node) === index.get(frame.node)) {
        const group: string[] = [];
        let member: string;
        do {
          member = stack.pop()!;
          onStack.delete(member);
          group.push(member);
        } while (member !== frame.node);
        if (group.length > 1 || edges.includes(frame.node)) cycles.push(group.sort());
      }
    }
  }
  return cycles;
}

/** The layer table: "<folder> <rank>" per line, "#" starts a comment. */
function readLayers(text: string): Map<string, number> {
  const ranks = new Map<string, number>();
  for (const line of text.split('\n')) {
    const [folder, rank] = line.split('#', 1)[0].trim().split(/\s+/);
    if (folder && rank !== undefined) ranks.set(folder, Number(rank));
  }
  return ranks;
}

/** A module's layer: the longest sub-folder the table names that holds it, else its top folder
 * ("(root)" for a module at the top of src/). */
function layerOf(root: string, file: string, ranks: ReadonlyMap<string, number>): string {
  const rel = relative(root, file).split(/[\\/]/);
  for (let depth = rel.length - 1; depth > 1; depth--) {
    const folder = rel.slice(0, depth).join('/');
    if (ranks.has(folder)) return folder;
  }
  return rel.length > 1 ? rel[0] : '(root)';
}

/** The folders without a layer, and every import that does not run down: to a higher layer, or
 * across to another folder of the same layer. */
function layerFaults(root: string, graph: ReadonlyMap<string, readonly string[]>, ranks: ReadonlyMap<string, number>) {
  const unranked = new Set<string>();
  const upward: string[] = [];
  for (const [file, targets] of graph) {
    const from = layerOf(root, file, ranks);
    if (!ranks.has(from)) unranked.add(from);
    for (const target of targets) {
      const to = layerOf(root, target, ranks);
      if (from !== to && ranks.has(from) && ranks.has(to) && ranks.get(to)! >= ranks.get(from)!) upward.push(`${relative(root, file)} -> ${relative(root, target)}`);
    }
  }
  return { unranked: [...unranked].sort(), upward: upward.sort() };
}

describe('module imports', () => {
  it('finds a cycle through static and dynamic imports, and through type-only ones when asked', () => {
    const sources: Record<string, string> = {
      '/s/a.ts': "import { b } from './b';\nimport type { T } from './c';",
      '/s/b.ts': "export const b = () => import('./a');",
      '/s/c.ts': "import { a } from './a';\nexport type T = number;",
      '/s/d.ts': "import './d';",
    };
    const graph = importGraph(Object.keys(sources), (path) => sources[path]);
    expect(importCycles(graph)).toEqual([['/s/a.ts', '/s/b.ts'], ['/s/d.ts']]);
    const typed = importGraph(Object.keys(sources), (path) => sources[path], true);
    expect(importCycles(typed)).toEqual([['/s/a.ts', '/s/b.ts', '/s/c.ts'], ['/s/d.ts']]);
  });

  it('has no cycle among the page modules, type-only imports included', () => {
    const graph = importGraph(sourceFiles(SRC), (path) => readFileSync(path, 'utf8'), true);
    expect(graph.size).toBeGreaterThan(50);
    const cycles = importCycles(graph).map((group) => group.map((file) => relative(SRC, file)));
    expect(cycles).toEqual([]);
  });

  it('finds the imports that run up the layers or across one, type-only ones too, and the folders without a layer', () => {
    const sources: Record<string, string> = {
      '/s/store/a.ts': "import type { V } from '../app/v';\nimport { w } from '../backend/wrappers/w';",
      '/s/backend/wrappers/w.ts': "import { x } from '../x';\nexport const w = () => import('../../store/a');",
      '/s/backend/x.ts': "import { n } from '../extra/n';",
      '/s/app/v.ts': "import { a } from '../store/a';",
      '/s/extra/n.ts': '',
    };
    sources['/s/chrome/c.ts'] = "import { v } from '../app/v';";
    sources['/s/app/u.ts'] = "import { v } from './v';";
    const ranks = readLayers('backend 0 # the command layer\nbackend/wrappers 1\nstore 2\n\napp 3\nchrome 3');
    const graph = importGraph(Object.keys(sources), (path) => sources[path], true);
    expect(layerFaults('/s', graph, ranks)).toEqual({
      unranked: ['extra'],
      upward: ['backend/wrappers/w.ts -> store/a.ts', 'chrome/c.ts -> app/v.ts', 'store/a.ts -> app/v.ts'],
    });
  });

  it('keeps every folder in its layer: every import runs down to a lower layer', () => {
    const ranks = readLayers(readFileSync(join(SRC, '..', 'layers.txt'), 'utf8'));
    const graph = importGraph(sourceFiles(SRC), (path) => readFileSync(path, 'utf8'), true);
    expect(layerFaults(SRC, graph, ranks)).toEqual({ unranked: [], upward: [] });
  });
});
