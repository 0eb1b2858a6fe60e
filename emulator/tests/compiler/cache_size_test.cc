// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The cache's size: its limit and least-recently-used clean-up, and the
// commands that show and empty it.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <filesystem>
#include <map>
#include <string>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

std::string kernelSource(const std::string& name) {
  return "#include \"vek/vek_runtime.h\"\n__global__ void " + name + "(int* p) { p[0] = 1; }\n";
}

struct Cache {
  std::string xdg;
  std::string dir() const { return xdg + "/vekcc"; }

  vektest::Result vekcc(std::vector<std::string> args, const std::string& limit = "") const {
    std::vector<std::string> cmd = {"env", "XDG_CACHE_HOME=" + xdg};
    if (!limit.empty()) cmd.push_back("VEKCC_CACHE_SIZE=" + limit);
    cmd.push_back(VEKCC_PATH);
    cmd.insert(cmd.end(), args.begin(), args.end());
    return vektest::runCommand(cmd);
  }
  vektest::Result build(const std::string& src, const std::string& limit = "") const {
    return vekcc({"--offload-arch=vxd120", "--vekcc-verbose", src, "-o", src + ".code", "--genco"}, limit);
  }
  // Every file but the counters, by path.
  std::map<std::string, fs::file_time_type> files() const {
    std::map<std::string, fs::file_time_type> out;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename() != "stats") out[e.path().string()] = e.last_write_time();
    return out;
  }
  uint64_t bytes() const {
    uint64_t n = 0;
    for (const auto& [p, t] : files()) n += fs::file_size(p);
    return n;
  }
  // The entry holding a kernel of that name.
  std::string entryOf(const std::string& kernel) const {
    for (const auto& [p, t] : files()) {
      if (p.size() < 5 || p.compare(p.size() - 5, 5, ".code") != 0) continue;
      const auto bytes = vektest::readBytes(p);
      if (std::search(bytes.begin(), bytes.end(), kernel.begin(), kernel.end()) != bytes.end()) return p;
    }
    return {};
  }
};

std::string source(const std::string& dir, const std::string& kernel) {
  std::string path = dir + "/" + kernel + ".cc";
  const std::string text = kernelSource(kernel);
  vektest::writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

}  // namespace

TEST_CASE("the cache keeps to its limit by removing the least recently used files first", "[vekcc][cache]") {
  const std::string dir = vektest::scratchDir("cache-limit");
  const Cache cache{dir + "/xdg"};
  const std::string a = source(dir, "kernel_a"), b = source(dir, "kernel_b"), c = source(dir, "kernel_c");
  REQUIRE(cache.build(a).status == 0);
  REQUIRE(cache.build(b).status == 0);
  // What storing c adds, measured in a cache of its own. c's source has
  // settled by now (two compiles later), so both builds of it record the
  // same manifests.
  const Cache measure{dir + "/measure"};
  REQUIRE(measure.build(c).status == 0);
  const uint64_t added = measure.bytes();
  const std::string entryA = cache.entryOf("kernel_a"), entryB = cache.entryOf("kernel_b");
  REQUIRE(!entryA.empty());
  REQUIRE(!entryB.empty());

  // A hit marks its entry used.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(entryA, now - std::chrono::hours(3));
  const auto hit = cache.build(a);
  INFO(hit.err);
  REQUIRE(hit.err.find("cached in") != std::string::npos);
  CHECK(fs::last_write_time(entryA) > now - std::chrono::minutes(10));

  // Then everything else long unused, b's entry less so than the rest.
  for (const auto& [p, t] : cache.files())
    if (p != entryA) fs::last_write_time(p, now - std::chrono::hours(2));
  fs::last_write_time(entryB, now - std::chrono::hours(1));
  // A limit whose clean-up target (90%) holds a's entry, all of c and half
  // of b's entry: the rest must go, oldest first, down to b's entry.
  const uint64_t sizeA = fs::file_size(entryA), sizeB = fs::file_size(entryB);
  const uint64_t limit = (sizeA + added + sizeB / 2) * 10 / 9 + 10;
  const auto before = cache.files();
  REQUIRE(cache.bytes() + added > limit);
  const auto built = cache.build(c, std::to_string(limit));
  INFO(built.err);
  REQUIRE(built.status == 0);
  const auto after = cache.files();
  CHECK(cache.bytes() <= limit);
  CHECK(after.count(entryA) == 1);
  CHECK(after.count(entryB) == 0);
  CHECK(!cache.entryOf("kernel_c").empty());
  // Of the rest, only what c's build itself used stays (the plugin's remembered digest).
  for (const auto& [p, t] : before) {
    INFO(p);
    if (p != entryA && after.count(p)) CHECK(after.at(p) > now - std::chrono::minutes(10));
  }

  // Without a limit nothing goes.
  const size_t count = cache.files().size();
  CHECK(cache.build(b, "0").status == 0);
  CHECK(cache.files().size() > count);
}

TEST_CASE("vekcc shows the cache's size, hits and misses, and empties it", "[vekcc][cache]") {
  const std::string dir = vektest::scratchDir("cache-commands");
  const Cache cache{dir + "/xdg"};
  const auto empty = cache.vekcc({"--vekcc-cache-stats"});
  REQUIRE(empty.status == 0);
  CHECK(empty.out.find("cache directory  " + cache.dir() + "\n") != std::string::npos);
  CHECK(empty.out.find("size             0 bytes\n") != std::string::npos);
  CHECK(empty.out.find("limit            1.0 GiB (1073741824 bytes)\n") != std::string::npos);
  CHECK(empty.out.find("hits             0 (0 direct, 0 preprocessed)\n") != std::string::npos);

  const std::string a = source(dir, "kernel_a");
  REQUIRE(cache.build(a).status == 0);
  REQUIRE(cache.build(a).err.find("cached in") != std::string::npos);
  const auto shown = cache.vekcc({"--vekcc-cache-stats"}, "512M");
  INFO(shown.out);
  CHECK(shown.out.find("(" + std::to_string(cache.bytes()) + " bytes)\n") != std::string::npos);
  CHECK(shown.out.find("limit            512.0 MiB (536870912 bytes)\n") != std::string::npos);
  CHECK(shown.out.find("(1 code objects, ") != std::string::npos);
  CHECK(shown.out.find("hits             1 (") != std::string::npos);
  CHECK(shown.out.find("misses           1\n") != std::string::npos);

  const auto cleared = cache.vekcc({"--vekcc-cache-clear"});
  INFO(cleared.out);
  REQUIRE(cleared.status == 0);
  CHECK(cleared.out.find("emptied " + cache.dir()) != std::string::npos);
  CHECK(cache.files().empty());
  const auto after = cache.vekcc({"--vekcc-cache-stats"});
  CHECK(after.out.find("size             0 bytes\n") != std::string::npos);
  CHECK(after.out.find("misses           0\n") != std::string::npos);
  CHECK(cache.build(a).err.find("cached in") == std::string::npos);

  CHECK(cache.vekcc({"--vekcc-cache-stats", "a.cc"}).status != 0);
}

TEST_CASE("a cache limit that does not parse is refused by name", "[vekcc][cache]") {
  const std::string value = GENERATE("10X", "-1", "1.5G", "G", "99999999999999999999", "17179869184G", " 5M");
  const std::string dir = vektest::scratchDir("cache-limit-setting");
  const Cache cache{dir + "/xdg"};
  const auto r = cache.vekcc({"--vekcc-cache-stats"}, value);
  CHECK(r.status != 0);
  CHECK(r.err.find("VEKCC_CACHE_SIZE='" + value + "' is not a size vekcc understands") != std::string::npos);
}
