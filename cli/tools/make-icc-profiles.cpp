// Writes the ICC profiles the command-line program embeds: the RGB colour spaces a RAW
// conversion can deliver, and their linear forms for float TIFF files. Each is made from its
// colour space's primaries, white point and transfer curve.
// Usage: make-icc-profiles <folder>
#include <lcms2.h>

#include <cstdio>
#include <string>

namespace {

struct Space {
  const char *file;
  const char *description;
  cmsCIExyY white;
  cmsCIExyYTRIPLE primaries;
  double gamma;  // 0: the sRGB curve
};

bool Write(const std::string &folder, const Space &s) {
  cmsToneCurve *curve;
  if (s.gamma > 0.0) {
    curve = cmsBuildGamma(nullptr, s.gamma);
  } else {
    const double p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(nullptr, 4, p);
  }
  cmsToneCurve *curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&s.white, &s.primaries, curves);
  cmsFreeToneCurve(curve);
  if (!h) return false;
  // Version 2 profiles, whose description tag names the colour space.
  cmsSetProfileVersion(h, 2.1);
  cmsMLU *desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", s.description);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
  cmsMLU *copyright = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely");
  cmsWriteTag(h, cmsSigCopyrightTag, copyright);
  const std::string path = folder + "/" + s.file;
  const bool ok = cmsSaveProfileToFile(h, path.c_str()) != 0;
  cmsMLUfree(desc);
  cmsMLUfree(copyright);
  cmsCloseProfile(h);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-icc-profiles <folder>\n");
    return 2;
  }
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0}, d50 = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  const cmsCIExyYTRIPLE prophoto = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  const Space spaces[] = {
      {"sRGBLinear.icc", "sRGB linear", d65, srgb, 1.0},
      {"AdobeRGBLinear.icc", "Adobe RGB (1998) linear", d65, adobe, 1.0},
      {"ProPhotoRGBLinear.icc", "ProPhoto RGB linear", d50, prophoto, 1.0},
      {"sRGB.icc", "sRGB", d65, srgb, 0.0},
      {"AdobeRGB.icc", "Adobe RGB (1998)", d65, adobe, 563.0 / 256.0},
      {"ProPhotoRGB.icc", "ProPhoto RGB", d50, prophoto, 1.8},
  };
  for (const Space &s : spaces)
    if (!Write(argv[1], s)) {
      std::fprintf(stderr, "cannot write %s\n", s.file);
      return 1;
    }
  return 0;
}
