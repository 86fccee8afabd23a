/*
 * Runs a face detection model on one frame and returns the box with the highest score. The
 * constructor builds the evaluator and sizes the buffers from the model's shapes. Detect then
 * normalizes the frame into the input buffer, and two callbacks pick the best anchor from the
 * first output and fetch that anchor's box from the second. The callbacks share local state, so
 * the scores have to be handled before the boxes.
 */
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/winml.h"
#include "segmentation/impl/winml_errors.h"

namespace zirpa {

namespace {
constexpr const char* kSource = "segmentation/impl/winml_face_detector";
}

std::unique_ptr<winml::LearningDeviceFactory> MakeDeviceFactory(std::optional<zirpa_device_type> device);

WinMLFaceDetector::WinMLFaceDetector(const std::shared_ptr<WinmlModel>& model, std::optional<zirpa_device_type> device) {
  try {
    factory_ = MakeDeviceFactory(device);
    evaluator_ = std::make_unique<winml::ModelEvaluator>(model->Model(), *factory_, 0);
  } catch (const winml::InferenceError& e) {
    LogInferenceError(e, kSource, __LINE__, "zirpa::WinMLFaceDetector::WinMLFaceDetector", true);
    throw;
  }
  // Detect hands over two callbacks, scores first and boxes second, so both outputs must exist.
  if (evaluator_->outputs().size() < 2) throw std::runtime_error("Face detection model needs score and box outputs");
  // An unrecognized shape gives zero sizes, and Detect then refuses every non-empty frame.
  input_ = TensorLayoutFromShape(evaluator_->inputs().at(0).shape);
  buffer_.create(input_.height, input_.width, CV_32FC3);
  const auto& scoreShape = evaluator_->outputs()[0].shape;
  const int anchors = scoreShape.size() > 1 ? static_cast<int>(scoreShape[1]) : 0;
  scores_.create(1, anchors, CV_32FC2);
}

Detection WinMLFaceDetector::Detect(const cv::Mat& image) {
  if (image.channels() != 3 || image.depth() != CV_8U) throw std::runtime_error("incorrect input channels count");
  if (image.cols != input_.width || image.rows != input_.height) {
    throw std::runtime_error("incoming frame is of unexpected size");
  }
  const size_t plane = static_cast<size_t>(input_.width) * input_.height;
  float* dst = buffer_.ptr<float>();
  size_t i = 0;
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* row = image.ptr<uint8_t>(y);
    for (int x = 0; x < image.cols; ++x, ++i) {
      // Splits the interleaved pixels into three consecutive planes and maps bytes to about -1 to
      // 1: 0 becomes -0.9921875, 127 becomes 0 and 255 becomes 1. With a 320x240 input a plane has
      // 76800 values, so channel 2 of the second pixel goes to index 153601.
      for (int c = 0; c < 3; ++c) dst[c * plane + i] = (static_cast<float>(row[3 * x + c]) - 127.0f) * 0.0078125f;
    }
  }
  double best = 0;
  int bestIndex = -1;
  const int anchors = scores_.cols;
  std::vector<winml::ResultCallback> callbacks;
  callbacks.emplace_back([&](const winml::FloatResultView& view) {
    // At most the matrix's values: a model with fewer anchors leaves the rest as they were.
    scores_.setTo(0);
    view.GetMany(0, scores_.ptr<float>(), static_cast<uint32_t>(2 * anchors));
    cv::Mat face;
    // Only the second score of each pair takes part in the search for the maximum.
    cv::extractChannel(scores_, face, 1);
    cv::Point at;
    cv::minMaxLoc(face, nullptr, &best, nullptr, &at);
    bestIndex = at.x;
  });
  callbacks.emplace_back([&](const winml::FloatResultView& view) {
    box_.assign(4, 0.0f);
    // Boxes are stored four values to an anchor, so anchor 7 is read from offset 28. The index
    // comes from the score callback.
    if (bestIndex >= 0) view.GetMany(static_cast<uint32_t>(bestIndex) * 4, box_.data(), 4);
  });
  std::vector<winml::DataInput> inputs{{dst, static_cast<int64_t>(3 * plane)}};
  evaluator_->Evaluate(std::move(inputs), std::move(callbacks));
  Detection d;
  // The corners may come in either order. For {0.6, 0.2, 0.4, 0.5} this gives x 0.4, y 0.2, width
  // 0.2 and height 0.3, so the size is never negative.
  d.x = std::min(box_[0], box_[2]);
  d.y = std::min(box_[1], box_[3]);
  d.width = std::max(box_[0], box_[2]) - d.x;
  d.height = std::max(box_[1], box_[3]) - d.y;
  d.score = best;
  return d;
}

std::unique_ptr<FaceDetector> CreateWinMLFaceDetector(const std::shared_ptr<NNModel>& model,
                                                      std::optional<zirpa_device_type> device) {
  auto winml = std::dynamic_pointer_cast<WinmlModel>(model);
  // The cast also yields null for a null model, so both cases end here.
  if (!winml) throw std::runtime_error("Invalid NN model");
  return std::make_unique<WinMLFaceDetector>(winml, device);
}

}  // namespace zirpa
