// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "codeobj.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "arch.h"
#include "sha256.h"

namespace vekemu::codeobj {

namespace {

// Container layout, all fields little-endian (the only host byte order):
//   0  char[8] magic "VEKCODE\0"
//   8  u32 version (2)
//  12  u32 entry count
//  16  entries, each: u32 name length, name bytes, u64 offset, u64 size,
//      u8[32] SHA-256 of the image
//      u8[32] SHA-256 of everything before it (header and entry table)
// Images follow, each aligned to 16 bytes; the gaps are zero and the file
// ends with the last image, so every byte of a valid file is covered by a
// digest or a check.
constexpr char kMagic[8] = {'V', 'E', 'K', 'C', 'O', 'D', 'E', '\0'};
// Magic, version and entry count: 8 + 4 + 4 bytes, so the first entry starts at byte 16.
constexpr size_t kHeaderSize = 16;
// Checked before anything is sized by the count, so a damaged count cannot cause a huge
// allocation.
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kMaxNameLength = 255;
constexpr uint64_t kImageAlign = 16;
using Digest = std::array<uint8_t, kDigestSize>;

// Reads little-endian fields with bounds checks; every read names the field
// it was after so truncation errors say where the file ends.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Fields are copied straight into host integers, which is right because the host is
  // little-endian like the file.
  bool u32(uint32_t* v, const char* field, std::string* why) { return take(v, 4, field, why); }
  bool u64(uint64_t* v, const char* field, std::string* why) { return take(v, 8, field, why); }
  bool digest(Digest* d, const char* field, std::string* why) {
    return take(d->data(), d->size(), field, why);
  }
  bool bytes(std::string* s, size_t n, const char* field, std::string* why) {
    if (!need(n, field, why)) return false;
    s->assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  // pos_ never passes size_, so the subtraction cannot wrap; testing pos_ + n against size_
  // instead could overflow for a large n. On failure the position stays put and is the byte the
  // message names.
  bool need(size_t n, const char* field, std::string* why) {
    if (size_ - pos_ >= n) return true;
    *why = "code object truncated in " + std::string(field) + " at byte " + std::to_string(pos_) +
           " (file has " + std::to_string(size_) + " bytes)";
    return false;
  }
  bool take(void* v, size_t n, const char* field, std::string* why) {
    if (!need(n, field, why)) return false;
    // memcpy because names of varying length leave the fields after them at unaligned addresses.
    std::memcpy(v, data_ + pos_, n);
    pos_ += n;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Accepts the bytes 0x21 to 0x7e. Reading them as unsigned char makes bytes from 0x80 up compare
// as large values, so they are refused rather than taken for negative ones.
bool validArchText(const std::string& s) {
  for (unsigned char c : s)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

// The image must be something dlopen can map on this host.
bool checkElf(const uint8_t* p, uint64_t size, const std::string& arch, std::string* why) {
  Elf64_Ehdr eh;
  if (size < sizeof eh) {
    *why = "image for '" + arch + "' is " + std::to_string(size) + " bytes, too small for an ELF header";
    return false;
  }
  // The header is copied out, so p needs no particular alignment.
  std::memcpy(&eh, p, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    *why = "image for '" + arch + "' is not an ELF file";
    return false;
  }
  // Class and byte order come before e_type and e_machine, because only a 64-bit little-endian
  // file stores those fields as Elf64_Ehdr reads them here.
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    *why = "image for '" + arch + "' is not a 64-bit little-endian ELF file";
    return false;
  }
  if (eh.e_type != ET_DYN) {
    *why = "image for '" + arch + "' is not an ELF shared object (e_type " + std::to_string(eh.e_type) + ")";
    return false;
  }
  if (eh.e_machine != EM_X86_64) {
    *why = "image for '" + arch + "' is for ELF machine " + std::to_string(eh.e_machine) + ", not x86-64";
    return false;
  }
  return true;
}

}  // namespace

// Checks run from the outside in: magic, version, entry table, header digest, image ranges,
// padding, image digests, ELF headers. Each step relies on the ones before it. `entries` is filled
// only on success and may be null when just the verdict matters, as may `why`.
vekError_t parse(const uint8_t* data, size_t size, std::vector<Entry>* entries, std::string* why,
                 bool imageDigests) {
  std::string scratch;
  if (!why) why = &scratch;
  if (size == 0) {
    *why = "code object file is empty";
    return vekErrorInvalidImage;
  }
  if (!data) {
    *why = "no code object data";
    return vekErrorInvalidValue;
  }
  // Compares only the bytes present, so a file cut off inside the magic passes here and is
  // reported as truncated below, while a short file of another kind is called bad magic.
  if (std::memcmp(data, kMagic, std::min(size, sizeof kMagic)) != 0) {
    *why = "not a vek code object file (bad magic)";
    return vekErrorInvalidImage;
  }
  if (size < sizeof kMagic) {
    *why = "code object truncated in magic (file has " + std::to_string(size) + " bytes)";
    return vekErrorInvalidImage;
  }
  Reader r(data, size);
  std::string magic;
  // The result can be ignored, since the size test above ensures these 8 bytes are there.
  r.bytes(&magic, sizeof kMagic, "magic", why);
  uint32_t version = 0, count = 0;
  if (!r.u32(&version, "version", why)) return vekErrorInvalidImage;
  // The version is judged before the rest is read, because another version may lay out the
  // following fields differently.
  if (version < kVersion) {
    *why = "code object file is of an older container version (" + std::to_string(version) +
           "; this runtime reads " + std::to_string(kVersion) + ") and must be rebuilt with this vekcc";
    return vekErrorInvalidImage;
  }
  if (version > kVersion) {
    *why = "code object file is of a newer container version (" + std::to_string(version) +
           ") than this runtime reads (" + std::to_string(kVersion) + ")";
    return vekErrorInvalidImage;
  }
  if (!r.u32(&count, "entry count", why)) return vekErrorInvalidImage;
  if (count == 0) {
    *why = "code object has no entries";
    return vekErrorInvalidImage;
  }
  if (count > kMaxEntries) {
    *why = "code object entry count " + std::to_string(count) + " exceeds " + std::to_string(kMaxEntries);
    return vekErrorInvalidImage;
  }

  std::vector<Entry> out;
  // Digests stay out of Entry and are matched by index: digests[i] belongs to out[i], so `out`
  // must keep the file's order.
  std::vector<Digest> digests(count);
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameLength = 0;
    Entry e;
    if (!r.u32(&nameLength, "entry name length", why)) return vekErrorInvalidImage;
    if (nameLength == 0 || nameLength > kMaxNameLength) {
      *why =
          "entry " + std::to_string(i) + " has an architecture name length of " + std::to_string(nameLength);
      return vekErrorInvalidImage;
    }
    if (!r.bytes(&e.arch, nameLength, "entry architecture name", why)) return vekErrorInvalidImage;
    if (!validArchText(e.arch)) {
      *why = "entry " + std::to_string(i) + " has an architecture name with control or blank characters";
      return vekErrorInvalidImage;
    }
    if (!r.u64(&e.offset, "entry offset", why) || !r.u64(&e.size, "entry size", why) ||
        !r.digest(&digests[i], "entry image digest", why))
      return vekErrorInvalidImage;
    out.push_back(std::move(e));
  }
  // The table's length is known only after walking it, so the digest can be checked only now. It
  // covers bytes 0 to tableSize, not itself.
  const size_t tableSize = r.pos();
  Digest headerDigest;
  if (!r.digest(&headerDigest, "header digest", why)) return vekErrorInvalidImage;
  if (Sha256::of(data, tableSize) != headerDigest) {
    *why = "code object header digest does not match its header and entry table (the file is damaged)";
    return vekErrorInvalidImage;
  }

  // Now past the header digest as well, so this is the first byte an image may occupy.
  const uint64_t tableEnd = r.pos();
  for (size_t i = 0; i < out.size(); ++i) {
    const Entry& e = out[i];
    const std::string which = "entry " + std::to_string(i) + " ('" + e.arch + "')";
    if (e.size == 0) {
      *why = which + " has an empty image";
      return vekErrorInvalidImage;
    }
    if (e.offset < tableEnd) {
      *why = which + " starts at " + std::to_string(e.offset) + ", inside the header (which ends at " +
             std::to_string(tableEnd) + ")";
      return vekErrorInvalidImage;
    }
    // The offset is tested first so that size - e.offset cannot wrap; adding offset and size could
    // overflow 64 bits and let a huge entry through.
    if (e.offset > size || e.size > size - e.offset) {
      *why = which + " spans bytes " + std::to_string(e.offset) + "+" + std::to_string(e.size) +
             ", past the end of the file (" + std::to_string(size) + " bytes)";
      return vekErrorInvalidImage;
    }
  }
  // Entries may list their images in any order. Sorting indices rather than the entries keeps the
  // numbers in messages, and the link to digests, as in the file.
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out[a].offset < out[b].offset; });
  for (size_t k = 1; k < order.size(); ++k) {
    const Entry& prev = out[order[k - 1]];
    const Entry& cur = out[order[k]];
    // The sum cannot overflow, as both images were found to lie within the file. Two entries with
    // the same offset are caught too, because no image is empty.
    if (cur.offset < prev.offset + prev.size) {
      *why = "entries " + std::to_string(order[k - 1]) + " ('" + prev.arch + "') and " +
             std::to_string(order[k]) + " ('" + cur.arch + "') overlap";
      return vekErrorInvalidImage;
    }
  }
  // Alignment padding only between the images, and nothing after the last.
  uint64_t at = tableEnd;
  for (size_t k : order) {
    for (uint64_t p = at; p < out[k].offset; ++p) {
      if (data[p] != 0) {
        *why = "byte " + std::to_string(p) + " lies between the images and is not zero padding";
        return vekErrorInvalidImage;
      }
    }
    // After the last image this is where the file must end; it cannot exceed size, given the range
    // check.
    at = out[k].offset + out[k].size;
  }
  if (at != size) {
    *why = "the file has " + std::to_string(size - at) + " byte(s) after the last image";
    return vekErrorInvalidImage;
  }
  // Hashing reads each image in full, so a caller can turn it off with imageDigests; the header
  // digest and the ELF checks apply either way.
  for (size_t i = 0; imageDigests && i < out.size(); ++i) {
    if (Sha256::of(data + out[i].offset, out[i].size) != digests[i]) {
      *why = "entry " + std::to_string(i) + " ('" + out[i].arch +
             "'): the image does not match its digest (the file is damaged)";
      return vekErrorInvalidImage;
    }
  }
  for (const Entry& e : out)
    if (!checkElf(data + e.offset, e.size, e.arch, why)) return vekErrorInvalidKernelFile;

  // Moved out last, so a failed parse leaves the caller's vector as it was.
  if (entries) *entries = std::move(out);
  return vekSuccess;
}

// The result points into `entries` and is valid only while that vector lives and is not changed.
// Null means that no image serves the device.
const Entry* select(const std::vector<Entry>& entries, const std::string& deviceArch) {
  std::vector<std::string> archs;
  archs.reserve(entries.size());
  for (const Entry& e : entries) archs.push_back(e.arch);
  const int i = bestArchMatch(archs, deviceArch);
  return i < 0 ? nullptr : &entries[static_cast<size_t>(i)];
}

namespace {

vekError_t checkManifest(const __vekManifest* m, std::string* why) {
  if (m->magic != VEK_MANIFEST_MAGIC) {
    *why = "image manifest has a bad magic number";
    return vekErrorInvalidKernelFile;
  }
  if (m->version != VEK_ABI_VERSION) {
    *why = "image manifest has ABI version " + std::to_string(m->version) + ", expected " +
           std::to_string(VEK_ABI_VERSION);
    return vekErrorInvalidKernelFile;
  }
  // A null table is fine when its count is zero, since the loops below then do not touch it.
  if ((m->numKernels && !m->kernels) || (m->numGlobals && !m->globals)) {
    *why = "image manifest counts entries but has no table";
    return vekErrorInvalidKernelFile;
  }
  for (uint32_t i = 0; i < m->numKernels; ++i) {
    const __vekManifestKernel& k = m->kernels[i];
    if (!k.name || !*k.name || !k.hostFun) {
      *why = "image manifest kernel " + std::to_string(i) + " has no name or no function";
      return vekErrorInvalidKernelFile;
    }
    const __vekKernelInfo& in = k.info;
    // A kernel must have runBlock or else a fiberReason; the argument tables are required only
    // when it takes arguments.
    if (in.abiVersion != VEK_ABI_VERSION || !in.invoke || !in.runRange || (!in.runBlock && !in.fiberReason) ||
        (in.numArgs && (!in.argSizes || !in.argOffsets))) {
      *why = "image manifest kernel '" + std::string(k.name) + "' has an invalid description";
      return vekErrorInvalidKernelFile;
    }
  }
  for (uint32_t i = 0; i < m->numGlobals; ++i) {
    const __vekManifestGlobal& g = m->globals[i];
    if (!g.name || !*g.name || !g.address) {
      *why = "image manifest global " + std::to_string(i) + " has no name or no address";
      return vekErrorInvalidKernelFile;
    }
  }
  return vekSuccess;
}

}  // namespace

// On success the caller owns what `out` holds and gives it back through unloadImage. On failure
// `out` is untouched and everything opened here is closed again.
vekError_t loadImage(const uint8_t* data, size_t size, Image* out, std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  if (!data || !out) {
    *why = "no image";
    return vekErrorInvalidValue;
  }
  // A memfd per load: glibc hands back an already loaded object for the
  // same path or inode, and every load must get fresh globals.
  const int fd = memfd_create("vek-code-object", MFD_CLOEXEC);
  if (fd < 0) {
    *why = std::string("memfd_create failed: ") + std::strerror(errno);
    return vekErrorOperatingSystem;
  }
  for (size_t done = 0; done < size;) {
    // The :: is needed because this namespace has a write of its own. A call may take only part of
    // the data, so the loop resumes at `done`, and a call interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = std::string("writing the image to memory failed: ") + std::strerror(errno);
      ::close(fd);
      return vekErrorOperatingSystem;
    }
    done += static_cast<size_t>(n);
  }
  // dlopen wants a path, and this one names the memfd. The descriptor stays open as long as the
  // image is loaded: if its number were reused, a later load would have the same path and glibc
  // could return the old object.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW makes a missing function fail here instead of at its first call. RTLD_LOCAL keeps an
  // image's symbols from resolving those of later ones, which matters as each image exports the
  // same __vek_manifest.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    *why = std::string("loading the image failed: ") + (err ? err : "unknown dlopen error");
    ::close(fd);
    return vekErrorSharedObjectInitFailed;
  }
  dlerror();
  const auto* manifest = static_cast<const __vekManifest*>(dlsym(handle, "__vek_manifest"));
  vekError_t rc = vekSuccess;
  if (!manifest) {
    *why = "image exports no __vek_manifest";
    rc = vekErrorSharedObjectSymbolNotFound;
  } else {
    // The manifest lies in the loaded object, so this must run before dlclose; the messages copy
    // the names they quote and outlive it.
    rc = checkManifest(manifest, why);
  }
  if (rc != vekSuccess) {
    dlclose(handle);
    ::close(fd);
    return rc;
  }
  out->memfd = fd;
  out->handle = handle;
  out->manifest = manifest;
  return vekSuccess;
}

// Ends the life of the manifest and of every kernel and global address taken from it. Resetting
// the fields makes a second call on the same image do nothing.
void unloadImage(Image* image) {
  if (!image) return;
  if (image->handle) dlclose(image->handle);
  if (image->memfd >= 0) ::close(image->memfd);
  image->handle = nullptr;
  image->memfd = -1;
  image->manifest = nullptr;
}

// Builds the layout parse reads, in one pass, with the offsets computed before any image is
// appended. Nothing is checked here: the names, entry count and images must already meet parse's
// limits.
std::vector<uint8_t> write(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& images) {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  const uint32_t version = kVersion, count = static_cast<uint32_t>(images.size());
  put(&version, 4);
  put(&count, 4);
  uint64_t tableSize = 0;
  // 4 bytes of name length, the name, 8 + 8 for offset and size, and the digest.
  for (const auto& img : images) tableSize += 4 + img.first.size() + 16 + kDigestSize;
  // For "vxa100" and "vxb100" the table takes 2 * (4 + 6 + 16 + 32) = 116 bytes. Header, table and
  // digest end at 16 + 116 + 32 = 164, so the first image goes to 176. If it has 100 bytes it ends
  // at 276 and the second starts at 288.
  uint64_t at = (kHeaderSize + tableSize + kDigestSize + kImageAlign - 1) / kImageAlign * kImageAlign;
  for (const auto& img : images) {
    const uint32_t len = static_cast<uint32_t>(img.first.size());
    const uint64_t size = img.second.size();
    put(&len, 4);
    put(img.first.data(), len);
    put(&at, 8);
    put(&size, 8);
    const Digest d = Sha256::of(img.second.data(), img.second.size());
    put(d.data(), d.size());
    at = (at + size + kImageAlign - 1) / kImageAlign * kImageAlign;
  }
  // Must come after the last entry and before any image, as it covers exactly what `out` holds at
  // this point.
  const Digest header = Sha256::of(out.data(), out.size());
  put(header.data(), header.size());
  for (const auto& img : images) {
    // Repeats the rounding used for `at`, so each image lands on the offset its entry recorded.
    // Padding goes before an image, not after, since parse refuses bytes behind the last one.
    out.resize((out.size() + kImageAlign - 1) / kImageAlign * kImageAlign, 0);
    put(img.second.data(), img.second.size());
  }
  return out;
}

// Recomputes the digests of a file in place, leaving its other bytes alone. It does not look at
// the magic or version, so parse may still refuse the result. On false, some image digests may
// already have been rewritten.
bool seal(std::vector<uint8_t>* file) {
  std::vector<uint8_t>& f = *file;
  auto get32 = [&](size_t at, uint32_t* v) {
    // Testing `at` first keeps the subtraction from wrapping.
    if (at > f.size() || f.size() - at < 4) return false;
    std::memcpy(v, f.data() + at, 4);
    return true;
  };
  uint32_t count = 0;
  if (f.size() < kHeaderSize || !get32(12, &count) || count > kMaxEntries) return false;
  size_t at = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    if (!get32(at, &len) || len > kMaxNameLength) return false;
    at += 4 + len;
    if (at > f.size() || f.size() - at < 16 + kDigestSize) return false;
    uint64_t offset, size;
    std::memcpy(&offset, f.data() + at, 8);
    std::memcpy(&size, f.data() + at + 8, 8);
    // An entry whose range does not fit the file keeps its old digest, and sealing goes on with
    // the next one.
    if (offset <= f.size() && size <= f.size() - offset) {
      const Digest d = Sha256::of(f.data() + offset, size);
      std::memcpy(f.data() + at + 16, d.data(), d.size());
    }
    at += 16 + kDigestSize;
  }
  if (f.size() - at < kDigestSize) return false;
  // Hashed after the loop because the header digest covers the image digests just stored in the
  // table.
  const Digest header = Sha256::of(f.data(), at);
  std::memcpy(f.data() + at, header.data(), header.size());
  return true;
}

}  // namespace vekemu::codeobj
