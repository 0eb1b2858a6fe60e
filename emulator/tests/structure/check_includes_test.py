#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
"""check_includes.py on small source trees, one per rule it holds."""
import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_includes.py')
ROOMS = 'low\nmid\nhigh\n'

# name, files of the tree, the exit status, words its output must hold.
CASES = [
    ('clean tree', {
        'low/a.h': '',
        'low/a.cc': '#include "low/a.h"\n',
        'mid/b.h': '#include "low/a.h"\n#include "vek/vek_runtime.h"\n',
        'high/c.cc': '#include "mid/b.h"\n#include "low/a.h"\n#include <vector>\n',
    }, 0, ['no include loop']),
    ('loop through a source and its header', {
        'low/a.h': '',
        'low/a.cc': '#include "low/a.h"\n#include "low/b.h"\n',
        'low/b.h': '#include "low/a.h"\n',
    }, 1, ['include loop: low/a -> low/b (low/a.cc:2) -> low/a (low/b.h:1)']),
    ('loop of headers across rooms', {
        'low/a.h': '#include "mid/b.h"\n',
        'mid/b.h': '#include "low/a.h"\n',
    }, 1, ['include loop', 'low/a.h:1: includes "mid/b.h": room mid is above low']),
    ('loop of three, one include beside the file', {
        'mid/a.h': '#include "b.h"\n',
        'mid/b.h': '#include "mid/c.h"\n',
        'mid/c.cc': '#include "mid/a.h"\n',
        'mid/c.h': '',
    }, 1, ['include loop: mid/a -> mid/b (mid/a.h:1) -> mid/c (mid/b.h:1) -> mid/a (mid/c.cc:1)']),
    ('include of a room above', {
        'low/a.cc': '#include "high/c.h"\n',
        'high/c.h': '',
    }, 1, ['low/a.cc:1: includes "high/c.h": room high is above low']),
    ('include written with spaces', {
        'low/a.cc': '  #  include "high/c.h"\n',
        'high/c.h': '',
    }, 1, ['room high is above low']),
    ('folder that is no room', {
        'low/a.h': '',
        'attic/d.cc': '#include "low/a.h"\n',
    }, 1, ['attic/d.cc: not in a room listed in rooms.txt']),
]


def run(files):
    with tempfile.TemporaryDirectory() as src:
        with open(os.path.join(src, 'rooms.txt'), 'w') as f:
            f.write('# bottom up\n' + ROOMS)
        for path, text in files.items():
            os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(src, path), 'w') as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECKER, src], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True)
        return p.returncode, p.stdout


def main():
    failures = 0
    for name, files, status, words in CASES:
        rc, out = run(files)
        missing = [w for w in words if w not in out]
        if rc != status or missing:
            failures += 1
            print('FAIL %s: exit status %d (want %d), missing %s; output:\n%s' % (name, rc, status, missing, out))
        else:
            print('ok   %s' % name)
    print('%d of %d cases failed' % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
