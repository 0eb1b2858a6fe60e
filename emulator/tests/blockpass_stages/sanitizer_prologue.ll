; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; -fsanitize=function puts before each function a signature and the
; distance to its type's descriptor from the function itself. The block
; function's copy must measure from the block function: measured from the
; kernel, in another section's terms, it cannot be assembled (clang failed
; with "Cannot represent a difference across sections").
; RUN: %opt -passes=vek-block -S %s | %FileCheck %s
; RUN: %opt -passes=vek-block %s | %llc -O2 -mtriple=x86_64-linux-gnu -relocation-model=pic -function-sections -filetype=obj -o /dev/null

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
declare i8* @__vek_block_of(i8*)

@proxy = private unnamed_addr constant i8* null

; CHECK: define void @kernel(i32* %out) {{.*}}prologue <{ i32, i32 }> <{ i32 846595819, i32 trunc (i64 sub (i64 ptrtoint (i8** @proxy to i64), i64 ptrtoint (void (i32*)* @kernel to i64)) to i32) }>
; CHECK: define internal void @kernel.vek.block(i32* %out) {{.*}}prologue <{ i32, i32 }> <{ i32 846595819, i32 trunc (i64 sub (i64 ptrtoint (i8** @proxy to i64), i64 ptrtoint (void (i32*)* @kernel.vek.block to i64)) to i32) }>
define void @kernel(i32* %out) prologue <{ i32, i32 }> <{ i32 846595819, i32 trunc (i64 sub (i64 ptrtoint (i8** @proxy to i64), i64 ptrtoint (void (i32*)* @kernel to i64)) to i32) }> {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 1, i32* %slot, align 4
  call void @__vek_syncthreads()
  store i32 2, i32* %slot, align 4
  ret void
}

define i8* @ask() {
  %b = call i8* @__vek_block_of(i8* bitcast (void (i32*)* @kernel to i8*))
  ret i8* %b
}
