/*
 * Implements the C calls that create, run and destroy a face-detection engine. Creation from a
 * struct or from JSON ends in MakeFdeEngineHandle, which calls CreateFaceDetectionEngine to put
 * together a detector, two trackers, a frame converter and a rule for when to detect again. The
 * engine exports do their work inside Guarded with a value to return on failure: 1 for the int
 * calls and an empty rectangle for a frame. The WinRT helpers need no engine and answer false when
 * the call throws.
 */
#include <stdexcept>

#include "segmentation/impl/c_interface/guarded_export.h"
#include "segmentation/impl/c_interface/mce_engine_factory.h"
#include "segmentation/impl/c_interface/zirpa_fde_engine_handle.h"
#include "segmentation/impl/c_interface/zirpa_fde_parsed_config.h"
#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"
#include "segmentation/impl/openvino.h"
#include "segmentation/impl/winml.h"

using zirpa::detail::Guarded;
using zirpa::detail::kFdeSource;
using zirpa::detail::LibraryLogger;
using zirpa::detail::LogAt;

namespace zirpa {

namespace {

// Logs with the caller's function name but with this helper's own line, because __LINE__ is
// expanded here. The function argument is what tells the messages apart.
template <typename... Args>
void Info(const std::shared_ptr<spdlog::logger>& logger, const char* function, spdlog::format_string_t<Args...> format,
          Args&&... args) {
  logger->log(spdlog::source_loc{kFdeSource, __LINE__, function}, spdlog::level::info, format,
              std::forward<Args>(args)...);
}

std::unique_ptr<FaceDetector> CreateFaceDetector(const zirpa_fde_detection_spec& spec,
                                                 const std::shared_ptr<spdlog::logger>& logger) {
  static constexpr const char* fn = "CreateFaceDetector";
  zirpa_nn_model_backend_info info{};
  switch (spec.nn_detection_impl) {
    case ZIRPA_FDE_DETECTION_IMPL_DNN:
      Info(logger, fn, "DNN Face Detector");
      info.backend = ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN;
      CreateNNModel(spec.dnn.model_source, info);
      CreateOpenCVDNNSegmentation();
    case ZIRPA_FDE_DETECTION_IMPL_WINML:
      Info(logger, fn, "WinML Face Detector");
      info.backend = ZIRPA_NN_MODEL_BACKEND_WINML;
      return CreateWinMLFaceDetector(CreateNNModel(spec.winml.model_source, info), std::nullopt);
    default:
      return nullptr;
  }
}

std::unique_ptr<FaceTracker> CreateFaceTracker(const zirpa_fde_tracker_config& config,
                                               const std::shared_ptr<spdlog::logger>& logger) {
  Info(logger, "CreateFaceTracker",
       "Face Tracker: frame width {}; frame height {}; bbox expanding margin coefficient {}", config.size.width,
       config.size.height, config.bbox_expanding_margin_coeff);
  return std::make_unique<OFFaceTracker>(config.size.width, config.size.height, 1, config.bbox_expanding_margin_coeff);
}

// Adds a condition for each interval or distance above zero, time first. With 4000 ms and 0.3 the
// chain holds two; with both at zero it is empty but still an object, so the engine gets a
// non-null decision.
std::unique_ptr<FaceDetectionCallDecision> CreateFaceDetectionCallDecision(const zirpa_fde_detector_update_spec& spec,
                                                                           const std::shared_ptr<spdlog::logger>& logger) {
  static constexpr const char* fn = "CreateFaceDetectionCallDecision";
  std::vector<std::unique_ptr<FaceDetectionCallDecision>> decisions;
  if (spec.time_between_detections_ms > 0) {
    Info(logger, fn, "Time Face Detection Call Decision: interval {}", spec.time_between_detections_ms);
    decisions.push_back(std::make_unique<TimeFaceDetectionDecision>(spec.time_between_detections_ms));
  }
  if (spec.distance_between_detections > 0) {
    Info(logger, fn, "Distance Face Detection Call Decision: threshold {}", spec.distance_between_detections);
    decisions.push_back(std::make_unique<DistanceFaceDetectionCallDecision>(spec.distance_between_detections));
  }
  return std::make_unique<FaceDetectionCallDecisionChain>(std::move(decisions));
}

}  // namespace

std::unique_ptr<FaceDetectionEngine> CreateFaceDetectionEngine(const zirpa_fde_engine_config& config,
                                                               const std::shared_ptr<spdlog::logger>& logger) {
  Info(logger, "CreateFaceDetectionEngine", "FaceDetectionEngine config: revision: {}; min score {}", GetRevision(),
       config.min_threshold_score);
  auto detector = CreateFaceDetector(config.nn_detection, logger);
  // The engine takes two tracker objects built from the same settings. Their size must match the
  // converter's second size below, and both come from tracker_config.
  auto first = CreateFaceTracker(config.tracker_config, logger);
  auto second = CreateFaceTracker(config.tracker_config, logger);
  const auto& spec = config.nn_detection;
  // Set up with the two forms a full frame is needed in: the detector's size and target colour
  // space, and the tracker's size in gray. With the default tracker settings the second form is
  // 300x300.
  auto converter = std::make_unique<FDEFullFrameConverter>(
      cv::Size(spec.size.width, spec.size.height),
      cv::Size(config.tracker_config.size.width, config.tracker_config.size.height), config.frames_color_space,
      spec.target_color_space, ZIRPA_COLOR_SPACE_GRAY);
  auto decision = CreateFaceDetectionCallDecision(config.detector_update_decision, logger);
  return std::make_unique<DefaultFaceDetectionEngine>(std::move(detector), std::move(first), std::move(second),
                                                      std::move(converter), std::move(decision),
                                                      config.min_threshold_score);
}

}  // namespace zirpa

extern "C" {

int zirpa_fde_engine_create(const zirpa_fde_engine_config* config, zirpa_fde_engine** out) {
  const auto site = ZIRPA_EXPORT_SITE(kFdeSource);
  return Guarded<int>(site, spdlog::level::err, LibraryLogger{}, [&] {
    LogAt(zirpa::GetVessikLogger(), site, spdlog::level::info, "Initializing face detection engine");
    // Checked inside the guard so that a null argument is logged and returned as 1 like other
    // failures. *out is written last, so a failed creation leaves it untouched.
    if (!config || !out) throw std::invalid_argument("Engine configuration or output handle is null");
    *out = zirpa::MakeFdeEngineHandle(*config).release();
    return 0;
  }, 1);
}

namespace {

// Takes the parsed configuration by value, so a throw at any step frees it. The engine is built
// while parsed still owns the registry and config source; moving the unique_ptrs afterwards does
// not move the objects, so references to them stay valid.
int CreateFdeFromParsed(std::unique_ptr<zirpa_fde_parsed_config> parsed, const zirpa::detail::ExportSite& site,
                     zirpa_fde_engine** out) {
  LogAt(zirpa::GetVessikLogger(), site, spdlog::level::info, "Initializing face detection engine");
  if (!out) throw std::invalid_argument("Output handle is null");
  auto handle = zirpa::MakeFdeEngineHandle(*parsed->config_source->GetConfig());
  handle->registry = std::move(parsed->registry);
  handle->config_source = std::move(parsed->config_source);
  *out = handle.release();
  return 0;
}

}  // namespace

int zirpa_fde_engine_create_from_json_file(const char* path, const zirpa_fde_config_source_context* context,
                                           zirpa_fde_engine** out) {
  const auto site = ZIRPA_EXPORT_SITE(kFdeSource);
  return Guarded<int>(site, spdlog::level::err, LibraryLogger{}, [&] {
    return CreateFdeFromParsed(zirpa::ParseFDEConfigFile(path, context, zirpa::GetVessikLogger()), site, out);
  }, 1);
}

int zirpa_fde_engine_create_from_json_string(const char* text, size_t length,
                                             const zirpa_fde_config_source_context* context, zirpa_fde_engine** out) {
  const auto site = ZIRPA_EXPORT_SITE(kFdeSource);
  return Guarded<int>(site, spdlog::level::err, LibraryLogger{}, [&] {
    return CreateFdeFromParsed(zirpa::ParseFDEConfigText(text, length, context, zirpa::GetVessikLogger()), site, out);
  }, 1);
}

int zirpa_fde_engine_destroy(zirpa_fde_engine* engine) {
  const auto site = ZIRPA_EXPORT_SITE(kFdeSource);
  if (!engine) return 0;
  // Keeps the logger alive past the delete, since the handle's own reference dies with it and the
  // closing message is still to be logged.
  std::shared_ptr<spdlog::logger> logger = engine->logger;
  return Guarded<int>(site, spdlog::level::err, logger, [&] {
    LogAt(logger, site, spdlog::level::info, "Finalizing face detection engine");
    delete engine;
    LogAt(logger, site, spdlog::level::info, "Finalizing face detection engine done");
    return 0;
  }, 1);
}

zirpa_fde_result zirpa_fde_engine_next_frame(zirpa_fde_engine* engine, const zirpa_frame_span* frame) {
  const auto site = ZIRPA_EXPORT_SITE(kFdeSource);
  // The logger is picked before the null check runs, so a null engine falls back to the library
  // logger.
  return Guarded<zirpa_fde_result>(site, spdlog::level::err, engine ? engine->logger : zirpa::GetVessikLogger(), [&] {
    if (!engine || !frame) throw std::invalid_argument("Engine or frame is null");
    const cv::Rect r = engine->engine->NextFrame(zirpa::FrameSpanToMat(*frame));
    return zirpa_fde_result{r.x, r.y, r.width, r.height};
  }, zirpa_fde_result{0, 0, 0, 0});
}

bool zirpa_winrt_init_apartment(zirpa_winrt_apartment_type type) {
  try {
    zirpa::WinRTInitApartment(type);
    return true;
  } catch (...) {
    return false;
  }
}

bool zirpa_winrt_uninit_apartment() {
  try {
    zirpa::WinRTUninitApartment();
    return true;
  } catch (...) {
    return false;
  }
}

// False covers both an unsupported system and a check that threw.
bool zirpa_winrt_is_supported() {
  try {
    return zirpa::IsWinMLInferenceSupported();
  } catch (...) {
    return false;
  }
}

}  // extern "C"
