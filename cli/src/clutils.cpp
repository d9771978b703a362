/*
 * Works on path and name strings and rounds floats to int, keeping no state between calls. File
 * types are found by a linear search of a constant table, and text results go out through string
 * pointers while the return value carries a flag, count or code.
 */
#include "clutils.h"

#include <cstring>

int FicherSeulEtSansExt(const std::string &nomfic, std::string *ficSeul) {
  // The directory goes first, so a dot in a folder name is not taken for an extension:
  // "a.b/img.tar.gz" gives "img.tar".
  const size_t slash = nomfic.rfind('/');
  std::string name = slash == std::string::npos ? nomfic : nomfic.substr(slash + 1);
  int cut = 0;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    name.erase(dot);
    cut = 1;
  }
  if (!name.empty() && name[0] == '\\') name.erase(0, 1);
  *ficSeul = name;
  return cut;
}

int DebutCommun(const std::string &fic1, const std::string &fic2, int minSeuilLen, std::string *resStr) {
  const size_t n = fic1.size() < fic2.size() ? fic1.size() : fic2.size();
  size_t k = 0;
  while (k < n && fic1[k] == fic2[k]) ++k;
  // resStr may be fic1 itself: take the prefix before assigning.
  std::string common = fic1.substr(0, k);
  // Only the text is dropped, not the count: "img1" and "img2" with a minimum of 5 give an empty
  // string and 3.
  if (int(k) < minSeuilLen) common.clear();
  *resStr = common;
  return int(k);
}

namespace {

struct Extension {
  const char *ext;
  int code;
};

const Extension kExtensions[] = {
    {"tif", 1},  {"jpg", 2},  {"jpe", 2},  {"psd", 3},  {"psb", 3},  {"hdr", 5},  {"exr", 6},  {"dng", 10},
    {"crw", 11}, {"cr2", 11}, {"nef", 12}, {"nrw", 12}, {"raf", 13}, {"orf", 14}, {"pef", 15},
    {"srf", 16}, {"sr2", 16}, {"arw", 16}, {"raw", 17}, {"rw2", 17}, {"mrw", 18}, {"dcr", 19},
    {"kdc", 19}, {"mos", 21}, {"x3f", 22}, {"srw", 23}, {"rwl", 24}, {"fff", 25}, {"3fr", 26},
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

int DetermineTypeFichier(const std::string &nomfic) {
  const size_t dot = nomfic.rfind('.');
  if (dot == std::string::npos) return 0;
  if (nomfic.size() - dot < 4) return -1;
  const char *e = nomfic.c_str() + dot + 1;
  for (const Extension &x : kExtensions) {
    // Three characters are compared, so "jpeg" matches "jpe" and "tiff" matches "tif".
    if (std::strncmp(e, x.ext, 3) == 0) return x.code;
    const char upper[3] = {Upper(x.ext[0]), Upper(x.ext[1]), Upper(x.ext[2])};
    if (std::strncmp(e, upper, 3) == 0) return x.code;
  }
  return 0;
}

int arrondi(float val) {
  // The negated test also catches NaN, which gives 0. Both bounds keep the int conversion in
  // range, where out-of-range values would be undefined.
  if (!(val > -2147483520.0f)) return val != val ? 0 : -2147483647 - 1;
  if (val >= 2147483520.0f) return 2147483647;
  const int t = int(val);
  // 2.5 gives 2, 2.6 gives 3 and -2.7 gives -2, its fraction being negative.
  return (val - float(t) > 0.5f) ? t + 1 : t;
}
