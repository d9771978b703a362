// Finishing and saving of every image the program writes for a set, and the conversion of the
// merged image to floats for the float TIFF.
#pragma once
#include <functional>
#include <string>

struct SaveRequest {
  std::string resPath;      // without extension
  std::string metaSrcPath;  // source whose camera metadata go into the file
  int resTypeFichier = 2;   // 1 TIFF, 2 JPEG
  int jpegQual = 100;
  const int *inSaveInfos = nullptr;  // 16 ints: the output description
  int is16to8 = 0;
  const unsigned char *profileBuf = nullptr;
  const int *savedExif = nullptr;
  const int *gpsBuf = nullptr;
  int iptcLen = 0;
  const unsigned char *iptcBuf = nullptr;
  int tmMethod = 0;
  const float *tmParam = nullptr;
  const std::string *keyword = nullptr;
  int longEdgeOut = 0, shortEdgeOut = 0, calcShortEdgeOut = 0;
  int nbProc = 1;
  const float *sharpenParams = nullptr;   // 3
  const float *contrastParams = nullptr;  // 4
  // Blending with the sources (the method's parameter [51]): the sources back to back, each of
  // the result's size before it is turned upright, spp samples at bpsSrc bits, packed rows;
  // their relative EVs; the turn that brings them upright (the flip code of the set when the
  // result was made from pixels that have been turned, else 0).
  int numSrcImgs = 0;
  const float *photoEVs = nullptr;
  int bpsSrc = 8;
  const unsigned char *srcImgs = nullptr;
  int origFlip = 0;
  // Called right before the finished file takes its name (none: it takes it at once).
  std::function<void()> beforePublish;
};

// Turns the result upright, adds the keyword, blends it with the sources when its settings ask
// for it, resizes, sharpens, applies the contrast curve,
// writes it under the first free name and copies the source metadata into it. Returns the
// writer's result (above 0 when written); a failed write leaves no file behind. In driven mode
// a written file is announced with "5000". *writtenPath receives the name when given.
int finishAndSaveResultImage(const SaveRequest &req, unsigned char *inResultImage, std::string *writtenPath = nullptr);

// Row-planar RGBE (iMax x jMax) into interleaved R, G, B floats (rowOut values per row), or
// half floats packed from the start of fpRes with convertToHalf. Returns jMax.
int rgbe2fp(int iMax, int jMax, int rowOut, int needNormalise, int convertToHalf, const unsigned char *rgbe,
            float *fpRes);

// The external metadata tool (tests may point it at a stand-in).
extern const char *metadataTool;

// Copies the camera metadata of metaSrcImage into metaOutputImage with the external tool; its
// two scratch files are made in scratchFolder (the run's private folder). Returns the tool
// wrapper's result (0 when copied); -1 when no scratch name can be made.
int saveMeta(const std::string &metaSrcImage, const std::string &metaOutputImage, const std::string &scratchFolder);

// The wrapper's failure codes besides minus a wait status.
enum { kMetaCopyBadArgs = -1000, kMetaCopyNotStarted = -1001, kMetaCopyTimedOut = -1002, kMetaCopyNotUpdated = -1003 };

// The one line that says a result lost its camera metadata, and why (copied: saveMeta's result).
std::string MetadataWarning(const std::string &result, int copied);
