/*
 * Picks the segmentation configuration for this machine, runs one synthetic frame through it and
 * records its back-end type in the settings. WarmModels drives everything: it finds a
 * configuration, or selects one by an Intel adapter or by EvaluateBackend timings, copies it to
 * the chosen path, and hands that path to InferenceEngine and then to UpdateSegmentationType.
 * InferenceEngine needs Init before RunFrame, because Init supplies the model size from which the
 * frame is built. Engine failures travel as InferenceEngineException, and only that type leads to
 * the fallback configuration.
 */
#include "segmentation-warmup/warmup_manager.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "browser/app_paths.h"
#include "browser/app_settings.h"
#include "browser/system_info.h"
#include "browser/util.h"

namespace orvik::segmentation::warmup {

namespace {

namespace fs = std::filesystem;

constexpr char kSource[] = "WarmupManager";
constexpr char kWarmModels[] = "orvik::segmentation::warmup::WarmupManager::WarmModels";
constexpr char kGetSegmentationType[] = "orvik::segmentation::warmup::WarmupManager::GetSegmentationType";

constexpr char kConfigName[] = "vessik_win_segnetu.json";
constexpr char kGpuSuffix[] = ".gpu";
constexpr char kCpuSuffix[] = ".cpu";
constexpr char kWinmlSuffix[] = ".winml";
constexpr char kSegnetSuffix[] = ".segnet";
constexpr char kResourcesFolder[] = "resources";
constexpr char kModelsCacheFolder[] = "ModelsCache";
// Strict upper bound in milliseconds: ChooseByTimings accepts an average of 19.9 but not one of
// exactly 20.
constexpr double kGoodEnoughMs = 20.0;
constexpr int kTimedFrames = 10;
constexpr std::uint8_t kFrameByte = 0xAD;

// Does nothing without a logger. Callers pass their own __LINE__, because taking it in here would
// record this line for every message.
template <typename... Args>
void Log(const std::shared_ptr<spdlog::logger>& logger, const char* function, int line, spdlog::level::level_enum level,
         spdlog::format_string_t<Args...> format, Args&&... args) {
  if (logger) logger->log(spdlog::source_loc{kSource, line, function}, level, format, std::forward<Args>(args)...);
}

// Paths from the ANSI module name go to the file system as UTF-8, the code page here.
fs::path FsPath(const std::string& text) { return fs::path(ToFsPath(std::string_view(text))); }

// Cuts at the last slash or backslash, so "C:\app\run.exe" gives "C:\app"; a text with neither
// comes back whole.
std::string Folder(const std::string& file) {
  const std::size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? file : file.substr(0, slash);
}

std::wstring Folder(const std::wstring& file) {
  const std::size_t slash = file.find_last_of(L"\\/");
  return slash == std::wstring::npos ? file : file.substr(0, slash);
}

// A member of an object; null for a null holder or a missing member; throws for other holders.
const nlohmann::json& Member(const nlohmann::json& holder, const char* name) {
  // The result is a reference, so the null value has to outlive the call. It can be passed
  // straight back in as the next holder, which lets lookups be chained without a check at each
  // level.
  static const nlohmann::json kNull;
  if (holder.is_null()) return kNull;
  if (!holder.is_object()) throw std::invalid_argument(std::string("not an object above ") + name);
  auto it = holder.find(name);
  return it == holder.end() ? kNull : *it;
}

}  // namespace

InferenceEngine::~InferenceEngine() { Replace(nullptr); }

// The held engine is destroyed before the new pointer is stored, so the argument must not be the
// engine already held. Null just releases it.
void InferenceEngine::Replace(zirpa_mce_engine* engine) {
  if (engine_) zirpa_mce_engine_destroy(engine_);
  engine_ = engine;
}

void InferenceEngine::Init(const std::shared_ptr<spdlog::logger>& /*logger*/, const std::string& models_root_dir,
                           const std::string& config_path) {
  zirpa_mce_config_source_context context{};
  context.models_root_dir = models_root_dir.c_str();
  zirpa_mce_parsed_config* parsed = nullptr;
  if (zirpa_mce_parse_json_file_config(config_path.c_str(), &context, &parsed) != 0)
    throw InferenceEngineException("Unable to parse json vessik config!");
  // This copy is shallow: pointers inside it, such as the list of segmentations, still refer to
  // whatever the parsed configuration refers to. That is why parsed is destroyed only after the
  // engine has been created.
  zirpa_mce_engine_config config = *zirpa_mce_get_parsed_config(parsed);
  zirpa_mce_engine* engine = nullptr;
  if (zirpa_mce_engine_create(&config, &engine) != 0) engine = nullptr;
  // Replacing before the check drops an older engine even when creation failed, so a later
  // RunFrame throws instead of running the old configuration. The parsed configuration is released
  // before the throw so that it does not leak.
  Replace(engine);
  zirpa_mce_destroy_parsed_config(parsed);
  if (!engine_) throw InferenceEngineException("Unable create vessik engine!");
  if (!zirpa_mce_engine_get_current_model_traits(engine_, &traits_))
    throw InferenceEngineException("Unable to get model traits!");
}

void InferenceEngine::RunFrame() {
  if (!engine_) throw InferenceEngineException("Unable create vessik engine!");
  // An empty vector may have a null data pointer, so a zero size is refused before any buffer is
  // built.
  if (traits_.width == 0 || traits_.height == 0) throw InferenceEngineException("Incorrect model traits!");
  const std::size_t w = static_cast<std::size_t>(traits_.width);
  const std::size_t h = static_cast<std::size_t>(traits_.height);
  // Four bytes per pixel for the frame and one for each mask: a 256 by 144 model takes 147456 and
  // 36864 bytes.
  std::vector<std::uint8_t> frame(w * h * 4, kFrameByte);
  std::vector<std::uint8_t> previous_mask(w * h, kFrameByte);
  std::vector<std::uint8_t> mask(w * h, 0);
  // The spans only point into the vectors, which must stay alive and keep their size until the
  // engine call returns. The last field is the row length in bytes without padding, 256 * 4 = 1024
  // for a frame 256 wide.
  const auto span = [&](std::vector<std::uint8_t>& pixels, int32_t channels) {
    return zirpa_frame_span{pixels.data(), static_cast<int32_t>(w), static_cast<int32_t>(h), channels, ZIRPA_DEPTH_8U,
                            static_cast<uint64_t>(w) * static_cast<uint64_t>(channels)};
  };
  const zirpa_frame_span frame_span = span(frame, 4);
  const zirpa_frame_span previous_span = span(previous_mask, 1);
  const zirpa_frame_span mask_span = span(mask, 1);
  bool flag = false;
  // A failed frame is no failure of the warm-up.
  zirpa_mce_engine_next_frame_ext_mem(engine_, &frame_span, &previous_span, &mask_span, &flag);
  // Read again after the frame, so that the next call sizes its buffers for the model that is
  // current by then.
  if (!zirpa_mce_engine_get_current_model_traits(engine_, &traits_))
    throw InferenceEngineException("Unable to get model traits!");
}

StartupPath GetStartupPath() {
  char narrow[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, narrow, MAX_PATH) == 0)
    throw std::runtime_error("Unable to retreive application start up path! UTF.");
  wchar_t wide[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, wide, MAX_PATH) == 0)
    throw std::runtime_error("Unable to retreive application start up path! Unicode.");
  return {Folder(std::string(narrow)), Folder(std::wstring(wide))};
}

WarmupManager::WarmupManager(std::shared_ptr<spdlog::logger> logger)
    : logger_(std::move(logger)), models_cache_base_(WideToUtf8(GetAppDataDirectory())) {}

// One average below the limit is enough, and the smaller one wins: 12 and 15 give kCpu, 30 and 18
// give kGpu. Equal averages below the limit give kGpu because the comparison is strict, while 20
// and 20 give kFallback.
WarmupManager::Candidate WarmupManager::ChooseByTimings(double cpu_ms, double gpu_ms) {
  if (cpu_ms < kGoodEnoughMs || gpu_ms < kGoodEnoughMs) return cpu_ms < gpu_ms ? Candidate::kCpu : Candidate::kGpu;
  return Candidate::kFallback;
}

void WarmupManager::WarmModels() {
  using spdlog::level::info;
  // Both live outside the try block because the engine error handler copies segnet over chosen.
  // They are filled before the first engine is built, so they are set whenever that handler runs.
  std::string chosen;
  std::string segnet;
  try {
    Log(logger_, kWarmModels, __LINE__, info, "Starting model warmup procedure...");
    const StartupPath startup = GetStartupPath();
    const std::string resources = (FsPath(startup.narrow) / kResourcesFolder).string();
    const std::string models_root = resources;
    const std::string resource_default = (fs::path(resources) / kConfigName).string();
    const std::string gpu = resource_default + kGpuSuffix;
    const std::string cpu = resource_default + kCpuSuffix;
    const std::string winml = resource_default + kWinmlSuffix;
    segnet = resource_default + kSegnetSuffix;
    chosen = resource_default;

    // A default in the resources folder takes precedence. Otherwise the cache folder is used, and
    // it has to exist before copy_file can write into it.
    if (!fs::exists(resource_default)) {
      const fs::path cache_folder = FsPath(models_cache_base_) / kModelsCacheFolder;
      chosen = (cache_folder / kConfigName).string();
      if (!fs::exists(cache_folder)) fs::create_directories(cache_folder);
    }
    // A file left by an earlier run skips the evaluation, so the choice is made again only once
    // that file is gone.
    if (!fs::exists(chosen)) {
      Log(logger_, kWarmModels, __LINE__, info, "No default segmentation config detected. Starting evaluation procedure...");
      bool intel = false;
      // One match is enough, even beside adapters of other makers; lowering the case lets
      // "Intel(R)" match.
      for (const std::wstring& adapter : SystemInfo::GetAdapterNames()) {
        if (ToLower(WideToUtf8(adapter)).find("intel") != std::string::npos) intel = true;
      }
      std::string selection;
      if (intel) {
        Log(logger_, kWarmModels, __LINE__, info, "Intel GPU detected. Performing standard warm up procedure.");
        selection = gpu;
      } else {
        Log(logger_, kWarmModels, __LINE__, info,
            "No Intel GPU detected. Performing test procedure to determine best inference backend");
        Log(logger_, kWarmModels, __LINE__, info, "Checking CPU performance...");
        // An InferenceEngineException from either evaluation ends the selection and goes to the
        // fallback handler, so the GPU configuration is timed only if the CPU one could be
        // evaluated.
        const double cpu_ms = EvaluateBackend(models_root, cpu);
        Log(logger_, kWarmModels, __LINE__, info, "CPU based backend avg time is: {0:00}ms", cpu_ms);
        Log(logger_, kWarmModels, __LINE__, info, "Checking GPU DirectX performance...");
        const double gpu_ms = EvaluateBackend(models_root, winml);
        Log(logger_, kWarmModels, __LINE__, info, "GPU DirectX based backend avg time is: {0:00}ms", gpu_ms);
        switch (ChooseByTimings(cpu_ms, gpu_ms)) {
          case Candidate::kCpu:
            Log(logger_, kWarmModels, __LINE__, info, "CPU inference was evaluated as most optimal.");
            selection = cpu;
            break;
          case Candidate::kGpu:
            Log(logger_, kWarmModels, __LINE__, info, "GPU DirectX inference was evaluated as most optimal.");
            selection = winml;
            break;
          case Candidate::kFallback:
            Log(logger_, kWarmModels, __LINE__, info,
                "Due to poor performance failling back to ONNX runtime inference engine");
            selection = segnet;
            break;
        }
      }
      // A missing source raises filesystem_error, which lands in the std::exception handler and so
      // brings no fallback.
      fs::copy_file(selection, chosen, fs::copy_options::overwrite_existing);
    }
    // The engines used for timing are already destroyed here, so the chosen file is loaded afresh.
    // Its type is stored only after Init and RunFrame have both succeeded.
    InferenceEngine engine;
    engine.Init(logger_, models_root, chosen);
    engine.RunFrame();
    UpdateSegmentationType(chosen);
    Log(logger_, kWarmModels, __LINE__, info, "Model warmup completed.");
  } catch (const InferenceEngineException& e) {
    Log(logger_, kWarmModels, __LINE__, info,
        "Engine error during model warm up. Falling back to ONNX segmentation. Error: {}", e.what());
    // A failed fallback must not stop the start-up either.
    try {
      // No engine is started on the fallback here. The copy stays at the chosen path, so the next
      // start loads it without evaluating.
      fs::copy_file(segnet, chosen, fs::copy_options::overwrite_existing);
      UpdateSegmentationType(chosen);
    } catch (const std::exception& fallback) {
      Log(logger_, kWarmModels, __LINE__, info, "Error during model warm up. Error: {}", fallback.what());
    }
  } catch (const std::exception& e) {
    const char* text = e.what();
    Log(logger_, kWarmModels, __LINE__, info, "Error during model warm up. Error: {}",
        text && *text ? text : "unknown exception");
  } catch (...) {
    Log(logger_, kWarmModels, __LINE__, info, "Unknown error during model warm up");
  }
}

// The first frame runs untimed, which keeps any one-time cost of a fresh engine out of the
// average. Each timing spans a whole RunFrame, buffer set-up included; ten frames totalling 180 ms
// give 18.
double WarmupManager::EvaluateBackend(const std::string& models_root_dir, const std::string& config_path) {
  InferenceEngine engine;
  engine.Init(logger_, models_root_dir, config_path);
  engine.RunFrame();
  double sum_ms = 0;
  for (int i = 0; i < kTimedFrames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    engine.RunFrame();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    sum_ms += static_cast<double>(ns.count()) / 1000000.0;
  }
  return sum_ms / kTimedFrames;
}

// Returns the first key of the first non-empty implementation object: keys "winml" and "onnxrt" in
// one element give "onnxrt", whatever their order in the file.
std::string WarmupManager::GetSegmentationType(const std::string& config_path) {
  std::ifstream in(FsPath(config_path), std::ios::binary);
  if (!in) {
    Log(logger_, kGetSegmentationType, __LINE__, spdlog::level::err, "Unable to open segmentation config file");
    return "unknown";
  }
  try {
    const nlohmann::json root = nlohmann::json::parse(in);
    // Member hands back references into root, so root must stay alive as long as list is used.
    const nlohmann::json& list = Member(Member(Member(root, "vessik"), "mce_config"), "segmentations");
    if (!list.is_null() && !list.is_array() && !list.is_object()) throw std::invalid_argument("segmentations");
    // A null list runs zero times and ends in "unknown"; an object is walked by its values.
    for (const nlohmann::json& element : list) {
      // The element is const, and operator[] must not be given a missing key on a const object,
      // hence the contains check first.
      if (!element.is_object() || !element.contains("nn_segmentation_impl")) continue;
      const nlohmann::json& impl = element["nn_segmentation_impl"];
      if (impl.empty()) continue;  // null, {} and []
      if (!impl.is_object()) throw std::invalid_argument("nn_segmentation_impl");
      return impl.begin().key();  // keys are kept in ascending order
    }
    return "unknown";
  } catch (const std::exception&) {
    Log(logger_, kGetSegmentationType, __LINE__, spdlog::level::err, "Unable to parse segmentation config file");
    return "unknown";
  }
}

// Loading comes first so that the comparison is against the stored value. An unreadable file
// yields "unknown", which is stored like any other type.
void WarmupManager::UpdateSegmentationType(const std::string& config_path) {
  AppSettings& settings = AppSettings::Get();
  settings.Load();
  const std::string type = GetSegmentationType(config_path);
  if (type != settings.segmentationType) {
    settings.segmentationType = type;
    settings.Save();
  }
}

}  // namespace orvik::segmentation::warmup
