/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The vek conformance project authors
 *
 * The x86-64 context switch (System V ABI), see context_switch.h.
 *
 * A suspended context is its stack pointer; the frame there holds, from the
 * lowest address: MXCSR (4 bytes), the x87 control word (2), 2 unused,
 * r12, r13, r14, r15, rbx, rbp, and the address to resume at.
 *
 * The floating-point control state is compared before it is loaded: loading
 * MXCSR or the x87 control word costs more than the rest of a switch, and
 * the contexts of a block nearly always share one setting.
 *
 * The resume address is reached with a `notrack` jump (a return would
 * mispredict on every switch); entry points carry `endbr64` for indirect
 * branch tracking. The switch does not move a CET shadow stack, so this
 * object does not claim shadow-stack support.
 */

#if defined(__x86_64__) && defined(__ELF__)

#define FRAME 0x38 /* the saved state below the resume address */

/* Saves the caller's state below its return address; leaves its stack
   pointer in %rax. CFI follows every push, so an unwinder stopped inside
   the switch finds the caller (or, past the stack swap, the target, whose
   frame has the same layout). */
.macro SAVE_STATE
  pushq %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbp, 0
  pushq %rbx
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbx, 0
  pushq %r15
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r15, 0
  pushq %r14
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r14, 0
  pushq %r13
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r13, 0
  pushq %r12
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r12, 0
  leaq -8(%rsp), %rsp
  .cfi_adjust_cfa_offset 8
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, %rax
.endm

/* Restores the state saved at %rsp (the target's), up to its resume
   address. The current floating-point control state is the one just saved
   at %rax. Uses %rcx. */
.macro RESTORE_STATE
  movl (%rsp), %ecx
  xorl (%rax), %ecx
  testl $0xffc0, %ecx /* control bits only: the exception flags are not kept */
  jz 1f
  ldmxcsr (%rsp)
1:
  movzwl 4(%rsp), %ecx
  cmpw 4(%rax), %cx
  je 2f
  fldcw 4(%rsp)
2:
  leaq 8(%rsp), %rsp
  .cfi_adjust_cfa_offset -8
  popq %r12
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r12
  popq %r13
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r13
  popq %r14
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r14
  popq %r15
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r15
  popq %rbx
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbx
  popq %rbp
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbp
.endm

  .text

/* ContextTransfer vek_context_jump(Context to, void* data) */
  .globl vek_context_jump
  .hidden vek_context_jump
  .type vek_context_jump, @function
  .p2align 4
vek_context_jump:
  .cfi_startproc
  endbr64
  SAVE_STATE
  movq %rdi, %rsp
  RESTORE_STATE
  popq %r8
  .cfi_adjust_cfa_offset -8
  .cfi_register %rip, %r8
  /* The transfer: returned in rax:rdx to a suspended switch, passed in
     rdi:rsi to a fresh context's entry. */
  movq %rsi, %rdx
  movq %rax, %rdi
  notrack jmp *%r8
  .cfi_endproc
  .size vek_context_jump, .-vek_context_jump

/* ContextTransfer vek_context_ontop(Context to, void* data, ContextOntop fn) */
  .globl vek_context_ontop
  .hidden vek_context_ontop
  .type vek_context_ontop, @function
  .p2align 4
vek_context_ontop:
  .cfi_startproc
  endbr64
  movq %rdx, %r8
  SAVE_STATE
  movq %rdi, %rsp
  RESTORE_STATE
  /* The resume address stays on the stack: fn returns there. */
  movq %rax, %rdi
  jmp *%r8
  .cfi_endproc
  .size vek_context_ontop, .-vek_context_ontop

/* Context vek_context_make(void* stackTop, size_t size, ContextEntry entry) */
  .globl vek_context_make
  .hidden vek_context_make
  .type vek_context_make, @function
  .p2align 4
vek_context_make:
  .cfi_startproc
  endbr64
  movq %rdi, %rax
  andq $-16, %rax
  leaq -(FRAME + 8)(%rax), %rax
  stmxcsr (%rax)         /* a new context starts with its maker's FP control state */
  fnstcw 4(%rax)
  movq %rdx, 0x8(%rax)   /* r12: the entry */
  movq $0, 0x30(%rax)    /* rbp: end of the frame-pointer chain */
  leaq vek_context_start(%rip), %rcx
  movq %rcx, FRAME(%rax)
  ret
  .cfi_endproc
  .size vek_context_make, .-vek_context_make

/* First code of every context, entered from a switch with the transfer in
   rdi:rsi. The entry sees vek_context_end as its return address, the
   outermost frame for unwinders and debuggers. */
  .type vek_context_start, @function
  .p2align 4
vek_context_start:
  .cfi_startproc
  .cfi_undefined %rip
  endbr64
  leaq vek_context_end(%rip), %rcx
  pushq %rcx
  jmp *%r12
  nop
vek_context_end:
  ud2 /* an entry returned */
  .cfi_endproc
  .size vek_context_start, .-vek_context_start

#if defined(__CET__) && (__CET__ & 1)
  /* GNU property: indirect branch tracking (IBT) only. */
  .pushsection .note.gnu.property, "a"
  .p2align 3
  .long 4
  .long 16
  .long 5 /* NT_GNU_PROPERTY_TYPE_0 */
  .asciz "GNU"
  .long 0xc0000002 /* GNU_PROPERTY_X86_FEATURE_1_AND */
  .long 4
  .long 1 /* IBT */
  .p2align 3
  .popsection
#endif

#endif

  .section .note.GNU-stack, "", @progbits
