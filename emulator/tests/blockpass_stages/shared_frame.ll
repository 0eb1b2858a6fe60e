; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; Static __shared__ variables (marked by clang's annotate("vek.shared")) in
; the block's frame: vek-shared-layout gives each an offset below the start
; of the dynamic part and answers the registration's size questions;
; vek-shared-frame moves the uses there. Kernels a and b share the helper's
; array; a has one of its own, c another, d none; nothing that a kernel runs
; uses @stray, which stays thread-local, as does @inline_sh of an inline
; function (the linker may keep another file's copy, laid out there), which
; counts for b beside its frame.
; RUN: %opt -passes=vek-shared-layout -S %s | %FileCheck %s --check-prefix=LAYOUT
; RUN: %opt -passes=vek-shared-layout,vek-shared-frame -S %s | %FileCheck %s --check-prefix=FRAME
; A variable with an initial value, or aligned beyond the frame's 64 bytes, is refused by name.
; RUN: sed -e 's/@own_c = internal thread_local global i8 0/@own_c = internal thread_local global i8 5/' %s | { %opt -passes=vek-shared-layout -disable-output 2>&1 || true; } | %FileCheck %s --check-prefix=INIT
; RUN: sed -e 's/x i32\] zeroinitializer, align 16 ; own_a/x i32] zeroinitializer, align 128/' %s | { %opt -passes=vek-shared-layout -disable-output 2>&1 || true; } | %FileCheck %s --check-prefix=ALIGN

@helper_sh = internal thread_local global [8 x i32] zeroinitializer, align 16
@own_a = internal thread_local global [4 x i32] zeroinitializer, align 16 ; own_a
@own_c = internal thread_local global i8 0
@stray = internal thread_local global [2 x i32] zeroinitializer, align 4
@inline_sh = linkonce_odr thread_local global [4 x i32] zeroinitializer, align 16
@other = global i32 0
@sizes = global [4 x i32] zeroinitializer
@.mark = private unnamed_addr constant [11 x i8] c"vek.shared\00", section "llvm.metadata"
@.note = private unnamed_addr constant [5 x i8] c"note\00", section "llvm.metadata"
@.file = private unnamed_addr constant [5 x i8] c"f.cc\00", section "llvm.metadata"
@llvm.global.annotations = appending global [6 x { i8*, i8*, i8*, i32, i8* }] [
  { i8*, i8*, i8*, i32, i8* } { i8* bitcast ([8 x i32]* @helper_sh to i8*), i8* getelementptr ([11 x i8], [11 x i8]* @.mark, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 1, i8* null },
  { i8*, i8*, i8*, i32, i8* } { i8* bitcast ([4 x i32]* @own_a to i8*), i8* getelementptr ([11 x i8], [11 x i8]* @.mark, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 2, i8* null },
  { i8*, i8*, i8*, i32, i8* } { i8* @own_c, i8* getelementptr ([11 x i8], [11 x i8]* @.mark, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 3, i8* null },
  { i8*, i8*, i8*, i32, i8* } { i8* bitcast ([2 x i32]* @stray to i8*), i8* getelementptr ([11 x i8], [11 x i8]* @.mark, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 4, i8* null },
  { i8*, i8*, i8*, i32, i8* } { i8* bitcast ([4 x i32]* @inline_sh to i8*), i8* getelementptr ([11 x i8], [11 x i8]* @.mark, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 6, i8* null },
  { i8*, i8*, i8*, i32, i8* } { i8* bitcast (i32* @other to i8*), i8* getelementptr ([5 x i8], [5 x i8]* @.note, i32 0, i32 0), i8* getelementptr ([5 x i8], [5 x i8]* @.file, i32 0, i32 0), i32 5, i8* null }
], section "llvm.metadata"

declare i8* @__vek_current_item() readnone nounwind
declare i32 @__vek_static_shared_of(i8*)

; LAYOUT-DAG: @helper_sh = internal thread_local global [8 x i32] zeroinitializer, align 16, !vek.shared.offset ![[HELPER:[0-9]+]]
; LAYOUT-DAG: @own_a = internal thread_local global [4 x i32] zeroinitializer, align 16, !vek.shared.offset ![[OWNA:[0-9]+]]
; LAYOUT-DAG: @own_c = internal thread_local global i8 0, !vek.shared.offset ![[OWNC:[0-9]+]]
; LAYOUT-DAG: @stray = internal thread_local global [2 x i32] zeroinitializer, align 4{{$}}
; LAYOUT-DAG: @inline_sh = linkonce_odr thread_local global [4 x i32] zeroinitializer, align 16{{$}}
; Only the other annotation stays; the frame's variables are kept until they move.
; LAYOUT-DAG: @llvm.global.annotations = appending global [1 x {{.*}}@other
; LAYOUT-DAG: @llvm.compiler.used = appending global [3 x i8*] {{.*}}@helper_sh{{.*}}@own_a{{.*}}@own_c

define i32 @helper(i32 %i) {
  %p = getelementptr [8 x i32], [8 x i32]* @helper_sh, i64 0, i32 %i
  store i32 %i, i32* %p
  %q = getelementptr [8 x i32], [8 x i32]* @helper_sh, i64 0, i32 7
  %v = load i32, i32* %q
  ret i32 %v
}
; FRAME-LABEL: define i32 @helper(
; FRAME-NEXT:    %vek.wi = call i8* @__vek_current_item()
; FRAME-NEXT:    [[AT:%.*]] = getelementptr inbounds i8, i8* %vek.wi, i64 48
; FRAME-NEXT:    [[SLOT:%.*]] = bitcast i8* [[AT]] to i8**
; FRAME-NEXT:    %vek.dynamic.shared = load i8*, i8** [[SLOT]]
; FRAME-NEXT:    %vek.shared = getelementptr i8, i8* %vek.dynamic.shared, i64 -32
; FRAME-NEXT:    [[ARR:%.*]] = bitcast i8* %vek.shared to [8 x i32]*
; FRAME:         getelementptr [8 x i32], [8 x i32]* [[ARR]], i64 0, i32 %i
; FRAME-NOT:     @helper_sh
; FRAME:         ret i32

define i32 @stray_user() {
  %p = getelementptr [2 x i32], [2 x i32]* @stray, i64 0, i32 1
  %v = load i32, i32* %p
  ret i32 %v
}
; FRAME-LABEL: define i32 @stray_user(
; FRAME:         @stray

define void @a(i32 %i) {
  %v = call i32 @helper(i32 %i)
  %p = getelementptr [4 x i32], [4 x i32]* @own_a, i64 0, i32 %i
  store i32 %v, i32* %p
  ret void
}
; FRAME-LABEL: define void @a(
; FRAME:         %vek.shared = getelementptr i8, i8* %vek.dynamic.shared, i64 -48

define void @b(i32 %i) {
  %v = call i32 @helper(i32 %i)
  call void @inline_user()
  ret void
}

define linkonce_odr void @inline_user() {
  store i32 1, i32* getelementptr ([4 x i32], [4 x i32]* @inline_sh, i64 0, i64 0)
  ret void
}
; FRAME-LABEL: define linkonce_odr void @inline_user(
; FRAME-NEXT:    store i32 1, i32* getelementptr {{.*}}@inline_sh

define void @c() {
  store i8 1, i8* @own_c
  ret void
}
; FRAME-LABEL: define void @c(
; FRAME:         %vek.shared = getelementptr i8, i8* %vek.dynamic.shared, i64 -1
; FRAME:         store i8 1, i8* %vek.shared

define void @d() {
  ret void
}

; The frames: a holds the helper's array and its own, b the helper's (and
; counts the inline function's 16 bytes), c its byte (rounded to 16), d
; nothing.
define void @register() {
  %sa = call i32 @__vek_static_shared_of(i8* bitcast (void (i32)* @a to i8*))
  store i32 %sa, i32* getelementptr ([4 x i32], [4 x i32]* @sizes, i64 0, i64 0)
  %sb = call i32 @__vek_static_shared_of(i8* bitcast (void (i32)* @b to i8*))
  store i32 %sb, i32* getelementptr ([4 x i32], [4 x i32]* @sizes, i64 0, i64 1)
  %sc = call i32 @__vek_static_shared_of(i8* bitcast (void ()* @c to i8*))
  store i32 %sc, i32* getelementptr ([4 x i32], [4 x i32]* @sizes, i64 0, i64 2)
  %sd = call i32 @__vek_static_shared_of(i8* bitcast (void ()* @d to i8*))
  store i32 %sd, i32* getelementptr ([4 x i32], [4 x i32]* @sizes, i64 0, i64 3)
  ret void
}
; LAYOUT-LABEL: define void @register(
; LAYOUT-NEXT:    store i32 48, {{.*}}@sizes, i64 0, i64 0)
; LAYOUT-NEXT:    store i32 48, {{.*}}@sizes, i64 0, i64 1)
; LAYOUT-NEXT:    store i32 16, {{.*}}@sizes, i64 0, i64 2)
; LAYOUT-NEXT:    store i32 0, {{.*}}@sizes, i64 0, i64 3)
; LAYOUT-NOT:     __vek_static_shared_of
; LAYOUT-DAG: ![[HELPER]] = !{i64 32}
; LAYOUT-DAG: ![[OWNA]] = !{i64 48}
; LAYOUT-DAG: ![[OWNC]] = !{i64 1}
; FRAME-NOT:      @llvm.compiler.used

; INIT: error: __shared__ variable 'own_c' has an initial value; shared memory is not initialised when a block starts, so assign it in the kernel
; ALIGN: error: __shared__ variable 'own_a' is aligned to 128 bytes; the block's shared-memory frame aligns its variables to at most 64
