// The presets strip beside the tone-mapping preview: a scrollable column of thumbnails, the
// current image rendered with each preset, built-in or custom. Thumbnails are rendered on a
// thread of their own, one rendering run at a time, and handed to the main loop one by one.
#pragma once
#include <glibmm/dispatcher.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/signal.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/preset.h"

namespace Vantelo {

class PresetThumbnail;

// A rendered thumbnail and the preset it shows.
using Thumbnail = std::pair<std::shared_ptr<VanteloImaging::PhotoImage>, VanteloImaging::Preset>;

// A thumbnail tagged with the rendering run that made it: the main loop drops those of a run
// that has since been stopped or replaced.
struct QueuedThumbnail {
  unsigned run = 0;
  Thumbnail thumbnail;
};

// A FIFO between one producing thread and the main loop.
template <class T> class Queue {
public:
  void push(const T &item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(item);
    }
    cond_.notify_one();
  }
  void push(T &&item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(item));
    }
    cond_.notify_one();
  }
  // Waits while the queue is empty, then removes and returns the front element.
  T pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return !queue_.empty(); });
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  // The front element into item when there is one; never waits.
  bool try_pop(T &item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty())
      return false;
    item = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

private:
  std::deque<T> queue_;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
};

// Who hears of a rendering run's progress; both calls come on the rendering thread.
class PresetThumbnailsListener {
public:
  virtual ~PresetThumbnailsListener() = default;
  virtual void NotifyThumbnailCreated() = 0;
  virtual void NotifyFinished() = 0;
};

// Renders the thumbnails of one preset list with processors of its own, synchronously, on the
// thread that calls Process(). Everything it reads is set on the main loop before the thread
// starts (BeginRun last) and only read by the thread.
class PresetThumbnailsGenerator {
public:
  PresetThumbnailsGenerator(PresetThumbnailsListener *caller, Queue<QueuedThumbnail> &queue);

  // The image of tone-mapping thumbnails (HDR or 8/16-bit, RGB order).
  void SetSourcePhoto(std::shared_ptr<VanteloImaging::PhotoImage> photo);
  void SetPresetsList(std::vector<VanteloImaging::Preset> presets);
  // The exposures of fusion thumbnails (descriptions at thumbnail size, 8 bits; the pixels back
  // to back, 3 bytes a pixel) and the ghost mask at that size or null. An empty buffer: no
  // fusion thumbnails.
  void SetFusionInputs(std::vector<std::shared_ptr<VanteloImaging::PhotoImage>> sourcePhotos,
                       std::shared_ptr<std::vector<uint8_t>> imageBuffer,
                       std::shared_ptr<std::vector<uint8_t>> ghostMask);
  // Called before each preset is rendered, on the rendering thread (tests hold or fail a run
  // through it). An exception from it counts as a failure of that preset.
  void SetRenderHook(std::function<void(const VanteloImaging::Preset &)> hook);

  // Main loop, before the thread of the run starts: the run's tag; the run counts as going.
  void BeginRun(unsigned run);
  // The thread body: every preset in order, then NotifyFinished().
  void Process();
  // A stop takes effect after the preset being rendered.
  void Stop();
  // The last run has ended (or none was begun).
  bool HasStopped();
  // The last run ended before its last preset, on a stop.
  bool WasCutShort();
  // The presets whose rendering failed in the last run, and the last failure's text.
  unsigned GetFailureCount();
  std::string GetLastFailure();

private:
  // The preset's thumbnail, or null when it has none (a method without thumbnails, no fusion
  // sources, or a render without a picture).
  std::shared_ptr<VanteloImaging::PhotoImage> Render(const VanteloImaging::Preset &preset);

  std::mutex mutexStopped_;
  std::shared_ptr<VanteloImaging::PhotoImage> photo;
  std::vector<VanteloImaging::Preset> presetsList;
  Queue<QueuedThumbnail> &outputQueue;
  PresetThumbnailsListener *caller;
  std::vector<std::shared_ptr<VanteloImaging::PhotoImage>> sourcePhotos;
  std::shared_ptr<std::vector<uint8_t>> imageBuffer;
  std::shared_ptr<std::vector<uint8_t>> ghostMask;
  std::function<void(const VanteloImaging::Preset &)> renderHook;
  unsigned run = 0;
  bool stopped = true;
  bool shallStop = false;
  bool cutShort = false;
  unsigned failures = 0;
  std::string lastFailure;
};

class PresetsWindow : public Gtk::ScrolledWindow, public PresetThumbnailsListener {
public:
  PresetsWindow();
  // Stops and joins a running rendering first.
  ~PresetsWindow() override;

  // The thumbnail inputs (made by the preview controller); renders the category shown.
  // sourcePhotos, imageBuffer and ghostMask are those of fusion thumbnails: an empty or null
  // buffer means a single image, whose lists hold no fusion presets.
  void InitPresetsThumbnails(std::shared_ptr<VanteloImaging::PhotoImage> inputPhoto,
                             std::vector<std::shared_ptr<VanteloImaging::PhotoImage>> sourcePhotos,
                             std::shared_ptr<std::vector<uint8_t>> imageBuffer,
                             std::shared_ptr<std::vector<uint8_t>> ghostMask);
  // Shows a category, rendering it when it is flagged for rendering.
  void ShowPresets(bool builtIn);
  bool IsShowingBuiltIn() const { return isShowingBuiltIn; }
  // Flags the custom category: it is rendered again when it is next shown.
  void RefreshCustomPresets();
  // Asks the rendering thread to stop, joins and deletes it. A run cut short leaves its
  // category flagged, and no closing signal_thumbnails_rendering_changed(true).
  void StopThumbnailsRendering();
  // After a stop (the final render stops the strip): renders the shown category again when its
  // last run was cut short, so the strip ends complete and the rendering signal ends true.
  void ResumeThumbnailsRendering();
  // A rendering thread exists (it is joined on the main loop once it has finished).
  bool IsRendering() const { return thumbnailGeneratorThread != nullptr; }

  // Rebuilds and returns the category's list (only fusion presets with fusion sources).
  const std::vector<VanteloImaging::Preset> &GetPresetsList(bool builtIn);
  // The list as last built.
  const std::vector<VanteloImaging::Preset> &GetPresets(bool builtIn) const {
    return builtIn ? presetsList : presetsListCustom;
  }
  // The data folder of the built-in presets and the per-user folder of the custom ones, each
  // with its trailing slash; empty: the program's own (the default).
  void SetPresetFolders(const std::string &dataPath, const std::string &userPath);

  // The thumbnails of a category, in strip order, and its column.
  std::vector<PresetThumbnail *> GetThumbnails(bool builtIn);
  Gtk::Box &GetBox(bool builtIn) { return builtIn ? boxPresetsBuiltIn : boxPresetsCustom; }
  Gtk::Label &GetNoCustomPresetsLabel() { return lblNoCustomPresets; }
  PresetThumbnailsGenerator &GetGenerator() { return thumbnailGenerator; }

  // Rendering thread.
  void NotifyThumbnailCreated() override;
  void NotifyFinished() override;

  // A thumbnail was clicked: its preset (valid during the emission).
  sigc::signal<void, VanteloImaging::Preset *> signal_settings_changed;
  // false when a rendering run starts, true when it has ended and been joined, or at once when
  // there is nothing to render.
  sigc::signal<void, bool> signal_thumbnails_rendering_changed;

private:
  void RenderPresets(bool builtIn);
  void OnThumbnailCreated();
  void OnThumbnailsCreated();
  void OnThumbnailClicked(PresetThumbnail *thumb);
  void ClearBox(Gtk::Box &box);
  void DetachColumn();

  Gtk::Box boxPresetsBuiltIn, boxPresetsCustom;
  Gtk::Label lblNoCustomPresets;
  Glib::Dispatcher dispatcher;
  Glib::Dispatcher dispatcherFinished;
  std::vector<VanteloImaging::Preset> presetsList, presetsListCustom;
  std::shared_ptr<VanteloImaging::PhotoImage> inputPhoto;
  std::vector<std::shared_ptr<VanteloImaging::PhotoImage>> sourcePhotos;
  std::shared_ptr<std::vector<uint8_t>> imageBuffer;
  std::shared_ptr<std::vector<uint8_t>> ghostMask;
  bool refreshBuiltInPresets = false, refreshCustomPresets = false;
  bool isShowingBuiltIn = true;
  Queue<QueuedThumbnail> thumbnailGeneratorQueue;
  PresetThumbnailsGenerator thumbnailGenerator;
  std::thread *thumbnailGeneratorThread = nullptr;
  // The tag of the newest run and the category it renders.
  unsigned currentRun = 0;
  bool currentRunBuiltIn = true;
  // A run was stopped after signal_thumbnails_rendering_changed(false) and its true is owed.
  bool renderingSignalOpen = false;
  std::string dataPath, userPath;
};

// Size of the thumbnail source for a level-0 preview of w x h: halved (rounded up) while the sum
// of the sides stays above 401, the last size not below 400 kept; the width then rounded up to
// a multiple of 4.
void PresetThumbnailsSourceSize(int w, int h, int &outWidth, int &outHeight);

// The thumbnail source of a preview image: the image reduced (bilinear) to
// PresetThumbnailsSourceSize of its size, same format, samples and depth.
// The picture of a preset that cannot be shown (its settings file is missing or unreadable):
// mid grey crossed by its two diagonals, width x height, 8-bit RGB.
std::shared_ptr<VanteloImaging::PhotoImage> MakePlaceholderThumbnail(int width, int height);

std::shared_ptr<VanteloImaging::PhotoImage> MakePresetThumbnailSource(
    const VanteloImaging::PhotoImage &preview);

// Renders every preset of list with a generator on the calling thread, as the strip's thread
// does, and reports how long it took (for benchmarks: the strip's fill time without widgets).
struct PresetThumbnailsTiming {
  unsigned presets = 0;
  unsigned thumbnails = 0;
  unsigned failures = 0;
  double seconds = 0.0;
};
PresetThumbnailsTiming TimePresetThumbnails(
    const std::vector<VanteloImaging::Preset> &list,
    std::shared_ptr<VanteloImaging::PhotoImage> inputPhoto,
    std::vector<std::shared_ptr<VanteloImaging::PhotoImage>> sourcePhotos = {},
    std::shared_ptr<std::vector<uint8_t>> imageBuffer = nullptr,
    std::shared_ptr<std::vector<uint8_t>> ghostMask = nullptr);

}  // namespace Vantelo
