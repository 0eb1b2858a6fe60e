; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; An access through a loop phi that takes one value on every edge: loop
; simplification, before the checks plan their versioning, replaces the
; phi by that value and erases it, and the check must then use the value
; (it used the erased phi: a crash or a module that did not verify; found
; by scripts/fuzz-pass).
; RUN: %opt -passes=vek-checks -S %s | %opt -passes=verify -S | %FileCheck %s

; CHECK-LABEL: define void @one_value(
; CHECK-NOT:     phi i32*
; CHECK:         call { i64, i64 } @__vek_check_region(i8* %{{[0-9]+}})
; CHECK:         load i32, i32* %p, align 4
define void @one_value(i32* %p, i64 %n) #0 {
entry:
  br label %outer

outer:
  %q = phi i32* [ %p, %entry ], [ %p, %outer.next ]
  br label %inner

inner:
  %i = phi i64 [ 0, %outer ], [ %next, %inner ]
  %v = load i32, i32* %q, align 4
  %next = add nuw nsw i64 %i, 1
  %more = icmp ult i64 %next, %n
  br i1 %more, label %inner, label %outer.next

outer.next:
  %again = icmp ult i64 %n, 7
  br i1 %again, label %outer, label %done

done:
  ret void
}

attributes #0 = { "vek-device" }
