#include "presetswindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>

#include <gtkmm/viewport.h>

#include "VanteloImaging/exposurefusionprocessor.h"
#include "VanteloImaging/tonemapper.h"
#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/appproperties.h"
#include "presetthumbnail.h"
#include "previewimages.h"
#include "vantelo-core.h"

namespace Vantelo {

using VanteloImaging::PhotoImage;
using VanteloImaging::Preset;

// ---------------------------------------------------------------------------------------------
// Rendering thread

PresetThumbnailsGenerator::PresetThumbnailsGenerator(PresetThumbnailsListener *c,
                                                     Queue<QueuedThumbnail> &queue)
    : outputQueue(queue), caller(c) {}

void PresetThumbnailsGenerator::SetSourcePhoto(std::shared_ptr<PhotoImage> p) { photo = std::move(p); }

void PresetThumbnailsGenerator::SetPresetsList(std::vector<Preset> presets) {
  presetsList = std::move(presets);
}

void PresetThumbnailsGenerator::SetFusionInputs(std::vector<std::shared_ptr<PhotoImage>> photos,
                                                std::shared_ptr<std::vector<uint8_t>> buffer,
                                                std::shared_ptr<std::vector<uint8_t>> mask) {
  sourcePhotos = std::move(photos);
  imageBuffer = std::move(buffer);
  ghostMask = std::move(mask);
}

void PresetThumbnailsGenerator::SetRenderHook(std::function<void(const Preset &)> hook) {
  renderHook = std::move(hook);
}

void PresetThumbnailsGenerator::BeginRun(unsigned tag) {
  // Set here, before the thread exists: a finished notification of the previous run that is
  // still on its way to the main loop must not find this run already "stopped".
  std::lock_guard<std::mutex> lock(mutexStopped_);
  run = tag;
  stopped = false;
  shallStop = false;
  cutShort = false;
  failures = 0;
  lastFailure.clear();
}

void PresetThumbnailsGenerator::Stop() {
  std::lock_guard<std::mutex> lock(mutexStopped_);
  shallStop = true;
}

bool PresetThumbnailsGenerator::HasStopped() {
  std::lock_guard<std::mutex> lock(mutexStopped_);
  return stopped;
}

bool PresetThumbnailsGenerator::WasCutShort() {
  std::lock_guard<std::mutex> lock(mutexStopped_);
  return cutShort;
}

unsigned PresetThumbnailsGenerator::GetFailureCount() {
  std::lock_guard<std::mutex> lock(mutexStopped_);
  return failures;
}

std::string PresetThumbnailsGenerator::GetLastFailure() {
  std::lock_guard<std::mutex> lock(mutexStopped_);
  return lastFailure;
}

std::shared_ptr<PhotoImage> PresetThumbnailsGenerator::Render(const Preset &preset) {
  // Fresh processors for each preset, made and dropped on this thread: they own no dispatcher
  // (nothing bound to the main loop), and a failed or empty render can never hand over the
  // picture of the preset before it.
  const int method = preset.GetMethod();
  std::shared_ptr<PhotoImage> out;
  if (method >= VanteloImaging::TM_DOZEVEV_URUDIRUZ && method <= VanteloImaging::TM_REVI_RUZAVIVU) {
    if (!photo)
      return nullptr;
    VanteloImaging::ToneMapper toneMapper;
    toneMapper.SetIsPreview(true);
    toneMapper.SetToneMappingMethod(static_cast<VanteloImaging::EToneMappingMethod>(method));
    toneMapper.SetBitsPerSampleOut(8);
    toneMapper.SetInputPhotos({photo});
    toneMapper.SetLoadImages(false);
    toneMapper.SetProcessingSettings(preset.GetSettings()->parameters);
    toneMapper.StartSync();
    out = toneMapper.GetOutputPhoto();
  } else if (method == VanteloImaging::FusionAdjust && imageBuffer && !imageBuffer->empty()) {
    VanteloImaging::ExposureFusionProcessor fusion;
    fusion.SetIsPreview(true);
    fusion.SetExposureFusionMethod(VanteloImaging::FusionAdjust);
    fusion.SetBitsPerSampleOut(8);
    fusion.SetInputPhotos(sourcePhotos);
    fusion.SetImagesBuffer(imageBuffer);
    fusion.SetLoadImages(false);
    fusion.SetProcessingSettings(preset.GetSettings()->parameters);
    fusion.SetGhostMask(ghostMask);
    if (ghostMask)
      fusion.SetGhostRemovalEnabled(true);
    fusion.StartSync();
    out = fusion.GetOutputPhoto();
  }
  if (!out || !out->GetImageBuffer() || out->GetWidth() == 0 || out->GetHeight() == 0)
    return nullptr;
  return out;
}

void PresetThumbnailsGenerator::Process() {
  unsigned tag;
  {
    std::lock_guard<std::mutex> lock(mutexStopped_);
    tag = run;
    stopped = false;
  }
  for (const Preset &preset : presetsList) {
    std::shared_ptr<PhotoImage> thumb;
    // One preset that cannot be rendered (a broken settings file, memory) costs its own
    // thumbnail only: an exception must never end this thread, and with it the program.
    try {
      if (renderHook)
        renderHook(preset);
      thumb = Render(preset);
    } catch (const std::exception &e) {
      std::lock_guard<std::mutex> lock(mutexStopped_);
      ++failures;
      lastFailure = preset.GetDisplayName() + ": " + e.what();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutexStopped_);
      ++failures;
      lastFailure = preset.GetDisplayName() + ": unknown failure";
    }
    {
      std::lock_guard<std::mutex> lock(mutexStopped_);
      if (shallStop) {
        cutShort = true;
        break;
      }
    }
    // A preset whose file cannot be read keeps its entry in the strip, with a placeholder.
    if (!thumb && preset.GetMethod() < 0) {
      const PhotoImage *like = photo ? photo.get() : (sourcePhotos.empty() ? nullptr : sourcePhotos.front().get());
      thumb = MakePlaceholderThumbnail(like ? int(like->GetWidth()) : 120, like ? int(like->GetHeight()) : 80);
    }
    if (thumb) {
      outputQueue.push(QueuedThumbnail{tag, Thumbnail(thumb, preset)});
      if (caller)
        caller->NotifyThumbnailCreated();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutexStopped_);
    stopped = true;
    shallStop = false;
  }
  if (caller)
    caller->NotifyFinished();
}

// ---------------------------------------------------------------------------------------------
// The strip

PresetsWindow::PresetsWindow()
    : boxPresetsBuiltIn(Gtk::ORIENTATION_VERTICAL, 5), boxPresetsCustom(Gtk::ORIENTATION_VERTICAL, 5),
      thumbnailGenerator(this, thumbnailGeneratorQueue) {
  for (Gtk::Box *box : {&boxPresetsBuiltIn, &boxPresetsCustom}) {
    box->set_homogeneous(false);
    box->set_size_request(120, 100);
  }
  lblNoCustomPresets.set_line_wrap(true);
  lblNoCustomPresets.set_margin_top(100);
  lblNoCustomPresets.set_text(
      "You do not have saved presets yet.\n\nTo create a preset from your current settings, click "
      "on the Preset combo-box (located at bottom of the Settings Adjustment window), select "
      "'Save Preset\u2026' and save in the default location.");

  set_size_request(120, 400);
  set_redraw_on_allocate(false);
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_border_width(5);
  dispatcher.connect(sigc::mem_fun(*this, &PresetsWindow::OnThumbnailCreated));
  dispatcherFinished.connect(sigc::mem_fun(*this, &PresetsWindow::OnThumbnailsCreated));

  const bool builtIn = VanteloMisc::AppProperties::GetBuiltInPresetsSelected();
  isShowingBuiltIn = builtIn;
  refreshBuiltInPresets = !builtIn;
  refreshCustomPresets = builtIn;
  add(builtIn ? boxPresetsBuiltIn : boxPresetsCustom);
}

PresetsWindow::~PresetsWindow() {
  StopThumbnailsRendering();
  // The columns are members: take them out before the scrolled window's own teardown.
  DetachColumn();
  ClearBox(boxPresetsBuiltIn);
  ClearBox(boxPresetsCustom);
}

void PresetsWindow::SetPresetFolders(const std::string &data, const std::string &user) {
  dataPath = data;
  userPath = user;
}

const std::vector<Preset> &PresetsWindow::GetPresetsList(bool builtIn) {
  const std::string data = dataPath.empty() ? VanteloUtils::GetDataPath() : dataPath;
  const std::string user = userPath.empty() ? VanteloMisc::AppProperties::GetUserPath() : userPath;
  const bool haveFusionSources = imageBuffer && !imageBuffer->empty();
  std::vector<Preset> &list = builtIn ? presetsList : presetsListCustom;
  list = VanteloImaging::BuildPresetsList(builtIn, data, user, haveFusionSources);
  return list;
}

void PresetsWindow::InitPresetsThumbnails(std::shared_ptr<PhotoImage> photo,
                                          std::vector<std::shared_ptr<PhotoImage>> photos,
                                          std::shared_ptr<std::vector<uint8_t>> buffer,
                                          std::shared_ptr<std::vector<uint8_t>> mask) {
  inputPhoto = std::move(photo);
  sourcePhotos = std::move(photos);
  imageBuffer = std::move(buffer);
  ghostMask = std::move(mask);
  RenderPresets(isShowingBuiltIn);
}

void PresetsWindow::ClearBox(Gtk::Box &box) {
  for (Gtk::Widget *child : box.get_children()) {
    box.remove(*child);
    if (child != &lblNoCustomPresets)
      delete child;  // thumbnails are ours once out of the box
  }
}

void PresetsWindow::RenderPresets(bool builtIn) {
  signal_thumbnails_rendering_changed.emit(false);
  const std::vector<Preset> list = GetPresetsList(builtIn);
  // One run at a time, whatever this one turns out to be: an earlier run still going would go
  // on filling a column this run is about to rebuild.
  StopThumbnailsRendering();
  Gtk::Box &box = GetBox(builtIn);
  ClearBox(box);
  (builtIn ? refreshBuiltInPresets : refreshCustomPresets) = false;
  ++currentRun;  // thumbnails still queued by earlier runs are dropped on arrival
  currentRunBuiltIn = builtIn;
  if (list.empty()) {
    if (!builtIn) {
      box.pack_start(lblNoCustomPresets, Gtk::PACK_SHRINK, 0);
      lblNoCustomPresets.show();
    }
    renderingSignalOpen = false;
    signal_thumbnails_rendering_changed.emit(true);
    return;
  }
  thumbnailGenerator.SetPresetsList(list);
  thumbnailGenerator.SetSourcePhoto(inputPhoto);
  thumbnailGenerator.SetFusionInputs(sourcePhotos, imageBuffer, ghostMask);
  thumbnailGenerator.BeginRun(currentRun);
  try {
    thumbnailGeneratorThread = new std::thread([this] { thumbnailGenerator.Process(); });
  } catch (const std::system_error &) {
    // No thread to render on: the column stays empty and is tried again when next shown.
    thumbnailGeneratorThread = nullptr;
    (builtIn ? refreshBuiltInPresets : refreshCustomPresets) = true;
    renderingSignalOpen = false;
    signal_thumbnails_rendering_changed.emit(true);
  }
}

void PresetsWindow::ShowPresets(bool builtIn) {
  isShowingBuiltIn = builtIn;
  // Before the inputs have come there is nothing to render thumbnails of: the column stays
  // flagged, so it is rendered once they are there rather than left empty for good.
  const bool haveInputs = inputPhoto || (imageBuffer && !imageBuffer->empty());
  if ((builtIn ? refreshBuiltInPresets : refreshCustomPresets) && haveInputs)
    RenderPresets(builtIn);
  DetachColumn();
  add(GetBox(builtIn));
  show_all_children();
}

void PresetsWindow::DetachColumn() {
  Gtk::Widget *child = get_child();
  if (!child)
    return;
  // The column sits in the viewport the scrolled window made for it: take the column out of
  // it first, so that dropping the viewport never destroys one of our own members.
  if (auto *viewport = dynamic_cast<Gtk::Viewport *>(child))
    if (viewport->get_child())
      viewport->remove();
  remove();
}

void PresetsWindow::RefreshCustomPresets() { refreshCustomPresets = true; }

void PresetsWindow::StopThumbnailsRendering() {
  thumbnailGenerator.Stop();
  if (!thumbnailGeneratorThread)
    return;
  if (thumbnailGeneratorThread->joinable())
    thumbnailGeneratorThread->join();
  delete thumbnailGeneratorThread;
  thumbnailGeneratorThread = nullptr;
  // A column that missed thumbnails is rendered again when it is next shown or resumed.
  if (thumbnailGenerator.WasCutShort())
    (currentRunBuiltIn ? refreshBuiltInPresets : refreshCustomPresets) = true;
  renderingSignalOpen = true;
}

void PresetsWindow::ResumeThumbnailsRendering() {
  if (thumbnailGeneratorThread)
    return;
  if (isShowingBuiltIn ? refreshBuiltInPresets : refreshCustomPresets) {
    ShowPresets(isShowingBuiltIn);
    return;
  }
  // The stopped run had rendered everything already: only its closing signal is missing.
  if (renderingSignalOpen) {
    renderingSignalOpen = false;
    signal_thumbnails_rendering_changed.emit(true);
  }
}

std::vector<PresetThumbnail *> PresetsWindow::GetThumbnails(bool builtIn) {
  std::vector<PresetThumbnail *> thumbs;
  for (Gtk::Widget *child : GetBox(builtIn).get_children())
    if (auto *t = dynamic_cast<PresetThumbnail *>(child))
      thumbs.push_back(t);
  return thumbs;
}

void PresetsWindow::NotifyThumbnailCreated() { dispatcher.emit(); }

void PresetsWindow::NotifyFinished() { dispatcherFinished.emit(); }

void PresetsWindow::OnThumbnailCreated() {
  // One emission per pushed thumbnail, so there is one to take; never wait for one though.
  QueuedThumbnail item;
  if (!thumbnailGeneratorQueue.try_pop(item))
    return;
  if (item.run != currentRun)
    return;  // of a run since stopped or replaced: its column was rebuilt
  auto *thumb = new PresetThumbnail();  // ours: deleted when its column is rebuilt or goes
  thumb->SetThumbnailImage(item.thumbnail.first);
  thumb->SetSettings(item.thumbnail.second);
  thumb->signal_thumbnail_clicked.connect(sigc::mem_fun(*this, &PresetsWindow::OnThumbnailClicked));
  GetBox(currentRunBuiltIn).pack_start(*thumb, Gtk::PACK_SHRINK, 0);
  show_all_children();
}

void PresetsWindow::OnThumbnailsCreated() {
  // A finished notification of a stopped run finds no thread (or the next run's, not yet
  // stopped) and does nothing.
  if (!thumbnailGeneratorThread || !thumbnailGenerator.HasStopped())
    return;
  if (thumbnailGeneratorThread->joinable())
    thumbnailGeneratorThread->join();
  delete thumbnailGeneratorThread;
  thumbnailGeneratorThread = nullptr;
  renderingSignalOpen = false;
  signal_thumbnails_rendering_changed.emit(true);
}

void PresetsWindow::OnThumbnailClicked(PresetThumbnail *thumb) {
  if (thumb->GetPreset().GetMethod() < 0)
    return;  // a placeholder: its settings could not be read, there is nothing to apply
  signal_settings_changed.emit(&thumb->GetPreset());
}

// ---------------------------------------------------------------------------------------------
// Thumbnail source and timing

std::shared_ptr<PhotoImage> MakePlaceholderThumbnail(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  auto image = std::make_shared<PhotoImage>(unsigned(width), unsigned(height), 3u, 8u, VanteloImaging::Tiff);
  const size_t stride = image->GetRowStride();
  auto pixels = std::make_shared<std::vector<uint8_t>>(stride * size_t(height), uint8_t(128));
  const int thick = std::max(1, std::min(width, height) / 40);
  for (int y = 0; y < height; ++y) {
    const int d1 = int(int64_t(y) * width / height), d2 = width - 1 - d1;
    for (int x : {d1, d2})
      for (int t = -thick; t <= thick; ++t) {
        const int xx = x + t;
        if (xx >= 0 && xx < width)
          for (int c = 0; c < 3; ++c)
            (*pixels)[size_t(y) * stride + size_t(xx) * 3 + size_t(c)] = 80;
      }
  }
  image->SetImageBuffer(pixels);
  return image;
}

void PresetThumbnailsSourceSize(int w, int h, int &outWidth, int &outHeight) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  const int n = static_cast<int>(std::log((w + h) * 0.5) / std::log(2.0));
  for (int i = 0; i < n; ++i) {
    const int prevW = w, prevH = h;
    if (w >= 4 && h >= 4) {
      w = w / 2 + w % 2;
      h = h / 2 + h % 2;
    }
    if (w + h > 401)
      continue;
    if (w + h < 400) {
      w = prevW;
      h = prevH;
    }
    break;
  }
  outWidth = (w + 3) / 4 * 4;
  outHeight = h;
}

std::shared_ptr<PhotoImage> MakePresetThumbnailSource(const PhotoImage &preview) {
  try {
    return ReducePhoto(preview, PresetThumbnailsSize(int(preview.GetWidth()), int(preview.GetHeight())), false);
  } catch (const std::exception &) {
    return nullptr;  // no pixels, too few of them, or no memory: no thumbnails
  }
}

namespace {
class CountingListener : public PresetThumbnailsListener {
public:
  void NotifyThumbnailCreated() override { ++created; }
  void NotifyFinished() override { ++finished; }
  unsigned created = 0, finished = 0;
};
}  // namespace

PresetThumbnailsTiming TimePresetThumbnails(const std::vector<Preset> &list,
                                            std::shared_ptr<PhotoImage> inputPhoto,
                                            std::vector<std::shared_ptr<PhotoImage>> sourcePhotos,
                                            std::shared_ptr<std::vector<uint8_t>> imageBuffer,
                                            std::shared_ptr<std::vector<uint8_t>> ghostMask) {
  CountingListener listener;
  Queue<QueuedThumbnail> queue;
  PresetThumbnailsGenerator generator(&listener, queue);
  generator.SetPresetsList(list);
  generator.SetSourcePhoto(std::move(inputPhoto));
  generator.SetFusionInputs(std::move(sourcePhotos), std::move(imageBuffer), std::move(ghostMask));
  generator.BeginRun(1);
  const auto start = std::chrono::steady_clock::now();
  generator.Process();
  PresetThumbnailsTiming timing;
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.presets = unsigned(list.size());
  timing.thumbnails = listener.created;
  timing.failures = generator.GetFailureCount();
  return timing;
}

}  // namespace Vantelo
