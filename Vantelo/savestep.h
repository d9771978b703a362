// Saving a finished result: the name proposed from the source photos and the suffix settings,
// the format chosen by the Save dialog's filter, the writers (JPEG, TIFF 16-bit, TIFF 8-bit)
// with the source metadata and the result's settings, and the dialog round that asks before
// replacing the file actually written and reports a failed write without losing the result.
#pragma once
#include "VanteloImaging/photoimage.h"

#include <memory>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace VanteloImaging {
class PhotoProcessor;
}

namespace Vantelo {

class SaveImageForm;

// In the order of the dialog's filters (the value of "save-dialog-filter").
enum class ESaveFormat { Jpeg = 0, Tiff16 = 1, Tiff8 = 2 };

const char *SaveFilterName(ESaveFormat format);
// "JPEG" is JPEG, "TIFF 16-bit" keeps 16 bits, any other name is TIFF 8-bit.
ESaveFormat SaveFormatFromFilterName(const std::string &filterName);
// ".jpg" or ".tif".
const char *SaveExtension(ESaveFormat format);
// path with the extension of its last component replaced by (or, without a dot there,
// followed by) extension; dots in folder names do not count.
std::string WithExtension(const std::string &path, const std::string &extension);
// The last component of fileName without its extension, followed by extension.
std::string NameWithExtension(const std::string &fileName, const std::string &extension);

// What the save needs of the preview that made the result.
struct SaveSource {
  // The merge that made the HDR image (empty for an opened photo).
  std::shared_ptr<VanteloImaging::PhotoProcessor> generator;
  // The photo the preview started from.
  std::shared_ptr<VanteloImaging::PhotoImage> sourcePhoto;
  int method = 0;
  std::vector<float> settings;  // the method's 60 settings
};

// The suffix the settings ask for after the base name (never a path separator).
std::string SaveSuffix(int method);
// Base name (from the merge's sources, or the source photo) + suffix + the format's extension.
std::string ProposedSaveName(const SaveSource &source, ESaveFormat format);

// Writes photo to path in format with its metadata and the settings; a 16-bit photo saved in
// 8 bits is reduced on a copy, the photo keeps its pixels. Returns > 0 on success, else the
// writer's code (or -4 when memory ran out, -1 for a photo without usable pixels); nothing is
// left under path on failure.
int WriteResult(const VanteloImaging::PhotoImage &photo, const std::string &path, ESaveFormat format,
                int method, const std::vector<float> &settings, int jpegQuality);
// A sentence for the user about a failed write of path with the writer's code.
std::string WriteFailureText(const std::string &path, int code);

// The whole save: proposes the name, runs the dialog and writes. An existing file under the
// final name (after the extension is set) is confirmed first; No returns to the dialog. A
// failed write is reported naming the file and the dialog comes back, so the result can be
// saved elsewhere. Cancel or closing the dialog ends it. Returns true when a file was written
// (its path in *savedPath); "last-save-directory" and "save-dialog-filter" are stored then.
bool SaveWithDialog(SaveImageForm &dialog, Gtk::Window *parent,
                    const std::shared_ptr<VanteloImaging::PhotoImage> &photo,
                    const SaveSource &source, std::string *savedPath = nullptr);
// The dialog's name follows its filter (connected while SaveWithDialog runs).
void OnSaveDialogFilterChanged(SaveImageForm &dialog);

}  // namespace Vantelo
