// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Programs with signal set-ups of their own behave with the runtime as they
// do without it, and their kernels' faults still end just the launch where
// the set-up leaves the signal to the runtime (signal_host.cc).
#include <signal.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "vek_process.h"

namespace {

vekproc::Result runHost(const char* program, const char* mode) {
  vekproc::Command c;
  c.argv = {program, mode};
  c.out = vekproc::Sink::capture();
  c.err = vekproc::Sink::merge();
  // A handler entered for ever is a failure, not a wait.
  return vekproc::run(c, 120);
}

// "==<pid>==WARNING: ..." (AddressSanitizer on the runtime's stack switches).
bool fromSanitizer(const std::string& line) {
  if (line.rfind("==", 0) != 0) return false;
  const size_t end = line.find("==", 2);
  return end != std::string::npos && end > 2 && line.find_first_not_of("0123456789", 2) == end;
}

// The output without the lines only the runtime's build has.
std::string programLines(const std::string& out) {
  std::stringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("kernel: ", 0) != 0 && line.rfind("vek: ", 0) != 0 && !fromSanitizer(line))
      kept += line + "\n";
  return kept;
}

std::vector<std::string> kernelResults(const std::string& out) {
  std::stringstream in(out);
  std::vector<std::string> r;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("kernel: ", 0) == 0) r.push_back(line.substr(8));
  return r;
}

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_CASE("Programs with their own signal set-up behave as without the runtime", "[fault][signals]") {
  struct Row {
    const char* mode;
    std::vector<std::string> kernels;  // what each launch gave, in order
    int exitCode;                      // or -1 ...
    int signal;                        // ... ended by this signal
    std::vector<std::string> says;     // lines of the program's own
  };
  const Row row = GENERATE(
      Row{"mask-all", {"vekErrorIllegalAddress"}, -1, SIGSEGV, {"after the kernel"}},
      Row{"sigwait",
          {"vekSuccess", "vekErrorIllegalAddress"},
          0,
          0,
          {"sigwait: SIGUSR1", "sigwait: SIGTERM"}},
      Row{"resethand", {"vekErrorIllegalAddress"}, -1, SIGSEGV, {"handler"}},
      Row{"nodefer", {"vekErrorIllegalAddress"}, 3, 0, {"entry 1", "entry 2"}},
      Row{"sa-mask",
          {"vekErrorIllegalAddress"},
          4,
          0,
          {"SIGUSR1 blocked", "SIGSEGV blocked", "si_addr is the bad address"}},
      Row{"ignore", {"vekErrorIllegalAddress"}, -1, SIGSEGV, {"alive after raise", "alive after kill"}},
      Row{"late-handler", {"vekSuccess"}, 5, 0, {"program handler"}},
      Row{"noexcept-barrier-fault",
          {"vekErrorIllegalAddress"},
          -1,
          SIGABRT,
          {"what():  the host's own message"}},
      Row{"noexcept-barrier-throw",
          {"vekErrorLaunchFailure"},
          -1,
          SIGABRT,
          {"what():  the host's own message"}});
  CAPTURE(row.mode);
  const vekproc::Result plain = runHost(VEK_RT_SIGNAL_HOST_PLAIN, row.mode);
  const vekproc::Result withRuntime = runHost(VEK_RT_SIGNAL_HOST, row.mode);
  INFO("without the runtime (status " << plain.status() << "):\n" << plain.out);
  INFO("with the runtime (status " << withRuntime.status() << "):\n" << withRuntime.out);
  REQUIRE(plain.started);
  REQUIRE(withRuntime.started);
  CHECK_FALSE(withRuntime.timedOut);

  // The program itself, both ways.
  for (const vekproc::Result* r : {&plain, &withRuntime}) {
    if (row.signal) {
      CHECK_FALSE(r->exited);
      CHECK(r->signal == row.signal);
    } else {
      CHECK(r->exited);
      CHECK(r->code == row.exitCode);
    }
    for (const std::string& line : row.says) CHECK(count(r->out, line + "\n") == 1);
  }
  CHECK(programLines(withRuntime.out) == programLines(plain.out));
  // The kernels: faults end their launch, and nothing of the runtime's
  // (work-items unwound through noexcept frames) reaches std::terminate.
  CHECK(kernelResults(withRuntime.out) == row.kernels);
  CHECK(count(withRuntime.out, "terminate called") == count(plain.out, "terminate called"));
}
