; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-uniformity on a block function: a __shared__ variable that the
; kernel's fiber form (the function the block function was made from)
; passes to a call it did not inline is still known, since that form never
; runs in the same block; the same call in any other function makes the
; variable unknown.
; RUN: %opt -passes=vek-uniformity -S %s | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
declare void @update(i32*)
@s = internal thread_local global i32 0, align 4
@t = internal thread_local global i32 0, align 4

define void @k(i32* %out) {
  call void @update(i32* @s)
  ret void
}

define void @helper() {
  call void @update(i32* @t)
  ret void
}

; CHECK-LABEL: define internal void @k.vek.block(
; CHECK: %vs = load i32, i32* @s, align 4{{$}}
; CHECK: %vt = load i32, i32* @t, align 4, !vek.divergent
define internal void @k.vek.block(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %first = icmp eq i32 %tid, 0
  br i1 %first, label %set, label %sync
set:
  store i32 3, i32* @s, align 4
  store i32 4, i32* @t, align 4
  br label %sync
sync:
  call void @__vek_syncthreads()
  %vs = load i32, i32* @s, align 4
  %vt = load i32, i32* @t, align 4
  store i32 %vt, i32* %out, align 4
  %go = icmp sgt i32 %vs, 0
  br i1 %go, label %again, label %done
again:
  call void @__vek_syncthreads()
  br label %done
done:
  ret void
}
