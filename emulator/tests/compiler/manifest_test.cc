// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The direct mode's manifest on its own: the files a preprocessed text names,
// records that match only while every file keeps its digest, and manifests
// that do not parse.
#include "manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <catch2/catch_test_macros.hpp>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Drives the manifest functions directly, without running vekcc. Headers are written into a
// scratch folder, makeRecord digests them, addRecord stores the record under a key, and findRecord
// must return it just as long as the files on disk still have the recorded contents. write
// replaces a file's text, and later supplies a start time far enough ahead for makeRecord to
// accept files written a moment ago.
void write(const std::string& path, const std::string& text) {
  vektest::writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A start time after every file written so far has settled.
int64_t later() {
  return vekcc::realTimeNs() + 3'000'000'000;
}

}  // namespace

TEST_CASE("included files are read from the line markers", "[vekcc][cache]") {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> files;
  };
  // Relative names are resolved against the folder given to includedFiles, here /w. The names in
  // angle brackets are dropped, and the second visit to a.h adds nothing. Octal escapes turn into
  // raw bytes: \303\251 is 0xc3 0xa9.
  const Case cases[] = {
      {"absolute and relative names, each once",
       "# 1 \"k.cpp\"\n# 1 \"<built-in>\" 1\n# 1 \"<command-line>\" 1\n# 1 \"/usr/include/a.h\" 1 3\nint a;\n"
       "# 2 \"k.cpp\" 2\n# 1 \"inc/b.h\" 1\n# 1 \"/usr/include/a.h\" 1 3\n",
       {"/w/k.cpp", "/usr/include/a.h", "/w/inc/b.h"}},
      {"escaped quote, backslash and octal bytes",
       "# 1 \"/d/q\\\"uote.h\" 1\n# 1 \"/d/back\\\\slash.h\" 1\n# 1 \"/d/caf\\303\\251.h\" 1\n",
       {"/d/q\"uote.h", "/d/back\\slash.h", "/d/caf\xc3\xa9.h"}},
      {"text that only looks like a marker",
       "#pragma once \"x.h\"\nint s = sizeof(\"# 1 \\\"y.h\\\"\");\n",
       {}},
      {"no markers", "int x;\n", {}},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    CHECK(vekcc::includedFiles(c.text, "/w") == c.files);
  }
}

TEST_CASE("a record matches while every file keeps its digest", "[vekcc][cache]") {
  const std::string dir = vektest::scratchDir("manifest-records");
  const std::string a = dir + "/a.h", b = dir + "/b.h";
  write(a, "#define A 1\n");
  write(b, "#define B 1\n");
  vekcc::ManifestRecord r;
  std::string why;
  REQUIRE(vekcc::makeRecord({a, b}, later(), &r, &why));
  r.entryKey = std::string(64, 'a');
  r.hasDepfile = true;
  // Line breaks, a trailing blank line and a control byte must all survive storing and loading, so
  // the text cannot be treated as simple lines.
  r.depfile = "k.code: k.cpp \\\n a.h\nbinary \x01\n\n";
  const std::string key(64, 'k');
  vekcc::addRecord(dir, key, r);

  vekcc::ManifestRecord found;
  REQUIRE(vekcc::findRecord(dir, key, &found));
  CHECK(found.entryKey == r.entryKey);
  CHECK(found.depfile == r.depfile);
  REQUIRE(found.files.size() == 2);
  CHECK(found.files[1].path == b);

  struct Edit {
    const char* what;
    std::string text;  // for b.h; empty: removed
    bool matches;
  };
  // The edits run in order on the same file. The last one creates a new file with the old text and
  // must match again, so contents decide and not the time stamp.
  for (const Edit& e :
       {Edit{"same size, other text", "#define B 2\n", false}, Edit{"other size", "#define B 10\n", false},
        Edit{"removed", "", false}, Edit{"the old text back", "#define B 1\n", true}}) {
    INFO(e.what);
    unlink(b.c_str());
    if (!e.text.empty()) write(b, e.text);
    CHECK(vekcc::findRecord(dir, key, &found) == e.matches);
  }
}

TEST_CASE("a manifest keeps the newest records and refuses what it cannot trust", "[vekcc][cache]") {
  const std::string dir = vektest::scratchDir("manifest-limits");
  const std::string h = dir + "/h.h";
  const std::string key(64, 'm');
  // Nine versions of one header; the oldest falls out.
  for (int v = 0; v < 9; ++v) {
    write(h, "#define V " + std::to_string(v) + "\n");
    vekcc::ManifestRecord r;
    std::string why;
    REQUIRE(vekcc::makeRecord({h}, later(), &r, &why));
    // 63 letters and one digit keep the key at 64 characters and show which version a found record
    // belongs to.
    r.entryKey = std::string(63, 'e') + std::to_string(v);
    vekcc::addRecord(dir, key, r);
  }
  vekcc::ManifestRecord found;
  // Version 8 is the newest and version 1 the oldest of the eight that remain. Version 0 must be
  // gone.
  for (int v : {8, 1, 0}) {
    INFO(v);
    write(h, "#define V " + std::to_string(v) + "\n");
    CHECK(vekcc::findRecord(dir, key, &found) == (v != 0));
    if (v != 0) CHECK(found.entryKey == std::string(63, 'e') + std::to_string(v));
  }

  // A damaged manifest is a miss, whatever the damage.
  const std::string path = dir + "/" + key + ".manifest";
  const auto good = vektest::readBytes(path);
  // Cuts the file to nothing, to a few bytes, to half, and to all but its last byte.
  for (size_t keep : {size_t{0}, size_t{5}, good.size() / 2, good.size() - 1}) {
    INFO(keep);
    vektest::writeBytes(path, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(keep)));
    // The loop above left version 0 in the header, which misses anyway. Version 8 has a record in
    // the undamaged manifest, so a miss here comes from the damage.
    write(h, "#define V 8\n");
    CHECK_FALSE(vekcc::findRecord(dir, key, &found));
  }

  struct Refused {
    const char* what;
    std::string text;
    int64_t start;
    std::string why;
  };
  for (const Refused& c : {Refused{"__TIME__", "const char* t = __TIME__;\n", later(), "uses __TIME__"},
                           Refused{"__DATE__", "const char* d = __DATE__;\n", later(), "uses __DATE__"},
                           Refused{"changed just now", "int x;\n", 0, "changed too recently"}}) {
    INFO(c.what);
    write(h, c.text);
    vekcc::ManifestRecord r;
    std::string why;
    // A start of 0 in the table means the present moment, taken right after the header was
    // written, which makes the file too new to record.
    CHECK_FALSE(vekcc::makeRecord({h}, c.start ? c.start : vekcc::realTimeNs(), &r, &why));
    CHECK(why.find(c.why) != std::string::npos);
  }
  std::string why;
  vekcc::ManifestRecord r;
  CHECK_FALSE(vekcc::makeRecord({dir + "/missing.h"}, later(), &r, &why));
  // The reason must name the file, so the whole message is compared.
  CHECK(why == "cannot read '" + dir + "/missing.h'");
}
