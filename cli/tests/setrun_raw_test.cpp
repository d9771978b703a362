// The program on bracketed sets of small DNG files with pixel data, converted through LibRaw:
// results turned upright for the camera's orientation, with the camera's metadata.
#include "setrun_util.h"

#include "dng_fixture.h"

using namespace settest;

namespace {

// Three DNG exposures two stops apart of the four-patch scene (none of it clipped in the
// middle one), with the given orientation.
std::vector<std::string> MakeRawSet(const ScratchFolder &dir, int orientation) {
  std::vector<std::string> names;
  const double gains[3] = {0.25, 1.0, 1.5};
  for (int k = 0; k < 3; ++k) {
    dng_fixture::DngOptions o;
    o.orientation = orientation;
    for (dng_fixture::Rgb &q : o.scene.quadrant) q = {q.r * gains[k], q.g * gains[k], q.b * gains[k]};
    const std::vector<uint8_t> bytes = dng_fixture::MakeDng(o);
    names.push_back("r" + std::to_string(k + 1) + ".dng");
    clitest::WriteFile(dir / names.back(), std::string(bytes.begin(), bytes.end()));
  }
  return names;
}

// Mean colour of a region of a picture as "r,g,b" in 0..255.
std::vector<double> MeanColour(const ScratchFolder &dir, const std::string &file, const std::string &crop) {
  const std::string out =
      Tool(dir.path(), "/usr/bin/convert",
           {file, "-crop", crop, "+repage", "-depth", "8", "-format", "%[fx:255*mean.r] %[fx:255*mean.g] %[fx:255*mean.b]",
            "info:"});
  std::vector<double> c(3, -1.0);
  std::sscanf(out.c_str(), "%lf %lf %lf", &c[0], &c[1], &c[2]);
  return c;
}

struct Turn {
  int orientation;
  const char *size;       // of the upright results
  const char *redCorner;  // crop of the upright result where the scene's red patch lies
};

class RawSet : public testing::TestWithParam<Turn> {};

TEST_P(RawSet, ResultsAreUprightWithTheCamerasMetadata) {
  const Turn t = GetParam();
  ScratchFolder dir;
  // The tone mapping lays the middle source over its result: the sources are turned with it.
  float params[60];
  tmparam_default(2, 0, params);
  params[51] = 100.0f;
  ASSERT_EQ(write_xmp((dir / "blend.xmp").c_str(), 2, params), 1);
  std::vector<std::string> args{"-z", "-e", "2", "-2", "-x", "blend.xmp", "-o", "out"};
  for (const std::string &n : MakeRawSet(dir, t.orientation)) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1103\n5000\n1102 1\n5000\n1202 0\n5000\n5000\n");
  for (const char *result : {"out.tif", "out_1.tif"}) {
    SCOPED_TRACE(result);
    // Written upright and marked so: a viewer shows the pixels as they are.
    EXPECT_EQ(Tool(dir.path(), "/usr/bin/identify", {"-format", "%w %h %z", result}), std::string(t.size) + " 8");
    EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-n", "-Orientation", result}), "1\n");
    EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-Model", "-ExposureTime", result}),
              "Test Camera X1\n1/125\n");
    // The red patch is where the camera's orientation puts it, and it is red.
    const std::vector<double> red = MeanColour(dir, result, t.redCorner);
    EXPECT_GT(red[0], red[1] + 40) << red[0] << " " << red[1] << " " << red[2];
    EXPECT_GT(red[0], red[2] + 40) << red[0] << " " << red[1] << " " << red[2];
  }
}

// The scene's red patch is its top-right quadrant (64 x 48): after a half turn it lies bottom
// left, after a quarter turn clockwise (6) bottom right, counter-clockwise (8) top left.
INSTANTIATE_TEST_SUITE_P(Orientations, RawSet,
                         testing::Values(Turn{1, "64 48", "24x16+36+4"}, Turn{3, "64 48", "24x16+4+28"},
                                         Turn{6, "48 64", "16x24+28+36"}, Turn{8, "48 64", "16x24+4+4"}),
                         [](const testing::TestParamInfo<Turn> &i) {
                           return "Orientation" + std::to_string(i.param.orientation);
                         });

// RAW sources are linear: the ones a result blends with are brightened whether or not a fusion
// is listed, so a tone-mapped result blended alone equals the one blended beside a fusion.
TEST(RawSetBlend, ToneMappedResultBlendsWithBrightenedSourcesWithoutAFusion) {
  ScratchFolder dir;
  float params[60];
  tmparam_default(2, 0, params);
  params[51] = 100.0f;
  ASSERT_EQ(write_xmp((dir / "blend.xmp").c_str(), 2, params), 1);
  const std::vector<std::string> names = MakeRawSet(dir, 1);
  std::vector<std::string> alone{"-e", "2", "-x", "blend.xmp", "-o", "alone"};
  std::vector<std::string> beside{"-e", "2", "-2", "-x", "blend.xmp", "-o", "beside"};
  alone.insert(alone.end(), names.begin(), names.end());
  beside.insert(beside.end(), names.begin(), names.end());
  const clitest::Run a = RunCli(dir.path(), alone), b = RunCli(dir.path(), beside);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  // "beside" is the fusion, "beside_1" the blended tone mapping.
  const clitest::Run c = RunIn(dir.path(), "/usr/bin/compare", {"-metric", "AE", "alone.tif", "beside_1.tif", "null:"});
  EXPECT_EQ(c.err, "0") << c.err;
}

}  // namespace
