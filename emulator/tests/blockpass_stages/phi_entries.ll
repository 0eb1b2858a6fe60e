; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; A phi may list one predecessor twice (a switch whose cases share a
; target). Values that crossed a barrier reach it reloaded from their
; storage or recomputed: once per block, the same on both entries, in the
; loop per region and in the switch form.
; RUN: %opt -load=%plugin -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise -S %s | %opt -passes=verify -S | %FileCheck %s
; RUN: %opt -load=%plugin -vek-switch-regions -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise -S %s | %opt -passes=verify -S | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()

; mine = in[t]; thrice = t * 3; barrier;
; switch (t & 3) { case 0: case 1: break; default: mine += thrice; thrice = 0; }
; out[t] = mine + thrice

; CHECK-LABEL: define void @twice(
; CHECK:       after:
; CHECK:       [[MADE:%[0-9]+]] = mul i32 %vek.tid.x{{[0-9]*}}, 3
; CHECK:       %mine.reload = load i32
; CHECK:       switch i32 %lane
; CHECK:       join:
; CHECK-NEXT:  %kept = phi i32 [ %more, %other ], [ %mine.reload, %after ], [ %mine.reload, %after ]
; CHECK-NEXT:  %made = phi i32 [ 0, %other ], [ [[MADE]], %after ], [ [[MADE]], %after ]
define void @twice(i32* %in, i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %src = getelementptr inbounds i32, i32* %in, i32 %tid
  %mine = load i32, i32* %src, align 4
  %thrice = mul i32 %tid, 3
  call void @__vek_syncthreads()
  br label %after
after:
  %lane = and i32 %tid, 3
  switch i32 %lane, label %other [
    i32 0, label %join
    i32 1, label %join
  ]
other:
  %more = add i32 %mine, %thrice
  br label %join
join:
  %kept = phi i32 [ %more, %other ], [ %mine, %after ], [ %mine, %after ]
  %made = phi i32 [ 0, %other ], [ %thrice, %after ], [ %thrice, %after ]
  %sum = add i32 %kept, %made
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %sum, i32* %slot, align 4
  ret void
}
