; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; The whole pass by name, as clang runs it: the registration's questions
; are answered, with a remark for every kernel; fibers asked for as a pass
; parameter or as the -vek-fibers option (the plugin loaded with -load for
; opt to know it).
; RUN: %opt -passes=vek-block -pass-remarks=vek-block -pass-remarks-missed=vek-block -S %s 2>&1 | %FileCheck %s
; RUN: %opt -passes='vek-block<fibers>' -pass-remarks-missed=vek-block -S %s 2>&1 | %FileCheck %s --check-prefix=FIBERS
; RUN: %opt -load=%plugin -passes=vek-block -vek-fibers -pass-remarks-missed=vek-block -S %s 2>&1 | %FileCheck %s --check-prefix=FIBERS
; vek-legality alone names what item loops cannot express.
; RUN: %opt -passes=vek-legality -pass-remarks-missed=vek-block -disable-output %s 2>&1 | %FileCheck %s --check-prefix=LEGAL

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
declare i8* @__vek_block_of(i8*)
declare i8* @__vek_fiber_reason(i8*)

; CHECK-DAG: remark: <unknown>:0:0: kernel uniform: block function
; CHECK-DAG: remark: <unknown>:0:0: kernel divergent: fibers: barrier in divergent control flow
; CHECK-DAG: remark: <unknown>:0:0: kernel pointer: fibers: indirect call
; FIBERS-DAG: remark: <unknown>:0:0: kernel uniform: fibers: VEKCC_FIBERS=1 when compiled
; FIBERS-DAG: remark: <unknown>:0:0: kernel divergent: fibers: VEKCC_FIBERS=1 when compiled
; LEGAL: remark: <unknown>:0:0: vek-legality: pointer: indirect call
; LEGAL-NOT: vek-legality

; CHECK-DAG: @vek.fiber.reason{{.*}} = {{.*}}c"barrier in divergent control flow (the branch depends on threadIdx)\00"
; CHECK-DAG: @vek.fiber.reason{{.*}} = {{.*}}c"indirect call\00"
; FIBERS:    @vek.fiber.reason = {{.*}}c"VEKCC_FIBERS=1 when compiled\00"
; FIBERS-NOT: @vek.fiber.reason

define void @uniform(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 1, i32* %slot, align 4
  call void @__vek_syncthreads()
  store i32 2, i32* %slot, align 4
  ret void
}

define void @divergent(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %c = icmp eq i32 %tid, 0
  br i1 %c, label %sync, label %done
sync:
  call void @__vek_syncthreads()
  br label %done
done:
  ret void
}

define void @pointer(void ()* %f) {
entry:
  call void %f()
  ret void
}

; The block function replaces the question; the kernel itself stays.
; CHECK-LABEL: define i8* @blockOfUniform()
; CHECK-NEXT:  ret i8* bitcast (void (i32*)* @uniform.vek.block to i8*)
; FIBERS-LABEL: define i8* @blockOfUniform()
; FIBERS-NEXT:  ret i8* bitcast (void (i32*)* @uniform to i8*)
define i8* @blockOfUniform() {
  %b = call i8* @__vek_block_of(i8* bitcast (void (i32*)* @uniform to i8*))
  ret i8* %b
}
; CHECK-LABEL: define i8* @reasonOfUniform()
; CHECK-NEXT:  ret i8* null
define i8* @reasonOfUniform() {
  %r = call i8* @__vek_fiber_reason(i8* bitcast (void (i32*)* @uniform to i8*))
  ret i8* %r
}
; CHECK-LABEL: define i8* @blockOfDivergent()
; CHECK-NEXT:  ret i8* bitcast (void (i32*)* @divergent to i8*)
define i8* @blockOfDivergent() {
  %b = call i8* @__vek_block_of(i8* bitcast (void (i32*)* @divergent to i8*))
  ret i8* %b
}
; CHECK-LABEL: define i8* @reasonOfDivergent()
; CHECK-NEXT:  ret i8* getelementptr inbounds ({{.*}}@vek.fiber.reason
define i8* @reasonOfDivergent() {
  %r = call i8* @__vek_fiber_reason(i8* bitcast (void (i32*)* @divergent to i8*))
  ret i8* %r
}
define i8* @reasonOfPointer() {
  %r = call i8* @__vek_fiber_reason(i8* bitcast (void (void ()*)* @pointer to i8*))
  ret i8* %r
}
; CHECK-NOT: __vek_block_of
; CHECK-NOT: __vek_fiber_reason
; CHECK:     define internal void @uniform.vek.block(
