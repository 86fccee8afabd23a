#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "segmentation/impl/engines/segmentation.h"
#include "segmentation/impl/onnxruntime/onnxrt_api.h"
#include "segmentation/impl/onnxruntime/onnxrt_model.h"

namespace zirpa {

// Runs an ONNX person-segmentation model on the CPU with ONNX Runtime. The input is fed
// channel-planar as raw 0..255 floats; the mask is a header over a buffer reused by every call.
class OnnxRtSegmentation : public Segmentation {
 public:
  OnnxRtSegmentation(std::shared_ptr<OnnxRtModel> model, int interThreads, int intraThreads);
  ~OnnxRtSegmentation() override;
  OnnxRtSegmentation(const OnnxRtSegmentation&) = delete;
  OnnxRtSegmentation& operator=(const OnnxRtSegmentation&) = delete;

  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;

  cv::Size InputSize() const { return input_.size(); }
  const std::vector<int64_t>& InputShape() const { return inputShape_; }

 private:
  void Release() noexcept;

  std::shared_ptr<OnnxRtModel> model_;
  OrtEnv* env_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtAllocator* allocator_ = nullptr;
  char* inputName_ = nullptr;
  char* outputName_ = nullptr;
  const char* inputNames_[1] = {nullptr};
  const char* outputNames_[1] = {nullptr};
  cv::Mat input_;
  cv::Mat output_;
  cv::Mat resized_;
  OrtValue* inputTensor_ = nullptr;
  OrtValue* outputTensor_ = nullptr;
  std::vector<int64_t> inputShape_;
  std::vector<int64_t> outputShape_;
};

// The ONNX Runtime segmentation over a model made for this back-end; any other model is refused
// with "Invalid NN model".
std::unique_ptr<Segmentation> CreateOnnxRtSegmentation(const std::shared_ptr<NNModel>& model, int interThreads,
                                                       int intraThreads);

}  // namespace zirpa
