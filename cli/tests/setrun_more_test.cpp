// The program on small sets, part three: what driven mode prints beside the libraries' traces,
// the OpenEXR HDR file as OpenEXR's own tools read it, strip mode over several stripes, PSD
// sets and blending results with the sources.
#include "setrun_util.h"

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

}  // namespace
