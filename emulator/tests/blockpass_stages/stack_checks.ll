; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-stack-checks alone: a function with locals or calls compares its stack
; pointer, once the prologue has made its frame, with the work-item's limit
; and reports itself by name when below; arrays past the frame's 4 KiB
; budget are allocated after the check, which counts them; allocas sized
; when running are checked where they happen; a leaf without locals is
; left alone. The second RUN line shows the x86-64 prologue: one load of
; the thread-local limit, one compare, one branch.
; RUN: %opt -passes=vek-stack-checks -S %s | %opt -passes=verify -S | %FileCheck %s
; RUN: %opt -passes=vek-stack-checks %s | %llc -O2 -mtriple=x86_64-linux-gnu -relocation-model=pic -o - | %FileCheck %s --check-prefix=ASM
; With the other checks at the end of the pipeline, only device code (the
; block pass marks it) gets them, and -vek-no-check (VEKCC_CHECK=0) leaves
; every function without.
; RUN: %opt -passes=vek-checks -S %s | %FileCheck %s --check-prefix=DEVICE
; RUN: %opt -load=%plugin -passes=vek-checks -vek-no-check -S %s | %FileCheck %s --check-prefix=NOCHECK
; NOCHECK-NOT: __vek_stack

declare void @use(i8*)

; CHECK-DAG: @__vek_stack_limit = external thread_local(initialexec) externally_initialized global i64
; CHECK-DAG: @[[SMALL:vek.stack.function[.0-9]*]] = {{.*}} c"small()\00"
; CHECK-DAG: @[[BIG:vek.stack.function[.0-9]*]] = {{.*}} c"big(long)\00"
; CHECK-DAG: @[[BLOCK:vek.stack.function[.0-9]*]] = {{.*}} c"kernel(int*) (its block function)\00"

; CHECK-LABEL: define void @_Z5smallv(
; CHECK-NEXT:  vek.stack.check:
; CHECK-NEXT:    %a = alloca [64 x i8]
; CHECK-NEXT:    %vek.stack.limit = load i64, i64* @__vek_stack_limit
; CHECK-NEXT:    %vek.sp = call i8* @llvm.stacksave()
; CHECK-NEXT:    [[SP:%[0-9]+]] = ptrtoint i8* %vek.sp to i64
; CHECK-NEXT:    %vek.stack.low = icmp ult i64 [[SP]], %vek.stack.limit
; CHECK-NEXT:    br i1 %vek.stack.low, label %vek.stack.overflow, label %entry, !prof [[COLD:![0-9]+]]
; CHECK:       vek.stack.overflow:
; CHECK-NEXT:    call void @__vek_stack_overflow(i8* {{.*}}@[[SMALL]]
; CHECK-NEXT:    unreachable
; ASM-LABEL: _Z5smallv:
; ASM:         movq __vek_stack_limit@GOTTPOFF(%rip), %[[R:[a-z0-9]+]]
; ASM-NEXT:    cmpq %fs:(%[[R]]), %rsp
; ASM-NEXT:    jb
; DEVICE-LABEL: define void @_Z5smallv(
; DEVICE:         load i64, i64* @__vek_stack_limit
; DEVICE:         call void @__vek_stack_overflow(
; DEVICE-LABEL: define void @_Z3bigl(
; DEVICE-NOT:     __vek_stack
; DEVICE:         ret void
define void @_Z5smallv() #0 {
entry:
  %a = alloca [64 x i8], align 16
  %p = getelementptr [64 x i8], [64 x i8]* %a, i64 0, i64 0
  call void @use(i8* %p)
  ret void
}

; The 64 KiB array leaves the prologue, the 1 KiB one stays; a
; variable-length array is checked before it is made.
; CHECK-LABEL: define void @_Z3bigl(
; CHECK-NEXT:  vek.stack.check:
; CHECK-NEXT:    %kept = alloca [1024 x i8]
; CHECK-NEXT:    %vek.stack.limit = load i64, i64* @__vek_stack_limit
; CHECK-NEXT:    %vek.stack.need = add i64 %vek.stack.limit, 65536
; CHECK:         %vek.stack.low = icmp ult i64 {{%[0-9]+}}, %vek.stack.need
; CHECK-NEXT:    br i1 %vek.stack.low, label %vek.stack.overflow, label %entry
; CHECK:       entry:
; CHECK-NEXT:    %large = alloca [65536 x i8]
; CHECK:         %vek.stack.bytes = mul i64 %n, 4
; CHECK:         [[LEFT:%[0-9]+]] = sub i64 [[SP2:%[0-9]+]], [[LIM2:%vek.stack.limit[0-9]+]]
; CHECK-NEXT:    [[SHORT:%[0-9]+]] = icmp ult i64 [[LEFT]], %vek.stack.bytes
; CHECK-NEXT:    [[BELOW:%[0-9]+]] = icmp ult i64 [[SP2]], [[LIM2]]
; CHECK-NEXT:    %vek.stack.low{{[0-9]+}} = or i1 [[BELOW]], [[SHORT]]
; CHECK-NEXT:    br i1 %vek.stack.low{{[0-9]+}}, label %vek.stack.overflow, label %vek.stack.alloca
; CHECK:       vek.stack.alloca:
; CHECK-NEXT:    %vla = alloca i32, i64 %n
; CHECK:       vek.stack.overflow:
; CHECK-NEXT:    call void @__vek_stack_overflow(i8* {{.*}}@[[BIG]]
define void @_Z3bigl(i64 %n) {
entry:
  %large = alloca [65536 x i8], align 16
  %kept = alloca [1024 x i8], align 16
  %p = getelementptr [65536 x i8], [65536 x i8]* %large, i64 0, i64 0
  call void @use(i8* %p)
  %q = getelementptr [1024 x i8], [1024 x i8]* %kept, i64 0, i64 0
  call void @use(i8* %q)
  %vla = alloca i32, i64 %n
  %r = bitcast i32* %vla to i8*
  call void @use(i8* %r)
  ret void
}

; A block function is named by its kernel.
; CHECK-LABEL: define void @_Z6kernelPi.vek.block(
; CHECK:         call void @__vek_stack_overflow(i8* {{.*}}@[[BLOCK]]
define void @_Z6kernelPi.vek.block(i32* %out) {
entry:
  %p = bitcast i32* %out to i8*
  call void @use(i8* %p)
  ret void
}

; No locals, no calls: the frame holds spilled registers at most.
; CHECK-LABEL: define i32 @_Z4leafi(
; CHECK-NOT:     __vek_stack
; CHECK:         ret i32
; ASM-LABEL: _Z4leafi:
; ASM-NOT:     __vek_stack_limit
; ASM:         retq
define i32 @_Z4leafi(i32 %x) {
entry:
  %y = mul i32 %x, 3
  ret i32 %y
}

attributes #0 = { "vek-device" }

; CHECK: [[COLD]] = !{!"branch_weights", i32 1, i32 1048576}
