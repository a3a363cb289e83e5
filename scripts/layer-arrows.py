#!/usr/bin/env python3
"""Include and import arrows between the folders of the application layer and of the UI.

For src/app each road folder (src/app/lib/<road>, src/app/<mode>) is a node, the loose files of
src/app together are "app"; for ui/src each top folder is a node, the loose files "(root)", and a
sub-folder that the layer table names (for example "backend/wrappers") is a node of its own. An
arrow A -> B counts the files of A that include or import a file of B. The report lists, per
folder, the folders it reaches with their counts; then the circles: each group of folders that
reach one another (a strongly connected group of two or more), with the arrows inside it, which
are the arrows that run back up whatever order the layers are given. With --layers FILE (lines
"<folder> <rank>", lower ranks below), arrows from a lower rank to a higher one are listed too.

  scripts/layer-arrows.py [--root DIR] [--part app|ui|both] [--layers FILE] [--check]

--check exits 1 when there is a circle or an arrow running up.
"""
import argparse
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"(app/[^"]+)"', re.M)
IMPORT = re.compile(
    r"""(?:^|[\s;])(?:import|export)\s+(type\s+)?(?:[\w*{}\s,$]*?\s+from\s+)?['"]([^'"]+)['"]"""
    r"""|import\(\s*['"]([^'"]+)['"]\s*\)""")
MAX_FILE_BYTES = 4 << 20


def read(path):
    with open(path, 'rb') as f:
        return f.read(MAX_FILE_BYTES).decode('utf-8', 'replace')


def app_folder(rel):
    """rel: a path under src/app ("lib/graph/x.h", "batch/y.cpp", "z.cpp")."""
    parts = rel.split('/')
    if parts[0] == 'lib' and len(parts) > 2:
        return 'lib/' + parts[1]
    return parts[0] if len(parts) > 1 else 'app'


def app_graph(root):
    base = os.path.join(root, 'src', 'app')
    arrows = defaultdict(lambda: defaultdict(int))
    for dirpath, _, names in os.walk(base):
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp', '.in')):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), base)
            src = app_folder(rel)
            arrows.setdefault(src, defaultdict(int))
            seen = set()
            for inc in INCLUDE.findall(read(os.path.join(dirpath, name))):
                dst = app_folder(inc[len('app/'):])
                if dst != src and dst not in seen:
                    seen.add(dst)
                    arrows[src][dst] += 1
    return arrows


def ui_graph(root, ranks=None):
    """A sub-folder the layer table names ("backend/wrappers") is a node of its own."""
    base = os.path.join(root, 'ui', 'src')
    nested = sorted((k for k in (ranks or {}) if '/' in k), key=len, reverse=True)
    files = []
    for dirpath, _, names in os.walk(base):
        for name in names:
            if re.search(r'\.tsx?$', name) and not re.search(r'\.test\.tsx?$', name):
                files.append(os.path.normpath(os.path.join(dirpath, name)))
    known = set(files)

    def folder(path):
        rel = os.path.relpath(path, base).split(os.sep)
        joined = '/'.join(rel)
        for key in nested:
            if joined.startswith(key + '/'):
                return key
        return rel[0] if len(rel) > 1 else '(root)'

    def resolve(frm, spec):
        if not spec.startswith('.'):
            return None
        b = os.path.normpath(os.path.join(os.path.dirname(frm), spec))
        for c in (b, b + '.ts', b + '.tsx', os.path.join(b, 'index.ts'), os.path.join(b, 'index.tsx')):
            if c in known:
                return c
        return None

    arrows = defaultdict(lambda: defaultdict(int))
    for path in sorted(files):
        src = folder(path)
        arrows.setdefault(src, defaultdict(int))
        seen = set()
        for m in IMPORT.finditer(read(path)):
            target = resolve(path, m.group(2) or m.group(3))
            if not target:
                continue
            dst = folder(target)
            if dst != src and dst not in seen:
                seen.add(dst)
                arrows[src][dst] += 1
    return arrows


def circles(arrows):
    """Strongly connected groups of two or more folders, found without recursion."""
    index, low, stack, on, groups = {}, {}, [], set(), []
    counter = 0
    for root in sorted(arrows):
        if root in index:
            continue
        work = [(root, iter(sorted(arrows[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on.add(root)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on.add(nxt)
                    work.append((nxt, iter(sorted(arrows.get(nxt, {})))))
                elif nxt in on:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    top = stack.pop()
                    on.discard(top)
                    group.append(top)
                    if top == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def report(title, arrows, ranks):
    total = sum(len(d) for d in arrows.values())
    files = sum(sum(d.values()) for d in arrows.values())
    print(f'# {title}: {len(arrows)} folders, {total} folder arrows ({files} file arrows)')
    for src in sorted(arrows):
        reach = ', '.join(f'{d} {n}' for d, n in sorted(arrows[src].items()))
        print(f'{src} -> {reach or "(nothing)"}')
    groups = circles(arrows)
    bad = 0
    for g in groups:
        inside = [(s, d, arrows[s][d]) for s in g for d in arrows[s] if d in g]
        bad += 1
        print(f'circle of {len(g)} folders, {len(inside)} arrows inside: {" ".join(g)}')
    up = []
    if ranks:
        for s in arrows:
            for d, n in arrows[s].items():
                if s in ranks and d in ranks and ranks[d] > ranks[s]:
                    up.append((s, d, n))
        for s, d, n in sorted(up):
            print(f'runs up: {s} -> {d} ({n} files)')
        unranked = sorted(f for f in arrows if f not in ranks)
        if unranked:
            print('without a rank: ' + ' '.join(unranked))
    print(f'circles: {len(groups)}; arrows running up: {len(up) if ranks else "(no layer table)"}')
    print()
    return bad + len(up)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument('--part', choices=['app', 'ui', 'both'], default='both')
    ap.add_argument('--layers', help='lines "<folder> <rank>"; lower ranks lie below')
    ap.add_argument('--check', action='store_true')
    a = ap.parse_args()
    ranks = {}
    if a.layers:
        for line in read(a.layers).splitlines():
            line = line.split('#', 1)[0].split()
            if len(line) == 2:
                ranks[line[0]] = int(line[1])
    faults = 0
    if a.part in ('app', 'both'):
        faults += report('src/app', app_graph(a.root), ranks)
    if a.part in ('ui', 'both'):
        faults += report('ui/src', ui_graph(a.root, ranks), ranks)
    return 1 if a.check and faults else 0


if __name__ == '__main__':
    sys.exit(main())
