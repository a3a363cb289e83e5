#!/usr/bin/env python3
"""Checks that what README.md and docs/dev/*.md name exists.

- every `tervix-dev COMMAND [VERB]`: COMMAND is one of the tool's commands (`tervix-dev help`)
  and a lower-case VERB after it appears in that command's own line of the help;
- every path in backticks or in a relative link (scripts/..., tools/..., src/..., docs/...) is a
  file or folder of the tree (placeholders such as <road> or * are not paths);
- every environment switch `TERVIX_...` is read somewhere in the sources or scripts;
- every snake_case name in backticks (an IPC command, a function, a file stem) occurs in the
  sources, and every `tervix MODE` console mode is one the program's entry knows.

  scripts/check-docs.py --dev PATH/TO/tervix-dev [--root DIR]

Prints one line per name that does not exist and exits 1 when there is one.
"""
import argparse
import os
import re
import subprocess
import sys

MAX_DOC_BYTES = 1 << 20
SOURCE_DIRS = ('src', 'ui/src', 'tools', 'tests', 'scripts', 'cmake', 'bench', 'fuzz', '.ci')
SOURCE_EXT = ('.h', '.cpp', '.in', '.ts', '.tsx', '.mjs', '.js', '.py', '.sh', '.cmake', '.txt',
              '.json', '.comp', '.html', '.css')
PATH_ROOTS = ('scripts/', 'tools/', 'src/', 'cmake/', 'data/', 'docs/', 'tests/', 'fuzz/',
              'bench/', 'ui/', 'lib/', '.ci/')


def read(path, limit=MAX_DOC_BYTES):
    with open(path, 'rb') as f:
        return f.read(limit).decode('utf-8', 'replace')


def sources(root):
    chunks = []
    for top in SOURCE_DIRS:
        for dirpath, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d not in ('node_modules', 'dist', 'build')]
            for name in names:
                if name.endswith(SOURCE_EXT) or name == 'CMakeLists.txt':
                    chunks.append(read(os.path.join(dirpath, name), 4 << 20))
    return '\n'.join(chunks)


def dev_help(dev):
    out = subprocess.run([dev, 'help'], capture_output=True, text=True, timeout=120).stdout
    lines = {}
    for line in out.splitlines():
        m = re.match(r'^  ([a-z][a-z0-9-]*)\s+(.*)$', line)
        if m:
            lines[m.group(1)] = m.group(2)
    return lines


def code_spans(text):
    return re.findall(r'`([^`\n]+)`', text)


def check_doc(rel, text, root, help_lines, source_text, faults):
    def fault(what):
        faults.append(f'{rel}: {what}')

    flat = re.sub(r'\s+', ' ', text)
    spans = re.findall(r'`([^`]+)`', flat)
    for m in (re.match(r'tervix-dev ([a-z][a-z0-9-]*)(?: ([a-z][a-z-]*))?', s) for s in spans):
        if not m:
            continue
        cmd, verb = m.group(1), m.group(2)
        if cmd not in help_lines:
            fault(f'tervix-dev has no command "{cmd}"')
        elif verb and f'{cmd} ' in help_lines[cmd]:
            # The command's line shows its usage: the verb must be one of its words.
            if not re.search(r'(?<![a-z-])' + re.escape(verb) + r'(?![a-z-])', help_lines[cmd]):
                fault(f'tervix-dev {cmd} has no "{verb}"')
    targets = [s.split()[0] for s in code_spans(text) if s.split()]
    targets += re.findall(r'\]\(([^)#\s]+)', text)
    for t in targets:
        t = t.rstrip('.,;:)')
        if t.startswith(('http:', 'https:', 'mailto:')):
            continue
        link = '](' + t in text
        if not link and not t.startswith(PATH_ROOTS):
            continue
        if re.search(r'[<>*{}|$]|\.\.\.', t) or ('/' not in t and not link):
            continue
        base = os.path.dirname(os.path.join(root, rel)) if link else root
        candidates = [os.path.normpath(os.path.join(base, t))]
        if t.startswith('lib/'):
            candidates.append(os.path.join(root, 'src', 'app', t))
        if not any(os.path.exists(c + ext) for c in candidates for ext in ('', '.cpp', '.h')):
            fault(f'no such path: {t}')
    for var in sorted(set(re.findall(r'\bTERVIX_[A-Z0-9_]+', text))):
        if var.endswith('_'):
            continue
        if var not in source_text:
            fault(f'no source reads {var}')
    for span in code_spans(text):
        for name in re.findall(r'^([a-z][a-z0-9]*(?:_[a-z0-9]+)+)$', span.strip()):
            made = re.match(r'(bench|test)_(.+)$', name)
            if made and f'tervix_{made.group(1)}({made.group(2)} ' in source_text:
                continue  # a program the build's helpers name after their first argument
            if name not in source_text:
                fault(f'nothing in the sources is named {name}')
    for m in re.finditer(r'`tervix (-x|[a-z]+)\b', text):
        mode = m.group(1)
        if f'"{mode}"' not in source_text:
            fault(f'the program has no console mode "{mode}"')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--dev', required=True, help='the tervix-dev program')
    ap.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    docs = ['README.md'] + sorted(
        os.path.join('docs', 'dev', n) for n in os.listdir(os.path.join(root, 'docs', 'dev'))
        if n.endswith('.md'))
    help_lines = dev_help(a.dev)
    if not help_lines:
        print('tervix-dev help printed no commands', file=sys.stderr)
        return 1
    source_text = sources(root)
    faults = []
    for rel in docs:
        check_doc(rel, read(os.path.join(root, rel)), root, help_lines, source_text, faults)
    for f in faults:
        print(f)
    print(f'{len(docs)} pages checked, {len(faults)} names that do not exist')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
