// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "cache_limit.h"
#include "process.h"
#include "temp_files.h"

namespace vekcc {

namespace {

// serialiseManifest writes these bytes and parseManifest demands them, newline included, so
// changing the string turns every manifest already on disk into a miss.
constexpr char kMagic[] = "VEKCCMF1\n";
// Counts the record being added too: when a ninth distinct set of files arrives, the oldest one
// falls off the end.
constexpr size_t kMaxRecords = 8;

std::string manifestPath(const std::string& dir, const std::string& key) {
  return dir + "/" + key + ".manifest";
}

// A line marker's file name, with the compiler's escapes (\\, \" and octal) undone.
std::string unescapeMarker(const std::string& s, size_t begin, size_t* end) {
  // `begin` is the first character after the opening quote. The loop stops at the closing quote,
  // or at the end of the text if there is none; an escaped quote does not stop it, because the
  // backslash case consumes both characters at once.
  std::string out;
  size_t i = begin;
  while (i < s.size() && s[i] != '"') {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (s[i + 1] >= '0' && s[i + 1] <= '7') {
        // At most three octal digits make one byte: for \303 the value runs 3, 24, 195, which is
        // byte 0xC3. A non-ASCII name thus comes back byte by byte. The digit loop has already
        // moved `i` past the escape.
        int v = 0, n = 0;
        ++i;
        while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++n;
        out += static_cast<char>(v);
        continue;
      }
      out += s[i + 1];
      i += 2;
      continue;
    }
    out += s[i++];
  }
  *end = i;
  return out;
}

// Numbers as serialiseManifest writes them, so a manifest reads back only
// in the one form it is written in: decimal digits, no leading zero, a minus
// first for a negative one (never "-0").
bool unsignedField(const std::string& s, uint64_t* v) {
  // 20 digits is the length of the largest uint64_t. The last test refuses "007" but lets a plain
  // "0" through.
  if (s.empty() || s.size() > 20 || (s[0] == '0' && s.size() > 1)) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `n` never wraps. With n = 1844674407370955161 a further 5 gives
    // exactly UINT64_MAX and passes, while a further 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  *v = n;
  return true;
}

// Strips one minus and leaves the digits to unsignedField, which refuses what remains of "-"
// (nothing) and of "--5" (a second minus).
bool signedField(const std::string& s, int64_t* v) {
  const bool negative = !s.empty() && s[0] == '-';
  uint64_t n = 0;
  if (!unsignedField(negative ? s.substr(1) : s, &n) || (negative && n == 0)) return false;
  // The negative side reaches one further than the positive. For "-9223372036854775808" n is 2^63,
  // and the unsigned 0 - n below yields INT64_MIN without negating a signed value that has no
  // positive counterpart.
  const uint64_t most = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (n > most) return false;
  *v = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return true;
}

}  // namespace

// The manifest's text form: a record is "R <entry key>", then one
// "F <dev> <ino> <size> <mtime> <ctime> <digest> <path length>" line followed
// by the path per file, then optionally "D <length>" followed by the depfile,
// then "E". Anything else makes the whole manifest unreadable (a miss).
std::string serialiseManifest(const std::vector<ManifestRecord>& records) {
  std::string out = kMagic;
  for (const auto& r : records) {
    out += "R " + r.entryKey + "\n";
    for (const auto& f : r.files) {
      // Large enough for the longest line: five numbers and a path length of at most 20 characters
      // each, a 64-digit digest and the separators come to 193. The path is appended separately
      // because it has no such bound.
      char line[256];
      std::snprintf(line, sizeof line, "F %llu %llu %llu %lld %lld %s %zu\n",
                    static_cast<unsigned long long>(f.stamp.dev),
                    static_cast<unsigned long long>(f.stamp.ino),
                    static_cast<unsigned long long>(f.stamp.size), static_cast<long long>(f.stamp.mtimeNs),
                    static_cast<long long>(f.stamp.ctimeNs), hexOf(f.digest).c_str(), f.path.size());
      out += line;
      // The newline only ends the field. The reader goes by the length written before it, so a
      // path or depfile may itself contain newlines.
      out += f.path + "\n";
    }
    if (r.hasDepfile) out += "D " + std::to_string(r.depfile.size()) + "\n" + r.depfile + "\n";
    out += "E\n";
  }
  return out;
}

// Appends each record as soon as it is complete, so after a false return `records` may hold the
// ones before the bad spot and the caller must drop them. The magic alone is a valid manifest with
// no records.
bool parseManifest(const std::string& text, std::vector<ManifestRecord>* records) {
  const size_t magic = std::strlen(kMagic);
  if (text.compare(0, magic, kMagic) != 0) return false;
  size_t at = magic;
  // Both helpers advance the shared position `at` past the newline they consume, so the calls must
  // follow the order in which the fields were written.
  auto line = [&](std::string* out) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos) return false;
    *out = text.substr(at, eol - at);
    at = eol + 1;
    return true;
  };
  auto bytes = [&](size_t n, std::string* out) {
    // n comes from the file: no sum with it may wrap.
    if (n >= text.size() - at || text[at + n] != '\n') return false;
    *out = text.substr(at, n);
    at += n + 1;
    return true;
  };
  std::string l;
  while (at < text.size()) {
    if (!line(&l) || l.compare(0, 2, "R ") != 0 || l.size() != 2 + 64) return false;
    ManifestRecord r;
    r.entryKey = l.substr(2);
    for (;;) {
      if (!line(&l)) return false;
      if (l == "E") break;
      if (r.hasDepfile) return false;  // the depfile comes last
      uint64_t n = 0;
      if (l.compare(0, 2, "D ") == 0) {
        if (!unsignedField(l.substr(2), &n) || !bytes(n, &r.depfile)) return false;
        r.hasDepfile = true;
        continue;
      }
      // "F <dev> <ino> <size> <mtime> <ctime> <digest> <path length>", single blanks.
      std::vector<std::string> w;
      for (size_t start = 0;;) {
        const size_t blank = l.find(' ', start);
        w.push_back(l.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        // Stops once a ninth word is in, which is enough for the count check below to refuse the
        // line. Two blanks in a row give an empty word, which the field parsers refuse.
        if (blank == std::string::npos || w.size() > 8) break;
        start = blank + 1;
      }
      ManifestFile f;
      if (w.size() != 8 || w[0] != "F" || !unsignedField(w[1], &f.stamp.dev) ||
          !unsignedField(w[2], &f.stamp.ino) || !unsignedField(w[3], &f.stamp.size) ||
          !signedField(w[4], &f.stamp.mtimeNs) || !signedField(w[5], &f.stamp.ctimeNs) ||
          !digestFromHex(w[6], &f.digest) || !unsignedField(w[7], &n) || !bytes(n, &f.path))
        return false;
      r.files.push_back(std::move(f));
    }
    records->push_back(std::move(r));
  }
  return true;
}

namespace {

// A missing, foreign or unreadable manifest gives no records, the same as an empty one. lstat does
// not follow a symbolic link, so a link under this name is refused, as is a file owned by another
// user.
std::vector<ManifestRecord> readManifest(const std::string& dir, const std::string& key) {
  const std::string p = manifestPath(dir, key);
  struct stat st;
  std::vector<uint8_t> data;
  std::vector<ManifestRecord> records;
  if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || !readFile(p, &data))
    return records;
  if (!parseManifest(std::string(data.begin(), data.end()), &records)) records.clear();
  return records;
}

// Writes a temporary file and renames it over the old one, so a concurrent reader sees either the
// old manifest or the new, never half of one. Failure is silent and leaves the old manifest in
// place: it costs a later build a miss, nothing more.
void writeManifest(const std::string& dir, const std::string& key,
                   const std::vector<ManifestRecord>& records) {
  const std::string p = manifestPath(dir, key);
  const std::string tmp = makeTemp(p, ".manifest");  // mkstemp: mode 0600
  if (tmp.empty()) return;
  const std::string text = serialiseManifest(records);
  if (!writeFile(tmp, text.data(), text.size()) || rename(tmp.c_str(), p.c_str()) != 0) unlink(tmp.c_str());
  forgetTemp(tmp);
}

// Compares paths and digests in list order. Stamps are left out on purpose, so a restamped record
// still counts as the same and replaces its older copy in addRecord.
bool sameFiles(const ManifestRecord& a, const ManifestRecord& b) {
  if (a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i)
    if (a.files[i].path != b.files[i].path || a.files[i].digest != b.files[i].digest) return false;
  return true;
}

}  // namespace

// Names come out in the order of their first marker. They are compared as text only: "/a/x.h" and
// "/a/../a/x.h" are two entries.
std::vector<std::string> includedFiles(const std::string& preprocessed, const std::string& cwd) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  size_t at = 0;
  while (at < preprocessed.size()) {
    size_t eol = preprocessed.find('\n', at);
    if (eol == std::string::npos) eol = preprocessed.size();
    // "# <line> "<file>" <flags>" (also "#line <n> "<file>"", which names no file read).
    if (preprocessed[at] == '#' && eol - at > 4 && preprocessed[at + 1] == ' ') {
      const size_t quote = preprocessed.find('"', at);
      if (quote != std::string::npos && quote < eol) {
        size_t end = 0;
        std::string name = unescapeMarker(preprocessed, quote + 1, &end);
        // Names such as <built-in> or <command-line> are the compiler's own and stand for no file
        // on disk.
        if (!name.empty() && name[0] != '<') {
          if (name[0] != '/') name = cwd + "/" + name;
          if (seen.insert(name).second) out.push_back(name);
        }
      }
    }
    at = eol + 1;
  }
  return out;
}

bool makeRecord(const std::vector<std::string>& files, int64_t startNs, ManifestRecord* record,
                std::string* why) {
  record->files.clear();
  for (const auto& path : files) {
    ManifestFile f;
    f.path = path;
    // Stamps taken on both sides of the read show whether the file changed while it was being
    // digested; a digest of mixed content must not be stored under either stamp.
    FileStamp before, after;
    std::string text;
    if (!stampOf(path, &before) || !digestFile(path, &f.digest, &text) || !stampOf(path, &after)) {
      *why = "cannot read '" + path + "'";
      return false;
    }
    // A plain text search, so a macro name in a comment or string also refuses the record. That
    // only loses a direct hit.
    for (const char* macro : {"__DATE__", "__TIME__", "__TIMESTAMP__"}) {
      if (text.find(macro) != std::string::npos) {
        *why = "'" + path + "' uses " + macro;
        return false;
      }
    }
    // The file must have been settled when preprocessing began, not merely now: otherwise the
    // compiler could have read older content than the digest describes.
    if (!(before == after) || !stampSettledAt(after, startNs)) {
      *why = "'" + path + "' changed too recently to be trusted";
      return false;
    }
    f.stamp = after;
    record->files.push_back(std::move(f));
  }
  return true;
}

// Tries records newest first. For each file an equal stamp is enough; a different size rules the
// record out without reading; only a changed stamp with the same size costs a digest, as after a
// touch or a fresh checkout.
bool findRecord(const std::string& dir, const std::string& key, ManifestRecord* record) {
  std::vector<ManifestRecord> records = readManifest(dir, key);
  for (size_t i = 0; i < records.size(); ++i) {
    ManifestRecord& r = records[i];
    bool match = true, restamped = false;
    for (auto& f : r.files) {
      FileStamp now;
      if (!stampOf(f.path, &now)) {
        match = false;
        break;
      }
      if (now == f.stamp) continue;
      if (now.size != f.stamp.size) {
        match = false;
        break;
      }
      Digest d;
      if (!digestFile(f.path, &d) || d != f.digest) {
        match = false;
        break;
      }
      // Read once more than needed: remember the stamp that now stands for this content.
      FileStamp after;
      // The new stamp is kept only if it held across the read and is settled. Otherwise the record
      // still matches, but the file is read again next time.
      if (stampOf(f.path, &after) && after == now && stampSettled(now)) {
        f.stamp = now;
        restamped = true;
      }
    }
    if (!match) continue;
    *record = r;
    markUsed(manifestPath(dir, key));
    // Saves the new stamps, so the next lookup skips the reads; this also moves the record to the
    // front.
    if (restamped) addRecord(dir, key, r);
    return true;
  }
  return false;
}

// The new record goes in first and the old ones follow in their order, less any with the same
// files and digests. An entry key that changed for the same files is thereby replaced too.
void addRecord(const std::string& dir, const std::string& key, const ManifestRecord& record) {
  std::vector<ManifestRecord> records = {record};
  for (auto& r : readManifest(dir, key)) {
    if (records.size() == kMaxRecords) break;
    if (!sameFiles(r, record)) records.push_back(std::move(r));
  }
  writeManifest(dir, key, records);
}

}  // namespace vekcc
