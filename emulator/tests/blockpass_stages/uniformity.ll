; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-uniformity alone: which values it marks as differing between the
; items of a block, and the barrier it refuses.
; RUN: %opt -passes=vek-uniformity -S %s | %FileCheck %s
; RUN: %opt -passes=vek-uniformity -pass-remarks-missed=vek-block -disable-output %s 2>&1 | %FileCheck %s --check-prefix=REMARK

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
@table = constant [4 x i32] [i32 1, i32 2, i32 3, i32 4]

; threadIdx and what follows from it, loads from memory items write, and
; phis behind a branch on them differ; blockDim, the arguments and loads
; of constants do not.
; CHECK-LABEL: define void @halves(
define void @halves(i32* %out, i32 %n) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
; CHECK: %tid = load i32, i32* %tid.p, align 4, !vek.divergent
  %bdim.p8 = getelementptr inbounds i8, i8* %wi, i64 24
  %bdim.p = bitcast i8* %bdim.p8 to i32*
  %bdim = load i32, i32* %bdim.p, align 4
; CHECK: %bdim = load i32, i32* %bdim.p, align 4{{$}}
  %half = lshr i32 %bdim, 1
; CHECK: %half = lshr i32 %bdim, 1{{$}}
  %k.p = getelementptr inbounds [4 x i32], [4 x i32]* @table, i64 0, i64 2
  %k = load i32, i32* %k.p, align 4
; CHECK: %k = load i32, i32* %k.p, align 4{{$}}
  %mem = load i32, i32* %out, align 4
; CHECK: %mem = load i32, i32* %out, align 4, !vek.divergent
  %low = icmp ult i32 %tid, %half
; CHECK: %low = icmp ult i32 %tid, %half, !vek.divergent
  br i1 %low, label %then, label %join
then:
  %t2 = add i32 %k, %n
  br label %join
join:
  %v = phi i32 [ %t2, %then ], [ %n, %entry ]
; CHECK: %v = phi i32 {{.*}}, !vek.divergent
  call void @__vek_syncthreads()
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %v, i32* %slot, align 4
  ret void
}

; A barrier behind a branch on threadIdx: refused, and nothing is marked.
; CHECK-LABEL: define void @underTid(
; CHECK-NOT: !vek.divergent
; CHECK: ret void
; REMARK: remark: <unknown>:0:0: vek-uniformity: underTid: barrier in divergent control flow
define void @underTid(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %c = icmp eq i32 %tid, 0
  br i1 %c, label %sync, label %done
sync:
  call void @__vek_syncthreads()
  br label %done
done:
  store i32 %tid, i32* %out, align 4
  ret void
}

; Memory that gives every item the same value: a variable no code writes
; (constant memory), and a __shared__ one that no item writes in the region
; of the load. Written in the same region, written anywhere, or with its
; address passed to code the pass cannot see, the loads differ.
@rounds = global i32 3
@written = global i32 0
@escapes = global i32 0
@count = internal thread_local global i32 0
@racy = internal thread_local global i32 0
declare void @opaque(i32*)

define void @writer() {
  store i32 1, i32* @written, align 4
  ret void
}

; CHECK-LABEL: define void @byMemory(
; CHECK:       %c0 = load i32, i32* @rounds, align 4{{$}}
; CHECK:       %w0 = load i32, i32* @written, align 4, !vek.divergent
; CHECK:       %e0 = load i32, i32* @escapes, align 4, !vek.divergent
; CHECK:       %s1 = load i32, i32* @count, align 4{{$}}
; CHECK:       %r1 = load i32, i32* @racy, align 4, !vek.divergent
define void @byMemory(i32* %in, i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %c0 = load i32, i32* @rounds, align 4
  %w0 = load i32, i32* @written, align 4
  call void @opaque(i32* @escapes)
  %e0 = load i32, i32* @escapes, align 4
  %first = icmp eq i32 %tid, 0
  br i1 %first, label %one, label %sync
one:
  %v = load i32, i32* %in, align 4
  store i32 %v, i32* @count, align 4
  br label %sync
sync:
  call void @__vek_syncthreads()
  %s1 = load i32, i32* @count, align 4
  store i32 %tid, i32* @racy, align 4
  %r1 = load i32, i32* @racy, align 4
  %sum = add i32 %s1, %r1
  store i32 %sum, i32* %out, align 4
  ret void
}
