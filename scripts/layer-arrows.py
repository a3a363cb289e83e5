#!/usr/bin/env python3
"""Include and import arrows between the folders of the application layer and of the UI.

For src/app each road folder (src/app/lib/<road>, src/app/<mode>) is a node, the loose files of
src/app together are "app"; for ui/src each top folder is a node, the loose files "(root)", and a
sub-folder that the layer table names (for example "backend/wrappers") is a node of its own. An
arrow A -> B counts the files of A that include or import a file of B. The report lists, per
folder, the folders it reaches with their counts; then the circles: each group of folders that
reach one another (a strongly connected group of two or more), with the arrows inside it, which
are the arrows that run back up whatever order the layers are given.

With --layers FILE, arrows that do not run down are listed too: from a lower layer to a higher one
("runs up") or between two folders of one layer ("runs across"; folders of one layer stand side by
side and include nothing of one another). FILE holds one layer a line, lowest first, its folders
separated by spaces; a line "<folder> <rank>" instead gives one folder a rank of its own (lower
ranks below). With --allow FILE (lines "<folder> -> <folder>"), the arrows it lists may still run
up or across: a ratchet that only shrinks, since an arrow it lists that runs down or no longer
exists is a fault too ("stale").

  scripts/layer-arrows.py [--root DIR] [--part app|ui|both] [--layers FILE [--allow FILE]] [--check]

--check exits 1 when there is a fault: without --layers, a circle; with it, an arrow that runs up
or across and is not allowed, a stale allowed arrow, or a folder the table does not place. With
--part app (or both) two more arrows are faults whatever the layers: a file of a module below the
application (src/<module>, every folder but src/app) that includes one of src/app, and a header
under src/app/lib that includes Boost.Asio or Beast (commands see app/lib/frame/task.h; the event
loop stays inside the runtime's own source).
"""
import argparse
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"(app/[^"]+)"', re.M)
ASIO = re.compile(r'^\s*#\s*include\s+<(boost/(?:asio|beast)[^>]*)>', re.M)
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


def report(title, arrows, ranks, allowed):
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
    if not ranks:
        print(f'circles: {len(groups)}; arrows running up: (no layer table)')
        print()
        return bad
    # With a layer table every circle holds an arrow that does not run down, which is the fault.
    back = {}
    for s in arrows:
        for d, n in arrows[s].items():
            if s in ranks and d in ranks and ranks[d] >= ranks[s]:
                back[(s, d)] = n
    faults = 0
    for (s, d), n in sorted(back.items()):
        way = 'up' if ranks[d] > ranks[s] else 'across'
        note = '' if (s, d) in allowed else ' (not allowed)'
        faults += (s, d) not in allowed
        print(f'runs {way}: {s} -> {d} ({n} files){note}')
    mine = {(s, d) for (s, d) in allowed if s in arrows or d in arrows}
    for s, d in sorted(mine - set(back)):
        faults += 1
        print(f'stale: {s} -> {d} is allowed to run back but no longer does (remove it)')
    unranked = sorted(f for f in arrows if f not in ranks)
    if unranked:
        faults += len(unranked)
        print('without a layer: ' + ' '.join(unranked))
    print(f'circles: {len(groups)}; arrows running up or across: {len(back)} '
          f'({len(back) - sum(1 for k in back if k not in allowed)} allowed); faults: {faults}')
    print()
    return faults


def module_faults(root):
    """Includes that run from a module below the application up into it, and the event loop's
    headers in a header of the command layers. Prints each; returns their count."""
    faults = []
    src = os.path.join(root, 'src')
    for dirpath, _, names in os.walk(src):
        rel_dir = os.path.relpath(dirpath, src)
        top = rel_dir.split(os.sep)[0]
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp', '.in')):
                continue
            rel = os.path.join(rel_dir, name)
            text = read(os.path.join(dirpath, name))
            if top not in ('app', '.'):
                for target in INCLUDE.findall(text):
                    faults.append(f'src/{rel} includes {target}: a module below the application')
            if rel.startswith(os.path.join('app', 'lib') + os.sep) and name.endswith('.h'):
                for target in ASIO.findall(text):
                    faults.append(f'src/{rel} includes <{target}>: a header of the command layers')
    for f in sorted(faults):
        print(f'fault: {f}')
    return len(faults)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument('--part', choices=['app', 'ui', 'both'], default='both')
    ap.add_argument('--layers', help='one layer a line, lowest first (or "<folder> <rank>" lines)')
    ap.add_argument('--allow', help='lines "<folder> -> <folder>": arrows that may still run back')
    ap.add_argument('--check', action='store_true')
    a = ap.parse_args()
    ranks = {}
    if a.layers:
        rank = 0
        for line in read(a.layers).splitlines():
            words = line.split('#', 1)[0].split()
            if len(words) == 2 and re.fullmatch(r'-?\d+', words[1]):
                ranks[words[0]] = int(words[1])
            elif words:
                rank += 1
                for w in words:
                    ranks[w] = rank
    allowed = set()
    if a.allow:
        for line in read(a.allow).splitlines():
            words = line.split('#', 1)[0].split()
            if len(words) == 3 and words[1] == '->':
                allowed.add((words[0], words[2]))
            elif words:
                print(f'{a.allow}: not an arrow: {line}', file=sys.stderr)
                return 2
    faults = 0
    if a.part in ('app', 'both'):
        faults += report('src/app', app_graph(a.root), ranks, allowed)
        faults += module_faults(a.root)
    if a.part in ('ui', 'both'):
        faults += report('ui/src', ui_graph(a.root, ranks), ranks, allowed)
    return 1 if a.check and faults else 0


if __name__ == '__main__':
    sys.exit(main())
