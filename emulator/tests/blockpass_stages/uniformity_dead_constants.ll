; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-uniformity after a clean-up: a constant expression left with no
; users (here the ptrtoint of a dead add) is in no code and does not make
; the constant's loads differ (every generated kernel reading the table
; went to fibers for it); a ptrtoint still in use does.
; RUN: %opt -passes=dce,vek-uniformity -S %s | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
@kc = global [4 x i32] [i32 1, i32 2, i32 3, i32 4]
@kd = global [4 x i32] [i32 1, i32 2, i32 3, i32 4]

; CHECK-LABEL: define void @reads(
; CHECK: %c = load i32, i32* %c.p, align 4{{$}}
; CHECK: %d = load i32, i32* %d.p, align 4, !vek.divergent
define void @reads(i64* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %dead = add i64 ptrtoint ([4 x i32]* @kc to i64), 1
  store i64 ptrtoint ([4 x i32]* @kd to i64), i64* %out, align 8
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
  %d.wide = sext i32 %d to i64
  store i64 %d.wide, i64* %out, align 8
  ret void
}
