// The program's translatable messages, read once at start from "DynamicText.resx" in the data
// folder. A key the file lacks gives an empty text.
#pragma once
#include <map>
#include <string>

class TiXmlNode;

#define VANTELO_TEXT_KEYS(X)                                                                   \
  X(MsgErrProcessNoImages, "MsgErrProcessNoImages")                                            \
  X(MSGERRFORMAT, "MSG_ERR_FORMAT")                                                            \
  X(MSGERRCHANNELS, "MSG_ERR_CHANNELS")                                                        \
  X(MSGERRDEPTH, "MSG_ERR_DEPTH")                                                              \
  X(ReduceNoiseBeforeToneMapping, "TextReduceNoiseBeforeToneMapping")                          \
  X(RequiresAtLeastTwoImages, "RequiresAtLeastTwoImages")                                      \
  X(MSGCONVEND4, "MSG_CONV_END4")                                                              \
  X(FILEBATCHRESFOLDER, "FILE_BATCH_RESFOLDER")                                                \
  X(TXTRAW, "TXT_RAW")                                                                         \
  X(MsgBatchReducingNoise, "MsgBatchReducingNoise")                                            \
  X(MSGBATCHALIGN, "MSG_BATCH_ALIGN")                                                          \
  X(MSGBATCHHDRI, "MSG_BATCH_HDRI")

namespace VanteloMisc {

class LocalText {
public:
  // Reads the XML text file; a missing or malformed file leaves the table empty.
  static void LoadResourceFile(const std::string &fileName);
  // Depth first: every text node whose grandparent element has a "name" attribute stores its
  // text under that name (a later text for the same key wins).
  static void Parse(TiXmlNode *node);

  // The text of key, empty when absent (the table is never added to by a lookup).
  static const std::string &GetText(const std::string &key);

#define VANTELO_TEXT_ACCESSOR(N, K)                                                            \
  static const std::string &GetText##N() { return GetText(K); }
  VANTELO_TEXT_KEYS(VANTELO_TEXT_ACCESSOR)
#undef VANTELO_TEXT_ACCESSOR

  // Empties the table (for tests that load several files).
  static void Clear();

private:
  static std::map<std::string, std::string> texts;
};

}  // namespace VanteloMisc
