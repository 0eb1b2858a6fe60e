; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; A by-value argument that items write gets a copy per item (vek-regions),
; and an address into it computed before a barrier is then the item's own:
; marked divergent, it is kept per item across the barrier, so that each
; item reads its own copy after it, not the one of the last item of the
; region before.
; RUN: %opt -disable-verify -passes=vek-uniformity,vek-regions -S %s | %FileCheck %s --check-prefix=REGIONS
; RUN: %opt -load=%plugin -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise -S %s | %opt -passes=verify -S | %FileCheck %s

%struct.R = type { i32, [4 x i32] }
declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()

; before = rec.w[0]; barrier; rec.w[t & 3] += t; out[t] = rec.w[0] + before

; REGIONS-LABEL: define void @bumps(
; REGIONS:       %rec.item = alloca %struct.R
; REGIONS:       %w0 = getelementptr inbounds %struct.R, %struct.R* %rec.item, i64 0, i32 1, i64 0, !vek.divergent

; CHECK-LABEL: define void @bumps(
; CHECK:       entry:
; CHECK:       %w0 = getelementptr inbounds %struct.R, %struct.R* %rec.item.item, i64 0, i32 1, i64 0
; CHECK:       store i32* %w0, i32**
; CHECK:       after:
; CHECK:       %wl = getelementptr inbounds %struct.R, %struct.R* %rec.item.item{{[0-9]+}}, i64 0, i32 1, i32 %lane
; CHECK:       %w0.reload = load i32*, i32**
; CHECK-NEXT:  %now = load i32, i32* %w0.reload

define void @bumps(%struct.R* byval(%struct.R) align 4 %rec, i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %w0 = getelementptr inbounds %struct.R, %struct.R* %rec, i64 0, i32 1, i64 0
  %before = load i32, i32* %w0, align 4
  call void @__vek_syncthreads()
  br label %after
after:
  %lane = and i32 %tid, 3
  %wl = getelementptr inbounds %struct.R, %struct.R* %rec, i64 0, i32 1, i32 %lane
  %old = load i32, i32* %wl, align 4
  %new = add i32 %old, %tid
  store i32 %new, i32* %wl, align 4
  %now = load i32, i32* %w0, align 4
  %sum = add i32 %now, %before
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %sum, i32* %slot, align 4
  ret void
}
