#!/bin/bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# The link check on a small tree with one good link of each kind, a link to a
# missing file and one to a missing heading: it must fail and name exactly
# those two, and ignore links in code.
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$(/usr/bin/python3 "$here/../../check-doc-links" "$here/fixture")
status=$?
fail() { echo "FAIL: $1"; echo "$out"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -qxF 'index.md:6: link to sub/missing.md: no such file' <<<"$out" || fail "missing file not named"
grep -qxF 'index.md:7: link to sub/topic.md#no-such-heading: sub/topic.md has no heading for #no-such-heading' <<<"$out" \
  || fail "missing heading not named"
grep -qxF '5 relative links in 2 documents, 2 broken' <<<"$out" || fail "wrong count of links (code must not count)"
echo "ok"
