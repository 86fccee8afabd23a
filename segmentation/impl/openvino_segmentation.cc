/*
 * Runs a compiled OpenVINO network on one image and returns a float mask of the image's size. The
 * constructor stores the shapes and one infer request; Segment checks the image against them,
 * wraps its memory as the input tensor, infers and copies one channel of the output into the mask.
 * The request and the helper buffers are reused, so calls on one instance must not overlap.
 */
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <spdlog/spdlog.h>

#include "segmentation/impl/openvino.h"
#include "zirpa/vessik_logger.h"

namespace zirpa {

namespace {
constexpr const char* kSource = "segmentation/impl/openvino_segmentation";
}

OpenVINOSegmentation::OpenVINOSegmentation(const OpenVINOModel& model) : compiled_(model.Compiled()) {
  request_ = compiled_.create_infer_request();
  // input() without an index throws unless the network has exactly one input; output() below does
  // the same for outputs.
  const ov::Output input = compiled_.input();
  inputType_ = input.get_element_type();
  inputShape_ = input.get_shape();
  if (inputShape_.size() != 4) throw std::runtime_error("Model doesn't have any usable input shape.");
  // The sizes are in NHWC order: {1, 256, 144, 3} means height 256, width 144 and 3 channels.
  inputChannels_ = static_cast<int>(inputShape_[3]);
  inputHeight_ = static_cast<int>(inputShape_[1]);
  inputWidth_ = static_cast<int>(inputShape_[2]);
  const ov::Shape out = compiled_.output().get_shape();
  if (out.size() != 4) throw std::runtime_error("OpenVINO inference output must have 4 dimensions");
  outputChannels_ = static_cast<int>(out[3]);
  outputHeight_ = static_cast<int>(out[1]);
  outputWidth_ = static_cast<int>(out[2]);
  GetVessikLogger()->log(spdlog::source_loc{kSource, __LINE__, "zirpa::OpenVINOSegmentation::OpenVINOSegmentation"},
                         spdlog::level::info, "OpenVINO inference output shape: [{}, {}, {}]", outputWidth_,
                         outputHeight_, outputChannels_);
}

Predictions OpenVINOSegmentation::Segment(const cv::Mat& image, const cv::Mat&) {
  if (image.channels() != inputChannels_) throw std::runtime_error("incorrect input channels count");
  if (image.rows != inputHeight_) throw std::runtime_error("incorrect input height");
  if (image.cols != inputWidth_) throw std::runtime_error("incorrect input width");
  if (image.elemSize1() != inputType_.size()) throw std::runtime_error("incorrect input element type");
  // The tensor wraps the image's memory, which must be one continuous block.
  const cv::Mat* source = &image;
  if (!image.isContinuous()) {
    image.copyTo(continuous_);
    source = &continuous_;
  }
  // Set on every call because the image's address changes. The tensor doesn't copy the pixels;
  // they stay valid long enough because infer() returns only when the work is done.
  request_.set_input_tensor(ov::Tensor(inputType_, inputShape_, source->data));
  request_.infer();
  const ov::Tensor output = request_.get_output_tensor();
  const float* values = nullptr;
  if (output.get_element_type() == ov::element::f16) {
    // Widened once; the loop below reads 32-bit floats.
    const cv::Mat halves(1, static_cast<int>(output.get_size()), CV_16FC1, output.data());
    halves.convertTo(widened_, CV_32F);
    values = widened_.ptr<float>();
  } else if (output.get_element_type() == ov::element::f32) {
    values = output.data<float>();
  } else {
    throw std::runtime_error("OpenVINO inference output is neither f32 nor f16");
  }
  Predictions p;
  // Newly allocated per call, so a mask that needs no resize is not touched by later calls. A
  // resized one shares resized_ and is overwritten by the next resize.
  p.mask = cv::Mat(outputHeight_, outputWidth_, CV_32FC1);
  const size_t pixels = static_cast<size_t>(outputHeight_) * outputWidth_;
  const size_t channels = static_cast<size_t>(std::max(outputChannels_, 1));
  // Must come before the loop, whose highest index is pixels * channels - 1.
  if (output.get_size() < pixels * channels) throw std::runtime_error("OpenVINO inference output is too small");
  // The person score is the last channel (the only one of a one-channel network).
  float* mask = p.mask.ptr<float>();
  // With 2 channels, pixel 3 reads values[3 * 2 + 1], that is values[7].
  for (size_t i = 0; i < pixels; ++i) mask[i] = values[i * channels + channels - 1];
  if (p.mask.size() != image.size()) {
    cv::resize(p.mask, resized_, image.size(), 0, 0, cv::INTER_LINEAR);
    p.mask = resized_;
  }
  p.is_final = false;
  return p;
}

std::unique_ptr<Segmentation> CreateOpenVINOSegmentation(const std::shared_ptr<NNModel>& model) {
  auto ov = std::dynamic_pointer_cast<OpenVINOModel>(model);
  if (!ov) throw std::runtime_error("Invalid NN model");
  return std::make_unique<OpenVINOSegmentation>(*ov);
}

}  // namespace zirpa
