; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; vek-stride-loops after the stages before it: a grid-stride loop of a
; kernel without barriers becomes a loop over chunks c = U, U + S, ...
; around a loop over the row's items x < min(blockDim.x, n - c); i and
; threadIdx.x inside are c + x and x. Loops of other shapes keep the plain
; item loop.
; RUN: %opt -passes=vek-uniformity,vek-regions,vek-loops,vek-privatise,vek-stride-loops -S %s | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind

; for (i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) out[i] = tid
; CHECK-LABEL: define void @gridStride(
; CHECK:       [[BDX:%vek.block.field]] = load i32
; CHECK:       vek.x:
; CHECK-NEXT:  %vek.tid.x = phi i32 [ 0, %vek.y ]{{,|$}}
; CHECK:       entry:
; CHECK:       %base = mul nuw i64 %bid64, %bdx64
; CHECK:       %stride = mul nuw i64 %bdx64, %gdx64
; CHECK:       head:
; CHECK-NEXT:  %vek.chunk.start = phi i64 [ %base, %entry ], [ %vek.chunk.next.start, %vek.chunk.next ]
; CHECK-NEXT:  %more = icmp ult i64 %vek.chunk.start, %n
; CHECK-NEXT:  br i1 %more, label %vek.chunk, label %done
; CHECK:       vek.chunk:
; CHECK-NEXT:  %vek.chunk.room = sub i64 %n, %vek.chunk.start
; CHECK-NEXT:  [[ROW:%[0-9]+]] = zext i32 [[BDX]] to i64
; CHECK-NEXT:  [[FITS:%[0-9]+]] = icmp ult i64 [[ROW]], %vek.chunk.room
; CHECK-NEXT:  %vek.chunk.items = select i1 [[FITS]], i64 [[ROW]], i64 %vek.chunk.room
; CHECK:       vek.chunk.x:
; CHECK-NEXT:  %vek.chunk.tid.x = phi i64 [ 0, %vek.chunk ], [ [[X1:%[0-9]+]], %vek.chunk.x.next ]
; CHECK-NEXT:  %vek.chunk.i = add i64 %vek.chunk.start, %vek.chunk.tid.x
; CHECK-NEXT:  %vek.chunk.tid = trunc i64 %vek.chunk.tid.x to i32
; CHECK:       getelementptr inbounds i32, i32* %out, i64 %vek.chunk.i
; CHECK-NEXT:  store i32 %vek.chunk.tid
; CHECK:       vek.x.next:
; CHECK-NOT:   br i1
; CHECK:       br label %vek.y.next
; CHECK:       vek.chunk.x.next:
; CHECK-NEXT:  [[X1]] = add nuw nsw i64 %vek.chunk.tid.x, 1
; CHECK-NEXT:  [[XM:%[0-9]+]] = icmp ult i64 [[X1]], %vek.chunk.items
; CHECK-NEXT:  br i1 [[XM]], label %vek.chunk.x, label %vek.chunk.next
; CHECK:       vek.chunk.next:
; CHECK-NEXT:  %vek.chunk.next.start = add i64 %vek.chunk.start, %stride
; CHECK-NEXT:  br label %head
define void @gridStride(i32* %out, i64 %n) {
entry:
  %wi = call i8* @__vek_current_item()
  %bid.p8 = getelementptr inbounds i8, i8* %wi, i64 12
  %bid.p = bitcast i8* %bid.p8 to i32*
  %bid = load i32, i32* %bid.p, align 4
  %bdx.p8 = getelementptr inbounds i8, i8* %wi, i64 24
  %bdx.p = bitcast i8* %bdx.p8 to i32*
  %bdx = load i32, i32* %bdx.p, align 4
  %gdx.p8 = getelementptr inbounds i8, i8* %wi, i64 36
  %gdx.p = bitcast i8* %gdx.p8 to i32*
  %gdx = load i32, i32* %gdx.p, align 4
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %bid64 = zext i32 %bid to i64
  %bdx64 = zext i32 %bdx to i64
  %base = mul nuw i64 %bid64, %bdx64
  %tid64 = zext i32 %tid to i64
  %start = add i64 %base, %tid64
  %gdx64 = zext i32 %gdx to i64
  %stride = mul nuw i64 %bdx64, %gdx64
  br label %head
head:
  %i = phi i64 [ %start, %entry ], [ %next, %body ]
  %more = icmp ult i64 %i, %n
  br i1 %more, label %body, label %done
body:
  %slot = getelementptr inbounds i32, i32* %out, i64 %i
  store i32 %tid, i32* %slot, align 4
  %next = add i64 %i, %stride
  br label %head
done:
  ret void
}

; The stride is an argument: the plain item loop, its x loop intact.
; CHECK-LABEL: define void @argumentStride(
; CHECK-NOT:   vek.chunk
; CHECK:       vek.x.next:
; CHECK:       br i1 {{%[0-9]+}}, label %vek.x, label %vek.y.next
define void @argumentStride(i32* %out, i64 %n, i64 %stride) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %start = zext i32 %tid to i64
  br label %head
head:
  %i = phi i64 [ %start, %entry ], [ %next, %body ]
  %more = icmp ult i64 %i, %n
  br i1 %more, label %body, label %done
body:
  %slot = getelementptr inbounds i32, i32* %out, i64 %i
  store i32 %tid, i32* %slot, align 4
  %next = add i64 %i, %stride
  br label %head
done:
  ret void
}

; The prelude stores for each item: the plain item loop.
; CHECK-LABEL: define void @preludeStores(
; CHECK-NOT:   vek.chunk
; CHECK:       br i1 {{%[0-9]+}}, label %vek.x, label %vek.y.next
define void @preludeStores(i32* %out, i64 %n) {
entry:
  %wi = call i8* @__vek_current_item()
  %bdx.p8 = getelementptr inbounds i8, i8* %wi, i64 24
  %bdx.p = bitcast i8* %bdx.p8 to i32*
  %bdx = load i32, i32* %bdx.p, align 4
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  %start = zext i32 %tid to i64
  %first = getelementptr inbounds i32, i32* %out, i64 %start
  store i32 -1, i32* %first, align 4
  %stride = zext i32 %bdx to i64
  br label %head
head:
  %i = phi i64 [ %start, %entry ], [ %next, %body ]
  %more = icmp ult i64 %i, %n
  br i1 %more, label %body, label %done
body:
  %slot = getelementptr inbounds i32, i32* %out, i64 %i
  store i32 %tid, i32* %slot, align 4
  %next = add i64 %i, %stride
  br label %head
done:
  ret void
}
