; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-uniformity alone: another kernel's block function, which keeps an
; address of a constant in scratch, does not make that constant's loads
; differ; the same code in an ordinary function does.
; RUN: %opt -passes=vek-uniformity -S %s | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
@kc = global [4 x i32] [i32 1, i32 2, i32 3, i32 4]
@kd = global [4 x i32] [i32 1, i32 2, i32 3, i32 4]

define internal void @other.vek.block(i32** %scratch) {
  %p = getelementptr inbounds [4 x i32], [4 x i32]* @kc, i64 0, i64 1
  store i32* %p, i32** %scratch, align 8
  ret void
}

define void @other(i32** %scratch) {
  %p = getelementptr inbounds [4 x i32], [4 x i32]* @kd, i64 0, i64 1
  store i32* %p, i32** %scratch, align 8
  ret void
}

; CHECK-LABEL: define void @reads(
; CHECK: %c = load i32, i32* %c.p, align 4{{$}}
; CHECK: %d = load i32, i32* %d.p, align 4, !vek.divergent
define void @reads(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %c.p = getelementptr inbounds [4 x i32], [4 x i32]* @kc, i64 0, i64 2
  %c = load i32, i32* %c.p, align 4
  %d.p = getelementptr inbounds [4 x i32], [4 x i32]* @kd, i64 0, i64 2
  %d = load i32, i32* %d.p, align 4
  %go = icmp sgt i32 %c, 0
  br i1 %go, label %sync, label %done
sync:
  call void @__vek_syncthreads()
  br label %done
done:
  store i32 %d, i32* %out, align 4
  ret void
}
