; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-regions alone: every barrier ends its block, with the next region in
; a block of its own; a by-value argument the kernel writes gets a per-item
; copy, one it only reads does not.
; RUN: %opt -passes=vek-regions -S %s | %FileCheck %s
; Run twice, the stage changes nothing more.
; RUN: %opt -passes=vek-regions -S %s | %opt -passes=vek-regions -S | %FileCheck %s

%struct.Pair = type { i32, i32 }
declare void @__vek_syncthreads()

; CHECK-LABEL: define void @twoBarriers(
; CHECK:      %s.item = alloca %struct.Pair, align 8
; CHECK-NEXT: %0 = bitcast %struct.Pair* %s.item to i8*
; CHECK-NEXT: %1 = bitcast %struct.Pair* %s to i8*
; CHECK-NEXT: call void @llvm.memcpy.p0i8.p0i8.i64(i8* align 8 %0, i8* align 4 %1, i64 8, i1 false)
; CHECK-NEXT: %a = getelementptr inbounds %struct.Pair, %struct.Pair* %s.item, i64 0, i32 0
; CHECK-NEXT: %ra = getelementptr inbounds %struct.Pair, %struct.Pair* %r, i64 0, i32 0
; CHECK-NOT:  %r.item
; CHECK:      store i32 1, i32* %a, align 4
; CHECK-NEXT: call void @__vek_syncthreads()
; CHECK-NEXT: br label %vek.after.barrier
; CHECK:      vek.after.barrier:
; CHECK-NEXT: %b = load i32, i32* %a, align 4
; CHECK-NEXT: call void @__vek_syncthreads()
; CHECK-NEXT: br label %vek.after.barrier1
; CHECK:      vek.after.barrier1:
; CHECK-NEXT: store i32 %b, i32* %out, align 4
; CHECK-NOT:  vek.after.barrier
; CHECK:      ret void
define void @twoBarriers(i32* %out, %struct.Pair* byval(%struct.Pair) align 4 %s, %struct.Pair* byval(%struct.Pair) align 4 %r) {
entry:
  %a = getelementptr inbounds %struct.Pair, %struct.Pair* %s, i64 0, i32 0
  %ra = getelementptr inbounds %struct.Pair, %struct.Pair* %r, i64 0, i32 0
  %rv = load i32, i32* %ra, align 4
  store i32 1, i32* %a, align 4
  call void @__vek_syncthreads()
  %b = load i32, i32* %a, align 4
  call void @__vek_syncthreads()
  store i32 %b, i32* %out, align 4
  ret void
}

; A barrier already at the end of its block, before a block only it leads
; to, is left as it is; one before a block with other predecessors is not.
; CHECK-LABEL: define void @alreadyCut(
; CHECK:      call void @__vek_syncthreads()
; CHECK-NEXT: br label %alone
; CHECK:      next:
; CHECK-NEXT: %i1 = add i32 %i, 1
; CHECK-NEXT: call void @__vek_syncthreads()
; CHECK-NEXT: br label %vek.after.barrier
; CHECK:      vek.after.barrier:
; CHECK-NEXT: br label %loop
define void @alreadyCut(i32* %out) {
entry:
  call void @__vek_syncthreads()
  br label %alone
alone:
  br label %loop
loop:
  %i = phi i32 [ 0, %alone ], [ %i1, %next ]
  %more = icmp ult i32 %i, 4
  br i1 %more, label %next, label %done
next:
  %i1 = add i32 %i, 1
  call void @__vek_syncthreads()
  br label %loop
done:
  ret void
}
