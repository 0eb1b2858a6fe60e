// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's temporary files. Intermediate files live in one private folder in
// $TMPDIR (else /tmp), which the compilers vekcc runs also get as their
// TMPDIR; an output's temporary lives next to it so it can be renamed into
// place. The folder and every registered temporary are removed at exit and
// on SIGINT/SIGTERM/SIGHUP (see process.cc), so nothing is left behind.
#ifndef VEK_EMU_VEKCC_TEMP_FILES_H
#define VEK_EMU_VEKCC_TEMP_FILES_H

#include <string>

namespace vekcc {

// Where the private folder goes (TMPDIR); empty, the default: /tmp. Set
// before the folder is made.
void setTempBase(const std::string& dir);

// Makes the private folder, once. It is made when first needed, so a cache
// hit that runs no compiler makes none. False, with `why`, when it cannot
// be made.
bool ensurePrivateTempDir(std::string* why);
// The private folder; empty before it is made.
const std::string& privateTempDir();

// A fresh file "<folder>/<name>.vekcc-XXXXXX<suffix>" in the private folder;
// empty, with `why`, when there is none.
std::string privateTemp(const std::string& name, const std::string& suffix, std::string* why);

// A fresh path "<dir>/.<base>.vekcc-XXXXXX<suffix>" next to `near`, registered for cleanup.
std::string makeTemp(const std::string& near, const std::string& suffix);
void forgetTemp(const std::string& path);  // it was renamed into place

// Removes the registered temporaries and the private folder with all in it.
// Async-signal-safe: the signal handlers call it.
void removeTemps();

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_TEMP_FILES_H
