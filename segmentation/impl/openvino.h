#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <openvino/openvino.h>

#include "segmentation/impl/engines/segmentation.h"

namespace zirpa {

// An OpenVINO model compiled for a device, its input declared as an 8-bit NHWC RGB image.
class OpenVINOModel : public NNModel {
 public:
  OpenVINOModel(const std::filesystem::path& path, const std::string& device);
  OpenVINOModel(const void* data, size_t size, const std::string& device);
  std::optional<uint8_t> Hint() const override { return std::nullopt; }
  const ov::CompiledModel& Compiled() const { return compiled_; }
  void CompileModel(ov::Core& core, const std::shared_ptr<ov::Model>& model, const std::string& device);

 private:
  ov::CompiledModel compiled_;
};

// The compiled-model cache folder: Local AppData + "\orvik-desktop\ModelsCache\", as UTF-8.
std::string OpenVINOCacheDir();

class OpenVINOSegmentation : public Segmentation {
 public:
  explicit OpenVINOSegmentation(const OpenVINOModel& model);
  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;

 private:
  ov::CompiledModel compiled_;
  ov::InferRequest request_;
  ov::element::Type inputType_;
  ov::Shape inputShape_;
  int inputChannels_ = 0, inputHeight_ = 0, inputWidth_ = 0;
  int outputChannels_ = 0, outputHeight_ = 0, outputWidth_ = 0;
  cv::Mat continuous_;
  cv::Mat resized_;
  cv::Mat widened_;  // a 16-bit float output as 32-bit floats
};

std::unique_ptr<Segmentation> CreateOpenVINOSegmentation(const std::shared_ptr<NNModel>& model);
std::shared_ptr<NNModel> MakeOpenVINOModel(const std::filesystem::path& path, const char* device);
std::shared_ptr<NNModel> MakeOpenVINOModel(const void* data, size_t size, const char* device);

[[noreturn]] void CreateOpenCVDNNSegmentation();
[[noreturn]] void CreatePythonScriptSegmentation();

}  // namespace zirpa
