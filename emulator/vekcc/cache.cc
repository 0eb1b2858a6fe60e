// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cache_limit.h"
#include "codeobj.h"
#include "file_digest.h"
#include "process.h"
#include "sha256.h"
#include "temp_files.h"

#ifndef VEKCC_VERSION
#define VEKCC_VERSION "1.0.0"
#endif

namespace vekcc {

namespace {

// An entry is a header, the SHA-256 of the code object, then the code object.
constexpr char kEntryMagic[8] = {'V', 'E', 'K', 'C', 'C', 'E', 'N', '1'};
// The code object starts right after the 8 magic bytes and the digest. makeEntry copies the digest
// by its own length and entryCodeObject compares kDigestSize bytes, so the two lengths must stay
// equal.
constexpr size_t kEntryHeader = sizeof kEntryMagic + vekemu::codeobj::kDigestSize;

// A folder only this user can use; false when it is someone else's or shared.
bool privateDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow links, so a symbolic link is refused even when it leads to a folder of
  // this user.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // A folder of this user that others can enter is tightened, not refused: 0755 & 077 is 055, so
  // the mode becomes 0700.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

// No failure is reported. The cache returned then keeps its initial dir_, and lookup and store
// give up early when enabled() is false.
CodeObjectCache CodeObjectCache::open(bool off) {
  CodeObjectCache c;
  if (off) return c;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return c;
  }
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return c;
  const std::string dir = base + "/vekcc";
  if (privateDir(dir)) c.dir_ = dir;
  return c;
}

std::vector<uint8_t> makeEntry(const std::vector<uint8_t>& codeObject) {
  std::vector<uint8_t> entry(kEntryHeader + codeObject.size());
  const auto digest = vekemu::Sha256::of(codeObject.data(), codeObject.size());
  std::memcpy(entry.data(), kEntryMagic, sizeof kEntryMagic);
  std::memcpy(entry.data() + sizeof kEntryMagic, digest.data(), digest.size());
  if (!codeObject.empty()) std::memcpy(entry.data() + kEntryHeader, codeObject.data(), codeObject.size());
  return entry;
}

// Writes codeObject only after every check has passed, so on false the caller's vector is
// untouched.
bool entryCodeObject(const std::vector<uint8_t>& data, const std::vector<std::string>& archs,
                     std::vector<uint8_t>* codeObject) {
  if (data.size() <= kEntryHeader || std::memcmp(data.data(), kEntryMagic, sizeof kEntryMagic) != 0)
    return false;
  const uint8_t* file = data.data() + kEntryHeader;
  const size_t fileSize = data.size() - kEntryHeader;
  if (std::memcmp(vekemu::Sha256::of(file, fileSize).data(), data.data() + sizeof kEntryMagic,
                  vekemu::codeobj::kDigestSize) != 0)
    return false;
  std::vector<vekemu::codeobj::Entry> entries;
  std::string why;
  // Architectures must match in number and order: an entry for a, b does not serve a request for
  // b, a.
  if (vekemu::codeobj::parse(file, fileSize, &entries, &why) != vekSuccess || entries.size() != archs.size())
    return false;
  for (size_t i = 0; i < archs.size(); ++i)
    if (entries[i].arch != archs[i]) return false;
  codeObject->assign(file, file + fileSize);
  return true;
}

bool CodeObjectCache::lookup(const std::string& key, const std::vector<std::string>& archs,
                             std::vector<uint8_t>* bytes) const {
  if (!enabled()) return false;
  const std::string p = path(key);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return false;
  std::vector<uint8_t> data;
  // File type and owner are checked before anything is read. A symbolic link does not count as a
  // regular file here, and unlink then removes the link, not its target.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || !readFile(p, &data) ||
      !entryCodeObject(data, archs, bytes)) {
    unlink(p.c_str());  // rebuilt and stored again by the caller
    return false;
  }
  markUsed(p);
  return true;
}

void CodeObjectCache::store(const std::string& key, const std::vector<uint8_t>& bytes) const {
  if (!enabled()) return;
  // The temporary file lies in the cache folder itself, so rename stays within one file system and
  // replaces the entry in one step: a concurrent lookup sees the old file or the complete new one.
  const std::string tmp = makeTemp(dir_ + "/" + key, ".code");  // mkstemp: mode 0600
  if (tmp.empty()) return;
  const std::vector<uint8_t> entry = makeEntry(bytes);
  if (writeFile(tmp, entry.data(), entry.size()) && rename(tmp.c_str(), path(key).c_str()) == 0) {
    forgetTemp(tmp);
    return;
  }
  unlink(tmp.c_str());
  forgetTemp(tmp);
}

// Identifies a program by resolved path, size and modification time, without reading its contents:
// 1024 bytes at /usr/bin/g++ changed at 1000 s and 5 ns give "/usr/bin/g++:1024:1000.5". A program
// not found in PATH gives its bare name, and a path that stat refuses gives the path alone.
std::string fileIdentity(const std::string& program) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    path.clear();
    // The <= lets an empty last element be tried too: for "/bin:" start reaches 5, the length, and
    // d is empty, which in PATH means the current folder.
    while (start <= dirs.size()) {
      const size_t colon = dirs.find(':', start);
      const std::string d =
          dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      const std::string candidate = (d.empty() ? "." : d) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (path.empty()) return program;
  }
  char resolved[4096];
  if (realpath(path.c_str(), resolved)) path = resolved;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path;
  return path + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

namespace {

bool isFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the linker looks for -lNAME: the -L folders, then the usual system
// folders. Empty when it is not found (the name alone then goes in the key).
std::string findLibrary(const std::string& name, const std::vector<std::string>& dirs) {
  std::vector<std::string> all = dirs;
  for (const char* d :
       {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib/x86_64-linux-gnu", "/lib"})
    all.emplace_back(d);
  // Folder order outweighs file type: a .a in an earlier folder wins over a .so in a later one,
  // and .so is preferred only within one folder.
  for (const auto& d : all) {
    if (name.rfind(':', 0) == 0) {  // -l:file.a names the file itself
      if (isFile(d + "/" + name.substr(1))) return d + "/" + name.substr(1);
      continue;
    }
    for (const char* ext : {".so", ".a"})
      if (isFile(d + "/lib" + name + ext)) return d + "/lib" + name + ext;
  }
  return {};
}

bool hashFile(vekemu::Sha256* h, const std::string& path, const std::string& cacheDir) {
  Digest d;
  if (!rememberedDigest(cacheDir, path, &d)) return false;
  h->field("file " + path);
  h->update(d.data(), d.size());
  return true;
}

// The source's own path only shows in line markers, unless the text uses
// __FILE__ or debug info records it: hashing it in other cases would make
// every copy of one source in a fresh folder a miss.
std::string withoutSourcePath(const std::string& body, const std::string& source) {
  const std::string quoted = "\"" + source + "\"";
  std::string stripped;
  stripped.reserve(body.size());
  size_t at = 0;
  while (at < body.size()) {
    size_t eol = body.find('\n', at);
    if (eol == std::string::npos) eol = body.size();
    std::string line = body.substr(at, eol - at);
    // Only line markers are changed, so a path used in the program text survives for cacheKey to
    // find. The quotes make the match cover the whole name.
    if (line.compare(0, 2, "# ") == 0) {
      const size_t q = line.find(quoted);
      if (q != std::string::npos) line.replace(q, quoted.size(), "\"<source>\"");
    }
    stripped += line;
    stripped += '\n';
    at = eol + 1;
  }
  return stripped;
}

}  // namespace

namespace {

// Every ingredient but the source text, into `h`.
bool hashBuild(vekemu::Sha256& h, const CacheKeyInputs& in, std::string* why) {
  h.field(VEKCC_VERSION);
  h.field("container " + std::to_string(vekemu::codeobj::kVersion));
  // The running program itself is an ingredient, so a rebuilt vekcc misses even when its version
  // is unchanged.
  h.field(fileIdentity("/proc/self/exe"));
  for (const auto& w : in.compiler) h.field(w);
  if (!in.compiler.empty()) h.field(fileIdentity(in.compiler[0]));
  for (const auto& f : in.flags) h.field(f);
  for (const auto& a : in.archs) h.field("arch " + a);
  for (const auto& p : in.plugins) {
    h.field("plugin");
    if (!hashFile(&h, p, in.cacheDir)) {
      *why = "cannot read '" + p + "'";
      return false;
    }
  }
  if (in.fibers) h.field("fibers");
  if (in.unchecked) h.field("unchecked");
  for (const auto& f : in.linkInputs) {
    if (!hashFile(&h, f, in.cacheDir)) {
      *why = "cannot read '" + f + "'";
      return false;
    }
  }
  // A library that is not found adds only its name; one that is found but cannot be read fails the
  // whole key.
  for (const auto& l : in.libraries) {
    const std::string p = findLibrary(l, in.libraryDirs);
    h.field("library " + l);
    if (!p.empty() && !hashFile(&h, p, in.cacheDir)) {
      *why = "cannot read '" + p + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string cacheKey(const CacheKeyInputs& in, std::string* why, bool* namesSource) {
  vekemu::Sha256 h;
  // Each kind of key starts with its own label, which keeps the kinds apart when their other
  // ingredients agree. Changing a label makes all older keys of that kind miss.
  h.field("vekcc --genco cache 2");
  if (!hashBuild(h, in, why)) return {};
  const std::string stripped = withoutSourcePath(in.preprocessed, in.source);
  bool debugInfo = false;
  for (const auto& f : in.flags)
    if (f.compare(0, 2, "-g") == 0 && f != "-g0") debugInfo = true;
  // The search runs on the stripped text, so a hit means the path appears outside the rewritten
  // markers. Without a hit or debug info the path stays out, and copies of one source in different
  // folders can share a key.
  const bool named = debugInfo || stripped.find(in.source) != std::string::npos;
  if (named) h.field("source " + in.source);
  if (namesSource) *namesSource = named;
  h.update(stripped.data(), stripped.size());
  return h.hex();
}

namespace {

// What directKey and movedKey share; `place` names the source's location.
std::string directHash(const char* label, const CacheKeyInputs& in, const DirectKeyInputs& direct,
                       const std::string& place, std::string* why) {
  vekemu::Sha256 h;
  h.field(label);
  if (!hashBuild(h, in, why)) return {};
  h.field("cwd " + direct.cwd);
  h.field(place);
  Digest source;
  // The raw source is hashed, not preprocessed text, so the key says nothing about the contents of
  // included headers.
  if (!digestFile(direct.sourcePath, &source)) {
    *why = "cannot read '" + direct.sourcePath + "'";
    return {};
  }
  h.update(source.data(), source.size());
  for (const auto& f : direct.depFlags) h.field("dep " + f);
  // These variables can change which headers or tools the compiler picks or, for
  // SOURCE_DATE_EPOCH, the date it writes. Unset and empty are kept apart: "CPATH unset" against
  // "CPATH=".
  for (const char* v : {"CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "GCC_EXEC_PREFIX", "COMPILER_PATH",
                        "SOURCE_DATE_EPOCH"}) {
    const char* value = std::getenv(v);
    h.field(std::string(v) + (value ? "=" + std::string(value) : " unset"));
  }
  return h.hex();
}

}  // namespace

std::string directKey(const CacheKeyInputs& in, const DirectKeyInputs& direct, std::string* why) {
  return directHash("vekcc --genco direct 1", in, direct, "source " + direct.sourcePath, why);
}

std::string movedKey(const CacheKeyInputs& in, const DirectKeyInputs& direct, std::string* why) {
  const std::string& p = direct.sourcePath;
  const size_t name = p.rfind('/');
  // Two slashes are needed: "d/a.cc" has only one and fails. For "/a.cc" name is 0, and the test
  // for it keeps name - 1 from wrapping round.
  const size_t folder = name == std::string::npos || name == 0 ? std::string::npos : p.rfind('/', name - 1);
  if (folder == std::string::npos) {
    *why = "'" + p + "' has no parent folder";
    return {};
  }
  return directHash("vekcc --genco moved 1", in, direct,
                    "parent " + p.substr(0, folder) + " name " + p.substr(name + 1), why);
}

}  // namespace vekcc
