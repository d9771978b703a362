// Work on existing little-endian TIFF files: finding one directory entry, and replacing the ICC
// profile by appending the new one and pointing the entry at it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <cstdio>
#include <cstring>
#include <vector>

#include "exif_block.h"
#include "replace_file.h"
#include "vantelo-meta.h"

namespace {

// The same tag number under which buf2tif stores its profile.
constexpr int kIccTag = 34675;
// Directories followed at most: a chain that loops back is cut there.
constexpr int kMaxDirectories = 64;

// Assembles the value from the first byte up, whatever the host's byte order. The array starts
// zeroed, so a two-byte read leaves the upper half of *v at 0; on a short read *v is not set.
bool ReadLe(FILE *f, int bytes, uint32_t *v) {
  unsigned char b[4] = {};
  if (std::fread(b, 1, static_cast<size_t>(bytes), f) != static_cast<size_t>(bytes)) return false;
  *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
       (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

}  // namespace

extern "C" {

// Expects the stream at the start of the file. Returns the file position of the matching entry,
// which update_tif_profile uses for patching; -1 when the tag is absent, -2 for a wrong header or
// an empty directory, -3 for bad arguments or a failed read or seek.
VL_EXPORT int get_tif_tag(FILE *ifp, int requestedTag, int *tagLen, int *tagVal) {
  if (!ifp || !tagLen || !tagVal) return -3;
  uint32_t order, magic;
  if (!ReadLe(ifp, 2, &order) || order != 0x4949) return -2;
  if (!ReadLe(ifp, 2, &magic) || magic != 42) return -2;
  for (int dir = 0; dir < kMaxDirectories; ++dir) {
    uint32_t offset, count;
    // The first pass reads the header's offset at byte 4; later passes read the link behind the
    // last entry, where the inner loop has left the stream.
    if (!ReadLe(ifp, 4, &offset)) return -3;
    if (offset == 0) return -1;
    if (fseeko(ifp, static_cast<off_t>(offset), SEEK_SET) != 0) return -3;
    if (!ReadLe(ifp, 2, &count)) return -3;
    if (count == 0) return -2;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t tag;
      if (!ReadLe(ifp, 2, &tag)) return -3;
      if (static_cast<int>(tag) != requestedTag) {
        // An entry has 12 bytes and its tag took 2, so 10 remain.
        if (fseeko(ifp, 10, SEEK_CUR) != 0) return -3;
        continue;
      }
      const off_t at = ftello(ifp) - 2;
      uint32_t type, n, value;
      if (at < 0 || at > 0x7fffffff || !ReadLe(ifp, 2, &type) || !ReadLe(ifp, 4, &n)) return -3;
      // One or two 16-bit values sit inside the entry itself; reading 4 bytes would mix the second
      // into the first. Otherwise the field is taken whole, as a value or an offset.
      if (!ReadLe(ifp, type == 3 && n <= 2 ? 2 : 4, &value)) return -3;
      *tagLen = static_cast<int>(n);
      *tagVal = static_cast<int>(value);
      return static_cast<int>(at);
    }
  }
  return -1;
}

// Returns the new profile's length when the file was replaced, and 0, with the file left as it
// was, when get_tif_tag gives no entry.
VL_EXPORT int update_tif_profile(int newLenProfile, const unsigned char *newProfileBuf, const char *inputFile) {
  if (!inputFile || !newProfileBuf || newLenProfile <= 0) return -1;
  FILE *in = std::fopen(inputFile, "rb");
  if (!in) {
    std::fprintf(stderr, "Can not open input file for reading\n");
    return -1;
  }
  int result = 0;
  int oldLen = 0, oldOffset = 0;
  const int entry = get_tif_tag(in, kIccTag, &oldLen, &oldOffset);
  struct stat st {};
  if (entry > 0) {
    // The new profile goes behind the old end of the file, which 32-bit offsets must reach.
    const off_t size = fseeko(in, 0, SEEK_END) == 0 ? ftello(in) : -1;
    vantelo_common::ReplacingFile out;
    if (size < 0 || static_cast<uint64_t>(size) + static_cast<uint64_t>(newLenProfile) > 0xFFFFFFFFull ||
        fstat(fileno(in), &st) != 0 || fseeko(in, 0, SEEK_SET) != 0) {
      result = -2;
    } else if (!out.Open(inputFile)) {
      std::fprintf(stderr, "Can not open input file for update\n");
      result = -1;
    } else {
      // The replacement is a new file, so it is given the permission bits of the old one.
      fchmod(fileno(out.Stream()), st.st_mode & 07777);
      // A copy with the entry's count and offset changed, then the new profile.
      std::vector<unsigned char> buf;
      try {
        buf.resize(1 << 20);
      } catch (const std::bad_alloc &) {
        std::fclose(in);
        return -4;
      }
      off_t copied = 0;
      // A positive result also keeps the copy loop going; an error code ends it and prevents the
      // commit.
      result = newLenProfile;
      while (copied < size && result > 0) {
        const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), size - copied));
        if (std::fread(buf.data(), 1, want, in) != want) {
          result = -2;
          break;
        }
        // Count and offset are bytes 4 to 11 of the entry: with entry at 100, file positions 104
        // to 111. Each is tested separately because the field may straddle two blocks.
        for (int k = 0; k < 8; ++k) {
          const off_t at = entry + 4 + k;
          if (at >= copied && at < copied + static_cast<off_t>(want)) {
            unsigned char patch[8];
            vlmeta::PutLe32(patch, static_cast<uint32_t>(newLenProfile));
            vlmeta::PutLe32(patch + 4, static_cast<uint32_t>(size));
            buf[static_cast<size_t>(at - copied)] = patch[k];
          }
        }
        if (!out.Write(buf.data(), want)) result = -2;
        copied += static_cast<off_t>(want);
      }
      if (result > 0 && (!out.Write(newProfileBuf, static_cast<size_t>(newLenProfile)) || !out.Commit()))
        result = -2;
    }
  }
  std::fclose(in);
  return result;
}

}  // extern "C"
