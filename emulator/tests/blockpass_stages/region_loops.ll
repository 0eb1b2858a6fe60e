; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; The stages after vek-uniformity on regions that follow each other in
; program order: each region gets an item loop nest of its own, in program
; order, and the barrier loop's control (the phi of s, its test, s >>= 1)
; runs once per block between the nests. The level's x loop ends at
; min(s, blockDim.x), computed before its nest (which a bound of 0 skips),
; and its test is gone; straight nests store threadIdx.x once per row
; (without compiled checks, -vek-no-check; with them every item's). A
; per-item value carried around a barrier loop lives in a private
; variable; a pointer stepped around one keeps the switch form.
; RUN: %opt -load=%plugin -vek-no-check -disable-verify -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise,vek-trim,vek-row-items -S %s | %opt -passes=verify -S | %FileCheck %s
; RUN: %opt -disable-verify -passes=vek-uniformity,vek-regions,vek-loops -S %s | sed -n '/^define void @tree/,/^}/p' | %FileCheck %s --check-prefix=NOSWITCH
; NOSWITCH-NOT: switch
; NOSWITCH-NOT: __vek_block_diverged
; NOSWITCH-NOT: __vek_syncthreads
; NOSWITCH: ret void

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()

; sh[t] = in[t]; barrier; for (s = blockDim.x / 2; s > 0; s >>= 1) {
; if (t < s) sh[t] += sh[t + s]; barrier; } if (t == 0) *out = sh[0]

; CHECK-LABEL: define void @tree(
; CHECK:       br i1 {{%[0-9]+}}, label %vek.exit, label %vek.region,
; CHECK:       vek.region:
; CHECK-NEXT:  br label %vek.z
; CHECK:       %vek.tid.x = phi i32
; CHECK:       br label %entry
; CHECK:       entry:
; CHECK:       %mine = getelementptr inbounds i32, i32* %sh, i32 %vek.tid.x
; CHECK-NEXT:  store i32 %v, i32* %mine
; CHECK-NEXT:  br label %vek.x.next
; CHECK:       vek.z.next:
; CHECK:       label %vek.z, label %vek.after.barrier,
; CHECK:       vek.after.barrier:
; CHECK-NEXT:  %s0 = lshr i32 %vek.block.field, 1
; CHECK-NEXT:  br label %head
; CHECK:       head:
; CHECK-NEXT:  %s = phi i32 [ %s0, %vek.after.barrier ], [ %s1, %[[LATCH:vek.after.barrier[0-9]+]] ]
; CHECK-NEXT:  %more = icmp ugt i32 %s, 0
; CHECK-NEXT:  br label %vek.barrier.branch
; CHECK:       vek.barrier.branch:
; CHECK-NEXT:  br i1 %more, label %[[LEVEL:vek.region[0-9]+]], label %[[LAST:vek.region[0-9]+]]
; CHECK:       [[LEVEL]]:
; CHECK-NEXT:  [[LT:%[0-9]+]] = icmp ult i32 %s, %vek.block.field
; CHECK-NEXT:  [[END:%[0-9]+]] = select i1 [[LT]], i32 %s, i32 %vek.block.field
; CHECK-NEXT:  [[NONE:%[0-9]+]] = icmp eq i32 [[END]], 0
; CHECK-NEXT:  br i1 [[NONE]], label %[[LATCH]], label %vek.z
; CHECK:       store volatile i32 -1,
; CHECK:       %[[X:vek.tid.x[0-9]+]] = phi i32
; CHECK:       level:
; CHECK:       br i1 true, label %add, label %sync
; CHECK:       add:
; CHECK-NEXT:  %j = add i32 %[[X]], %s
; CHECK:       icmp ult i32 {{%[0-9]+}}, [[END]]
; CHECK:       [[LATCH]]:
; CHECK-NEXT:  %s1 = lshr i32 %s, 1
; CHECK-NEXT:  br label %head
; CHECK:       [[LAST]]:
; CHECK:       %[[X2:vek.tid.x[0-9]+]] = phi i32
; CHECK:       last:
; CHECK-NEXT:  %first = icmp eq i32 %[[X2]], 0
; CHECK-NEXT:  br i1 true, label %write
; CHECK:       ret void
define void @tree(i32* %in, i32* %sh, i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %bd.p8 = getelementptr inbounds i8, i8* %wi, i64 24
  %bd.p = bitcast i8* %bd.p8 to i32*
  %bdx = load i32, i32* %bd.p, align 4
  %src = getelementptr inbounds i32, i32* %in, i32 %tid
  %v = load i32, i32* %src, align 4
  %mine = getelementptr inbounds i32, i32* %sh, i32 %tid
  store i32 %v, i32* %mine, align 4
  call void @__vek_syncthreads()
  %s0 = lshr i32 %bdx, 1
  br label %head
head:
  %s = phi i32 [ %s0, %entry ], [ %s1, %sync ]
  %more = icmp ugt i32 %s, 0
  br i1 %more, label %level, label %last
level:
  %low = icmp ult i32 %tid, %s
  br i1 %low, label %add, label %sync
add:
  %j = add i32 %tid, %s
  %pj = getelementptr inbounds i32, i32* %sh, i32 %j
  %a = load i32, i32* %pj, align 4
  %b = load i32, i32* %mine, align 4
  %sum = add i32 %a, %b
  store i32 %sum, i32* %mine, align 4
  br label %sync
sync:
  call void @__vek_syncthreads()
  %s1 = lshr i32 %s, 1
  br label %head
last:
  %first = icmp eq i32 %tid, 0
  br i1 %first, label %write, label %done
write:
  %r = load i32, i32* %sh, align 4
  store i32 %r, i32* %out, align 4
  br label %done
done:
  ret void
}

; A value each item carries around a barrier loop (a running sum) goes
; through a private variable, stored on each way into the loop's head; the
; uniform counter keeps its phi, run once per block.
; CHECK-LABEL: define void @carried(
; CHECK-NOT:   switch
; CHECK:       store i32 0, i32* %acc.carried.item
; CHECK:       head:
; CHECK-NEXT:  %r = phi i32
; CHECK:       %acc2 = load i32, i32* %acc.carried.item
; CHECK:       store i32 %acc1.reload, i32* %acc.carried.item
; CHECK-NOT:   __vek_block_diverged
; CHECK:       ret void
define void @carried(i32* %sh, i32* %out, i32 %rounds) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %mine = getelementptr inbounds i32, i32* %sh, i32 %tid
  br label %head
head:
  %r = phi i32 [ 0, %entry ], [ %r1, %body ]
  %acc = phi i32 [ 0, %entry ], [ %acc1, %body ]
  %more = icmp slt i32 %r, %rounds
  br i1 %more, label %body, label %done
body:
  %v = load i32, i32* %mine, align 4
  %acc1 = add i32 %acc, %v
  call void @__vek_syncthreads()
  %r1 = add i32 %r, 1
  br label %head
done:
  %slot = getelementptr inbounds i32, i32* %out, i32 %tid
  store i32 %acc, i32* %slot, align 4
  ret void
}

; A pointer stepped around a barrier loop enters the loop's first region
; along two edges: the switch form.
; CHECK-LABEL: define void @walk(
; CHECK:       switch i32 %vek.state
; CHECK:       call void @__vek_block_diverged()
define void @walk(i32* %in, i32* %end, i32* %sh) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %mine = getelementptr inbounds i32, i32* %sh, i32 %tid
  br label %head
head:
  %p = phi i32* [ %in, %entry ], [ %p1, %body ]
  %more = icmp ne i32* %p, %end
  br i1 %more, label %body, label %done
body:
  %src = getelementptr inbounds i32, i32* %p, i32 %tid
  %v = load i32, i32* %src, align 4
  store i32 %v, i32* %mine, align 4
  call void @__vek_syncthreads()
  %p1 = getelementptr inbounds i32, i32* %p, i32 64
  br label %head
done:
  ret void
}

; Values from before a barrier that start the loop after it: the way into
; the loop's region ends in a block of its nest, where each item's own
; value is read (its counter, the index recomputed from its counters, the
; loaded value from its slot), not the last item's of the nest before.
; t = threadIdx.x; lin = t + blockDim.x * threadIdx.y; v = in[lin]; barrier;
; for (i = t, j = lin, k = v; i < n; i += blockDim.x, ...) s += i + j + k
; CHECK-LABEL: define void @fromBeforeBarrier(
; CHECK:       %v = load i32, i32* %src, align 4
; CHECK-NEXT:  [[SLOT:%[0-9]+]] = getelementptr inbounds i32, i32* %v.items, i64 %vek.item
; CHECK-NEXT:  store i32 %v, i32* [[SLOT]]
; CHECK:       vek.after.barrier:
; CHECK:       %[[Y:vek.tid.y[0-9]+]] = phi i32
; CHECK:       %[[X:vek.tid.x[0-9]+]] = phi i32
; CHECK:       %[[ITEM:vek.item[0-9]+]] = add nuw nsw i64
; CHECK:       br label %head.vek.in
; CHECK:       head.vek.in:
; CHECK-NEXT:  [[ROW:%[0-9]+]] = mul i32 %vek.block.field, %[[Y]]
; CHECK-NEXT:  [[LIN:%[0-9]+]] = add i32 %[[X]], [[ROW]]
; CHECK-NEXT:  [[MINE:%[0-9]+]] = getelementptr inbounds i32, i32* %v.items, i64 %[[ITEM]]
; CHECK-NEXT:  %v.reload = load i32, i32* [[MINE]]
; CHECK-NEXT:  br label %head
; CHECK:       head:
; CHECK-NEXT:  %i = phi i32 [ %[[X]], %head.vek.in ], [ %i1, %body ]
; CHECK-NEXT:  %j = phi i32 [ [[LIN]], %head.vek.in ], [ %j1, %body ]
; CHECK-NEXT:  %k = phi i32 [ %v.reload, %head.vek.in ], [ %k, %body ]
define void @fromBeforeBarrier(i32* %in, i32* %out, i32 %n) {
entry:
  %wi = call i8* @__vek_current_item()
  %tp = bitcast i8* %wi to i32*
  %t = load i32, i32* %tp, align 4
  %typ8 = getelementptr inbounds i8, i8* %wi, i64 4
  %typ = bitcast i8* %typ8 to i32*
  %ty = load i32, i32* %typ, align 4
  %bdp8 = getelementptr inbounds i8, i8* %wi, i64 24
  %bdp = bitcast i8* %bdp8 to i32*
  %bd = load i32, i32* %bdp, align 4
  %row = mul i32 %bd, %ty
  %lin = add i32 %t, %row
  %src = getelementptr inbounds i32, i32* %in, i32 %lin
  %v = load i32, i32* %src, align 4
  call void @__vek_syncthreads()
  br label %head
head:
  %i = phi i32 [ %t, %entry ], [ %i1, %body ]
  %j = phi i32 [ %lin, %entry ], [ %j1, %body ]
  %k = phi i32 [ %v, %entry ], [ %k, %body ]
  %s = phi i32 [ 0, %entry ], [ %s2, %body ]
  %more = icmp slt i32 %i, %n
  br i1 %more, label %body, label %done
body:
  %s0 = add i32 %s, %i
  %s1 = add i32 %s0, %j
  %s2 = add i32 %s1, %k
  %i1 = add i32 %i, %bd
  %j1 = add i32 %j, %bd
  br label %head
done:
  %p = getelementptr inbounds i32, i32* %out, i32 %lin
  store i32 %s, i32* %p, align 4
  ret void
}
