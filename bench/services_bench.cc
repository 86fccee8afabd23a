// Start-up cost of the segmentation warm-up against the engine's own creation and first frame,
// measured in one run, the time of the system report, and the screen-share preview of a
// 1920 x 1080 display.
//
//   services_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "browser/app_settings.h"
#include "browser/screenshare_media.h"
#include "browser/system_info.h"
#include "segmentation-warmup/warmup_manager.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"
#include "win/testing/display_devices_testing.h"
#include "win/testing/module_testing.h"
#include "zirpa/zirpa_mce.h"

namespace fs = std::filesystem;
using orvik::segmentation::warmup::InferenceEngine;
using orvik::segmentation::warmup::WarmupManager;

namespace {

// Runs f once on the monotonic clock, so a change of the system time cannot distort the result.
// Fractions are kept: 1500 microseconds come back as 1.5. An exception from f passes through and
// no time is returned.
double Ms(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: 50 samples yield index 25, the 26th smallest. The vector must not be
// empty, which main ensures by running each loop at least once.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The library alone: parse, create, one frame, destroy.
void EngineAlone(const std::string& models_root, const std::string& config, double* create_ms, double* frame_ms) {
  zirpa_mce_engine* engine = nullptr;
  *create_ms = Ms([&] {
    zirpa_mce_config_source_context context{};
    context.models_root_dir = models_root.c_str();
    zirpa_mce_engine_create_from_json_file(config.c_str(), &context, &engine);
  });
  // The buffer sizes come from the loaded model, so this has to follow creation. For 256 x 144 the
  // frame takes 147456 bytes, and the previous mask and the new one 36864 each. Allocating them
  // here keeps that cost out of both timings.
  zirpa_nn_model_traits traits{};
  zirpa_mce_engine_get_current_model_traits(engine, &traits);
  std::vector<std::uint8_t> frame(traits.width * traits.height * 4, 0xAD), previous(traits.width * traits.height, 0xAD),
      mask(traits.width * traits.height, 0);
  // A span only borrows the vector's memory, with rows packed at width * c bytes, so the three
  // vectors must outlive the frame call.
  const auto span = [&](std::vector<std::uint8_t>& p, int c) {
    return zirpa_frame_span{p.data(), static_cast<int32_t>(traits.width), static_cast<int32_t>(traits.height), c,
                            ZIRPA_DEPTH_8U, static_cast<uint64_t>(traits.width) * c};
  };
  const zirpa_frame_span f = span(frame, 4), p = span(previous, 1), m = span(mask, 1);
  bool flag = false;
  *frame_ms = Ms([&] { zirpa_mce_engine_next_frame_ext_mem(engine, &f, &p, &m, &flag); });
  zirpa_mce_engine_destroy(engine);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0, which max raises to 1, so the medians have at
  // least one sample.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  orvik::testing::ScopedKnownFolders folders;
  orvik::testing::TempDir app;
  fs::create_directories(app.path() / "resources" / "models");
  for (const auto& entry : fs::directory_iterator(ORVIK_RESOURCES_BUILD_DIR)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), app.path() / "resources" / entry.path().filename());
  }
  // A relative link target would be resolved from the link's own folder, so
  // ORVIK_RESOURCES_BUILD_DIR has to be an absolute path.
  for (const auto& entry : fs::directory_iterator(fs::path(ORVIK_RESOURCES_BUILD_DIR) / "models"))
    fs::create_symlink(entry.path(), app.path() / "resources" / "models" / entry.path().filename());
  winstub::SetModuleFileNameOverride((app.path() / "orvik-hybrid").wstring());
  winstub::testing::SetDisplayDevices(std::vector<winstub::testing::DisplayDevice>{{L"D1", L"Bench GPU", 5}});
  spdlog::set_level(spdlog::level::warn);

  const std::string models_root = (app.path() / "resources").string();
  const std::string segnet = (app.path() / "resources" / "vessik_win_segnetu.json.segnet").string();
  const fs::path cache = folders.local_app_data() / "orvik-desktop" / "ModelsCache" / "vessik_win_segnetu.json";

  std::vector<double> warm, alone, init, frame, evaluation, alone_create, alone_frame;
  for (int i = 0; i < repetitions; ++i) {
    // First start of a user: no cached choice, the timing test runs.
    fs::remove(cache);
    orvik::AppSettings::Get().ResetToDefaults();
    // The manager is a temporary inside the lambda, so its construction and destruction count
    // towards the time.
    evaluation.push_back(Ms([] { WarmupManager(nullptr).WarmModels(); }));
    // Later starts: the cached choice is warmed.
    fs::create_directories(cache.parent_path());
    // Overwriting is needed because copy_file throws when the target exists, and the run above may
    // have left a file there. It also pins the choice to the configuration that EngineAlone loads,
    // so the ratio compares like with like.
    fs::copy_file(segnet, cache, fs::copy_options::overwrite_existing);
    warm.push_back(Ms([] { WarmupManager(nullptr).WarmModels(); }));
    double c = 0, f = 0;
    EngineAlone(models_root, segnet, &c, &f);
    alone_create.push_back(c);
    alone_frame.push_back(f);
    // Summed per pass, because the median of sums is not the sum of medians: creations 1, 2, 9
    // with frames 5, 1, 1 give 6, not 3.
    alone.push_back(c + f);
    InferenceEngine engine;
    init.push_back(Ms([&] { engine.Init(nullptr, models_root, segnet); }));
    frame.push_back(Ms([&] { engine.RunFrame(); }));
  }
  std::vector<double> report;
  for (int i = 0; i < 50; ++i)
    report.push_back(Ms([] { orvik::SystemInfo::BuildSystemReport(L"u", L"e@x", L"cam", L"mic"); }));

  std::vector<double> screen, listing;
  winstub::testing::SetDisplayDevices(std::nullopt);
  for (int i = 0; i < 20; ++i) {
    // Declared inside the loop so that no capture can reuse the capacity left by the one before.
    std::vector<uint8_t> picture;
    screen.push_back(Ms([&] { orvik::ScreenshareMedia::CaptureDisplay(0, picture); }));
    listing.push_back(Ms([] { orvik::ScreenshareMedia::ListSources(true, true); }));
  }

  std::printf("repetitions: %d (medians in ms)\n", repetitions);
  std::printf("warm-up, cached choice (entry to end):  %8.2f\n", Median(warm));
  std::printf("  model loading (InferenceEngine::Init): %8.2f\n", Median(init));
  std::printf("  first frame (InferenceEngine::RunFrame): %6.2f\n", Median(frame));
  std::printf("engine alone, create + first frame:      %8.2f  (create %.2f, frame %.2f)\n", Median(alone),
              Median(alone_create), Median(alone_frame));
  // A warm-up of 30 ms against 24 ms alone prints 1.25. The aim is only printed; the exit code
  // stays 0 when it is missed.
  std::printf("ratio warm-up / engine alone:            %8.2f  (aim <= 1.5)\n", Median(warm) / Median(alone));
  std::printf("warm-up, first start with timing test:   %8.2f\n", Median(evaluation));
  std::printf("system report:                           %8.3f\n", Median(report));
  std::printf("display preview, 1920 x 1080 BMP:        %8.2f\n", Median(screen));
  std::printf("screen-share source list:                %8.3f\n", Median(listing));
  return 0;
}
