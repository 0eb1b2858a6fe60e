// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// Module load and unload in processes of their own. The companion executable
// testvekModuleLoadUnloadFunc_exe, built next to this one, runs one of three
// scenarios chosen by its only argument and exits with status 1 when the
// scenario passed (see testvekModuleLoadUnloadFunc.cc for the scenarios and
// the statuses that name a failure).
//
// Every device gets the same three runs. The device selected here does not
// reach the children, which start with the runtime's defaults: the runs per
// device show that loading in a fresh process works repeatedly, one process
// after another, while this process holds its own runtime state.
//
// Status 0 is not success here: a companion that merely returned from main
// without running a scenario must not pass.
//
// The first run that does not end with status 1 (a failed scenario, an
// executable that could not be started, a child ended by a signal) fails its
// assertion, which shows the status the runner returned; the remaining runs
// and devices are not tried.
//
// A machine without a device fails at the count: the companion would have
// nothing to load its modules on.
//
// The runner captures the child's standard output into a file of its own;
// the test does not read it. The child's standard error is left alone, so a
// failing scenario's description shows in this process's output.

#include <vek_test_common.hh>
#include <vek_test_process.hh>

// Runs the companion three times per device, one child at a time.

TEST_CASE("Unit_vekModuleLoad_MultProcess_MultGPU", "[load][level_2][module]") {
  int deviceCount = 0;
  VEK_CHECK(vekGetDeviceCount(&deviceCount));
  REQUIRE(deviceCount != 0);

  for (int deviceNo = 0; deviceNo < deviceCount; deviceNo++) {
    // One runner per device; its three runs reuse it.
    VEK_CHECK(vekSetDevice(deviceNo));
    vek::SpawnProc proc("testvekModuleLoadUnloadFunc_exe", true);
    REQUIRE(proc.run("1") == true);
    REQUIRE(proc.run("2") == true);
    REQUIRE(proc.run("3") == true);
  }
}
