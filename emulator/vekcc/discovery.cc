// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "discovery.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdint>
#include <cstdlib>
#include <map>

namespace vekcc {

// Sorts an object's symbols into kernels, device variables and one-line errors, and gives each
// accepted symbol the C++ text that names it. classify demangles names, drops those of the runtime
// and the standard library, sums thread-local sizes by name and then picks out the kernel
// functions; splitSignature cuts a kernel's text into its address expression and parameter list.
// Shared sizes are matched to kernels by index, so they are attached once the list is complete and
// before the filter for objects without markers shortens it.
std::string demangle(const std::string& symbol) {
  if (symbol.rfind("_Z", 0) != 0) return symbol;
  int status = 0;
  char* d = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return symbol;
  std::string out(d);
  std::free(d);
  return out;
}

// Walks back from the final ')' to the '(' that matches it, so nested parentheses stay in the
// parameters: "k(void (*)(int))" splits at the first '('. On false, neither output has been
// written.
bool splitSignature(const std::string& demangled, std::string* name, std::string* params) {
  if (demangled.empty() || demangled.back() != ')') return false;
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = demangled.size(); i-- > 0;) {
    if (demangled[i] == ')') ++depth;
    if (demangled[i] == '(' && --depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string::npos || open == 0) return false;
  std::string n = demangled.substr(0, open);
  // Function template instantiations carry their return type, which ends at
  // the last blank outside template arguments and parentheses.
  int nest = 0;
  size_t blank = std::string::npos;
  for (size_t i = 0; i < n.size(); ++i) {
    if (n[i] == '<' || n[i] == '(') ++nest;
    if (n[i] == '>' || n[i] == ')') --nest;
    // In "void k<unsigned int>" only the blank after void is at nest 0, which leaves "k<unsigned
    // int>".
    if (n[i] == ' ' && nest == 0) blank = i;
  }
  if (blank != std::string::npos) n = n.substr(blank + 1);
  *name = n;
  *params = demangled.substr(open + 1, demangled.size() - open - 2);
  return true;
}

namespace {

bool startsWith(const std::string& s, const char* p) {
  return s.rfind(p, 0) == 0;
}

// Tests demangled text, so "vtable" or "guard variable" matches the words the demangler puts
// before a name. A guard can itself be thread-local, and would otherwise count as shared memory.
bool isRuntimeInternal(const std::string& demangled) {
  static const char* const prefixes[] = {
      "__vek::",        "std::",  "__gnu_cxx::", "__vek_", "DW.ref.",
      "guard variable", "vtable", "typeinfo",    "VTT",    "construction vtable"};
  for (const char* p : prefixes)
    if (startsWith(demangled, p)) return true;
  return false;
}

// False for text that cannot be written as a name after the source. The ")::" test catches
// entities local to a function, such as "f(int)::x".
bool nameable(const std::string& text) {
  return text.find("(anonymous namespace)") == std::string::npos &&
         text.find("{lambda") == std::string::npos && text.find("{unnamed") == std::string::npos &&
         text.find(")::") == std::string::npos;
}

}  // namespace

Discovery classify(const ElfSymbols& in) {
  Discovery out;
  // __shared__ storage is thread-local statics: "<kernel>::<var>" inside a
  // kernel, "<helper>::<var>" inside a device function, "<var>" at namespace
  // scope. Which kernels reach a helper's or a namespace's variable is not in
  // the symbol table, so those count for every kernel of the source.
  std::map<std::string, uint64_t> tlsByName;
  // Same-named variables in different blocks of one kernel can demangle alike, so sizes are added:
  // 16 and 32 bytes count as 48. Alignment padding is not included.
  for (const ElfSymbol& s : in.symbols)
    if (s.defined && s.type == STT_TLS && !isRuntimeInternal(demangle(s.name)))
      tlsByName[demangle(s.name)] += s.size;

  std::vector<std::string> plainKernelNames;
  for (const ElfSymbol& s : in.symbols) {
    if (!s.defined || s.type != STT_FUNC) continue;
    const bool local = s.binding == STB_LOCAL;
    // With markers the marker alone decides, so a marked static function gets as far as the
    // linkage error below instead of vanishing silently.
    const bool isKernel = in.hasMarkers ? s.marked : (!local && s.visibility == STV_PROTECTED);
    if (!isKernel) continue;
    const std::string dem = demangle(s.name);
    if (isRuntimeInternal(dem)) continue;
    if (local || !nameable(dem)) {
      out.errors.push_back(
          "kernel '" + dem +
          "' has internal linkage (static or in an anonymous namespace) and cannot be registered; "
          "give it external linkage");
      continue;
    }
    Kernel k;
    k.symbol = s.name;
    k.demangled = dem;
    std::string name, params;
    if (dem == s.name) {
      k.reference = "&" + s.name;  // extern "C": one function of that name
      name = s.name;
    } else if (splitSignature(dem, &name, &params)) {
      // splitSignature has dropped any return type, so the pointer type spells out void itself.
      // The parameters are what select one overload.
      k.reference = "&" + name;
      k.pointerType = "void (*)(" + params + ")";
    } else {
      out.errors.push_back("kernel '" + dem + "' has a signature vekcc cannot name");
      continue;
    }
    // Compared at 64 bits, before the cast below, so a huge distance cannot wrap into the accepted
    // range. A distance of 0 keeps the field's default of 1024.
    if (in.hasMarkers && s.markerDistance > 1024) {
      out.errors.push_back("kernel '" + dem + "' declares __launch_bounds__(" +
                           std::to_string(s.markerDistance) + "); a block has at most 1024 work-items");
      continue;
    }
    if (in.hasMarkers && s.markerDistance > 0) k.maxThreadsPerBlock = static_cast<uint32_t>(s.markerDistance);
    plainKernelNames.push_back(name);
    out.kernels.push_back(std::move(k));
  }

  // Each kernel's own variables, plus those of no kernel.
  std::vector<std::string> prefixes;
  // The prefix keeps the parameter list, which tells overloads apart: "void k<int>(int*)" becomes
  // "k<int>(int*)::".
  for (const Kernel& k : out.kernels)
    prefixes.push_back((startsWith(k.demangled, "void ") ? k.demangled.substr(5) : k.demangled) + "::");
  uint64_t common = 0;
  std::vector<uint64_t> own(out.kernels.size(), 0);
  std::vector<std::pair<std::string, uint64_t>> commonVariables;
  for (const auto& [name, size] : tlsByName) {
    bool owned = false;
    for (size_t i = 0; i < prefixes.size(); ++i) {
      if (startsWith(name, prefixes[i].c_str())) {
        own[i] += size;
        out.kernels[i].sharedVariables.emplace_back(name, size);
        owned = true;
      }
    }
    // A variable that no kernel's prefix matches is charged in full to every kernel. With 64 such
    // bytes, a kernel owning 256 reports 320.
    if (!owned) common += size, commonVariables.emplace_back(name, size);
  }
  for (size_t i = 0; i < out.kernels.size(); ++i) {
    auto& vars = out.kernels[i].sharedVariables;
    vars.insert(vars.end(), commonVariables.begin(), commonVariables.end());
    const uint64_t total = own[i] + common;
    // Clamped because a wrapped sum could look small: 4294967312 would become 16 and pass the
    // driver's check against the device limit.
    out.kernels[i].staticSharedBytes = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  }

  // Without markers, visibility alone cannot tell a kernel template from a
  // template instantiated with a kernel as argument; drop the latter.
  if (!in.hasMarkers) {
    std::vector<Kernel> kept;
    for (Kernel& k : out.kernels) {
      std::string name, params;
      // An extern "C" name does not split, so name stays empty, has no '<', and the kernel is
      // kept.
      splitSignature(k.demangled, &name, &params);
      const size_t lt = name.find('<');
      bool mentionsKernel = false;
      if (lt != std::string::npos) {
        const std::string args = name.substr(lt);
        // Looks in the template arguments for the name of another kernel, cut at its own '<'.
        // Given fill, tk<int> and run<&(fill(int*))>, run is dropped because its arguments contain
        // "fill", while tk<int> stays.
        for (const std::string& other : plainKernelNames)
          if (other != name && args.find(other.substr(0, other.find('<'))) != std::string::npos)
            mentionsKernel = true;
      }
      if (!mentionsKernel) kept.push_back(std::move(k));
    }
    out.kernels = std::move(kept);
  }

  for (const ElfSymbol& s : in.symbols) {
    // Hidden visibility is what identifies a device variable here. The driver removes -fvisibility
    // options from the discovery compile, since one of them could make ordinary globals hidden
    // too.
    if (!s.defined || s.type != STT_OBJECT || s.binding == STB_LOCAL || s.visibility != STV_HIDDEN) continue;
    if (s.name.find('.') != std::string::npos || startsWith(s.name, "__vek")) continue;
    const std::string dem = demangle(s.name);
    if (isRuntimeInternal(dem) || !nameable(dem)) continue;
    out.variables.push_back({s.name, dem, dem});
  }
  return out;
}

}  // namespace vekcc
