// The program on small sets, part three: what driven mode prints beside the libraries' traces,
// the OpenEXR HDR file as OpenEXR's own tools read it, strip mode over several stripes, PSD
// sets and blending results with the sources.
#include "setrun_util.h"
#include "pipeline.h"

#include <cstdlib>

using namespace settest;

namespace {

// Standard output of a driven run is read by the batch window line by line: the traces of the
// chromatic-aberration correction and of the OpenEXR reading must not reach it.
TEST_F(SetRun, DrivenModePrintsOnlyTheProtocolWithDefringeAndOpenExr) {
  std::vector<std::string> args{"-z", "-ca", "-h", "exr", "-t2", "-o", "out"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1103\n5000\n1202 0\n5000\n5000\n");
  // The traces are still there for people, on standard error.
  EXPECT_NE(r.err.find("Correction CA channel: 0"), std::string::npos) << r.err;
  // OpenEXR's own tool reads the HDR file: half-float R, G, B, ZIP compressed, full size.
  const std::string header = Tool(dir.path(), "/usr/bin/exrheader", {"out.exr"});
  EXPECT_NE(header.find("compression (type compression): zip"), std::string::npos) << header;
  EXPECT_NE(header.find("dataWindow (type box2i): (0 0) - (119 79)"), std::string::npos) << header;
  for (const char *ch : {"B, 16-bit floating-point", "G, 16-bit floating-point", "R, 16-bit floating-point"})
    EXPECT_NE(header.find(ch), std::string::npos) << header;
  EXPECT_EQ(header.find("A, "), std::string::npos) << header;
  EXPECT_EQ(Identify("out.jpg", "%w %h %m"), "120 80 JPEG");

  // The OpenEXR file as the input of a driven run: read through the wrapper, whose traces go
  // to standard error.
  const clitest::Run again = RunCli(dir.path(), {"-z", "-t2", "-o", "again", "out.exr"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "1202 0\n5000\n5000\n");
  EXPECT_NE(again.err.find("apres OpenIn \nretour SetFrameBuffer 1\nretour Read 1\n"), std::string::npos)
      << again.err;
}

// A method whose settings ask for the sources' blend: at full opacity the result is the source
// of the asked exposure; without the blend it is the method's own picture. Tone mapping keeps
// the sources for it; a fusion needs them after its buffer was used as scratch.
TEST_F(SetRun, ResultsBlendWithTheSourceOfTheAskedExposure) {
  const std::vector<std::string> names = MakeSet("jpg");
  struct Case {
    int method;
    float opacity, ev;
    const char *name;
  } cases[] = {{2, 100.0f, 0.0f, "vedu"}, {10, 100.0f, 5.0f, "natural"}, {2, 0.0f, 0.0f, "plain"}};
  std::vector<std::string> args{"-z"};
  for (const Case &c : cases) {
    float params[60];
    if (c.method == 2) tmparam_default(2, 0, params);
    else def_param(c.method, params);
    params[51] = c.opacity;
    params[52] = c.ev;
    const std::string xmp = std::string(c.name) + ".xmp";
    ASSERT_EQ(write_xmp((dir / xmp).c_str(), c.method, params), 1);
    args.insert(args.end(), {"-x", xmp, "-xn", c.name});
  }
  args.insert(args.end(), {"-3", "-j", "100"});
  args.insert(args.end(), names.begin(), names.end());
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> results;
  for (const std::string &f : Entries(dir.path()))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".jpg" && f[0] != 'e') results.push_back(f);
  auto find = [&](const char *name) {
    for (const std::string &f : results)
      if (f.find(name) != std::string::npos) return f;
    ADD_FAILURE() << "no result named " << name << " in " << r.out;
    return std::string();
  };
  // Root-mean-square difference of two pictures, 0..1.
  auto rmse = [&](const std::string &a, const std::string &b) {
    const clitest::Run c = RunIn(dir.path(), "/usr/bin/compare", {"-metric", "RMSE", a, b, "null:"});
    const size_t open = c.err.find('(');
    return open == std::string::npos ? 1.0 : std::atof(c.err.c_str() + open + 1);
  };
  // The exposures from the pictures: e1 is the darkest, e2 the middle, e3 the brightest.
  const std::string vedu = find("vedu"), natural = find("natural"), plain = find("plain");
  EXPECT_LT(rmse(vedu, names[1]), 0.01);
  EXPECT_LT(rmse(natural, names[2]), 0.01);
  EXPECT_GT(rmse(plain, names[1]), 0.03);
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-XMP:BlendingOpacity", vedu}), "100.0\n");
}

TEST(StripMode, RowsPerStripeOfTheWorkedExample) {
  // 3 sources of 10000 pixels a row, 16 bits, 3 samples: 22 bytes a pixel.
  EXPECT_EQ(LinesPerStrip(10000, 3, 3, 16), 1163);
  EXPECT_EQ((4000 + 1163 - 1) / 1163, 4);
  EXPECT_EQ(LinesPerStrip(1000000000, 3, 3, 16), 1);
}

// Several stripes, one after another, make the same merged image as the whole set at once.
TEST_F(SetRun, StripModeOverSeveralStripesMatchesTheWholeMerge) {
  const std::vector<std::string> names = MakeSet("tif", {"-depth", "16", "-compress", "none"});
  std::vector<std::string> whole{"-z", "-3", "-e", "2", "-o", "whole"};
  whole.insert(whole.end(), names.begin(), names.end());
  const clitest::Run w = RunCli(dir.path(), whole);
  ASSERT_EQ(w.status, 0) << w.out << w.err;

  // 30 rows a stripe: 80 rows are 30, 30 and 20.
  const long saved = stripeBudgetBytes;
  stripeBudgetBytes = (3L * 3 * 2 + 4) * 120 * 30;
  std::vector<std::string> args{"-z", "-mh", "-3", "-e", "2", "-d", dir.path() + "/", "-o", "strips"};
  for (const std::string &n : names) args.push_back(dir / n);
  CommandLineSettings settings;
  testing::internal::CaptureStdout();
  const int parsed = clitest::Parse(args, &settings);
  const int res = parsed == kParseProceed ? RunSet(&settings) : parsed;
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  stripeBudgetBytes = saved;
  ASSERT_EQ(res, 0) << out;
  EXPECT_EQ(out, "1110\n1501\n1502\n1503\n5000\n");
  EXPECT_EQ(Identify("strips.hdr", "%w %h"), "120 80");
  const clitest::Run c = RunIn(dir.path(), "/usr/bin/compare", {"-metric", "RMSE", "whole.hdr", "strips.hdr", "null:"});
  const size_t open = c.err.find('(');
  ASSERT_NE(open, std::string::npos) << c.err;
  EXPECT_LT(std::atof(c.err.c_str() + open + 1), 0.01) << c.err;
}

// A set of PSD files is read through the core library's reader: its results are those of the
// same pixels as TIFF files, at 8 and at 16 bits, and the same whether the files are read side
// by side or one after another.
TEST_F(SetRun, PsdSetsGiveTheResultsOfTheSamePixelsAsTiff) {
  for (const char *depth : {"8", "16"}) {
    SCOPED_TRACE(depth);
    ScratchFolder psdDir, tifDir;
    const std::vector<std::string> psd = MakeSet("psd", {"-depth", depth});
    const std::vector<std::string> tif = MakeSet("tif", {"-depth", depth, "-compress", "none"});
    for (size_t k = 0; k < psd.size(); ++k) {
      ASSERT_EQ(rename((dir / psd[k]).c_str(), (psdDir / psd[k]).c_str()), 0);
      ASSERT_EQ(rename((dir / tif[k]).c_str(), (tifDir / tif[k]).c_str()), 0);
    }
    std::vector<std::string> a{"-z", "-mp", "3", "-3", "-e", "2", "-t2", "-2", "-s", "tif", "-o", "r"}, b = a,
                             one{"-z", "-mp", "1", "-3", "-e", "2", "-t2", "-2", "-s", "tif", "-o", "one"};
    a.insert(a.end(), psd.begin(), psd.end());
    b.insert(b.end(), tif.begin(), tif.end());
    one.insert(one.end(), psd.begin(), psd.end());
    const clitest::Run fromPsd = RunCli(psdDir.path(), a), fromTif = RunCli(tifDir.path(), b);
    const clitest::Run oneByOne = RunCli(psdDir.path(), one);
    ASSERT_EQ(oneByOne.status, 0) << oneByOne.out << oneByOne.err;
    EXPECT_EQ(oneByOne.out, fromPsd.out);
    for (const char *ext : {".hdr", ".tif", "_1.tif"}) {
      const std::string mine = clitest::ReadWhole(psdDir / ("one" + std::string(ext)));
      EXPECT_FALSE(mine.empty()) << ext;
      EXPECT_EQ(mine, clitest::ReadWhole(psdDir / ("r" + std::string(ext)))) << ext;
    }
    ASSERT_EQ(fromPsd.status, 0) << fromPsd.out << fromPsd.err;
    ASSERT_EQ(fromTif.status, 0) << fromTif.out << fromTif.err;
    EXPECT_EQ(fromPsd.out, "1103\n5000\n1102 0\n5000\n1202 1\n5000\n5000\n");
    EXPECT_EQ(fromPsd.out, fromTif.out);
    for (const char *result : {"r.tif", "r_1.tif"}) {
      EXPECT_EQ(Tool(psdDir.path(), "/usr/bin/identify", {"-format", "%w %h %z", result}),
                Tool(tifDir.path(), "/usr/bin/identify", {"-format", "%w %h %z", result}));
      const clitest::Run c = RunIn(dir.path(), "/usr/bin/compare",
                                   {"-metric", "RMSE", psdDir / result, tifDir / result, "null:"});
      const size_t open = c.err.find('(');
      ASSERT_NE(open, std::string::npos) << c.err;
      EXPECT_LT(std::atof(c.err.c_str() + open + 1), 0.002) << result << " " << c.err;
    }
  }
}

// A crafted first source whose IPTC resource states a length that is negative as a signed
// 32-bit value: the run neither reads it nor carries anything of it into the results.
TEST_F(SetRun, CraftedNegativeIptcLengthIsIgnored) {
  for (const uint32_t stated : {0xFFFFFFF0u, 0x80000000u}) {
    SCOPED_TRACE(stated);
    ScratchFolder set;
    std::vector<std::string> names = MakeSet("jpg");
    for (const std::string &n : names) ASSERT_EQ(rename((dir / n).c_str(), (set / n).c_str()), 0);
    const std::string jpeg = clitest::ReadWhole(set / names[0]);
    ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    // An APP13 Photoshop segment right after the start marker: one IPTC resource (8BIM 0x0404,
    // empty name) of the stated length, followed by only four bytes of a keyword dataset.
    std::string resource = std::string("Photoshop 3.0", 14) + "8BIM" + std::string("\x04\x04\x00\x00", 4);
    for (int shift = 24; shift >= 0; shift -= 8) resource += char((stated >> shift) & 0xFF);
    resource += std::string("\x1C\x02\x19\x00", 4);
    const size_t segLen = resource.size() + 2;
    const std::string segment = std::string("\xFF\xED") + char(segLen >> 8) + char(segLen & 0xFF) + resource;
    clitest::WriteFile(set / names[0], jpeg.substr(0, 2) + segment + jpeg.substr(2));
    ASSERT_EQ(Tool(set.path(), "/usr/bin/identify", {"-format", "%w %h", names[0]}), "120 80");

    std::vector<std::string> args{"-z", "-t2", "-2", "-o", "out"};
    args.insert(args.end(), names.begin(), names.end());
    const clitest::Run r = RunCli(set.path(), args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "1103\n5000\n1102 0\n5000\n1202 1\n5000\n5000\n");
    for (const char *result : {"out.jpg", "out_1.jpg"}) {
      EXPECT_EQ(Tool(set.path(), "/usr/bin/identify", {"-format", "%w %h %m", result}), "120 80 JPEG");
      EXPECT_EQ(Tool(set.path(), "/usr/bin/exiftool", {"-s3", "-IPTC:all", result}), "") << result;
    }
  }
}

// Strip mode holds one stripe of the sources at a time: a method that asks for the blend is
// run without it, and the run says so.
TEST_F(SetRun, StripModeSaysResultsAreNotBlended) {
  float params[60];
  tmparam_default(2, 0, params);
  params[51] = 50.0f;
  ASSERT_EQ(write_xmp((dir / "blend.xmp").c_str(), 2, params), 1);
  std::vector<std::string> args{"-mh", "-3", "-x", "blend.xmp", "-e", "2", "-o", "out"};
  for (const std::string &n : MakeSet("tif", {"-depth", "16", "-compress", "none"})) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Results are not blended with the source images when merging strip by strip."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Identify("out.tif", "%w %h"), "120 80");
}

// With several threads the sources are decoded side by side: the same HDR file as one after
// another, and a broken source in the middle is reported as it is then, leaving nothing.
TEST_F(SetRun, SourcesDecodedSideBySideGiveTheSameRun) {
  for (const char *ext : {"jpg", "tif"}) {
    SCOPED_TRACE(ext);
    ScratchFolder set;
    std::vector<std::string> names = MakeSet(ext, {"-depth", "8"});
    for (const std::string &n : names) ASSERT_EQ(rename((dir / n).c_str(), (set / n).c_str()), 0);
    std::vector<std::string> one{"-z", "-3", "-o", "one"}, four{"-z", "-3", "-mp", "4", "-o", "four"};
    one.insert(one.end(), names.begin(), names.end());
    four.insert(four.end(), names.begin(), names.end());
    const clitest::Run a = RunCli(set.path(), one), b = RunCli(set.path(), four);
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(clitest::ReadWhole(set / "four.hdr"), clitest::ReadWhole(set / "one.hdr"));

    const std::string whole = clitest::ReadWhole(set / names[1]);
    clitest::WriteFile(set / names[1], whole.substr(0, whole.size() / 2));
    const std::set<std::string> before = Entries(set.path());
    std::vector<std::string> broken{"-3", "-mp", "4", "-o", "broken"};
    broken.insert(broken.end(), names.begin(), names.end());
    const clitest::Run c = RunCli(set.path(), broken);
    // A TIFF file cut in half has lost its directory and is refused before loading.
    const bool jpeg = std::string(ext) == "jpg";
    EXPECT_EQ(c.status, jpeg ? 143 : 144) << c.out << c.err;
    EXPECT_NE(c.out.find(jpeg ? "Could not read source image (" : "Could not open "), std::string::npos) << c.out;
    EXPECT_NE(c.out.find(names[1]), std::string::npos) << c.out;
    EXPECT_EQ(Entries(set.path()), before);
  }
}

// Large documents (".psb", version 2) are sources like version-1 documents: the same pixels give
// the same results.
TEST_F(SetRun, LargeDocumentSetsGiveTheResultsOfVersionOne) {
  ScratchFolder psdDir, psbDir;
  const std::vector<std::string> psd = MakeSet("psd", {"-depth", "16"});
  const std::vector<std::string> psb = MakeSet("psb", {"-depth", "16"});
  for (size_t k = 0; k < psd.size(); ++k) {
    ASSERT_EQ(rename((dir / psd[k]).c_str(), (psdDir / psd[k]).c_str()), 0);
    ASSERT_EQ(rename((dir / psb[k]).c_str(), (psbDir / psb[k]).c_str()), 0);
  }
  ASSERT_EQ(clitest::ReadWhole(psbDir / psb[0]).substr(0, 6), std::string("8BPS\0\2", 6));
  std::vector<std::string> a{"-z", "-3", "-e", "2", "-t2", "-s", "tif", "-o", "r"}, b = a;
  a.insert(a.end(), psd.begin(), psd.end());
  b.insert(b.end(), psb.begin(), psb.end());
  const clitest::Run fromPsd = RunCli(psdDir.path(), a), fromPsb = RunCli(psbDir.path(), b);
  ASSERT_EQ(fromPsb.status, 0) << fromPsb.out << fromPsb.err;
  ASSERT_EQ(fromPsd.status, 0) << fromPsd.out << fromPsd.err;
  EXPECT_EQ(fromPsb.out, fromPsd.out);
  for (const char *result : {"r.hdr", "r.tif"}) {
    const clitest::Run c =
        RunIn(dir.path(), "/usr/bin/compare", {"-metric", "AE", psdDir / result, psbDir / result, "null:"});
    EXPECT_EQ(c.err, "0") << result;
  }
}

// A kilobyte-sized PSD declaring 30000 x 30000 pixels is refused when its header is read,
// before memory is taken for its pixels: run under an address-space limit far below that size,
// the program names the file and ends with the status of a source it cannot open.
TEST_F(SetRun, DeclaredSizesThePsdCannotHoldAreRefusedBeforeAllocating) {
  auto put = [](std::string &b, uint32_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) b.push_back(char(v >> (8 * k)));
  };
  for (int compression : {0, 1}) {
    SCOPED_TRACE(compression);
    std::string b = "8BPS";
    put(b, 1, 2);
    b.append(6, '\0');
    put(b, 3, 2);
    put(b, 30000, 4);
    put(b, 30000, 4);
    put(b, 8, 2);
    put(b, 3, 2);
    put(b, 0, 4);  // colour-mode data
    put(b, 0, 4);  // image resources
    put(b, 0, 4);  // layers
    put(b, compression, 2);
    b.append(1064 - b.size(), '\x81');
    clitest::WriteFile(dir / "a.psd", b);
    clitest::WriteFile(dir / "b.psd", b);
    std::vector<std::string> args{"-3", "-e", "2", "-o", "r", "a.psd", "b.psd"};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    args.insert(args.begin(), {"--as=1073741824", VANTELO_CLI_PROGRAM});
    const clitest::Run r = RunIn(dir.path(), "/usr/bin/prlimit", args);
#else
    const clitest::Run r = RunCli(dir.path(), args);
#endif
    EXPECT_EQ(r.status, 144) << r.out << r.err;
    EXPECT_NE(r.out.find("Could not open a.psd"), std::string::npos) << r.out;
  }
}

}  // namespace
