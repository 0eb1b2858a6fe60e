; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; A per-item value from before a barrier taken by a phi where the next
; region starts (a block-stride loop's running sum, started from it): the
; phi is entered through a block of its nest, so the value is reloaded
; there, for that nest's item, instead of being refused as leaving its item
; loop.
; RUN: %opt -load=%plugin -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise -S %s | %opt -passes=verify -S | %FileCheck %s
; RUN: %opt -load=%plugin -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise -pass-remarks-missed=vek-block -disable-output %s 2>&1 | %FileCheck %s --check-prefix=KEPT --allow-empty
; KEPT-NOT: remark
; CHECK-LABEL: define void @strided(
; CHECK:       %mine = load i32, i32* %src
; CHECK-NEXT:  [[AT:%[0-9]+]] = getelementptr inbounds i32, i32* %mine.items, i64 %vek.item
; CHECK-NEXT:  store i32 %mine, i32* [[AT]]
; CHECK:       loop.vek.in:
; CHECK:       [[BACK:%[0-9]+]] = getelementptr inbounds i32, i32* %mine.items, i64 %vek.item{{[0-9]+}}
; CHECK-NEXT:  %mine.reload = load i32, i32* [[BACK]]
; CHECK:       loop:
; CHECK:       %acc = phi i32 [ %mine.reload, %loop.vek.in ], [ %acc1, %body ]

; mine = in[t]; barrier; acc = mine; for (i = t; i < n; i += blockDim.x) acc += i; out[t] = acc; barrier

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()

define void @strided(i32* %in, i32* %out, i32 %n) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %bd.p8 = getelementptr inbounds i8, i8* %wi, i64 24
  %bd.p = bitcast i8* %bd.p8 to i32*
  %bdx = load i32, i32* %bd.p, align 4
  %src = getelementptr inbounds i32, i32* %in, i32 %tid
  %mine = load i32, i32* %src, align 4
  call void @__vek_syncthreads()
  br label %loop
loop:
  %i = phi i32 [ %tid, %entry ], [ %i1, %body ]
  %acc = phi i32 [ %mine, %entry ], [ %acc1, %body ]
  %more = icmp slt i32 %i, %n
  br i1 %more, label %body, label %last
body:
  %acc1 = add i32 %acc, %i
  %i1 = add i32 %i, %bdx
  br label %loop
last:
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %acc, i32* %slot, align 4
  call void @__vek_syncthreads()
  ret void
}
