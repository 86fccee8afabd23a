/*
 * Builds a complete mask calculation engine from one configuration structure. CreateMaskCalcEngine
 * picks the engine kind by mode, and the two engine builders then assemble the frame converter,
 * segmentation, scene stability and frame skipping before handing ownership of all parts to the
 * engine. The converter, and where there is one the stabilizer, must exist before the
 * segmentation, because the switching segmentations receive raw pointers to them. Segmentations
 * are built per spec, optionally wrapped in a bounding box step, and joined under a switcher when
 * several specs are given. Unusable configurations end in a std::runtime_error.
 */
#include "segmentation/impl/c_interface/mce_engine_factory.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"
#include "segmentation/impl/config_text_forms.h"
#include "segmentation/impl/decorators.h"
#include "segmentation/impl/engines/combined_mask_calc_engine.h"
#include "segmentation/impl/engines/runtime_decision_mask_calc_engine.h"
#include "segmentation/impl/green_screen_segmentation.h"
#include "segmentation/impl/openvino.h"
#include "segmentation/impl/winml.h"
#include "segmentation/impl/engines/fake_mask_calc_engine.h"
#include "segmentation/impl/engines/nn_based_mask_calc_engine.h"
#include "segmentation/impl/onnxruntime/onnxrt_segmentation.h"
#include "segmentation/impl/optical_flow/dense_optical_flow.h"
#include "segmentation/impl/stages/scene_stability.h"
#include "zirpa/zirpa_mce.h"

#ifndef ZIRPA_REVISION
// Takes effect only when the build defines no revision of its own; CreateMaskCalcEngine writes the
// value to the log.
#define ZIRPA_REVISION "0000000000000000000000000000000000000000"
#endif

namespace zirpa {

namespace {

constexpr const char* kSource = "segmentation/impl/c_interface/zirpa_mce";
constexpr const char* kNoSpecs = "At least one segmentation spec must be defined";
constexpr const char* kIndexOutOfRange = "Segmentation spec index is out of range";

// The logger is dereferenced without a check, so the factory functions need a non-null one. The
// recorded line is the one inside this helper, so it is the function name that tells the log
// entries apart.
template <typename... Args>
void Info(const std::shared_ptr<spdlog::logger>& logger, const char* function, spdlog::format_string_t<Args...> format,
          Args&&... args) {
  logger->log(spdlog::source_loc{kSource, __LINE__, function}, spdlog::level::info, format,
              std::forward<Args>(args)...);
}

// Flattens the pooling, rigid model and bounding box groups into one structure. The optical flow
// size is not among them; it reaches the engine through the frame converter's ofSize.
OpticalFlowSettings ToSettings(const zirpa_mce_of_config& c) {
  OpticalFlowSettings s;
  s.erosion_kernel_size = c.pooling_config.erosion_kernel_size;
  s.pool_size = c.pooling_config.pool_size;
  s.motion_threshold = c.pooling_config.motion_threshold;
  s.stiffnes_coeff = c.rigid_model_config.stiffnes_coeff;
  s.max_distance = c.rigid_model_config.max_distance;
  s.step = c.rigid_model_config.step;
  s.max_previous_bbox_area = c.bbox_config.max_previous_bbox_area;
  s.max_estimated_bbox_area = c.bbox_config.max_estimated_bbox_area;
  s.bbox_expanding_margin_coeff = c.bbox_config.bbox_expanding_margin_coeff;
  return s;
}

// Has to run before a spec is indexed. It refuses a null list, an empty one and an index equal to
// the count or above, so with two specs only 0 and 1 pass.
void CheckSpecs(const zirpa_mce_engine_config& config, size_t specIndex) {
  const auto& sw = config.segmentations_switching_config;
  if (sw.segmentations == nullptr || sw.segmentations_count == 0) throw std::runtime_error(kNoSpecs);
  if (specIndex >= sw.segmentations_count) throw std::runtime_error(kIndexOutOfRange);
}

std::unique_ptr<SceneStabilityCalculator> CreateSceneStability(const zirpa_mce_engine_config& config,
                                                               const std::shared_ptr<spdlog::logger>& logger,
                                                               const char* function) {
  const double threshold = config.avg_frame_stability_diff_threshold;
  // Zero, negative and NaN thresholds all fail this comparison and select the disabled calculator.
  const bool contour = threshold > 0;
  Info(logger, function, "SceneStabilityCalculator: average diff threshold {} - using {} implementation", threshold,
       contour ? "ContourSceneStabilityCalculator" : "DisabledSceneStabilityCalculator");
  if (contour) return std::make_unique<ContourSceneStabilityCalculator>(threshold);
  return std::make_unique<DisabledSceneStabilityCalculator>();
}

// The traits an engine feeds for a spec: its colour space, input size and score threshold.
zirpa_nn_model_traits TraitsOf(const zirpa_mce_segmentation_spec& spec, size_t specIndex) {
  // Value initialisation zeroes any field not set below. Width and height are cast to unsigned, so
  // a negative size in the spec would turn into a huge one.
  zirpa_nn_model_traits traits{};
  traits.target_color_space = spec.target_color_space;
  traits.width = static_cast<uint32_t>(spec.size.width);
  traits.height = static_cast<uint32_t>(spec.size.height);
  traits.score_threshold = spec.score_threshold;
  traits.segmentation_spec_index = specIndex;
  return traits;
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run of the program.
std::string_view GetRevision() { return ZIRPA_REVISION; }

// Frames arrive in one colour space and leave in two: the spec's target space for the network and
// grey for optical flow. Size, colour space and score threshold come from the spec at specIndex,
// the remaining values from the engine configuration.
std::unique_ptr<MCEFrameConverter> CreateFrameConverter(const zirpa_mce_engine_config& config,
                                                        const std::shared_ptr<spdlog::logger>& logger,
                                                        size_t specIndex) {
  CheckSpecs(config, specIndex);
  const auto& sw = config.segmentations_switching_config;
  const zirpa_mce_segmentation_spec& spec = sw.segmentations[specIndex];
  // Only this one mode selects the converter that preserves the aspect ratio; any other input mode
  // gets the full frame converter.
  const bool padded = config.nn_input_mode == ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME_PADDED;
  Info(logger, "CreateFrameConverter",
       "Frame converter: NN colorspace {}->{}; OF colorspace {}->{}; NN resolution {}; OF resolution {}; NN input "
       "mode {}; score threshold: {}; mask {}; blur mask {}; smoothing size {}, bottom alpha threshold {}; upper "
       "alpha threshold {}",
       ColorSpaceName(config.frames_color_space), ColorSpaceName(spec.target_color_space),
       ColorSpaceName(config.frames_color_space), "GRAY", spec.size, config.optflow_config.size,
       config.nn_input_mode, spec.score_threshold, config.mask_value, config.blur_mask,
       config.smoothing_size, config.bottom_alpha_threshold, config.upper_alpha_threshold);
  FrameConverterParams p;
  p.traits = TraitsOf(spec, specIndex);
  p.ofSize = cv::Size(config.optflow_config.size.width, config.optflow_config.size.height);
  p.framesColorSpace = config.frames_color_space;
  p.ofColorSpace = ZIRPA_COLOR_SPACE_GRAY;
  p.maskValue = config.mask_value;
  p.bottomAlphaThreshold = config.bottom_alpha_threshold;
  p.upperAlphaThreshold = config.upper_alpha_threshold;
  // CheckSpecs has already refused an empty list, so this is true for exactly one spec.
  p.singleSpec = sw.segmentations_count < 2;
  p.blurMask = config.blur_mask;
  p.smoothingSize = config.smoothing_size;
  p.twoStepUpsampling = config.two_step_upsampling;
  if (padded) return std::make_unique<MCEAspectRatioPreserveFFConverter>(p);
  return std::make_unique<MCEFullFrameConverter>(p);
}

// A maximum load of zero turns throttling off and lets all frames pass; any other value selects
// skipping by CPU load, with the two durations taken over in milliseconds.
std::unique_ptr<FrameSkipping> CreateFrameSkipping(const zirpa_frame_skipping_config& config,
                                                   const std::shared_ptr<spdlog::logger>& logger) {
  if (config.max_percentage_user_cpu_load != 0) {
    Info(logger, "CreateFrameSkipping",
         "Throttling: Using mechanism reducing effective frame rate when CPU user load is above {}%; low CPU usage "
         "duration {} [ms]; high CPU usage duration {} [ms]",
         config.max_percentage_user_cpu_load, config.low_cpu_usage_duration_ms, config.high_cpu_usage_duration_ms);
    return std::make_unique<CPULoadBasedFrameSkipping>(config.max_percentage_user_cpu_load, 6,
                                                       config.low_cpu_usage_duration_ms,
                                                       config.high_cpu_usage_duration_ms);
  }
  Info(logger, "CreateFrameSkipping", "Throttling: Using mechanism passing through all frames");
  return std::make_unique<PassThroughFrameSkipping>();
}

// Tries the model meant for a discrete GPU first and falls back to the general model source when
// there is no GPU device or that model comes back null. An exception from CreateNNModel is not
// caught here, so it ends the attempt instead of leading to the general model.
std::unique_ptr<Segmentation> CreateWinMLSegmentationFromModelSource(const zirpa_mce_winml_segmentation_spec& spec,
                                                                     size_t i,
                                                                     const std::shared_ptr<spdlog::logger>& logger) {
  static constexpr const char* fn = "CreateWinMLSegmentationFromModelSource";
  zirpa_nn_model_backend_info info{};
  info.backend = ZIRPA_NN_MODEL_BACKEND_WINML;
  std::shared_ptr<NNModel> model;
  if (IsAnyGPUDeviceAvailable()) model = CreateNNModel(spec.discrete_gpu_model_source, info);
  if (model) {
    Info(logger, fn,
         "Using WinML segmentation with discrete GPU specific model; device {}; normalize_input {}; "
         "intra_op_num_threads {} [{}]",
         spec.device_type, spec.normalize_input, spec.intra_op_num_threads, i);
  } else {
    Info(logger, fn, "Using WinML segmentation; device {}; normalize_input {}; intra_op_num_threads {} [{}]",
         spec.device_type, spec.normalize_input, spec.intra_op_num_threads, i);
    model = CreateNNModel(spec.model_source, info);
  }
  // Reached with null only when the general source gave no model either.
  if (!model) throw std::runtime_error("Invalid WinML segmentation model");
  // Left empty for the default device type, so that an explicit device is passed on only when the
  // configuration names one.
  std::optional<zirpa_device_type> device;
  if (spec.device_type != ZIRPA_DEVICE_TYPE_DEFAULT) device = spec.device_type;
  return CreateWinMLSegmentation(model, spec.normalize_input, device, static_cast<int32_t>(spec.intra_op_num_threads));
}

// Builds the segmentation for one spec; the switch picks the back-end, and the bounding box
// wrapper is added afterwards so that it can apply to whichever one was built. The index i only
// serves to tell specs apart in the log.
std::unique_ptr<Segmentation> CreateNNSegmentationImpl(const zirpa_mce_segmentation_spec& spec, size_t i,
                                                       const std::shared_ptr<spdlog::logger>& logger) {
  static constexpr const char* fn = "CreateNNSegmentationImpl";
  // Starts from a zeroed structure with just the backend set. OpenVINO is the case that adds
  // fields to it, the device name and the thread count, before the model is created.
  auto backend = [](zirpa_nn_model_backend b) {
    zirpa_nn_model_backend_info info{};
    info.backend = b;
    return info;
  };
  std::unique_ptr<Segmentation> segmentation;
  switch (spec.nn_segmentation_impl) {
    case ZIRPA_MCE_SEGMENTATION_IMPL_DNN:
      Info(logger, fn, "Using OpenCV DNN segmentation [{}]", i);
      CreateNNModel(spec.dnn.model_source, backend(ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN));
      CreateOpenCVDNNSegmentation();
    case ZIRPA_MCE_SEGMENTATION_IMPL_WINML:
      segmentation = CreateWinMLSegmentationFromModelSource(spec.winml, i, logger);
      break;
    case ZIRPA_MCE_SEGMENTATION_IMPL_OPENVINO: {
      Info(logger, fn, "Using OpenVINO segmentation [{}]", i);
      zirpa_nn_model_backend_info info = backend(ZIRPA_NN_MODEL_BACKEND_OPENVINO);
      info.device_name = spec.openvino.device_name;
      info.threads = spec.openvino.threads;
      segmentation = CreateOpenVINOSegmentation(CreateNNModel(spec.openvino.model_source, info));
      break;
    }
    case ZIRPA_MCE_SEGMENTATION_IMPL_PYSCRIPT: {
      // Formatting a null char pointer makes the formatter throw, so missing names are logged as
      // empty text.
      auto text = [](const char* s) { return s ? s : ""; };
      Info(logger, fn,
           "Using segmentation implemented in a python script: model {}; module {}; class {}; method {} [{}]",
           text(spec.pyscript.model_path), text(spec.pyscript.module_name), text(spec.pyscript.class_name),
           text(spec.pyscript.method_name), i);
      CreatePythonScriptSegmentation();
    }
    case ZIRPA_MCE_SEGMENTATION_IMPL_EXTERNAL:
      Info(logger, fn, "Using external segmentation [{}]", i);
      // The function and user_data are passed on as raw pointers; nothing here takes ownership of
      // them, so they remain the configuration owner's responsibility.
      segmentation = std::make_unique<ExternalSegmentation>(spec.external.function, spec.external.user_data);
      break;
    case ZIRPA_MCE_SEGMENTATION_IMPL_GREEN_SCREEN: {
      const auto& g = spec.green_screen;
      Info(logger, fn, "Using green screen segmentation {} [{}]", g, i);
      segmentation = std::make_unique<GreenScreenSegmentation>(g.thresholds.lower_threshold, g.thresholds.upper_threshold,
                                                               g.colors.key_R, g.colors.key_G, g.colors.key_B,
                                                               g.automation_mode);
      break;
    }
    case ZIRPA_MCE_SEGMENTATION_IMPL_APPLE_VISION:
      Info(logger, fn, "Using Apple segmentation {} [{}]", spec.apple_vision, i);
      CreateAppleSegmentation();
    case ZIRPA_MCE_SEGMENTATION_IMPL_COREML:
      Info(logger, fn, "Using CoreML segmentation [{}]", i);
      CreateNNModel(spec.coreml.model_source, backend(ZIRPA_NN_MODEL_BACKEND_COREML));
      CreateCoreMLSegmentation();
    case ZIRPA_MCE_SEGMENTATION_IMPL_ONNXRT: {
      Info(logger, fn, "Using onnxruntime segmentation with {} inter and {} intra threads [{}]",
           spec.onnxrt.inter_threads, spec.onnxrt.intra_threads, i);
      auto model = CreateNNModel(spec.onnxrt.model_source, backend(ZIRPA_NN_MODEL_BACKEND_ONNXRT));
      segmentation = CreateOnnxRtSegmentation(model, spec.onnxrt.inter_threads, spec.onnxrt.intra_threads);
      break;
    }
    case ZIRPA_MCE_SEGMENTATION_IMPL_FAKE:
      Info(logger, fn, "Using fake segmentation [{}]", i);
      segmentation = std::make_unique<FakeSegmentation>();
      break;
    // An unlisted value throws, so that callers do not receive a null segmentation to wrap or run.
    default:
      throw std::runtime_error("Invalid segmentation implementation");
  }
  // AlignedBox divides by the step, so the wrapper is added only from 1 upwards; a step of zero or
  // below switches the mechanism off. The wrapper takes over the segmentation, and callers then
  // see a BBoxSegmentation instead of the concrete type.
  if (spec.bbox_config.step >= 1) {
    Info(logger, fn, "Neural network bounding box mechanism: {} [{}]", spec.bbox_config, i);
    segmentation = std::make_unique<BBoxSegmentation>(std::move(segmentation), spec.bbox_config);
  }
  return segmentation;
}

// Builds the segmentations of all specs up front, so a single spec that cannot be built makes the
// whole call throw, and the entries made so far are released with the vector.
std::vector<SegmentationEntry> CreateAllNNSegmentations(const zirpa_mce_segmentation_switching_config& sw,
                                                        const std::shared_ptr<spdlog::logger>& logger) {
  std::vector<SegmentationEntry> entries;
  for (size_t i = 0; i < sw.segmentations_count; ++i) {
    const auto& spec = sw.segmentations[i];
    SegmentationEntry e;
    // The index stored in the traits equals the entry's position in the vector, and the switchers
    // select by that same position. Skipping or reordering specs here would break the match.
    e.traits = TraitsOf(spec, i);
    e.segmentation = CreateNNSegmentationImpl(spec, i, logger);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Chooses between a single segmentation, a high and low pair, and a general switcher. The
// converter and stabilizer pointers are not owned here and have to outlive the segmentation that
// receives them; the stabilizer may be null, as it is in the combined engine.
std::unique_ptr<Segmentation> CreateNNSegmentation(const zirpa_mce_engine_config& config, MCEFrameConverter* converter,
                                                   PredictionsStabilizer* stabilizer,
                                                   const std::shared_ptr<spdlog::logger>& logger,
                                                   FrameDurationHistory* durations, size_t specIndex) {
  static constexpr const char* fn = "CreateNNSegmentation";
  CheckSpecs(config, specIndex);
  const auto& sw = config.segmentations_switching_config;
  // With one spec CheckSpecs lets only index 0 through, and neither the converter nor the
  // stabilizer is needed because there is nothing to switch.
  if (sw.segmentations_count == 1) return CreateNNSegmentationImpl(sw.segmentations[specIndex], specIndex, logger);
  // This test comes before the external switcher, so two specs with a positive threshold use the
  // pair even when an external condition is set. Two specs with a threshold of zero go on to the
  // general switcher.
  if (sw.segmentations_count == 2 && config.low_performance_threshold_ms > 0) {
    return std::make_unique<HighLowModelSwitchSegmentation>(CreateAllNNSegmentations(sw, logger), converter,
                                                            stabilizer, config.low_performance_threshold_ms, 5,
                                                            specIndex);
  }
  SegmentationSwitcher switcher;
  if (sw.external_condition.function) {
    Info(logger, fn, "Multiple segmentation specs are defined - using the provided external switcher.");
    // Copied into locals so that the lambda holds the two pointers themselves and no reference to
    // the configuration, which may be gone by the time the switcher is called.
    const auto function = sw.external_condition.function;
    void* userData = sw.external_condition.user_data;
    switcher = [function, userData](size_t current, size_t count) {
      return static_cast<size_t>(function(current, count, userData));
    };
  } else {
    Info(logger, fn, "Multiple segmentation specs are defined - the internal switching algorithm will be used.");
    // Shared ownership keeps the algorithm alive as long as the lambda that captures it, and
    // copies of the lambda then work on the same state instead of each starting their own.
    auto algorithm = std::make_shared<SegmentationSwitchingAlgorithm>(
        logger, SegmentationSwitchingThresholds::From(sw), durations);
    switcher = [algorithm](size_t current, size_t count) { return algorithm->SelectSpec(current, count); };
  }
  return std::make_unique<SwitchableSegmentation>(CreateAllNNSegmentations(sw, logger), std::move(switcher),
                                                  converter, stabilizer, specIndex);
}

std::unique_ptr<MaskCalcEngine> CreateCombinedMaskCalcEngine(const zirpa_mce_engine_config& config,
                                                             const std::shared_ptr<spdlog::logger>& logger,
                                                             FrameDurationHistory* durations, size_t specIndex) {
  static constexpr const char* fn = "CreateCombinedMaskCalcEngine";
  auto converter = CreateFrameConverter(config, logger, specIndex);
  // The raw converter pointer stays valid after the later std::move, since moving a unique_ptr
  // hands over the same object without relocating it. No stabilizer exists in this engine, hence
  // the null.
  auto segmentation = CreateNNSegmentation(config, converter.get(), nullptr, logger, durations, specIndex);
  auto stability = CreateSceneStability(config, logger, fn);
  std::unique_ptr<ModelUpdateDecision> decision;
  // Only an exact zero selects the periodic decision; negative values and NaN count as set and
  // select the IOU one.
  if (config.iou_threshold != 0.0 || config.iou_threshold != config.iou_threshold) {
    Info(logger, fn,
         "Using IOUModelUpdateDecision: iou_threshold {}; lower_bound_duration_multiplier {}; "
         "upper_bound_duration_multiplier {}",
         config.iou_threshold, config.mu_lower_bound_duration_multiplier, config.mu_upper_bound_duration_multiplier);
    decision = std::make_unique<IOUModelUpdateDecision>(config.iou_threshold, config.mu_lower_bound_duration_multiplier,
                                                        config.mu_upper_bound_duration_multiplier);
  } else {
    // The period is written twice, in the log line and in the constructor call, and both have to
    // change together.
    Info(logger, fn, "Using PeriodicModelUpdateDecision: period {}", 3);
    decision = std::make_unique<PeriodicModelUpdateDecision>(3);
  }
  auto skipping = CreateFrameSkipping(config.frame_skipping_config, logger);
  const auto& of = config.optflow_config;
  // One set of settings serves both the single and the batch optical flow, so the two work with
  // the same pooling, motion and box limits.
  const OpticalFlowSettings settings = ToSettings(of);
  Info(logger, fn, "DenseOpticalFlowSegmentation: pooling {}; optical flow bbox {}; rigid model {}",
       of.pooling_config, of.bbox_config, of.rigid_model_config);
  auto opticalFlow = std::make_unique<DenseOpticalFlowSegmentation>(config.mask_value, 1, settings);
  Info(logger, fn, "DenseOpticalFlowBatchSegmentation: pooling {}; optical flow bbox {}; rigid model {}",
       of.pooling_config, of.bbox_config, of.rigid_model_config);
  auto batch = std::make_unique<DenseOpticalFlowBatchSegmentation>(config.mask_value, 1, settings);
  return std::make_unique<CombinedMaskCalcEngine>(std::move(segmentation), std::move(batch), std::move(opticalFlow),
                                                  std::move(converter), std::move(stability), std::move(skipping),
                                                  std::move(decision));
}

std::unique_ptr<MaskCalcEngine> CreateNNBasedMaskCalcEngine(const zirpa_mce_engine_config& config,
                                                            const std::shared_ptr<spdlog::logger>& logger,
                                                            FrameDurationHistory* durations, size_t specIndex,
                                                            void** greenScreen) {
  static constexpr const char* fn = "CreateNNBasedMaskCalcEngine";
  auto converter = CreateFrameConverter(config, logger, specIndex);
  std::unique_ptr<PredictionsStabilizer> stabilizer;
  // Both branches create an object, so the segmentation and the engine get a non-null stabilizer
  // even when stabilization is off. It has to be made before the segmentation, which is given its
  // address.
  if (config.predictions_stabilization) {
    stabilizer = std::make_unique<TemporalStabilizer>();
  } else {
    stabilizer = std::make_unique<DisabledPredictionsStabilizer>();
  }
  auto segmentation =
      CreateNNSegmentation(config, converter.get(), stabilizer.get(), logger, durations, specIndex);
  // Gives the caller a non-owning pointer, valid only while the engine lives. It is null unless
  // the segmentation itself is the green screen one: a bounding box wrapper or a switcher around
  // it makes the cast fail. The void pointer holds a GreenScreenSegmentation address, so it must
  // be cast back to exactly that type.
  if (greenScreen) *greenScreen = dynamic_cast<GreenScreenSegmentation*>(segmentation.get());
  auto stability = CreateSceneStability(config, logger, fn);
  std::unique_ptr<PredictionsBlur> blur;
  // Sizes of 2 and below, negative ones included, disable the blur; 3 is the smallest size handed
  // to GaussianBlur.
  if (config.blur_size < 3) {
    blur = std::make_unique<DisabledPredictionsBlur>();
  } else {
    blur = std::make_unique<GaussianBlur>(config.blur_size);
  }
  auto skipping = CreateFrameSkipping(config.frame_skipping_config, logger);
  return std::make_unique<NNBasedMaskCalcEngine>(std::move(segmentation), std::move(converter), std::move(stability),
                                                 std::move(skipping), std::move(stabilizer), std::move(blur));
}

// The greenScreen result is written only on the paths that build a single network-based engine.
// The other modes leave it untouched, so the caller should set it to null beforehand.
std::unique_ptr<MaskCalcEngine> CreateMaskCalcEngine(const zirpa_mce_engine_config& config, void** greenScreen,
                                                     const std::shared_ptr<spdlog::logger>& logger,
                                                     FrameDurationHistory* durations, size_t specIndex) {
  static constexpr const char* fn = "CreateMaskCalcEngine";
  // Logged before anything is built, so that the revision and mode are on record even when
  // construction throws.
  Info(logger, fn, "MaskCalcEngine config: revision: {}; engine mode {}; stabilizer {}, segmentation spec index {}",
       GetRevision(), config.engine_mode, config.predictions_stabilization, specIndex);
  switch (config.engine_mode) {
    case ZIRPA_MCE_ENGINE_MODE_COMBINED:
      return CreateCombinedMaskCalcEngine(config, logger, durations, specIndex);
    case ZIRPA_MCE_ENGINE_MODE_NN_ONLY:
      return CreateNNBasedMaskCalcEngine(config, logger, durations, specIndex, greenScreen);
    // Both engines are built in full, each with its own converter and segmentations, so the models
    // of every spec are created twice; only the duration history is shared. Null is passed for the
    // green screen pointer, so this mode reports none.
    case ZIRPA_MCE_ENGINE_MODE_DECIDE_AT_RUNTIME: {
      auto combined = CreateCombinedMaskCalcEngine(config, logger, durations, specIndex);
      auto nnOnly = CreateNNBasedMaskCalcEngine(config, logger, durations, specIndex, nullptr);
      auto selector = std::make_unique<StatsBasedRuntimeEngineSelector>(config.runtime_engine_selector_config);
      return std::make_unique<RuntimeDecissionMaskCalcEngine>(std::move(combined), std::move(nnOnly),
                                                              std::move(selector));
    }
    // The machine is judged once, while the engine is being created, and the result is fixed for
    // that engine's life. To decide again, a new engine has to be made.
    case ZIRPA_MCE_ENGINE_MODE_DEDUCE:
      if (zirpa_mce_is_powerful_enough_to_run_nn_only()) {
        Info(logger, fn, "Deduced nn-only engine mode");
        return CreateNNBasedMaskCalcEngine(config, logger, durations, specIndex, greenScreen);
      }
      Info(logger, fn, "Deduced combined engine mode");
      return CreateCombinedMaskCalcEngine(config, logger, durations, specIndex);
    // Uses the traits of the first spec whatever specIndex says, and creates no converter or
    // model. It does not go through CreateFrameConverter, where CheckSpecs would run, so it checks
    // the list itself before reading element 0.
    case ZIRPA_MCE_ENGINE_MODE_FAKE: {
      const auto& sw = config.segmentations_switching_config;
      if (sw.segmentations == nullptr || sw.segmentations_count == 0) throw std::runtime_error(kNoSpecs);
      const zirpa_mce_segmentation_spec& spec = sw.segmentations[0];
      return std::make_unique<FakeMaskCalcEngine>(config.mask_value, TraitsOf(spec, 0));
    }
  }
  // The listed modes return or throw inside the switch, so only a value outside them gets here,
  // for example an integer cast to the mode type.
  throw std::runtime_error("Invalid engine mode");
}

}  // namespace zirpa
