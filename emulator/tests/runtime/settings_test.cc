// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The VEK_EMU_* settings, each read by a child process of its own.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>

#include "test_util.h"

namespace {

// Every setting at its default, then `var` set to `value`.
vektest::ChildResult probe(const std::string& var, const std::string& value) {
  // The list names each setting explicitly, so a value in the environment of whoever runs the
  // tests cannot leak into the child and change a result.
  std::vector<std::pair<std::string, std::string>> env = {
      {"VEK_EMU_DEVICES", ""}, {"VEK_EMU_ARCH", ""},        {"VEK_EMU_MANAGED", ""},  {"VEK_EMU_MEMORY", ""},
      {"VEK_EMU_THREADS", ""}, {"VEK_EMU_FAULT", ""},       {"VEK_EMU_DEBUG", ""},    {"VEK_EMU_STACK", ""},
      {"VEK_EMU_FIBERS", ""},  {"VEK_EMU_SHARED_FILL", ""}, {"VEK_EMU_PLACEMENT", ""}};
  // Only names already in the list are replaced. A setting missing from it would be dropped
  // without a word and the child would run on defaults, so a new setting has to be added above
  // before it can be tested.
  for (auto& kv : env)
    if (kv.first == var) kv.second = value;
  // The probe exits with 0 when it got through, 3 when the device count failed and 4 when a
  // device's properties did; the tests below rely on these codes.
  return vektest::runChild({VEK_RT_PROBE}, env);
}

// A plain substring match: an expected number needs its delimiter in the text wherever a longer
// number could match too.
bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

}  // namespace

TEST_CASE("A setting that does not parse names itself, and every call fails as not initialised",
          "[settings]") {
  struct Case {
    const char* var;
    const char* value;
  };
  // Several values sit just past a limit that the next test accepts: 17 devices against 16, 1025
  // threads against 1024, a stack of 65535 against 64K. Others break the form: a stray blank, a
  // feature given twice, or three list entries for the two default devices. One bad name refuses a
  // whole list, as in "barrier-noop,typo".
  const Case c = GENERATE(
      Case{"VEK_EMU_DEVICES", "two"}, Case{"VEK_EMU_DEVICES", "17"}, Case{"VEK_EMU_DEVICES", "-1"},
      Case{"VEK_EMU_DEVICES", "2 "}, Case{"VEK_EMU_ARCH", "vxz120"}, Case{"VEK_EMU_ARCH", "vxd-generic"},
      Case{"VEK_EMU_ARCH", "vxd120:ecc"}, Case{"VEK_EMU_ARCH", "vxd120:"}, Case{"VEK_EMU_ARCH", "VXD120"},
      Case{"VEK_EMU_ARCH", "vxd120,vxd130,vxd140"}, Case{"VEK_EMU_ARCH", "vxd120,"},
      Case{"VEK_EMU_ARCH", "vxd120:bogus+"}, Case{"VEK_EMU_ARCH", "vxd120:ecc+:ecc-"},
      Case{"VEK_EMU_MANAGED", "yes"}, Case{"VEK_EMU_MANAGED", "1,0,1"}, Case{"VEK_EMU_MEMORY", "lots"},
      Case{"VEK_EMU_MEMORY", "0"}, Case{"VEK_EMU_MEMORY", "12X"}, Case{"VEK_EMU_THREADS", "0"},
      // 2^44 + 1; and (2^54 + 1) K, which wraps to 1024 bytes in 64 bits.
      Case{"VEK_EMU_MEMORY", "17592186044417"}, Case{"VEK_EMU_MEMORY", "18014398509481985K"},
      Case{"VEK_EMU_THREADS", "1025"}, Case{"VEK_EMU_STACK", "65535"}, Case{"VEK_EMU_THREADS", "many"},
      Case{"VEK_EMU_FAULT", "no-such-fault"}, Case{"VEK_EMU_FAULT", "barrier-noop,typo"},
      Case{"VEK_EMU_DEBUG", "everything"}, Case{"VEK_EMU_STACK", "32K"}, Case{"VEK_EMU_STACK", "2G"},
      Case{"VEK_EMU_STACK", "deep"}, Case{"VEK_EMU_FIBERS", "2"}, Case{"VEK_EMU_FIBERS", "yes"},
      Case{"VEK_EMU_FIBERS", " 1"}, Case{"VEK_EMU_FIBERS", "1 "}, Case{"VEK_EMU_FIBERS", "01"},
      Case{"VEK_EMU_SHARED_FILL", "yes"}, Case{"VEK_EMU_SHARED_FILL", "2"}, Case{"VEK_EMU_PLACEMENT", "Near"},
      Case{"VEK_EMU_PLACEMENT", "on"}, Case{"VEK_EMU_PLACEMENT", "off "});
  CAPTURE(c.var, c.value);
  const vektest::ChildResult r = probe(c.var, c.value);
  INFO(r.output);
  // Status 3 is the probe's own exit after a failed count, so a child that crashed does not pass
  // for one that was refused.
  CHECK(r.status == 3);
  CHECK(contains(r.output, "error=vekErrorNotInitialized"));
  // The second call is a different one, vekGetDevice, which shows that the failure lasts beyond
  // the call that first met the setting.
  CHECK(contains(r.output, "again=vekErrorNotInitialized"));
  // The probe prints error names alone, so this text has to come from the runtime. The quotes make
  // a trailing blank, as in "2 ", part of what is compared.
  CHECK(contains(r.output, std::string(c.var) + "=\"" + c.value + "\""));
}

TEST_CASE("Good settings shape the devices", "[settings]") {
  struct Case {
    const char* var;
    const char* value;
    // Pieces of the probe's output that must all be present; their order is not checked.
    std::vector<const char*> expect;
  };
  // The probe asks for 1048577 bytes, so 1M falls short by one byte and 2M is enough. With no
  // devices the count still succeeds and the calls that need a device fail. A single architecture
  // serves both devices, while a list is dealt out in device order. 16384G is 2^14 * 2^30 = 2^44
  // bytes, the largest memory accepted. The blank after a number stops it from matching the start
  // of a longer one.
  const Case c = GENERATE(
      Case{"VEK_EMU_DEVICES", "0", {"count=0", "malloc=vekErrorNoDevice", "sync=vekErrorNoDevice"}},
      Case{"VEK_EMU_MEMORY", "1M", {"memory=1048576 ", "malloc=vekErrorOutOfMemory"}},
      Case{"VEK_EMU_MEMORY", "2M", {"malloc=vekSuccess", "sync=vekSuccess"}},
      Case{"VEK_EMU_DEVICES", "16", {"count=16", "device=15 "}}, Case{"VEK_EMU_DEVICES", "", {"count=2"}},
      Case{"VEK_EMU_ARCH", "vxe130", {"device=0 arch=vxe130 ", "device=1 arch=vxe130 "}},
      Case{"VEK_EMU_ARCH", "vxd150:ecc+,vxa100", {"device=0 arch=vxd150:ecc+ ", "device=1 arch=vxa100 "}},
      Case{"VEK_EMU_ARCH", "vxe110:ecc+:xnack-", {"device=0 arch=vxe110:ecc+:xnack- "}},
      Case{"VEK_EMU_MANAGED", "0", {"device=0 arch=vxd120 managed=0", "device=1 arch=vxd120 managed=0"}},
      Case{"VEK_EMU_MANAGED", "1,0", {"device=0 arch=vxd120 managed=1", "device=1 arch=vxd120 managed=0"}},
      Case{"VEK_EMU_MEMORY", "1048576", {"memory=1048576 "}},
      Case{"VEK_EMU_MEMORY", "64M", {"memory=67108864 "}}, Case{"VEK_EMU_THREADS", "3", {"units=3"}},
      // The limits themselves.
      Case{"VEK_EMU_MEMORY", "16384G", {"memory=17592186044416 "}},
      Case{"VEK_EMU_THREADS", "1024", {"units=1024"}}, Case{"VEK_EMU_STACK", "64K", {"sync=vekSuccess"}},
      Case{"VEK_EMU_FAULT", "barrier-noop,drop-last-block", {"count=2"}},
      Case{"VEK_EMU_DEBUG", "api,launch", {"count=2"}},
      Case{"VEK_EMU_FIBERS", "0", {"count=2", "sync=vekSuccess"}},
      Case{"VEK_EMU_FIBERS", "1", {"count=2", "sync=vekSuccess"}},
      Case{"VEK_EMU_PLACEMENT", "near", {"count=2", "sync=vekSuccess"}},
      Case{"VEK_EMU_PLACEMENT", "off", {"count=2", "sync=vekSuccess"}},
      Case{"VEK_EMU_PLACEMENT", "wander", {"count=2", "sync=vekSuccess"}});
  CAPTURE(c.var, c.value);
  const vektest::ChildResult r = probe(c.var, c.value);
  INFO(r.output);
  // Holds even where the allocation is refused: the probe prints that result and carries on.
  CHECK(r.status == 0);
  for (const char* e : c.expect) CHECK(contains(r.output, e));
}

TEST_CASE("vekinfo lists the devices, and fails on a bad setting", "[settings]") {
  vektest::ChildResult r =
      vektest::runChild({VEK_RT_VEKINFO}, {{"VEK_EMU_DEVICES", "3"}, {"VEK_EMU_ARCH", ""}});
  INFO(r.output);
  CHECK(r.status == 0);
  CHECK(contains(r.output, "devices: 3"));
  // Numbering starts at 0, so device 2 is the last of the three.
  CHECK(contains(r.output, "device 2:"));
  // Matches the column spacing too, so a change to the tool's layout has to be made here as well.
  CHECK(contains(r.output, "wallClockRate              100000 kHz"));
  r = vektest::runChild({VEK_RT_VEKINFO}, {{"VEK_EMU_ARCH", "bogus"}});
  CHECK(r.status != 0);
  CHECK(contains(r.output, "VEK_EMU_ARCH=\"bogus\""));
}

TEST_CASE("VEK_EMU_DEBUG=api says why a call was refused", "[settings]") {
  // The limit is one byte below the probe's request, which makes the refusal certain and its
  // numbers known in advance.
  const vektest::ChildResult r = vektest::runChild(
      {VEK_RT_PROBE}, {{"VEK_EMU_DEBUG", "api"}, {"VEK_EMU_MEMORY", "1M"}, {"VEK_EMU_FAULT", ""}});
  INFO(r.output);
  CHECK(r.status == 0);
  CHECK(contains(r.output, "malloc=vekErrorOutOfMemory"));
  CHECK(contains(r.output, "vekErrorOutOfMemory (2): device 0 has 1048576 bytes free, 1048577 requested"));
  // The same refusal without the debug setting: the explanation must be gone, which shows that the
  // setting is what prints it.
  const vektest::ChildResult quiet = vektest::runChild(
      {VEK_RT_PROBE}, {{"VEK_EMU_DEBUG", ""}, {"VEK_EMU_MEMORY", "1M"}, {"VEK_EMU_FAULT", ""}});
  CHECK(!contains(quiet.output, "bytes free"));
}

// taskset narrows the affinity mask to CPU 0 and then runs vekinfo, which inherits the mask, so
// the expected count is 1 however many CPUs the machine has.
TEST_CASE("The default worker count is the CPUs the process may run on", "[settings]") {
  // One CPU of the affinity mask: a machine's other CPUs must not count.
  const vektest::ChildResult r =
      vektest::runChild({"/usr/bin/taskset", "-c", "0", VEK_RT_VEKINFO}, {{"VEK_EMU_THREADS", ""}});
  INFO(r.output);
  // Stops here if taskset or vekinfo failed, since the output would then say nothing about the
  // count.
  REQUIRE(r.status == 0);
  // The newline belongs to the match; without it 1 would also match 16.
  CHECK(contains(r.output, "multiProcessorCount        1\n"));
}
