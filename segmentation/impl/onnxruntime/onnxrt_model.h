#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "segmentation/impl/engines/segmentation.h"

namespace zirpa {

// An ONNX Runtime model: the model file's bytes.
class OnnxRtModel : public NNModel {
 public:
  // From a file; ".aes" files are decrypted (ReadModelFile).
  explicit OnnxRtModel(const std::filesystem::path& path);
  // From memory; the bytes are copied.
  OnnxRtModel(const void* data, size_t size);

  std::optional<uint8_t> Hint() const override { return std::nullopt; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

std::shared_ptr<NNModel> MakeOnnxRtModel(const std::filesystem::path& path);
std::shared_ptr<NNModel> MakeOnnxRtModel(const void* data, size_t size);

}  // namespace zirpa
