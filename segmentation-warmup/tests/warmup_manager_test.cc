/*
 * Runs the model warm-up against a temporary executable folder, replaced known folders and made-up
 * display adapters, and checks which segmentation configuration it settles on. The fixture tests
 * write configuration variants with Put, run WarmModels, then look at the log, the cached file and
 * the stored type. Module path, adapters and settings are shared by the whole process, so the
 * fixture resets them before and after each test. The remaining tests call the timing rule and the
 * type reader directly.
 */
#include "segmentation-warmup/warmup_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser/app_settings.h"
#include "testing/log_capture.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"
#include "win/testing/display_devices_testing.h"
#include "win/testing/module_testing.h"

namespace orvik::segmentation::warmup {
namespace {

namespace fs = std::filesystem;
using orvik::testing::ReadFile;
using orvik::testing::WriteFile;

constexpr char kModel[] = "selfie_segmentation_256x256_raw255.onnx";

// The argument is inserted as raw JSON, so it must be a complete value such as {"fake": {}}. Its
// key is the back end name the tests expect to find stored.
std::string Config(const std::string& impl) {
  return R"({"vessik": {"mce_config": {"engine_mode": "nn_only", "frames_color_space": "BGRA",
    "segmentations": [{"nn_segmentation_impl": )" + impl + R"(, "size": {"width": 256, "height": 256}}]}}})";
}

// The thread count makes otherwise equal configurations differ in text, so a comparison of file
// contents shows which candidate was copied.
std::string Onnx(int threads) {
  return R"({"onnxrt": {"intra_threads": )" + std::to_string(threads) +
         R"(, "model_source": {"onnx_model": {"model_path": "${VESSIK_MODELS_ROOT_PATH}/models/)" + kModel +
         R"("}}}})";
}

// An executable folder with "resources" (configurations and the model) and a data folder.
class WarmupTest : public ::testing::Test {
 protected:
  // The executable itself is never created; only its path matters, as it places "resources" beside
  // it. The real model is linked in because some tests load it through the engine. The default
  // adapter's name does not contain "Intel", so a test that wants that branch must replace it.
  void SetUp() override {
    fs::create_directories(resources() / "models");
    fs::create_symlink(fs::path(ORVIK_MODELS_DIR) / kModel, resources() / "models" / kModel);
    winstub::SetModuleFileNameOverride((app_.path() / "orvik-hybrid").wstring());
    winstub::testing::SetDisplayDevices(std::vector<winstub::testing::DisplayDevice>{{L"\\\\.\\DISPLAY1", L"Test GPU", 5}});
    AppSettings::ResetFilePathForTesting();
    AppSettings::Get().ResetToDefaults();
  }
  // Without this a later test in the same process would see this test's adapters, module path or
  // stored type. The temporary folders still exist here, since the fixture's members are destroyed
  // after TearDown.
  void TearDown() override {
    winstub::SetModuleFileNameOverride(std::nullopt);
    winstub::testing::SetDisplayDevices(std::nullopt);
    AppSettings::ResetFilePathForTesting();
    AppSettings::Get().ResetToDefaults();
  }

  fs::path resources() const { return app_.path() / "resources"; }
  fs::path cache() const { return folders_.local_app_data() / "orvik-desktop" / "ModelsCache"; }
  // The same file name as the default in resources, but in the data folder; tests compare both
  // places to see where a choice was written.
  fs::path cached_choice() const { return cache() / "vessik_win_segnetu.json"; }
  // An empty suffix writes the default configuration; ".cpu", ".gpu", ".winml" and ".segnet" write
  // the candidates.
  void Put(const std::string& suffix, const std::string& text) {
    WriteFile(resources() / ("vessik_win_segnetu.json" + suffix), text);
  }
  // Loads first, so the check covers the saved settings and not just a value left in memory.
  std::string StoredType() {
    AppSettings::Get().Load();
    return AppSettings::Get().segmentationType;
  }

  orvik::testing::ScopedKnownFolders folders_;
  orvik::testing::TempDir app_;
  orvik::testing::LogCapture log_;
};

// With a default in resources the choice stays there: neither run creates the cache folder, and
// the fallback overwrites the default itself.
TEST_F(WarmupTest, ResourceDefaultIsUsedWithoutCacheAndReplacedBySegnetAfterAnEngineFailure) {
  Put("", Config(Onnx(1)));
  WarmupManager(log_.logger()).WarmModels();
  EXPECT_TRUE(log_.Contains(spdlog::level::info, "Model warmup completed."));
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_EQ(0u, log_.Count("evaluation"));
  EXPECT_EQ("onnxrt", StoredType());

  // A default whose model cannot load is overwritten with the fallback.
  log_.Clear();
  Put("", Config(R"({"onnxrt": {"model_source": {"onnx_model": {"model_path": "/nonexistent.onnx"}}}})"));
  Put(".segnet", Config(R"({"fake": {}})"));
  WarmupManager(log_.logger()).WarmModels();
  EXPECT_TRUE(log_.Contains(spdlog::level::info,
                            "Engine error during model warm up. Falling back to ONNX segmentation. Error: "
                            "Unable create vessik engine!"));
  EXPECT_EQ(Config(R"({"fake": {}})"), ReadFile(resources() / "vessik_win_segnetu.json"));
  // The first run stored "onnxrt", so "fake" shows that the type was updated from the replacement
  // file.
  EXPECT_EQ("fake", StoredType());
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(WarmupTest, IntelAdapterInAnyCaseCopiesTheGpuFileWithoutTiming) {
  // The matching adapter is the second one, so looking at the first alone would fail here.
  winstub::testing::SetDisplayDevices(
      std::vector<winstub::testing::DisplayDevice>{{L"\\\\.\\DISPLAY1", L"Other", 0}, {L"\\\\.\\DISPLAY2", L"iNtEl(R) UHD", 5}});
  // Only the GPU file exists; a timing run would find no candidates.
  Put(".gpu", Config(Onnx(2)));
  WarmupManager(log_.logger()).WarmModels();
  EXPECT_TRUE(log_.Contains(spdlog::level::info, "Intel GPU detected. Performing standard warm up procedure."));
  EXPECT_EQ(0u, log_.Count("Checking CPU performance..."));
  EXPECT_EQ(Config(Onnx(2)), ReadFile(cached_choice()));
  EXPECT_TRUE(log_.Contains(spdlog::level::info, "Model warmup completed."));

  // The next start uses the cached choice and evaluates nothing.
  log_.Clear();
  WarmupManager(log_.logger()).WarmModels();
  EXPECT_EQ(0u, log_.Count("No default segmentation config detected"));
  EXPECT_TRUE(log_.Contains(spdlog::level::info, "Model warmup completed."));
}

// Neither a default, a cached choice nor an Intel adapter is present, which leads to the timing
// run. The winner depends on the machine, so each candidate is accepted.
TEST_F(WarmupTest, TimingTestRunsBothCandidatesOnTheRealEngine) {
  Put(".cpu", Config(Onnx(1)));
  Put(".winml", Config(Onnx(2)));
  Put(".segnet", Config(Onnx(3)));
  WarmupManager(log_.logger()).WarmModels();
  EXPECT_EQ(1u, log_.Count("CPU based backend avg time is: "));
  EXPECT_EQ(1u, log_.Count("GPU DirectX based backend avg time is: "));
  // Whichever won, the cache holds one of the three candidates and the warm-up completed.
  const std::string chosen = ReadFile(cached_choice());
  EXPECT_TRUE(chosen == Config(Onnx(1)) || chosen == Config(Onnx(2)) || chosen == Config(Onnx(3)));
  EXPECT_TRUE(log_.Contains(spdlog::level::info, "Model warmup completed."));
  // Fixed whoever wins, because all three candidates name the same back end.
  EXPECT_EQ("onnxrt", StoredType());
}

TEST_F(WarmupTest, FailingCandidateFallsBackToSegnet) {
  Put(".cpu", Config(Onnx(1)));
  // Broken JSON makes this candidate fail in the engine even though the CPU one is usable.
  Put(".winml", "{not json");
  Put(".segnet", Config(Onnx(3)));
  WarmupManager(log_.logger()).WarmModels();
  EXPECT_TRUE(log_.Contains(spdlog::level::info,
                            "Engine error during model warm up. Falling back to ONNX segmentation. Error: "
                            "Unable to parse json vessik config!"));
  // With no default in resources, the fallback goes to the cache, unlike in the first test.
  EXPECT_EQ(Config(Onnx(3)), ReadFile(cached_choice()));
}

TEST_F(WarmupTest, MissingFallbackIsLoggedAndDoesNotEscape) {
  // This configuration names no engine setup and there is no ".segnet" file, so both the warm-up
  // and its fallback fail.
  Put(".gpu", "{}");
  winstub::testing::SetDisplayDevices(std::vector<winstub::testing::DisplayDevice>{{L"D", L"Intel", 5}});
  EXPECT_NO_THROW(WarmupManager(log_.logger()).WarmModels());
  EXPECT_EQ(1u, log_.Count("Engine error during model warm up."));
  // The capital "E" keeps this text from matching the "Engine error" line, so the two counts are
  // separate.
  EXPECT_EQ(1u, log_.Count("Error during model warm up. Error: "));
}

// The faster back end wins if it stays under 20 ms, and a tie goes to the GPU: 10 and 10 give
// kGpu, 19.9 and 30 give kCpu. Exactly 20 is already too slow, so 20 and 20 give kFallback.
TEST(WarmupRule, TwentyMillisecondRule) {
  using C = WarmupManager::Candidate;
  struct Case {
    double cpu, gpu;
    C expected;
  } cases[] = {{25, 19, C::kGpu}, {10, 10, C::kGpu}, {19.9, 30, C::kCpu}, {20, 20, C::kFallback}, {5, 40, C::kCpu}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, WarmupManager::ChooseByTimings(c.cpu, c.gpu)) << c.cpu << " " << c.gpu;
}

// An empty back end object is passed over for the next segmentation. In the first case "onnxrt" is
// expected although "winml" is written before it, so the order is alphabetical there, not that of
// the text. Absent or null parts give "unknown" quietly, while a wrong type, such as 5 or a
// string, also logs an error.
TEST(WarmupSegmentationType, ReadsTheFirstBackEndName) {
  orvik::testing::TempDir dir;
  orvik::testing::LogCapture log;
  WarmupManager manager(log.logger());
  struct Case {
    const char* text;
    const char* type;
    bool error;
  } cases[] = {
      {R"({"vessik":{"mce_config":{"segmentations":[{"nn_segmentation_impl":{}},{"nn_segmentation_impl":{"winml":{},"onnxrt":{}}}]}}})", "onnxrt", false},
      {R"({"vessik":{"mce_config":{"segmentations":[{"other":1},{"nn_segmentation_impl":null}]}}})", "unknown", false},
      {R"({"vessik":{}})", "unknown", false},
      {R"({"vessik":5})", "unknown", true},
      {R"({"vessik":{"mce_config":{"segmentations":[{"nn_segmentation_impl":"onnxrt"}]}}})", "unknown", true},
      {"not json", "unknown", true},
  };
  for (const Case& c : cases) {
    // Otherwise an error from an earlier case would still be found in the log.
    log.Clear();
    WriteFile(dir / "c.json", c.text);
    EXPECT_EQ(c.type, manager.GetSegmentationType((dir / "c.json").string())) << c.text;
    EXPECT_EQ(c.error, log.Contains(spdlog::level::err, "Unable to parse segmentation config file")) << c.text;
  }
  EXPECT_EQ("unknown", manager.GetSegmentationType((dir / "missing.json").string()));
  EXPECT_TRUE(log.Contains(spdlog::level::err, "Unable to open segmentation config file"));
}

// Reads the real configuration files, so renaming a back end key in one of them fails here. The
// ".cpu" and ".segnet" files share "onnxrt", so the type alone cannot tell them apart.
TEST(WarmupShippedConfigs, EachNamesItsBackEnd) {
  orvik::testing::LogCapture log;
  WarmupManager manager(log.logger());
  const fs::path dir = ORVIK_SEGMENTATION_CONFIGS_DIR;
  EXPECT_EQ("openvino", manager.GetSegmentationType((dir / "vessik_win_segnetu.json.gpu").string()));
  EXPECT_EQ("onnxrt", manager.GetSegmentationType((dir / "vessik_win_segnetu.json.cpu").string()));
  EXPECT_EQ("winml", manager.GetSegmentationType((dir / "vessik_win_segnetu.json.winml").string()));
  EXPECT_EQ("onnxrt", manager.GetSegmentationType((dir / "vessik_win_segnetu.json.segnet").string()));
}

}  // namespace
}  // namespace orvik::segmentation::warmup
