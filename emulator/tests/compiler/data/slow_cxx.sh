# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# A host compiler that takes its time, so a test can interrupt vekcc while a
# compile is running. The discovery compile is left to $SLOW_CXX_REAL; the
# real compile writes its output and a temporary of its own in $TMPDIR, as
# compilers do, and waits on a helper process it started.
for a in "$@"; do
  if [ "$a" = "-D__VEK_DISCOVERY__" ]; then exec $SLOW_CXX_REAL "$@"; fi
done
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out="$2"; fi
  shift
done
if [ -n "$out" ]; then : > "$out"; fi
: > "${TMPDIR:-/tmp}/slow_cxx.$$.s"
sleep "${SLOW_CXX_SECONDS:-30.0117}" &
wait
