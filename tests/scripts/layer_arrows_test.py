#!/usr/bin/env python3
"""The layer check of scripts/layer-arrows.py on small trees: which arrows it lets through, which
it reports, and that an allowed arrow that no longer runs back is reported too."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts',
                      'layer-arrows.py')


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


class LayerCheck(unittest.TestCase):
    def check(self, includes, layers, allow='', others=None):
        """includes: {file under src/app: [included file under src/app]}; others: {file under
        src/: its text}. Returns (exit, output)."""
        with tempfile.TemporaryDirectory() as root:
            for rel, targets in includes.items():
                write(root, 'src/app/' + rel, ''.join(f'#include "app/{t}"\n' for t in targets))
            for rel, text in (others or {}).items():
                write(root, 'src/' + rel, text)
            write(root, 'layers.txt', layers)
            write(root, 'allow.txt', allow)
            run = subprocess.run([sys.executable, SCRIPT, '--root', root, '--part', 'app',
                                  '--layers', os.path.join(root, 'layers.txt'), '--allow',
                                  os.path.join(root, 'allow.txt'), '--check'],
                                 capture_output=True, text=True)
            return run.returncode, run.stdout + run.stderr

    TREE = {'lib/frame/a.h': [], 'lib/road/b.cpp': ['lib/frame/a.h'], 'main.cpp': ['lib/road/b.h'],
            'lib/road/b.h': []}

    def test_cases(self):
        up = dict(self.TREE, **{'lib/frame/a.cpp': ['lib/road/b.h']})
        across = dict(self.TREE, **{'lib/side/c.cpp': ['lib/road/b.h']})
        cases = [
            # (name, tree, layers, allowed, exit, text expected in the report)
            ('down only', self.TREE, 'lib/frame\nlib/road\napp\n', '', 0, 'faults: 0'),
            ('up, not allowed', up, 'lib/frame\nlib/road\napp\n', '', 1,
             'runs up: lib/frame -> lib/road (1 files) (not allowed)'),
            ('up, allowed', up, 'lib/frame\nlib/road\napp\n', 'lib/frame -> lib/road\n', 0,
             'runs up: lib/frame -> lib/road (1 files)\n'),
            ('allowed, runs down', self.TREE, 'lib/frame\nlib/road\napp\n',
             'lib/road -> lib/frame\n', 1, 'stale: lib/road -> lib/frame'),
            ('allowed, gone', self.TREE, 'lib/frame\nlib/road\napp\n', 'app -> lib/frame\n', 1,
             'stale: app -> lib/frame'),
            ('across one layer', across, 'lib/frame\nlib/road lib/side\napp\n', '', 1,
             'runs across: lib/side -> lib/road'),
            ('folder without a layer', across, 'lib/frame\nlib/road\napp\n', '', 1,
             'without a layer: lib/side'),
            ('ranks given by number', up, 'lib/frame 1\nlib/road 2\napp 3\n', '', 1,
             'runs up: lib/frame -> lib/road'),
        ]
        for name, tree, layers, allow, code, text in cases:
            with self.subTest(name):
                got, out = self.check(tree, layers, allow)
                self.assertEqual(got, code, out)
                self.assertIn(text, out)

    def test_module_and_event_loop_faults(self):
        layers = 'lib/frame\nlib/road\napp\n'
        cases = [
            # (name, other files under src/, exit, text expected in the report)
            ('a module below includes only its own', {'vision/x.cpp': '#include "net/y.h"\n'}, 0,
             'faults: 0'),
            ('a module below includes the application',
             {'vision/installer.cpp': '#include "app/net/http_client.h"\n'}, 1,
             'fault: src/vision/installer.cpp includes app/net/http_client.h'),
            ('a command header includes Asio',
             {'app/lib/frame/runtime.h': '#include <boost/asio/io_context.hpp>\n'}, 1,
             'fault: src/app/lib/frame/runtime.h includes <boost/asio/io_context.hpp>'),
            ('a command header includes Beast',
             {'app/lib/road/http.h': '#include <boost/beast/http.hpp>\n'}, 1,
             'includes <boost/beast/http.hpp>'),
            ('the runtime\'s own source may', {'app/lib/frame/runtime.cpp':
                                               '#include <boost/asio/post.hpp>\n'}, 0, 'faults: 0'),
        ]
        for name, others, code, text in cases:
            with self.subTest(name):
                got, out = self.check(self.TREE, layers, '', others)
                self.assertEqual(got, code, out)
                self.assertIn(text, out)

    def test_unreadable_allow_line(self):
        got, out = self.check(self.TREE, 'lib/frame\nlib/road\napp\n', 'lib/road lib/frame\n')
        self.assertEqual(got, 2, out)
        self.assertIn('not an arrow', out)


if __name__ == '__main__':
    unittest.main()
