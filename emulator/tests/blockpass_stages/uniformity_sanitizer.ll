; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; A barrier loop bounded by a __shared__ value one item wrote before a
; barrier stays uniform in code built with UBSan's recoverable checks: their
; reports write no variable of the program (such kernels went to fibers,
; "barrier in divergent control flow"). An unknown call still stops the proof.
; RUN: %opt -passes=vek-uniformity -pass-remarks-missed=vek-block -disable-output %s 2>&1 | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads() convergent
declare void @__ubsan_handle_add_overflow(i8*, i64, i64)
declare void @unknown()
declare { i32, i1 } @llvm.sadd.with.overflow.i32(i32, i32)

@rounds = internal thread_local global i32 0, align 4
@site = private constant [4 x i8] c"k.cc"

; CHECK-NOT: checked
; CHECK:     remark: <unknown>:0:0: vek-uniformity: unknown_call: barrier in divergent control flow
; CHECK-NOT: checked

define void @checked(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %first = icmp eq i32 %tid, 0
  br i1 %first, label %set, label %sync

set:
  %s = call { i32, i1 } @llvm.sadd.with.overflow.i32(i32 %tid, i32 3)
  %v = extractvalue { i32, i1 } %s, 0
  %o = extractvalue { i32, i1 } %s, 1
  br i1 %o, label %report, label %store

report:
  call void @__ubsan_handle_add_overflow(i8* getelementptr ([4 x i8], [4 x i8]* @site, i32 0, i32 0), i64 0, i64 3)
  br label %store

store:
  store i32 %v, i32* @rounds, align 4
  br label %sync

sync:
  call void @__vek_syncthreads()
  %r = load i32, i32* @rounds, align 4
  br label %loop

loop:
  %i = phi i32 [ 0, %sync ], [ %next, %loop ]
  call void @__vek_syncthreads()
  %next = add i32 %i, 1
  %more = icmp ult i32 %next, %r
  br i1 %more, label %loop, label %done

done:
  ret void
}

define void @unknown_call(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %first = icmp eq i32 %tid, 0
  br i1 %first, label %set, label %sync

set:
  %s = call { i32, i1 } @llvm.sadd.with.overflow.i32(i32 %tid, i32 3)
  %v = extractvalue { i32, i1 } %s, 0
  %o = extractvalue { i32, i1 } %s, 1
  br i1 %o, label %report, label %store

report:
  call void @unknown()
  br label %store

store:
  store i32 %v, i32* @rounds, align 4
  br label %sync

sync:
  call void @__vek_syncthreads()
  %r = load i32, i32* @rounds, align 4
  br label %loop

loop:
  %i = phi i32 [ 0, %sync ], [ %next, %loop ]
  call void @__vek_syncthreads()
  %next = add i32 %i, 1
  %more = icmp ult i32 %next, %r
  br i1 %more, label %loop, label %done

done:
  ret void
}
