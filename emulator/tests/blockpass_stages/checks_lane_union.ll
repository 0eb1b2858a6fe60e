; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-checks on a loop unrolled by 4 (as the vectoriser leaves one): the
; four stores' ranges lie a constant apart, so the region's union is the
; first one's start and the last one's end, one compare each, with a
; compare each that the 12 bytes between them do not wrap past either end
; of the address space; a variable distance (p[i] and p[i + k]) keeps the
; min and max of both.
; RUN: %opt -passes=vek-checks -S %s | %opt -passes=verify -S | %FileCheck %s

; for (i = 0; i < n; i += 4) p[i..i+3] = 0
; CHECK-LABEL: define void @lanes(
; CHECK:       @__vek_check_region(
; CHECK:       @llvm.umul.with.overflow.i64(
; CHECK-NOT:   @llvm.umin
; CHECK-NOT:   @llvm.umax
; CHECK:       icmp ugt i64 %p1, -13
; CHECK:       icmp ult i64 %{{.*}}, 12
; CHECK-NOT:   @llvm.umin
; CHECK-NOT:   @llvm.umax
; CHECK:       br i1 %{{.*}}, label %vek.fast.vek.slow, label %vek.fast, !prof
; CHECK:       loop.vek.slow:
; CHECK-COUNT-4: call void @__vek_check_access(
; CHECK:       loop:
; CHECK-NOT:   @__vek_check_access
; CHECK:       ret void
define void @lanes(i32* %p, i64 %n) "vek-device" {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %a0 = getelementptr inbounds i32, i32* %p, i64 %i
  store i32 0, i32* %a0, align 4
  %i1 = or i64 %i, 1
  %a1 = getelementptr inbounds i32, i32* %p, i64 %i1
  store i32 0, i32* %a1, align 4
  %i2 = or i64 %i, 2
  %a2 = getelementptr inbounds i32, i32* %p, i64 %i2
  store i32 0, i32* %a2, align 4
  %i3 = or i64 %i, 3
  %a3 = getelementptr inbounds i32, i32* %p, i64 %i3
  store i32 0, i32* %a3, align 4
  %i.next = add nuw i64 %i, 4
  %more = icmp ult i64 %i.next, %n
  br i1 %more, label %loop, label %done
done:
  ret void
}

; for (i = 0; i < n; ++i) p[i] += p[i + k]
; CHECK-LABEL: define void @apart(
; CHECK:       @__vek_check_region(
; CHECK:       @llvm.umul.with.overflow.i64(
; CHECK:       @llvm.umin.i64(
; CHECK:       @llvm.umax.i64(
; CHECK:       br i1 %{{.*}}, label %vek.fast.vek.slow, label %vek.fast, !prof
define void @apart(i32* %p, i64 %n, i64 %k) "vek-device" {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %ik = add nuw i64 %i, %k
  %b = getelementptr inbounds i32, i32* %p, i64 %ik
  %vb = load i32, i32* %b, align 4
  %a = getelementptr inbounds i32, i32* %p, i64 %i
  %va = load i32, i32* %a, align 4
  %sum = add i32 %va, %vb
  store i32 %sum, i32* %a, align 4
  %i.next = add nuw i64 %i, 1
  %more = icmp ult i64 %i.next, %n
  br i1 %more, label %loop, label %done
done:
  ret void
}
