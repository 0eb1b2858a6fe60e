// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A program with a signal set-up of its own (argv[1]) that also runs
// kernels. It is built twice: with the runtime, where each kernel's launch
// prints its result ("kernel: <error>"), and plain (SIGNAL_HOST_PLAIN),
// the same program without the kernels. Apart from those lines and the
// runtime's own "vek: " lines, both must behave alike.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if !defined(SIGNAL_HOST_PLAIN)
#include "vek/vek_runtime.h"

__global__ void storeThrough(int* p) {
  p[threadIdx.x] = 1;
}

// The fault happens in the C library, code vekcc did not compile: only the
// runtime's signal handler can catch it.
__global__ void faultInLibc(int* p, size_t bytes) {
  snprintf(reinterpret_cast<char*>(p), bytes, "%d", 12345);
}

__device__ void waitForAll() noexcept {
  __syncthreads();
}

// Item 5 fails while the others of its block wait inside a noexcept function.
__global__ void failWhileOthersWait(int* bad, int throws, int* out) {
  if (threadIdx.x == 5) {
    if (throws) throw std::runtime_error("a work-item's exception");
    bad[threadIdx.x] = 1;
  } else {
    waitForAll();
  }
  out[threadIdx.x] = 1;
}
#endif

namespace {

const uintptr_t kBadAddress = 0x20;  // nothing is mapped there

// Hidden from the compiler, which would otherwise see the bad store coming.
int* badPointer() {
  uintptr_t a = kBadAddress;
  asm volatile("" : "+r"(a));
  return reinterpret_cast<int*>(a);
}

void say(const char* s) {
  if (write(1, s, strlen(s)) < 0) _exit(90);
}

#if !defined(SIGNAL_HOST_PLAIN)
void report(const char* what, int e) {
  char line[128];
  snprintf(line, sizeof line, "%s: %s\n", what, vekGetErrorName(static_cast<vekError_t>(e)));
  say(line);
}
#endif

// The runtime with its threads running: one kernel that works.
void startRuntime() {
#if !defined(SIGNAL_HOST_PLAIN)
  int* d = nullptr;
  if (vekMalloc(&d, 64 * sizeof(int)) != vekSuccess) _exit(91);
  int e = vekLaunchKernelGGL(storeThrough, dim3(8), dim3(64 / 8), 0, nullptr, d);
  if (e == vekSuccess) e = vekDeviceSynchronize();
  report("kernel", e);
#endif
}

// A kernel whose work-item stores through a bad pointer.
void kernelFault() {
#if !defined(SIGNAL_HOST_PLAIN)
  // One work-item: a handler of the program's own sees one fault, as for host code.
  int e = vekLaunchKernelGGL(faultInLibc, dim3(1), dim3(1), 0, nullptr, badPointer(), sizeof(int));
  if (e == vekSuccess) e = vekDeviceSynchronize();
  report("kernel", e);
#endif
}

void hostFault() {
  *static_cast<volatile int*>(badPointer()) = 1;
}

void onResetHand(int) {
  say("handler\n");
}

volatile sig_atomic_t gEntries = 0;
void onNoDefer(int) {
  const int n = ++gEntries;
  say(n == 1 ? "entry 1\n" : "entry 2\n");
  if (n == 1) hostFault();  // nested: delivered again, as SA_NODEFER asks
  _exit(3);
}

void onMasked(int, siginfo_t* si, void*) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  say(sigismember(&now, SIGUSR1) ? "SIGUSR1 blocked\n" : "SIGUSR1 open\n");
  say(sigismember(&now, SIGSEGV) ? "SIGSEGV blocked\n" : "SIGSEGV open\n");
  say(si->si_addr == reinterpret_cast<void*>(kBadAddress) ? "si_addr is the bad address\n"
                                                          : "si_addr is elsewhere\n");
  _exit(4);
}

void onLate(int, siginfo_t*, void*) {
  say("program handler\n");
  _exit(5);
}

void install(int sig, void (*h)(int), int flags, const sigset_t* mask = nullptr) {
  struct sigaction a = {};
  a.sa_handler = h;
  a.sa_flags = flags;
  if (mask)
    a.sa_mask = *mask;
  else
    sigemptyset(&a.sa_mask);
  if (sigaction(sig, &a, nullptr) != 0) _exit(92);
}

void installInfo(int sig, void (*h)(int, siginfo_t*, void*), const sigset_t* mask) {
  struct sigaction a = {};
  a.sa_sigaction = h;
  a.sa_flags = SA_SIGINFO;
  a.sa_mask = *mask;
  if (sigaction(sig, &a, nullptr) != 0) _exit(92);
}

void awaitSent(int sig, const char* text) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  kill(getpid(), sig);
  int got = 0;
  if (sigwait(&s, &got) != 0 || got != sig) _exit(93);
  say(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* mode = argv[1];
  sigset_t none;
  sigemptyset(&none);
  if (strcmp(mode, "mask-all") == 0) {
    // Everything blocked before the first runtime call; a blocked fault in
    // the program's own code still ends it.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    kernelFault();
    say("after the kernel\n");
    hostFault();
  } else if (strcmp(mode, "sigwait") == 0) {
    // The usual set-up for a signal-handling thread, after the runtime's
    // threads exist: the signals are awaited, never delivered elsewhere.
    startRuntime();
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGUSR1);
    sigaddset(&s, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    kernelFault();
    awaitSent(SIGUSR1, "sigwait: SIGUSR1\n");
    awaitSent(SIGTERM, "sigwait: SIGTERM\n");
    return 0;
  } else if (strcmp(mode, "resethand") == 0) {
    install(SIGSEGV, &onResetHand, SA_RESETHAND);
    kernelFault();
    hostFault();  // the handler runs once and returns; the fault recurs with the default action
  } else if (strcmp(mode, "nodefer") == 0) {
    install(SIGSEGV, &onNoDefer, SA_NODEFER);
    kernelFault();
    hostFault();
  } else if (strcmp(mode, "sa-mask") == 0) {
    sigset_t m;
    sigemptyset(&m);
    sigaddset(&m, SIGUSR1);
    installInfo(SIGSEGV, &onMasked, &m);
    kernelFault();
    hostFault();
  } else if (strcmp(mode, "ignore") == 0) {
    install(SIGSEGV, SIG_IGN, 0);
    kernelFault();
    raise(SIGSEGV);
    say("alive after raise\n");
    kill(getpid(), SIGSEGV);
    say("alive after kill\n");
    hostFault();  // a real fault cannot be ignored
  } else if (strcmp(mode, "late-handler") == 0) {
    // Installed after the runtime: the program owns the signal from then on.
    startRuntime();
    installInfo(SIGSEGV, &onLate, &none);
    kernelFault();  // reaches the program's handler
    hostFault();
  } else if (strcmp(mode, "noexcept-barrier-fault") == 0 || strcmp(mode, "noexcept-barrier-throw") == 0) {
#if !defined(SIGNAL_HOST_PLAIN)
    int* out = nullptr;
    if (vekMalloc(&out, 32 * sizeof(int)) != vekSuccess) return 91;
    const int throws = strcmp(mode, "noexcept-barrier-throw") == 0;
    int e = vekLaunchKernelGGL(failWhileOthersWait, dim3(1), dim3(32), 0, nullptr, badPointer(), throws, out);
    if (e == vekSuccess) e = vekDeviceSynchronize();
    report("kernel", e);
#endif
    throw std::runtime_error("the host's own message");
  } else {
    return 2;
  }
  return 0;
}
