; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; An access past a versioned loop through a pointer the loop made:
; versioning puts the loop in LCSSA form, so the access's check must use the
; exit's phi, which the loop's slow copy reaches too, not the fast copy's
; value (found by scripts/fuzz-pass; the module did not verify).
; RUN: %opt -passes=vek-checks -S %s | %opt -passes=verify -S | %FileCheck %s

; CHECK-LABEL: define void @past_loop(
; CHECK:       loop.vek.slow:
; CHECK:       loop:
; CHECK:       done:
; CHECK-NEXT:    %q.lcssa = phi i64* [ %q.vek.slow, %done.loopexit ], [ %q, %done.loopexit{{[0-9]+}} ]
; CHECK:         call void @__vek_check_access(i8* %{{[0-9]+}}, i64 8,
; CHECK:         store i64 0, i64* %q.lcssa, align 8
define void @past_loop(i32* %a, i64* %p, i64 %n) #0 {
entry:
  br label %loop

loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %q = getelementptr inbounds i64, i64* %p, i64 %i
  %slot = getelementptr inbounds i32, i32* %a, i64 %i
  %v = load i32, i32* %slot, align 4
  %next = add nuw nsw i64 %i, 1
  %more = icmp ult i64 %next, %n
  br i1 %more, label %loop, label %done

done:
  store i64 0, i64* %q, align 8
  ret void
}

attributes #0 = { "vek-device" }
