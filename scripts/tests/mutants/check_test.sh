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

# While a mutant is applied (scripts/mutate sets these for the tests it runs),
# its file is judged by the saved original, which holds gamma and beta once.
original=$(mktemp)
trap 'rm -f "$original"' EXIT
printf 'alpha\nbeta\ngamma\n' >"$original"
out=$(VEK_MUTATE_FILE=$(realpath "$here/target.txt") VEK_MUTATE_ORIGINAL=$original \
  /usr/bin/python3 "$here/../../mutate" --check --mutants "$here/stale.txt" 2>&1)
echo "$out"
grep -q 'fixture-gone' <<<"$out" && fail "fixture-gone named though its file's original holds it"
grep -q 'mutant fixture-no-file does not apply' <<<"$out" || fail "fixture-no-file not named during a mutation"
grep -q '1 of 4 mutants do not apply' <<<"$out" || fail "no summary during a mutation"
echo "check_test: passed"
