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
