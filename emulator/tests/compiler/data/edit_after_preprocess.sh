# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# A host compiler during whose build the source is edited: after the first
# preprocessing run ($EDIT_CXX_REAL -E), $EDIT_FROM is moved over
# $EDIT_TO, so every later compile reads the new text.
$EDIT_CXX_REAL "$@"
rc=$?
for a in "$@"; do
  if [ "$a" = "-E" ] && [ -f "$EDIT_FROM" ]; then mv -f "$EDIT_FROM" "$EDIT_TO"; fi
done
exit $rc
