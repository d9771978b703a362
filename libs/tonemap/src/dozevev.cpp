// Entry of the gradient-domain operator: validates the source, lays the three stages (gradient
// attenuation, Poisson solve, final mapping) out in the caller's work buffer, optionally solves
// on a reduced image first and refines at full size, optionally keeps its intermediate data in
// the caller's temporary files, and supports reuse runs that redo only the colour stage.
#include "dozevev_internal.h"
#include "tmframe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAlign = 64;

size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// w*h plus `steps` further levels, each halving the last (rounding up) while both sides exceed
// `limit`; a level that cannot halve is counted again. The last size goes to *wLast, *hLast.
size_t pyramid_floats(int w, int h, int steps, int limit, int *wLast = nullptr, int *hLast = nullptr) {
  size_t total = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (int k = 0; k < steps; ++k) {
    if (w > limit && h > limit) {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    total += static_cast<size_t>(w) * static_cast<size_t>(h);
  }
  if (wLast) *wLast = w;
  if (hLast) *hLast = h;
  return total;
}

// Bytes per input sample as the stages read them: RGBE pixels are 4 bytes for 4 samples.
int input_bytes(int docType, int pluginPS) {
  if (docType == 0) return pluginPS == 10 ? 4 : 1;
  return docType == 1 ? 2 : 1;
}

bool has_hdr_extension(const char *path) {
  const char *dot = std::strrchr(path, '.');
  if (!dot || std::strlen(dot + 1) < 3) return false;
  return std::strncmp(dot + 1, "hdr", 3) == 0 || std::strncmp(dot + 1, "HDR", 3) == 0;
}

struct Freer {
  void *p = nullptr;
  ~Freer() { std::free(p); }
};

}  // namespace

extern "C" VL_EXPORT int mem4enhancer(int docType, dim_param_struct dim, float *tmParam, size_t *lenInternal,
                                      size_t *totalMemNeeded) {
  const int w = dim.wImage, h = dim.hImage;
  if (!tmParam || w < 1 || h < 1) {
    if (lenInternal) lenInternal[0] = lenInternal[1] = 0;
    if (totalMemNeeded) *totalMemNeeded = 0;
    return -1;
  }
  const size_t wh = static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t nOctet = (docType == 0 && dim.pluginPS == 10) ? 4 : (docType == 1 ? 2 : 1);
  const size_t rowIn = static_cast<size_t>(std::max(dim.rowIn, 0));
  const size_t rowOut = static_cast<size_t>(std::max(dim.rowOut, 0));
  const size_t sizeInImage = (docType == 0 && dim.pluginPS == 0) ? 4 * wh : rowIn * h * nOctet;
  // The output is written at the start of the second part with the output stride (or as packed
  // planes): size it by the largest stride, so that an RGBE source (whose rowIn is not used)
  // still leaves room for it.
  const size_t rowMax = std::max({rowIn, rowOut, static_cast<size_t>(w) * std::max(dim.spp, 1)});
  const size_t sizeOutImage = static_cast<size_t>(std::max(dim.bpsOut, 8) / 8) * rowMax * h;

  const bool slider = dz_slider_mode(tmParam);
  int radTm1 = 4, radTm2;
  if (!slider)
    radTm2 = 2 - std::min(std::max(dz_slot_int(tmParam[5]), -1000), 1000);
  else
    radTm2 = 0;
  const int nbW = static_cast<int>(0.5 + std::log2(w / 32.0));
  const int nbH = static_cast<int>(0.5 + std::log2(h / 32.0));
  radTm2 += (nbW + nbH) / 2;
  if (radTm2 <= 0) radTm2 = 1;
  if (slider) radTm1 = radTm2 + 3;
  radTm2 = std::min(radTm2, 40);
  radTm1 = std::min(radTm1, 43);

  const size_t lenPyramTm1 = pyramid_floats(w, h, radTm1, 5);
  const size_t lenPyramTm2 = pyramid_floats(w, h, radTm2, 9);
  const size_t P = std::max(lenPyramTm1, lenPyramTm2);
  // The output is finally moved to the start of the work buffer; the first part always has room
  // for a 16-bit output, so that it never reaches the map a reuse run finds at lenInternal[0]
  // (whatever depth that run asks for), and so that disk mode has its 6*w*h bytes.
  // Parts rounded to whole cache lines keep every float array of the layout aligned.
  const size_t part1 = round_up(std::max({4 * P, sizeInImage, 2 * rowMax * h}));
  const size_t part2 = round_up(std::max(4 * P, sizeOutImage));
  if (totalMemNeeded) *totalMemNeeded = part1 + part2;
  if (lenInternal) {
    lenInternal[0] = part1;
    lenInternal[1] = lenPyramTm2;
  }
  const int limW = static_cast<int>(std::log2(static_cast<double>(w))) - 1;
  const int limH = static_cast<int>(std::log2(static_cast<double>(h))) - 1;
  if (radTm2 >= limW) radTm2 = limW;
  if (radTm2 >= limH) radTm2 = limH;
  return std::max(radTm2, 1);
}

extern "C" VL_EXPORT int vl_tm_enhancer(int docType, dim_param_struct dimParam, optim_param_struct optimParam,
                                        float *tmParam, unsigned char *localAdjustmentMap, float *lumParam,
                                        float *expLUT, float *camCurve, ProgressCallback callback, char *pSource,
                                        char *tmWork) {
  if (!tmParam || !lumParam) return -1;
  if (docType < 0 || docType > 2) return -1;
  const int w = dimParam.wImage, h = dimParam.hImage, spp = dimParam.spp;
  if (w < 1 || h < 1 || spp < 1) return -1;
  if (dimParam.bpsOut != 8 && dimParam.bpsOut != 16) return -2;
  const bool planar = dimParam.colorPlanes == 3;
  if (!planar && static_cast<int64_t>(dimParam.rowOut) < static_cast<int64_t>(w) * spp) return -1;
  const bool floatInput = dimParam.pluginPS == 10;
  if (floatInput && docType != 0) return -1;
  if (docType > 0 || floatInput) {
    if (static_cast<int64_t>(dimParam.rowIn) < static_cast<int64_t>(w) * spp) return -1;
  }
  if (docType == 0 && !floatInput && !expLUT) return -1;
  if (docType > 0 && !camCurve) return -1;
  optimParam.nbProc = dz_clamp_threads(optimParam.nbProc);
  const bool disk = optimParam.readFromDisk != 0;
  const size_t wh = static_cast<size_t>(w) * static_cast<size_t>(h);

  // 1. Flags and derived sizes.
  const bool isSkipTonemapping = tmParam[19] == 1;
  const int needsReturnMappedImage = tmParam[19] == 2 ? 1 : 0;
  const int levelMax = static_cast<int>(std::log2(static_cast<double>((h + w) / 2)));
  const int dsType = floatInput ? 323 : (docType == 0 ? 32 : (docType == 1 ? 16 : 8));
  const int tm1DocType = dimParam.pluginPS > 0 ? -1 : docType;
  const size_t sizeBigImage = (docType == 0 && dimParam.pluginPS == 0)
                                  ? 4 * wh
                                  : static_cast<size_t>(h) * static_cast<size_t>(dimParam.rowIn) *
                                        static_cast<size_t>(input_bytes(docType, dimParam.pluginPS));
  // Planar output is three tightly packed planes of w x h samples (spp planes' room).
  const size_t lenOutImage =
      static_cast<size_t>(dimParam.bpsOut / 8) *
      std::max(static_cast<size_t>(std::max(dimParam.rowOut, 0)) * h, planar ? wh * spp : 0);
  const bool slider = dz_slider_mode(tmParam);
  const int is360 = dz_slot_int(tmParam[15]);

  // 2. Source.
  if (!pSource) {
    if (!optimParam.sourceFile) {
      std::printf("Input buffer is null and optimParam.sourceFile null as well\n");
      return -10;
    }
    if (!has_hdr_extension(optimParam.sourceFile)) {
      std::printf("optimParam.sourceFile is not a Radiance (.hdr) file\n");
      return -11;
    }
    if (docType != 0 || floatInput) return -1;  // a file source is a Radiance image
  }
  if (disk) {
    // Out of core reads the Radiance file itself and leaves the map in the back of a 16-bit,
    // three-sample output buffer.
    if (docType != 0 || dimParam.pluginPS != 0 || !optimParam.sourceFile) return -1;
    if (!has_hdr_extension(optimParam.sourceFile)) {
      std::printf("optimParam.sourceFile is not a Radiance (.hdr) file\n");
      return -11;
    }
    if (dimParam.bpsOut != 16 || spp != 3 || dimParam.rowOut != 3 * w || planar) return -2;
  }

  // 3. The slider lighting mode always solves at full resolution (a size query stays one).
  int methodType = optimParam.methodType;
  if (slider && methodType == 1) methodType = 0;

  // 4. Sizes.
  size_t lenInternal[3] = {0, 0, 0};
  size_t totalMem = 0;
  const int radTm2 = mem4enhancer(docType, dimParam, tmParam, lenInternal, &totalMem);
  if (radTm2 < 0) return -1;
  const size_t workSize = disk ? lenInternal[0] : totalMem;
  if (!tmWork) return -400;

  // 5. A column-limited reuse run keeps the previous output for the columns it does not render.
  Freer keptOutput;
  const bool isBrushStrokeRect =
      isSkipTonemapping && ((tmParam[56] > 0 && tmParam[56] < w - 1) || (tmParam[57] > 0 && tmParam[57] < w));
  if (isBrushStrokeRect && !disk) {
    keptOutput.p = std::malloc(lenOutImage);
    if (keptOutput.p) std::memcpy(keptOutput.p, tmWork, lenOutImage);
  }

  auto read_source = [&](char *dst) -> int {
    const int r = vl_io_read_rgbe(w, h, optimParam.sourceFile, reinterpret_cast<unsigned char *>(dst));
    return r < 0 ? r - 100 : r;
  };

  bool pyramidMode = false;
  int nbApproxLevels = 0, nbOptimLevels = 0;
  Freer reducedMap;
  int lw[64], lh[64];
  char *fileCopy = nullptr;  // where step 7 put the file (non-disk)
  FILE *stream = nullptr;
  int rc = 0;

  if (!isSkipTonemapping) {
    // 8. Small images need no reduced pass.
    const int majorDim = w > h ? w : (3 * h) / 4;
    if (majorDim <= 512 && methodType == 1) methodType = 0;

    // 9. Reduced image.
    if (methodType == 1 || methodType == 9) {
      int level1024 = 0;
      if (majorDim > 1024) {
        level1024 = levelMax;
        int cw = w, ch = h;
        for (int n = 1; n <= levelMax; ++n) {
          if (!(cw > 3 && ch > 3)) break;
          cw = (cw + 1) / 2;
          ch = (ch + 1) / 2;
          const int major = w > h ? cw : (3 * ch) / 4;
          if (major <= 1024) {
            level1024 = n - 1;
            break;
          }
        }
      }
      nbApproxLevels = level1024 + 2;
      if (slider) nbApproxLevels -= 1;
      nbApproxLevels = std::min(std::max(nbApproxLevels, 1), 62);
      nbOptimLevels = slider ? nbApproxLevels : nbApproxLevels + 1;
      lw[0] = w;
      lh[0] = h;
      for (int l = 1; l < nbApproxLevels; ++l) {
        lw[l] = (lw[l - 1] + 1) / 2;
        lh[l] = (lh[l - 1] + 1) / 2;
      }
      const int wr = lw[nbApproxLevels - 1], hr = lh[nbApproxLevels - 1];
      if (methodType == 9) {
        int dims[2] = {wr, hr};
        std::memcpy(tmWork, dims, sizeof dims);
        return nbApproxLevels;
      }
      // A reduced image too small for the gradient stage, or a reduced pyramid that would not
      // fit in front of the gradient stage's output: solve at full size instead.
      size_t pyrFloats = 0;
      for (int l = 0; l < nbApproxLevels; ++l) pyrFloats += static_cast<size_t>(lw[l]) * lh[l];
      if (nbApproxLevels < 2 || wr < 10 || hr < 10 || 4 * pyrFloats > lenInternal[0]) methodType = 0;
    }

    // 7. A file source for the reduced pass.
    const char *source = pSource;
    if (methodType == 1 && !pSource) {
      const int wr = lw[nbApproxLevels - 1], hr = lh[nbApproxLevels - 1];
      if (disk) {
        // The reduced image is written at the start of the work buffer, the file read behind it.
        fileCopy = tmWork + round_up(4 * static_cast<size_t>(wr) * hr);
        if (fileCopy + sizeBigImage > tmWork + workSize) return -12;
      } else {
        if (2 * sizeBigImage > workSize) {
          std::printf("work has %zu bytes allocated, which is less than twice the size of the input image %zu\n",
                      workSize, sizeBigImage);
          return -12;
        }
        fileCopy = tmWork + sizeBigImage;
      }
      rc = read_source(fileCopy);
      if (rc < 0) return rc;
      source = fileCopy;
    }

    if (methodType == 1) {
      const int wr = lw[nbApproxLevels - 1], hr = lh[nbApproxLevels - 1];
      dim_param_struct rdim = dimParam;
      rdim.wImage = wr;
      rdim.hImage = hr;
      rdim.rowIn = rdim.rowOut = wr * spp;
      rdim.pluginPS = 0;
      rdim.colorPlanes = 0;
      const int rDocType = floatInput ? 0 : docType;
      size_t rLen[3] = {0, 0, 0}, rTotal = 0;
      const int rRad = mem4enhancer(rDocType, rdim, tmParam, rLen, &rTotal);
      reducedMap.p = std::malloc(std::max(rLen[0], rTotal - rLen[0]));
      if (!reducedMap.p) return -4;
      float *map = static_cast<float *>(reducedMap.p);
      const bool rgbe = docType == 0 && !floatInput;
      const int srcStride = rgbe ? w * spp : dimParam.rowIn;
      const int dstStride = wr * spp;
      rc = vl_downsample(w, h, srcStride, wr, hr, dstStride, spp, dsType, source, tmWork);
      if (rc < 0) return rc;
      if (rc == 0 && hr > 1) return -2;
      optim_param_struct ro;
      init_optim_param(&ro);
      ro.nbProc = optimParam.nbProc;
      float saved[3] = {lumParam[0], lumParam[1], lumParam[2]};
      rc = calc_tm1(rDocType, rdim, tmParam, rRad, lumParam, expLUT, camCurve, ro, nullptr,
                    reinterpret_cast<unsigned char *>(tmWork), map);
      if (tm1DocType < 0) std::memcpy(lumParam, saved, sizeof saved);
      // A failed reduced pass would leave an empty map whose logarithm poisons the refinement.
      if (rc < 0) return rc;
      if (dz_slider_mode(tmParam)) {
        rc = calc_tm2new2(rdim, rRad - 1, tmParam, ro, nullptr, map);
      } else {
        int w1, h1;
        const size_t taille = pyramid_floats(wr, hr, rRad, 9, &w1, &h1);
        rc = calc_tm2old(rdim, w1, h1, taille, rLen[0], rRad, tmParam, ro, nullptr, nullptr, map);
      }
      if (rc < 0) return rc;
      pyramidMode = true;
    }

    // 10. Full-size gradient stage.
    if (callback) progress(callback, 0.f);
    if (!disk && dimParam.pluginPS == 0) {
      if (pSource) {
        dz_copy(optimParam.nbProc, tmWork, pSource, sizeBigImage);
      } else if (fileCopy) {
        std::memmove(tmWork, fileCopy, sizeBigImage);
      } else {
        rc = read_source(tmWork);
        if (rc < 0) return rc;
      }
    }
    float *tm1Out = reinterpret_cast<float *>(disk ? tmWork : tmWork + lenInternal[0]);
    // The stage reads interleaved input with the output stride; here the input keeps its own.
    dim_param_struct tm1Dim = dimParam;
    tm1Dim.rowOut = dimParam.rowIn;
    rc = calc_tm1(tm1DocType, tm1Dim, tmParam, radTm2, lumParam, expLUT, camCurve, optimParam, callback,
                  reinterpret_cast<unsigned char *>(tmWork), tm1Out);
    if (rc < 0) return rc;
    if (disk && !slider) {
      stream = optimParam.tempFile1 ? std::fopen(optimParam.tempFile1, "wb+") : nullptr;
      if (!stream) {
        std::printf("can not open temporary file iofpTempPath1\n");
        return -150;
      }
      if (std::fwrite(tm1Out, wh, 4, stream) != 4) {
        std::printf("could not write to temporary file iofpTempPath1\n");
        std::fclose(stream);
        return -151;
      }
    }
    if (callback) progress(callback, 0.4f);

    // 11. Solve.
    float *solveBuf = tm1Out;
    if (pyramidMode) {
      nbOptimLevels = std::min(nbOptimLevels, radTm2);
      float *pyr = reinterpret_cast<float *>(tmWork);
      size_t off[64];
      off[0] = 0;
      for (int l = 1; l < nbApproxLevels; ++l) off[l] = off[l - 1] + static_cast<size_t>(lw[l - 1]) * lh[l - 1];
      const int top = nbApproxLevels - 1;
      std::memcpy(pyr + off[top], reducedMap.p, static_cast<size_t>(lw[top]) * lh[top] * sizeof(float));
      for (int l = top; l >= 1; --l) {
        if (tm1_init(lw[l - 1], lh[l - 1], lw[l], lh[l], is360, reinterpret_cast<char *>(pyr + off[l]),
                     reinterpret_cast<char *>(pyr + off[l - 1])) < 0) {
          pyramidMode = false;
          break;
        }
      }
      if (pyramidMode) {
        for (size_t i = 0; i < wh; ++i) pyr[i] = std::log(pyr[i]);
        solveBuf = pyr;
      }
    }
    if (!pyramidMode) nbOptimLevels = radTm2;
    optim_param_struct so = optimParam;
    so.methodType = pyramidMode ? 1 : 0;
    if (!slider) {
      int w1, h1;
      const size_t taille = pyramid_floats(w, h, nbOptimLevels, 9, &w1, &h1);
      rc = calc_tm2old(dimParam, w1, h1, taille, lenInternal[0], nbOptimLevels, tmParam, so, stream, callback,
                       solveBuf);
      stream = nullptr;  // the solver has closed it
    } else {
      rc = calc_tm2new2(dimParam, nbOptimLevels - 1, tmParam, so, callback, solveBuf);
    }
    if (rc < 0) return rc;
    if (callback) progress(callback, 0.8f);
  }

  // 12. Final stage.
  const int finalDocType = floatInput ? 10 : docType;
  if (disk) {
    FILE *f = optimParam.tempFile1 ? std::fopen(optimParam.tempFile1, "rb") : nullptr;
    if (!f) return -201;
    const size_t got = std::fread(tmWork + 2 * wh, wh, 4, f);
    std::fclose(f);
    if (got != 4) {
      std::printf("could not read from temporary file before calc_tm3\n");
      return -202;
    }
    rc = calc_tm3(finalDocType, dimParam, tmParam, localAdjustmentMap, lumParam, expLUT, camCurve, optimParam,
                  dimParam.pluginPS != 0 ? nullptr : callback, needsReturnMappedImage, nullptr,
                  reinterpret_cast<unsigned char *>(tmWork), nullptr, reinterpret_cast<unsigned char *>(tmWork));
    if (rc < 0) return rc;
    if (callback) progress(callback, 1.0f);
    return rc;
  }

  if (pSource) {
    dz_copy(optimParam.nbProc, tmWork, pSource, sizeBigImage);
  } else {
    rc = read_source(tmWork);
    if (rc < 0) return rc;
  }
  Freer finalMap, savedFinalMap;
  finalMap.p = std::malloc(wh * sizeof(float));
  if (!finalMap.p) return -304;
  dz_copy(optimParam.nbProc, finalMap.p, tmWork + lenInternal[0], wh * sizeof(float));
  if (needsReturnMappedImage) {
    savedFinalMap.p = std::malloc(wh * sizeof(float));
    if (!savedFinalMap.p) return -305;
  }
  unsigned char *outBuf = reinterpret_cast<unsigned char *>(tmWork + lenInternal[0]);
  if (keptOutput.p) std::memcpy(outBuf, keptOutput.p, lenOutImage);
  rc = calc_tm3(finalDocType, dimParam, tmParam, localAdjustmentMap, lumParam, expLUT, camCurve, optimParam,
                dimParam.pluginPS != 0 ? nullptr : callback, needsReturnMappedImage,
                static_cast<char *>(savedFinalMap.p), reinterpret_cast<unsigned char *>(tmWork),
                static_cast<float *>(finalMap.p), outBuf);
  if (rc < 0) return rc;
  // The first part is sized to hold the output, so the two normally do not overlap.
  if (lenOutImage <= lenInternal[0])
    dz_copy(optimParam.nbProc, tmWork, outBuf, lenOutImage);
  else
    std::memmove(tmWork, outBuf, lenOutImage);
  // The normalised map stays behind the output for later reuse runs (which read it from there);
  // a reuse run puts back the map it used, so that several can follow one another.
  if (needsReturnMappedImage && pSource)
    std::memcpy(tmWork + lenInternal[0], savedFinalMap.p, wh * sizeof(float));
  else if (isSkipTonemapping)
    std::memcpy(tmWork + lenInternal[0], finalMap.p, wh * sizeof(float));
  if (callback) progress(callback, 1.0f);
  return rc;
}
