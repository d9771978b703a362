// The thumbnail renderer of the presets strip without a display: the thumbnail source size, the
// tagged runs, stops, a failure per preset, fusion thumbnails, and processors that live and die
// on the rendering thread.
#include "Vantelo/presetswindow.h"
#include "VanteloImaging/exposurefusionprocessor.h"
#include "VanteloImaging/tonemapper.h"
#include "VanteloMisc/appproperties.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testdata.h"
#include "threadgate.h"

using namespace Vantelo;
using namespace VanteloImaging;

namespace {

const std::string kVenice = "hdr/polyhaven/venice_sunset_1k.hdr";

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
  }
};
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// The Radiance photo reduced to its thumbnail source, loaded once.
std::shared_ptr<PhotoImage> VeniceThumbnailSource() {
  static std::shared_ptr<PhotoImage> source;
  if (!source) {
    PhotoImage full(vantelo_test::DataPath(kVenice), true);
    source = MakePresetThumbnailSource(full);
  }
  return source;
}

Preset Method(int method, const std::string &name) {
  return Preset(name, "", true, method, std::string(VANTELO_BUILD_DATA_DIR));
}

// Records what the renderer announces.
class Listener : public PresetThumbnailsListener {
public:
  void NotifyThumbnailCreated() override { ++created; }
  void NotifyFinished() override { ++finished; }
  std::atomic<int> created{0}, finished{0};
};

std::vector<std::string> Names(Queue<QueuedThumbnail> &q, unsigned *run = nullptr) {
  std::vector<std::string> names;
  QueuedThumbnail t;
  while (q.try_pop(t)) {
    names.push_back(t.thumbnail.second.GetDisplayName());
    if (run)
      *run = t.run;
  }
  return names;
}

}  // namespace

TEST(PresetThumbnailsSize, HalvesToAboutFourHundredAndRoundsTheWidthUp) {
  struct Row {
    int w, h, tw, th;
  } rows[] = {
      {1660, 1243, 416, 311},  // halved twice; a third halving (364) would drop below 400
      {1660, 1102, 416, 276},  // the level 0 of a 6000 x 4000 photo
      {1024, 512, 512, 256},   // 256 + 128 = 384 is below 400
      {402, 0, 404, 1},        // an empty side counts as 1; nothing halves below 4
      {800, 1, 800, 1},        // a side of 1 never halves: the other stays as it is
      {300, 100, 300, 100},    // already below 400: left as it is
      {1602, 0, 1604, 1},
      {1, 1, 4, 1},
      {4, 4, 4, 4},
  };
  for (const Row &r : rows) {
    int tw = -1, th = -1;
    PresetThumbnailsSourceSize(r.w, r.h, tw, th);
    EXPECT_EQ(tw, r.tw) << r.w << " x " << r.h;
    EXPECT_EQ(th, r.th) << r.w << " x " << r.h;
    EXPECT_EQ(tw % 4, 0);
    EXPECT_GE(th, 1);
  }
}

TEST(PresetThumbnailsSource, ReducesRadianceAndPhotosToTheThumbnailSize) {
  VANTELO_REQUIRE_DATA(kVenice);
  const auto hdr = VeniceThumbnailSource();
  ASSERT_TRUE(hdr);
  EXPECT_EQ(hdr->GetWidth(), 512u);
  EXPECT_EQ(hdr->GetHeight(), 256u);
  EXPECT_EQ(hdr->GetImageFormat(), Hdr);
  ASSERT_EQ(hdr->GetImageBuffer()->size(), size_t(512) * 256 * 4);

  // An 8-bit photo of 1660 x 1102: its copy keeps format and depth, rows without padding.
  PhotoImage photo(1660, 1102, 3, 8, Jpeg);
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(photo.GetRowStride()) * 1102, 0);
  for (size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = uint8_t(i % 3 == 0 ? 200 : 10);  // red
  photo.SetImageBuffer(pixels);
  const auto small = MakePresetThumbnailSource(photo);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->GetWidth(), 416u);
  EXPECT_EQ(small->GetHeight(), 276u);
  EXPECT_EQ(small->GetImageFormat(), Jpeg);
  ASSERT_EQ(small->GetImageBuffer()->size(), size_t(416) * 276 * 3);
  const auto &b = *small->GetImageBuffer();
  EXPECT_EQ(b[3 * (100 * 416 + 200)], 200);
  EXPECT_EQ(b[3 * (100 * 416 + 200) + 1], 10);

  // Nothing to reduce: no source, rather than a read past the buffer.
  PhotoImage empty(64, 48, 3, 8, Jpeg);
  EXPECT_FALSE(MakePresetThumbnailSource(empty));
  empty.SetImageBuffer(std::make_shared<std::vector<uint8_t>>(100));
  EXPECT_FALSE(MakePresetThumbnailSource(empty));
}

// Every tone-mapping method gets a thumbnail of the source's size, and so does an unreadable
// file's -1: a placeholder (grey, crossed), so that its entry stays in the strip; codes without
// thumbnails (fusion without sources, a blend the strip does not render) get none, and the run
// goes on past them.
TEST(PresetThumbnailsGenerator, RendersEachMethodInListOrderUnderItsRunTag) {
  VANTELO_REQUIRE_DATA(kVenice);
  Listener listener;
  Queue<QueuedThumbnail> queue;
  PresetThumbnailsGenerator g(&listener, queue);
  std::vector<Preset> list = {Method(1, "one"), Method(10, "fusion"), Method(3, "three"),
                              Method(2, "two"), Method(11, "intensive"), Method(4, "four")};
  Preset unreadable("broken", "/nowhere/broken.xmp", false, -1);
  ASSERT_EQ(unreadable.GetMethod(), -1);
  list.insert(list.begin() + 2, unreadable);
  g.SetPresetsList(list);
  g.SetSourcePhoto(VeniceThumbnailSource());
  g.BeginRun(7);
  EXPECT_FALSE(g.HasStopped());
  std::thread t([&] { g.Process(); });
  t.join();
  EXPECT_TRUE(g.HasStopped());
  EXPECT_FALSE(g.WasCutShort());
  EXPECT_EQ(g.GetFailureCount(), 0u) << g.GetLastFailure();
  EXPECT_EQ(listener.created, 5);
  EXPECT_EQ(listener.finished, 1);
  QueuedThumbnail t0;
  std::vector<std::string> names;
  while (queue.try_pop(t0)) {
    if (t0.thumbnail.second.GetDisplayName() == "broken") {
      const auto &img = *t0.thumbnail.first;
      ASSERT_EQ(img.GetWidth(), 512u);
      ASSERT_EQ(img.GetHeight(), 256u);
      const auto &px = *img.GetImageBuffer();
      const size_t stride = img.GetRowStride();
      EXPECT_EQ(px[128 * stride + 10 * 3], 128) << "grey away from the diagonals";
      EXPECT_EQ(px[0], 80) << "the diagonal through the top-left corner";
      EXPECT_EQ(px[128 * stride + 256 * 3], 80) << "the diagonals cross at the centre";
      names.push_back("broken");
      continue;
    }
    EXPECT_EQ(t0.run, 7u);
    names.push_back(t0.thumbnail.second.GetDisplayName());
    const auto &img = *t0.thumbnail.first;
    EXPECT_EQ(img.GetWidth(), 512u);
    EXPECT_EQ(img.GetHeight(), 256u);
    EXPECT_EQ(img.GetBitsPerSample(), 8u);
    EXPECT_EQ(t0.thumbnail.second.GetMethod(), t0.thumbnail.second.GetSettings()->method);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"one", "broken", "three", "two", "four"}));
}

// A preset whose rendering throws costs its own thumbnail only; the thread, and the program,
// go on. Real failures too: a source whose buffer is shorter than its size.
TEST(PresetThumbnailsGenerator, AFailingPresetIsSkippedAndTheRunGoesOn) {
  VANTELO_REQUIRE_DATA(kVenice);
  Listener listener;
  Queue<QueuedThumbnail> queue;
  PresetThumbnailsGenerator g(&listener, queue);
  g.SetPresetsList({Method(1, "a"), Method(3, "b"), Method(2, "c"), Method(4, "d")});
  g.SetSourcePhoto(VeniceThumbnailSource());
  g.SetRenderHook([](const Preset &p) {
    if (p.GetDisplayName() == "b")
      throw std::runtime_error("held");
    if (p.GetDisplayName() == "c")
      throw 42;  // not even a std::exception
  });
  g.BeginRun(1);
  std::thread([&] { g.Process(); }).join();
  EXPECT_EQ(g.GetFailureCount(), 2u);
  EXPECT_EQ(g.GetLastFailure(), "c: unknown failure");
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(listener.finished, 1);

  auto truncated = std::make_shared<PhotoImage>(*VeniceThumbnailSource());
  truncated->SetImageBuffer(std::make_shared<std::vector<uint8_t>>(1000));
  PresetThumbnailsGenerator broken(&listener, queue);
  broken.SetPresetsList({Method(1, "x"), Method(2, "y")});
  broken.SetSourcePhoto(truncated);
  broken.BeginRun(2);
  std::thread([&] { broken.Process(); }).join();
  EXPECT_EQ(broken.GetFailureCount(), 2u);
  EXPECT_TRUE(Names(queue).empty());
  EXPECT_TRUE(broken.HasStopped());
}

// A stop asked while a preset renders drops that preset's thumbnail and ends the run; those
// before it stay queued; the run counts as cut short. A stop after the last preset cuts nothing.
TEST(PresetThumbnailsGenerator, AStopDropsThePresetBeingRenderedAndKeepsEarlierOnes) {
  VANTELO_REQUIRE_DATA(kVenice);
  Listener listener;
  Queue<QueuedThumbnail> queue;
  PresetThumbnailsGenerator g(&listener, queue);
  gate_test::Gate gate;  // the rendering thread waits before preset "c"
  gate.Arm();
  g.SetPresetsList({Method(1, "a"), Method(2, "b"), Method(3, "c"), Method(4, "d")});
  g.SetSourcePhoto(VeniceThumbnailSource());
  g.SetRenderHook([&](const Preset &p) {
    if (p.GetDisplayName() == "c")
      gate.Pass();
  });
  g.BeginRun(3);
  std::thread t([&] { g.Process(); });
  gate.WaitReached();
  g.Stop();
  EXPECT_FALSE(g.HasStopped());
  gate.Open();
  t.join();
  EXPECT_TRUE(g.HasStopped());
  EXPECT_TRUE(g.WasCutShort());
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(listener.finished, 1);

  // The next run starts clean: no stop left over, not cut short.
  g.SetRenderHook({});
  g.SetPresetsList({Method(2, "e")});
  g.BeginRun(4);
  EXPECT_FALSE(g.WasCutShort());
  std::thread([&] { g.Process(); }).join();
  unsigned run = 0;
  EXPECT_EQ(Names(queue, &run), (std::vector<std::string>{"e"}));
  EXPECT_EQ(run, 4u);
  EXPECT_FALSE(g.WasCutShort());
}

// Fusion thumbnails from the exposures at thumbnail size, with and without a ghost mask; the
// processors are made and dropped on the rendering thread and leave nothing on the main loop.
TEST(PresetThumbnailsGenerator, FusionThumbnailsAndNothingLeftForTheMainLoop) {
  const int w = 64, h = 48;
  std::vector<std::shared_ptr<PhotoImage>> photos;
  auto buffer = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 3 * 3);
  for (int k = 0; k < 3; ++k) {
    photos.push_back(std::make_shared<PhotoImage>(w, h, 3, 8, Jpeg));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          (*buffer)[((size_t(k) * h + y) * w + x) * 3 + c] = uint8_t(std::min(255, (20 + x * 3) * (k + 1) / 2));
  }
  const auto before = *buffer;
  Listener listener;
  Queue<QueuedThumbnail> queue;
  PresetThumbnailsGenerator g(&listener, queue);
  g.SetPresetsList({Method(10, "natural"), Method(10, "again")});
  g.SetFusionInputs(photos, buffer, nullptr);
  g.BeginRun(1);
  std::thread([&] { g.Process(); }).join();
  EXPECT_EQ(g.GetFailureCount(), 0u) << g.GetLastFailure();
  QueuedThumbnail t;
  int count = 0;
  while (queue.try_pop(t)) {
    ++count;
    EXPECT_EQ(t.thumbnail.first->GetWidth(), unsigned(w));
    EXPECT_EQ(t.thumbnail.first->GetHeight(), unsigned(h));
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(*buffer, before) << "the shared exposures are read only";

  auto mask = std::make_shared<std::vector<uint8_t>>((w * h + 7) / 8, 0);
  g.SetFusionInputs(photos, buffer, mask);
  g.BeginRun(2);
  std::thread([&] { g.Process(); }).join();
  EXPECT_EQ(g.GetFailureCount(), 0u) << g.GetLastFailure();
  EXPECT_EQ(Names(queue).size(), 2u);
  // No dispatcher of a processor ever reached the default main context.
  EXPECT_FALSE(Glib::MainContext::get_default()->pending());
}

TEST(PresetThumbnailsTiming, CountsWhatItRendered) {
  VANTELO_REQUIRE_DATA(kVenice);
  const auto timing = TimePresetThumbnails({Method(1, "a"), Method(10, "no sources"), Method(3, "b")},
                                           VeniceThumbnailSource());
  EXPECT_EQ(timing.presets, 3u);
  EXPECT_EQ(timing.thumbnails, 2u);
  EXPECT_EQ(timing.failures, 0u);
  EXPECT_GT(timing.seconds, 0.0);
}

TEST(ThumbnailQueue, PopWaitsForAPushFromAnotherThread) {
  Queue<int> q;
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.push(5);
    q.push(6);
  });
  EXPECT_EQ(q.pop(), 5);
  EXPECT_EQ(q.pop(), 6);
  producer.join();
  int v = 0;
  EXPECT_FALSE(q.try_pop(v));
}
