// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Child processes for vekcc. On SIGINT/SIGTERM/SIGHUP the compiler running
// (with everything it started) is ended and the temporaries (temp_files.h)
// are removed before vekcc ends by the same signal.
#ifndef VEK_EMU_VEKCC_PROCESS_H
#define VEK_EMU_VEKCC_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vekcc {

// Prints "vekcc: error: MSG" and returns 1, the exit status of a refusal.
int fail(const std::string& msg);

// Runs argv[0] (searched in PATH) with inherited stdout/stderr. When
// `stdinText` is non-null the child reads it as standard input. Returns the
// exit status, 128+signal when killed, 127 when it could not be started.
int run(const std::vector<std::string>& argv, const std::string* stdinText, bool verbose);

// Moves a finished temporary over `target`, with the permissions a
// freshly created file would have.
bool commit(const std::string& temp, const std::string& target, std::string* why);

bool readFile(const std::string& path, std::vector<uint8_t>* out);
bool writeFile(const std::string& path, const void* data, size_t size);

void installCleanupHandlers();

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_PROCESS_H
