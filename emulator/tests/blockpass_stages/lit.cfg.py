# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# The block pass's stage tests: each .ll file's "; RUN:" lines, with %opt
# (opt with the pass loaded), %FileCheck, %llc and %plugin. The paths come
# from lit.site.cfg.py, which CMake writes into the build folder.
import os

import lit.formats

config.name = 'blockpass.stage'
config.suffixes = ['.ll']
# Some RUN lines group commands in braces, which lit's own shell lacks.
config.test_format = lit.formats.ShTest(execute_external=True)
config.test_source_root = os.path.dirname(__file__)
config.excludes = ['lit.cfg.py', 'lit.site.cfg.py.in']

config.substitutions.append(('%opt', '{} -load-pass-plugin={}'.format(config.vek_opt, config.vek_plugin)))
config.substitutions.append(('%FileCheck', config.vek_filecheck))
config.substitutions.append(('%llc', config.vek_llc))
config.substitutions.append(('%plugin', config.vek_plugin))
