// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fault/kernel_fault.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "device/address_space.h"
#include "device/runtime.h"
#include "fault/signal_chain.h"
#include "fiber/fiber_sanitizer.h"

namespace vekemu {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};

#if defined(__x86_64__)
void onFault(int sig, siginfo_t* si, void* ucv) {
  const int savedErrno = errno;
  ItemFiber* f = runningFiber();
  auto* uc = static_cast<ucontext_t*>(ucv);
  greg_t* regs = uc->uc_mcontext.gregs;
  const uintptr_t sp = static_cast<uintptr_t>(regs[REG_RSP]);
  // A fault of the item itself (not a signal from elsewhere), on its stack.
  const bool fromItem = si->si_code > 0 || (si->si_code == SI_TKILL && si->si_pid == getpid());
  if (!f || !fromItem || !(f->stack.contains(sp) || f->stack.inGuard(sp))) {
    chainSignal(sig, si, ucv);
    errno = savedErrno;
    return;
  }
  ItemFault& r = f->fault;
  r = ItemFault();
  r.signal = sig;
  r.code = si->si_code;
  r.addr = reinterpret_cast<uintptr_t>(si->si_addr);
  r.pc = static_cast<uintptr_t>(regs[REG_RIP]);
  r.stackOverflow = (sig == SIGSEGV || sig == SIGBUS) && (f->stack.inGuard(r.addr) || f->stack.inGuard(sp));
  // Return into leaveFaultedItem(f) on the item's stack, low enough to keep
  // clear of what the context switch keeps at its top (the item's frames are
  // dead). The signal mask and alternate stack come back with the return.
  const size_t room = std::min<size_t>(f->stack.size() / 4, 32 * 1024);
  uintptr_t land = (reinterpret_cast<uintptr_t>(f->stack.bottom) + room) & ~uintptr_t(15);
  land -= 8;  // where a call would have put its return address
  // The dead frames may have left AddressSanitizer's redzones there.
  asanForgetStack(f->stack.bottom, land + 8 - reinterpret_cast<uintptr_t>(f->stack.bottom));
  *reinterpret_cast<uintptr_t*>(land) = 0;
  regs[REG_RSP] = static_cast<greg_t>(land);
  regs[REG_RIP] = reinterpret_cast<greg_t>(&leaveFaultedItem);
  regs[REG_RDI] = reinterpret_cast<greg_t>(f);
  errno = savedErrno;
}

void installHandlers() {
  for (int sig : kSignals) takeSignal(sig, &onFault);
}
#else
void installHandlers() {}  // faults keep their default action on this host
#endif

// Sanitizers' handlers need more room than ours.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kAltStackSize = 256 * 1024;
#else
constexpr size_t kAltStackSize = 64 * 1024;
#endif

std::string hex(uintptr_t a) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%" PRIxPTR, a);
  return buf;
}

std::string signalText(const ItemFault& f, size_t stackBytes) {
  switch (f.signal) {
    case SIGSEGV:
    case SIGBUS: {
      if (f.stackOverflow)
        return "stack overflow (" + std::string(f.signal == SIGSEGV ? "SIGSEGV" : "SIGBUS") + " at address " +
               hex(f.addr) + "): each work-item has " + std::to_string(stackBytes / 1024) +
               " KiB of stack, VEK_EMU_STACK sets it";
      const char* what = f.signal == SIGBUS      ? "SIGBUS (bus error)"
                         : f.code == SEGV_ACCERR ? "SIGSEGV (access to protected memory)"
                         : f.code == SEGV_MAPERR ? "SIGSEGV (unmapped address)"
                                                 : "SIGSEGV (invalid address)";
      return std::string(what) + " at address " + hex(f.addr);
    }
    case SIGFPE:
      return std::string(f.code == FPE_INTDIV   ? "SIGFPE (integer divide by zero)"
                         : f.code == FPE_INTOVF ? "SIGFPE (integer overflow)"
                                                : "SIGFPE (floating-point exception)") +
             " at pc " + hex(f.pc);
    case SIGILL:
      return "SIGILL (illegal instruction or trap) at pc " + hex(f.pc);
    case SIGTRAP:
      return "SIGTRAP (trap) at pc " + hex(f.pc);
    case SIGABRT:
      return "SIGABRT (abort called)";
    default:
      return "signal " + std::to_string(f.signal) + " at pc " + hex(f.pc);
  }
}

// Which memory a faulting address lies in or next to.
std::string placeOf(uintptr_t a, const FaultSite& site) {
  const uintptr_t sb = reinterpret_cast<uintptr_t>(site.shared);
  const uintptr_t used = sb + site.sharedBytes;
  const uintptr_t end = reinterpret_cast<uintptr_t>(site.sharedEnd);
  if (a >= sb - site.staticBytes && a < sb)
    return "inside the block's __shared__ variables (" + std::to_string(site.staticBytes) + " bytes)";
  if (a >= sb && a < used)
    return "inside the block's dynamic shared memory (" + std::to_string(site.sharedBytes) + " bytes)";
  if (a >= used && a < end + 4096)
    return std::to_string(a - used) +
           " bytes past the end of the block's dynamic shared memory (the launch asked for " +
           std::to_string(site.sharedBytes) + " bytes)";
  Region r;
  if (!findRegionNear(reinterpret_cast<const void*>(a), &r))
    return "not in or next to a device allocation or the block's shared memory";
  const std::string what =
      std::string(r.kind == RegionKind::Heap ? "device allocation " : "device variable ") + hex(r.base) +
      " (" + std::to_string(r.size) + " bytes" +
      (r.device >= 0 ? ", device " + std::to_string(r.device) : std::string()) + ")";
  if (a - r.base < r.size) return "inside " + what + " at offset " + std::to_string(a - r.base);
  return std::to_string(a - (r.base + r.size)) + " bytes past the end of " + what;
}

}  // namespace

void installFaultHandlers() {
  static std::once_flag once;
  std::call_once(once, installHandlers);
}

namespace {
// At the runtime's first call, so that a program's handler installed after
// it owns the signal from then on.
const bool gAtInit = atRuntimeInit(&installFaultHandlers);
}  // namespace

ThreadFaultGuard::ThreadFaultGuard() {
  installFaultHandlers();
  stack_t cur = {};
  if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;  // the thread has one
  void* m = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  stack_t s = {};
  s.ss_sp = m;
  s.ss_size = kAltStackSize;
  if (sigaltstack(&s, nullptr) != 0) {
    munmap(m, kAltStackSize);
    return;
  }
  altStack_ = m;
  altSize_ = kAltStackSize;
}

ThreadFaultGuard::~ThreadFaultGuard() {
  if (!altStack_) return;
  stack_t s = {};
  s.ss_flags = SS_DISABLE;
  sigaltstack(&s, nullptr);
  munmap(altStack_, altSize_);
}

vekError_t faultError(const ItemFault& f) {
  if (f.checkedAccess) return vekErrorIllegalAddress;
  if (f.stackCheck) return vekErrorLaunchFailure;
  if (f.trap) return vekErrorLaunchFailure;
  if (f.signal == 0) return vekErrorAssert;
  if ((f.signal == SIGSEGV || f.signal == SIGBUS) && !f.stackOverflow) return vekErrorIllegalAddress;
  return vekErrorLaunchFailure;
}

std::string describeFault(const ItemFault& f, const FaultSite& site) {
  if (f.checkedAccess) {
    // site: "read at file:line"; the kind alone without debug information.
    const char* site_ = f.site ? f.site : "access";
    const char* at = std::strstr(site_, " at ");
    const std::string kind = at ? std::string(site_, at) : std::string(site_);
    // The access's start and size; its first byte outside when that is not
    // the start, as the place's distance is measured from that byte.
    std::string where = hex(f.rangeStart);
    if (f.addr != f.rangeStart) where += ", first byte outside " + hex(f.addr);
    return "illegal " + kind + " of " + std::to_string(f.accessSize) +
           (f.accessSize == 1 ? " byte" : " bytes") + (at ? std::string(at) : "") + ", address " + where +
           ": " + f.place;
  }
  if (f.trap) return f.trap;
  if (f.stackCheck)
    return std::string("stack overflow in ") + f.stackCheck +
           ", found by its check on entry: each work-item has " + std::to_string(site.stackBytes / 1024) +
           " KiB of stack, VEK_EMU_STACK sets it";
  if (f.signal == 0)
    return std::string("assertion `") + (f.expr ? f.expr : "?") + "' failed (" + (f.file ? f.file : "?") +
           ":" + std::to_string(f.line) + ", " + (f.function ? f.function : "?") + ")";
  std::string s = signalText(f, site.stackBytes);
  if ((f.signal == SIGSEGV || f.signal == SIGBUS) && !f.stackOverflow) s += ", " + placeOf(f.addr, site);
  return s;
}

}  // namespace vekemu
