; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-uniformity alone, on joins: a phi differs only where paths of
; different items arrive through different predecessors. A per-item loop
; that exits straight into a uniform barrier loop's header leaves that
; loop's counter uniform; a switch on threadIdx whose cases cover every
; value has no path through its unreachable default; the reason for a
; refused barrier names the value its branch tests.
; RUN: %opt -passes=vek-uniformity -S %s | %FileCheck %s
; RUN: %opt -passes=vek-uniformity -pass-remarks-missed=vek-block -disable-output %s 2>&1 | %FileCheck %s --check-prefix=REMARK

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()

; for (i = tid; i < 41; i += 3) b += i;
; for (r = 0; r < m; ++r) { out[tid] = b; barrier; }
; CHECK-LABEL: define void @loopIntoLoop(
; CHECK: %r = phi i32 [ 0, %per ], [ %r.next, %body ]{{$}}
; CHECK: %b.out = phi i32 {{.*}}, !vek.divergent
; CHECK: %go = icmp slt i32 %r, %m{{$}}
; REMARK-NOT: loopIntoLoop
define void @loopIntoLoop(i32* %out, i32 %m) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  br label %per
per:
  %i = phi i32 [ %tid, %entry ], [ %i.next, %per ]
  %b = phi i32 [ 0, %entry ], [ %b.next, %per ]
  %b.next = add i32 %b, %i
  %i.next = add i32 %i, 3
  %more = icmp slt i32 %i.next, 41
  br i1 %more, label %per, label %head
head:
  %r = phi i32 [ 0, %per ], [ %r.next, %body ]
  %b.out = phi i32 [ %b.next, %per ], [ %b.out, %body ]
  %go = icmp slt i32 %r, %m
  br i1 %go, label %body, label %done
body:
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %b.out, i32* %slot, align 4
  call void @__vek_syncthreads()
  %r.next = add i32 %r, 1
  br label %head
done:
  ret void
}

; for (r = 0; r < m; ++r) { switch (tid & 3) { four cases }; barrier; }
; CHECK-LABEL: define void @everyResidue(
; CHECK: %r = phi i32 [ 0, %entry ], [ %r.next, %join ]{{$}}
; CHECK: %v = phi i32 {{.*}}, !vek.divergent
; REMARK-NOT: everyResidue
define void @everyResidue(i32* %out, i32 %m) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %res = and i32 %tid, 3
  br label %head
head:
  %r = phi i32 [ 0, %entry ], [ %r.next, %join ]
  %go = icmp slt i32 %r, %m
  br i1 %go, label %sw, label %done
sw:
  switch i32 %res, label %never [ i32 0, label %c0
                                  i32 1, label %c1
                                  i32 2, label %c2
                                  i32 3, label %join ]
c0:
  br label %join
c1:
  br label %join
c2:
  br label %join
never:
  unreachable
join:
  %v = phi i32 [ 1, %c0 ], [ 2, %c1 ], [ 3, %c2 ], [ 4, %sw ]
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %v, i32* %slot, align 4
  call void @__vek_syncthreads()
  %r.next = add i32 %r, 1
  br label %head
done:
  ret void
}

; The same switch with a default that runs: the barrier after it is still
; reached by every item, but one that only some cases reach is not.
; REMARK: remark: <unknown>:0:0: vek-uniformity: someResidues: barrier in divergent control flow (the branch depends on threadIdx)
define void @someResidues(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %res = and i32 %tid, 3
  switch i32 %res, label %join [ i32 0, label %c0 ]
c0:
  call void @__vek_syncthreads()
  br label %join
join:
  ret void
}

; A barrier under a branch on memory items write: the reason says so.
; REMARK: remark: <unknown>:0:0: vek-uniformity: underLoad: barrier in divergent control flow (the branch depends on a load from memory items may write)
define void @underLoad(i32* %out) {
entry:
  %v = load i32, i32* %out, align 4
  %c = icmp sgt i32 %v, 0
  br i1 %c, label %sync, label %done
sync:
  call void @__vek_syncthreads()
  br label %done
done:
  ret void
}
