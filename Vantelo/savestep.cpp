/*
 * Takes a finished photo through naming, choosing a format and writing to disk. SaveWithDialog
 * drives the round: it proposes a name, runs the dialog, derives the target path and hands the
 * photo to WriteResult, whose positive return ends the loop while zero or a negative code brings
 * the dialog back. The filter's display name is the link between dialog and format, so
 * SaveFilterName and SaveFormatFromFilterName must keep the same strings. Folder, filter, quality
 * and suffix choices come from AppProperties.
 */
#include "savestep.h"
#include "VanteloMisc/messagebox.h"

#include "saveimageform.h"

#include "VanteloImaging/photoprocessor.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/vanteloconstants.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"

#include <glibmm/convert.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace Vantelo {

using VanteloImaging::PhotoImage;

const char *SaveFilterName(ESaveFormat format) {
  switch (format) {
  case ESaveFormat::Jpeg: return "JPEG";
  case ESaveFormat::Tiff16: return "TIFF 16-bit";
  default: return "TIFF 8-bit";
  }
}

// An empty or unknown name falls through to Tiff8, so a dialog without a current filter still
// yields a format.
ESaveFormat SaveFormatFromFilterName(const std::string &name) {
  if (name == "JPEG")
    return ESaveFormat::Jpeg;
  return name == "TIFF 16-bit" ? ESaveFormat::Tiff16 : ESaveFormat::Tiff8;
}

const char *SaveExtension(ESaveFormat format) { return format == ESaveFormat::Jpeg ? ".jpg" : ".tif"; }

// The dot counts only at or after nameStart. In "/a.b/photo" the dot is at 2 and the name starts
// at 5, so ".jpg" is appended; "photo.v2" has its dot in the name and becomes "photo.jpg".
std::string WithExtension(const std::string &path, const std::string &extension) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= nameStart)
    return path.substr(0, dot) + extension;
  return path + extension;
}

// The folder is cut off because the dialog's name field takes a bare name, while callers may pass
// a full path.
std::string NameWithExtension(const std::string &fileName, const std::string &extension) {
  const size_t slash = fileName.rfind('/');
  const std::string last = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  return WithExtension(last, extension);
}

std::string SaveSuffix(int method) {
  using VanteloMisc::AppProperties;
  if (!AppProperties::GetAppendSuffix())
    return "";
  // The automatic suffix wins over the custom one; method 10 gives "_fused", any other number
  // "_tonemapped".
  if (AppProperties::GetAutomaticSuffix())
    return method == 10 ? "_fused" : "_tonemapped";
  // The suffix is part of the file name: it cannot lead into another folder.
  std::string suffix = AppProperties::GetCustomSuffix();
  // A custom suffix "_a/b" becomes "_ab".
  suffix.erase(std::remove(suffix.begin(), suffix.end(), '/'), suffix.end());
  return suffix;
}

// The merge takes precedence over the source photo. With neither, the base stays empty and the
// name is just suffix and extension. The parts are joined without WithExtension, so a dot inside
// the base survives.
std::string ProposedSaveName(const SaveSource &source, ESaveFormat format) {
  std::string base;
  if (source.generator)
    base = source.generator->GetOutputFileName(VanteloMisc::AppProperties::GetConcatenateSourceFilenames(), false);
  else if (source.sourcePhoto)
    base = source.sourcePhoto->GetFileNameShortNoExtension();
  return base + SaveSuffix(source.method) + SaveExtension(format);
}

int WriteResult(const PhotoImage &photo, const std::string &path, ESaveFormat format, int method,
                const std::vector<float> &settings, int jpegQuality) {
  // The photo is never changed: an 8-bit file is written from a reduced copy, so a retry after
  // a failure still has the 16-bit pixels.
  PhotoImage out(photo);
  try {
    // Tiff16 skips the reduction and passes the pixels on at the depth the photo has.
    if (format != ESaveFormat::Tiff16)
      out.ReduceBitDepthFrom16to8();
  } catch (const std::bad_alloc &) {
    return -4;
  }
  const unsigned bps = out.GetBitsPerSample();
  const size_t stride = out.GetRowStride();
  // HasBuffer is tested first because the size test dereferences the buffer. The stride counts
  // samples, hence the factor bps / 8: 300 samples by 100 rows in 16 bits need 60000 bytes.
  if (!out.HasBuffer() || (bps != 8 && bps != 16) ||
      out.GetImageBuffer()->size() < stride * out.GetHeight() * (bps / 8) || out.GetWidth() == 0 ||
      out.GetHeight() == 0)
    return -1;
  std::vector<float> params(settings);
  // Missing settings are filled with 0 and surplus ones cut, so the writers find exactly
  // XmpParamsLength values.
  params.resize(VanteloMisc::XmpParamsLength, 0.0f);
  std::vector<int> info = out.GetSaveInfoBuffer();
  const std::vector<uint8_t> &icc = out.GetIccProfile();
  // The raw pointers from here on borrow from out and this function's locals, which must stay
  // alive and unresized until the writer returns.
  const unsigned char *profile = info[6] > 0 ? icc.data() : nullptr;
  // Records of the wrong length are left out rather than read past their end.
  const int *exif = out.GetExifBuffer().size() >= size_t(VanteloMisc::ExifLength) ? out.GetExifBuffer().data() : nullptr;
  const int *gps = out.GetGpsBuffer().size() >= size_t(VanteloMisc::GpsLength) ? out.GetGpsBuffer().data() : nullptr;
  const std::vector<uint8_t> &iptc = out.GetIptcBuffer();
  const unsigned char *iptcBytes = iptc.empty() ? nullptr : iptc.data();
  const unsigned char *pixels = out.GetImageBuffer()->data();
  if (format == ESaveFormat::Jpeg)
    return VLwritejpg(path.c_str(), std::clamp(jpegQuality, 1, 100), info.data(), int(stride), profile,
                      exif, gps, int(iptc.size()), iptcBytes, method, params.data(), pixels);
  // This writer gets the row length in bytes: 300 samples in 16 bits are passed as 600.
  return buf2tif(pixels, info.data(), int(stride * (bps / 8)), profile, exif, gps, int(iptc.size()),
                 iptcBytes, method, params.data(), 0, nullptr, path.c_str());
}

std::string WriteFailureText(const std::string &path, int code) {
  // File names may hold bytes that are not UTF-8; the display form is valid text for a label.
  const std::string name = Glib::filename_display_name(path);
  if (code == -4)
    return "Not enough memory to save " + name + ".";
  return "Could not save " + name + " (code " + std::to_string(code) +
         "): the folder may be read-only or the disk full. Nothing was written; the result is kept.";
}

namespace {

bool AskReplace(Gtk::Window *parent, const std::string &path) {
  Gtk::MessageDialog question("A file named \"" + Glib::filename_display_basename(path) +
                                  "\" already exists. Do you want to replace it?",
                              false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_YES_NO, true);
  question.set_secondary_text("Saving will overwrite " + Glib::filename_display_name(path) + ".");
  const int answer = VanteloUtils::RunMessage(question, parent);
  // Any answer other than Yes, such as closing the question, counts as a refusal.
  return answer == Gtk::RESPONSE_YES;
}

void ReportFailure(Gtk::Window *parent, const std::string &path, int code) {
  Gtk::MessageDialog error("The result could not be saved", false, Gtk::MESSAGE_ERROR,
                           Gtk::BUTTONS_OK, true);
  if (parent)
    error.set_transient_for(*parent);
  error.set_secondary_text(WriteFailureText(path, code));
  // Blocks until the message is answered, so the Save dialog comes back only afterwards.
  error.run();
  error.hide();
}

}  // namespace

// Switching from JPEG to a TIFF filter turns "photo_fused.jpg" into "photo_fused.tif". An empty
// name field falls back to the selected file; if that is empty too, the field is left alone, since
// it would otherwise receive a bare extension.
void OnSaveDialogFilterChanged(SaveImageForm &dialog) {
  std::string name = dialog.get_current_name();
  if (name.empty())
    name = dialog.get_filename();
  if (name.empty())
    return;
  dialog.set_current_name(
      NameWithExtension(name, SaveExtension(SaveFormatFromFilterName(dialog.GetFilterName()))));
}

bool SaveWithDialog(SaveImageForm &dialog, Gtk::Window *parent,
                    const std::shared_ptr<PhotoImage> &photo, const SaveSource &source,
                    std::string *savedPath) {
  using VanteloMisc::AppProperties;
  if (!photo)
    return false;
  const std::string folder = AppProperties::GetLastSaveDirectory();
  if (!folder.empty())
    dialog.set_current_folder(folder);
  // The filter already selected in the reused dialog decides the proposed extension.
  dialog.set_current_name(ProposedSaveName(source, SaveFormatFromFilterName(dialog.GetFilterName())));
  dialog.set_do_overwrite_confirmation(true);
  if (parent)
    dialog.set_transient_for(*parent);
  // The dialog outlives this call, so the handler must be disconnected at the end, or each further
  // save would add another one. The loop is left only by break, which keeps that disconnect on
  // every normal way out.
  sigc::connection follow = dialog.property_filter().signal_changed().connect(
      sigc::bind(&OnSaveDialogFilterChanged, std::ref(dialog)));
  bool saved = false;
  for (;;) {
    const int response = dialog.run();
    dialog.hide();
    if (response != Gtk::RESPONSE_ACCEPT)
      break;
    const std::string chosen = dialog.get_filename();
    // Accepting without a file name shows the dialog again.
    if (chosen.empty())
      continue;
    const ESaveFormat format = SaveFormatFromFilterName(dialog.GetFilterName());
    const std::string target = WithExtension(chosen, SaveExtension(format));
    // The dialog confirmed the name as typed; the file written may be another one.
    if (target != chosen && Glib::file_test(target, Glib::FILE_TEST_EXISTS) && !AskReplace(parent, target))
      continue;
    const int rc = WriteResult(*photo, target, format, source.method, source.settings,
                               AppProperties::GetJpegQuality());
    // Zero is a failure too, as only positive codes mean a written file.
    if (rc <= 0) {
      ReportFailure(parent, target, rc);
      continue;
    }
    // Stored only after a successful write, so a cancelled or failed save leaves the remembered
    // folder and filter unchanged. The enum value doubles as the filter's index, so its order must
    // match the order in which the filters are added.
    AppProperties::SetLastSaveDirectory(dialog.get_current_folder());
    AppProperties::SetSaveDialogFilter(static_cast<int>(format));
    if (savedPath)
      *savedPath = target;
    saved = true;
    break;
  }
  follow.disconnect();
  return saved;
}

}  // namespace Vantelo
