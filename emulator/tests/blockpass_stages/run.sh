#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# Runs the "; RUN:" lines of one .ll file of this folder, as LLVM's own pass
# tests do: %opt is opt with the block pass loaded, %FileCheck is FileCheck
# %plugin the plugin, %llc the llc beside opt and %s the file itself. Every line must succeed, each as a pipefail pipe.
#   run.sh OPT PLUGIN FILECHECK FILE
set -euo pipefail
opt=$1 plugin=$2 filecheck=$3 file=$4
llc="$(dirname "$opt")/$(basename "$opt" | sed 's/^opt/llc/')"
lines=()
while IFS= read -r line; do lines+=("$line"); done < <(sed -n 's/^; RUN: //p' "$file")
if [ ${#lines[@]} -eq 0 ]; then
  echo "run.sh: $file has no RUN lines" >&2
  exit 2
fi
n=0
for line in "${lines[@]}"; do
  n=$((n + 1))
  cmd=${line//%opt/$opt -load-pass-plugin=$plugin}
  cmd=${cmd//%FileCheck/$filecheck}
  cmd=${cmd//%plugin/$plugin}
  cmd=${cmd//%llc/$llc}
  cmd=${cmd//%s/$file}
  if ! bash -o pipefail -c "$cmd"; then
    echo "run.sh: RUN line $n of $(basename "$file") failed: $line" >&2
    exit 1
  fi
done
echo "run.sh: $(basename "$file"): $n RUN lines passed"
