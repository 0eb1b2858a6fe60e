#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# scripts/run-test -n prints a command that, pasted into a shell, runs the
# test as run-test itself does: same folder, words and environment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run_test=$here/../../run-test
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake -S "$here" -B "$tmp/b" >/dev/null
fail() { echo "dry_run_test: $*" >&2; exit 1; }

export FIX_GONE=present FIX_KEPT=kept
ran=$("$run_test" -d "$tmp/b" 'odd test' 'extra word')
printed=$("$run_test" -d "$tmp/b" -n 'odd test' 'extra word')
echo "printed:"; echo "$printed"
pasted=$(bash -c "$printed")
echo "ran:"; echo "$ran"
[ "$pasted" = "$ran" ] || fail "the printed command ran differently:"$'\n'"$pasted"
expect="cwd work dir
argv ['two words', \"it's\", '\$HOME', '*', '', 'extra word']
env [('FIX_KEPT', 'kept'), ('FIX_QUOTE', 'a\\'b\"c \$x'), ('FIX_SET', 'value with spaces')]"
[ "$ran" = "$expect" ] || fail "the test itself ran wrongly; expected:"$'\n'"$expect"
echo "dry_run_test: passed"
