// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's pieces on their own: signature splitting, symbol classification
// (also without the discovery marker), generated code and the cache hash.
#include "discovery.h"

#include <elf.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <vector>

#include "codegen.h"
#include "sha256.h"

using vekcc::ElfSymbol;
using vekcc::ElfSymbols;

namespace {

// Builds one defined symbol table entry. Type, binding and visibility are all plain unsigned, so
// constants passed in the wrong order still compile; keep them in the order STT_, STB_, STV_. The
// marker distance is not set here, so a test that needs one sets it on the entry afterwards.
ElfSymbol sym(const std::string& name, unsigned type, unsigned binding, unsigned vis, uint64_t size = 0,
              bool marked = false) {
  ElfSymbol s;
  s.name = name;
  s.type = type;
  s.binding = binding;
  s.visibility = vis;
  s.defined = true;
  s.size = size;
  s.marked = marked;
  return s;
}

}  // namespace

TEST_CASE("demangled signatures split into name and parameters", "[vekcc][discovery]") {
  struct Case {
    const char* demangled;
    const char* name;
    const char* params;
  };
  // A leading return type must be dropped, and parentheses must be matched rather than searched
  // for. In `tk<(unsigned char)3>(void (*)(int), int (&) [4])` the first opening one belongs to a
  // template argument and the last to a parameter's type, so neither marks the start of the
  // parameter list.
  const Case c = GENERATE(values<Case>({
      {"k(float*)", "k", "float*"},
      {"ns::inner::k(int, float const*)", "ns::inner::k", "int, float const*"},
      {"void tk<int>(int*)", "tk<int>", "int*"},
      {"float tk<float>(float*)", "tk<float>", "float*"},
      {"std::vector<int, std::allocator<int> > ns::tv<unsigned int>(int (*)(int))", "ns::tv<unsigned int>",
       "int (*)(int)"},
      {"void tk<(unsigned char)3>(void (*)(int), int (&) [4])", "tk<(unsigned char)3>",
       "void (*)(int), int (&) [4]"},
      {"S::mk()", "S::mk", ""},
      {"void ns::k<std::array<int, 4ul> >(std::array<int, 4ul>)", "ns::k<std::array<int, 4ul> >",
       "std::array<int, 4ul>"},
  }));
  std::string name, params;
  REQUIRE(vekcc::splitSignature(c.demangled, &name, &params));
  CHECK(name == c.name);
  CHECK(params == c.params);
}

TEST_CASE("text that is no function signature is refused", "[vekcc][discovery]") {
  // In turn: no parameter list, no text at all, a list with no name before it, and a list that is
  // never closed.
  const std::string text = GENERATE("hello", "", "(int)", "k(int");
  std::string name, params;
  CHECK_FALSE(vekcc::splitSignature(text, &name, &params));
}

TEST_CASE("classification with the discovery marker", "[vekcc][discovery]") {
  ElfSymbols in;
  in.hasMarkers = true;
  // The launcher row has the same type, binding, visibility and size as the tk<int> row, so only
  // the mark tells them apart. The TLS rows are shared arrays whose mangled names hold the
  // function that declares them: 64 + 8 = 72 bytes for k, 16 for tk<int>, 1000 for other.
  in.symbols = {
      sym("_Z1kPf", STT_FUNC, STB_GLOBAL, STV_PROTECTED, 10, true),
      sym("_Z2tkIiEvPT_", STT_FUNC, STB_WEAK, STV_PROTECTED, 10, true),
      sym("_Z8launcherIXadL_Z1kPfEEEvv", STT_FUNC, STB_WEAK, STV_PROTECTED, 10, false),  // launcher<&k>()
      sym("_Z6helperf", STT_FUNC, STB_GLOBAL, STV_HIDDEN, 10, false),  // __device__ function
      sym("_ZZ1kPfE3buf", STT_TLS, STB_LOCAL, STV_DEFAULT, 64),
      sym("_ZZ1kPfE4more", STT_TLS, STB_LOCAL, STV_DEFAULT, 8),
      sym("_ZZ2tkIiEvPT_E1s", STT_TLS, STB_GNU_UNIQUE, STV_PROTECTED, 16),
      sym("_ZZ5otherPfE3buf", STT_TLS, STB_LOCAL, STV_DEFAULT, 1000),
      sym("dv", STT_OBJECT, STB_GLOBAL, STV_HIDDEN, 4),
      sym("_ZN2ns3dv2E", STT_OBJECT, STB_GLOBAL, STV_HIDDEN, 40),
      sym("DW.ref.__gxx_personality_v0", STT_OBJECT, STB_WEAK, STV_HIDDEN, 8),
      sym("_ZZ6helperfE5count", STT_OBJECT, STB_GNU_UNIQUE, STV_HIDDEN, 4),  // helper(float)::count
      sym("plain_global", STT_OBJECT, STB_GLOBAL, STV_DEFAULT, 4),
  };
  // Only this entry gets a distance. The other kernel leaves it alone and must come out with the
  // limit of 1024.
  in.symbols[0].markerDistance = 256;  // __launch_bounds__(256)
  const auto d = vekcc::classify(in);
  CHECK(d.errors.empty());
  REQUIRE(d.kernels.size() == 2);
  CHECK(d.kernels[0].symbol == "_Z1kPf");
  CHECK(d.kernels[0].reference == "&k");
  // `&k` alone would be ambiguous if k were overloaded; the pointer type, which repeats the
  // demangled parameters, picks one function.
  CHECK(d.kernels[0].pointerType == "void (*)(float*)");
  CHECK(d.kernels[0].maxThreadsPerBlock == 256);
  // other(float*) is no kernel: its shared array counts for every kernel.
  CHECK(d.kernels[0].staticSharedBytes == 72 + 1000);
  CHECK(d.kernels[1].reference == "&tk<int>");
  CHECK(d.kernels[1].pointerType == "void (*)(int*)");
  CHECK(d.kernels[1].staticSharedBytes == 16 + 1000);
  CHECK(d.kernels[1].maxThreadsPerBlock == 1024);

  // One above the limit. The same table is classified again into a new result, so `d` still holds
  // the valid run for the checks on variables below.
  in.symbols[0].markerDistance = 1025;
  const auto tooMany = vekcc::classify(in);
  REQUIRE(tooMany.errors.size() == 1);
  CHECK(tooMany.errors[0] ==
        "kernel 'k(float*)' declares __launch_bounds__(1025); a block has at most 1024 work-items");
  // Of the five STT_OBJECT rows only dv and ns::dv2 count. The personality reference, the
  // function's static and the symbol with default visibility must stay out.
  REQUIRE(d.variables.size() == 2);
  CHECK(d.variables[0].reference == "dv");
  CHECK(d.variables[1].reference == "ns::dv2");
  CHECK(d.variables[1].symbol == "_ZN2ns3dv2E");
}

TEST_CASE("classification without the marker falls back to visibility", "[vekcc][discovery]") {
  ElfSymbols in;
  in.hasMarkers = false;
  // With no marks to go by, the launcher, the thunk and the tuple constructor are protected
  // functions just like hello, but weak where hello is global. None of them may be taken for a
  // kernel.
  in.symbols = {
      sym("hello", STT_FUNC, STB_GLOBAL, STV_PROTECTED),
      sym("_Z8launcherIXadL_Z5helloEEEvv", STT_FUNC, STB_WEAK, STV_PROTECTED),  // launcher<&hello>()
      sym("_ZN5__vek11KernelThunkIXadL_Z5helloEEE6invokeEPPv", STT_FUNC, STB_WEAK, STV_PROTECTED),
      sym("_ZNSt5tupleIJPiEEC2Ev", STT_FUNC, STB_WEAK, STV_PROTECTED),
      sym("local_fn", STT_FUNC, STB_LOCAL, STV_DEFAULT),
  };
  const auto d = vekcc::classify(in);
  CHECK(d.errors.empty());
  REQUIRE(d.kernels.size() == 1);
  CHECK(d.kernels[0].reference == "&hello");
  // An unmangled name says nothing about parameters, so there is no type to spell.
  CHECK(d.kernels[0].pointerType.empty());
}

TEST_CASE("marked kernels with internal linkage are errors naming them", "[vekcc][discovery]") {
  ElfSymbols in;
  in.hasMarkers = true;
  in.symbols = {sym("_ZL2skPi", STT_FUNC, STB_LOCAL, STV_DEFAULT, 1, true),
                sym("_ZN12_GLOBAL__N_12akEPi", STT_FUNC, STB_LOCAL, STV_DEFAULT, 1, true),
                sym("_Z2okPi", STT_FUNC, STB_GLOBAL, STV_PROTECTED, 1, true)};
  const auto d = vekcc::classify(in);
  REQUIRE(d.errors.size() == 2);
  CHECK(d.errors[0].find("'sk(int*)'") != std::string::npos);
  CHECK(d.errors[1].find("'(anonymous namespace)::ak(int*)'") != std::string::npos);
  // The errors do not suppress the good kernel: ok(int*) is still listed.
  CHECK(d.kernels.size() == 1);
}

TEST_CASE("generated strings are escaped", "[vekcc][codegen]") {
  CHECK(vekcc::quoted("a\"b\\c") == "\"a\\\"b\\\\c\"");
  // The tab becomes a three-digit octal escape. Such an escape ends after three digits, whereas a
  // hexadecimal one would also take in following characters that happen to be hex digits.
  CHECK(vekcc::quoted("tab\there") == "\"tab\\011here\"");
}

TEST_CASE("SHA-256 matches the standard test vectors", "[vekcc][cache]") {
  struct Case {
    std::string in;
    const char* hex;
  };
  // The lengths matter: 0 bytes never enters the loop below, 56 bytes leaves no room for padding
  // and length in the first 64-byte block, and 1000 bytes is 15 full blocks plus 40 bytes.
  const Case c = GENERATE(values<Case>({
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  }));
  vekemu::Sha256 h;
  // Fed in uneven pieces so block boundaries fall inside updates.
  for (size_t at = 0; at < c.in.size(); at += 7)
    h.update(c.in.data() + at, std::min<size_t>(7, c.in.size() - at));
  CHECK(h.hex() == c.hex);
  const auto d = vekemu::Sha256::of(c.in.data(), c.in.size());
  // digest() is read after hex() on the same object, so asking for one result must not spoil the
  // next.
  CHECK(d == h.digest());
}
