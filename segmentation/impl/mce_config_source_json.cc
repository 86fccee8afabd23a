/*
 * Turns the JSON text of a mask-calculation configuration into one filled engine record.
 * CreateFromFile reads the bytes and passes them to CreateFromText, which builds an empty object
 * and runs Parse on it. Parse first collects the segmentation specs through SpecReader, then fills
 * the engine-wide fields, using defaults for absent settings, and finally links the record to the
 * spec array. The order matters, because the last steps work on the finished list of specs. Errors
 * leave as exceptions, so a caller gets a complete source or none.
 */
#include "segmentation/impl/mce_config_source_json.h"

#include <cstring>
#include <stdexcept>

#include "segmentation/impl/json_config_reader.h"

namespace zirpa {
namespace {

using boost::json::object;
using boost::json::value;
using json::GetSectionOrEmpty;
using json::DefaultColorSpaceValue;
using json::GetValueOrDefault;
using json::JsonValueToBool;
using json::JsonValueToNumber;
using json::NumberOr;

// Overwrites the record byte by byte, so T must be a plain C struct for which all-zero bytes are a
// valid state; a member that manages its own memory, such as a std::string, would be broken by it.
// The cast to void* tells the compiler that the raw overwrite is intended.
template <typename T>
void Zero(T& record) {
  std::memset(static_cast<void*>(&record), 0, sizeof(T));
}

// Fills one spec per ParseSegmentationSpec call, so a single reader serves all the specs of a
// document. It keeps references to the string store and the external callbacks, which must outlive
// it; Parse creates it as a local and drops it on return.
class SpecReader {
 public:
  SpecReader(OwnedStrings& strings, InstantiatedModelRegistry& registry,
             const zirpa_mce_config_source_ext_seg& external, const boost::filesystem::path& models_root)
      : strings_(strings), external_(external), context_{strings, registry, models_root} {}

  // The spec must arrive zeroed, since members that belong to other back-ends are not written
  // here. The low flag only chooses between the two external callbacks. "nn_segmentation_impl" is
  // required, and at() throws when it is missing; the rest may be left out. The score threshold is
  // not set here but later, by Parse.
  void ParseSegmentationSpec(const value& spec_value, bool low, zirpa_mce_segmentation_spec& spec) {
    const object& spec_object = spec_value.as_object();
    ParseSegmentationImpl(spec_object.at("nn_segmentation_impl").as_object(), low, spec);

    spec.target_color_space =
        json::ParseColorSpace(GetValueOrDefault(spec_object, "target_color_space", DefaultColorSpaceValue()));

    // Defaults are held as JSON values because NumberOr takes them in that form. As function
    // statics they are built on the first call and reused for later specs.
    static const value kZero(0);
    const object& size = GetSectionOrEmpty(spec_object, "size");
    spec.size.width = NumberOr<int32_t>(size, "width", kZero);
    spec.size.height = NumberOr<int32_t>(size, "height", kZero);

    // With no "bbox_config" the result is step 0, move margin 0.5, receptive field margin 0 and
    // lower bound limit 4. A section that names only "step" still gets the other three defaults.
    static const value kMoveMargin(0.5);
    static const value kLowerBoundLimit(4);
    const object& bbox = GetSectionOrEmpty(spec_object, "bbox_config");
    spec.bbox_config.step = NumberOr<int32_t>(bbox, "step", kZero);
    spec.bbox_config.move_margin = NumberOr<float>(bbox, "move_margin", kMoveMargin);
    spec.bbox_config.receptive_field_margin = NumberOr<int32_t>(bbox, "receptive_field_margin", kZero);
    spec.bbox_config.lower_bound_limit = NumberOr<int32_t>(bbox, "lower_bound_limit", kLowerBoundLimit);

    // Without this section the three thresholds keep the zeros the spec was cleared to, the same
    // values an empty section gives.
    if (const value* switching = json::FindMember(spec_object, "segmentation_switching_config")) {
      const object& params = switching->as_object();
      auto& out = spec.segmentation_switching_config;
      out.next_model_threshold_ms = NumberOr<uint64_t>(params, "next_model_threshold_ms", kZero);
      out.prev_model_lower_bound_threshold_ms = NumberOr<uint64_t>(params, "prev_model_lower_bound_threshold_ms", kZero);
      out.prev_model_upper_bound_threshold_ms = NumberOr<uint64_t>(params, "prev_model_upper_bound_threshold_ms", kZero);
    }
  }

 private:
  // Serves the back-ends whose backend info needs nothing but the backend itself. "model_source"
  // is required, as at() throws without it.
  void ParseModelSource(const object& member, zirpa_nn_model_backend backend, zirpa_nn_model_source& out) {
    json::ParseModelSource(member.at("model_source"), json::MakeBackendInfo(backend), context_, out);
  }

  // The member name picks the back-end. The tests run in a fixed order and each match returns, so
  // the first one wins: an object holding both "winml" and "onnxrt" becomes a WinML spec and
  // "onnxrt" is not read. Reordering the branches changes the result for such objects. The value
  // put in nn_segmentation_impl records which member of the spec has been filled.
  void ParseSegmentationImpl(const object& impl, bool low, zirpa_mce_segmentation_spec& spec) {
    static const value kZero(0);
    if (const value* dnn = json::FindMember(impl, "dnn")) {
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_DNN;
      ParseModelSource(dnn->as_object(), ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN, spec.dnn.model_source);
      return;
    }
    if (const value* winml = json::FindMember(impl, "winml")) {
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_WINML;
      ParseWinMLSpec(winml->as_object(), spec.winml);
      return;
    }
    if (const value* onnxrt = json::FindMember(impl, "onnxrt")) {
      const object& member = onnxrt->as_object();
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_ONNXRT;
      ParseModelSource(member, ZIRPA_NN_MODEL_BACKEND_ONNXRT, spec.onnxrt.model_source);
      spec.onnxrt.inter_threads = NumberOr<int32_t>(member, "inter_threads", kZero);
      spec.onnxrt.intra_threads = NumberOr<int32_t>(member, "intra_threads", kZero);
      return;
    }
    if (const value* openvino = json::FindMember(impl, "openvino")) {
      static const value kThreads(1);
      static const value kDeviceName("CPU");
      const object& member = openvino->as_object();
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_OPENVINO;
      // Threads and device name are read before the model source because MakeBackendInfo takes
      // both. The name it gets is the stored one, held by strings_, and not the text in the JSON
      // tree, which is gone once Parse returns.
      spec.openvino.threads = NumberOr<int32_t>(member, "threads", kThreads);
      spec.openvino.device_name = json::StoreString(strings_, GetValueOrDefault(member, "device_name", kDeviceName));
      json::ParseModelSource(member.at("model_source"),
                             json::MakeBackendInfo(ZIRPA_NN_MODEL_BACKEND_OPENVINO, spec.openvino.device_name,
                                                   spec.openvino.threads),
                             context_, spec.openvino.model_source);
      return;
    }
    if (const value* pyscript = json::FindMember(impl, "pyscript")) {
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_PYSCRIPT;
      ParsePyScriptSpec(pyscript->as_object(), spec.pyscript);
      return;
    }
    if (const value* green_screen = json::FindMember(impl, "green_screen")) {
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_GREEN_SCREEN;
      ParseGreenScreenSpec(green_screen->as_object(), spec.green_screen);
      return;
    }
    if (const value* apple = json::FindMember(impl, "apple_vision")) {
      // An "apple_vision" object without members is enough and gives "balanced" and "32F"; no
      // model source is read for this back-end.
      static const value kQuality("balanced");
      static const value kDepth("32F");
      const object& member = apple->as_object();
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_APPLE_VISION;
      spec.apple_vision.quality_level = json::ParseQualityLevel(GetValueOrDefault(member, "quality_level", kQuality));
      spec.apple_vision.depth_type = json::ParseDepthType(GetValueOrDefault(member, "depth_type", kDepth));
      return;
    }
    if (const value* coreml = json::FindMember(impl, "coreml")) {
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_COREML;
      ParseModelSource(coreml->as_object(), ZIRPA_NN_MODEL_BACKEND_COREML, spec.coreml.model_source);
      return;
    }
    // Only the presence of the member counts. Its value is not read, because the function comes
    // from the caller through external_. There is no fallback between the two functions: a low
    // spec that asks for "external" fails to load when only the main function was supplied.
    if (json::FindMember(impl, "external") != nullptr) {
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_EXTERNAL;
      const zirpa_external_segmentation_function function = low ? external_.low_function : external_.function;
      if (function == nullptr) {
        throw std::invalid_argument(low ? "External segmentation (low) function is not provided"
                                        : "External segmentation function is not provided");
      }
      spec.external.function = function;
      // The user data has to come from the same low or main pair as the function. It is not
      // checked, so it may be null.
      spec.external.user_data = low ? external_.low_user_data : external_.user_data;
      return;
    }
    // Like "external", this is a bare marker whose value is not read.
    if (json::FindMember(impl, "fake") != nullptr) {
      spec.nn_segmentation_impl = ZIRPA_MCE_SEGMENTATION_IMPL_FAKE;
      return;
    }
    // Reached for an empty object or one with unknown names only, so a misspelt back-end is an
    // error and not a silent default.
    throw std::invalid_argument("Invalid element [nn_segmentation_impl]");
  }

  // The main model is required and the discrete GPU one is optional; when the latter is absent,
  // its record stays zeroed from the clearing of the spec.
  void ParseWinMLSpec(const object& member, zirpa_mce_winml_segmentation_spec& out) {
    static const value kDevice("default");
    static const value kFalse(false);
    static const value kZero(0);
    ParseModelSource(member, ZIRPA_NN_MODEL_BACKEND_WINML, out.model_source);
    // The value of this member is itself the model source, so json::ParseModelSource is called
    // directly; the private helper would look for a nested "model_source".
    if (const value* discrete = json::FindMember(member, "discrete_gpu_model_source")) {
      json::ParseModelSource(*discrete, json::MakeBackendInfo(ZIRPA_NN_MODEL_BACKEND_WINML), context_,
                             out.discrete_gpu_model_source);
    }
    out.device_type = json::ParseDeviceType(GetValueOrDefault(member, "device_type", kDevice));
    out.normalize_input = JsonValueToBool(GetValueOrDefault(member, "normalize_input", kFalse));
    out.intra_op_num_threads = NumberOr<uint32_t>(member, "intra_op_num_threads", kZero);
  }

  // Only "model_path" is required. It is expanded against the models root before being stored, so
  // the spec carries the expanded path. The three names default to module "nn_segmentation", class
  // "NNSegmentation" and method "segment", each on its own.
  void ParsePyScriptSpec(const object& member, zirpa_mce_pyscript_segmentation_spec& out) {
    static const value kModule("nn_segmentation");
    static const value kClass("NNSegmentation");
    static const value kMethod("segment");
    out.model_path = strings_.Store(json::ExpandModelsRootPath(member.at("model_path"), context_.models_root));
    out.module_name = json::StoreString(strings_, GetValueOrDefault(member, "module_name", kModule));
    out.class_name = json::StoreString(strings_, GetValueOrDefault(member, "class_name", kClass));
    out.method_name = json::StoreString(strings_, GetValueOrDefault(member, "method_name", kMethod));
  }

  // An empty object is valid and gives thresholds 112 and 120 with the key colour (0, 255, 0),
  // pure green. Each channel has its own default, so setting only "key_R" to 10 yields (10, 255,
  // 0).
  void ParseGreenScreenSpec(const object& member, zirpa_mce_green_screen_segmentation_spec& out) {
    static const value kLower(112.0);
    static const value kUpper(120.0);
    static const value kZero(0);
    static const value kFull(255);
    static const value kFalse(false);
    out.thresholds.lower_threshold = NumberOr<double>(member, "lower_threshold", kLower);
    out.thresholds.upper_threshold = NumberOr<double>(member, "upper_threshold", kUpper);
    out.colors.key_R = NumberOr<uint8_t>(member, "key_R", kZero);
    out.colors.key_G = NumberOr<uint8_t>(member, "key_G", kFull);
    out.colors.key_B = NumberOr<uint8_t>(member, "key_B", kZero);
    out.automation_mode = JsonValueToBool(GetValueOrDefault(member, "automation_mode", kFalse));
  }

  OwnedStrings& strings_;
  const zirpa_mce_config_source_ext_seg& external_;
  // Bundles what model source parsing needs besides the JSON: the string store, the model registry
  // and the models root.
  json::ModelSourceContext context_;
};

// The section and its sub-sections may all be absent. An empty object gives a 0 x 0 size, erosion
// kernel 5, pool size 8 and motion threshold 0.2, and the rigid model and bounding box settings
// are defaulted field by field in the same way.
void ParseOFConfig(const object& section, zirpa_mce_of_config& out) {
  static const value kZero(0);
  static const value kErosion(5);
  static const value kPool(8);
  static const value kMotion(0.2);
  static const value kStiffness(0.8);
  static const value kMaxDistance(50);
  static const value kStep(3);
  static const value kPreviousArea(0.6);
  static const value kEstimatedArea(0.75);
  static const value kMargin(0.1);
  const object& size = GetSectionOrEmpty(section, "size");
  out.size.width = NumberOr<int32_t>(size, "width", kZero);
  out.size.height = NumberOr<int32_t>(size, "height", kZero);
  const object& pooling = GetSectionOrEmpty(section, "pooling_config");
  out.pooling_config.erosion_kernel_size = NumberOr<int32_t>(pooling, "erosion_kernel_size", kErosion);
  out.pooling_config.pool_size = NumberOr<int32_t>(pooling, "pool_size", kPool);
  out.pooling_config.motion_threshold = NumberOr<float>(pooling, "motion_threshold", kMotion);
  const object& rigid = GetSectionOrEmpty(section, "rigid_model_config");
  out.rigid_model_config.stiffnes_coeff = NumberOr<float>(rigid, "stiffnes_coeff", kStiffness);
  out.rigid_model_config.max_distance = NumberOr<uint16_t>(rigid, "max_distance", kMaxDistance);
  out.rigid_model_config.step = NumberOr<uint16_t>(rigid, "step", kStep);
  const object& bbox = GetSectionOrEmpty(section, "bbox_config");
  out.bbox_config.max_previous_bbox_area = NumberOr<float>(bbox, "max_previous_bbox_area", kPreviousArea);
  out.bbox_config.max_estimated_bbox_area = NumberOr<float>(bbox, "max_estimated_bbox_area", kEstimatedArea);
  out.bbox_config.bbox_expanding_margin_coeff = NumberOr<float>(bbox, "bbox_expanding_margin_coeff", kMargin);
}

}  // namespace

// Clears the record so that GetConfig does not expose indeterminate fields even before Parse has
// run.
MCEConfigSourceJSON::MCEConfigSourceJSON() { Zero(config_); }

MCEConfigSourceJSON::~MCEConfigSourceJSON() = default;

// The pointer leads into this object, so it is valid only while the source lives, and changes made
// through it land in the stored record.
zirpa_mce_engine_config* MCEConfigSourceJSON::GetConfig() { return &config_; }

const zirpa_mce_engine_config* MCEConfigSourceJSON::GetConfig() const { return &config_; }

std::unique_ptr<MCEConfigSourceJSON> MCEConfigSourceJSON::CreateFromFile(
    const boost::filesystem::path& path, InstantiatedModelRegistry& registry,
    const zirpa_mce_config_source_ext_seg& external, const boost::filesystem::path& models_root) {
  // The buffer is freed when this function returns, so nothing kept in the source may point into
  // it. The length travels with the text, so no terminator has to be added.
  const std::vector<char> bytes = json::ReadConfigFile(path);
  return CreateFromText(bytes.data(), bytes.size(), registry, external, models_root);
}

std::unique_ptr<MCEConfigSourceJSON> MCEConfigSourceJSON::CreateFromText(
    const char* text, size_t length, InstantiatedModelRegistry& registry,
    const zirpa_mce_config_source_ext_seg& external, const boost::filesystem::path& models_root) {
  // The constructor is private and so out of reach for std::make_unique. The unique_ptr owns the
  // object before Parse runs, so a throw there frees the half-filled source.
  std::unique_ptr<MCEConfigSourceJSON> source(new MCEConfigSourceJSON());
  source->Parse(text, length, registry, external, models_root);
  return source;
}

// Expects a freshly built object, because specs_ is appended to and not emptied first.
void MCEConfigSourceJSON::Parse(const char* text, size_t length, InstantiatedModelRegistry& registry,
                                const zirpa_mce_config_source_ext_seg& external,
                                const boost::filesystem::path& models_root) {
  Zero(config_);
  const value root = json::ParseJsonText(text, length);
  // This reference leads into root, so root has to stay alive until the last section below has
  // been read.
  const object& mce = json::FindByPath(root, {"vessik", "mce_config"}).as_object();
  SpecReader reader(strings_, registry, external, models_root);

  // The returned reference holds only until the next append, which may reallocate specs_; the
  // callers below therefore use it within a single call and do not keep it. Clearing the new entry
  // gives ParseSegmentationSpec the zeroed spec it relies on.
  auto append_spec = [this]() -> zirpa_mce_segmentation_spec& {
    specs_.emplace_back();
    Zero(specs_.back());
    return specs_.back();
  };

  // Specs are stored in a fixed order: main, low, then the list in document order. With all three
  // members present and two list elements, specs_ holds four entries and the list starts at index
  // 2. An absent member takes no slot, so an index alone does not tell the role of a spec.
  if (const value* main = json::FindMember(mce, "nn_segmentation")) {
    reader.ParseSegmentationSpec(*main, false, append_spec());
  }
  if (const value* low = json::FindMember(mce, "nn_segmentation_low")) {
    static const value kZero(0);
    const object& low_object = low->as_object();
    // The low entry wraps its spec one level down, beside its threshold, while the main entry is
    // the spec itself. Passing true selects the low external callback.
    reader.ParseSegmentationSpec(low_object.at("nn_segmentation"), true, append_spec());
    config_.low_performance_threshold_ms = NumberOr<int32_t>(low_object, "low_performance_threshold_ms", kZero);
  }
  if (const value* segmentations = json::FindMember(mce, "segmentations")) {
    for (const value& element : segmentations->as_array()) {
      reader.ParseSegmentationSpec(element, false, append_spec());
    }
  }
  // Unlike the sections below, this one applies its defaults only when it is present: an empty
  // section gives 5, 2 and 3, while an absent one leaves the three limits at zero from the
  // clearing above.
  if (const value* switching = json::FindMember(mce, "segmentations_switching_config")) {
    static const value kExceeded(5);
    static const value kIdle(2);
    static const value kBackAndForth(3);
    const object& section = switching->as_object();
    auto& limits = config_.segmentations_switching_config.internal_condition;
    limits.exceeded_threshold_count_limit = NumberOr<uint64_t>(section, "exceeded_threshold_count_limit", kExceeded);
    limits.default_idle_frames_count_limit = NumberOr<uint64_t>(section, "default_idle_frames_count_limit", kIdle);
    limits.back_and_forth_switch_count_limit =
        NumberOr<uint64_t>(section, "back_and_forth_switch_count_limit", kBackAndForth);
  }

  static const value kEngineMode("deduce");
  config_.engine_mode = json::ParseEngineMode(GetValueOrDefault(mce, "engine_mode", kEngineMode));

  {
    static const value kInputMode("full_frame");
    static const value kMaskValue(1);
    static const value kScoreThreshold(0.5);
    static const value kFalse(false);
    const object& section = GetSectionOrEmpty(mce, "frame_converter_config");
    config_.nn_input_mode = json::ParseNNInputMode(GetValueOrDefault(section, "nn_input_mode", kInputMode));
    config_.mask_value = NumberOr<uint8_t>(section, "mask_value", kMaskValue);
    // The document has one score threshold but each spec has its own field, so the value is copied
    // into all of them. The loop must follow the last append, since a spec added later would keep
    // zero.
    const float score_threshold = NumberOr<float>(section, "score_threshold", kScoreThreshold);
    for (auto& spec : specs_) spec.score_threshold = score_threshold;
    config_.two_step_upsampling = JsonValueToBool(GetValueOrDefault(section, "two_step_upsampling", kFalse));
  }
  {
    // The two alpha thresholds default separately, to 0.3 and 0.6, so a document that sets only
    // one is combined with the default of the other.
    static const value kBottom(0.3);
    static const value kUpper(0.6);
    static const value kZero(0);
    const object& section = GetSectionOrEmpty(mce, "nn_only_engine_config");
    config_.bottom_alpha_threshold = NumberOr<float>(section, "bottom_alpha_threshold", kBottom);
    config_.upper_alpha_threshold = NumberOr<float>(section, "upper_alpha_threshold", kUpper);
    config_.smoothing_size = NumberOr<int32_t>(section, "smoothing_size", kZero);
    config_.blur_size = NumberOr<uint32_t>(section, "blur_size", kZero);
  }
  {
    static const value kLowerMultiplier(1.75);
    static const value kUpperMultiplier(10.0);
    // The default starts as a float and is then widened, so the stored double is about
    // 0.9950000048 and not 0.995. Writing a plain double literal would shift the default slightly.
    static const value kIou(static_cast<double>(0.995f));
    static const value kFalse(false);
    const object& section = GetSectionOrEmpty(mce, "combined_engine_config");
    config_.mu_lower_bound_duration_multiplier =
        NumberOr<double>(section, "mu_lower_bound_duration_multiplier", kLowerMultiplier);
    config_.mu_upper_bound_duration_multiplier =
        NumberOr<double>(section, "mu_upper_bound_duration_multiplier", kUpperMultiplier);
    config_.iou_threshold = NumberOr<double>(section, "iou_threshold", kIou);
    config_.blur_mask = JsonValueToBool(GetValueOrDefault(section, "blur_mask", kFalse));
    // "optflow_config" is nested in "combined_engine_config". When the outer section is absent the
    // inner lookup runs on an empty object, and ParseOFConfig still writes its defaults.
    ParseOFConfig(GetSectionOrEmpty(section, "optflow_config"), config_.optflow_config);
  }

  config_.frames_color_space =
      json::ParseColorSpace(GetValueOrDefault(mce, "frames_color_space", DefaultColorSpaceValue()));

  {
    static const value kZero(0);
    // One default, 300 ms, serves both the low and the high usage duration; changing it moves
    // both.
    static const value kDuration(300);
    const object& section = GetSectionOrEmpty(mce, "frame_skipping_config");
    config_.frame_skipping_config.max_percentage_user_cpu_load =
        NumberOr<uint16_t>(section, "max_percentage_user_cpu_load", kZero);
    config_.frame_skipping_config.low_cpu_usage_duration_ms =
        NumberOr<int32_t>(section, "low_cpu_usage_duration_ms", kDuration);
    config_.frame_skipping_config.high_cpu_usage_duration_ms =
        NumberOr<int32_t>(section, "high_cpu_usage_duration_ms", kDuration);
  }
  {
    static const value kFps(15);
    static const value kCpu(30.0);
    // Both switching directions wait 500 ms unless the section sets them apart.
    static const value kWait(500);
    const object& section = GetSectionOrEmpty(mce, "runtime_engine_selector_config");
    auto& selector = config_.runtime_engine_selector_config;
    selector.min_fps_threshold = NumberOr<uint32_t>(section, "min_fps_threshold", kFps);
    selector.max_percentage_user_cpu_load = NumberOr<double>(section, "max_percentage_user_cpu_load", kCpu);
    selector.wait_time_switch_to_combined_ms = NumberOr<uint32_t>(section, "wait_time_switch_to_combined_ms", kWait);
    selector.wait_time_switch_to_nn_only_ms = NumberOr<uint32_t>(section, "wait_time_switch_to_nn_only_ms", kWait);
  }

  // These two settings sit directly in "mce_config" and not in a section of their own.
  static const value kFalse(false);
  static const value kStability(0.001);
  config_.predictions_stabilization = JsonValueToBool(GetValueOrDefault(mce, "predictions_stabilization", kFalse));
  config_.avg_frame_stability_diff_threshold =
      NumberOr<double>(mce, "avg_frame_stability_diff_threshold", kStability);

  // Growing a vector can move its buffer, so the address is taken only now, and specs_ must not be
  // resized afterwards. An empty list is reported as null with count 0, because data() of an empty
  // vector is not guaranteed to be null.
  config_.segmentations_switching_config.segmentations = specs_.empty() ? nullptr : specs_.data();
  config_.segmentations_switching_config.segmentations_count = specs_.size();
}

}  // namespace zirpa
