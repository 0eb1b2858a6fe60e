; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-warp alone: a full-mask warp call becomes a store of the operand in
; the item's warp slot, a barrier, the result from the warp's slots, a
; barrier; a block with a partial last warp reports first. Partial masks and
; widths that are not constant powers of two stay calls. The second run
; takes the split kernel through the item-loop stages.
; RUN: %opt -passes=vek-warp -S %s | %FileCheck %s
; RUN: %opt -passes=vek-warp -S %s | %opt -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise -S | %opt -passes=verify -S | %FileCheck %s --check-prefix=LOOPS

declare i8* @__vek_current_item() readnone nounwind
declare i64 @__vek_warp_shuffle(i32, i64, i32, i32, i32) convergent
declare i32 @__vek_warp_ballot(i32, i32) convergent
declare void @__vek_warp_sync(i32) convergent

; out[tid] = __shfl_down_sync(~0, tid, d)
; CHECK-LABEL: define void @down(
; CHECK:       %vek.warp.slots = call i64* @__vek_block_warp_slots()
; CHECK:       %vek.items = mul i32
; CHECK-NEXT:  [[REST:%[0-9]+]] = and i32 %vek.items, 31
; CHECK-NEXT:  %vek.partial = icmp ne i32 [[REST]], 0
; CHECK-NEXT:  br i1 %vek.partial
; CHECK:       call void @__vek_block_warp_partial(i32 2, i32 -1)
; CHECK:       %vek.lin = add i32
; CHECK:       [[MINE:%[0-9]+]] = getelementptr inbounds i64, i64* %vek.warp.slots, i64
; CHECK-NEXT:  store i64 %v, i64* [[MINE]]
; CHECK-NEXT:  call void @__vek_syncthreads()
; CHECK:       %vek.lane = and i32 %vek.lin1, 31
; CHECK-NEXT:  %vek.warp = sub i32 %vek.lin1, %vek.lane
; CHECK:       [[END:%[0-9]+]] = add i32 {{%[0-9]+}}, 32
; CHECK:       [[SRC:%[0-9]+]] = add i64 {{%[0-9]+}}, {{%[0-9]+}}
; CHECK-NEXT:  [[OUT:%[0-9]+]] = icmp uge i64 [[SRC]],
; CHECK:       %vek.source = select i1 [[OUT]], i32 %vek.lane,
; CHECK:       %vek.shuffled = load i64
; CHECK-NEXT:  call void @__vek_syncthreads()
; CHECK-NEXT:  getelementptr inbounds i64, i64* %out
; CHECK-NEXT:  store i64 %vek.shuffled
; CHECK-NOT:   __vek_warp_shuffle
; CHECK:       ret void
; LOOPS-LABEL: define void @down(
; LOOPS-NOT:   call void @__vek_syncthreads()
; LOOPS-NOT:   __vek_warp_shuffle
; LOOPS:       ret void
define void @down(i64* %out, i32 %d) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %v = zext i32 %tid to i64
  %r = call i64 @__vek_warp_shuffle(i32 -1, i64 %v, i32 2, i32 %d, i32 32)
  %p = getelementptr inbounds i64, i64* %out, i32 %tid
  store i64 %r, i64* %p
  ret void
}

; out[tid] = __ballot_sync(~0, tid & 1); __syncwarp(): the predicate as 0 or
; 1, one bit per lane of the warp's slots.
; CHECK-LABEL: define void @ballot(
; CHECK:       call void @__vek_block_warp_partial(i32 4, i32 -1)
; CHECK:       [[P:%[0-9]+]] = icmp ne i32 %odd, 0
; CHECK-NEXT:  [[P64:%[0-9]+]] = zext i1 [[P]] to i64
; CHECK:       store i64 [[P64]]
; CHECK-NEXT:  call void @__vek_syncthreads()
; CHECK-COUNT-32: icmp ne i64 {{%[0-9]+}}, 0
; CHECK:       shl i32 {{%[0-9]+}}, 31
; CHECK:       call void @__vek_syncthreads()
; CHECK:       call void @__vek_block_warp_partial(i32 5, i32 -1)
; CHECK:       call void @__vek_syncthreads()
; CHECK-NOT:   __vek_warp_
; CHECK:       ret void
define void @ballot(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %odd = and i32 %tid, 1
  %b = call i32 @__vek_warp_ballot(i32 -1, i32 %odd)
  call void @__vek_warp_sync(i32 -1)
  %p = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %b, i32* %p
  ret void
}

; CHECK-LABEL: define void @kept(
; CHECK-NOT:   __vek_syncthreads
; CHECK:       call i64 @__vek_warp_shuffle(i32 65535, i64 %v, i32 2, i32 1, i32 32)
; CHECK-NEXT:  call i64 @__vek_warp_shuffle(i32 -1, i64 %v, i32 2, i32 1, i32 %w)
; CHECK-NEXT:  call i64 @__vek_warp_shuffle(i32 -1, i64 %v, i32 2, i32 1, i32 3)
; CHECK-NEXT:  call i32 @__vek_warp_ballot(i32 %m, i32 1)
define void @kept(i64* %out, i32 %w, i32 %m) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %v = zext i32 %tid to i64
  %a = call i64 @__vek_warp_shuffle(i32 65535, i64 %v, i32 2, i32 1, i32 32)
  %b = call i64 @__vek_warp_shuffle(i32 -1, i64 %v, i32 2, i32 1, i32 %w)
  %c = call i64 @__vek_warp_shuffle(i32 -1, i64 %v, i32 2, i32 1, i32 3)
  %d = call i32 @__vek_warp_ballot(i32 %m, i32 1)
  ret void
}
