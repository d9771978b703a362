#include "finish.h"

#include "clisettings.h"
#include "clutils.h"
#include "half.h"
#include "naming.h"
#include "outputfile.h"
#include "pixelbuffer.h"
#include "savepool.h"
#include "scratch.h"
#include "windowsemulation.h"
#include "vantelo-coloradjust.h"
#include "vantelo-core.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"
#include "vantelo-tonemap.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

const char *metadataTool = "/usr/bin/exiftool";

namespace {

// Target size of the "-rs" resize; false when the image already fits.
bool ResizeTarget(const SaveRequest &r, int w, int h, int *nw, int *nh) {
  if (r.longEdgeOut <= 0 || r.shortEdgeOut <= 0) return false;
  const bool landscape = w > h;
  const int longSide = landscape ? w : h, shortSide = landscape ? h : w;
  if (longSide <= r.longEdgeOut && shortSide <= r.shortEdgeOut) return false;
  const int tLong = std::min(r.longEdgeOut, longSide);
  int tShort = std::min(r.shortEdgeOut, shortSide);
  if (r.calcShortEdgeOut) tShort = int(float(tLong) / (float(longSide) / float(shortSide)));
  if (tShort < 1) tShort = 1;
  *nw = landscape ? tLong : tShort;
  *nh = landscape ? tShort : tLong;
  return true;
}

// A turn of the camera's flip code (3: half turn, 5 and 6: quarter turns) from w x h into out,
// whose size the caller made for w x h pixels of spp samples at bps bits. Result of the
// rotation (1 or more when turned); 0 for another flip code.
int TurnUpright(int flip, int bps, int w, int h, int spp, const unsigned char *in, unsigned char *out) {
  if (flip == 5 || flip == 6) return rot_ldr(flip == 5 ? 270 : 90, bps, w, h, w * spp, spp, h * spp, in, out);
  if (flip != 3) return 0;
  // A half turn is two quarter turns (a turn that succeeds writes every pixel).
  PixelBuffer quarter(size_t(w) * h * spp * (bps / 8));
  const int rr = rot_ldr(90, bps, w, h, w * spp, spp, h * spp, in, quarter.data());
  return rr >= 1 ? rot_ldr(90, bps, h, w, h * spp, spp, w * spp, quarter.data(), out) : rr;
}

// Lays the source the method's settings ask for over the result (w x h, upright). The sources
// are turned the way the result was turned first. Leaves the result as it was on failure.
void BlendWithSources(const SaveRequest &r, int srcFlip, int w, int h, int spp, int bps, unsigned char *result) {
  if (!r.srcImgs || r.numSrcImgs < 1 || !r.tmParam || !(r.tmParam[51] > 0.0f)) return;
  if (r.bpsSrc != 8 && r.bpsSrc != 16) return;
  const size_t one = size_t(w) * h * spp * (r.bpsSrc / 8);
  const unsigned char *sources = r.srcImgs;
  PixelBuffer turned;
  if (srcFlip == 3 || srcFlip == 5 || srcFlip == 6) {
    // Stored as the camera left them: h x w for the quarter turns.
    const int sw = srcFlip == 3 ? w : h, sh = srcFlip == 3 ? h : w;
    turned.resize(one * size_t(r.numSrcImgs));  // each turn writes its source's every pixel
    for (int k = 0; k < r.numSrcImgs; ++k)
      if (TurnUpright(srcFlip, r.bpsSrc, sw, sh, spp, r.srcImgs + one * k, turned.data() + one * k) < 1) return;
    sources = turned.data();
  }
  dim_param_struct dim;
  init_dim_param(&dim);
  dim.wImage = w;
  dim.hImage = h;
  dim.spp = spp;
  dim.bpsIn = r.bpsSrc;
  dim.bpsOut = bps;
  dim.rowIn = dim.rowOut = w * spp;
  dim.isBGR = 0;
  const int res = vl_blend(r.nbProc, r.numSrcImgs, const_cast<float *>(r.tmParam), const_cast<float *>(r.photoEVs),
                           nullptr, const_cast<unsigned char *>(sources), dim, result);
  if (debug) Say(stdout, "retour vl_blend: %d\n", res);
}

}  // namespace

int finishAndSaveResultImage(const SaveRequest &req, unsigned char *inResultImage, std::string *writtenPath) {
  const int metaType = DetermineTypeFichier(req.metaSrcPath);
  int saveInfos[16] = {0};
  std::memcpy(saveInfos, req.inSaveInfos, 14 * sizeof(int));
  saveInfos[7] = req.is16to8;
  const int flip = req.inSaveInfos[14];
  int w = saveInfos[0], h = saveInfos[1];
  const int spp = saveInfos[2];
  const int bps = req.is16to8 ? 16 : saveInfos[3];
  if (debug)
    Say(stdout, "InSaveImage: wImage=%d, hImage=%d, bps=%d, spp=%d, flip=%d\n", w, h, saveInfos[3], spp, flip);
  unsigned char *result = inResultImage;
  // Written whole by the turn and the resampling, and used only when they succeed.
  PixelBuffer rotated, resized;

  // Results of sets whose camera asked for a turn are 16-bit (RAW sets). The sources of a
  // result that is turned here are turned with it.
  int srcFlip = req.origFlip;
  if (flip == 5 || flip == 6 || flip == 3) {
    rotated.resize(size_t(w) * h * spp * 2);
    const int rr = TurnUpright(flip, 16, w, h, spp, result, rotated.data());
    if (rr < 1 && srcFlip == flip) srcFlip = 0;
    if (rr >= 1) {
      result = rotated.data();
      if (flip != 3) std::swap(w, h);
      saveInfos[0] = w;
      saveInfos[1] = h;
      // The pixels are upright now: the file must not ask a viewer to turn them again.
      saveInfos[10] = 1;
    } else {
      Say(stdout, "Got Error from rotation: %d\n", rr);
    }
  }

  std::vector<unsigned char> iptcWithKeyword;
  int iptcLen = req.iptcLen;
  const unsigned char *iptcBuf = req.iptcBuf;
  if (req.keyword && !req.keyword->empty()) {
    const int kl = int(req.keyword->size());
    iptcWithKeyword.assign(size_t(iptcLen) + kl + 5 + (iptcLen == 0 ? 7 : 0), 0);
    if (add_iptc_keyword(iptcLen, iptcBuf, kl, reinterpret_cast<const unsigned char *>(req.keyword->data()),
                         iptcWithKeyword.data()) > 0) {
      iptcLen = int(iptcWithKeyword.size());
      iptcBuf = iptcWithKeyword.data();
    }
  }

  BlendWithSources(req, srcFlip, w, h, spp, bps, result);

  int nw = 0, nh = 0;
  if (ResizeTarget(req, w, h, &nw, &nh)) {
    resized.resize(size_t(nw) * nh * spp * (bps / 8));
    if (vl_downsample(w, h, w * spp, nw, nh, nw * spp, spp, bps, result, resized.data()) > 0) {
      result = resized.data();
      w = saveInfos[0] = nw;
      h = saveInfos[1] = nh;
    }
  }

  const bool sharpen = req.sharpenParams && req.sharpenParams[0] >= 1.0f;
  bool contrast = false;
  if (req.contrastParams)
    for (int k = 0; k < 4; ++k) contrast = contrast || req.contrastParams[k] >= 0.01f;
  if (sharpen || contrast) {
    std::vector<unsigned short> table(65536);
    if (contrast) {
      std::vector<int> lut(65536);
      get_contrast_lut(req.contrastParams, lut.data());
      for (int i = 0; i < 65536; ++i) table[size_t(i)] = (unsigned short)std::min(65535, std::max(0, lut[size_t(i)]));
    } else {
      for (int i = 0; i < 65536; ++i) table[size_t(i)] = (unsigned short)i;
    }
    std::vector<float> satTable(360, 0.0f);
    std::vector<unsigned char> hsl(size_t(w) * h * 3);
    get_hsl(req.nbProc, w, h, spp, 0, w * spp, bps, result, hsl.data());
    const float noSharpen[3] = {0, 0, 0};
    post_adj(req.nbProc, w, h, spp, 0, w * spp, bps, table.data(), satTable.data(),
             sharpen ? req.sharpenParams : noSharpen, hsl.data(), result);
  }

  const char *ext = req.resTypeFichier == 1 ? ".tif" : ".jpg";
  // Written and given its metadata under a temporary name beside the result; the whole file
  // then takes the first free name.
  StagedFile staged;
  if (staged.Create(req.resPath, ext) != 0) return -1;
  const std::string &temp = staged.Path();
  const unsigned char *profile = saveInfos[6] >= 1 ? req.profileBuf : nullptr;
  if (!profile) saveInfos[6] = 0;
  int written;
  errno = 0;
  if (req.resTypeFichier == 1) {
    const int bpr = req.inSaveInfos[3] / 8 * w * spp;
    written = buf2tif(result, saveInfos, bpr, profile, req.savedExif, req.gpsBuf, iptcLen, iptcBuf, req.tmMethod,
                      req.tmParam, 0, nullptr, temp.c_str());
  } else {
    written = VLwritejpg(temp.c_str(), req.jpegQual, saveInfos, w * spp, profile, req.savedExif, req.gpsBuf,
                         iptcLen, iptcBuf, req.tmMethod, req.tmParam, result);
  }
  if (written <= 0) {
    const int err = errno;
    staged.Abandon();  // nothing of a failed write stays behind
    const std::string name = req.resPath + ext;
    if (!ReportNoRoom(name, err) && isCL) Say(stdout, "Could not write %s (%d).\n", name.c_str(), written);
    return written;
  }
  int copied = 0;
  if (metaType == 1 || metaType == 2 || metaType >= 10) copied = saveMeta(req.metaSrcPath, temp, RunScratchFolder());
  std::string path;
  if (req.beforePublish) req.beforePublish();
  if (staged.Publish(false, &path) != 0) return -1;
  // A failed copy does not fail the result, but a photographer must learn that it carries none
  // of the camera's data.
  if (copied != 0 && isCL) Say(stdout, "%s\n", MetadataWarning(path, copied).c_str());
  if (!isCL) Say(stdout, "5000\n");
  if (writtenPath) *writtenPath = path;
  return written;
}

int rgbe2fp(int iMax, int jMax, int rowOut, int needNormalise, int convertToHalf, const unsigned char *rgbe,
            float *fpRes) {
  float table[256];
  for (int e = 0; e < 256; ++e) table[e] = std::ldexp(1.0f, e - 136);
  float minimum = 0.0f, scale = 1.0f;
  bool normalise = false;
  if (needNormalise) {
    float stats[16] = {0};
    float lut[256];
    exp_lut(lut, -8);
    if (logMinMaxMoy(iMax, jMax, lut, const_cast<unsigned char *>(rgbe), stats) >= 0) {
      minimum = std::exp(stats[0]);
      const float upper = std::exp(stats[4]);
      if (upper - minimum > 0.0f) {
        normalise = true;
        scale = 1.0f / (upper - minimum);
      }
    }
  }
  unsigned short *half = reinterpret_cast<unsigned short *>(fpRes);
  for (int j = 0; j < jMax; ++j) {
    const unsigned char *row = rgbe + size_t(4) * iMax * j;
    for (int i = 0; i < iMax; ++i) {
      const unsigned char e = row[3 * iMax + i];
      const size_t o = size_t(j) * rowOut + size_t(3) * i;
      for (int c = 0; c < 3; ++c) {
        float v = e == 0 ? 0.0f : row[c * iMax + i] * table[e];
        if (normalise && e != 0) v = std::max(0.0f, (v - minimum) * scale);
        if (convertToHalf) half[o + c] = floatToHalf(v);
        else fpRes[o + c] = v;
      }
    }
  }
  return jMax;
}

std::string MetadataWarning(const std::string &result, int copied) {
  std::string why;
  switch (copied) {
    case -1: why = "no scratch file could be made"; break;
    case kMetaCopyBadArgs: why = "the source photo could not be read"; break;
    case kMetaCopyNotStarted: why = "exiftool could not be started"; break;
    case kMetaCopyTimedOut: why = "exiftool did not finish in time"; break;
    case kMetaCopyNotUpdated: why = "exiftool updated no file"; break;
    default:
      if (copied < 0 && (-copied & 0x7f) == 0) why = "exiftool failed with status " + std::to_string((-copied >> 8) & 0xff);
      else if (copied < 0) why = "exiftool ended by signal " + std::to_string(-copied & 0x7f);
      else why = "exiftool failed (" + std::to_string(copied) + ")";
      break;
  }
  return "Warning: the camera metadata could not be copied into " + result + " (" + why + ").";
}

int saveMeta(const std::string &metaSrcImage, const std::string &metaOutputImage, const std::string &scratchFolder) {
  char tag[200];
  std::snprintf(tag, sizeof tag, "%s (%d-bit)", getApplicationNameWithFullVersion(), Is64Bit() ? 64 : 32);
  if (scratchFolder.empty() || scratchFolder.size() >= 4096) return -1;
  const std::string folder = scratchFolder;
  std::string thumb, work;
  if (!GetTempFileName(folder, "cl1", 0, &thumb)) return -1;
  if (!GetTempFileName(folder, "cl2", 0, &work)) {
    unlink(thumb.c_str());
    ScratchFiles::Forget(thumb.c_str());
    return -1;
  }
  const int res = wrapMetadata(metaSrcImage.c_str(), metaOutputImage.c_str(), metadataTool, thumb.c_str(),
                               work.c_str(), tag, 0);
  for (const std::string *f : {&thumb, &work}) {
    unlink(f->c_str());
    ScratchFiles::Forget(f->c_str());
  }
  return res;
}
