#include "pipeline.h"

#include "clutils.h"
#include "windowsemulation.h"
#include "finish.h"
#include "inputcheck.h"
#include "lenscorrection.h"
#include "naming.h"
#include "outputfile.h"
#include "pixelbuffer.h"
#include "savepool.h"
#include "scratch.h"
#include "vantelo-align.h"
#include "vantelo-core.h"
#include "vantelo-denoise.h"
#include "vantelo-deghost.h"
#include "vantelo-defringe.h"
#include "vantelo-exr.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"
#include "vantelo-raw.h"
#include "vantelo-tiff.h"
#include "vantelo-tonemap.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

long stripeBudgetBytes = 256000000L;

int LinesPerStrip(int w, int spp, int fileCount, int bps) {
  const long perRow = (long(spp) * fileCount * (bps / 8) + 4) * long(w);
  return std::max(1L, std::min(long(INT32_MAX), stripeBudgetBytes / std::max(1L, perRow)));
}

namespace {

void Driven(const char *line) {
  if (!isCL) {
    Say(stdout, "%s\n", line);
    std::fflush(stdout);
  }
}

void DrivenId(int code, int id) {
  if (!isCL) {
    Say(stdout, "%d %d\n", code, id);
    std::fflush(stdout);
  }
}

void Human(const char *line) {
  if (isCL) {
    Say(stdout, "%s\n", line);
    std::fflush(stdout);
  }
}

// The one line that says why a step ended the run, in human mode (driven mode keeps the lines
// its reader knows). The reason is the caller's, else one read from the code.
void SayFailed(const std::string &step, int code, const char *reason = nullptr) {
  if (!isCL) return;
  std::string why = reason ? reason : "";
  if (why.empty()) {
    if (code == -4 || (code <= -40 && code >= -43)) why = "not enough memory";
    else why = "error " + std::to_string(code);
  } else {
    why += " (error " + std::to_string(code) + ")";
  }
  Say(stdout, "%s failed: %s.\n", step.c_str(), why.c_str());
  std::fflush(stdout);
}

std::string Size(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

// Everything one run keeps about its set between the stages.
struct SetRun {
  CommandLineSettings *s;
  int w = 0, h = 0, spp = 0, bps = 0;
  int xRes = 0, yRes = 0, orientation = 1, flip = 0;
  int blendLdrBits = 8, blendIs16to8 = 0;
  std::vector<unsigned char> profile;
  int lProfil = 0;
  std::vector<unsigned char> iptc;
  int iptcLen = 0;
  int nExifFound = 0;
  float rawColorScalingNoHL = 0.0f;
  bool dimensionsFlipped = false;
  int mergedTurn = 0;  // flip code by which the merged image was turned upright, else 0
  // Lens correction of RAW sets: -1 none, else the position of the one exact match.
  int lensCorrectionIndex = -1;
  std::string lensModel, lensInfo;
  float lensAperture = 0.0f, lensFocalLength = 0.0f;
  int medianImage = 0;
  size_t imageStride = 0;
  PixelBuffer images;
  PixelBuffer hdr;  // row-planar RGBE
  int saveInfos[16] = {0};
  int is16to8 = 0;
  int resTypeFichier = 2;
  size_t outBufSize = 1;
  std::vector<float> relativeEv;            // EV of each source against the middle one
  std::vector<unsigned char> ghostMask;     // one bit per pixel
  std::vector<int> indexFixedExpo;          // [0]: the source kept where ghosts are
  OutputNaming naming;
  bool allWritten = true;  // every listed result and the HDR file were written
  // The HDR file this run wrote, held open for reading back, and the path that reads it
  // through that descriptor (empty: there is none, the merged image stays in memory).
  StagedFile hdrStage;
  std::string hdrReadPath;
  bool hdrIsExr = false;
  bool curveFallbackSaid = false;
  ResultSaver *saver = nullptr;  // saves the results
};

bool EndsWith(const std::string &t, const char *suffix) {
  const size_t n = std::strlen(suffix);
  return t.size() >= n && t.compare(t.size() - n, n, suffix) == 0;
}

// A path that reads the HDR file this run wrote through the run's own descriptor: another run
// that writes a file of the same name meanwhile cannot swap the picture. It lives in the run's
// private scratch folder and keeps the file's extension, which the readers look at.
void KeepForReadBack(SetRun &r, const char *ext) {
  r.hdrReadPath.clear();
  const int fd = r.hdrStage.ReadDescriptor();
  if (fd < 0) return;
  const std::string folder = RunScratchFolder();
  if (folder.empty()) return;
  const std::string link = folder + "/merged" + ext;
  unlink(link.c_str());
  if (symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) == 0) r.hdrReadPath = link;
}

bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// An ICC profile of the program's own, from beside the program or from its data folder.
std::vector<unsigned char> OwnProfile(const CommandLineSettings &s, const char *name) {
  std::vector<unsigned char> buf;
  for (const std::string &folder : {s.vlPathBase, s.vlPathBase + "/../share/vantelo"}) {
    FILE *f = std::fopen((folder + "/" + name).c_str(), "rb");
    if (!f) continue;
    std::fseek(f, 0, SEEK_END);
    const long len = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (len > 100 && len < (1L << 24)) {
      buf.resize(size_t(len));
      if (std::fread(buf.data(), 1, buf.size(), f) != buf.size()) buf.clear();
    }
    std::fclose(f);
    if (!buf.empty()) break;
  }
  return buf;
}

// Looks the first RAW photo's camera and lens up; only one exact match is taken.
void FindLens(SetRun &r, const std::string &path, const int *exifBuf) {
  const char *model = reinterpret_cast<const char *>(&exifBuf[23]);
  const char *lens = reinterpret_cast<const char *>(&exifBuf[44]);
  r.lensModel.assign(model, strnlen(model, 64));
  r.lensInfo.assign(lens, strnlen(lens, 64));
  r.lensAperture = exifBuf[3] >= 1 ? float(exifBuf[2]) / float(exifBuf[3]) : 0.0f;
  r.lensFocalLength = exifBuf[11] >= 1 ? float(exifBuf[10]) / float(exifBuf[11]) : 0.0f;
  if (debug2) Say(stdout, "Model: %s  Lens info: %s\n", r.lensModel.c_str(), r.lensInfo.c_str());
  std::vector<char> list(4096, 0);
  int capacity = 4096;
  getMatchingLenses(path.c_str(), r.lensModel.c_str(), r.lensInfo.c_str(), r.lensAperture, r.lensFocalLength,
                    list.data(), &capacity);
  // Entries of hexadecimal digit pairs, each ended by a NUL, until an empty one.
  std::vector<std::string> entries;
  for (size_t pos = 0; pos < list.size() && list[pos] != '\0';) {
    const size_t len = strnlen(&list[pos], list.size() - pos);
    std::string text;
    for (size_t k = 0; k + 1 < len; k += 2) {
      const char pair[3] = {list[pos + k], list[pos + k + 1], '\0'};
      text += char(std::strtol(pair, nullptr, 16));
    }
    entries.push_back(text);
    pos += len + 1;
  }
  if (entries.size() >= 3 && entries[0].compare(0, 2, "OK") == 0 && entries[2] == "-") r.lensCorrectionIndex = 0;
}

// Stage 1: information, profile and metadata of every source.
int ReadSources(SetRun &r) {
  CommandLineSettings &s = *r.s;
  SetRecords &rec = s.records;
  int *infos = rec.imageInfos.data();
  const int type = s.typeFichier;
  std::vector<unsigned char> rawProfile;
  if (type >= 10)
    rawProfile = OwnProfile(s, s.valCC == 1 ? "AdobeRGB.icc" : s.valCC == 2 ? "ProPhotoRGB.icc" : "sRGB.icc");
  for (size_t i = 0; i < s.fileCount; ++i) {
    const std::string &path = s.inFiles[i];
    std::fill(rec.imageInfos.begin(), rec.imageInfos.end(), 0);
    // The readers open sources by name and would wait for ever on a FIFO.
    if (type != kTypeSharedMemory && !IsReadableRegularFile(path)) {
      Say(stdout, "Could not open %s \n", path.c_str());
      return -112;
    }
    int res;
    switch (type) {
      case 2: res = infojpg(path.c_str(), infos); break;
      case 1: res = infotif(path.c_str(), 0, infos); break;
      case 3:
        res = getPsdInfo(path.c_str(), infos);
        rec.psdOffset[i] = infos[7];
        break;
      case 5: res = rgbe_dim(path.c_str(), rec.rgbwCoord.data(), infos); break;
      case 6: res = vlexr_dim(path.c_str(), infos); break;
      case kTypeSharedMemory:
        infos[0] = s.sharedMemInputWidth;
        infos[1] = s.sharedMemInputHeight;
        infos[2] = s.sharedMemInputSpp;
        infos[3] = s.sharedMemInputBps;
        infos[4] = infos[5] = 300;
        res = s.sharedMemInputBps;
        break;
      default:
        res = get_raw_info(path.c_str(), rec.rgbwCoord.data(), infos);
        if (res == -1300) {
          SayFailed("Reading RAW file " + path, res, "the RAW decoder does not accept this file");
          return -1300;
        }
        break;
    }
    if (res <= 0) {
      Say(stdout, "Could not open %s \n", path.c_str());
      return -112;
    }
    if (type == 1) {
      if (infos[7] == 8 || infos[7] == 32946) {
        Say(stdout, "Zip compressed TIFF files are not supported.  Please uncompress image file %s\n", path.c_str());
        return -302;
      }
      if (s.spareMem && infos[7] != 1) {
        Say(stdout, "Compressed TIFF file can not be processed using strip-by-strip option. Please uncompress image file %s\n",
                    path.c_str());
        return -301;
      }
      // Strip mode reads the rows long after this point; a file cut short would only show as
      // missing exposure data (its EXIF block lies behind the cut) or fail in a later stripe.
      if (s.spareMem) {
        struct stat st;
        const long long need = (long long)infos[0] * infos[1] * infos[2] * (res / 8);
        if (stat(path.c_str(), &st) == 0 && (long long)st.st_size < need) {
          Say(stdout, "Could not read source image %s: the file holds %lld bytes, fewer than its %lld bytes of "
                      "pixels.\n",
                      path.c_str(), (long long)st.st_size, need);
          return -113;
        }
      }
    }
    // The converter delivers the chosen colour space; the results carry its profile.
    if (type >= 10) infos[6] = int(rawProfile.size());
    const int wi = infos[0], hi = infos[1];
    const int sppi = type == 3 ? infos[3] : infos[2];
    const int bpsi = type == 3 ? infos[2] : res;
    r.flip = infos[18];
    r.saveInfos[14] = r.flip;
    r.saveInfos[15] = s.useSharedMemRegions;
    if (debug2) Say(stdout, "image%d  w=%d h=%d  samplesPerPixel=%d  bitsPerSample=%d\n", int(i), wi, hi, sppi, bpsi);
    if (i == 0) {
      r.w = wi;
      r.h = hi;
      r.spp = sppi;
      r.bps = bpsi;
      if (s.ldrBits == 8 && bpsi == 16) {
        r.blendLdrBits = 16;
        r.blendIs16to8 = 1;
      } else {
        r.blendLdrBits = s.ldrBits;
        r.blendIs16to8 = 0;
      }
      r.profile.assign(size_t(std::max(infos[6], 1)), 0);
      if (type >= 10 && !rawProfile.empty()) r.profile = rawProfile;
      if (infos[6] >= 1) {
        int got = 0;
        if (type >= 10) got = int(rawProfile.size());
        else if (type == 1) got = tif_profile(path.c_str(), 0, r.profile.data());
        else if (type == 2) got = jpg_profile(path.c_str(), r.profile.data());
        else if (type == 3) got = psd_profile(path.c_str(), r.profile.data());
        if (debug) Say(stdout, "retour get profile: %d   len=%d\n", got, infos[6]);
        if (got >= 1) r.lProfil = infos[6];
      }
      r.xRes = infos[4];
      r.yRes = infos[5];
      // The TIFF reader reports the file's orientation tag; the JPEG one is in its EXIF.
      r.orientation = type == 1 && infos[10] >= 1 ? infos[10] : 1;
    } else {
      if (infos[6] != r.lProfil) r.lProfil = 0;
      if (wi != r.w || hi != r.h) {
        Say(stdout, "Source images do not have the same pixel sizes (%d x %d versus %d x %d). Please retry with "
                    "images of the same size.\n",
                    wi, hi, r.w, r.h);
        return -201;
      }
      if (sppi != r.spp) {
        Say(stdout, "Source images do not have the same number of color channels (%d versus %d). Please retry "
                    "with either RGB or Grayscale images.\n",
                    sppi, r.spp);
        return -202;
      }
      if (bpsi != r.bps) {
        Say(stdout, "Source images do not have the same bit-depth. Please retry with either all 8-bit or all "
                    "16-bit images.\n");
        return -203;
      }
    }
    if (i == 0 || s.chkGenerateHDR || s.needGhostRemoval) {
      int *exifBuf = rec.exifBuf.data();
      std::fill(rec.exifBuf.begin(), rec.exifBuf.end(), 0);
      std::fill(rec.gpsBuf.begin(), rec.gpsBuf.end(), 0);
      if (type >= 10) {
        // The RAW reader's cells: exposure data scaled by 100000, and the texts.
        exifBuf[0] = infos[7];
        if (infos[7] >= 1) exifBuf[1] = 100000;
        exifBuf[2] = infos[8];
        if (infos[8] >= 1) exifBuf[3] = 100000;
        exifBuf[5] = infos[9];
        exifBuf[10] = infos[11];
        if (infos[11] >= 1) exifBuf[11] = 100000;
        exifBuf[12] = infos[12];
        exifBuf[13] = infos[13];
        if (infos[13] >= 1) exifBuf[14] = 100000;
        exifBuf[15] = infos[14];
        exifBuf[16] = infos[16];
        exifBuf[17] = infos[17];
        std::memcpy(&exifBuf[23], &infos[35], 64);
        std::memcpy(&exifBuf[39], &infos[51], 20);
        std::memcpy(&exifBuf[44], &infos[56], 64);
        reinterpret_cast<char *>(&exifBuf[23])[63] = '\0';
        reinterpret_cast<char *>(&exifBuf[39])[19] = '\0';
        reinterpret_cast<char *>(&exifBuf[44])[63] = '\0';
      } else if (type == 1 || type == 2) {
        get_exif_data(path.c_str(), type - 1, exifBuf, rec.gpsBuf.data());
        if (i == 0 && exifBuf[20] >= 1 && exifBuf[20] <= 8) r.orientation = exifBuf[20];
      } else if (type == 5) {
        extract_rgbe_exif(path.c_str(), exifBuf);
      }
      if (exifBuf[0] != 0 || s.toneMapOnly) {
        if (i == 0 && type >= 10 && s.chkAutoLensCorrection) FindLens(r, path, exifBuf);
        float *row = &rec.exifArr[7 * i];
        for (int k = 0; k < 7; ++k) row[k] = float(exifBuf[k]);
        bool duplicate = false;
        for (size_t j = 0; j < i && !duplicate; ++j) {
          const float *o = &rec.exifArr[7 * j];
          duplicate = o[0] == row[0] && o[1] == row[1] && o[2] == row[2] && o[3] == row[3] && o[5] == row[5];
        }
        if (!duplicate) ++r.nExifFound;
      } else if (s.spareMem && s.evSpacing == 0.0f) {
        Say(stderr, "Could not retrieve exposure information from EXIF data - Please provide the EV spacing "
                             "with option -e (for instance -e 2.0 for two EVs difference between the exposures).\n");
        return -111;
      }
      if (i > 0) {
        constant_exif(rec.savedExif.data(), exifBuf);
      } else {
        rec.savedExif = rec.exifBuf;
        const int len = exifBuf[19], offset = exifBuf[18];
        if (debug) Say(stdout, "iptcLen: %d   offset: %d\n", len, offset);
        // A crafted file can state any length: only a positive one is read.
        r.iptc.assign(size_t(std::max(len, 0)) + 1, 0);
        if (len >= 1 && offset >= 1) {
          const int got = read_iptc(path.c_str(), len, offset, r.iptc.data());
          if (debug) Say(stdout, "retour read_iptc: %d\n", got);
          r.iptcLen = got >= 1 ? len : 0;
        }
      }
    }
  }
  if (r.spp > 3) r.spp = 3;
  if (type == 5 || type == 6) r.spp = 3;
  return 0;
}

// Lens correction of source i; the set is repacked at the corrected (cropped) size as it goes.
void CorrectLens(SetRun &r, size_t i, const std::string &path) {
  if (debug2) Say(stdout, "About to do lens correction on image %d\n", int(i));
  unsigned char *slot = r.images.data() + i * r.imageStride;
  std::vector<unsigned char> corrected(r.imageStride);
  int dimensions[3] = {r.w, r.h, r.spp * r.w};
  if (lensCorrectionWithLens(path.c_str(), r.lensModel.c_str(), r.lensInfo.c_str(), r.lensAperture,
                             r.lensFocalLength, r.lensCorrectionIndex, dimensions, 0, r.spp, r.bps, slot,
                             corrected.data()) != 1)
    return;
  const size_t newStride = size_t(r.spp) * dimensions[0] * dimensions[1] * size_t(r.bps / 8);
  if (newStride > r.imageStride) return;
  std::memcpy(r.images.data() + i * newStride, corrected.data(), newStride);
  if (i + 1 == r.s->fileCount && (dimensions[0] != r.w || dimensions[1] != r.h)) {
    r.w = dimensions[0];
    r.h = dimensions[1];
    r.imageStride = newStride;
  }
}

// Runs job(0) .. job(count - 1) on up to nThreads threads (this one included); a thread that
// cannot start leaves its share to the others.
template <class Job>
void RunOnThreads(int nThreads, size_t count, Job job) {
  std::atomic<size_t> next{0};
  auto worker = [&]() {
    for (size_t i = next++; i < count; i = next++) job(i);
  };
  std::vector<std::thread> threads;
  const size_t extra = std::min(count, size_t(std::max(1, std::min(nThreads, 32)))) - 1;
  for (size_t t = 0; t < extra; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error &) {
      break;
    }
  }
  worker();
  for (std::thread &t : threads) t.join();
}

// Source i, a whole TIFF, JPEG or PSD file, into its slot (a PSD file's pixels at the offset
// found when the set was read).
int ReadWhole(SetRun &r, size_t i, unsigned char *slot) {
  const char *path = r.s->inFiles[i].c_str();
  if (r.s->typeFichier == 1) return VLreadtifflat(path, 0, r.w, r.h, r.spp, r.bps, slot);
  if (r.s->typeFichier == 2) return VLreadjpgflat(path, slot);
  int infos[72] = {0};
  getPsdInfo(path, infos);
  infos[7] = r.s->records.psdOffset[i];
  return load_psd(1, path, infos, r.spp * r.w, slot);
}

// Stage 2: every source into one buffer, back to back.
int LoadSources(SetRun &r, int iStripe = 0, int linesPerStrip = 0) {
  CommandLineSettings &s = *r.s;
  r.imageStride = size_t(r.spp) * r.w * r.h * size_t(r.bps / 8);
  // The JPEG and TIFF readers write every row or fail, which ends the run: their slots are not
  // cleared first (the stripes of strip mode reuse one buffer). The other readers may leave
  // bytes of a slot unwritten.
  const bool readersFillAll = s.typeFichier == 1 || s.typeFichier == 2;
  try {
    if (readersFillAll) SizeForOverwrite(r.images, r.imageStride * s.fileCount);
    else r.images.assign(r.imageStride * s.fileCount, 0);
  } catch (const std::bad_alloc &) {
    Say(stdout, "Could not allocate memory for imagesBuffer.\n");
    return -40;
  }
  // Whole JPEG, TIFF and PSD files are decoded side by side on up to nbProc threads, each into
  // its own slot; what they report is then taken in the order of the files, as one after another.
  std::vector<int> decoded(s.fileCount, 0);
  const bool sideBySide =
      linesPerStrip == 0 && (s.typeFichier == 1 || s.typeFichier == 2 || s.typeFichier == 3) && s.nbProc > 1;
  if (sideBySide)
    RunOnThreads(s.nbProc, s.fileCount,
                 [&](size_t i) { decoded[i] = ReadWhole(r, i, r.images.data() + i * r.imageStride); });
  std::vector<int> infos(72, 0);
  for (size_t i = 0; i < s.fileCount; ++i) {
    const std::string &path = s.inFiles[i];
    unsigned char *slot = r.images.data() + i * r.imageStride;
    int res;
    if (s.typeFichier == 1 && linesPerStrip > 0) {
      res = vl_read_strip_tif(path.c_str(), 0, iStripe, linesPerStrip, r.w, r.h, r.spp, r.bps, slot);
      if (debug) Say(stdout, "retour readtif=%d\n", res);
    } else if (s.typeFichier == kTypeSharedMemory) {
      res = readSharedMemory(path.c_str(), r.w, r.h, r.spp, r.bps, slot);
    } else if (s.typeFichier > 3) {
      if (debug || isCL) Say(stdout, "converting RAW file # %d ...\n", int(i) + 1);
      std::fill(infos.begin(), infos.end(), 0);
      // The converter writes at most the size it is given, into this source's slot.
      infos[0] = r.w;
      infos[1] = r.h;
      infos[3] = 16;
      const int convParam[4] = {s.conversionType, s.valCC, s.valTemperature, 0};
      res = raw_convert(s.nbProc, path.c_str(), convParam, infos.data(), 0, 0, 1, slot);
      if (debug) Say(stdout, "Return code raw conv: %d\n", res);
      if (res >= 0 && i == 0) r.rawColorScalingNoHL = float(infos[19]) / 1000.0f;
      if (res >= 0 && (infos[0] < r.w || infos[1] < r.h)) {
        if (i > 0) {
          Say(stdout, "Could not read source image %s.\n", path.c_str());
          return -113;
        }
        // The first photo converted smaller than announced: the set takes its size, and the
        // photo is repacked at the new stride (it was written at its own width).
        r.w = infos[0];
        r.h = infos[1];
        r.imageStride = size_t(r.spp) * r.w * r.h * size_t(r.bps / 8);
        if (debug) {
          Say(stdout, "wImage=%d, hImage=%d, imageStride=%zu", r.w, r.h, r.imageStride);
          std::fflush(stdout);
        }
      }
    } else {
      res = sideBySide ? decoded[i] : ReadWhole(r, i, slot);
      if (debug && s.typeFichier == 1) Say(stdout, "retour readtif=%d\n", res);
    }
    if (res < 0) {
      Say(stdout, "Could not read source image (%d) %s.\n", res, path.c_str());
      return -113;
    }
    if (r.lensCorrectionIndex != -1) CorrectLens(r, i, path);
  }
  return 0;
}

void Exposures(SetRun &r) {
  CommandLineSettings &s = *r.s;
  const int n = int(s.fileCount);
  std::vector<float> &deltaT = s.records.deltaT;
  if (debug) Say(stdout, "HDR expos, forceEv=%d, nExifFound=%d\n", s.forceEV, r.nExifFound);
  if (r.nExifFound < n || s.forceEV) {
    std::vector<int> medians(size_t(n), 0);
    mediane_images(n, r.w, r.h, r.spp * r.w, r.spp, r.bps, r.images.data(), medians.data());
    if (isCL)
      for (int i = 0; i < n; ++i) Say(stdout, "image # %d  mediane: %d\n", i, medians[size_t(i)]);
    guess_ev(0, n, medians.data(), deltaT.data(), s.evSpacing);
    if (debug || isCL)
      for (int i = 0; i < n; ++i)
        Say(stdout, "--- image%d  moyBuf: %d  deltaT: %1.8f\n", i, medians[size_t(i)], deltaT[size_t(i)]);
  } else {
    std::vector<float> &arr = s.records.exifArr;
    if (debug || isCL)
      for (int i = 0; i < n; ++i)
        Say(stdout, "image # %d  Shutter: %1.2f/%1.2f - Aperture: %1.2f/%1.2f  - ISO: %1.0f \n", i, arr[7 * i],
                    arr[7 * i + 1], arr[7 * i + 2], arr[7 * i + 3], arr[7 * i + 5]);
    get_ev(n, arr.data());
    for (int i = 0; i < n; ++i) deltaT[size_t(i)] = arr[size_t(i)];
  }
  std::vector<int> order(static_cast<size_t>(n), 0);
  fClassementCroissant(n, deltaT.data(), order.data());
  r.medianImage = order[size_t(n / 2)];
}

void ReduceSourceNoise(SetRun &r) {
  CommandLineSettings &s = *r.s;
  if (!s.needReduceNoise || s.noiseReductionType == ENoiseReductionType_MergedImage) return;
  const int n = int(s.fileCount);
  const int tile = s.nbProc < 2 ? 2048 : 512;
  Human("Reducing noise...");
  Driven("1005");
  std::vector<int> order(static_cast<size_t>(n), 0);
  fClassementCroissant(n, s.records.deltaT.data(), order.data());
  const int count = s.noiseReductionType == ENoiseReductionType_UnderExposed ? n / 2
                    : s.noiseReductionType == ENoiseReductionType_NormalAndUnderExposed ? (n + 1) / 2
                                                                                        : n;
  float nrParams[21];
  nr_def(nrParams);
  nrParams[0] = float(s.noiseReductionStrength) / 100.0f;
  PixelBuffer out, work;
  SizeZeroed(out, r.imageStride);
  SizeZeroed(work, mem4denoise(r.w, r.h, tile, s.nbProc));
  for (int k = 0; k < count; ++k) {
    unsigned char *src = r.images.data() + size_t(order[size_t(k)]) * r.imageStride;
    if (denoise2(r.w, r.h, r.spp, r.spp * r.w, r.bps, tile, s.nbProc, nrParams, work.data(), src, out.data()) >= 0)
      std::memcpy(src, out.data(), r.imageStride);
  }
}

void Align(SetRun &r) {
  CommandLineSettings &s = *r.s;
  if (s.needAlign != 1 && s.needAlign != 2) return;
  if (isCL) Say(stdout, "Aligning...  0%%");
  Driven("1010");
  std::fflush(stdout);
  int newSize[2] = {s.chkUncrop, 0};
  int res;
  if (s.needAlign == 1) {
    res = tr_align(s.alignMaxShiftPercent / 100.0f, int(s.fileCount), r.w, r.h, r.spp, r.bps, newSize,
                   r.images.data(), progressMade);
  } else {
    const int sx = int(float(r.w) * s.alignMaxShiftPercent / 100.0f);
    const int sy = int(float(r.h) * s.alignMaxShiftPercent / 100.0f);
    res = rt_align(s.nbProc, sx, sy, s.alignPerspective, int(s.fileCount), r.w, r.h, r.spp, r.bps, newSize,
                   r.images.data(), progressMade);
  }
  if (isCL) Say(stdout, "\n");
  if (res < 0) return;
  if (isCL)
    Say(stdout, "Maximum alignment shift: %d  - Old size: %d x %d  - New size: %d x %d\n", res, r.w, r.h,
                newSize[0], newSize[1]);
  // The aligned photos are packed at their new size.
  r.w = newSize[0];
  r.h = newSize[1];
  r.imageStride = size_t(r.spp) * r.w * r.h * size_t(r.bps / 8);
}

// Saves a result, while the run goes on when it may; after(result) gives text printed behind
// the save's own messages.
void Save(SetRun &r, const SaveRequest &q, const unsigned char *image,
          std::function<std::string(int)> after = {}) {
  r.saver->Save(q, image, std::move(after));
}

// "s" of the alignment options: each aligned source is saved as a picture of its own.
void SaveAlignedSources(SetRun &r) {
  CommandLineSettings &s = *r.s;
  if (!s.chkOutputAlign || s.needAlign == 0 || s.typeFichier >= 10 || s.useSharedMemRegions) return;
  int infos[16] = {r.w, r.h, r.spp, r.bps, r.xRes < 72 ? 300 : r.xRes, r.yRes < 72 ? 300 : r.yRes, r.lProfil};
  infos[10] = r.orientation;
  std::vector<float> zeros(kMethodParamCount, 0.0f);
  std::vector<int> exifBuf(60, 0), gpsBuf(24, 0);
  PixelBuffer result(r.imageStride);  // each source is copied over it whole
  for (size_t i = 0; i < s.fileCount; ++i) {
    std::memcpy(result.data(), r.images.data() + i * r.imageStride, r.imageStride);
    std::fill(exifBuf.begin(), exifBuf.end(), 0);
    std::fill(gpsBuf.begin(), gpsBuf.end(), 0);
    get_exif_data(s.inFiles[i].c_str(), s.typeFichier - 1, exifBuf.data(), gpsBuf.data());
    SaveRequest q;
    q.resPath = AlignedName(s, i);
    q.metaSrcPath = s.inFiles[0];
    q.resTypeFichier = s.typeFichier == 2 ? 2 : 1;
    q.jpegQual = s.jpegQual;
    q.inSaveInfos = infos;
    q.profileBuf = r.profile.data();
    q.savedExif = exifBuf.data();
    q.gpsBuf = gpsBuf.data();
    q.iptcLen = r.iptcLen;
    q.iptcBuf = r.iptc.data();
    q.tmParam = zeros.data();
    q.keyword = &s.tagKeyword;
    q.longEdgeOut = s.outputLongEdge;
    q.shortEdgeOut = s.outputShortEdge;
    q.calcShortEdgeOut = s.outputCalcShortEdge;
    q.nbProc = s.nbProc;
    q.sharpenParams = s.sharpenParams;
    q.contrastParams = s.contrastParams;
    // Saved while the next source is copied and the run goes on; the saver keeps its own copy of
    // the picture and of this source's metadata cells.
    Save(r, q, result.data(), [path = q.resPath](int res) {
      return debug ? "retour=" + std::to_string(res) + "  saved aligned image as: " + path + " \n" : std::string();
    });
  }
}

// Corrections of the merged image: chromatic aberration and noise.
void CorrectMerged(SetRun &r) {
  CommandLineSettings &s = *r.s;
  // The image a correction replaced takes the next correction's output.
  PixelBuffer out;
  if (s.needReduceCA) {
    Human("Reducing chromatic aberrations...");
    SizeZeroed(out, r.hdr.size());
    if (ca_correct(r.w, r.h, r.w * 4, 32, nullptr, r.hdr.data(), 0, out.data()) >= 1) r.hdr.swap(out);
  }
  if (s.needReduceNoise && s.noiseReductionType == ENoiseReductionType_MergedImage) {
    Human("Reducing noise...");
    if (!isCL) Say(stdout, "1005\n");
    SizeZeroed(out, r.hdr.size());
    if (denoise1(0, r.w, r.h, r.w * 4, 3, 32, r.hdr.data(), out.data()) >= 1) r.hdr.swap(out);
  }
}

void DescribeResults(SetRun &r) {
  CommandLineSettings &s = *r.s;
  int *si = r.saveInfos;
  si[0] = r.w;
  si[1] = r.h;
  si[2] = r.spp;
  si[3] = s.ldrBits;
  const bool forced300 = s.typeFichier > 3;
  si[4] = r.xRes < 72 || forced300 ? 300 : r.xRes;
  si[5] = r.yRes < 72 || forced300 ? 300 : r.yRes;
  si[6] = r.lProfil;
  si[10] = r.orientation;
  r.is16to8 = s.ldrBits == 8 && r.bps == 16 ? 1 : 0;
  const size_t rowOut = size_t(r.spp) * r.w;
  r.outBufSize = r.bps == 16 ? rowOut * r.h * 2 : rowOut * r.h * size_t(s.ldrBits / 8);
  r.resTypeFichier = s.ldrBits == 16 ? 1 : s.initResType;
  if (debug) Say(stdout, "bps: %d  initResType: %d resTypeFichier: %d\n", s.ldrBits, s.initResType, r.resTypeFichier);
}

// Relative EVs of the sources and, for ghost removal, the kept source and the ghost mask.
int GhostMask(SetRun &r) {
  CommandLineSettings &s = *r.s;
  const bool blends = s.processingMethods.HasBlendWithOriginal();
  if (!s.needGhostRemoval && !blends) return 0;
  const int n = int(s.fileCount);
  const std::vector<float> &deltaT = s.records.deltaT;
  float params[18] = {0};
  const int a = s.ghostDetectionAmount;
  params[0] = a <= 24 ? 160.0f - 2.4f * a : a <= 49 ? 130.0f - 1.2f * a : 95.0f - 0.5f * a;
  std::vector<int> order(static_cast<size_t>(n), 0);
  fClassementCroissant(n, deltaT.data(), order.data());
  r.relativeEv.assign(size_t(n), 0.0f);
  for (int i = 0; i < n; ++i) r.relativeEv[size_t(i)] = std::log2(deltaT[size_t(i)] / deltaT[size_t(r.medianImage)]);
  if (!s.needGhostRemoval) return 0;
  const float selected = s.ghostEvSelectedBaseExpo;
  int kept = order[size_t(n - 1)];
  for (int k = 1; k < n; ++k) {
    const float ev = r.relativeEv[size_t(order[size_t(k)])];
    if (ev > selected) {
      const float previous = r.relativeEv[size_t(order[size_t(k - 1)])];
      kept = selected - previous < ev - selected ? order[size_t(k - 1)] : order[size_t(k)];
      break;
    }
  }
  if (debug) Say(stdout, "Setting base to %d\n", kept);
  // One bit per pixel, the last byte partly used.
  r.ghostMask.assign((size_t(r.w) * r.h + 7) / 8, 0);
  const float spacing = r.nExifFound == n ? -1.0f : s.evSpacing;
  std::vector<float> ev(deltaT.begin(), deltaT.begin() + n);
  const int res = vl_ghost_detect(params, n, r.w, r.h, r.spp, r.bps, spacing, 0, ev.data(), r.images.data(),
                                  r.ghostMask.data());
  if (debug) Say(stdout, "----- PICKED PHOTO#%d\n", kept);
  if (res == -4) {
    SayFailed("Detecting ghosts", res);
    return -4;
  }
  r.indexFixedExpo.assign(size_t(n), -1);
  r.indexFixedExpo[0] = kept;
  return 0;
}

// Merge with ghost removal: the kept source is blended back into the merged image where the
// mask shows ghosts.
int MergeWithoutGhosts(SetRun &r, const float *dTcur, float ev, float *curve) {
  CommandLineSettings &s = *r.s;
  const int n = int(s.fileCount);
  const size_t pixels = size_t(r.w) * r.h;
  size_t lenPyram = pixels;
  for (int lw = r.w, lh = r.h, k = 0; k < std::min(r.w, r.h); ++k) {
    lw = (lw + 1) / 2;
    lh = (lh + 1) / 2;
    lenPyram += size_t(lw) * lh;
  }
  // The kept source and the merged image fill the sources whole; the deghosting's work area
  // starts cleared.
  PixelBuffer sources, out;
  try {
    SizeForOverwrite(sources, size_t(r.spp) * pixels + pixels * 4);
    SizeZeroed(out, 2 * size_t(r.spp) * lenPyram);
  } catch (const std::bad_alloc &) {
    Say(stdout, "Insufficient memory to apply ghost removal.  Please try processing without this option.\n");
    return -4;
  }
  float pixDim[3] = {0, 0, 0};
  std::vector<float> dT(dTcur, dTcur + n);
  int res = vl_hdr_merge(nullptr, 1, n, r.w, r.h, r.spp, ev, r.bps, 0, curve, dT.data(), r.images.data(), pixDim,
                         sources.data() + size_t(r.spp) * pixels);
  if (res == -4)
    Say(stdout, "Insufficient memory to merge the photos with ghost removal.  Please try processing without this option.\n");
  if (res < 0) return res;
  const int kept = r.indexFixedExpo[0];
  const unsigned char *src = r.images.data() + size_t(kept) * r.imageStride;
  const size_t samples = size_t(r.spp) * pixels;
  if (r.bps == 16) {
    const unsigned short *s16 = reinterpret_cast<const unsigned short *>(src);
    for (size_t k = 0; k < samples; ++k) sources[k] = (unsigned char)(s16[k] >> 8);
  } else {
    std::memcpy(sources.data(), src, samples);
  }
  float normalizedExpos[2] = {s.records.deltaT[size_t(kept)], 0.0f};
  float params[18] = {0};
  optim_param_struct optim;
  init_optim_param(&optim);
  optim.nbProc = s.nbProc;
  res = vl_deghost(optim, nullptr, params, 2, r.w, r.h, 0, 0, 3, 32, 32, 16, 32, lenPyram, 0, 0.0f, normalizedExpos,
                   sources.data(), r.indexFixedExpo.data(), reinterpret_cast<char *>(r.ghostMask.data()), pixDim,
                   out.data());
  if (res == -4) Say(stdout, "Insufficient memory to apply ghost removal.  Please try processing without this option.\n");
  if (res < 0) return res;
  std::memcpy(r.hdr.data(), out.data(), pixels * 4);
  return 0;
}

int Merge(SetRun &r, int mode = 1, float *pixDimOut = nullptr) {
  CommandLineSettings &s = *r.s;
  const int n = int(s.fileCount);
  // The merge writes every pixel (the stripes of strip mode reuse one buffer).
  try {
    SizeForOverwrite(r.hdr, size_t(r.w) * r.h * 4);
  } catch (const std::bad_alloc &) {
    Say(stdout, "Could not allocate memory for HDR Image.\n");
    return -43;
  }
  std::vector<float> curve(size_t(1) << r.bps, 0.0f);
  int curveType = s.curveType;
  if (r.lProfil >= 1 && curveType < 2) {
    float gamma = 2.2f;
    if (trc_from_profile(r.profile.data(), r.lProfil, &gamma) >= 1 && s.typeFichier <= 3) {
      curve[0] = gamma;
      curveType = 1;
    }
  }
  // "-cu 1" asks for the curve the camera applied; nothing here recovers it, and without a
  // profile gamma the merge would be given a gamma of 0 (a flat curve, which it refuses). The
  // sources are then merged with the curve "-cu 0" gives them.
  if (curveType == 1 && !(curve[0] > 0.0f)) {
    curveType = 0;
    if (isCL && !r.curveFallbackSaid)
      Say(stdout, "The tone curve applied to the source images cannot be recovered (option -cu 1): the curve of "
                  "their color profile is used, as with -cu 0.\n");
    r.curveFallbackSaid = true;
  }
  float pixDim[3] = {0, 0, 0};
  if (mode == 1) {
    if (isCL) Say(stdout, "Merging %d image files to HDR...\n", n);
    Driven("1103");
  }
  std::vector<float> dTcur(s.records.deltaT.begin(), s.records.deltaT.begin() + n);
  const float ev = r.nExifFound == n && !s.forceEV ? -1.0f : s.evSpacing;
  if (s.needGhostRemoval && !r.indexFixedExpo.empty()) {
    if (int res = MergeWithoutGhosts(r, dTcur.data(), ev, curve.data())) return res;
    if (pixDimOut) std::memcpy(pixDimOut, pixDim, sizeof pixDim);
    return 0;
  }
  const int res = vl_hdr_merge(nullptr, mode, n, r.w, r.h, r.spp, ev, r.bps, curveType, curve.data(), dTcur.data(),
                               r.images.data(), pixDim, r.hdr.data());
  if (res == -4) Say(stdout, "Insufficient memory to merge to 32-bit image.\n");
  if (res < 0) return res;
  if (debug) Say(stdout, "Number of rows processed - HDRI generation: %d \n", res);
  if (pixDimOut) std::memcpy(pixDimOut, pixDim, sizeof pixDim);
  return 0;
}

// Reads the stripe-written Radiance file back whole and gives its black and saturated pixels
// the smallest and largest values of all stripes, as grey pixels.
int replaceOutliersWithMinMax(int nStripeCount, const float *stripeMin, const float *stripeMax, const char *outFile,
                              int wImage, int hImage, unsigned char *hdrImage) {
  float lo = stripeMin[0], hi = stripeMax[0];
  for (int k = 1; k < nStripeCount; ++k) {
    lo = std::min(lo, stripeMin[k]);
    hi = std::max(hi, stripeMax[k]);
  }
  if (debug2) Say(stdout, "replaceOutliersWithMinMax: %1.4f  %1.4f\n", lo, hi);
  const int res = vl_io_read_rgbe(wImage, hImage, outFile, hdrImage);
  if (debug2) Say(stdout, "vl_io_read_rgbe: %d\n", res);
  if (res < 0) return res;
  auto grey = [](float v, unsigned char *m, unsigned char *e) {
    int ex = 0;
    const float f = std::frexp(v, &ex);
    *m = (unsigned char)std::min(255, std::max(0, int(256.0f * f)));
    *e = (unsigned char)((ex + 128) & 0xff);
  };
  unsigned char mLo, eLo, mHi, eHi;
  grey(lo, &mLo, &eLo);
  grey(hi, &mHi, &eHi);
  long atMax = 0, atZero = 0;
  for (int j = 0; j < hImage; ++j) {
    unsigned char *row = hdrImage + size_t(4) * wImage * j;
    for (int i = 0; i < wImage; ++i) {
      unsigned char &e = row[3 * wImage + i];
      if (e != 255 && e != 0) continue;
      const bool top = e == 255;
      (top ? atMax : atZero)++;
      const unsigned char m = top ? mHi : mLo;
      row[i] = row[wImage + i] = row[2 * wImage + i] = m;
      e = top ? eHi : eLo;
    }
  }
  if (debug || debug2) {
    const double total = double(wImage) * hImage;
    Say(stdout, "pix at max: %ld %1.3f  - pix at 0: %ld %1.3f\n", atMax, 100.0 * atMax / total, atZero,
                100.0 * atZero / total);
  }
  return hImage;
}

// Whether the HDR file replaces a file of its name rather than taking the next free number
// (Rule of the tone-mapping runs, which read it back); a source is never replaced.
bool HdrReplaces(SetRun &r, const char *ext) {
  CommandLineSettings &s = *r.s;
  bool overwrite = HdrOverwrites(s);
  for (const std::string &src : s.inFiles)
    if (SameFile(s.hdrPath + ext, src)) overwrite = false;
  return overwrite;
}

// The whole HDR file takes its final name, or with "-h remove" none at all: it is then read back
// through the run's descriptor only and goes with the run, whatever ends it. Before, a path
// that reads it back is kept.
int PublishHdr(SetRun &r, const char *ext) {
  CommandLineSettings &s = *r.s;
  KeepForReadBack(r, ext);
  if (s.removeHDRI) {
    // Without a path to read it back, the merged image simply stays in memory.
    r.hdrStage.Abandon();
    s.hdrPath += ext;
    return 0;
  }
  std::string path;
  const bool overwrite = HdrReplaces(r, ext);
  if (r.hdrStage.Publish(overwrite, &path) != 0) return -1;
  s.hdrPath = path;
  if (r.hdrReadPath.empty()) r.hdrReadPath = path;
  return 0;
}

// Temporary files that runs killed in the output folders left, and the private scratch folders
// of runs that are gone.
void RemoveStaleFiles(SetRun &r) {
  CommandLineSettings &s = *r.s;
  auto folderOf = [](const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  };
  const std::string results = folderOf(HdrName(r.naming));
  RemoveStaleOutputs(results);
  if (s.chkOutputAlign && s.fileCount > 0) {
    const std::string aligned = folderOf(AlignedName(s, 0));
    if (aligned != results) RemoveStaleOutputs(aligned);
  }
  RemoveStaleScratchFolders();
  if (s.hasScratchDiskDirectory && !s.scratchDiskDirectory.empty()) RemoveStaleScratchFolders(s.scratchDiskDirectory);
}

int WriteHdrFile(SetRun &r) {
  CommandLineSettings &s = *r.s;
  SetRecords &rec = s.records;
  s.hdrPath = HdrName(r.naming);
  const bool tiff = !s.saveEXR && (s.saveTIF32 || s.saveTIF16);
  // With "-h remove" and "-mk" the merged image stays in memory only.
  if (!tiff && s.removeHDRI && s.keepHDRInMemory) return 0;
  const char *ext = s.saveEXR ? ".exr" : tiff ? ".tif" : ".hdr";
  const std::string finalName = s.hdrPath + ext;
  std::vector<float> floats;
  if (tiff) {
    try {
      floats.assign(size_t(r.w) * r.h * 3, 0.0f);
    } catch (const std::bad_alloc &) {
      return -4;
    }
  }
  if (r.hdrStage.Create(s.hdrPath, ext) != 0) return -1;
  const std::string temp = r.hdrStage.Path();
  int written;
  errno = 0;
  if (s.saveEXR) {
    r.hdrIsExr = true;
    written = vlexr_save(temp.c_str(), r.w, r.h, 3, r.hdr.data());
  } else if (tiff) {
    const int res = rgbe2fp(r.w, r.h, r.w * 3, s.saveNormalisedTIF, s.saveTIF16, r.hdr.data(), floats.data());
    if (res <= 0) {
      r.hdrStage.Abandon();
      return res;
    }
    // The float file's samples are linear: it carries the linear form of the sources' profile,
    // taken from the program's data folder, or none.
    std::vector<unsigned char> linear;
    if (r.lProfil >= 1) {
      char name[33] = {0};
      const int kind = get_profile_name(r.lProfil, r.profile.data(), name);
      const char *linearName = kind == 4    ? "sRGBLinear.icc"
                               : kind == 9  ? "AdobeRGBLinear.icc"
                               : kind == 12 ? "ProPhotoRGBLinear.icc"
                                            : nullptr;
      if (linearName) linear = OwnProfile(s, linearName);
    }
    int tifInfos[16] = {r.w, r.h, 3, s.saveTIF16 ? 3216 : 32, r.saveInfos[4], r.saveInfos[5], int(linear.size())};
    tifInfos[10] = r.orientation;
    errno = 0;
    written = buf2tif(reinterpret_cast<unsigned char *>(floats.data()), tifInfos, r.w * (s.saveTIF16 ? 6 : 12),
                      linear.empty() ? nullptr : linear.data(), rec.savedExif.data(), rec.gpsBuf.data(), r.iptcLen,
                      r.iptc.data(), 0, nullptr, 0, nullptr, temp.c_str());
  } else {
    rec.rgbwCoord[0] = -1.0f;
    char name[33] = {0};
    if (r.lProfil >= 1) get_profile_name(r.lProfil, r.profile.data(), name);
    written = vl_io_rgbe_write(temp.c_str(), r.w, r.h, rec.savedExif.data(), rec.rgbwCoord.data(), name,
                               r.hdr.data());
  }
  const int err = errno;
  if (written <= 0) {
    // Nothing of a failed write stays, under any name; tone mapping works from memory.
    r.hdrStage.Abandon();
    if (!ReportNoRoom(finalName, err)) Say(stderr, "Could not write %s.\n", finalName.c_str());
    s.hdrPath = finalName;
    r.allWritten = false;
    return 0;
  }
  if (int res = PublishHdr(r, ext)) return res;
  if (!tiff) Driven("5000");
  // The merged image is released once its file is written, for the fusion methods' room or
  // the scratch-disk mode's; tone mapping then reads the file back. The tone-mapping methods
  // read no float TIFF: that image stays. A Radiance file reads back byte for byte what was
  // written, so without a fusion step or the scratch-disk mode the image stays too (an OpenEXR
  // file holds half floats, whose reading differs).
  const bool readBackSame = !s.saveEXR && !s.scratchDisk && !s.processingMethods.HasBlendingMethod();
  if (!tiff && !readBackSame && !s.keepHDRInMemory && !r.hdrReadPath.empty()) {
    r.hdr.clear();
    r.hdr.shrink_to_fit();
  }
  return 0;
}

SaveRequest BaseRequest(SetRun &r, const ProcessingMethod &m, int code, const float *params, int is16to8,
                        const std::string *keyword, const std::string &metaSrc) {
  CommandLineSettings &s = *r.s;
  SaveRequest q;
  q.resPath = ResultName(r.naming, s, m);
  q.metaSrcPath = metaSrc;
  q.resTypeFichier = r.resTypeFichier;
  q.jpegQual = s.jpegQual;
  q.inSaveInfos = r.saveInfos;
  q.is16to8 = is16to8;
  q.profileBuf = r.profile.data();
  q.savedExif = s.records.savedExif.data();
  q.gpsBuf = s.records.gpsBuf.data();
  q.iptcLen = r.iptcLen;
  q.iptcBuf = r.iptc.data();
  q.tmMethod = code;
  q.tmParam = params;
  q.keyword = keyword;
  q.longEdgeOut = s.outputLongEdge;
  q.shortEdgeOut = s.outputShortEdge;
  q.calcShortEdgeOut = s.outputCalcShortEdge;
  q.nbProc = s.nbProc;
  q.sharpenParams = s.sharpenParams;
  q.contrastParams = s.contrastParams;
  // The whole set's sources, when they are still held, for a method that blends with them.
  if (!s.spareMem && !r.images.empty() && r.images.size() >= r.imageStride * s.fileCount &&
      r.relativeEv.size() == s.fileCount) {
    q.numSrcImgs = int(s.fileCount);
    q.photoEVs = r.relativeEv.data();
    q.bpsSrc = r.bps;
    q.srcImgs = r.images.data();
    // Fusion results are turned when saved, tone-mapped ones were made from the turned image.
    q.origFlip = r.saveInfos[14] != 0 ? r.saveInfos[14] : r.mergedTurn;
  }
  return q;
}

// The driven-mode line that ends a method's list, when its last result was written.
std::string ListDone(int lastResult) { return lastResult >= 1 && !isCL ? "5000\n" : ""; }

// Settings files of the Two Images method, or without any method's settings, are listed but
// no step of the command line runs them: said, rather than silently dropped.
void AnnounceUnrunnable(SetRun &r) {
  ProcessingMethodList &methods = r.s->processingMethods;
  for (int k = 0; k < methods.GetSize(); ++k) {
    const int code = methods[k].GetMethod();
    const bool runs = (code >= 1 && code <= 4) || (code >= 10 && code <= 15 && code != EBlendingType_TwoImages);
    if (runs) continue;
    if (code == EBlendingType_TwoImages)
      Say(stdout, "Method %d (Two Images) cannot be run from the command line; no result is written for it.\n", k);
    else
      Say(stdout, "Method %d has no processing settings; no result is written for it.\n", k);
    std::fflush(stdout);
    r.allWritten = false;
  }
}

// Keeps the sources in an unnamed scratch file while a fusion uses their buffer as scratch,
// and puts them back.
class SourcesAside {
 public:
  int Save(const CommandLineSettings &s, const unsigned char *data, size_t bytes) {
    std::string folder = s.hasScratchDiskDirectory && !s.scratchDiskDirectory.empty() ? s.scratchDiskDirectory : "";
    if (folder.empty()) {
      char t[4096];
      if (GetTempPath(int(sizeof t), t) <= 0) return -1;
      folder = t;
    }
    if (!file_.Create(folder, "ad10")) return -4;
    if (save_buffer(file_.Name().c_str(), data, bytes) != int64_t(bytes)) {
      file_.Close();
      return -4;
    }
    bytes_ = bytes;
    return 0;
  }
  int Restore(unsigned char *data) {
    if (file_.Name().empty()) return 0;
    size_t got = 0;
    const int res = load_buffer(file_.Name().c_str(), data, bytes_, &got);
    file_.Close();
    return res == 1 && got == bytes_ ? 0 : -5;
  }

 private:
  ScratchFile file_;
  size_t bytes_ = 0;
};

// Whether Natural and Interior fusion fit in memory: the estimate of their needs against nine
// tenths of the free memory, or 700 MiB when less (or nothing) is known.
bool NaturalFitsInMemory(SetRun &r) {
  CommandLineSettings &s = *r.s;
  if (!s.processingMethods.HasMethod(EBlendingType_Adjust)) {
    if (debug) Say(stdout, "Process in RAM after memNeeded: %d\n", 1);
    return true;
  }
  const size_t pixelSize = size_t(r.bps / 8) * r.spp;
  if (debug) Say(stdout, "pixelSize: %ld\n", long(pixelSize));
  const size_t memNeeded = size_t(r.w) * r.h * ((pixelSize + 4) * s.fileCount + pixelSize + 21);
  if (debug)
    Say(stdout, "memNeeded: %lu wImage: %ld hImage: %ld fileCount: %ld\n", (unsigned long)memNeeded, long(r.w),
                long(r.h), long(s.fileCount));
  const size_t limit = fusionMemoryLimit(getFreeMemory());
  if (debug) Say(stdout, "memNeeded: %zu  Limit: %zu\n", memNeeded, limit);
  return memNeeded <= limit;
}

// RAW photos are linear: the brighter half is given its tone curve before fusion.
int EnhanceRawSources(SetRun &r) {
  CommandLineSettings &s = *r.s;
  if (s.typeFichier < 10) return 0;
  if (!s.processingMethods.HasBlendingMethod() && !s.processingMethods.HasBlendWithOriginal()) return 0;
  const int n = int(s.fileCount);
  if (r.images.size() < r.imageStride * size_t(n)) return 0;
  std::vector<int> order(static_cast<size_t>(n), 0);
  fClassementCroissant(n, s.records.deltaT.data(), order.data());
  for (int k = n == 1 ? 1 : n / 2; k < n; ++k) {
    unsigned char *src = r.images.data() + size_t(order[size_t(k)]) * r.imageStride;
    const int res = enhanceRawConvertedImage(r.rawColorScalingNoHL, 2.0f, s.nbProc, r.w, r.h, r.spp * r.w, r.bps, src);
    if (debug) Say(stdout, "Right after calling enhanceRawConvertedImage, retour=%d\n", res);
    if (res < 0) {
      SayFailed("Brightening the RAW sources", res);
      return res;
    }
  }
  r.rawColorScalingNoHL = 0.0f;
  return 0;
}

int Fusions(SetRun &r) {
  CommandLineSettings &s = *r.s;
  ProcessingMethodList &methods = s.processingMethods;
  // RAW sources are brightened for a tone-mapped result that blends with them too.
  if (int res = EnhanceRawSources(r)) return res;
  if (!methods.HasBlendingMethod()) return 0;
  const int n = int(s.fileCount);
  dim_param_struct dim;
  init_dim_param(&dim);
  dim.wImage = r.w;
  dim.hImage = r.h;
  dim.spp = r.spp;
  dim.bpsIn = r.bps;
  dim.bpsOut = r.blendLdrBits;
  dim.rowIn = r.spp * r.w;
  dim.rowOut = r.spp * r.w;
  dim.isBGR = 0;
  const std::string &median = s.inFiles[size_t(r.medianImage)];
  std::vector<float> zeros(kMethodParamCount, 0.0f);
  PixelBuffer result;
  auto allocate = [&](size_t bytes) {
    try {
      SizeZeroed(result, bytes);
      return true;
    } catch (const std::bad_alloc &) {
      Say(stdout, "Could not allocate memory for resultImage.\n");
      return false;
    }
  };
  auto save = [&](const ProcessingMethod &m, int code, const float *params, const std::string &meta) {
    Save(r, BaseRequest(r, m, code, params, r.blendIs16to8, &s.tagKeyword, meta), result.data());
  };

  // Average, then the Intensive methods in list order, then Auto.
  std::vector<int> classic;
  for (int code : {int(EBlendingType_Average), int(EBlendingType_Intensive), int(EBlendingType_Auto)})
    for (int k = 0; k < methods.GetSize(); ++k)
      if (methods[k].GetMethod() == code) classic.push_back(k);
  for (int k : classic) {
    ProcessingMethod &m = methods[k];
    int res;
    switch (m.GetMethod()) {
      case EBlendingType_Average:
        Human("Combining using Average...");
        DrivenId(1100, m.GetID());
        if (!allocate(r.outBufSize)) return -42;
        res = moyenne(s.nbProc, m.GetParams(), nullptr, n, r.images.data(), result.data(), dim);
        if (debug) Say(stdout, "retour Average: %d\n", res);
        if (res >= 1) save(m, 0, zeros.data(), s.inFiles[0]);
        else r.allWritten = false;
        break;
      case EBlendingType_Intensive:
        if (isCL)
          Say(stdout, "Combining using Intensive (radius: %d  strength: %f  saturation: %f) ...\n",
                      s.valRadiusIntensive, s.valStrengthIntensive, s.valSatIntensive);
        DrivenId(1104, m.GetID());
        if (!allocate(r.outBufSize)) return -42;
        res = vl_combi_intensive(s.nbProc, m.GetParams(), nullptr, n, 0, r.images.data(), dim, result.data());
        // Only a fusion that succeeded gives a picture worth saving.
        if (res >= 0) save(m, EBlendingType_Intensive, m.GetParams(), median);
        else r.allWritten = false;
        break;
      case EBlendingType_Auto: {
        Human("Combining using Auto...");
        DrivenId(1101, m.GetID());
        if (!allocate(r.outBufSize)) return -42;
        // Scratch of its own, so that the sources stay as they are.
        PixelBuffer mask;
        try {
          SizeZeroed(mask, size_t(r.w) * r.h * 2);
        } catch (const std::bad_alloc &) {
          Say(stdout, "Could not allocate memory for tempBuf.\n");
          return -41;
        }
        std::fflush(stdout);
        res = hsauto(n, r.w, r.h, r.spp * r.w, 0, r.bps, r.blendLdrBits, r.spp, mask.data(), r.images.data(),
                     result.data());
        if (res >= 1) save(m, 0, zeros.data(), median);
        else r.allWritten = false;
        break;
      }
      default:
        break;
    }
  }

  // Natural, then Interior, each in list order. Out of core the fusion uses the sources'
  // buffer as scratch: when they are needed afterwards they are kept aside in a scratch file.
  std::vector<int> natural;
  for (int code : {int(EBlendingType_Adjust), int(EBlendingType_Realistic)})
    for (int k = 0; k < methods.GetSize(); ++k)
      if (methods[k].GetMethod() == code) natural.push_back(k);
  if (natural.empty()) return 0;
  const bool processInRAM = NaturalFitsInMemory(r);
  // Out of core the fusion keeps the photos, weight maps and pyramids in three scratch files,
  // removed on every way out of here (and with the program's other scratch files on a signal).
  char tempPaths[3 * 4097] = {0};
  char *tempList[3] = {nullptr, nullptr, nullptr};
  struct TempFiles {
    char *paths;
    bool made = false;
    ~TempFiles() {
      if (made) removeTempPaths(3, paths);
    }
  } temps{tempPaths};
  if (!processInRAM) {
    const std::string folder =
        RunScratchFolder(s.hasScratchDiskDirectory ? s.scratchDiskDirectory : std::string());
    temps.made = !folder.empty() && getTempPathsArray(folder.c_str(), 3, "temp", tempPaths, tempList) > 0;
  }
  const size_t lenPyram = size_t(pyram_len(r.w, r.h));
  if (debug) Say(stdout, "lenPyram=%zu\n", lenPyram);
  if (!allocate(size_t(r.spp) * lenPyram * 4)) return -42;
  std::vector<int> noFixed(size_t(n), -1);
  const bool ghosts = s.needGhostRemoval && !r.indexFixedExpo.empty();
  for (size_t k = 0; k < natural.size(); ++k) {
    ProcessingMethod &m = methods[natural[k]];
    const bool isNatural = m.GetMethod() == EBlendingType_Adjust;
    const bool inMemory = !isNatural || processInRAM || !temps.made;
    if (isCL) Say(stdout, "Combining using %s...\n", isNatural ? "Natural" : "Interior");
    DrivenId(1102, m.GetID());
    const bool needed = k + 1 < natural.size() || m.HasBlendWithOriginal() ||
                        methods.HasToneMappingMethodWithBlendWithOriginal();
    // In memory the sources stay as they are (Interior's realistic pass puts back what it
    // borrows from the backup below); out of core they are overwritten.
    const std::string step = std::string("Combining using ") + (isNatural ? "Natural" : "Interior");
    SourcesAside aside;
    if (needed && !inMemory) {
      if (int res = aside.Save(s, r.images.data(), r.imageStride * s.fileCount)) {
        SayFailed(step, res, "the sources could not be kept aside in a scratch file");
        return res;
      }
    }
    PixelBuffer backup;
    if (!isNatural) {
      try {
        SizeZeroed(backup, 2 * r.imageStride);
      } catch (const std::bad_alloc &) {
        SayFailed(step, -4);
        return -4;
      }
    }
    std::vector<float> params(m.GetParams(), m.GetParams() + kMethodParamCount);
    if (!isNatural) params[9] = 1.0f;
    optim_param_struct optim;
    init_optim_param(&optim);
    optim.nbProc = s.nbProc;
    optim.readFromDisk = inMemory ? 0 : 1;
    if (!inMemory) {
      optim.sourceFile = tempList[0];
      optim.tempFile1 = tempList[1];
      optim.tempFile2 = tempList[2];
    }
    std::vector<float> exposures(s.records.deltaT.begin(), s.records.deltaT.begin() + n);
    if (k > 0) std::fill(result.begin(), result.end(), 0);  // a fresh buffer is zeroed already
    const int res = vl_fusion5(optim, nullptr, params.data(), nullptr, n, dim, 16, 16, int(m.GetParams()[7]), 0.0f,
                               exposures.data(), backup.empty() ? nullptr : backup.data(), r.images.data(),
                               ghosts ? r.indexFixedExpo.data() : noFixed.data(),
                               ghosts ? reinterpret_cast<char *>(r.ghostMask.data()) : nullptr, 0, result.data());
    if (debug) Say(stdout, "Right after calling vl_fusion5, retour=%d\n", res);
    if (res < 0) {
      SayFailed(step + " of the " + Size(r.w, r.h) + " images", res);
      return res;
    }
    if (int back = aside.Restore(r.images.data())) {
      SayFailed(step, back, "the sources kept aside could not be read back");
      return back;
    }
    if (res > 0) save(m, m.GetMethod(), m.GetParams(), median);
    else r.allWritten = false;
  }
  return 0;
}

// The six scratch files of the Dozevev Urudiruz's scratch-disk mode, in "-sd" or the standard
// temporary folder: unnamed files the library opens through their descriptors.
int MakeScratch(const CommandLineSettings &s, ScratchFile *files) {
  std::string folder;
  if (s.hasScratchDiskDirectory && !s.scratchDiskDirectory.empty()) {
    if (s.scratchDiskDirectory.size() >= 4083) return -1;
    folder = s.scratchDiskDirectory;
  } else {
    char t[4083];
    if (GetTempPath(int(sizeof t), t) <= 0) return -1;
    folder = t;
  }
  for (int f = 0; f < 6; ++f) {
    if (!files[f].Create(folder, "tm1" + std::to_string(f))) {
      for (int k = 0; k < f; ++k) files[k].Close();
      return -2;
    }
  }
  return 0;
}

// The merged image for tone mapping: the one in memory, the HDR file this run wrote (through
// its own descriptor), or the HDR input file.
int LoadHdrForToneMapping(SetRun &r) {
  CommandLineSettings &s = *r.s;
  if (!r.hdr.empty()) return 0;
  // The readers fill the image whole or fail, which ends the run.
  try {
    SizeForOverwrite(r.hdr, size_t(r.w) * r.h * 4);
  } catch (const std::bad_alloc &) {
    return -4;
  }
  const std::string &path = r.hdrReadPath.empty() ? s.hdrPath : r.hdrReadPath;
  int res;
  if (s.typeFichier == 6 || r.hdrIsExr) {
    float pixDim[3];
    res = vlexr_read_checked(path.c_str(), r.w, r.h, pixDim, r.hdr.data());
  } else {
    res = vl_io_read_rgbe(r.w, r.h, path.c_str(), r.hdr.data());
  }
  if (res <= 0) {
    Say(stdout, "Could not read source image (%d) %s.\n", res, s.hdrPath.c_str());
    return -113;
  }
  return 0;
}

int ToneMappings(SetRun &r) {
  CommandLineSettings &s = *r.s;
  ProcessingMethodList &methods = s.processingMethods;
  if (!methods.HasToneMappingMethod()) return 0;
  if (s.toneMapOnly) {
    r.saveInfos[0] = r.w;
    r.saveInfos[1] = r.h;
    r.saveInfos[2] = r.spp;
    r.saveInfos[3] = s.ldrBits;
    r.saveInfos[4] = r.xRes < 72 ? 300 : r.xRes;
    r.saveInfos[5] = r.yRes < 72 ? 300 : r.yRes;
    r.saveInfos[6] = r.lProfil;
    r.saveInfos[10] = r.orientation;
  }
  // The float file's description must not describe the tone-mapped results.
  r.saveInfos[2] = r.spp;
  r.saveInfos[3] = s.ldrBits;
  r.saveInfos[14] = 0;
  if (s.hasTagKeyword && !s.tagKeyword.empty()) {
    const int kl = int(s.tagKeyword.size());
    std::vector<unsigned char> block(size_t(r.iptcLen) + kl + 5 + (r.iptcLen == 0 ? 7 : 0));
    if (add_iptc_keyword(r.iptcLen, r.iptc.data(), kl, reinterpret_cast<const unsigned char *>(s.tagKeyword.data()),
                         block.data()) >= 1) {
      r.iptc = block;
      r.iptcLen = int(block.size());
    }
  }
  r.resTypeFichier = s.ldrBits == 16 ? 1 : s.initResType;
  // Scratch-disk mode of the Dozevev Urudiruz reads the Radiance file itself; every other
  // method works on the image, read back when it was released.
  const std::string &hdrSource = r.hdrReadPath.empty() ? s.hdrPath : r.hdrReadPath;
  const bool enhancerOnDisk = s.scratchDisk && s.typeFichier != 6 && EndsWith(s.hdrPath, ".hdr") &&
                              (s.toneMapOnly || !r.hdrReadPath.empty());
  if (!enhancerOnDisk || methods.HasMethod(EToneMappingMethod_VeduVeduvivodu) ||
      methods.HasMethod(EToneMappingMethod_VavovaveVavidavod) || methods.HasMethod(EToneMappingMethod_ReviRuzavivu)) {
    if (int res = LoadHdrForToneMapping(r)) return res;
  }
  const std::string &median = s.toneMapOnly ? s.inFiles[0] : s.inFiles[size_t(r.medianImage)];

  dim_param_struct dim;
  init_dim_param(&dim);
  dim.wImage = r.w;
  dim.hImage = r.h;
  dim.spp = r.spp;
  dim.bpsIn = 32;
  dim.bpsOut = s.ldrBits;
  dim.rowIn = dim.rowOut = r.spp * r.w;
  optim_param_struct optim;
  init_optim_param(&optim);
  optim.nbProc = s.nbProc;
  float expLUT[256];
  exp_lut(expLUT, -8);
  const size_t resultBytes = size_t(s.ldrBits / 8) * r.spp * r.w * r.h;

  struct Kind {
    EToneMappingMethod code;
    int driven;
    const char *name;
  };
  static const Kind kinds[] = {{EToneMappingMethod_DozevevUrudiruz, 1201, "Dozevev Urudiruz"},
                               {EToneMappingMethod_VeduVeduvivodu, 1202, "Vedu Veduvivodu"},
                               {EToneMappingMethod_VavovaveVavidavod, 1203, "Vavovave Vavidavod"},
                               {EToneMappingMethod_ReviRuzavivu, 1204, "Revi Ruzavivu"}};
  float stats[16] = {0};
  if (methods.HasMethod(EToneMappingMethod_VeduVeduvivodu)) logMinMaxMoy(r.w, r.h, expLUT, r.hdr.data(), stats);
  for (const Kind &kind : kinds) {
    ProcessingMethodList list = methods.GetListOf(kind.code);
    if (list.GetSize() == 0) continue;
    // The buffers serve every method of the kind in turn (the saves take copies); the next
    // kind sizes its own.
    PixelBuffer work, result;
    ScratchFile diskScratch[6];
    bool haveDiskScratch = false;
    if (kind.code == EToneMappingMethod_DozevevUrudiruz && enhancerOnDisk) {
      errno = 0;
      if (int res = MakeScratch(s, diskScratch)) {
        const int err = errno;
        const std::string folder = s.hasScratchDiskDirectory && !s.scratchDiskDirectory.empty()
                                       ? s.scratchDiskDirectory : std::string("the temporary folder");
        SayFailed("Making the scratch files of Dozevev Urudiruz in " + folder, res,
                  err ? std::strerror(err) : "no scratch file name could be made");
        return res;
      }
      haveDiskScratch = true;
    }
    for (int k = 0; k < list.GetSize(); ++k) {
      ProcessingMethod &m = list[k];
      int is16to8 = 0;
      if (isCL) Say(stdout, "Tone Mapping with %s...\n", kind.name);
      DrivenId(kind.driven, m.GetID());
      if (debug)
        for (int p = 0; p < 14; ++p) Say(stdout, "tmParam[%d]: %f\n", p, m.GetParams()[p]);
      unsigned char *out = nullptr;
      int res;
      try {
        switch (kind.code) {
          case EToneMappingMethod_DozevevUrudiruz: {
            optim_param_struct o = optim;
            o.methodType = 1;
            dim_param_struct d = dim;
            // Scratch-disk mode keeps the solve's data in six private scratch files and reads
            // the Radiance file itself; it renders 16 bits on one thread.
            const bool onDisk = haveDiskScratch;
            if (onDisk) {
              d.bpsOut = 16;
              o.readFromDisk = 1;
              o.nbProc = 1;
              o.sourceFile = const_cast<char *>(hdrSource.c_str());
              char **slots[6] = {&o.tempFile0, &o.tempFile1, &o.tempFile2, &o.tempFile3, &o.tempFile4, &o.tempFile5};
              for (int f = 0; f < 6; ++f) *slots[f] = const_cast<char *>(diskScratch[f].Name().c_str());
            }
            size_t lenInternal[3] = {0, 0, 0}, total = 0;
            mem4enhancer(0, d, m.GetParams(), lenInternal, &total);
            if (onDisk) total = std::max(lenInternal[0], size_t(r.w) * r.h * 6);
            SizeZeroed(work, std::max(total, size_t(d.bpsOut / 8) * r.spp * r.w * r.h));
            float lum[11] = {0};
            res = vl_tm_enhancer(0, d, o, m.GetParams(), nullptr, lum, expLUT, nullptr, nullptr,
                                 onDisk || r.hdr.empty() ? nullptr : reinterpret_cast<char *>(r.hdr.data()),
                                 reinterpret_cast<char *>(work.data()));
            out = work.data();
            is16to8 = onDisk && s.ldrBits == 8 ? 1 : 0;
            break;
          }
          case EToneMappingMethod_VeduVeduvivodu:
            SizeZeroed(result, resultBytes);
            res = tm_simple(dim, m.GetParams(), nullptr, stats, expLUT, optim, r.hdr.data(), result.data());
            out = result.data();
            break;
          case EToneMappingMethod_VavovaveVavidavod:
            SizeZeroed(work, size_t(pyram_len2(r.w, r.h)) * 4);
            SizeZeroed(result, std::max(resultBytes, size_t(r.w) * r.h * 4));
            res = vl_tm_optimizer(dim, optim, nullptr, m.GetParams(), nullptr, 0, reinterpret_cast<char *>(work.data()),
                                  r.hdr.data(), 0, result.data());
            out = result.data();
            break;
          default:
            SizeZeroed(result, resultBytes);
            res = vl_tm_balancer(dim, optim, 0, m.GetParams(), nullptr, nullptr, r.hdr.data(), result.data());
            out = result.data();
            break;
        }
      } catch (const std::bad_alloc &) {
        SayFailed(std::string("Tone mapping with ") + kind.name, -4);
        return -4;
      }
      if (res < 0) {
        const char *why = nullptr;
        if (res == -5 && kind.code == EToneMappingMethod_VeduVeduvivodu)
          why = "the HDR image has one brightness only, there is no range to map";
        else if (res != -4 && kind.code == EToneMappingMethod_DozevevUrudiruz && std::min(r.w, r.h) < 10)
          why = "it needs an image of at least 10 pixels on each side";
        SayFailed(std::string("Tone mapping with ") + kind.name + " of the " + Size(r.w, r.h) + " image", res, why);
        return res;
      }
      Save(r, BaseRequest(r, m, kind.code, m.GetParams(), is16to8, nullptr, median), out,
           k + 1 == list.GetSize() ? ListDone : std::function<std::string(int)>());
    }
  }
  return 0;
}

// Strip mode: each stripe of rows of every source is loaded, merged and appended to the
// Radiance file; the file is then read back whole, its outliers replaced, and written again.
int MergeInStripes(SetRun &r) {
  CommandLineSettings &s = *r.s;
  SetRecords &rec = s.records;
  if (s.saveTIF16 || s.saveTIF32) {
    // Those writers take the whole image at once; a stripe-by-stripe run has only its rows.
    Say(stdout, "Strip-by-strip merging saves the HDR image in the Radiance format only.\n");
    return -300;
  }
  // The stripes are appended to a Radiance file whatever format was asked for.
  if (s.saveEXR) {
    Human("Strip-by-strip merging saves the HDR image in the Radiance format (.hdr), not OpenEXR.");
    s.saveEXR = 0;
  }
  const int n = int(s.fileCount);
  const int jMax = r.h;
  const int linesPerStrip = LinesPerStrip(r.w, r.spp, n, r.bps);
  const int stripeCount = (jMax + linesPerStrip - 1) / linesPerStrip;
  if (debug2) Say(stdout, "hImage=%d  linesPerStrip=%d  stripeCount=%d\n", jMax, linesPerStrip, stripeCount);
  std::vector<float> stripeMin(size_t(stripeCount), 0.0f), stripeMax(size_t(stripeCount), 0.0f);
  DescribeResults(r);
  s.hdrPath = HdrName(r.naming);
  const std::string finalName = s.hdrPath + ".hdr";
  // The stripes go to a temporary file, which takes the HDR file's name once it is whole.
  if (r.hdrStage.Create(s.hdrPath, ".hdr") != 0) return -1;
  const std::string path = r.hdrStage.Path();
  rec.rgbwCoord[0] = -1.0f;
  auto fail = [&](int code) {
    r.hdrStage.Abandon();
    return code;
  };
  auto failWrite = [&]() {
    if (!ReportNoRoom(finalName, errno)) Say(stderr, "Could not write %s.\n", finalName.c_str());
    return fail(-1);
  };
  if (isCL) Say(stdout, "Merging %d image files to HDR - processing %d strips, one at at time...\n", n, stripeCount);
  Driven("1110");
  for (int iStripe = 0; iStripe < stripeCount; ++iStripe) {
    r.h = iStripe == stripeCount - 1 ? jMax - iStripe * linesPerStrip : linesPerStrip;
    if (int res = LoadSources(r, iStripe, linesPerStrip)) return fail(res);
    if (iStripe == 0) Exposures(r);
    float pixDim[3] = {0, 0, 0};
    if (int res = Merge(r, 2, pixDim)) return fail(res);
    stripeMin[size_t(iStripe)] = pixDim[0] / 256.0f;
    stripeMax[size_t(iStripe)] = pixDim[1] / 256.0f;
    if (isCL) Say(stdout, "stripe%d min-max:  %1.4f   %1.4f\n", iStripe, pixDim[0], pixDim[1]);
    errno = 0;
    const int res = vl_write_strip_rgbe(path.c_str(), iStripe, r.h, r.w, jMax, rec.rgbwCoord.data(), r.hdr.data());
    if (res <= 0) return failWrite();
    if (isCL) Say(stdout, "Strip # %d processed (%d lines)\n", iStripe + 1, r.h);
    if (!isCL) {
      Say(stdout, "%d\n", iStripe + 1501);
      std::fflush(stdout);
    }
  }
  r.images.clear();
  r.images.shrink_to_fit();
  r.h = jMax;
  r.saveInfos[1] = jMax;
  Human("Final processing HDR image... ");
  // Read back whole, or not used.
  try {
    SizeForOverwrite(r.hdr, size_t(r.w) * jMax * 4);
  } catch (const std::bad_alloc &) {
    Human("Could not allocate memory for final processing.");
    r.hdr.clear();
    return PublishHdr(r, ".hdr");
  }
  if (replaceOutliersWithMinMax(stripeCount, stripeMin.data(), stripeMax.data(), path.c_str(), r.w, jMax,
                                r.hdr.data()) > 0) {
    char name[33] = {0};
    if (r.lProfil >= 1) get_profile_name(r.lProfil, r.profile.data(), name);
    errno = 0;
    if (vl_io_rgbe_write(path.c_str(), r.w, jMax, rec.savedExif.data(), rec.rgbwCoord.data(), name, r.hdr.data()) > 0)
      Driven("5000");
    else
      return failWrite();
  } else {
    r.hdr.clear();
  }
  if (int res = PublishHdr(r, ".hdr")) return res;
  // Tone mapping reads the file back.
  if (!s.keepHDRInMemory && !r.hdrReadPath.empty()) {
    r.hdr.clear();
    r.hdr.shrink_to_fit();
  }
  return 0;
}

// The merged image of a set whose camera asked for a turn is turned upright here; the
// results made from it then describe upright pixels.
void TurnMergedUpright(SetRun &r) {
  r.saveInfos[14] = 0;
  if (r.flip != 3 && r.flip != 5 && r.flip != 6) return;
  // A rotation that succeeds writes every pixel of its output.
  PixelBuffer turned(r.hdr.size());
  int res;
  if (r.flip == 3) {
    PixelBuffer quarter(r.hdr.size());
    res = rot_hdr(90, r.w, r.h, r.hdr.data(), quarter.data());
    if (res >= 1) res = rot_hdr(90, r.h, r.w, quarter.data(), turned.data());
  } else {
    res = rot_hdr(r.flip == 5 ? 270 : 90, r.w, r.h, r.hdr.data(), turned.data());
  }
  if (res < 1) return;
  r.hdr.swap(turned);
  r.mergedTurn = r.flip;
  r.orientation = 1;
  r.saveInfos[10] = 1;
  if (r.flip != 3) {
    std::swap(r.w, r.h);
    r.saveInfos[0] = r.w;
    r.saveInfos[1] = r.h;
    r.dimensionsFlipped = true;
  }
}

int Run(SetRun &r) {
  CommandLineSettings &s = *r.s;
  if (int res = ReadSources(r)) return res;
  r.naming = SetUpNaming(s);
  RemoveStaleFiles(r);
  AnnounceUnrunnable(r);
  if (s.toneMapOnly) {
    r.lProfil = 0;
    return ToneMappings(r);
  }
  if (s.spareMem) {
    // Only one stripe of the sources is ever held: there is nothing whole to blend with.
    if (isCL && s.processingMethods.HasBlendWithOriginal())
      Say(stdout, "Results are not blended with the source images when merging strip by strip.\n");
    if (int res = MergeInStripes(r)) return res;
    return ToneMappings(r);
  }
  if (int res = LoadSources(r)) return res;
  Exposures(r);
  ReduceSourceNoise(r);
  Align(r);
  SaveAlignedSources(r);
  DescribeResults(r);
  if (int res = GhostMask(r)) return res;
  if (s.chkGenerateHDR) {
    if (int res = Merge(r)) return res;
    TurnMergedUpright(r);
    CorrectMerged(r);
    if (int res = WriteHdrFile(r)) return res;
  }
  if (s.processingMethods.HasBlendingMethod()) {
    // Fusion works on the sources as stored; its results are turned when saved.
    if (r.dimensionsFlipped) {
      std::swap(r.w, r.h);
      r.saveInfos[0] = r.w;
      r.saveInfos[1] = r.h;
    }
    r.saveInfos[14] = r.flip;
  }
  if (int res = Fusions(r)) return res;
  if (r.dimensionsFlipped && s.processingMethods.HasBlendingMethod()) {
    std::swap(r.w, r.h);
    r.saveInfos[0] = r.w;
    r.saveInfos[1] = r.h;
  }
  r.saveInfos[14] = 0;
  if (!s.processingMethods.HasToneMappingMethodWithBlendWithOriginal()) {
    r.images.clear();
    r.images.shrink_to_fit();
  }
  // With "-h remove" the HDR file never took a name: it goes with its descriptor.
  return ToneMappings(r);
}

}  // namespace

int RunSet(CommandLineSettings *s) {
  // The merge, the ghost mask, the Auto blend and the Radiance writer take no thread count of
  // their own: they run on this thread's OpenMP count, which "-mp" gives.
  omp_set_num_threads(s->nbProc);
  SetRun r;
  r.s = s;
  // At most a few results are saved at once: each holds a copy of its image.
  ResultSaver saver(std::min(s->nbProc, 4));
  r.saver = &saver;
  int res;
  try {
    res = Run(r);
  } catch (const std::bad_alloc &) {
    SayFailed("Processing the set", -4);
    res = -4;
  }
  saver.Finish();
  if (res >= 0 && saver.OutOfMemory()) {
    SayFailed("Processing the set", -4);
    res = -4;
  }
  if (res < 0) return res;
  return r.allWritten && saver.AllWritten() ? 0 : 1;
}
