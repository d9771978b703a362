/*
 * Turns the argument list into a filled CommandLineSettings, or into a negative code that ends the
 * run. ParseCommandLine resets the settings, then a Scanner applies one option at a time. Scanner
 * and scan loop share one ArgReader, so an option that takes values moves the position from which
 * the loop goes on. The first argument without a leading '-' ends the scan and starts the input
 * paths. Check then corrects the settings and derives the rest, in a fixed order because later
 * steps read what earlier ones changed.
 */
#include "clisettings.h"

#include "clutils.h"
#include "inputcheck.h"
#include "settingsfile.h"
#include "vantelo-raw.h"
#include "vantelo-tonemap.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unistd.h>

// Nonzero while messages are meant for a person. At 0, Check corrects settings without a word and
// an unknown option is refused silently. ParseCommandLine sets it back to 1 at each call, and -z
// clears it.
int isCL = 1;
int debug = 0;
// Gates the traces of the parser itself, while debug gates those made when saving results; -dbg
// sets both.
int debug2 = 0;

namespace {

// The arguments with an empty text standing after the last one: a value missing at the end
// reads as empty, and the scan never runs past the end.
class ArgReader {
 public:
  // Keeps the caller's pointer and copies no text, so argv must outlive the reader and the
  // pointers it hands out.
  ArgReader(int argc, const char *const *argv) : argc_(argc), argv_(argv) {}
  bool AtEnd() const { return pos_ >= argc_; }
  int Position() const { return pos_; }
  const char *Peek() const { return AtEnd() ? "" : argv_[pos_]; }
  // At the end the position stays at argc, so a missing value never pushes it past the input
  // paths. With "-q" as the last argument, Int() gets 0 and Check then counts zero inputs.
  const char *Next() {
    const char *a = Peek();
    if (!AtEnd()) ++pos_;
    return a;
  }
  void Start(int pos) { pos_ = pos; }

 private:
  int argc_;
  const char *const *argv_;
  int pos_ = 0;
};

// An optional sign and the leading decimal digits; 0 when there are none. Out-of-range values
// are held to the int range.
int ReadInt(const char *t) {
  errno = 0;
  char *end = nullptr;
  // Base 10 is fixed, so "010" gives 10 and "0x10" gives 0. Text after the digits is ignored:
  // "12px" gives 12.
  const long v = std::strtol(t, &end, 10);
  if (end == t) return 0;
  // strtol itself stops at the limits of long, so a number too big even for long also ends up here
  // or already equals the int limit.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

// The leading decimal number (sign, digits, point, exponent); 0 when there is none. Names such
// as "nan" or "inf" and hexadecimal forms are not decimal numbers; values beyond the float range
// are held to it.
float ReadFloat(const char *t) {
  const char *p = t;
  while (*p == ' ' || *p == '\t') ++p;
  // The sign belongs to the number but not to the digits, hence two marks: start for the copy,
  // digits for the test whether anything numeric followed.
  const char *start = p;
  if (*p == '+' || *p == '-') ++p;
  const char *digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  // Refuses text with no digit at all: nothing after the sign, or a lone point. "5." and ".5" both
  // pass, since p has then moved at least two characters.
  if (p == digits || (p == digits + 1 && *digits == '.')) return 0.0f;
  // The exponent counts only when a digit follows it. "2e3" is taken whole, while for "2e" or
  // "2e+" p stays before the letter and the value is 2.
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
      p = q;
    }
  }
  // Cutting the text here keeps strtod from reading more than was checked. For "0x10" the scan
  // stops at the x, so strtod sees "0" and not a hexadecimal 16.
  const std::string number(start, size_t(p - start));
  const double v = std::strtod(number.c_str(), nullptr);
  // A value such as "1e999" comes back from strtod as infinity and is caught here, before the cast
  // to float.
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return float(v);
}

// Case counts, and text after the prefix is accepted: "jpgx" starts with "jpg". Callers test both
// spellings where they want both.
bool StartsWith(const char *t, const char *prefix) { return std::strncmp(t, prefix, std::strlen(prefix)) == 0; }

bool EndsWith(const std::string &t, const char *suffix) {
  const size_t n = std::strlen(suffix);
  // The size test must come first, because size() - n is unsigned and would wrap around for a text
  // shorter than the suffix.
  return t.size() >= n && t.compare(t.size() - n, n, suffix) == 0;
}

// Translates one option into changes of the settings. It owns neither the reader nor the settings,
// and each value it reads moves the shared reader forward.
class Scanner {
 public:
  Scanner(ArgReader *args, CommandLineSettings *s) : args_(args), s_(s) {}

  // Applies the option in arg; returns 0 or a negative result code.
  int Apply(const char *arg);

 private:
  // A text value; false (with a message) when it is longer than any path the program takes.
  bool Text(const char *option, std::string *out) {
    // The next argument is taken whatever it looks like, so "-o -3" names the output "-3". On
    // failure *out keeps its old value.
    const char *v = args_->Next();
    if (std::strlen(v) > kMaxTextLength) {
      std::fprintf(stderr, "The value after %s is longer than %zu characters.\n", option, kMaxTextLength);
      return false;
    }
    *out = v;
    return true;
  }
  // Bad or missing numbers are not errors: they become 0, and it is left to Apply or Check to give
  // 0 a meaning.
  int Int() { return ReadInt(args_->Next()); }
  float Float() { return ReadFloat(args_->Next()); }

  ArgReader *args_;
  CommandLineSettings *s_;
};

constexpr int kBadOption = -100;

// Reads the option by single letters after the '-', mostly ignoring further ones, so "-dest" acts
// like "-d". Options met twice usually overwrite the earlier value. A case must take exactly the
// values its option has, or the next value would be read as an option or as the first input.
int Scanner::Apply(const char *arg) {
  CommandLineSettings &s = *s_;
  const char letter = arg[1];
  // Each letter is read only if the one before it was not the terminator, which keeps short
  // options such as "-" or "-2" within their text.
  const char sub = letter ? arg[2] : '\0';
  const char sub2 = sub ? arg[3] : '\0';
  switch (letter) {
    case '0':
      // The flag keeps a repeated option from adding the method twice. Methods from -0, -1 and -x
      // enter the list here in command-line order; those of -2, -4, -t1 and -t2 follow in Check.
      if (!s.chkAverage) {
        s.chkAverage = 1;
        s.processingMethods.AddMethod(EBlendingType_Average);
      }
      return 0;
    case '1':
      if (!s.chkAuto) {
        s.chkAuto = 1;
        s.processingMethods.AddMethod(EBlendingType_Auto);
      }
      return 0;
    case '2':
      // Any form switches the method on, so "-2b 5" needs no separate "-2". The values are only
      // stored; Check builds the method once the scan is over, so their order does not matter.
      s.chkAdjust = 1;
      switch (sub) {
        case 'a': case 'r': s.valAdjustAccentuation = Float(); break;
        case 'b': s.valAdjustBlending = Float(); break;
        // Read as a whole number and then widened: "2.7" is stored as 2.
        case 'c': s.valAdjustSaturation = float(Int()); break;
        case 's': s.valAdjustShadows = Float(); break;
        case 'w': s.valAdjustWhite = Float(); break;
        case 'k': s.valAdjustBlack = Float(); break;
        case 'm': s.valAdjustMidtone = Float(); break;
        case 'h': s.valAdjustSharpness = Float(); break;
        default: break;
      }
      return 0;
    case '3':
      s.chkGenerateHDR = 1;
      return 0;
    case '4':
      s.chkIntensive = 1;
      switch (sub) {
        case 's': s.valStrengthIntensive = Float(); break;
        case 'c': s.valSatIntensive = Float(); break;
        case 'r': s.valRadiusIntensive = Int(); break;
        default: break;
      }
      return 0;
    case 'a':
      if (sub == 'm') {
        s.alignMaxShiftPercent = Float();
        return 0;
      }
      if (sub == '1') {
        s.needAlign = 1;
      } else if (sub == '2' || sub == '3') {
        // The forms 2 and 3 share one alignment mode and differ only in alignPerspective. "-a2ns"
        // therefore sets needAlign 2, alignPerspective, chkUncrop and chkOutputAlign.
        s.needAlign = 2;
        s.alignPerspective = sub == '2';
      }
      if (sub2 == 'n') {
        s.chkUncrop = 1;
        if (arg[4] == 's') s.chkOutputAlign = 1;
      } else if (sub2 == 's') {
        s.chkOutputAlign = 1;
      }
      return 0;
    case 'b':
      if (sub == 'l') s.valAdjustBlending = Float();
      else if (sub == 'i') s.ldrBits = Int();
      return 0;
    case 'c':
      switch (sub) {
        case 'h': case 'l': {
          const float v = Float();
          // Percent becomes a fraction: 25 is stored as 0.25, and anything below 1 as 0.
          s.contrastParams[sub == 'h' ? 0 : 1] = v >= 1.0f ? v / 100.0f : 0.0f;
          break;
        }
        case 's': case 'd': {
          const float v = Float();
          // These two expect a negative percentage and store its size: -30 becomes 0.30, while
          // values above -1 become 0.
          s.contrastParams[sub == 's' ? 2 : 3] = v <= -1.0f ? -v / 100.0f : 0.0f;
          break;
        }
        case 'o': s.valCC = Int(); break;
        case 'u': s.curveType = Int(); break;
        case 'a': s.needReduceCA = 1; break;
        default: break;
      }
      return 0;
    case 'd':
      // Has to be tested before the general -d case, which would take the following argument as
      // the destination folder.
      if (std::strcmp(arg, "-dbg") == 0) {
        debug = debug2 = 1;
        std::fprintf(stderr, "DEBUG ON\n");
        return 0;
      }
      if (!Text(arg, &s.destPath)) return kBadOption;
      if (debug2) std::printf("destPath: %s  \n", s.destPath.c_str());
      return 0;
    case 'e':
      s.evSpacing = Float();
      if (sub == 'f') s.forceEV = 1;
      return 0;
    case 'g':
      s.needGhostRemoval = 1;
      // The forms h and n carry fixed amounts and take no value. The form o reads an exposure and
      // leaves the amount alone; any other form reads the amount.
      if (sub == 'h') s.ghostDetectionAmount = 90;
      else if (sub == 'n') s.ghostDetectionAmount = 50;
      else if (sub == 'o') s.ghostEvSelectedBaseExpo = Float();
      else s.ghostDetectionAmount = Int();
      return 0;
    case 'h': {
      // This form takes no value and must leave before Text, which would otherwise use up the next
      // argument.
      if (sub == 'n') {
        s.saveNormalisedTIF = 1;
        return 0;
      }
      std::string v;
      if (!Text(arg, &v)) return kBadOption;
      const char *t = v.c_str();
      if (StartsWith(t, "exr") || StartsWith(t, "EXR")) s.saveEXR = 1;
      else if (StartsWith(t, "tif16") || StartsWith(t, "TIF16")) s.saveTIF16 = 1;
      else if (StartsWith(t, "tif32") || StartsWith(t, "TIF32")) s.saveTIF32 = 1;
      else if (StartsWith(t, "remove") || StartsWith(t, "REMOVE")) s.removeHDRI = 1;
      return 0;
    }
    case 'j':
      s.jpegQual = Int();
      return 0;
    case 'k':
      if (!Text(arg, &s.tagKeyword)) return kBadOption;
      // Kept apart from the text so that an empty keyword still counts as given.
      s.hasTagKeyword = true;
      return 0;
    case 'l':
      if (sub == 'c') s.chkAutoLensCorrection = 1;
      return 0;
    case 'm':
      switch (sub) {
        case 'p': s.nbProc = Int(); break;
        case 'h': s.spareMem = 1; break;
        case 'd': s.scratchDisk = 1; break;
        case 'k': s.keepHDRInMemory = 1; break;
        default: break;
      }
      return 0;
    case 'n':
      if (sub == 'o') {
        s.needReduceNoise = 1;
        s.noiseReductionType = sub2 == '1'   ? ENoiseReductionType_NormalAndUnderExposed
                               : sub2 == '2' ? ENoiseReductionType_All
                               : sub2 == '9' ? ENoiseReductionType_MergedImage
                                             : ENoiseReductionType_UnderExposed;
      } else if (sub == 'r') {
        s.noiseReductionStrength = Int();
      } else if (sub == 's') {
        // This form takes two values, first the number and then the suffix, as in "-ns 2 _web".
        s.namingOption = Int();
        if (!Text(arg, &s.namingSuffix)) return kBadOption;
        s.hasSuffix = 1;
      } else {
        s.namingOption = Int();
      }
      return 0;
    case 'o':
      if (!Text(arg, &s.outName)) return kBadOption;
      // Also reached when -o is the last argument, since the reader then supplies an empty text.
      if (s.outName.empty()) {
        // It would name hidden files ".hdr", ".jpg" in the destination folder.
        std::fprintf(stderr, "The name after %s is empty.\n", arg);
        return kBadOption;
      }
      s.outSpecified = 1;
      if (sub == 'o') s.outOverwrite = 1;
      return 0;
    case 'p':
      s.isPano = 1;
      return 0;
    case 'q':
      s.nSeq = Int();
      return 0;
    case 'r':
      if (sub == 's') {
        // Three values in this order; separate statements keep the reads in sequence, as in "-rs
        // 1920 1080 0".
        s.outputLongEdge = Int();
        s.outputShortEdge = Int();
        s.outputCalcShortEdge = Int();
      } else {
        s.conversionType = Int();
      }
      return 0;
    case 's':
      if (sub == 'd') {
        if (!Text(arg, &s.scratchDiskDirectory)) return kBadOption;
        s.hasScratchDiskDirectory = true;
      } else if (sub == 'a') {
        const float v = Float();
        // The strength is stored as 1 plus the fraction, so 50 becomes 1.5. Zero or a negative
        // number leaves the earlier setting in place.
        if (v > 0.0f) s.sharpenParams[0] = 1.0f + v / 100.0f;
      } else if (sub == 'r') {
        s.sharpenParams[1] = Float();
      } else if (sub == 't') {
        s.sharpenParams[2] = Float();
      } else if (sub == 'm') {
        switch (sub2) {
          case 'w': s.sharedMemInputWidth = Int(); break;
          case 'h': s.sharedMemInputHeight = Int(); break;
          case 'b': s.sharedMemInputBps = Int(); break;
          case 's': s.sharedMemInputSpp = Int(); break;
          // Plain "-sm" takes no value and switches shared memory on, which also forces the HDR
          // image to stay in memory. The four forms above only describe the image and do not
          // switch it on.
          default:
            s.useSharedMemRegions = 1;
            s.keepHDRInMemory = 1;
            break;
        }
      } else {
        if (!Text(arg, &s.resultType)) return kBadOption;
        s.hasResultType = true;
      }
      return 0;
    case 't':
      if (sub == '1') s.chkTM1 = 1;
      else if (sub == '2') s.chkTM2 = 1;
      else if (sub == 'r') s.valTifAsRaw = 1;
      return 0;
    case 'w':
      if (sub == 'b') s.valTemperature = Int();
      return 0;
    case 'x':
      if (sub == '\0') {
        std::string path;
        if (!Text(arg, &path)) return kBadOption;
        try {
          // The method joins the list at once, so an unreadable file ends the scan here instead of
          // surfacing later. The exception is turned into a result code and does not leave the
          // parser.
          s.processingMethods.AddMethod(path.c_str());
        } catch (const std::runtime_error &) {
          std::fprintf(stderr, "Unable to read XMP file %s\n", path.c_str());
          return kBadOption;
        }
      } else if (sub == '1') {
        if (!Text(arg, &s.xmpFile1)) return kBadOption;
        s.xmpTM1 = 1;
      } else if (sub == '2') {
        if (!Text(arg, &s.xmpFile2)) return kBadOption;
        s.xmpTM2 = 1;
      } else if (sub == 'n') {
        std::string title;
        if (!Text(arg, &title)) return kBadOption;
        const int n = s.processingMethods.GetSize();
        // The title goes to the last method in the list at this moment, so -xn has to follow the
        // method it names. Its value is taken even when there is nothing to name, which keeps the
        // scan in step.
        if (n == 0) std::fprintf(stderr, "Ignoring -xn option: no previous -x option supplied.\n");
        else s.processingMethods[n - 1].SetTitle(title);
      }
      return 0;
    case 'z':
      // Takes effect from here on; messages from options before it have already been printed.
      isCL = 0;
      return 0;
    default:
      // The scan stops here: what follows an option that is not understood cannot be read
      // reliably (it may be that option's value).
      if (isCL) {
        if (letter) std::fprintf(stderr, "Unknown option \"-%c\".\n", letter);
        else std::fprintf(stderr, "Unknown option \"-\".\n");
      }
      return kBadOption;
  }
}

// The settings of a tone-mapping method given by "-t1"/"-t2": its settings file when one was
// given and holds that method, else the defaults.
void ToneMappingRecord(int method, const char *methodName, bool haveFile, const std::string &file,
                       float *record) {
  bool fromFile = false;
  if (haveFile) {
    // A positive result means the record was filled. Any other result falls back to the defaults,
    // so a bad settings file changes the values but does not stop the run.
    const int r = ReadSettingsFile(file.c_str(), method, record);
    // 0: the file holds no settings at all; its record would stay empty.
    if (r > 0) {
      fromFile = true;
    } else if (isCL) {
      if (r == -5) std::printf("XMP file %s is not for settings of %s.\n", file.c_str(), methodName);
      else std::printf("Error found when reading XMP file.\n");
    }
  }
  if (fromFile) return;
  if (method == EToneMappingMethod_DozevevUrudiruz) tmparam_default(1, 0, record);
  else defSettings(method, record);
}

// True when the list holds a method that combines several exposures. Check uses it to refuse such
// methods for an HDR input and to demand at least two images otherwise.
bool IsFusion(const ProcessingMethodList &l) {
  return l.HasMethod(EBlendingType_Adjust) || l.HasMethod(EBlendingType_Intensive) ||
         l.HasMethod(EBlendingType_Auto) || l.HasMethod(EBlendingType_Average) ||
         l.HasMethod(EBlendingType_Realistic);
}

std::string ProgramFolder() {
  char target[4097];
  // readlink adds no terminator, so the length it returns bounds the text. For "/opt/app/tool" the
  // result is "/opt/app"; if the link cannot be read, the current folder stands in.
  const ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return ".";
  const std::string path(target, size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Sizes the per-image arrays from fileCount, which must be set before. All elements start at zero,
// and running out of memory becomes -4 instead of an exception.
int AllocateRecords(CommandLineSettings *s) {
  try {
    SetRecords &r = s->records;
    const size_t n = s->fileCount;
    r.psdOffset.assign(n, 0);
    r.imageInfos.assign(72, 0);
    r.exifArr.assign(7 * n + 7, 0.0f);
    r.exifBuf.assign(60, 0);
    r.gpsBuf.assign(24, 0);
    r.savedExif.assign(60, 0);
    r.rgbwCoord.assign(12, 0.0f);
    r.deltaT.assign(n + 1, 0.0f);
    r.dTcur.assign(n + 1, 0.0f);
  } catch (const std::bad_alloc &) {
    return -4;
  }
  return 0;
}

// The checks and derived settings after the scan; inputs are argv[first ..].
int Check(int argc, const char *const *argv, int first, CommandLineSettings *sp) {
  CommandLineSettings &s = *sp;
  ProcessingMethodList &methods = s.processingMethods;
  // Never negative, because the reader stops at argc at the latest.
  const int inputCount = argc - first;

  // 1. Inputs.
  if (inputCount < 1) {
    std::fprintf(stderr, "One HDR file or at least two other image files are required.\n");
    return -102;
  }
  for (int i = first; i < argc; ++i) {
    if (std::strlen(argv[i]) > kMaxTextLength) {
      std::fprintf(stderr, "Input path longer than %zu characters: %.80s...\n", kMaxTextLength, argv[i]);
      return -103;
    }
  }
  // 2. Tone-mapping settings files must be named *.xmp.
  if (s.xmpTM1 && !EndsWith(s.xmpFile1, ".xmp")) s.xmpTM1 = 0;
  // Clearing the flag does not drop the method: ToneMappingRecord then skips the file and uses the
  // defaults. The test is case-sensitive, so "look.XMP" is passed over too.
  if (s.xmpTM2 && !EndsWith(s.xmpFile2, ".xmp")) s.xmpTM2 = 0;
  // 3.
  if (s.ldrBits != 8 && s.ldrBits != 16) s.ldrBits = 8;
  // 4.
  if (s.evSpacing != 0.0f && (s.evSpacing < 0.0f || s.evSpacing > 10.0f)) {
    // Zero passes as "no spacing given"; otherwise the value must be above 0 and at most 10.
    std::fprintf(stderr, "EV value after -e option does not seem to be valid\n");
    return -101;
  }
  // 5. White balance.
  if (s.valTemperature == 1) {
    // 1 is rewritten to -1, and 0 and -1 stay as they are. Other numbers are held to 2000..50000,
    // so 3 becomes 2000.
    s.valTemperature = -1;
  } else if (s.valTemperature != 0 && s.valTemperature != -1) {
    if (s.valTemperature < 2000) {
      if (isCL)
        std::fprintf(stderr, "White Balance can not be lower than 2000. Will take 2000 instead of %d \n",
                     s.valTemperature);
      s.valTemperature = 2000;
    } else if (s.valTemperature > 50000) {
      if (isCL)
        std::fprintf(stderr, "White Balance can not be higher than 50000. Will take 50000 instead of %d \n",
                     s.valTemperature);
      s.valTemperature = 50000;
    }
  }
  // 6. Largest alignment shift.
  if (s.alignMaxShiftPercent == 0.0f) s.alignMaxShiftPercent = 15.0f;
  // Zero was already replaced by 15, so only real negatives get here: -3 becomes 1, and 60 becomes
  // 40.
  if (s.alignMaxShiftPercent < 0.0f) {
    if (isCL)
      std::fprintf(stderr, "Alignment maximum shift must be greater than 0.  Using 1 instead of %.0f\n",
                   s.alignMaxShiftPercent);
    s.alignMaxShiftPercent = 1.0f;
  } else if (s.alignMaxShiftPercent > 40.0f) {
    if (isCL)
      std::fprintf(stderr, "Alignment maximum shift must not be greater than 40.  Using 40 instead of %.0f\n",
                   s.alignMaxShiftPercent);
    s.alignMaxShiftPercent = 40.0f;
  }
  // Worker threads: the libraries divide work by this count.
  if (s.nbProc < 1) s.nbProc = 1;
  if (s.nbProc > 32) s.nbProc = 32;
  // 7. Naming mode.
  if ((s.namingOption == 1 || s.namingOption == 2 || s.namingOption == 4) && s.nSeq <= 0) s.namingOption = 0;
  // Must follow the line above: the 1 set here stays although no nSeq was given, whereas in the
  // other order it would be reset to 0.
  if (s.namingOption == -1 && !s.outSpecified) s.namingOption = 1;
  // 8. Type of the first source.
  s.nomfic = argv[first];
  // The first input alone decides the type for the whole set. With shared memory its name is not
  // examined.
  s.typeFichier = s.useSharedMemRegions ? int(kTypeSharedMemory) : DetermineTypeFichier(s.nomfic);
  if (s.typeFichier <= 0 && !s.useSharedMemRegions) {
    std::printf("Extension not supported - Supported extensions are .jpg, .tif, .hdr, .exr, .crw, .cr2, .nef, "
                ".raf, .orf, .pef, .srf, .sr2, .arw, .raw, .mrw, .dcr, .kdc, .mos, .x3f, .srw, rwl, fff, 3fr, "
                "and .dng\n");
    return -103;
  }
  // 9. Methods built from the options, in their fixed order.
  float record[kMethodParamCount];
  if (s.chkAdjust) {
    // The record is a local array reused for each method, so it is cleared first to keep values of
    // the previous one from leaking into unused places.
    std::fill(record, record + kMethodParamCount, 0.0f);
    record[0] = s.valAdjustAccentuation;
    record[1] = s.valAdjustBlending;
    // The places in the record are fixed by position and do not follow the letters of the -2
    // options: shadows stand before saturation.
    record[2] = s.valAdjustShadows;
    record[3] = s.valAdjustSaturation;
    record[4] = s.valAdjustWhite;
    record[5] = s.valAdjustBlack;
    record[6] = s.valAdjustMidtone;
    record[7] = s.isPano ? 1.0f : 0.0f;
    record[8] = s.valAdjustSharpness;
    methods.AddMethod(EBlendingType_Adjust, record);
  }
  if (s.chkIntensive) {
    std::fill(record, record + kMethodParamCount, 0.0f);
    record[0] = s.valStrengthIntensive;
    record[1] = s.valSatIntensive;
    record[2] = float(s.valRadiusIntensive);
    methods.AddMethod(EBlendingType_Intensive, record);
  }
  if (s.chkTM1) {
    std::fill(record, record + kMethodParamCount, 0.0f);
    ToneMappingRecord(EToneMappingMethod_DozevevUrudiruz, "Dozevev Urudiruz", s.xmpTM1, s.xmpFile1, record);
    methods.AddMethod(EToneMappingMethod_DozevevUrudiruz, record);
  }
  if (s.chkTM2) {
    std::fill(record, record + kMethodParamCount, 0.0f);
    ToneMappingRecord(EToneMappingMethod_VeduVeduvivodu, "Vedu Veduvivodu", s.xmpTM2, s.xmpFile2, record);
    methods.AddMethod(EToneMappingMethod_VeduVeduvivodu, record);
  }
  // 10.
  s.numDifferentMethods = methods.GetSize();
  // Tone mapping works on a merged image, so with several inputs -3 is implied. With a single
  // input nothing is merged, and step 13 decides about the methods.
  if (methods.HasToneMappingMethod() && inputCount >= 2) s.chkGenerateHDR = 1;
  // Merging alone still yields one result, although no method is listed.
  if (s.chkGenerateHDR && methods.GetSize() == 0) s.numDifferentMethods = 1;
  // 11. One HDR image as input.
  const bool hdrInput = s.typeFichier == 5 || s.typeFichier == 6 ||
                        (s.typeFichier == kTypeSharedMemory && s.sharedMemInputBps == 32);
  if (hdrInput) {
    if (inputCount >= 2) {
      std::fprintf(stderr, "Only one HDR input file may be specified.\n");
      return -102;
    }
    s.toneMapOnly = 1;
    s.numDifferentMethods = 1;
    if (s.typeFichier == 6) s.saveEXR = 1;
    // chkGenerateHDR can only come from -3 here, since step 10 sets it for two or more inputs.
    // Step 5 has already run, so any white balance other than 0 leads to refusal.
    if (IsFusion(methods) || s.chkGenerateHDR || s.needAlign || s.forceEV || s.curveType || s.needGhostRemoval ||
        s.valTemperature || s.removeHDRI || s.conversionType || s.needReduceCA || s.needReduceNoise) {
      std::fprintf(stderr,
                   "If HDR file is used as input, only tone mapping can be performed, and these options are "
                   "valid:\n    -b -d -k -m -s -o -p -q -s -t -x\n");
      return -100;
    }
  } else if (IsFusion(methods) && inputCount == 1) {
    std::fprintf(stderr, "At least two image files are required for fusion.\n");
    return -102;
  }
  // 12.
  if (s.saveTIF32 && methods.HasToneMappingMethod()) {
    std::fprintf(stderr,
                 "Tone mapping is not currently supported when saving as 32-bit TIFF.  Please save as radiance "
                 "or EXR (-h exr) format to tone map files.\n");
    return -102;
  }
  // 13.
  if (methods.HasToneMappingMethod() && !s.chkGenerateHDR && !s.toneMapOnly) {
    // Reached for example by "-t1" with one ordinary photo: the run goes on without tone mapping
    // instead of failing.
    methods.RemoveToneMappingMethods();
    if (isCL) std::fprintf(stderr, "Tone Mapping requires merging to HDR. For that, please enter argument -3 \n");
  }
  // 14. Result file type.
  if (s.hasResultType) {
    const char *t = s.resultType.c_str();
    // 2 selects ".jpg" and 1 selects ".tif" when the result is saved. Any text that does not start
    // with jpg or JPG counts as 1; without -s the first source's type is kept if it is 1 or 2.
    s.initResType = (StartsWith(t, "jpg") || StartsWith(t, "JPG")) ? 2 : 1;
  } else {
    s.initResType = (s.typeFichier == 1 || s.typeFichier == 2) ? s.typeFichier : 1;
  }
  // 15. Strip-by-strip merging.
  if (s.spareMem) {
    // A wrong input type or a missing merge ends the run, while the options that clash with this
    // mode are merely switched off below.
    if (s.typeFichier != 1) {
      std::fprintf(stderr, "-m option currently only available with TIFF images.\n");
      return -105;
    }
    if (!s.chkGenerateHDR) {
      std::fprintf(stderr, "-m option currently only available for HDR images (option -3).\n");
      return -106;
    }
    if (methods.HasBlendingMethod()) {
      methods.RemoveBlendingMethods();
      if (isCL)
        std::fprintf(stderr, "-mh option currently available only for HDR images (option -3).  Other types of "
                             "processing will not be run.\n");
    }
    if (s.needAlign) {
      s.needAlign = 0;
      if (isCL) std::fprintf(stderr, "-a option not available when -m option selected.\n");
    }
    if (s.needGhostRemoval) {
      s.needGhostRemoval = 0;
      if (isCL) std::fprintf(stderr, "-g option not available when -m option selected.\n");
    }
    // Noise reduction on the merged image is kept; the other kinds are dropped.
    if (s.needReduceNoise && s.noiseReductionType != ENoiseReductionType_MergedImage) {
      s.needReduceNoise = 0;
      if (isCL) std::fprintf(stderr, "-no option not available when -m option selected.\n");
    }
    if (s.needReduceCA) {
      s.needReduceCA = 0;
      if (isCL) std::fprintf(stderr, "-ca option not available when -m option selected.\n");
    }
    if (methods.HasMethod(EToneMappingMethod_DozevevUrudiruz)) s.scratchDisk = 1;
  }
  // 16.
  s.vlPathBase = ProgramFolder();
  // 17.
  s.inFiles.assign(argv + first, argv + argc);
  s.fileCount = s.inFiles.size();
  // Set only for a single HDR input, which takes the place of a merged file.
  if (s.toneMapOnly) s.hdrPath = s.inFiles[0];
  // One image has nothing to be aligned to. Since step 11 came earlier, an HDR input with -a has
  // already been refused.
  if (s.fileCount == 1) s.needAlign = 0;
  // 18.
  if (AllocateRecords(&s) != 0) return -4;
  // 19. TIFF files of some cameras are RAW data.
  if (s.valTifAsRaw && s.typeFichier == 1 && IsReadableRegularFile(s.nomfic)) {
    // Writes into the buffers made in step 18, so it cannot move above the allocation.
    get_raw_info(s.nomfic.c_str(), s.records.rgbwCoord.data(), s.records.imageInfos.data());
    // The type changes only now, so steps 14 and 15 still treated the file as type 1: its default
    // result is a TIFF, and -mh accepts it.
    if (s.records.imageInfos[10] == 45) s.typeFichier = kTypeTifAsRaw;
  }
  return kParseProceed;
}

}  // namespace

int ParseCommandLine(int argc, const char *const *argv, CommandLineSettings *s) {
  // Put back on every call along with the settings, so nothing from an earlier parse carries over.
  isCL = 1;
  debug = debug2 = 0;
  *s = CommandLineSettings();
  // Without arguments the options are shown and 0 is returned, with the settings at their
  // defaults. argc may even be 0, and then argv[0] is no usable name.
  if (argc < 2) {
    showOptions(argc > 0 ? argv[0] : "vantelo-cli");
    return 0;
  }
  ArgReader args(argc, argv);
  args.Start(1);
  Scanner scanner(&args, s);
  // Values that begin with '-', as in "-cs -30", were already taken by Apply and are not mistaken
  // for options. An empty argument ends the scan and counts as the first input.
  while (!args.AtEnd() && args.Peek()[0] == '-') {
    const int r = scanner.Apply(args.Next());
    if (r < 0) return r;
  }
  const int first = args.Position();
  if (debug2) {
    std::printf("valTemperature=%d\n", s->valTemperature);
    std::printf("argc: %d   arg: %d\n", argc, first);
  }
  return Check(argc, argv, first, s);
}
