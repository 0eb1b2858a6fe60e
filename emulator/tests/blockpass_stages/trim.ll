; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-trim alone, after the stages before it: a region whose items past a
; uniform bound s do nothing ends its x loop at min(s, blockDim.x); the
; bound is reset to blockDim.x when each region starts. Regions where the
; skipped items would still do something keep the whole row. Here in the
; switch form (-vek-switch-regions); region_loops.ll has the loop per region.
; RUN: %opt -load=%plugin -vek-switch-regions -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise -S %s | %opt -disable-verify -passes=vek-trim -S | %opt -passes=verify -S | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()

; if (tid < s) out[tid] = 1; barrier; if (tid == 0) out[0] = 2
; CHECK-LABEL: define void @firstItems(
; CHECK:       %vek.limit = alloca i32
; CHECK:       vek.phase:
; CHECK:       store i32 [[BDX:%vek.block.field]], i32* %vek.limit
; CHECK:       entry:
; CHECK:       [[L1:%[0-9]+]] = load i32, i32* %vek.limit
; CHECK-NEXT:  [[LT1:%[0-9]+]] = icmp ult i32 %s, [[L1]]
; CHECK-NEXT:  [[M1:%[0-9]+]] = select i1 [[LT1]], i32 %s, i32 [[L1]]
; CHECK-NEXT:  store i32 [[M1]], i32* %vek.limit
; CHECK-NEXT:  br i1 %low
; CHECK:       vek.after.barrier:
; CHECK:       [[L2:%[0-9]+]] = load i32, i32* %vek.limit
; CHECK-NEXT:  [[LT2:%[0-9]+]] = icmp ult i32 1, [[L2]]
; CHECK-NEXT:  [[M2:%[0-9]+]] = select i1 [[LT2]], i32 1, i32 [[L2]]
; CHECK-NEXT:  store i32 [[M2]], i32* %vek.limit
; CHECK-NEXT:  br i1 %first
; CHECK:       vek.x.next:
; CHECK:       %vek.row.end = load i32, i32* %vek.limit
; CHECK-NEXT:  icmp ult i32 {{%[0-9]+}}, %vek.row.end
define void @firstItems(i32* %out, i32 %s) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %low = icmp ult i32 %tid, %s
  br i1 %low, label %work, label %sync
work:
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 1, i32* %slot, align 4
  br label %sync
sync:
  call void @__vek_syncthreads()
  %first = icmp eq i32 %tid, 0
  br i1 %first, label %last, label %done
last:
  store i32 2, i32* %out, align 4
  br label %done
done:
  ret void
}

; The items past the bound still store after the join, the bound is not
; uniform, or the test sits in a loop within the region: whole rows.
; CHECK-LABEL: define void @keepRows(
; CHECK-NOT:   vek.limit
; CHECK:       ret void
define void @keepRows(i32* %out, i32 %s) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %low = icmp ult i32 %tid, %s
  br i1 %low, label %work, label %join
work:
  store i32 1, i32* %out, align 4
  br label %join
join:
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 3, i32* %slot, align 4
  call void @__vek_syncthreads()
  %bound = load i32, i32* %out, align 4
  %below = icmp ult i32 %tid, %bound
  br i1 %below, label %work2, label %loop
work2:
  store i32 4, i32* %out, align 4
  br label %loop
loop:
  %k = phi i32 [ 0, %join ], [ 0, %work2 ], [ %k1, %step ]
  %inner = icmp ult i32 %tid, %k
  br i1 %inner, label %step, label %step
step:
  %k1 = add i32 %k, 1
  %more = icmp ult i32 %k1, %s
  br i1 %more, label %loop, label %done
done:
  ret void
}
