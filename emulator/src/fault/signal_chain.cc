// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fault/signal_chain.h"

#include <pthread.h>
#include <ucontext.h>

namespace vekemu {

namespace {

// What the program had when libvek took the signal over. Only the handler
// itself changes it afterwards (SA_RESETHAND).
struct sigaction gProgram[NSIG];

bool isDefault(const struct sigaction& a) {
  return a.sa_handler == SIG_DFL;  // sa_handler and sa_sigaction share storage
}
bool isIgnored(const struct sigaction& a) {
  return a.sa_handler == SIG_IGN;
}

// The default action of every signal libvek takes over ends the process.
// A fault recurs when the handler returns, so the core shows the faulting
// instruction; a signal that was sent (or a trap, which does not recur) is
// raised again.
void takeDefaultAction(int sig, const siginfo_t* si) {
  struct sigaction d = {};
  d.sa_handler = SIG_DFL;
  sigemptyset(&d.sa_mask);
  sigaction(sig, &d, nullptr);
  if (si->si_code > 0 && sig != SIGTRAP) return;
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
  raise(sig);
}

}  // namespace

bool takeSignal(int sig, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction a = {};
  a.sa_sigaction = handler;
  a.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&a.sa_mask);
  return sigaction(sig, &a, &gProgram[sig]) == 0;
}

void chainSignal(int sig, siginfo_t* si, void* ucv) {
  const struct sigaction p = gProgram[sig];
  if (isDefault(p)) {
    takeDefaultAction(sig, si);
    return;
  }
  if (isIgnored(p)) {
    // The kernel does not let a program ignore a real fault: it dies of it.
    if (si->si_code > 0) takeDefaultAction(sig, si);
    return;
  }
  if (p.sa_flags & SA_RESETHAND) {
    gProgram[sig] = {};
    gProgram[sig].sa_handler = SIG_DFL;
  }
  // The mask the program's handler would have run with; the return from
  // libvek's handler restores the interrupted one.
  sigset_t mask = static_cast<ucontext_t*>(ucv)->uc_sigmask;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&p.sa_mask, s) == 1) sigaddset(&mask, s);
  if (!(p.sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (p.sa_flags & SA_SIGINFO)
    p.sa_sigaction(sig, si, ucv);
  else
    p.sa_handler(sig);
}

}  // namespace vekemu
