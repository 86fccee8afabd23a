#include "segmentation/impl/c_interface/mce_engine_factory.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"
#include "segmentation/impl/config_text_forms.h"
#include "segmentation/impl/engines/combined_mask_calc_engine.h"
#include "segmentation/impl/engines/fake_mask_calc_engine.h"
#include "segmentation/impl/engines/nn_based_mask_calc_engine.h"
#include "segmentation/impl/onnxruntime/onnxrt_segmentation.h"
#include "segmentation/impl/optical_flow/dense_optical_flow.h"
#include "segmentation/impl/stages/scene_stability.h"
#include "zirpa/zirpa_mce.h"

#ifndef ZIRPA_REVISION
#define ZIRPA_REVISION "0000000000000000000000000000000000000000"
#endif

namespace zirpa {

namespace {

constexpr const char* kSource = "segmentation/impl/c_interface/zirpa_mce";
constexpr const char* kNoSpecs = "At least one segmentation spec must be defined";
constexpr const char* kIndexOutOfRange = "Segmentation spec index is out of range";

template <typename... Args>
void Info(const std::shared_ptr<spdlog::logger>& logger, const char* function, spdlog::format_string_t<Args...> format,
          Args&&... args) {
  logger->log(spdlog::source_loc{kSource, __LINE__, function}, spdlog::level::info, format,
              std::forward<Args>(args)...);
}

[[noreturn]] void NotBuiltIn(const std::string& what) {
  throw std::runtime_error(what + " is not available in this build");
}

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

void CheckSpecs(const zirpa_mce_engine_config& config, size_t specIndex) {
  const auto& sw = config.segmentations_switching_config;
  if (sw.segmentations == nullptr || sw.segmentations_count == 0) throw std::runtime_error(kNoSpecs);
  if (specIndex >= sw.segmentations_count) throw std::runtime_error(kIndexOutOfRange);
}

std::unique_ptr<SceneStabilityCalculator> CreateSceneStability(const zirpa_mce_engine_config& config,
                                                               const std::shared_ptr<spdlog::logger>& logger,
                                                               const char* function) {
  const double threshold = config.avg_frame_stability_diff_threshold;
  const bool contour = threshold > 0;
  Info(logger, function, "SceneStabilityCalculator: average diff threshold {} - using {} implementation", threshold,
       contour ? "ContourSceneStabilityCalculator" : "DisabledSceneStabilityCalculator");
  if (contour) return std::make_unique<ContourSceneStabilityCalculator>(threshold);
  return std::make_unique<DisabledSceneStabilityCalculator>();
}

}  // namespace

std::string_view GetRevision() { return ZIRPA_REVISION; }

// No GPU adapters are reported on this platform, so no discrete GPU passes the rule.
bool IsPowerfulEnoughToRunNNOnly() { return false; }

std::unique_ptr<MCEFrameConverter> CreateFrameConverter(const zirpa_mce_engine_config& config,
                                                        const std::shared_ptr<spdlog::logger>& logger,
                                                        size_t specIndex) {
  CheckSpecs(config, specIndex);
  const auto& sw = config.segmentations_switching_config;
  const zirpa_mce_segmentation_spec& spec = sw.segmentations[specIndex];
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
  p.traits.target_color_space = spec.target_color_space;
  p.traits.width = static_cast<uint32_t>(spec.size.width);
  p.traits.height = static_cast<uint32_t>(spec.size.height);
  p.traits.score_threshold = spec.score_threshold;
  p.traits.segmentation_spec_index = specIndex;
  p.ofSize = cv::Size(config.optflow_config.size.width, config.optflow_config.size.height);
  p.framesColorSpace = config.frames_color_space;
  p.ofColorSpace = ZIRPA_COLOR_SPACE_GRAY;
  p.maskValue = config.mask_value;
  p.bottomAlphaThreshold = config.bottom_alpha_threshold;
  p.upperAlphaThreshold = config.upper_alpha_threshold;
  p.singleSpec = sw.segmentations_count < 2;
  p.blurMask = config.blur_mask;
  p.smoothingSize = config.smoothing_size;
  p.twoStepUpsampling = config.two_step_upsampling;
  if (padded) return std::make_unique<MCEAspectRatioPreserveFFConverter>(p);
  return std::make_unique<MCEFullFrameConverter>(p);
}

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

std::unique_ptr<Segmentation> CreateNNSegmentationImpl(const zirpa_mce_segmentation_spec& spec, size_t i,
                                                       const std::shared_ptr<spdlog::logger>& logger) {
  static constexpr const char* fn = "CreateNNSegmentationImpl";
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
      throw std::runtime_error("Support for OpenCV DNN module has not been compiled in");
    case ZIRPA_MCE_SEGMENTATION_IMPL_WINML:
      NotBuiltIn("Windows ML segmentation");
    case ZIRPA_MCE_SEGMENTATION_IMPL_OPENVINO: {
      Info(logger, fn, "Using OpenVINO segmentation [{}]", i);
      zirpa_nn_model_backend_info info = backend(ZIRPA_NN_MODEL_BACKEND_OPENVINO);
      info.device_name = spec.openvino.device_name;
      info.threads = spec.openvino.threads;
      CreateNNModel(spec.openvino.model_source, info);
      NotBuiltIn("OpenVINO segmentation");
    }
    case ZIRPA_MCE_SEGMENTATION_IMPL_PYSCRIPT: {
      auto text = [](const char* s) { return s ? s : ""; };
      Info(logger, fn,
           "Using segmentation implemented in a python script: model {}; module {}; class {}; method {} [{}]",
           text(spec.pyscript.model_path), text(spec.pyscript.module_name), text(spec.pyscript.class_name),
           text(spec.pyscript.method_name), i);
      throw std::runtime_error("Support for segmentation executing python script is disabled");
    }
    case ZIRPA_MCE_SEGMENTATION_IMPL_EXTERNAL:
      Info(logger, fn, "Using external segmentation [{}]", i);
      NotBuiltIn("External segmentation");
    case ZIRPA_MCE_SEGMENTATION_IMPL_GREEN_SCREEN:
      NotBuiltIn("Green screen segmentation");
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
    default:
      throw std::runtime_error("Invalid segmentation implementation");
  }
  if (spec.bbox_config.step >= 1) NotBuiltIn("The neural network bounding box mechanism");
  return segmentation;
}

std::unique_ptr<Segmentation> CreateNNSegmentation(const zirpa_mce_engine_config& config, MCEFrameConverter*,
                                                   PredictionsStabilizer*, const std::shared_ptr<spdlog::logger>& logger,
                                                   FrameDurationHistory*, size_t specIndex) {
  CheckSpecs(config, specIndex);
  const auto& sw = config.segmentations_switching_config;
  if (sw.segmentations_count == 1) return CreateNNSegmentationImpl(sw.segmentations[specIndex], specIndex, logger);
  NotBuiltIn("Switching between several segmentation specs");
}

std::unique_ptr<MaskCalcEngine> CreateCombinedMaskCalcEngine(const zirpa_mce_engine_config& config,
                                                             const std::shared_ptr<spdlog::logger>& logger,
                                                             FrameDurationHistory* durations, size_t specIndex) {
  static constexpr const char* fn = "CreateCombinedMaskCalcEngine";
  auto converter = CreateFrameConverter(config, logger, specIndex);
  auto segmentation = CreateNNSegmentation(config, converter.get(), nullptr, logger, durations, specIndex);
  auto stability = CreateSceneStability(config, logger, fn);
  std::unique_ptr<ModelUpdateDecision> decision;
  if (config.iou_threshold != 0.0 || config.iou_threshold != config.iou_threshold) {
    Info(logger, fn,
         "Using IOUModelUpdateDecision: iou_threshold {}; lower_bound_duration_multiplier {}; "
         "upper_bound_duration_multiplier {}",
         config.iou_threshold, config.mu_lower_bound_duration_multiplier, config.mu_upper_bound_duration_multiplier);
    decision = std::make_unique<IOUModelUpdateDecision>(config.iou_threshold, config.mu_lower_bound_duration_multiplier,
                                                        config.mu_upper_bound_duration_multiplier);
  } else {
    Info(logger, fn, "Using PeriodicModelUpdateDecision: period {}", 3);
    decision = std::make_unique<PeriodicModelUpdateDecision>(3);
  }
  auto skipping = CreateFrameSkipping(config.frame_skipping_config, logger);
  const auto& of = config.optflow_config;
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
  if (config.predictions_stabilization) {
    stabilizer = std::make_unique<TemporalStabilizer>();
  } else {
    stabilizer = std::make_unique<DisabledPredictionsStabilizer>();
  }
  auto segmentation =
      CreateNNSegmentation(config, converter.get(), stabilizer.get(), logger, durations, specIndex);
  if (greenScreen) *greenScreen = nullptr;  // no green-screen segmentation in this build
  auto stability = CreateSceneStability(config, logger, fn);
  std::unique_ptr<PredictionsBlur> blur;
  if (config.blur_size < 3) {
    blur = std::make_unique<DisabledPredictionsBlur>();
  } else {
    blur = std::make_unique<GaussianBlur>(config.blur_size);
  }
  auto skipping = CreateFrameSkipping(config.frame_skipping_config, logger);
  return std::make_unique<NNBasedMaskCalcEngine>(std::move(segmentation), std::move(converter), std::move(stability),
                                                 std::move(skipping), std::move(stabilizer), std::move(blur));
}

std::unique_ptr<MaskCalcEngine> CreateMaskCalcEngine(const zirpa_mce_engine_config& config, void** greenScreen,
                                                     const std::shared_ptr<spdlog::logger>& logger,
                                                     FrameDurationHistory* durations, size_t specIndex) {
  static constexpr const char* fn = "CreateMaskCalcEngine";
  Info(logger, fn, "MaskCalcEngine config: revision: {}; engine mode {}; stabilizer {}, segmentation spec index {}",
       GetRevision(), config.engine_mode, config.predictions_stabilization, specIndex);
  switch (config.engine_mode) {
    case ZIRPA_MCE_ENGINE_MODE_COMBINED:
      return CreateCombinedMaskCalcEngine(config, logger, durations, specIndex);
    case ZIRPA_MCE_ENGINE_MODE_NN_ONLY:
      return CreateNNBasedMaskCalcEngine(config, logger, durations, specIndex, greenScreen);
    case ZIRPA_MCE_ENGINE_MODE_DECIDE_AT_RUNTIME:
      NotBuiltIn("Engine mode decide_at_runtime");
    case ZIRPA_MCE_ENGINE_MODE_DEDUCE:
      if (IsPowerfulEnoughToRunNNOnly()) {
        Info(logger, fn, "Deduced nn-only engine mode");
        return CreateNNBasedMaskCalcEngine(config, logger, durations, specIndex, greenScreen);
      }
      Info(logger, fn, "Deduced combined engine mode");
      return CreateCombinedMaskCalcEngine(config, logger, durations, specIndex);
    case ZIRPA_MCE_ENGINE_MODE_FAKE: {
      const auto& sw = config.segmentations_switching_config;
      if (sw.segmentations == nullptr || sw.segmentations_count == 0) throw std::runtime_error(kNoSpecs);
      const zirpa_mce_segmentation_spec& spec = sw.segmentations[0];
      zirpa_nn_model_traits traits{};
      traits.target_color_space = spec.target_color_space;
      traits.width = static_cast<uint32_t>(spec.size.width);
      traits.height = static_cast<uint32_t>(spec.size.height);
      traits.score_threshold = spec.score_threshold;
      traits.segmentation_spec_index = 0;
      return std::make_unique<FakeMaskCalcEngine>(config.mask_value, traits);
    }
  }
  throw std::runtime_error("Invalid engine mode");
}

}  // namespace zirpa
