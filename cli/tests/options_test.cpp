// The option scan and the checks after it, on the settings record main hands to the pipeline.
#include "cli_test_util.h"
#include "clutils.h"
#include "vantelo-tonemap.h"

#include <cmath>

using clitest::Parse;
using clitest::ParseCaptured;

namespace {

// Two sources are the usual input because a single one changes the outcome: alignment is switched
// off and tone mapping is dropped.
const std::vector<std::string> kTwoJpegs{"a.jpg", "b.jpg"};

// Puts the inputs behind the options, since the scan takes everything from the first non-option on
// as a file. The options come in by value, so the tables of the tests stay unchanged.
std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string> &inputs = kTwoJpegs) {
  options.insert(options.end(), inputs.begin(), inputs.end());
  return options;
}

TEST(OptionScan, FloatAndIntegerValues) {
  struct NumberCase {
    std::vector<std::string> args;
    // A pointer to member lets each row name the settings field its option fills; the check reads
    // it with s.*c.field.
    float CommandLineSettings::*field;
    float expected;
  } cases[] = {
      {{"-2a", "2.7"}, &CommandLineSettings::valAdjustAccentuation, 2.7f},
      {{"-2r", "-1.5"}, &CommandLineSettings::valAdjustAccentuation, -1.5f},
      {{"-2c", "2.7"}, &CommandLineSettings::valAdjustSaturation, 2.0f},  // an integer: fraction dropped
      {{"-2c", "-2.7"}, &CommandLineSettings::valAdjustSaturation, -2.0f},
      {{"-bl", "0.25"}, &CommandLineSettings::valAdjustBlending, 0.25f},
      {{"-2h", "3"}, &CommandLineSettings::valAdjustSharpness, 3.0f},
      {{"-e", "2.5"}, &CommandLineSettings::evSpacing, 2.5f},
      {{"-e", "1e1"}, &CommandLineSettings::evSpacing, 10.0f},
      {{"-e", "nan"}, &CommandLineSettings::evSpacing, 0.0f},  // not a decimal number
      {{"-e", "0x5"}, &CommandLineSettings::evSpacing, 0.0f},
      {{"-e", "abc"}, &CommandLineSettings::evSpacing, 0.0f},
      {{"-go", "-1"}, &CommandLineSettings::ghostEvSelectedBaseExpo, -1.0f},
  };
  // A value may begin with a minus sign and is still taken as the value, not as the next option.
  // Integer options cut toward zero, so 2.7 gives 2 and -2.7 gives -2, even where the field is a
  // float. Text that is not a decimal number gives 0 and does not stop the parse.
  for (const NumberCase &c : cases) {
    CommandLineSettings s;
    ASSERT_EQ(ParseCaptured(With(c.args), &s).result, kParseProceed) << c.args[0] << " " << c.args[1];
    EXPECT_FLOAT_EQ(s.*c.field, c.expected) << c.args[0] << " " << c.args[1];
  }
  CommandLineSettings s;
  // Integers are read up to the first character that does not fit, so -7x gives -7, and a leading
  // plus sign is accepted.
  ASSERT_EQ(ParseCaptured(With({"-4r", "30", "-j", "90", "-nr", "-7x", "-q", "+3"}), &s).result, kParseProceed);
  EXPECT_EQ(s.valRadiusIntensive, 30);
  EXPECT_EQ(s.jpegQual, 90);
  EXPECT_EQ(s.noiseReductionStrength, -7);
  EXPECT_EQ(s.nSeq, 3);
}

// Contrast values are stored as hundredths: 10 becomes 0.1 and 1 becomes 0.01, while 0.5 gives 0.
// The sign has to suit the option: -ch and -cl take positive values, -cs and -cd negative ones
// that are stored as positive, so -20 gives 0.2. The other sign gives 0.
TEST(OptionScan, ContrastAndSharpening) {
  struct Case {
    const char *option, *value;
    int cell;  // contrast cell, or -1 for the sharpening factor
    float expected;
  } cases[] = {
      {"-ch", "0.5", 0, 0.0f}, {"-ch", "10", 0, 0.1f},  {"-cl", "1", 1, 0.01f},  {"-cl", "-10", 1, 0.0f},
      {"-cs", "20", 2, 0.0f},  {"-cs", "-20", 2, 0.2f}, {"-cd", "-0.5", 3, 0.0f}, {"-cd", "-1", 3, 0.01f},
      {"-sa", "0", -1, 0.0f},  {"-sa", "50", -1, 1.5f}, {"-sa", "-5", -1, 0.0f},
  };
  for (const Case &c : cases) {
    CommandLineSettings s;
    ASSERT_EQ(ParseCaptured(With({c.option, c.value}), &s).result, kParseProceed);
    // A cell of -1 must not reach contrastParams as an index, so it selects the sharpening factor
    // instead.
    const float got = c.cell < 0 ? s.sharpenParams[0] : s.contrastParams[c.cell];
    EXPECT_FLOAT_EQ(got, c.expected) << c.option << " " << c.value;
  }
  CommandLineSettings s;
  // These two are stored as given, without the scaling and limits of -sa.
  ASSERT_EQ(ParseCaptured(With({"-sr", "0.9", "-st", "2"}), &s).result, kParseProceed);
  EXPECT_FLOAT_EQ(s.sharpenParams[1], 0.9f);
  EXPECT_FLOAT_EQ(s.sharpenParams[2], 2.0f);
}

// Out-of-range values are moved to the nearest limit and the parse goes on. With -z the value is
// still clamped but the message is left out. Some values have a meaning of their own: -am 0
// selects 15, while -3 is raised to 1, and -wb 1 or -1 gives -1, while -7 is raised to 2000.
TEST(OptionChecks, ClampsWithMessagesInHumanModeOnly) {
  struct Case {
    std::vector<std::string> args;
    // Each row sets one of the two field pointers and leaves the other null, depending on whether
    // the setting is a float or an int.
    float CommandLineSettings::*ffield;
    int CommandLineSettings::*ifield;
    float expected;
    const char *message;  // empty: none
  } cases[] = {
      {{"-am", "0"}, &CommandLineSettings::alignMaxShiftPercent, nullptr, 15, ""},
      {{"-am", "-3"}, &CommandLineSettings::alignMaxShiftPercent, nullptr, 1,
       "Alignment maximum shift must be greater than 0.  Using 1 instead of -3\n"},
      {{"-am", "55"}, &CommandLineSettings::alignMaxShiftPercent, nullptr, 40,
       "Alignment maximum shift must not be greater than 40.  Using 40 instead of 55\n"},
      {{"-z", "-am", "55"}, &CommandLineSettings::alignMaxShiftPercent, nullptr, 40, ""},
      {{"-am", "20"}, &CommandLineSettings::alignMaxShiftPercent, nullptr, 20, ""},
      {{"-wb", "1"}, nullptr, &CommandLineSettings::valTemperature, -1, ""},
      {{"-wb", "-1"}, nullptr, &CommandLineSettings::valTemperature, -1, ""},
      {{"-wb", "1500"}, nullptr, &CommandLineSettings::valTemperature, 2000,
       "White Balance can not be lower than 2000. Will take 2000 instead of 1500 \n"},
      {{"-wb", "60000"}, nullptr, &CommandLineSettings::valTemperature, 50000,
       "White Balance can not be higher than 50000. Will take 50000 instead of 60000 \n"},
      {{"-wb", "-7"}, nullptr, &CommandLineSettings::valTemperature, 2000,
       "White Balance can not be lower than 2000."},
      {{"-z", "-wb", "60000"}, nullptr, &CommandLineSettings::valTemperature, 50000, ""},
      {{"-wb", "7500"}, nullptr, &CommandLineSettings::valTemperature, 7500, ""},
      {{"-bi", "12"}, nullptr, &CommandLineSettings::ldrBits, 8, ""},
      {{"-bi", "16"}, nullptr, &CommandLineSettings::ldrBits, 16, ""},
      // Worker threads are held to 1..32: a count below 1 would reach divisions and team sizes.
      {{"-mp", "0"}, nullptr, &CommandLineSettings::nbProc, 1, ""},
      {{"-mp", "-4"}, nullptr, &CommandLineSettings::nbProc, 1, ""},
      {{"-mp", "500"}, nullptr, &CommandLineSettings::nbProc, 32, ""},
      {{"-mp", "6"}, nullptr, &CommandLineSettings::nbProc, 6, ""},
      {{"-e", "0"}, &CommandLineSettings::evSpacing, nullptr, 0, ""},
      {{"-ef", "2"}, nullptr, &CommandLineSettings::forceEV, 1, ""},
  };
  for (const Case &c : cases) {
    CommandLineSettings s;
    const clitest::Parsed p = ParseCaptured(With(c.args), &s);
    ASSERT_EQ(p.result, kParseProceed) << c.args[0] << " " << c.args.back();
    // Converting the int fields to float loses nothing here, as the largest value, 50000, is exact
    // in a float.
    const float got = c.ffield ? s.*c.ffield : float(s.*c.ifield);
    EXPECT_FLOAT_EQ(got, c.expected) << c.args[0] << " " << c.args.back();
    // An expected message may be part of the error text, but a row without one demands that
    // nothing at all was printed.
    if (*c.message) EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
    else EXPECT_EQ(p.err, "") << c.args[0] << " " << c.args.back();
  }
}

// Covers letters glued to an option, as in -a3ns and -no9, next to options whose values follow as
// separate arguments, such as the three numbers of -rs.
TEST(OptionScan, SubLettersAndFlags) {
  CommandLineSettings s;
  ASSERT_EQ(ParseCaptured(With({"-a3ns", "-gh", "-no9", "-hn", "-h", "EXR", "-lc", "-md", "-ca", "-p", "-tr",
                                "-rs", "1024", "768", "0", "-k", "word", "-co", "2", "-cu", "1", "-r", "11"}),
                          &s).result,
            kParseProceed);
  EXPECT_EQ(s.needAlign, 2);
  EXPECT_EQ(s.alignPerspective, 0);
  EXPECT_EQ(s.chkUncrop, 1);
  EXPECT_EQ(s.chkOutputAlign, 1);
  EXPECT_EQ(s.needGhostRemoval, 1);
  EXPECT_EQ(s.ghostDetectionAmount, 90);
  EXPECT_EQ(s.needReduceNoise, 1);
  EXPECT_EQ(s.noiseReductionType, ENoiseReductionType_MergedImage);
  EXPECT_EQ(s.saveNormalisedTIF, 1);
  EXPECT_EQ(s.saveEXR, 1);
  EXPECT_EQ(s.chkAutoLensCorrection, 1);
  EXPECT_EQ(s.scratchDisk, 1);
  EXPECT_EQ(s.needReduceCA, 1);
  EXPECT_EQ(s.isPano, 1);
  EXPECT_EQ(s.valTifAsRaw, 1);
  EXPECT_EQ(s.outputLongEdge, 1024);
  EXPECT_EQ(s.outputShortEdge, 768);
  EXPECT_EQ(s.outputCalcShortEdge, 0);
  EXPECT_EQ(s.tagKeyword, "word");
  EXPECT_EQ(s.valCC, 2);
  EXPECT_EQ(s.curveType, 1);
  EXPECT_EQ(s.conversionType, 11);
  // Also shows that each option took just its own values: one left over would have ended the scan
  // and been counted as an input.
  EXPECT_EQ(s.fileCount, 2u);

  // The value is compared by its first letters, in all lower or all upper case: TIF32x counts as
  // TIF32, but the mixed Exr matches nothing. The value hdr sets none of these four flags.
  struct HdrCase {
    const char *value;
    int exr, t16, t32, remove;
  } hdr[] = {{"exr", 1, 0, 0, 0}, {"tif16", 0, 1, 0, 0}, {"TIF32x", 0, 0, 1, 0}, {"REMOVE", 0, 0, 0, 1},
             {"Exr", 0, 0, 0, 0}, {"hdr", 0, 0, 0, 0}};
  for (const HdrCase &c : hdr) {
    // A new record for each row, so a flag set by one value cannot show up in the next.
    CommandLineSettings h;
    ASSERT_EQ(ParseCaptured(With({"-h", c.value}), &h).result, kParseProceed);
    EXPECT_EQ(h.saveEXR, c.exr) << c.value;
    EXPECT_EQ(h.saveTIF16, c.t16) << c.value;
    EXPECT_EQ(h.saveTIF32, c.t32) << c.value;
    EXPECT_EQ(h.removeHDRI, c.remove) << c.value;
  }

  // An unknown character after -no gives the same type as -no0. The 9 for the merged image is
  // covered above.
  struct NoiseCase {
    const char *option;
    ENoiseReductionType type;
  } noise[] = {{"-no0", ENoiseReductionType_UnderExposed},
               {"-no1", ENoiseReductionType_NormalAndUnderExposed},
               {"-no2", ENoiseReductionType_All},
               {"-nox", ENoiseReductionType_UnderExposed}};
  for (const NoiseCase &c : noise) {
    CommandLineSettings n;
    ASSERT_EQ(ParseCaptured(With({c.option}), &n).result, kParseProceed);
    EXPECT_EQ(n.noiseReductionType, c.type) << c.option;
  }

  CommandLineSettings a;
  // The s sets chkOutputAlign here as it does in -a3ns, and -g with a number stores that number as
  // the amount.
  ASSERT_EQ(ParseCaptured(With({"-a2s", "-g", "30", "-sm", "-smw", "640"}, {"a.jpg"}), &a).result, kParseProceed);
  EXPECT_EQ(a.alignPerspective, 1);
  EXPECT_EQ(a.chkOutputAlign, 1);
  EXPECT_EQ(a.chkUncrop, 0);
  EXPECT_EQ(a.needAlign, 0);  // a single input is never aligned
  EXPECT_EQ(a.ghostDetectionAmount, 30);
  EXPECT_EQ(a.useSharedMemRegions, 1);
  // Comes from -sm as well; no option of its own asks for it here.
  EXPECT_EQ(a.keepHDRInMemory, 1);
  EXPECT_EQ(a.sharedMemInputWidth, 640);
  // Shared memory overrides the type that the .jpg extension would give, which is 2.
  EXPECT_EQ(a.typeFichier, kTypeSharedMemory);
}

// The mode depends on which of -n, -q and -o were given. Mode 2 without -q falls back to 0, while
// mode 3 stays, as it needs no set number. With -o alone the mode is -1, but an explicit -n 9 is
// kept beside it. The option -ns takes two values, the mode and then the suffix.
TEST(OptionChecks, NamingModeDefaults) {
  struct Case {
    std::vector<std::string> options;
    int expected;
  } cases[] = {
      {{}, 1},                         // neither -n, -o nor -q: mode 1 (with set number 0)
      {{"-n", "2"}, 0},                // modes 1, 2, 4 need a set number
      {{"-n", "4", "-q", "3"}, 4},
      {{"-n", "3"}, 3},
      {{"-o", "final"}, -1},
      {{"-ns", "0", "_v2"}, 0},
      {{"-n", "9", "-o", "final"}, 9},
  };
  for (const Case &c : cases) {
    CommandLineSettings s;
    ASSERT_EQ(ParseCaptured(With(c.options), &s).result, kParseProceed);
    // The first row has no options, and reading element 0 of an empty vector is undefined.
    EXPECT_EQ(s.namingOption, c.expected) << (c.options.empty() ? "" : c.options[0]);
  }
}

// After a.jpg even -0 is a file name, so no Average method is listed and the input count is three.
TEST(OptionScan, InputsBeginAtFirstNonOption) {
  CommandLineSettings s;
  ASSERT_EQ(ParseCaptured({"-3", "a.jpg", "-0", "-b.jpg"}, &s).result, kParseProceed);
  // Must hold before the elements at 1 and 2 are read below.
  ASSERT_EQ(s.fileCount, 3u);
  EXPECT_EQ(s.inFiles[1], "-0");
  EXPECT_EQ(s.inFiles[2], "-b.jpg");
  EXPECT_FALSE(s.processingMethods.HasMethod(EBlendingType_Average));
  // The first input stands for the whole set: it gives the name here and the file type checked
  // next, 2 for JPEG.
  EXPECT_EQ(s.nomfic, "a.jpg");
  EXPECT_EQ(s.typeFichier, 2);
  EXPECT_EQ(s.initResType, 2);
  EXPECT_FALSE(s.vlPathBase.empty());
  EXPECT_EQ(s.records.imageInfos.size(), 72u);
  // The size depends on the number of inputs: for these three it is 7 * 3 + 7 = 28.
  EXPECT_EQ(s.records.exifArr.size(), 7u * 3 + 7);
}

// The title is skipped together with its option. Were only -xn dropped, Soft would end the scan
// and the inputs would be Soft, -0, a.jpg and b.jpg, four and not two.
TEST(OptionScan, TitleWithoutMethodIsSkipped) {
  CommandLineSettings s;
  const clitest::Parsed p = ParseCaptured({"-xn", "Soft", "-0", "a.jpg", "b.jpg"}, &s);
  ASSERT_EQ(p.result, kParseProceed);
  EXPECT_EQ(p.err, "Ignoring -xn option: no previous -x option supplied.\n");
  EXPECT_EQ(s.fileCount, 2u);
  EXPECT_EQ(s.processingMethods[0].GetTitle(), "");
  CommandLineSettings t;
  // In this order the title goes to the method listed just before it.
  ASSERT_EQ(ParseCaptured({"-0", "-xn", "Soft", "a.jpg", "b.jpg"}, &t).result, kParseProceed);
  EXPECT_EQ(t.processingMethods[0].GetTitle(), "Soft");
}

// A repeated -0 or -1 adds no second entry, and -1x counts as another -1 because the extra letter
// is ignored.
TEST(OptionScan, AverageAndAutoOnceEach) {
  CommandLineSettings s;
  ASSERT_EQ(ParseCaptured(With({"-0", "-1", "-0", "-1x"}), &s).result, kParseProceed);
  ASSERT_EQ(s.processingMethods.GetSize(), 2);
  EXPECT_EQ(s.processingMethods[0].GetMethod(), EBlendingType_Average);
  EXPECT_EQ(s.processingMethods[1].GetMethod(), EBlendingType_Auto);
  EXPECT_EQ(s.numDifferentMethods, 2);
}

// Auto is added during the scan and so comes first, although -1 is the last option given. The
// others follow once the scan is over, in the order Adjust, Intensive and then the tone-mapping
// methods by number, so -t2 before -t1 makes no difference. Setting one value, as -2w or -4s does,
// is enough to list the method.
TEST(OptionScan, OptionMethodsComeAfterTheScanInFixedOrder) {
  CommandLineSettings s;
  ASSERT_EQ(ParseCaptured(With({"-t2", "-t1", "-4s", "0.5", "-2w", "1", "-p", "-1"}), &s).result, kParseProceed);
  const ProcessingMethodList &l = s.processingMethods;
  // The checks below index up to 4, so a shorter list has to stop the test here.
  ASSERT_EQ(l.GetSize(), 5);
  const int order[] = {EBlendingType_Auto, EBlendingType_Adjust, EBlendingType_Intensive,
                       EToneMappingMethod_DozevevUrudiruz, EToneMappingMethod_VeduVeduvivodu};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(l[i].GetMethod(), order[i]);
    // IDs follow the place in the final list, not the place on the command line.
    EXPECT_EQ(l[i].GetID(), i);
  }
  EXPECT_FLOAT_EQ(l[1].GetParams()[4], 1.0f);   // white point
  EXPECT_FLOAT_EQ(l[1].GetParams()[7], 1.0f);   // panorama
  EXPECT_FLOAT_EQ(l[1].GetParams()[8], 2.0f);   // sharpness default
  EXPECT_FLOAT_EQ(l[2].GetParams()[0], 0.5f);   // strength
  EXPECT_FLOAT_EQ(l[2].GetParams()[2], 40.0f);  // radius default
  EXPECT_FLOAT_EQ(l[3].GetParams()[1], 70.0f);  // Dozevev Urudiruz defaults
  EXPECT_FLOAT_EQ(l[3].GetParams()[2], 46.0f);
  // This method has no defaults other than zero when only its number is given.
  for (int k = 0; k < kMethodParamCount; ++k) EXPECT_EQ(l[4].GetParams()[k], 0.0f);
  EXPECT_EQ(s.chkGenerateHDR, 1);  // tone mapping of two sources implies merging
  EXPECT_EQ(s.numDifferentMethods, 5);
}

// One ordinary source cannot be merged to HDR, so the tone-mapping method is taken out again with
// a message. The parse still succeeds, with an empty method list.
TEST(OptionChecks, ToneMappingOfOneSourceIsDropped) {
  CommandLineSettings s;
  const clitest::Parsed p = ParseCaptured({"-t1", "a.jpg"}, &s);
  ASSERT_EQ(p.result, kParseProceed);
  EXPECT_EQ(s.processingMethods.GetSize(), 0);
  EXPECT_EQ(s.numDifferentMethods, 1);  // counted before the removal
  EXPECT_NE(p.err.find("Tone Mapping requires merging to HDR. For that, please enter argument -3 \n"),
            std::string::npos);
  CommandLineSettings z;
  // With -z the same command line prints nothing.
  EXPECT_EQ(ParseCaptured({"-z", "-t1", "a.jpg"}, &z).err, "");
}

// A single .exr or .hdr input switches the run to tone mapping only, with no merging. Both methods
// stay in the list, yet numDifferentMethods is 1.
TEST(OptionChecks, HdrInputs) {
  CommandLineSettings s;
  ASSERT_EQ(ParseCaptured({"-t1", "-t2", "image.exr"}, &s).result, kParseProceed);
  EXPECT_EQ(s.toneMapOnly, 1);
  EXPECT_EQ(s.saveEXR, 1);
  EXPECT_EQ(s.numDifferentMethods, 1);
  EXPECT_EQ(s.hdrPath, "image.exr");
  EXPECT_EQ(s.chkGenerateHDR, 0);
  EXPECT_EQ(s.processingMethods.GetSize(), 2);
  CommandLineSettings r;
  ASSERT_EQ(ParseCaptured({"-t1", "image.hdr"}, &r).result, kParseProceed);
  // Only the .exr input switches on EXR saving; the .hdr input leaves it off.
  EXPECT_EQ(r.saveEXR, 0);
  EXPECT_EQ(r.initResType, 1);
  // Each option that needs source images is refused with an HDR input.
  for (std::vector<std::string> o : std::vector<std::vector<std::string>>{
           {"-3"}, {"-a1"}, {"-ef", "1"}, {"-cu", "1"}, {"-g", "10"}, {"-wb", "-1"}, {"-h", "remove"},
           {"-r", "2"}, {"-ca"}, {"-no1"}, {"-2"}, {"-4"}, {"-0"}}) {
    CommandLineSettings h;
    // The loop variable is a copy, so the input can be appended to it, and o[0] still names the
    // option if the check fails. Even -wb -1 is refused, although with ordinary sources that value
    // gives the same setting as -wb 1.
    o.push_back("image.hdr");
    EXPECT_EQ(ParseCaptured(o, &h).result, -100) << o[0];
  }
}

// Strip merging drops the blending methods and switches off alignment, ghost removal, noise
// reduction and colour correction, with a message for each, and the parse goes on. Tone mapping
// stays in the list. The scratch disk is switched on although -md was not given.
TEST(OptionChecks, StripMerge) {
  CommandLineSettings s;
  const clitest::Parsed p = ParseCaptured({"-mh", "-3", "-0", "-a1", "-gn", "-no2", "-ca", "-t1", "a.tif", "b.tif"}, &s);
  ASSERT_EQ(p.result, kParseProceed);
  EXPECT_FALSE(s.processingMethods.HasBlendingMethod());
  EXPECT_TRUE(s.processingMethods.HasToneMappingMethod());
  EXPECT_EQ(s.needAlign, 0);
  EXPECT_EQ(s.needGhostRemoval, 0);
  EXPECT_EQ(s.needReduceNoise, 0);
  EXPECT_EQ(s.needReduceCA, 0);
  EXPECT_EQ(s.scratchDisk, 1);
  for (const char *m : {"-mh option currently available only for HDR images (option -3).",
                        "-a option not available when -m option selected.",
                        "-g option not available when -m option selected.",
                        "-no option not available when -m option selected.",
                        "-ca option not available when -m option selected."})
    EXPECT_NE(p.err.find(m), std::string::npos) << m;
  CommandLineSettings n;
  ASSERT_EQ(ParseCaptured({"-mh", "-3", "-no9", "a.tif", "b.tif"}, &n).result, kParseProceed);
  EXPECT_EQ(n.needReduceNoise, 1);  // merged-image noise reduction stays
}

// A -s value that begins with jpg, in lower or upper case, gives 2 whatever follows it, and the
// other values tried here give 1. Without -s the sources decide: JPEG inputs give 2, TIFF and raw
// ones give 1.
TEST(OptionChecks, ResultType) {
  struct Case {
    std::vector<std::string> args;
    int type;
  } cases[] = {{{"-s", "jpg", "a.tif", "b.tif"}, 2}, {{"-s", "JPGfoo", "a.tif", "b.tif"}, 2},
               {{"-s", "png", "a.jpg", "b.jpg"}, 1},  {{"a.jpg", "b.jpg"}, 2},
               {{"a.tif", "b.tif"}, 1},               {{"a.nef", "b.nef"}, 1},
               {{"-s", "tif", "a.jpg", "b.jpg"}, 1}};
  for (const Case &c : cases) {
    CommandLineSettings s;
    ASSERT_EQ(ParseCaptured(c.args, &s).result, kParseProceed);
    EXPECT_EQ(s.initResType, c.type) << c.args[0] << " " << c.args[1];
  }
}

TEST(OptionChecks, ToneMappingSettingsFileNotNamedXmpIsIgnored) {
  clitest::ScratchFolder dir;
  const std::string file = dir / "settings.txt";
  clitest::WriteFile(file, "not a settings file");
  CommandLineSettings s;
  // The file exists and can be read, so its extension is the only reason left for ignoring it.
  const clitest::Parsed p = ParseCaptured(With({"-x1", file, "-t1"}), &s);
  ASSERT_EQ(p.result, kParseProceed);
  EXPECT_EQ(s.xmpTM1, 0);
  EXPECT_EQ(p.out, "");  // the file is not even read
  // Element 0 is read below, so the method from -t1 must be in the list.
  ASSERT_EQ(s.processingMethods.GetSize(), 1);
  float defaults[kMethodParamCount];
  ASSERT_EQ(tmparam_default(1, 0, defaults), 0);
  // Each parameter equals the default, so nothing from the ignored file has reached the method.
  for (int k = 0; k < kMethodParamCount; ++k) EXPECT_EQ(s.processingMethods[0].GetParams()[k], defaults[k]) << k;
}

TEST(OptionChecks, OverlongTextsAreRefused) {
  // At 5000 characters this is above the limit of 4096 named in the message.
  const std::string longText(5000, 'a');
  for (const char *option : {"-d", "-o", "-k", "-sd", "-x", "-ns"}) {
    CommandLineSettings s;
    std::vector<std::string> args{option};
    // The first value of -ns is the naming mode; without this 0 the long text would be read as the
    // mode and not as the suffix.
    if (std::string(option) == "-ns") args.push_back("0");
    args.push_back(longText);
    const clitest::Parsed p = ParseCaptured(With(args), &s);
    EXPECT_EQ(p.result, -100) << option;
    EXPECT_NE(p.err.find("longer than 4096"), std::string::npos) << option;
  }
  CommandLineSettings s;
  // An overlong input name has a code of its own, -103, apart from the -100 for option texts.
  EXPECT_EQ(ParseCaptured({longText + ".jpg", "b.jpg"}, &s).result, -103);
}

// Extensions match in all lower or all upper case, so a.Tif gives 0 like any unknown one. Fewer
// than three characters after the dot give -1, as for a.ab and for a name ending in a dot. A dot
// in a folder name does not count: dir.d/file has no extension and gives 0.
TEST(FileTypes, ExtensionTable) {
  struct Case {
    const char *path;
    int code;
  } cases[] = {{"a.tif", 1},   {"a.TIF", 1},   {"a.Tif", 0},   {"a.tiff", 1},  {"a.jpeg", 2},  {"a.JPE", 2},
               {"a.psd", 3},   {"a.psb", 3},   {"a.PSB", 3},   {"a.hdr", 5},   {"a.EXR", 6},   {"a.dng", 10},
               {"a.CR2", 11},  {"a.crw", 11},  {"a.nrw", 12},  {"a.raf", 13},  {"a.orf", 14},  {"a.pef", 15},
               {"a.sr2", 16},  {"a.ARW", 16},  {"a.rw2", 17},  {"a.mrw", 18},  {"a.kdc", 19},  {"a.mos", 21},
               {"a.X3F", 22},  {"a.srw", 23},  {"a.rwl", 24},  {"a.fff", 25},  {"a.3FR", 26},  {"a.3fr", 26},
               {"a.ab", -1},   {"a.", -1},     {"noext", 0},   {"dir.d/file", 0}, {"a.bmp", 0}, {"/x/y.jpg", 2}};
  for (const Case &c : cases) EXPECT_EQ(DetermineTypeFichier(c.path), c.code) << c.path;
}

// The name is cut after the last slash or backslash and before the last dot, so name.x.jpg keeps
// name.x. The return value tells whether there was an extension to remove.
TEST(FileNames, SeulEtSansExtAndCommonStart) {
  std::string out;
  EXPECT_EQ(FicherSeulEtSansExt("/a/b.c/IMG_0001.tif", &out), 1);
  EXPECT_EQ(out, "IMG_0001");
  EXPECT_EQ(FicherSeulEtSansExt("photo", &out), 0);
  EXPECT_EQ(out, "photo");
  EXPECT_EQ(FicherSeulEtSansExt("\\name.x.jpg", &out), 1);
  EXPECT_EQ(out, "name.x");
  std::string common = "IMG_0001";
  EXPECT_EQ(DebutCommun(common, "IMG_0010", 1, &common), 6);  // result into its own input
  EXPECT_EQ(common, "IMG_00");
  // The third argument is the shortest start worth keeping. Two characters are shared here but
  // three are asked for, so the text comes back empty while the return value is still 2.
  EXPECT_EQ(DebutCommun("ab", "abc", 3, &common), 2);
  EXPECT_EQ(common, "");
  // An exact half goes down: 2.5 gives 2, and 2.51 gives 3. Negative values move toward zero, so
  // -2.7 gives -2.
  EXPECT_EQ(arrondi(2.5f), 2);
  EXPECT_EQ(arrondi(2.51f), 3);
  EXPECT_EQ(arrondi(-2.7f), -2);
  // Converting a float beyond the int range is undefined in C++, so the result is held at the
  // largest int.
  EXPECT_EQ(arrondi(1e30f), 2147483647);
}

}  // namespace
