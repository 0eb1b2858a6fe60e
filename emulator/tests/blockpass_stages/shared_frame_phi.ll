; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; A phi that lists one predecessor twice (a switch whose cases share a
; target) and takes a static __shared__ variable's address there: the
; frame's rewrite gives both entries the same instruction, for an address
; expression and for the variable itself.
; RUN: %opt -passes=vek-shared-layout,vek-shared-frame -S %s | %opt -passes=verify -S | %FileCheck %s

@sh = internal thread_local global [4 x i32] zeroinitializer, align 16
@one = internal thread_local global i32 0, align 4
@size = global i32 0
@.mark = private unnamed_addr constant [11 x i8] c"vek.shared\00", section "llvm.metadata"
@.file = private unnamed_addr constant [5 x i8] c"f.cc\00", section "llvm.metadata"
@llvm.global.annotations = appending global [2 x { i8*, i8*, i8*, i32, i8* }] [
  { i8*, i8*, i8*, i32, i8* } { i8* bitcast ([4 x i32]* @sh to i8*), i8* getelementptr ([11 x i8], [11 x i8]* @.mark, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 1, i8* null },
  { i8*, i8*, i8*, i32, i8* } { i8* bitcast (i32* @one to i8*), i8* getelementptr ([11 x i8], [11 x i8]* @.mark, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 2, i8* null }
], section "llvm.metadata"

declare i8* @__vek_current_item() readnone nounwind
declare i32 @__vek_static_shared_of(i8*)

; CHECK-LABEL: define i32 @pick(
; CHECK:       [[ONE:%[0-9]+]] = bitcast i8* %vek.shared{{[0-9]*}} to i32*
; CHECK:       [[ELT:%[0-9]+]] = getelementptr inbounds [4 x i32], [4 x i32]* {{%[0-9]+}}, i64 0, i64 1
; CHECK-NEXT:  switch i32 %lane
; CHECK:       join:
; CHECK-NEXT:  %p = phi i32* [ {{%[0-9]+}}, %other ], [ [[ELT]], %entry ], [ [[ELT]], %entry ]
; CHECK-NEXT:  %q = phi i32* [ %out, %other ], [ [[ONE]], %entry ], [ [[ONE]], %entry ]
define i32 @pick(i32 %lane, i32* %out) {
entry:
  switch i32 %lane, label %other [
    i32 0, label %join
    i32 1, label %join
  ]
other:
  br label %join
join:
  %p = phi i32* [ getelementptr ([4 x i32], [4 x i32]* @sh, i64 0, i64 2), %other ], [ getelementptr ([4 x i32], [4 x i32]* @sh, i64 0, i64 1), %entry ], [ getelementptr ([4 x i32], [4 x i32]* @sh, i64 0, i64 1), %entry ]
  %q = phi i32* [ %out, %other ], [ @one, %entry ], [ @one, %entry ]
  %v = load i32, i32* %p
  store i32 %v, i32* %q
  ret i32 %v
}

define void @register() {
  %s = call i32 @__vek_static_shared_of(i8* bitcast (i32 (i32, i32*)* @pick to i8*))
  store i32 %s, i32* @size
  ret void
}
