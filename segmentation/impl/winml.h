/*
 * Declares the Windows ML side of segmentation and face detection: a model wrapper, two engines
 * that run it, and the layout type that describes their tensors. A WinmlModel holds the
 * instantiated model through a shared pointer, so several engines can use one model. Each engine
 * owns its device factory, its evaluator and its working matrices, and the Create functions hide
 * the concrete engine types behind their interfaces.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "segmentation/impl/engines/segmentation.h"
#include "segmentation/impl/face_detection/face_detector.h"
#include "segmentation/impl/winml_layer/model_evaluator.h"
#include "zirpa/inventory.h"
#include "zirpa/winrt_apartment.h"
#include "zirpa/zirpa_enums.h"

namespace zirpa {

// Layout of a 4-dimensional tensor shape: d1 <= 4 NCHW, else d3 <= 4 NHWC, else all zero.
struct TensorLayout {
  enum Kind : int32_t { kNCHW = 0, kNHWC = 1 };
  // An unrecognized shape also reads as kNCHW, so the zero sizes are what tell it apart from a
  // real NCHW tensor.
  int32_t layout = kNCHW;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
};
// Four 32-bit fields without padding; a new or wider field breaks the build here.
static_assert(sizeof(TensorLayout) == 16);
TensorLayout TensorLayoutFromShape(const std::vector<int64_t>& shape);

// The Windows ML model: a shared instantiated model.
class WinmlModel : public NNModel {
 public:
  // ".aes" files are decrypted and loaded from the bytes.
  explicit WinmlModel(const std::filesystem::path& path);
  WinmlModel(const void* data, size_t size);
  std::optional<uint8_t> Hint() const override { return std::nullopt; }
  const std::shared_ptr<winml::InstantiatedModel>& Model() const { return model_; }

 private:
  std::shared_ptr<winml::InstantiatedModel> model_;
};

class WinMLSegmentation : public Segmentation {
 public:
  WinMLSegmentation(const std::shared_ptr<WinmlModel>& model, bool normalizeInput,
                    std::optional<zirpa_device_type> device, int32_t intraOpThreads);
  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;
  const TensorLayout& InputLayout() const { return input_; }
  const TensorLayout& OutputLayout() const { return output_; }

 private:
  // Declared before evaluator_, so it is destroyed after it.
  std::unique_ptr<winml::LearningDeviceFactory> factory_;
  std::unique_ptr<winml::ModelEvaluator> evaluator_;
  TensorLayout input_;
  TensorLayout output_;
  cv::Mat buffer_;
  bool normalize_;
  cv::Mat mask_;
  cv::Mat resized_;
};

class WinMLFaceDetector : public FaceDetector {
 public:
  WinMLFaceDetector(const std::shared_ptr<WinmlModel>& model, std::optional<zirpa_device_type> device);
  // Takes an 8-bit, three-channel image of exactly the model's input size and throws runtime_error
  // otherwise; nothing is resized here. It writes to member buffers, so one detector must not run
  // two calls at once.
  Detection Detect(const cv::Mat& image) override;

 private:
  std::unique_ptr<winml::LearningDeviceFactory> factory_;
  std::unique_ptr<winml::ModelEvaluator> evaluator_;
  TensorLayout input_;
  cv::Mat buffer_;
  // One row with a pair of scores for each anchor; the second of the pair ranks the anchors.
  cv::Mat scores_;
  // Two opposite corners of the best anchor's box, as x, y, x, y.
  std::vector<float> box_;
};

std::unique_ptr<Segmentation> CreateWinMLSegmentation(const std::shared_ptr<NNModel>& model, bool normalizeInput,
                                                      std::optional<zirpa_device_type> device, int32_t intraOpThreads);
std::unique_ptr<FaceDetector> CreateWinMLFaceDetector(const std::shared_ptr<NNModel>& model,
                                                      std::optional<zirpa_device_type> device);

std::shared_ptr<NNModel> MakeWinmlModel(const std::filesystem::path& path);
std::shared_ptr<NNModel> MakeWinmlModel(const void* data, size_t size);

}  // namespace zirpa
