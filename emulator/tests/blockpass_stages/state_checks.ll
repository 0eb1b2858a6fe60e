; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; UBSan's null, alignment and object-size checks on the item state's
; address (threadIdx read as __vek_current_item()->tid) hold on every item:
; they fold to their passing values and the kernel keeps its block
; function. Any other use of the address still sends it to fibers.
; RUN: %opt -passes=vek-block -pass-remarks=vek-block -pass-remarks-missed=vek-block -S %s 2>&1 | %FileCheck %s
; RUN: %opt -passes=vek-block -S %s | sed -n '/^define internal void @checked.vek.block/,/^}/p' | %FileCheck %s --check-prefix=FOLDED

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
declare i8* @__vek_block_of(i8*)
declare i64 @llvm.objectsize.i64.p0i8(i8*, i1 immarg, i1 immarg, i1 immarg)
declare void @__ubsan_handle_type_mismatch_v1(i8*, i64)
declare void @log(i64)

; CHECK-DAG: remark: <unknown>:0:0: kernel checked: block function
; CHECK-DAG: remark: <unknown>:0:0: kernel stored: fibers: the address of threadIdx taken
; CHECK-DAG: remark: <unknown>:0:0: kernel logged: fibers: the address of threadIdx taken
; CHECK-DAG: remark: <unknown>:0:0: kernel overAligned: fibers: the address of threadIdx taken
; CHECK-DAG: remark: <unknown>:0:0: kernel pastState: fibers: the address of threadIdx taken

; The checks are gone; the handler, now unreachable, may keep the address.
; FOLDED-NOT: objectsize
; FOLDED-NOT: icmp {{.*}} null
; FOLDED-NOT: and i64
; FOLDED: ret void

define void @checked(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %nonnull = icmp ne i8* %wi, null
  %size = call i64 @llvm.objectsize.i64.p0i8(i8* %wi, i1 false, i1 false, i1 false)
  %fits = icmp uge i64 %size, 64
  %at = ptrtoint i8* %wi to i64
  %low = and i64 %at, 7
  %aligned = icmp eq i64 %low, 0
  %a = and i1 %nonnull, %fits
  %ok = and i1 %a, %aligned
  br i1 %ok, label %cont, label %handler

handler:
  call void @__ubsan_handle_type_mismatch_v1(i8* null, i64 %at)
  br label %cont

cont:
  ; The same checks on threadIdx.y, inside the state.
  %y.p8 = getelementptr inbounds i8, i8* %wi, i64 4
  %y.nonnull = icmp ne i8* %y.p8, null
  %y.size = call i64 @llvm.objectsize.i64.p0i8(i8* %y.p8, i1 false, i1 false, i1 false)
  %y.fits = icmp uge i64 %y.size, 4
  %y.at = ptrtoint i8* %y.p8 to i64
  %y.low = and i64 %y.at, 3
  %y.aligned = icmp eq i64 %y.low, 0
  %y.a = and i1 %y.nonnull, %y.fits
  %y.ok = and i1 %y.a, %y.aligned
  br i1 %y.ok, label %read, label %y.handler

y.handler:
  call void @__ubsan_handle_type_mismatch_v1(i8* null, i64 %y.at)
  br label %read

read:
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %y.p = bitcast i8* %y.p8 to i32*
  %y = load i32, i32* %y.p, align 4
  %v = add i32 %tid, %y
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %v, i32* %slot, align 4
  call void @__vek_syncthreads()
  store i32 2, i32* %slot, align 4
  ret void
}

; Near misses: the address kept in memory, handed to a function as a
; number, tested for more alignment than the state has, or checked past the
; state's end.
define void @stored(i8** %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %nonnull = icmp ne i8* %wi, null
  br i1 %nonnull, label %keep, label %done

keep:
  store i8* %wi, i8** %out, align 8
  call void @__vek_syncthreads()
  br label %done

done:
  ret void
}

define void @logged(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %at = ptrtoint i8* %wi to i64
  %low = and i64 %at, 7
  %aligned = icmp eq i64 %low, 0
  br i1 %aligned, label %cont, label %handler

handler:
  call void @__ubsan_handle_type_mismatch_v1(i8* null, i64 %at)
  br label %cont

cont:
  call void @log(i64 %at)
  call void @__vek_syncthreads()
  ret void
}

define void @overAligned(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %at = ptrtoint i8* %wi to i64
  %low = and i64 %at, 15
  %aligned = icmp eq i64 %low, 0
  br i1 %aligned, label %cont, label %handler

handler:
  call void @__ubsan_handle_type_mismatch_v1(i8* null, i64 %at)
  br label %cont

cont:
  call void @__vek_syncthreads()
  ret void
}

define void @pastState(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %past = getelementptr i8, i8* %wi, i64 72
  %size = call i64 @llvm.objectsize.i64.p0i8(i8* %past, i1 false, i1 false, i1 false)
  %fits = icmp uge i64 %size, 4
  br i1 %fits, label %cont, label %handler

handler:
  call void @__ubsan_handle_type_mismatch_v1(i8* null, i64 0)
  br label %cont

cont:
  call void @__vek_syncthreads()
  ret void
}

define i8* @ask() {
  %c = call i8* @__vek_block_of(i8* bitcast (void (i32*)* @checked to i8*))
  %s = call i8* @__vek_block_of(i8* bitcast (void (i8**)* @stored to i8*))
  %l = call i8* @__vek_block_of(i8* bitcast (void (i32*)* @logged to i8*))
  %o = call i8* @__vek_block_of(i8* bitcast (void (i32*)* @overAligned to i8*))
  %p = call i8* @__vek_block_of(i8* bitcast (void (i32*)* @pastState to i8*))
  ret i8* %c
}
