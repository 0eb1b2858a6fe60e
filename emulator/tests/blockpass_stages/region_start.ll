; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; A threadIdx value read before a barrier and taken by a phi where the next
; region starts (a block-stride loop under a flag that item 0 set before the
; barrier): the phi reads the counter of its own nest, which it is entered
; from (through a block of that nest), not that of the nest before the
; barrier (which need not run, nor dominate it).
; RUN: %opt -load=%plugin -vek-no-check -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise,vek-trim,vek-row-items -S %s | %opt -passes=verify -S | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
@flag = internal thread_local global i32 0

; if (t == 0) flag = on; barrier; if (flag) { for (i = t; i < n; i += blockDim.x) out[i] = i; barrier; }

; CHECK-LABEL: define void @flagged(
; CHECK:       %vek.tid.x = phi i32
; CHECK:       vek.barrier.branch:
; CHECK:       %[[X:vek.tid.x[0-9]+]] = phi i32
; CHECK:       loop:
; CHECK-NEXT:  %i = phi i32 [ %[[X]], %loop.vek.in ], [ %i1, %body ]
define void @flagged(i32* %out, i32 %n, i32 %on) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %bd.p8 = getelementptr inbounds i8, i8* %wi, i64 24
  %bd.p = bitcast i8* %bd.p8 to i32*
  %bdx = load i32, i32* %bd.p, align 4
  %first = icmp eq i32 %tid, 0
  br i1 %first, label %set, label %sync
set:
  store i32 %on, i32* @flag, align 4
  br label %sync
sync:
  call void @__vek_syncthreads()
  %f = load i32, i32* @flag, align 4
  %skip = icmp eq i32 %f, 0
  br i1 %skip, label %done, label %loop
loop:
  %i = phi i32 [ %tid, %sync ], [ %i1, %body ]
  %more = icmp slt i32 %i, %n
  br i1 %more, label %body, label %last
body:
  %slot = getelementptr inbounds i32, i32* %out, i32 %i
  store i32 %i, i32* %slot, align 4
  %i1 = add i32 %i, %bdx
  br label %loop
last:
  call void @__vek_syncthreads()
  br label %done
done:
  ret void
}
