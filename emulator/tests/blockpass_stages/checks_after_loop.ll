; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; An access after a loop that vek-checks versions, through an address the
; loop computed: the versioning leaves the address through a phi of the exit
; (the fast copy's or the slow copy's), and the access's check uses that
; phi, as the access does, not the address of one copy.
; RUN: %opt -passes=vek-checks -S %s | %opt -passes=verify -S | %FileCheck %s

; for (i = 0; i < n; ++i) { slot = &q[3]; p[i] = 0; } ++*slot
; CHECK-LABEL: define void @after(
; CHECK:       done:
; CHECK-NEXT:  %slot.lcssa = phi i64* [ %slot.vek.slow, %done.loopexit ], [ %slot, %done.loopexit2 ]
; CHECK:       [[AT:%[0-9]+]] = ptrtoint i64* %slot.lcssa to i64
; CHECK:       call void @__vek_check_access(i8* {{%[0-9]+}}, i64 8,
; CHECK:       %old = load i64, i64* %slot.lcssa
; CHECK-NOT:   %slot{{ |,}}
; CHECK:       ret void

define void @after(i32* %p, i64* %q, i64 %n) "vek-device" {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %slot = getelementptr inbounds i64, i64* %q, i64 3
  %a = getelementptr inbounds i32, i32* %p, i64 %i
  store i32 0, i32* %a, align 4
  %i.next = add nuw i64 %i, 1
  %more = icmp ult i64 %i.next, %n
  br i1 %more, label %loop, label %done
done:
  %old = load i64, i64* %slot, align 8
  %new = add i64 %old, 1
  store i64 %new, i64* %slot, align 8
  ret void
}
