#!/bin/sh
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# Compiles one file of this folder with the block pass and checks the
# result with FileCheck:
#   check.sh CLANG PLUGIN INCLUDE FILECHECK ir|report|forced SOURCE
#   ir      the optimised IR (-O2, without the checks, which keep kernels
#           out of their thunks) against the file's CHECK lines
#   checks  the optimised IR (-O2 -g) with the checks against the CHECK lines
#   report  the pass's remarks (-O0 -g) against the CHECK lines
#   forced  -mllvm -vek-fibers: the remarks (CHECK) and the IR (IR lines)
set -eu
clang=$1 plugin=$2 include=$3 filecheck=$4 mode=$5 source=$6
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
compile() {
  "$clang" -std=c++17 -I"$include" -include "$include/vek/detail/vekcc_prelude.h" -D__VEK_BLOCK_PASS__ \
    -fno-semantic-interposition -Xclang -load -Xclang "$plugin" -fpass-plugin="$plugin" -fno-caret-diagnostics \
    -S -emit-llvm "$@" "$source" -o "$out/ir.ll" 2>"$out/report.txt"
}
case $mode in
  ir)
    compile -O2 -mllvm -vek-no-check
    "$filecheck" "$source" --input-file="$out/ir.ll" ;;
  checks)
    compile -O2 -g
    "$filecheck" "$source" --input-file="$out/ir.ll" ;;
  report)
    compile -O0 -g -Rpass=vek-block -Rpass-missed=vek-block
    "$filecheck" "$source" --input-file="$out/report.txt" ;;
  forced)
    compile -O2 -mllvm -vek-fibers -Rpass-missed=vek-block
    "$filecheck" "$source" --input-file="$out/report.txt"
    "$filecheck" "$source" --check-prefix=IR --input-file="$out/ir.ll" ;;
  *)
    echo "check.sh: unknown mode '$mode'" >&2
    exit 2 ;;
esac
