#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# backports_stanza against the apt configurations in apt-sources/: each case
# holds apt/ (the configuration), status (the expected return) and expected
# (the stanza, when one is written). Also: install-deps names no host.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scripts=$(dirname "$here")
. "$scripts/apt-sources.sh"

failures=0
cases=0
for dir in "$here"/apt-sources/*/; do
  name=$(basename "$dir")
  cases=$((cases + 1))
  want_status=$(cat "$dir/status")
  want_out=""
  [ -f "$dir/expected" ] && want_out=$(cat "$dir/expected")
  err=$(mktemp)
  got_out=$(backports_stanza "$dir/apt" bookworm 2>"$err")
  got_status=$?
  if [ "$got_status" != "$want_status" ]; then
    echo "FAIL $name: returned $got_status, expected $want_status"; failures=$((failures + 1))
  elif [ "$got_out" != "$want_out" ]; then
    echo "FAIL $name: wrote"; printf '%s\n' "$got_out" | sed 's/^/  | /'
    echo "  expected"; printf '%s\n' "$want_out" | sed 's/^/  | /'; failures=$((failures + 1))
  elif [ "$want_status" = 1 ] && ! grep -q "no Debian source for 'bookworm' is configured in $dir/apt" "$err"; then
    echo "FAIL $name: no message naming the missing source:"; sed 's/^/  | /' "$err"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  rm -f "$err"
done

# The package host comes from the machine, never from the scripts.
for f in "$scripts/install-deps" "$scripts/apt-sources.sh"; do
  if grep -n '://' "$f"; then
    echo "FAIL $(basename "$f") names a host"; failures=$((failures + 1))
  fi
done

echo "$cases cases, $failures failed"
[ "$cases" -gt 0 ] && [ "$failures" -eq 0 ]
