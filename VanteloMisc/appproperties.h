// The GUI's settings store: one typed getter (and, for the keys the program writes, one setter)
// per key of the GSettings schema "apps.vantelo". Values are read at the moment of use and never
// cached, so a change made elsewhere takes effect at the next read.
#pragma once
#include <giomm/settings.h>

#include <string>
#include <vector>

// X(C++ type, GSettings accessor suffix, accessor name, key)
#define VANTELO_WRITTEN_SETTINGS(X)                                                            \
  X(bool, boolean, GenerateHdrAlignmentEnabled, "generate-hdr-alignment-enabled")              \
  X(bool, boolean, GenerateHdrAlignmentCrop, "generate-hdr-alignment-crop")                    \
  X(bool, boolean, GenerateHdrAlignmentPerspective, "generate-hdr-alignment-perspective")      \
  X(int, int, GenerateHdrAlignmentType, "generate-hdr-alignment-type")                         \
  X(double, double, GenerateHdrAlignmentMaxShiftPercent,                                       \
    "generate-hdr-alignment-max-shift-percent")                                                \
  X(bool, boolean, GenerateHdrDeghostingEnabled, "generate-hdr-deghosting-enabled")            \
  X(int, int, GenerateHdrDeghostingStrength, "generate-hdr-deghosting-strength")               \
  X(bool, boolean, GenerateHdrNoiseReductionEnabled, "generate-hdr-noise-reduction-enabled")   \
  X(int, int, GenerateHdrNoiseReductionStrength, "generate-hdr-noise-reduction-strength")      \
  X(int, int, GenerateHdrNoiseReductionType, "generate-hdr-noise-reduction-type")              \
  X(int, int, GenerateHdrWhiteBalance, "generate-hdr-white-balance")                           \
  X(int, int, GenerateHdrColorProfile, "generate-hdr-color-profile")                           \
  X(bool, boolean, SingleRawNoiseReductionEnabled, "single-raw-noise-reduction-enabled")       \
  X(int, int, SingleRawNoiseReductionStrength, "single-raw-noise-reduction-strength")          \
  X(int, int, SingleRawWhiteBalance, "single-raw-white-balance")                               \
  X(int, int, SingleRawColorProfile, "single-raw-color-profile")                               \
  X(int, int, BatchBracketsNumber, "batch-brackets-number")                                    \
  X(bool, boolean, BatchAlignEnabled, "batch-align-enabled")                                   \
  X(bool, boolean, BatchAlignTripod, "batch-align-tripod")                                     \
  X(bool, boolean, BatchAlignCrop, "batch-align-crop")                                         \
  X(bool, boolean, BatchAlignPerspectiveCorrection, "batch-align-perspective-correction")       \
  X(int, int, BatchFileFormat, "batch-file-format")                                            \
  X(bool, boolean, BatchRemoveHdr, "batch-remove-hdr")                                         \
  X(bool, boolean, BatchRemoveGhosts, "batch-remove-ghosts")                                   \
  X(bool, boolean, BatchReduceNoise, "batch-reduce-noise")                                     \
  X(int, int, BatchReduceNoiseType, "batch-reduce-noise-type")                                 \
  X(int, int, BatchReduceNoiseStrength, "batch-reduce-noise-strength")                         \
  X(bool, boolean, BatchSettingsTm1, "batch-settings-tm1")                                     \
  X(bool, boolean, BatchSettingsTm2, "batch-settings-tm2")                                     \
  X(bool, boolean, BatchSettingsTm3, "batch-settings-tm3")                                     \
  X(bool, boolean, BatchSettingsReviRuzavivu, "batch-settings-revi-ruzavivu")                  \
  X(bool, boolean, BatchSettingsFusion, "batch-settings-fusion")                               \
  X(int, int, SaveJpegQuality, "save-jpeg-quality")                                            \
  X(std::string, string, BatchLastOpenedDir, "batch-last-opened-dir")                          \
  X(int, int, PreviewZoomLevel, "preview-zoom-level")                                          \
  X(bool, boolean, BuiltInPresetsSelected, "builtin-presets-selected")                         \
  X(int, int, SaveDialogFilter, "save-dialog-filter")                                          \
  X(std::string, string, LastSaveDirectory, "last-save-directory")                             \
  X(std::string, string, LastOpenDirectory, "last-open-directory")                             \
  X(int, int, LoadPhotosX, "load-photos-x")                                                    \
  X(int, int, LoadPhotosY, "load-photos-y")

// Keys only read by the program ("number-of-processors" has its own getter, below).
#define VANTELO_READ_SETTINGS(X)                                                               \
  X(bool, boolean, ConcatenateSourceFilenames, "concatenate-source-filenames")                 \
  X(bool, boolean, ReduceNoiseLdr, "reduce-noise-ldr")                                         \
  X(bool, boolean, UseStickyTmSettings, "use-sticky-tm-settings")                              \
  X(bool, boolean, ShowFinishingTouch, "show-finishing-touch")                                 \
  X(int, int, JpegQuality, "jpeg-quality")                                                     \
  X(bool, boolean, AppendSuffix, "append-suffix")                                              \
  X(bool, boolean, AutomaticSuffix, "automatic-suffix")                                        \
  X(std::string, string, CustomSuffix, "custom-suffix")                                        \
  X(bool, boolean, BypassDraggedFilesDialog, "bypass-dragged-files-dialog")                    \
  X(bool, boolean, BypassAllDialogsBeforeTm, "bypass-all-dialogs-before-tm")

namespace VanteloMisc {

class AppProperties {
public:
  AppProperties() {}
  virtual ~AppProperties() {}

  static constexpr const char *SchemaId = "apps.vantelo";

  // Opens the store of schema "apps.vantelo" from the compiled schema in schemaDir (the
  // program's data folder by default). False, with the store left empty, when that folder has
  // no compiled schema or the schema lacks; no accessor may be called then.
  static bool Init();
  static bool Init(const std::string &schemaDir);
  // True once Init() succeeded.
  static bool IsOpen() { return static_cast<bool>(settings); }

  // Every key with its GSettings type code ("b", "i", "d", "s") and whether the program writes it.
  struct KeyInfo {
    const char *key;
    const char *type;
    bool written;
  };
  static const std::vector<KeyInfo> &Keys();

#define VANTELO_GETTER(T, G, N, K)                                                             \
  static T Get##N() { return settings->get_##G(K); }
#define VANTELO_SETTER(T, G, N, K)                                                             \
  static void Set##N(const T &value) { settings->set_##G(K, value); }
  VANTELO_WRITTEN_SETTINGS(VANTELO_GETTER)
  VANTELO_WRITTEN_SETTINGS(VANTELO_SETTER)
  VANTELO_READ_SETTINGS(VANTELO_GETTER)
#undef VANTELO_GETTER
#undef VANTELO_SETTER

  // Worker threads for the imaging libraries: the stored value limited to 1..32; 0 (the
  // default) or less, or no open store, means the machine's core count (limited to 1..32).
  static int GetNumberOfProcessors();

  // The per-user folder, the home directory of the real user followed by "/.vantelo/"; made
  // with mode 0775 when it does not exist. Returned whether or not it could be made.
  static std::string GetUserPath();
  // The same for a given home directory.
  static std::string GetUserPathIn(const std::string &home);

private:
  static Glib::RefPtr<Gio::Settings> settings;
};

}  // namespace VanteloMisc
