; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-privatise alone, in its own opt run on what the stages before it left
; (their marks are all it knows): a value loaded per item that crosses the
; barrier lives in scratch, indexed by the item; a uniform one in a
; block-wide scalar, snapshot when a region starts; an address computed
; from threadIdx is recomputed; a private variable gets one copy per item.
; Here in the switch form (-vek-switch-regions); region_loops.ll has the
; loop per region.
; Between the two, values that crossed a barrier do
; not dominate their uses (privatisation mends that), hence -disable-verify;
; the result verifies.
; RUN: %opt -load=%plugin -vek-switch-regions -disable-verify -passes=vek-uniformity,vek-regions,vek-loops -S %s | %opt -disable-verify -passes=vek-privatise -S | %opt -passes=verify -S | %FileCheck %s
; Without item loops there is nothing to privatise for: refused.
; RUN: %opt -passes=vek-privatise -pass-remarks-missed=vek-block -disable-output %s 2>&1 | %FileCheck %s --check-prefix=ALONE
; ALONE: remark: <unknown>:0:0: vek-privatise: keep: internal: no item loops to privatise for (vek-loops has not run)

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
declare void @use(i32*)
@limit = constant i32 7

; CHECK-LABEL: define void @keep(
; CHECK:       vek.entry:
; CHECK-NOT:   %mine.block
; CHECK:       %limit.v.block = alloca i32
; CHECK:       %limit.v.region = alloca i32
; CHECK:       %vek.scratch = call i8* @__vek_block_scratch(i64
; CHECK:       %mine.items = bitcast i8* {{.*}} to i32*
; CHECK:       %vek.private = getelementptr inbounds i8, i8* %vek.scratch
; CHECK:       vek.phase:
; CHECK:       [[SNAP:%[0-9]+]] = load i32, i32* %limit.v.block
; CHECK-NEXT:  store i32 [[SNAP]], i32* %limit.v.region
; CHECK:       %vek.item = add
; CHECK:       %vek.mine = getelementptr inbounds i8, i8* %vek.private, i64
; CHECK:       %box.item = bitcast i8* {{.*}} to i32*
; CHECK:       entry:
; CHECK:       %mine = load i32, i32* %in
; CHECK-NEXT:  [[AT:%[0-9]+]] = getelementptr inbounds i32, i32* %mine.items, i64 %vek.item
; CHECK-NEXT:  store i32 %mine, i32* [[AT]]
; CHECK:       %limit.v = load i32, i32* @limit
; CHECK-NEXT:  store i32 %limit.v, i32* %limit.v.block
; CHECK:       store i32 %mine, i32* %box.item
; CHECK:       vek.after.barrier:
; CHECK:       [[BACK:%[0-9]+]] = getelementptr inbounds i32, i32* %mine.items, i64 %vek.item
; CHECK-NEXT:  %mine.reload = load i32, i32* [[BACK]]
; CHECK:       %limit.v.reload = load i32, i32* %limit.v.region
; CHECK-NEXT:  %sum = add i32 %mine.reload, %limit.v.reload
; CHECK-NEXT:  [[SLOT:%[0-9]+]] = getelementptr inbounds i32, i32* %out, i32 %vek.tid.x
; CHECK-NEXT:  store i32 %sum, i32* [[SLOT]]
; CHECK:       call void @use(i32* %box.item)
; CHECK:       ret void
define void @keep(i32* %in, i32* %out) {
entry:
  %box = alloca i32, align 4
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %mine = load i32, i32* %in, align 4
  %limit.v = load i32, i32* @limit, align 4
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %mine, i32* %box, align 4
  call void @__vek_syncthreads()
  %sum = add i32 %mine, %limit.v
  store i32 %sum, i32* %slot, align 4
  call void @use(i32* %box)
  ret void
}
