/*
 * Fills a plain zirpa_fde_engine_config record from JSON text. CreateFromFile loads the bytes and
 * hands them to CreateFromText, which builds the object and lets Parse fill it. The detection
 * section with its model source is required, while sizes, colour spaces, thresholds and the
 * settings for repeated detection have defaults. Errors leave as exceptions, so a caller gets
 * either a fully parsed source or none.
 */
#include "segmentation/impl/fde_config_source_json.h"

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
using json::JsonValueToNumber;
using json::NumberOr;

}  // namespace

FDEConfigSource::~FDEConfigSource() = default;

// Gives every field, including the nested model sources, a defined zero value before parsing.
FDEConfigSourceJSON::FDEConfigSourceJSON() { std::memset(static_cast<void*>(&config_), 0, sizeof(config_)); }

FDEConfigSourceJSON::~FDEConfigSourceJSON() = default;

zirpa_fde_engine_config* FDEConfigSourceJSON::GetConfig() { return &config_; }

const zirpa_fde_engine_config* FDEConfigSourceJSON::GetConfig() const { return &config_; }

std::unique_ptr<FDEConfigSourceJSON> FDEConfigSourceJSON::CreateFromFile(const boost::filesystem::path& path,
                                                                         InstantiatedModelRegistry& registry,
                                                                         const boost::filesystem::path& models_root) {
  // These bytes are freed on return, so the record must not keep pointers into them.
  const std::vector<char> bytes = json::ReadConfigFile(path);
  return CreateFromText(bytes.data(), bytes.size(), registry, models_root);
}

std::unique_ptr<FDEConfigSourceJSON> FDEConfigSourceJSON::CreateFromText(const char* text, size_t length,
                                                                         InstantiatedModelRegistry& registry,
                                                                         const boost::filesystem::path& models_root) {
  // Uses new because the constructor is private and out of make_unique's reach. If Parse throws,
  // the unique_ptr frees the half-filled object.
  std::unique_ptr<FDEConfigSourceJSON> source(new FDEConfigSourceJSON());
  source->Parse(text, length, registry, models_root);
  return source;
}

void FDEConfigSourceJSON::Parse(const char* text, size_t length, InstantiatedModelRegistry& registry,
                                const boost::filesystem::path& models_root) {
  std::memset(static_cast<void*>(&config_), 0, sizeof(config_));
  const value root = json::ParseJsonText(text, length);
  // as_object throws when fde_config is not an object.
  const object& fde = json::FindByPath(root, {"vessik", "fde_config"}).as_object();
  // Ties model parsing to strings_, which lives as long as the record that refers to it.
  const json::ModelSourceContext context{strings_, registry, models_root};
  static const value kZero(0);

  {
    // at throws when the member is missing, which is what makes this section and the ones read the
    // same way below mandatory.
    const object& detection = fde.at("nn_detection").as_object();
    const object& impl = detection.at("nn_detection_impl").as_object();
    auto& spec = config_.nn_detection;
    // dnn is looked up first, so it wins when both members are present and winml is then ignored.
    // nn_detection_impl records which of spec.dnn and spec.winml was filled; the other stays zero.
    if (const value* dnn = json::FindMember(impl, "dnn")) {
      spec.nn_detection_impl = ZIRPA_FDE_DETECTION_IMPL_DNN;
      json::ParseModelSource(dnn->as_object().at("model_source"),
                             json::MakeBackendInfo(ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN), context,
                             spec.dnn.model_source);
    } else if (const value* winml = json::FindMember(impl, "winml")) {
      spec.nn_detection_impl = ZIRPA_FDE_DETECTION_IMPL_WINML;
      json::ParseModelSource(winml->as_object().at("model_source"), json::MakeBackendInfo(ZIRPA_NN_MODEL_BACKEND_WINML),
                             context, spec.winml.model_source);
    } else {
      // There is no default detector: a configuration naming neither kind is rejected.
      throw std::invalid_argument("Invalid element [nn_detection_impl]");
    }
    spec.target_color_space =
        json::ParseColorSpace(GetValueOrDefault(detection, "target_color_space", DefaultColorSpaceValue()));
    const object& size = GetSectionOrEmpty(detection, "size");
    // A width or height left out becomes 0. The face detection engine's ResizeAndConvert takes a
    // size with zero area as a request to keep the frame's own size.
    spec.size.width = NumberOr<int32_t>(size, "width", kZero);
    spec.size.height = NumberOr<int32_t>(size, "height", kZero);
  }
  {
    // As OFFaceTracker's margin, 0.1 adds 8 pixels on each side of a box 80 pixels wide.
    static const value kMargin(0.1);
    const object& tracker = GetSectionOrEmpty(fde, "tracker_config");
    const object& size = GetSectionOrEmpty(tracker, "size");
    config_.tracker_config.size.width = NumberOr<int32_t>(size, "width", kZero);
    config_.tracker_config.size.height = NumberOr<int32_t>(size, "height", kZero);
    config_.tracker_config.bbox_expanding_margin_coeff = NumberOr<float>(tracker, "bbox_expanding_margin_coeff", kMargin);
  }
  config_.frames_color_space =
      json::ParseColorSpace(GetValueOrDefault(fde, "frames_color_space", DefaultColorSpaceValue()));
  // Detections scoring under this are treated as no face, so a higher value means fewer but surer
  // faces.
  static const value kMinScore(0.7);
  config_.min_threshold_score = NumberOr<float>(fde, "min_threshold_score", kMinScore);
  {
    // Four seconds, in the milliseconds that TimeFaceDetectionDecision counts.
    static const value kInterval(4000);
    // In fractions of the picture, as DistanceFaceDetectionCallDecision sums them: about a third
    // of the width travelled sideways.
    static const value kDistance(0.3);
    const object& update = GetSectionOrEmpty(fde, "detector_update_decision");
    config_.detector_update_decision.time_between_detections_ms =
        NumberOr<int32_t>(update, "time_between_detections_ms", kInterval);
    config_.detector_update_decision.distance_between_detections =
        NumberOr<float>(update, "distance_between_detections", kDistance);
  }
}

}  // namespace zirpa
