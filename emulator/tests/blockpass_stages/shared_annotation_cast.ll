; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; A __shared__ array whose address, cast as its annotation casts it, the
; kernel also uses (UBSan's pointer checks do): the annotation's entry,
; dropped with the list, stays a dead user of the cast and is no use of
; the variable (it was refused as "used outside a function").
; RUN: %opt -passes=vek-shared-layout,vek-shared-frame -S %s 2>&1 | %FileCheck %s
; RUN: %opt -passes=vek-shared-layout,vek-shared-frame -S %s | %opt -passes=verify -disable-output

@tile = internal thread_local global [4 x i32] zeroinitializer, align 16
@.mark = private unnamed_addr constant [11 x i8] c"vek.shared\00", section "llvm.metadata"
@.file = private unnamed_addr constant [5 x i8] c"f.cc\00", section "llvm.metadata"
@llvm.global.annotations = appending global [1 x { i8*, i8*, i8*, i32, i8* }] [
  { i8*, i8*, i8*, i32, i8* } { i8* bitcast ([4 x i32]* @tile to i8*), i8* getelementptr ([11 x i8], [11 x i8]* @.mark, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 1, i8* null }
], section "llvm.metadata"
@size = global i32 0

declare i8* @__vek_current_item() readnone nounwind
declare i32 @__vek_static_shared_of(i8*)
declare i64 @llvm.objectsize.i64.p0i8(i8*, i1, i1, i1)

; CHECK-NOT:   error:
; CHECK-NOT:   @llvm.global.annotations
; CHECK-LABEL: define i64 @k(
; CHECK:         %vek.dynamic.shared = load i8*, i8**
; CHECK-NOT:     @tile
; CHECK:         ret i64
define i64 @k(i32 %i) {
  %n = call i64 @llvm.objectsize.i64.p0i8(i8* bitcast ([4 x i32]* @tile to i8*), i1 false, i1 false, i1 false)
  %p = getelementptr [4 x i32], [4 x i32]* @tile, i64 0, i32 %i
  store i32 %i, i32* %p
  ret i64 %n
}

; CHECK-LABEL: define void @register(
; CHECK-NEXT:    store i32 16, i32* @size
define void @register() {
  %s = call i32 @__vek_static_shared_of(i8* bitcast (i64 (i32)* @k to i8*))
  store i32 %s, i32* @size
  ret void
}
