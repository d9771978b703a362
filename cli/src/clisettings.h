// The command line of vantelo-cli: program-wide switches, the settings record the option scan
// fills, and the scan with its checks.
#pragma once
#include "processingmethod.h"

#include <string>
#include <vector>

// 1 in human mode, 0 in driven mode ("-z"): human-only messages are not printed.
extern int isCL;
// "-dbg": diagnostics on standard output.
extern int debug, debug2;

enum ENoiseReductionType {
  ENoiseReductionType_UnderExposed = 0,
  ENoiseReductionType_NormalAndUnderExposed = 1,
  ENoiseReductionType_All = 2,
  ENoiseReductionType_MergedImage = 10
};

// Longest path or text taken from the command line.
constexpr size_t kMaxTextLength = 4096;

// The per-set records the pipeline fills for each source (sized for fileCount sources).
struct SetRecords {
  std::vector<int> psdOffset;      // one per source
  std::vector<int> imageInfos;     // 72
  std::vector<float> exifArr;      // 7 per source, plus 7
  std::vector<int> exifBuf;        // 60
  std::vector<int> gpsBuf;         // 24
  std::vector<int> savedExif;      // 60
  std::vector<float> rgbwCoord;    // 12
  std::vector<float> deltaT;       // fileCount + 1
  std::vector<float> dTcur;        // fileCount + 1
};

struct CommandLineSettings {
  std::vector<std::string> inFiles;
  size_t fileCount = 0;
  std::string nomfic;
  int typeFichier = 0;
  int toneMapOnly = 0;
  std::string hdrPath;
  ProcessingMethodList processingMethods;
  int numDifferentMethods = 0;
  int chkGenerateHDR = 0;
  int saveEXR = 0, saveTIF16 = 0, saveTIF32 = 0, removeHDRI = 0, saveNormalisedTIF = 0;
  int keepHDRInMemory = 0;
  int outOverwrite = 0;
  float evSpacing = 0.0f;
  int forceEV = 0;
  int curveType = 0;
  int needGhostRemoval = 0;
  int ghostDetectionAmount = 50;  // taken when ghost removal runs without "-g", "-gh" or "-gn"
  float ghostEvSelectedBaseExpo = 0.0f;
  int needReduceNoise = 0;
  ENoiseReductionType noiseReductionType = ENoiseReductionType_UnderExposed;
  int noiseReductionStrength = 100;
  int needReduceCA = 0;
  int chkAutoLensCorrection = 0;
  int spareMem = 0;
  int scratchDisk = 0;
  bool hasScratchDiskDirectory = false;
  std::string scratchDiskDirectory;
  int nbProc = 1;
  int needAlign = 0;
  int alignPerspective = 0;
  int chkUncrop = 0;
  int chkOutputAlign = 0;
  float alignMaxShiftPercent = 15.0f;
  int conversionType = 0;
  int valCC = 1;
  int valTemperature = 0;
  int valTifAsRaw = 0;
  int isPano = 0;
  int initResType = 1;
  bool hasResultType = false;
  std::string resultType;  // the "-s" value
  int jpegQual = 100;
  int ldrBits = 8;
  bool hasTagKeyword = false;
  std::string tagKeyword;
  float sharpenParams[3] = {0, 0, 0};
  float contrastParams[4] = {0, 0, 0, 0};
  int outputLongEdge = 0, outputShortEdge = 0, outputCalcShortEdge = 0;
  int namingOption = -1;
  int nSeq = 0;
  int hasSuffix = 0;
  std::string namingSuffix;
  std::string outName;
  int outSpecified = 0;
  std::string destPath;
  int useSharedMemRegions = 0;
  int sharedMemInputWidth = 0, sharedMemInputHeight = 0, sharedMemInputBps = 0, sharedMemInputSpp = 0;
  std::string vlPathBase;

  // Gathered for the option-built method records only.
  float valAdjustAccentuation = 0, valAdjustBlending = 0, valAdjustShadows = 0, valAdjustSaturation = 0;
  float valAdjustWhite = 0, valAdjustBlack = 0, valAdjustMidtone = 0, valAdjustSharpness = 2;
  float valStrengthIntensive = 0, valSatIntensive = 0;
  int valRadiusIntensive = 40;
  int chkAdjust = 0, chkIntensive = 0, chkAverage = 0, chkAuto = 0, chkTM1 = 0, chkTM2 = 0;
  int xmpTM1 = 0, xmpTM2 = 0;
  std::string xmpFile1, xmpFile2;

  SetRecords records;
};

// Result of ParseCommandLine when the pipeline is to run.
constexpr int kParseProceed = 1;

// Reads the command line into *s and makes every check that needs no image data. Returns
// kParseProceed, 0 when the usage text was shown, or a negative result code (message printed).
int ParseCommandLine(int argc, const char *const *argv, CommandLineSettings *s);

// The usage text on standard output.
void showOptions(const char *appName);
