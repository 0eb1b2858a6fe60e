// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "test_util.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "vek_process.h"

namespace vektest {

// Gives the runtime tests a device query, a child-process runner, a lookup in a comma-separated
// environment variable and a capture of standard error. runChild flattens a vekproc result into
// one status, signal and text. StderrCapture points descriptor 2 at a temporary file, and its text
// and destructor both go through restore, which acts once.
int wallClockRate(int device) {
  int rate = 0;
  REQUIRE(vekDeviceGetAttribute(&rate, vekDeviceAttributeWallClockRate, device) == vekSuccess);
  REQUIRE(rate > 0);
  return rate;
}

ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  vekproc::Command c;
  c.argv = argv;
  for (const auto& kv : env) {
    if (kv.second.empty())
      c.env.emplace_back(kv.first, std::nullopt);
    else
      c.env.emplace_back(kv.first, kv.second);
  }
  c.out = vekproc::Sink::capture();
  c.err = vekproc::Sink::merge();
  const vekproc::Result p = vekproc::run(c);
  ChildResult r;
  r.status = p.exited ? p.code : -1;
  // A child that never started has no output, so the error text takes its place.
  r.output = p.started ? p.out : p.error;
  r.signal = p.exited ? 0 : p.signal;
  return r;
}

bool faultActive(const char* fault) {
  const char* v = std::getenv("VEK_EMU_FAULT");
  if (!v) return false;
  std::stringstream ss(v);
  std::string item;
  while (std::getline(ss, item, ','))
    if (item == fault) return true;
  return false;
}

StderrCapture::StderrCapture() {
  // Text buffered earlier must reach the real standard error, not the file.
  fflush(stderr);
  saved_ = dup(2);
  file_ = tmpfile();
  REQUIRE(saved_ >= 0);
  REQUIRE(file_);
  dup2(fileno(file_), 2);
}

StderrCapture::~StderrCapture() {
  restore();
  if (file_) fclose(file_);
}

std::string StderrCapture::text() {
  restore();
  std::string s;
  rewind(file_);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
  return s;
}

void StderrCapture::restore() {
  // A negative saved_ means descriptor 2 is already back.
  if (saved_ < 0) return;
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  saved_ = -1;
}

}  // namespace vektest
