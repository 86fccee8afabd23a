/*
 * Segments images with a Windows ML model. The constructor picks a device, builds the evaluator
 * and takes the layouts of the first input and output; Segment then fills a reused float buffer,
 * evaluates it and returns a mask of the image's size. One input and one callback are passed per
 * frame, so a model with more of either makes Evaluate throw.
 */
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/winml.h"
#include "segmentation/impl/winml_errors.h"

namespace zirpa {

namespace {
constexpr const char* kSource = "segmentation/impl/winml_segmentation";
}

std::unique_ptr<winml::LearningDeviceFactory> MakeDeviceFactory(std::optional<zirpa_device_type> device) {
  // No choice means the best adapter; a given type is passed on as the factory's numeric kind.
  if (!device) return winml::CreateOptimalLearningDeviceFactory();
  return winml::CreateSimpleLearningDeviceFactory(static_cast<int32_t>(*device));
}

WinMLSegmentation::WinMLSegmentation(const std::shared_ptr<WinmlModel>& model, bool normalizeInput,
                                     std::optional<zirpa_device_type> device, int32_t intraOpThreads)
    : normalize_(normalizeInput) {
  try {
    factory_ = MakeDeviceFactory(device);
    evaluator_ = std::make_unique<winml::ModelEvaluator>(model->Model(), *factory_, intraOpThreads);
  } catch (const winml::InferenceError& e) {
    LogInferenceError(e, kSource, __LINE__, "zirpa::WinMLSegmentation::WinMLSegmentation", true);
    throw;
  }
  input_ = TensorLayoutFromShape(evaluator_->inputs().at(0).shape);
  output_ = TensorLayoutFromShape(evaluator_->outputs().at(0).shape);
  // Holds width * height * 3 floats in one block, used as interleaved pixels or as three planes
  // depending on the input layout.
  buffer_.create(input_.height, input_.width, CV_32FC3);
}

Predictions WinMLSegmentation::Segment(const cv::Mat& image, const cv::Mat&) {
  if (image.channels() != 3) throw std::runtime_error("incorrect input channels count");
  // Frames are not resized on the way in; the caller must deliver the model's exact size.
  if (image.cols != input_.width || image.rows != input_.height) {
    throw std::runtime_error("incoming frame is of unexpected size");
  }
  if (image.depth() != CV_8U) throw std::runtime_error("incorrect input channels count");
  const size_t plane = static_cast<size_t>(input_.width) * input_.height;
  float* dst = buffer_.ptr<float>();
  if (input_.layout == TensorLayout::kNCHW) {
    // Rows one by one: the image need not be stored continuously.
    size_t i = 0;
    for (int y = 0; y < image.rows; ++y) {
      const uint8_t* row = image.ptr<uint8_t>(y);
      for (int x = 0; x < image.cols; ++x, ++i) {
        for (int c = 0; c < 3; ++c) {
          const float v = row[3 * x + c];
          // Splits interleaved pixels into planes. At 256x144 a plane is 36864 floats, so channel
          // 2 of pixel x=1, y=2 (i = 513) lands at 74241. Normalising maps 0 to -0.5 and 255 to
          // about 0.5.
          dst[c * plane + i] = normalize_ ? v * 0.003921569f - 0.5f : v;
        }
      }
    }
  } else {
    image.convertTo(buffer_, CV_32FC3);
    // Here the scale comes from the frame's own lowest and highest values, which become -0.5 and
    // 0.5.
    if (normalize_) cv::normalize(buffer_, buffer_, -0.5, 0.5, cv::NORM_MINMAX);
  }
  const int outW = output_.width;
  const int outH = output_.height;
  const int outC = output_.channels;
  const int outLayout = output_.layout;
  cv::Mat mask;
  std::vector<winml::ResultCallback> callbacks;
  // Capturing locals by reference works because Evaluate runs the callback before it returns. With
  // two channels the second one becomes the mask; a count other than 1 or 2 leaves it empty.
  callbacks.emplace_back([&](const winml::FloatResultView& view) {
    const uint32_t n = static_cast<uint32_t>(outW) * static_cast<uint32_t>(outH);
    if (outC == 1) {
      mask.create(outH, outW, CV_32FC1);
      view.GetMany(0, mask.ptr<float>(), n);
    } else if (outC == 2) {
      if (outLayout == TensorLayout::kNCHW) {
        mask.create(outH, outW, CV_32FC1);
        // Planes follow each other, so starting at n skips the whole first channel.
        view.GetMany(n, mask.ptr<float>(), n);
      } else {
        // Channels alternate per pixel here, so all 2 * n floats are read before the second is
        // extracted.
        cv::Mat pair(outH, outW, CV_32FC2);
        view.GetMany(0, pair.ptr<float>(), 2 * n);
        cv::extractChannel(pair, mask, 1);
      }
    }
  });
  std::vector<winml::DataInput> inputs{{buffer_.ptr<float>(), static_cast<int64_t>(3 * plane)}};
  evaluator_->Evaluate(std::move(inputs), std::move(callbacks));
  Predictions p;
  // A mask already of the image's size, or an empty one, skips the resize; cv::resize would throw
  // on an empty source.
  if (!mask.empty() && mask.size() != image.size()) {
    cv::resize(mask, resized_, image.size(), 0, 0, cv::INTER_LINEAR);
    p.mask = resized_;
  } else {
    mask_ = mask;
    p.mask = mask_;
  }
  p.is_final = false;
  return p;
}

std::unique_ptr<Segmentation> CreateWinMLSegmentation(const std::shared_ptr<NNModel>& model, bool normalizeInput,
                                                      std::optional<zirpa_device_type> device, int32_t intraOpThreads) {
  auto winml = std::dynamic_pointer_cast<WinmlModel>(model);
  // A null model ends here as well, since casting a null pointer gives null.
  if (!winml) throw std::runtime_error("Invalid NN model");
  return std::make_unique<WinMLSegmentation>(winml, normalizeInput, device, intraOpThreads);
}

}  // namespace zirpa
