; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-checks on device code: a loop whose accesses' ranges are known before
; it runs (a counted loop, a block function's x loop) is checked once, in
; front of it, and runs without checks when that passes; otherwise its copy
; runs, with a check per access that reports the exact one. Masked vector
; accesses are checked over their active lanes.
; RUN: %opt -passes=vek-checks -S %s | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @llvm.masked.store.v4i32.p0v4i32(<4 x i32>, <4 x i32>*, i32, <4 x i1>)

; for (i = 0; i < n; ++i) p[i] = 0
; CHECK-LABEL: define void @fill(
; CHECK:       [[R:%.*]] = call { i64, i64 } @__vek_check_region(
; CHECK-NOT:   @__vek_check_region
; CHECK:       call { i64, i1 } @llvm.umul.with.overflow.i64(
; CHECK:       br i1 [[SLOW:%.*]], label %vek.fast.vek.slow, label %vek.fast, !prof
; CHECK:       loop.vek.slow:
; CHECK:       call void @__vek_check_access(
; CHECK:       loop:
; CHECK-NOT:   @__vek_check_access
; CHECK:       ret void
define void @fill(i32* %p, i64 %n) "vek-device" {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %a = getelementptr inbounds i32, i32* %p, i64 %i
  store i32 0, i32* %a, align 4
  %i.next = add nuw i64 %i, 1
  %more = icmp ult i64 %i.next, %n
  br i1 %more, label %loop, label %done
done:
  ret void
}

; A block function's x loop trimmed to the items still busy (its bound
; changes as it runs): it stores x as threadIdx.x, so x < blockDim.x.
; s[x] = 1 for those items.
; CHECK-LABEL: define void @items(
; CHECK:       %vek.check.bdx = load i32
; CHECK:       br i1 %{{.*}}, label %vek.fast.vek.slow, label %vek.fast, !prof
; CHECK:       row.vek.slow:
; CHECK:       call void @__vek_check_access(
; CHECK:       row:
; CHECK-NOT:   @__vek_check_access
; CHECK:       ret void
define void @items(i32* %s, i32* %busy) "vek-device" {
entry:
  %wi = call i8* @__vek_current_item()
  %tid = bitcast i8* %wi to i32*
  %first = load i32, i32* %busy, align 4
  br label %row
row:
  %x = phi i64 [ 0, %entry ], [ %x.next, %row ]
  %bound = phi i32 [ %first, %entry ], [ %left, %row ]
  %x32 = trunc i64 %x to i32
  store volatile i32 %x32, i32* %tid, align 4
  %a = getelementptr inbounds i32, i32* %s, i64 %x
  store i32 1, i32* %a, align 4
  %left = lshr i32 %bound, 1
  %x.next = add nuw nsw i64 %x, 1
  %b64 = zext i32 %left to i64
  %more = icmp ult i64 %x.next, %b64
  br i1 %more, label %row, label %done
done:
  ret void
}

; A masked store: its active lanes from the first to the last at once, and
; when they leave the region, each active lane on its own.
; CHECK-LABEL: define void @masked(
; CHECK:       [[BITS:%.*]] = bitcast <4 x i1> %m to i4
; CHECK:       call i4 @llvm.cttz.i4(i4 [[BITS]], i1 true)
; CHECK:       call i4 @llvm.ctlz.i4(i4 [[BITS]], i1 true)
; CHECK-COUNT-4: extractelement <4 x i1> %m
; CHECK:       call void @llvm.masked.store
define void @masked(<4 x i32>* %p, <4 x i1> %m) "vek-device" {
entry:
  call void @llvm.masked.store.v4i32.p0v4i32(<4 x i32> zeroinitializer, <4 x i32>* %p, i32 4, <4 x i1> %m)
  ret void
}
