; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-loops alone, on regions as vek-regions leaves them: the z, y, x item
; loops, threadIdx as their counters, the block-wide state loaded once, a
; switch into the region to run, and no barrier left: the form of the
; shapes a loop per region cannot take, asked for with -vek-switch-regions
; (region_loops.ll has the other).
; RUN: %opt -load=%plugin -vek-switch-regions -passes=vek-loops -S %s | %FileCheck %s
; RUN: %opt -load=%plugin -vek-switch-regions -passes=vek-loops -S %s | sed -n '/^define void @shift/,/^}/p' | %FileCheck %s --check-prefix=GONE
; GONE-NOT: __vek_syncthreads
; GONE: ret void
; Barriers that do not end their blocks are refused, and f is left as it is.
; RUN: %opt -passes=vek-loops -pass-remarks-missed=vek-block -S %s 2>&1 | %FileCheck %s --check-prefix=UNCUT
; threadIdx read whole or in part, at any width, is made of the counters;
; a read of it that vek-loops cannot follow is refused.
; RUN: %opt -passes=vek-loops -S %s | sed -n '/^define void @wholeIndex/,/^}/p' | %FileCheck %s --check-prefix=WIDE --implicit-check-not='load i64' --implicit-check-not='load <2 x i32>' --implicit-check-not='load i16'
; RUN: %opt -passes=vek-loops -pass-remarks-missed=vek-block -disable-output %s 2>&1 | %FileCheck %s --check-prefix=REFUSED

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()

; CHECK-LABEL: define void @shift(
; CHECK:       vek.entry:
; CHECK-NEXT:  %wi = call i8* @__vek_current_item()
; CHECK-NEXT:  [[BDX_P8:%[0-9]+]] = getelementptr inbounds i8, i8* %wi, i64 24
; CHECK-NEXT:  [[BDX_P:%[0-9]+]] = bitcast i8* [[BDX_P8]] to i32*
; CHECK-NEXT:  [[BDX:%vek.block.field]] = load i32, i32* [[BDX_P]], align 4
; CHECK-NOT:   __vek_syncthreads
; CHECK:       %vek.items = mul i64 {{.*}}, !vek.role ![[ITEMS:[0-9]+]]
; CHECK-NEXT:  %vek.next = alloca i32
; CHECK-NEXT:  [[EMPTY:%[0-9]+]] = icmp eq i64 %vek.items, 0
; CHECK-NEXT:  [[BID_P8:%[0-9]+]] = getelementptr inbounds i8, i8* %wi, i64 12
; CHECK-NEXT:  [[BID_P:%[0-9]+]] = bitcast i8* [[BID_P8]] to i32*
; CHECK-NEXT:  [[BID:%vek.block.field[0-9]+]] = load i32, i32* [[BID_P]], align 4
; CHECK-NEXT:  br i1 [[EMPTY]], label %vek.exit, label %vek.phase, !vek.role ![[SKELETON:[0-9]+]]
; CHECK:       vek.phase:
; CHECK-NEXT:  %vek.state = phi i32 [ 0, %vek.entry ], [ %vek.next.region, %vek.phase.next ], !vek.role ![[STATE:[0-9]+]]
; CHECK:       vek.x:
; CHECK-NEXT:  %vek.tid.x = phi i32
; CHECK-NEXT:  [[TIDX_P8:%[0-9]+]] = getelementptr inbounds i8, i8* %wi, i64 0
; CHECK-NEXT:  [[TIDX_P:%[0-9]+]] = bitcast i8* [[TIDX_P8]] to i32*
; CHECK-NEXT:  store volatile i32 %vek.tid.x, i32* [[TIDX_P]], align 4
; CHECK:       %vek.item = add nuw nsw i64 %vek.row, {{.*}}, !vek.role ![[ITEM:[0-9]+]]
; CHECK-NEXT:  switch i32 %vek.state, label %entry [
; CHECK-NEXT:    i32 1, label %after
; CHECK-NEXT:  ], !vek.role ![[DISPATCH:[0-9]+]]
; CHECK:       entry:
; CHECK-NOT:   load
; CHECK:       %slot = getelementptr inbounds i32, i32* %out, i32 %vek.tid.x
; CHECK-NEXT:  store i32 [[BID]], i32* %slot
; CHECK-NEXT:  br label %vek.region.end{{$}}
; CHECK:       after:
; CHECK-NEXT:  %next = add i32 %vek.tid.x, 1
; CHECK:       br label %vek.region.end{{$}}
; CHECK:       vek.region.end:
; CHECK-NEXT:  %vek.next.state = phi i32 [ 1, %entry ], [ -1, %after ]
; CHECK:       vek.diverged:
; CHECK-NEXT:  call void @__vek_block_diverged()
; CHECK:       vek.x.next:
; CHECK-NEXT:  [[X1:%[0-9]+]] = add nuw nsw i32 %vek.tid.x, 1
; CHECK-NEXT:  [[XMORE:%[0-9]+]] = icmp ult i32 [[X1]], [[BDX]]
; CHECK-NEXT:  br i1 [[XMORE]], label %vek.x, label %vek.y.next
; CHECK:       vek.phase.next:
; CHECK-NEXT:  %vek.next.region = load i32, i32* %vek.next
; CHECK-NEXT:  [[DONE:%[0-9]+]] = icmp eq i32 %vek.next.region, -1
; CHECK-NEXT:  br i1 [[DONE]], label %vek.exit, label %vek.phase
; CHECK:       vek.exit:
; CHECK-NEXT:  ret void, !vek.role ![[SKELETON]]
; CHECK-NEXT:  }
; CHECK-DAG:   ![[ITEMS]] = !{!"items"}
; CHECK-DAG:   ![[SKELETON]] = !{!"skeleton"}
; CHECK-DAG:   ![[STATE]] = !{!"state"}
; CHECK-DAG:   ![[ITEM]] = !{!"item"}
; CHECK-DAG:   ![[DISPATCH]] = !{!"dispatch"}
define void @shift(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %bid.p8 = getelementptr inbounds i8, i8* %wi, i64 12
  %bid.p = bitcast i8* %bid.p8 to i32*
  %bid = load i32, i32* %bid.p, align 4
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %bid, i32* %slot, align 4
  call void @__vek_syncthreads()
  br label %after
after:
  %next = add i32 %tid, 1
  %slot2 = getelementptr inbounds i32, i32* %out, i32 %next
  store i32 0, i32* %slot2, align 4
  ret void
}

; UNCUT: remark: <unknown>:0:0: vek-loops: uncut: internal: a barrier does not end its region (vek-regions has not run)
; UNCUT-LABEL: define void @uncut(
; UNCUT-NEXT:  entry:
; UNCUT-NEXT:  call void @__vek_syncthreads()
; UNCUT-NEXT:  store i32 0, i32* %out
define void @uncut(i32* %out) {
entry:
  call void @__vek_syncthreads()
  store i32 0, i32* %out, align 4
  ret void
}

; dim3 t = threadIdx; out[t.y * 8 + t.x] = t.y, with the copy as one load of
; x and y; and y and z as a vector, the upper half of y as an i16.
; WIDE:        %vek.tid.y = phi i32
; WIDE:        %vek.tid.x = phi i32
; WIDE:        entry:
; WIDE:        [[X:%[0-9]+]] = zext i32 %vek.tid.x to i128
; WIDE-NEXT:   [[Y:%[0-9]+]] = zext i32 %vek.tid.y to i128
; WIDE-NEXT:   [[YS:%[0-9]+]] = shl i128 [[Y]], 32
; WIDE-NEXT:   [[XY:%[0-9]+]] = or i128 [[X]], [[YS]]
; WIDE-NEXT:   [[Z:%[0-9]+]] = zext i32 %vek.tid.z to i128
; WIDE-NEXT:   [[ZS:%[0-9]+]] = shl i128 [[Z]], 64
; WIDE-NEXT:   [[XYZ:%[0-9]+]] = or i128 [[XY]], [[ZS]]
; WIDE-NEXT:   [[AT0:%[0-9]+]] = lshr i128 [[XYZ]], 0
; WIDE-NEXT:   [[WHOLE:%[0-9]+]] = trunc i128 [[AT0]] to i64
; WIDE-NEXT:   %tx = trunc i64 [[WHOLE]] to i32
; WIDE:        [[WHOLE2:%[0-9]+]] = trunc i128 {{%[0-9]+}} to i64
; WIDE-NEXT:   %t.hi = lshr i64 [[WHOLE2]], 32
; WIDE:        [[AT4:%[0-9]+]] = lshr i128 {{%[0-9]+}}, 32
; WIDE-NEXT:   [[YZ:%[0-9]+]] = trunc i128 [[AT4]] to i64
; WIDE-NEXT:   [[YZV:%[0-9]+]] = bitcast i64 [[YZ]] to <2 x i32>
; WIDE-NEXT:   store <2 x i32> [[YZV]], <2 x i32>* %vout
; WIDE:        [[AT6:%[0-9]+]] = lshr i128 {{%[0-9]+}}, 48
; WIDE-NEXT:   [[YHI:%[0-9]+]] = trunc i128 [[AT6]] to i16
; WIDE-NEXT:   store i16 [[YHI]], i16* %hout
define void @wholeIndex(i32* %out, <2 x i32>* %vout, i16* %hout) {
entry:
  %wi = call i8* @__vek_current_item()
  %t.p = bitcast i8* %wi to i64*
  %t = load i64, i64* %t.p, align 4
  %tx = trunc i64 %t to i32
  %t.hi = lshr i64 %t, 32
  %ty = trunc i64 %t.hi to i32
  %row = mul i32 %ty, 8
  %at = add i32 %row, %tx
  %slot = getelementptr inbounds i32, i32* %out, i32 %at
  store i32 %ty, i32* %slot, align 4
  %yz.p8 = getelementptr inbounds i8, i8* %wi, i64 4
  %yz.p = bitcast i8* %yz.p8 to <2 x i32>*
  %yz = load <2 x i32>, <2 x i32>* %yz.p, align 4
  store <2 x i32> %yz, <2 x i32>* %vout, align 8
  %yhi.p8 = getelementptr inbounds i8, i8* %wi, i64 6
  %yhi.p = bitcast i8* %yhi.p8 to i16*
  %yhi = load i16, i16* %yhi.p, align 2
  store i16 %yhi, i16* %hout, align 2
  ret void
}

; REFUSED: remark: <unknown>:0:0: vek-loops: zAndBlock: threadIdx read together with what follows it
; REFUSED: remark: <unknown>:0:0: vek-loops: copied: threadIdx copied as memory
; REFUSED: remark: <unknown>:0:0: vek-loops: handedOn: the address of threadIdx taken
; REFUSED: remark: <unknown>:0:0: vek-loops: atIndex: threadIdx read at a variable offset
define void @zAndBlock(i64* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %p8 = getelementptr inbounds i8, i8* %wi, i64 8
  %p = bitcast i8* %p8 to i64*
  %v = load i64, i64* %p, align 4
  store i64 %v, i64* %out, align 8
  ret void
}

declare void @llvm.memcpy.p0i8.p0i8.i64(i8* noalias nocapture writeonly, i8* noalias nocapture readonly, i64, i1 immarg)
define void @copied(i8* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  call void @llvm.memcpy.p0i8.p0i8.i64(i8* align 4 %out, i8* align 4 %wi, i64 12, i1 false)
  ret void
}

define void @handedOn(i64* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %at = ptrtoint i8* %wi to i64
  store i64 %at, i64* %out, align 8
  ret void
}

define void @atIndex(i32* %out, i64 %k) {
entry:
  %wi = call i8* @__vek_current_item()
  %p.i = bitcast i8* %wi to i32*
  %p = getelementptr inbounds i32, i32* %p.i, i64 %k
  %v = load i32, i32* %p, align 4
  store i32 %v, i32* %out, align 4
  ret void
}
