# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
# What the fixture's test sees: its folder, its words, its FIX_ variables.
import os
import sys

print('cwd', os.path.basename(os.getcwd()))
print('argv', sys.argv[1:])
print('env', sorted((k, v) for k, v in os.environ.items() if k.startswith('FIX_')))
