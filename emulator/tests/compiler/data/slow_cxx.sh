# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# A host compiler that writes its output and then takes its time, so a test
# can interrupt vekcc while a compile is running.
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out="$2"; fi
  shift
done
if [ -n "$out" ]; then : > "$out"; fi
exec sleep 30.0117
