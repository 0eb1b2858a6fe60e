#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# scripts/mutate --check on a fixture: fails and names each mutant that does
# not apply, and only those.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(/usr/bin/python3 "$here/../../mutate" --check --mutants "$here/stale.txt" 2>&1)
rc=$?
echo "$out"
fail() { echo "check_test: $*" >&2; exit 1; }
[ $rc -eq 1 ] || fail "exit status $rc, expected 1"
grep -q 'stale.txt:13: mutant fixture-gone does not apply in' <<<"$out" || fail "fixture-gone not named"
grep -q 'mutant fixture-twice does not apply (text found 2 times)' <<<"$out" || fail "fixture-twice not named"
grep -q 'mutant fixture-no-file does not apply (no such file) in scripts/tests/mutants/moved.txt' <<<"$out" ||
  fail "fixture-no-file not named"
grep -q 'fixture-applies' <<<"$out" && fail "fixture-applies named though it applies"
grep -q '3 of 4 mutants do not apply' <<<"$out" || fail "no summary"
echo "check_test: passed"
